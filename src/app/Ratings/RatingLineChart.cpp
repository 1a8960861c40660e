/*
 * Draws a rating history as a filled line chart with a header, axes and a hover tooltip. New data
 * goes through derive, which caches the drawable snapshots, both axis domains and the y ticks,
 * then has layoutPlot set the plot rectangle. Painting and hovering work from that cache: xFor and
 * yFor turn dates and values into pixels, and hoverAt turns a pixel back into a date to find the
 * nearest snapshot. A resize redoes the rectangles alone, since domains and ticks do not depend on
 * size.
 */
#include "RatingLineChart.h"

#include "Widgets/ContentUnavailableView.h"
#include "Widgets/Formatting.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

namespace obrel {

namespace {

constexpr qreal headerSpacing = 10;
constexpr qreal tickLength = 4;
constexpr qreal axisLabelGap = 6;

QFont axisFont()
{
    return Theme::font(9.5);
}

// A round step (1, 2 or 5 times a power of ten) that marks about `count`
// values across the span; of two equally close, the larger step.
double niceStep(double span, int count)
{
    const double raw = span / count;
    // A zero span would send log10 to minus infinity, and NaN fails the finite test, so both fall
    // back to a step of 1.
    if (raw <= 0 || !std::isfinite(raw)) {
        return 1;
    }
    // The power of ten at or below the raw step, so the four factors bracket it: a span of 8.8 for
    // five values gives raw 1.76 and magnitude 1, and step 2 wins because it marks floor(4.4) + 1
    // = 5.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double best = magnitude;
    double bestMiss = std::numeric_limits<double>::max();
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        const double step = factor * magnitude;
        const double miss = std::abs(std::floor(span / step) + 1 - count);
        // With <= a later, larger step replaces an equal one: for span 12 both 2 (seven marks) and
        // 5 (three marks) miss five by two, and 5 is kept.
        if (miss <= bestMiss) {
            best = step;
            bestMiss = miss;
        }
    }
    return best;
}

// The point mark's symbol size is an area; the circle's diameter follows.
qreal diameterForSymbolSize(qreal size)
{
    // Solves area = pi * r * r for the diameter: 18 gives about 4.8 pixels and 52 about 8.1.
    return 2 * std::sqrt(size / std::numbers::pi);
}

} // namespace

RatingLineChart::RatingLineChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ratingLineChart"));
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // nothing.
    setMouseTracking(true);
    m_emptyState = contentUnavailableView(QStringLiteral("chart.line.uptrend.xyaxis"),
                                          QStringLiteral("No data in this time frame"), QString(), this);
    // The hover tracking beneath keeps working through the placeholder.
    m_emptyState->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
    // Comes last, because derive ends in updateEmptyState, which dereferences m_emptyState.
    derive();
}

// The stored hover id is left alone, so the highlight carries over when the new history still
// plots that snapshot and matches nothing when it does not.
void RatingLineChart::setHistory(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric)
{
    m_snapshots = snapshots;
    m_metric = metric;
    derive();
    update();
}

