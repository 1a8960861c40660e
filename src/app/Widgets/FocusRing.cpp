#include "Widgets/FocusRing.h"

#include "Widgets/Theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QEvent>
#include <QFocusEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>

namespace obrel {

namespace {

constexpr qreal ringWidth = 2.0;
// What a ring must reach against the control and what surrounds it, with a
// little margin for antialiasing at its corners.
constexpr double ringContrast = 3.2;
constexpr const char *ringProperty = "obrelFocusRing";
constexpr const char *rowRingProperty = "obrelRingsCurrentRow";
// Room around a control for the widest ring laid outside it.
constexpr int ringRoom = 6;

class FocusRingOverlay : public QWidget {
public:
    FocusRingOverlay(QWidget *control, qreal radius, bool onTint, FocusRingShown shown, int outset)
        : QWidget(control->parentWidget() ? control->parentWidget() : control), m_control(control), m_radius(radius),
          m_onTint(onTint), m_shown(shown), m_outset(outset)
    {
        setObjectName(QStringLiteral("focusRing"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        control->installEventFilter(this);
        // Gone with the control when it lives beside it.
        connect(control, &QObject::destroyed, this, &QObject::deleteLater);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_control) {
            switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::FocusIn:
            case QEvent::FocusOut:
            case QEvent::Show:
            case QEvent::Hide:
            case QEvent::ChildAdded:
            case QEvent::ParentChange:
                follow();
                break;
            default:
                break;
            }
        }
        return false;
    }

    // A parent that scrolls its children (a list's viewport, beside an
    // editor it holds) moves the ring too, after the control's own move has
    // placed it: it goes back around the control.
    void moveEvent(QMoveEvent *) override
    {
        if (m_control && geometry() != wanted()) {
            setGeometry(wanted());
        }
    }

    void paintEvent(QPaintEvent *) override
    {
        if (!isShowing()) {
            return;
        }
        QPainter painter(this);
        paintFocusRing(painter, QRectF(rect()), m_radius, m_onTint);
    }

private:
    bool isShowing() const
    {
        if (!m_control) {
            return false;
        }
        // A list that rings its current row has one ring, there, while it has one.
        if (auto *view = qobject_cast<QAbstractItemView *>(m_control.data());
            view && view->property(rowRingProperty).toBool() && view->currentIndex().isValid()) {
            return false;
        }
        return m_shown == FocusRingShown::anyFocus && takesTyping(m_control) ? m_control->hasFocus()
                                                                              : showsKeyboardFocus(m_control);
    }

    void follow()
    {
        if (!m_control) {
            return;
        }
        // A control moved into another parent (a toolbar takes the widgets
        // added to it) takes its ring along: the ring's geometry is read in
        // the control's parent.
        if (parentWidget() != m_control && m_control->parentWidget() && parentWidget() != m_control->parentWidget()) {
            setParent(m_control->parentWidget());
        }
        setGeometry(wanted());
        // Shown while focused; whether the focus came from the keyboard is
        // read when painting, after the window has been told.
        setVisible(m_control->hasFocus() && m_control->isVisible());
        raise();
        update();
    }

    QRect wanted() const
    {
        if (parentWidget() != m_control) {
            return m_control->geometry().adjusted(-m_outset, -m_outset, m_outset, m_outset);
        }
        return m_control->rect();
    }

    QPointer<QWidget> m_control;
    qreal m_radius;
    bool m_onTint;
    FocusRingShown m_shown;
    int m_outset;
};

// QScrollArea::ensureWidgetVisible shows a text editor's caret, not the
// editor (a field whose top line alone is on screen), and the area scrolls
// by itself only when Tab moves within it, not when the focus comes in from
// outside: every area around `control` is scrolled here instead, innermost
// first.
void scrollIntoView(QWidget *control)
{
    for (QWidget *outer = control; !outer->isWindow() && outer->parentWidget(); outer = outer->parentWidget()) {
        auto *scroll = qobject_cast<QScrollArea *>(outer->parentWidget());
        if (!scroll || !scroll->widget() || !scroll->widget()->isAncestorOf(control)) {
            continue;
        }
        QRect wanted(control->mapTo(scroll->widget(), QPoint(0, 0)), control->size());
        wanted.adjust(-ringRoom, -ringRoom, ringRoom, ringRoom);
        const QSize seen = scroll->viewport()->size();
        // Taller or wider than the area: its start shows.
        wanted.setWidth(std::min(wanted.width(), seen.width()));
        wanted.setHeight(std::min(wanted.height(), seen.height()));
        const QPoint centre = wanted.center();
        scroll->ensureVisible(centre.x(), centre.y(), wanted.width() / 2 + 1, wanted.height() / 2 + 1);
    }
}

// Scrolls only where the keyboard moved the focus: a return to the window or
// a click leaves the page where the user (or the wheel) left it.
class FocusFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A press of the pointer is the user working with it: no ring stays
        // where the keyboard left one, and whatever the press moves the focus
        // to (a tab's page taking it from the page it hid) shows none either.
        if ((event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)
            && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            widget->window()->setAttribute(Qt::WA_KeyboardFocusChange, false);
            m_pressed = widget->window();
            m_byKeys = false;
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_pressed = nullptr;
        } else if (event->type() == QEvent::KeyPress) {
            m_byKeys = true;
        }
        if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (m_pressed && m_pressed == widget->window() && reason != Qt::TabFocusReason
                && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason) {
                reason = Qt::MouseFocusReason;
            }
            switch (reason) {
            case Qt::TabFocusReason:
            case Qt::BacktabFocusReason:
            case Qt::ShortcutFocusReason:
                scrollIntoView(widget);
                break;
            default:
                break;
            }
            showFocusFrom(widget, reason, m_byKeys);
        }
        return false;
    }

