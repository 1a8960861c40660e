#include "Widgets/FocusRing.h"

#include "Widgets/Theme.h"

#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

namespace obrel {

namespace {

constexpr qreal ringWidth = 2.0;
constexpr const char *ringProperty = "obrelFocusRing";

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
                follow();
                break;
            default:
                break;
            }
        }
        return false;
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
        return m_shown == FocusRingShown::anyFocus ? m_control->hasFocus() : showsKeyboardFocus(m_control);
    }

    void follow()
    {
        if (!m_control) {
            return;
        }
        if (parentWidget() != m_control) {
            setGeometry(m_control->geometry().adjusted(-m_outset, -m_outset, m_outset, m_outset));
        } else {
            setGeometry(m_control->rect());
        }
        // Shown while focused; whether the focus came from the keyboard is
        // read when painting, after the window has been told.
        setVisible(m_control->hasFocus() && m_control->isVisible());
        raise();
        update();
    }

    QPointer<QWidget> m_control;
    qreal m_radius;
    bool m_onTint;
    FocusRingShown m_shown;
    int m_outset;
};

} // namespace

bool showsKeyboardFocus(const QWidget *widget)
{
    return widget && widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QColor focusRingColor(bool onTint)
{
    return onTint ? QColor(255, 255, 255, 235) : Theme::color(NamedColor::accent);
}

void paintFocusRing(QPainter &painter, const QRectF &rect, qreal radius, bool onTint)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focusRingColor(onTint), ringWidth));
    // Whole pixels: a ring split across two rows of pixels reads as a faint one.
    const qreal inset = ringWidth / 2 + (onTint ? 1.0 : 0.0);
    const qreal innerRadius = std::max<qreal>(0, radius - inset);
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), innerRadius, innerRadius);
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

} // namespace obrel