// Rebuilds the cached chart data from m_snapshots and m_metric. The order matters: the domains
// come from the kept values, the ticks from the y domain, and the plot rectangle from the width of
// the tick labels.
void RatingLineChart::derive()
{
    m_plotted.clear();
    QList<double> values;
    for (const RatingSnapshot &snapshot : std::as_const(m_snapshots)) {
        // Only snapshots with a value for the metric enter m_plotted. Other methods dereference
        // plottedValue on its entries without a check and rely on this.
        if (const auto value = plottedValue(snapshot, m_metric)) {
            m_plotted.append(snapshot);
            values.append(*value);
        }
    }
    m_yDomain = ratingYDomain(values, m_metric);

    m_xDomain.reset();
    if (!m_plotted.isEmpty()) {
        QDateTime lower = m_plotted.first().capturedAt;
        QDateTime upper = lower;
        // Scans the whole list instead of taking the first and last, so the domain covers every
        // point even if the input is not in date order.
        for (const RatingSnapshot &snapshot : std::as_const(m_plotted)) {
            lower = std::min(lower, snapshot.capturedAt);
            upper = std::max(upper, snapshot.capturedAt);
        }
        // Equal bounds would make the span zero and xFor divide by it; a day on either side leaves
        // the point about halfway across.
        if (lower == upper) {
            // A lone snapshot sits in the middle of the days around it.
            lower = lower.addDays(-1);
            upper = upper.addDays(1);
        }
        m_xDomain = DateDomain{lower, upper};
    }

    double step = niceStep(m_yDomain.upper - m_yDomain.lower, 5);
    if (m_metric == RatingChartMetric::count) {
        // Counts are whole: no ticks between them.
        step = std::max(step, 1.0);
    }
    m_yTicks.clear();
    // Starts at the first multiple of the step inside the domain; the 1e-9 slack keeps a bound
    // that is itself a multiple from being lost to rounding. A domain of 95.6 to 104.4 with step 2
    // gives ceil(47.8) * 2 = 96, then 98, 100, 102 and 104.
    for (double value = std::ceil(m_yDomain.lower / step - 1e-9) * step; value <= m_yDomain.upper + step * 1e-9;
         value += step) {
        // With a lower bound of 0 the slack makes ceil return minus zero, which is stored as a
        // plain 0 so that no sign can reach the label.
        m_yTicks.append(std::abs(value) < step * 1e-9 ? 0.0 : value);
    }
    layoutPlot();
    updateEmptyState();
}

std::optional<RatingSnapshot> RatingLineChart::hoveredSnapshot() const
{
    if (!m_hoveredID) {
        return std::nullopt;
    }
    // A stored id that is no longer plotted highlights nothing.
    for (const RatingSnapshot &snapshot : m_plotted) {
        if (snapshot.id == *m_hoveredID) {
            return snapshot;
        }
    }
    return std::nullopt;
}

std::optional<double> RatingLineChart::changeValue() const
{
    if (m_plotted.size() < 2) {
        return std::nullopt;
    }
    return *plottedValue(m_plotted.last(), m_metric) - *plottedValue(m_plotted.first(), m_metric);
}

QString RatingLineChart::currentValueText() const
{
    if (m_plotted.isEmpty()) {
        return missingValueText;
    }
    return formattedValue(*plottedValue(m_plotted.last(), m_metric), m_metric);
}

QString RatingLineChart::changeText() const
{
    const auto change = changeValue();
    if (!change) {
        return missingValueText;
    }
    const QString text = formattedValue(*change, m_metric);
    return *change > 0 ? QStringLiteral("+") + text : text;
}

NamedColor RatingLineChart::changeTint() const
{
    const auto change = changeValue();
    if (!change || *change == 0) {
        return NamedColor::secondary;
    }
    return *change > 0 ? NamedColor::green : NamedColor::red;
}

bool RatingLineChart::showsBaselineRule() const
{
    return m_plotted.size() == 1;
}

qreal RatingLineChart::pointSymbolSize(const RatingSnapshot &snapshot) const
{
    // paintMarks applies the same rule with the same two sizes on its own, so a change here has to
    // be made there too.
    if (m_plotted.size() == 1 || (m_hoveredID && *m_hoveredID == snapshot.id && hoveredSnapshot())) {
        return 52;
    }
    return 18;
}

void RatingLineChart::setLoading(bool loading)
{
    if (std::exchange(m_loading, loading) != loading) {
        updateEmptyState();
    }
}

bool RatingLineChart::isShowingEmptyState() const
{
    // isVisible would also be false while a parent window is not shown yet; isHidden reflects just
    // the placeholder's own state.
    return !m_emptyState->isHidden();
}

void RatingLineChart::updateEmptyState()
{
    m_emptyState->setVisible(m_plotted.isEmpty() && !m_loading);
    m_emptyState->setGeometry(chartRect().toRect());
}

void RatingLineChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPlot();
    m_emptyState->setGeometry(chartRect().toRect());
}

