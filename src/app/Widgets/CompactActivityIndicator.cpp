/*
 * Draws a turning arc whose angle comes from elapsed time, not from counted frames. The timer only
 * asks for repaints, and only while the widget is shown; the clock starts at the first show and
 * runs on through hiding. Late ticks therefore make the motion coarser but not slower.
 */
#include "CompactActivityIndicator.h"

#include "Theme.h"

#include <QPainter>
#include <QPainterPath>

namespace obrel {

namespace {
constexpr qint64 turnMs = 800;
}

ActivityIndicator::ActivityIndicator(int diameter, qreal lineWidth, QWidget *parent)
    : QWidget(parent), m_diameter(diameter), m_lineWidth(lineWidth)
{
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Loading"));
    setAttribute(Qt::WA_TranslucentBackground);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

qreal ActivityIndicator::rotation() const
{
    if (!m_clock.isValid()) {
        return 0;
    }
    // The remainder drops whole turns: 1000 ms leaves 200 of 800, which is 90 degrees.
    return static_cast<qreal>(m_clock.elapsed() % turnMs) * 360.0 / turnMs;
}

void ActivityIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Starts once, on first appearance, and keeps turning at constant speed.
    if (!m_clock.isValid()) {
        m_clock.start();
    }
    m_timer.start();
}

void ActivityIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void ActivityIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    painter.translate(centre);
    painter.rotate(rotation());
    QPen pen(Theme::color(NamedColor::secondary), m_lineWidth);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    // The stroke straddles the circle, so half its width is taken off: 14 and 1.7 give 6.15.
    const qreal radius = m_diameter / 2.0 - m_lineWidth / 2.0;
    const QRectF circle(-radius, -radius, 2 * radius, 2 * radius);
    // From 12 % to 82 % of the way round, starting at the rightmost point and
    // running clockwise (Qt's angles run counter-clockwise).
    const int start = qRound(-0.12 * 360.0 * 16);
    // Qt counts arcs in sixteenths of a degree: -0.70 of a turn is -4032.
    const int span = qRound(-0.70 * 360.0 * 16);
    painter.drawArc(circle, start, span);
}

} // namespace obrel
