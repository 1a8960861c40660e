/*
 * Paints an on/off switch, steps an integer with two arrows and builds the centred scrolling frame
 * of a settings page. The switch draws straight from the button's checked, enabled and focus
 * state. In the stepper both arrows go through one step, which stores the new value, updates the
 * arrows and only then emits. The page builder returns the column and its layout for the caller to
 * fill.
 */
#include "Settings/SettingsControls.h"

#include "Widgets/FocusRing.h"
#include "Widgets/Theme.h"
#include "Widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    // Colours are looked up while painting, so a repaint is enough to follow a theme change.
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // At 38 × 22 the track is 36 × 18 and the knob 14 wide, 2 inside the track. The knob's left
    // edge is at 3 when off and at 37 - 2 - 14 = 21 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    const qreal radius = track.height() / 2;
    const QColor on = Theme::color(NamedColor::accent, isEnabled() ? 1.0 : 0.5);
    const QColor off = Theme::color(NamedColor::quaternary, 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? on : off);
    painter.drawRoundedRect(track, radius, radius);
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (showsKeyboardFocus(this)) {
        // On the accent track an accent ring would vanish: white inside it.
        const QRectF around = isChecked() ? track : QRectF(rect());
        paintFocusRing(painter, around, around.height() / 2, isChecked());
    }
}

Stepper::Stepper(int minimum, int maximum, QWidget *parent)
    : QWidget(parent), m_minimum(minimum), m_maximum(maximum), m_value(minimum)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto makeArrow = [this](Qt::ArrowType arrow, const QString &name) {
        auto *button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setAutoRaise(false);
        button->setFixedSize(18, 11);
        button->setAccessibleName(name);
        button->setAutoRepeat(true);
        return button;
    };
    m_up = makeArrow(Qt::UpArrow, QStringLiteral("Increment"));
    m_down = makeArrow(Qt::DownArrow, QStringLiteral("Decrement"));
    layout->addWidget(m_up);
    layout->addWidget(m_down);
    connect(m_up, &QAbstractButton::clicked, this, [this] { step(1); });
    connect(m_down, &QAbstractButton::clicked, this, [this] { step(-1); });
    refresh();
}

// Takes the value as it is, even outside the range, and emits nothing, so loading a stored setting
// does not look like a user's step.
void Stepper::setValue(int value)
{
    m_value = value;
    refresh();
}

void Stepper::step(int delta)
{
    // A stored value outside the range steps back into it.
    const int next = std::clamp(m_value + delta, m_minimum, m_maximum);
    if (next == m_value) {
        return;
    }
    // With a range of 1 to 10 and a stored 15, the down arrow gives 14, clamped to 10. The minimum
    // must not exceed the maximum, or the clamp is undefined.
    m_value = next;
    refresh();
    emit stepped(m_value);
}

void Stepper::refresh()
{
    m_up->setEnabled(m_value < m_maximum);
    m_down->setEnabled(m_value > m_minimum);
}

SettingsPage makeSettingsPage(QWidget *pane, int maximumWidth, const QMargins &margins, int spacing)
{
    auto *outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(pane);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The pane's controls are the stops; the area is none of its own.
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto *page = new QWidget(scroll);
    viewstyle::useBarBackground(page);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(margins);
    auto *column = new QWidget(page);
    column->setMaximumWidth(maximumWidth);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    pageLayout->addStretch();
    // The column takes all the width up to its maximum; only what is left goes to the two
    // stretches, equally, which centres it.
    pageLayout->addWidget(column, 100);
    pageLayout->addStretch();
    scroll->setWidget(page);
    return {column, stack};
}

} // namespace obrel