private:
    // The window a pointer button is down in.
    QPointer<QWidget> m_pressed;
    // Whether the user's last press was a key's rather than the pointer's.
    bool m_byKeys = true;

    // The ring shows where a key put the focus, and where the program put it
    // (a sheet opening or handing it back, the window coming back to the
    // front) while the user works with the keys; after the pointer, none
    // until a key moves the focus: the pointer shows where the user works.
    // Qt marks a window only for Tab and shortcuts; the styles' own rings
    // follow the same mark.
    static void showFocusFrom(QWidget *widget, Qt::FocusReason reason, bool byKeys)
    {
        QWidget *window = widget->window();
        switch (reason) {
        case Qt::MouseFocusReason:
            window->setAttribute(Qt::WA_KeyboardFocusChange, false);
            break;
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
        case Qt::NoFocusReason:
            // Back from a menu or a popup: the focus is shown as it was.
            break;
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            window->setAttribute(Qt::WA_KeyboardFocusChange, true);
            break;
        default:
            window->setAttribute(Qt::WA_KeyboardFocusChange, byKeys);
            break;
        }
    }
};

} // namespace

void keepFocusInView()
{
    constexpr const char *installed = "obrelKeepsFocusInView";
    if (!qApp || qApp->property(installed).toBool()) {
        return;
    }
    qApp->setProperty(installed, true);
    qApp->installEventFilter(new FocusFollower(qApp));
}

bool takesTyping(const QWidget *widget)
{
    if (auto *line = qobject_cast<const QLineEdit *>(widget)) {
        return !line->isReadOnly();
    }
    if (auto *plain = qobject_cast<const QPlainTextEdit *>(widget)) {
        return !plain->isReadOnly();
    }
    if (auto *rich = qobject_cast<const QTextEdit *>(widget)) {
        return !rich->isReadOnly();
    }
    return true;
}

bool showsKeyboardFocus(const QWidget *widget)
{
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor focusRingColor(bool onTint)
{
    if (onTint) {
        return QColor(Qt::white);
    }
    // The accent, darker in the light scheme and lighter in the dark one,
    // until it stands out at 3:1 from every fill a ring lies on or beside:
    // a selected row on the sidebar, the darkest of them, and the white
    // field (light); the window's black fields and a button's fill where
    // Fusion lightens it most (dark).
    const bool dark = Theme::isDark();
    const QColor accent = Theme::color(NamedColor::accent);
    const QColor towards = dark ? QColor(Qt::white) : QColor(Qt::black);
    const QList<QColor> grounds = dark ? QList<QColor>{QColor(107, 107, 107), QColor(30, 30, 30)}
                                       : QList<QColor>{QColor(192, 192, 192), QColor(255, 255, 255)};
    QColor ring = accent;
    for (int step = 1; step <= 40; ++step) {
        const bool reads = std::all_of(grounds.cbegin(), grounds.cend(),
                                       [&](const QColor &ground) { return Theme::contrast(ring, ground) >= ringContrast; });
        if (reads) {
            break;
        }
        ring = Theme::mixed(accent, towards, step / 40.0);
    }
    return ring;
}

void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, bool onTint)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Whole pixels: a ring split across two rows of pixels reads as a faint
    // one.
    const auto line = [&](const QColor &colour, qreal width, qreal inset, qreal bend) {
        bend = std::max<qreal>(0, bend);
        painter.setPen(QPen(colour, width));
        painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), bend, bend);
    };
    if (onTint) {
        // On a tint a white ring alone would border the window, and vanish
        // into a light one: its outer pixel in the plain ring's colour
        // stands out from the window, its inner one in white from the fill.
        // The outer line bends as the plain ring does, over the fill's own
        // rounded edge; the inner one no further in than the plain ring's
        // inner edge, clear of the label in the corners.
        line(focusRingColor(false), 1, 0.5, radius - ringWidth / 2);
        line(focusRingColor(true), 1, 1.5, radius - 1.5);
    } else {
        line(focusRingColor(false), ringWidth, ringWidth / 2, radius - ringWidth / 2);
    }
    painter.restore();
}

void addFocusRing(QWidget *control, qreal radius, bool onTint, FocusRingShown shown, int outset)
{
    if (hasFocusRing(control)) {
        return;
    }
    if (!control->parentWidget()) {
        outset = 0;
    }
    control->setProperty(ringProperty, true);
    new FocusRingOverlay(control, radius, onTint, shown, outset);
}

bool hasFocusRing(const QWidget *control)
{
    return control && control->property(ringProperty).toBool();
}

void ringsItsCurrentRow(QAbstractItemView *view)
{
    view->setProperty(rowRingProperty, true);
    const auto refresh = [view] {
        QWidget *parent = view->parentWidget() ? view->parentWidget() : view;
        for (QWidget *ring : parent->findChildren<QWidget *>(QStringLiteral("focusRing"))) {
            ring->update();
        }
        view->viewport()->update();
    };
    if (QItemSelectionModel *selection = view->selectionModel()) {
        QObject::connect(selection, &QItemSelectionModel::currentChanged, view, refresh);
    }
    if (QAbstractItemModel *model = view->model()) {
        QObject::connect(model, &QAbstractItemModel::modelReset, view, refresh);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, view, refresh);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, view, refresh);
    }
}

} // namespace obrel