qreal RatingLineChart::headerHeight() const
{
    // Title line, gap of 2 and value line. The fonts and the gap must match paintHeader, or the
    // header would run into the chart.
    return QFontMetricsF(Theme::font(9.5, QFont::Medium)).height() + 2 +
           QFontMetricsF(Theme::roundedFont(15, QFont::DemiBold)).height();
}

QRectF RatingLineChart::chartRect() const
{
    const QRectF content = contentsRect();
    const qreal top = content.top() + headerHeight() + headerSpacing;
    return QRectF(content.left(), top, content.width(), std::max<qreal>(0, content.bottom() + 1 - top));
}

QList<QDateTime> RatingLineChart::xAxisValues() const
{
    if (!m_xDomain) {
        return {};
    }
    const QDateTime lower = m_xDomain->lower.toLocalTime();
    const QDateTime upper = m_xDomain->upper.toLocalTime();
    const double spanDays = double(lower.msecsTo(upper)) / 86'400'000.0;
    // Whole days while about six of them fit, then whole months.
    QList<QDateTime> values;
    for (int dayStep : {1, 2, 7, 14}) {
        // The first step that leaves at most 6.5 intervals wins: 30 days gives 30, 15, then 4.3,
        // so a line per week; 90 days gives 6.4 at a step of 14.
        if (spanDays / dayStep <= 6.5) {
            QDateTime day = lower.date().startOfDay();
            if (day < lower) {
                day = day.addDays(1);
            }
            for (; day <= upper; day = day.addDays(dayStep)) {
                values.append(day);
            }
            return values;
        }
    }
    for (int monthStep : {1, 2, 3, 6, 12, 24, 60}) {
        // 30.44 is the mean length of a month in days. A span of 365 days gives 12 at one month
        // and 6.0 at two, so every second month is marked; 60 is taken whatever the span, so the
        // loop always settles on a step.
        if (spanDays / (30.44 * monthStep) <= 6.5 || monthStep == 60) {
            const QDate first(lower.date().year(), lower.date().month(), 1);
            QDateTime month = first.startOfDay();
            if (month < lower) {
                month = first.addMonths(1).startOfDay();
            }
            // Months on a multiple of the step, counted from January.
            while ((month.date().month() - 1) % monthStep != 0) {
                month = month.date().addMonths(1).startOfDay();
            }
            // Each month is rebuilt from its date, so a daylight-saving change does not shift the
            // later lines off the start of the day.
            for (; month <= upper; month = month.date().addMonths(monthStep).startOfDay()) {
                values.append(month);
            }
            break;
        }
    }
    return values;
}

void RatingLineChart::layoutPlot()
{
    // The y labels sit beside the plot on the trailing side, the day labels
    // below it.
    const QRectF chart = chartRect();
    const QFontMetricsF metrics(axisFont());
    qreal labelWidth = 0;
    for (double value : std::as_const(m_yTicks)) {
        labelWidth = std::max(labelWidth, metrics.horizontalAdvance(axisValueText(value, m_metric)));
    }
    const qreal trailing = std::ceil(labelWidth) + axisLabelGap;
    // Tick, gap of 3 and one line of text, the same offsets paintAxes uses for the day labels.
    const qreal bottom = tickLength + 3 + metrics.height();
    m_plot = QRectF(chart.left(), chart.top(), std::max<qreal>(0, chart.width() - trailing),
                    std::max<qreal>(0, chart.height() - bottom));
}

qreal RatingLineChart::xFor(const QDateTime &date) const
{
    if (!m_xDomain) {
        return m_plot.left();
    }
    // Not zero, since derive widens equal bounds. In a ten-day domain, a date 2.5 days in lands a
    // quarter of the way across.
    const double span = double(m_xDomain->lower.msecsTo(m_xDomain->upper));
    return m_plot.left() + m_plot.width() * double(m_xDomain->lower.msecsTo(date)) / span;
}

