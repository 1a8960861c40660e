/*
 * Lays a thin vertical scroll bar over the right edge of a scroll area's viewport, while the
 * area's own bar stays hidden and still does the scrolling. Values pass both ways between the two
 * bars, ranges only from the inner one to the overlay. An event filter on the viewport puts the
 * overlay back in place when the viewport moves or changes size.
 */
#include "OverlayScrollBar.h"

#include "Theme.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>

namespace obrel {

namespace {

constexpr int barWidth = 8;

// Keeps the overlay over the viewport's trailing edge and in step with the
// area's own (hidden) scroll bar.
class OverlayScrollBar : public QScrollBar {
public:
    explicit OverlayScrollBar(QAbstractScrollArea *area)
        : QScrollBar(Qt::Vertical, area), m_area(area), m_viewport(area->viewport())
    {
        setObjectName(QStringLiteral("overlayScrollBar"));
        QScrollBar *inner = area->verticalScrollBar();
        area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        connect(inner, &QScrollBar::rangeChanged, this, [this](int minimum, int maximum) {
            setRange(minimum, maximum);
            refresh();
        });
        // The link runs both ways but comes to rest, since setValue() emits nothing for an
        // unchanged value. Dragging to 40 sets the inner bar to 40, and its signal sets 40 here
        // again, which ends the round.
        connect(inner, &QScrollBar::valueChanged, this, &QScrollBar::setValue);
        connect(this, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
        // The range has to come first, because setValue() clamps to it. An area already scrolled
        // to 500 would otherwise be cut to the default maximum of 99.
        setRange(inner->minimum(), inner->maximum());
        setValue(inner->value());
        area->viewport()->installEventFilter(this);
        applyTheme();
        connect(&Theme::shared(), &Theme::changed, this, &OverlayScrollBar::applyTheme);
        refresh();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The viewport is compared as kept: while the area is destroyed its
        // viewport still gets events, and the area is no scroll area any more.
        if (watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
            refresh();
        }
        return QScrollBar::eventFilter(watched, event);
    }

private:
    void refresh()
    {
        setPageStep(m_area->verticalScrollBar()->pageStep());
        setSingleStep(m_area->verticalScrollBar()->singleStep());
        const QRect viewport = m_area->viewport()->geometry();
        // QRect::right() is the last column inside, hence the + 1. A viewport 300 wide at x = 0
        // has right() 299, so the bar starts at 292 and covers columns 292 to 299.
        setGeometry(viewport.right() + 1 - barWidth, viewport.top(), barWidth, viewport.height());
        setVisible(maximum() > minimum());
        raise();
    }

    void applyTheme()
    {
        setStyleSheet(QStringLiteral("QScrollBar:vertical { width: %1px; background: transparent; margin: 0; }"
                                     "QScrollBar::handle:vertical { background: %2; border-radius: 3px;"
                                     " min-height: 24px; margin: 1px 1px 1px 1px; }"
                                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {"
                                     " background: transparent; }")
                          .arg(barWidth)
                          .arg(Theme::color(NamedColor::primary, 0.35).name(QColor::HexArgb)));
    }

    QAbstractScrollArea *m_area;
    QWidget *m_viewport;
};

} // namespace

// The bar is a child of the area and is deleted with it, so the caller does not own the result.
QScrollBar *useOverlayScrollBar(QAbstractScrollArea *area)
{
    return new OverlayScrollBar(area);
}

} // namespace obrel
