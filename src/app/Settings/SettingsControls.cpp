#include "Settings/SettingsControls.h"

#include "Settings/SettingsStyle.h"
#include "Widgets/CompactActivityIndicator.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QLabel>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace obrel {

BusyButton::BusyButton(const QString &title, QWidget *parent) : BusyButton(QIcon(), title, parent) {}

BusyButton::BusyButton(const QIcon &icon, const QString &title, QWidget *parent)
    : QPushButton(parent), m_title(title), m_icon(icon)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_indicator = new CompactActivityIndicator(this);
    layout->addWidget(m_indicator, 0, Qt::AlignCenter);
    m_indicator->hide();
    setAutoDefault(false);
    refreshLabel();
}

void BusyButton::setBusy(bool busy)
{
    if (busy == m_busy) {
        return;
    }
    m_busy = busy;
    refreshLabel();
}

void BusyButton::setTitle(const QString &title)
{
    m_title = title;
    refreshLabel();
}

void BusyButton::setTitleIcon(const QIcon &icon)
{
    m_icon = icon;
    refreshLabel();
}

QSize BusyButton::sizeHint() const
{
    // Keep the idle width so the row does not jump while busy.
    QPushButton probe(m_icon, shownTitle());
    probe.setFont(font());
    const QSize idle = probe.sizeHint();
    return idle.expandedTo(QPushButton::sizeHint());
}

QString BusyButton::shownTitle() const
{
    // A title is shown as written: "&" marks no mnemonic here.
    return QString(m_title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

void BusyButton::refreshLabel()
{
    setText(m_busy ? QString() : shownTitle());
    setIcon(m_busy ? QIcon() : m_icon);
    setAccessibleName(m_busy ? QStringLiteral("Loading") : m_title);
    m_indicator->setVisible(m_busy);
    if (m_busy) {
        setEnabled(false);
    }
    updateGeometry();
}

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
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
    if (hasFocus()) {
        painter.setPen(QPen(Theme::color(NamedColor::accent, 0.5), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(track.adjusted(-1, -1, 1, 1), radius + 1, radius + 1);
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
    m_value = next;
    refresh();
    emit stepped(m_value);
}

void Stepper::refresh()
{
    m_up->setEnabled(m_value < m_maximum);
    m_down->setEnabled(m_value > m_minimum);
}

StatusLabel::StatusLabel(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    m_icon = new SymbolLabel(QString(), 12, m_color, this);
    m_text = new QLabel(this);
    layout->addWidget(m_icon);
    layout->addWidget(m_text);
    connect(&Theme::shared(), &Theme::changed, this, &StatusLabel::refresh);
}

void StatusLabel::set(const QString &symbol, const QString &text, NamedColor color)
{
    m_symbol = symbol;
    m_color = color;
    m_text->setText(text);
    m_icon->setSymbol(symbol);
    m_icon->setColor(color);
    refresh();
}

void StatusLabel::setTextFont(const QFont &font)
{
    m_text->setFont(font);
}

void StatusLabel::setSymbolSize(int pixels)
{
    auto *sized = new SymbolLabel(m_symbol, pixels, m_color, this);
    delete layout()->replaceWidget(m_icon, sized);
    delete m_icon;
    m_icon = sized;
}

QString StatusLabel::text() const
{
    return m_text->text();
}

void StatusLabel::refresh()
{
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::WindowText, Theme::color(m_color));
    m_text->setPalette(palette);
}

SettingsPage makeSettingsPage(QWidget *pane, int maximumWidth, const QMargins &margins, int spacing)
{
    auto *outer = new QVBoxLayout(pane);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(pane);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);
    auto *page = new QWidget(scroll);
    settingsstyle::useBarBackground(page);
    auto *pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(margins);
    auto *column = new QWidget(page);
    column->setMaximumWidth(maximumWidth);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    pageLayout->addStretch();
    pageLayout->addWidget(column, 100);
    pageLayout->addStretch();
    scroll->setWidget(page);
    return {column, stack};
}

} // namespace obrel