qreal RatingLineChart::yFor(double value) const
{
    const double span = m_yDomain.upper - m_yDomain.lower;
    if (span <= 0) {
        return m_plot.bottom();
    }
    // Pixels grow downwards, so the value's share of the domain is taken off the bottom edge: 4 in
    // a domain of 0 to 5 sits 160 pixels up a plot 200 high.
    return m_plot.bottom() - m_plot.height() * (value - m_yDomain.lower) / span;
}

QPointF RatingLineChart::pointFor(const RatingSnapshot &snapshot) const
{
    return {xFor(snapshot.capturedAt), yFor(plottedValue(snapshot, m_metric).value_or(m_yDomain.lower))};
}

void RatingLineChart::hoverAt(const QPointF &position)
{
    if (m_plotted.isEmpty()) {
        return;
    }
    const QRectF &plot = m_plot;
    const qreal x = position.x() - plot.left();
    std::optional<QUuid> hovered;
    // Only x counts. Over the y labels beside the plot nothing is picked, and the comparison below
    // then drops the old highlight.
    if (m_xDomain && plot.width() > 0 && x >= 0 && x <= plot.width()) {
        const double span = double(m_xDomain->lower.msecsTo(m_xDomain->upper));
        // The inverse of xFor: x = 125 in a plot 500 wide and ten days long is 2.5 days after the
        // lower bound.
        const QDateTime date = m_xDomain->lower.addMSecs(qint64(std::llround(span * x / plot.width())));
        qint64 best = std::numeric_limits<qint64>::max();
        for (const RatingSnapshot &snapshot : m_plotted) {
            const qint64 distance = std::llabs(snapshot.capturedAt.msecsTo(date));
            // Strictly nearer only: the earlier snapshot wins a tie.
            if (distance < best) {
                best = distance;
                hovered = snapshot.id;
            }
        }
    }
    if (hovered != m_hoveredID) {
        m_hoveredID = hovered;
        update();
    }
}

void RatingLineChart::clearHover()
{
    if (m_hoveredID) {
        m_hoveredID.reset();
        update();
    }
}

void RatingLineChart::mouseMoveEvent(QMouseEvent *event)
{
    QWidget::mouseMoveEvent(event);
    const QPointF position = event->position();
    if (!chartRect().contains(position)) {
        // Over the header row, outside the chart.
        clearHover();
        return;
    }
    hoverAt(position);
}

void RatingLineChart::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    clearHover();
}

QStringList RatingLineChart::tooltipLines() const
{
    const auto hovered = hoveredSnapshot();
    if (!hovered) {
        return {};
    }
    // Two lines or none: paintTooltip indexes both entries and is called only while a snapshot is
    // hovered.
    return {dateText(hovered->capturedAt, DateStyle::abbreviated),
            title(m_metric) + QStringLiteral(": ") + formattedValue(*plottedValue(*hovered, m_metric), m_metric)};
}

void RatingLineChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn before the size test, so the current value stays readable when no room is left for the
    // plot.
    paintHeader(painter);
    const QRectF plot = m_plot;
    if (plot.width() <= 0 || plot.height() <= 0) {
        return;
    }
    const auto hovered = hoveredSnapshot();
    // Later layers cover earlier ones, which keeps the tooltip on top of the line and points.
    paintAxes(painter, plot);
    paintMarks(painter, plot, hovered);
    if (hovered) {
        paintTooltip(painter, plot, *hovered);
    }
}

void RatingLineChart::paintHeader(QPainter &painter) const
{
    const QFont titleFont = Theme::font(9.5, QFont::Medium);
    const QFont valueFont = Theme::roundedFont(15, QFont::DemiBold);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF valueMetrics(valueFont);
    const QColor secondary = Theme::textColor(NamedColor::secondary);
    const QRect content = contentsRect();
    qreal x = content.left() + 4;
    // Draws one title over its value and moves x past the wider of the two plus 18, so the calls
    // run left to right: widths 40 and 52 put the next column 70 further on.
    const auto label = [&](const QString &title, const QString &value, const QColor &tint) {
        painter.setFont(titleFont);
        painter.setPen(secondary);
        painter.drawText(QPointF(x, content.top() + titleMetrics.ascent()), title);
        painter.setFont(valueFont);
        painter.setPen(tint);
        painter.drawText(QPointF(x, content.top() + titleMetrics.height() + 2 + valueMetrics.ascent()), value);
        x += std::max(titleMetrics.horizontalAdvance(title), valueMetrics.horizontalAdvance(value)) + 18;
    };
    label(QStringLiteral("Current"), currentValueText(), Theme::textColor(NamedColor::primary));
    label(QStringLiteral("Change"), changeText(), Theme::textColor(changeTint()));
    // On the first baseline of the row, the titles'.
    const QFont captionFont = Theme::font(10.5);
    const QString caption = QStringLiteral("Daily snapshots");
    painter.setFont(captionFont);
    painter.setPen(secondary);
    painter.drawText(QPointF(content.right() + 1 - 4 - QFontMetricsF(captionFont).horizontalAdvance(caption),
                             content.top() + titleMetrics.ascent()),
                     caption);
}

void RatingLineChart::paintAxes(QPainter &painter, const QRectF &plot) const
{
    const QPainterPath frame = [&plot] {
        QPainterPath path;
        path.addRoundedRect(plot, 8, 8);
        return path;
    }();
    painter.fillPath(frame, Theme::color(NamedColor::primary, 0.025));

    const QFont font = axisFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    const QColor secondary = Theme::textColor(NamedColor::secondary);

    // Y axis on the trailing side: grid lines and labels, no ticks.
    for (double value : std::as_const(m_yTicks)) {
        const qreal y = yFor(value);
        painter.setPen(QPen(Theme::color(NamedColor::secondary, 0.22), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(secondary);
        painter.drawText(QRectF(plot.right() + axisLabelGap, y - metrics.height() / 2, 200, metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, axisValueText(value, m_metric));
    }
    // X axis: grid lines, ticks below the plot and day labels; a label that
    // would run into the previous one is left out.
    qreal lastLabelRight = -1e9;
    for (const QDateTime &date : xAxisValues()) {
        const qreal x = xFor(date);
        painter.setPen(QPen(Theme::color(NamedColor::secondary, 0.1), 1));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(QPen(Theme::color(NamedColor::secondary, 0.35), 1));
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + tickLength));
        const QString text = dayMonthText(date);
        const qreal textWidth = metrics.horizontalAdvance(text);
        // Centred under its line but kept inside the widget. The inner max matters in a narrow
        // widget, because std::clamp needs an upper bound that is not below the lower.
        const qreal left = std::clamp(x - textWidth / 2, 0.0, std::max(0.0, width() - textWidth));
        // Only the text is skipped; the grid line and tick are already drawn. After a label ending
        // at 140, one starting at 143 is dropped as it is short of 146.
        if (left < lastLabelRight + 6) {
            continue;
        }
        lastLabelRight = left + textWidth;
        painter.setPen(secondary);
        painter.drawText(QRectF(left, plot.bottom() + tickLength + 3, textWidth + 1, metrics.height()),
                         Qt::AlignLeft | Qt::AlignTop, text);
    }
    painter.setPen(QPen(Theme::color(NamedColor::primary, 0.08), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(frame);
}

void RatingLineChart::paintMarks(QPainter &painter, const QRectF &plot,
                                 const std::optional<RatingSnapshot> &hovered) const
{
    const QList<RatingSnapshot> &plotted = m_plotted;
    if (plotted.isEmpty()) {
        return;
    }
    const QColor accent = Theme::color(NamedColor::accent);
    QPolygonF line;
    for (const RatingSnapshot &snapshot : plotted) {
        // One point per entry and in the same order, so line[i] below belongs to plotted[i].
        line.append(pointFor(snapshot));
    }
    if (line.size() > 1) {
        // The area down to the domain's lower bound, fading towards it.
        QPolygonF area = line;
        area.append(QPointF(line.last().x(), plot.bottom()));
        area.append(QPointF(line.first().x(), plot.bottom()));
        QLinearGradient fade(plot.topLeft(), plot.bottomLeft());
        fade.setColorAt(0, Theme::color(NamedColor::accent, 0.34));
        fade.setColorAt(1, Theme::color(NamedColor::accent, 0.025));
        painter.setPen(Qt::NoPen);
        painter.setBrush(fade);
        painter.drawPolygon(area);
        QPen stroke(accent, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        stroke.setMiterLimit(10);
        painter.setPen(stroke);
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(line);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    const bool alone = plotted.size() == 1;
    for (qsizetype i = 0; i < plotted.size(); ++i) {
        const bool large = alone || (hovered && hovered->id == plotted[i].id);
        const qreal diameter = diameterForSymbolSize(large ? 52 : 18);
        painter.drawEllipse(line[i], diameter / 2, diameter / 2);
    }
    if (plotted.size() == 1) {
        // Dash lengths are in units of the pen's width.
        const qreal width = 1.5;
        QPen dashed(Theme::color(NamedColor::accent, 0.45), width, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // 5 / 1.5 = 3.33 pen widths come out as a dash of 5 pixels, with a gap of 4.
        dashed.setDashPattern({5 / width, 4 / width});
        dashed.setDashOffset(0);
        painter.setPen(dashed);
        const qreal y = line.first().y();
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    if (hovered) {
        QPen dashed(Theme::color(NamedColor::secondary, 0.65), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dashed.setDashPattern({3, 3});
        painter.setPen(dashed);
        const qreal x = xFor(hovered->capturedAt);
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    }
}

void RatingLineChart::paintTooltip(QPainter &painter, const QRectF &plot, const RatingSnapshot &snapshot) const
{
    const QStringList lines = tooltipLines();
    const QFont dateFont = Theme::font(10.5);
    const QFont valueFont = Theme::font(10.5, QFont::DemiBold);
    const QFontMetricsF dateMetrics(dateFont);
    const QFontMetricsF valueMetrics(valueFont);
    const qreal contentWidth =
        std::max(dateMetrics.horizontalAdvance(lines[0]), valueMetrics.horizontalAdvance(lines[1]));
    // The 18 and 14 are the paddings of 9 and 7 on both sides that the content rectangle takes off
    // again below; 3 is the gap between the lines.
    const QSizeF size(contentWidth + 18, dateMetrics.height() + 3 + valueMetrics.height() + 14);
    // Centred over the hovered date at the top of the plot, kept inside the chart.
    const qreal x = std::clamp(xFor(snapshot.capturedAt) - size.width() / 2, 0.0,
                               std::max(0.0, width() - size.width()));
    const QRectF box(QPointF(x, plot.top() + 8), size);

    // A soft shadow below the box.
    painter.setPen(Qt::NoPen);
    // Eight stacked rounded rectangles, largest first. Each adds a little alpha, from 1 for the
    // outermost, 4 pixels beyond the box, to 10 for the innermost, so the shade deepens towards
    // the box.
    for (int i = 8; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.18 / 8 * (9 - i) / 4.5)));
        painter.drawRoundedRect(box.translated(0, 3).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 7 + i / 2.0,
                                7 + i / 2.0);
    }
    painter.setBrush(Theme::color(NamedColor::controlBackground, 0.94));
    painter.setPen(QPen(Theme::color(NamedColor::primary, 0.12), 1));
    painter.drawRoundedRect(box, 7, 7);

    const QRectF content = box.adjusted(9, 7, -9, -7);
    painter.setFont(dateFont);
    painter.setPen(Theme::textColor(NamedColor::secondary));
    painter.drawText(QRectF(content.left(), content.top(), content.width() + 1, dateMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, lines[0]);
    painter.setFont(valueFont);
    painter.setPen(Theme::textColor(NamedColor::primary));
    painter.drawText(QRectF(content.left(), content.top() + dateMetrics.height() + 3, content.width() + 1,
                            valueMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, lines[1]);
}

} // namespace obrel
