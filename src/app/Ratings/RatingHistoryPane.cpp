/*
 * Builds the history side of the ratings mode and splits its height between header, chart, table
 * and summary line. Data flows down through setHistory, which stores the snapshots and both
 * choices and hands them to the child widgets. User choices flow up as metricChanged and
 * timeFrameChanged without touching the stored values, so chart and table follow a choice once
 * setHistory is called with it. The children are placed by hand: a resize runs layoutContent,
 * which takes the split from chartHeight and tableHeight.
 */
#include "RatingHistoryPane.h"

#include "RatingHistoryTable.h"
#include "RatingLineChart.h"
#include "Widgets/FocusRing.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <iterator>

namespace obrel {

namespace {

// The header band has to hold what layoutContent puts there: the switch from y 14 to 42, then the
// time-frame row from y 48, which leaves that row 28 px.
constexpr int headerHeight = 76;
constexpr int summaryHeight = 38;
constexpr int chartPadding = 14;
constexpr int minimumChartHeight = 200;
constexpr int minimumTableHeight = 190;
constexpr int minimumPaneWidth = 540;

QFont segmentFont()
{
    return Theme::font(10.5, QFont::DemiBold);
}

} // namespace

RatingMetricPicker::RatingMetricPicker(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ratingMetricPicker"));
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    addFocusRing(this, 6);
    connect(&Theme::shared(), &Theme::changed, this, qOverload<>(&QWidget::update));
}

// Does not emit selected, so setHistory can push a metric down without it coming back as a user
// choice.
void RatingMetricPicker::setSelection(RatingChartMetric metric)
{
    if (metric != m_selection) {
        m_selection = metric;
        update();
    }
}

qreal RatingMetricPicker::segmentWidth(RatingChartMetric metric) const
{
    // Title width plus 12 px on either side. Rounding up keeps the running x in segmentRect on
    // whole pixels, so toRect shifts no edge and neighbours neither overlap nor leave a gap.
    return std::ceil(QFontMetricsF(segmentFont()).horizontalAdvance(title(metric))) + 24;
}

QSize RatingMetricPicker::sizeHint() const
{
    qreal width = 4;
    for (RatingChartMetric metric : allCases<RatingChartMetric>()) {
        width += segmentWidth(metric);
    }
    return {int(std::ceil(width)), 28};
}

// Adds up widths from the left until the metric is reached: after a first segment 60 wide, the
// second starts at x 62. Painting and hit testing both rely on it, so they agree. A metric missing
// from allCases gives an empty rectangle, which contains no point.
QRect RatingMetricPicker::segmentRect(RatingChartMetric metric) const
{
    qreal x = 2;
    for (RatingChartMetric candidate : allCases<RatingChartMetric>()) {
        const qreal segment = segmentWidth(candidate);
        if (candidate == metric) {
            return QRectF(x, 2, segment, 24).toRect();
        }
        x += segment;
    }
    return {};
}

void RatingMetricPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::color(NamedColor::primary, 0.08));
    painter.drawRoundedRect(QRectF(rect()), 6, 6);
    painter.setFont(segmentFont());
    for (RatingChartMetric metric : allCases<RatingChartMetric>()) {
        const QRectF segment = segmentRect(metric);
        const bool chosen = metric == m_selection;
        painter.setPen(Qt::NoPen);
        painter.setBrush(chosen ? Theme::color(NamedColor::accent) : Theme::color(NamedColor::primary, 0.12));
        painter.drawRoundedRect(segment, 5, 5);
        painter.setPen(chosen ? Theme::textOn(Theme::color(NamedColor::accent)) : Theme::textColor(NamedColor::primary));
        painter.drawText(segment, Qt::AlignCenter, title(metric));
    }
}

// The release position alone decides: a press dragged to another segment picks that one, and a
// release in the margin or outside picks nothing. Clicking the chosen segment emits again, while
// the keys emit only on a change.
void RatingMetricPicker::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    for (RatingChartMetric metric : allCases<RatingChartMetric>()) {
        if (segmentRect(metric).contains(event->position().toPoint())) {
            setSelection(metric);
            emit selected(metric);
            return;
        }
    }
}

void RatingMetricPicker::keyPressEvent(QKeyEvent *event)
{
    // The keypad modifier is let through because arrow keys can carry it. With any other modifier
    // the key goes to the base class, so combinations such as Ctrl+Left are not swallowed here.
    if (event->modifiers() & ~Qt::KeypadModifier) {
        QWidget::keyPressEvent(event);
        return;
    }
    const auto &metrics = allCases<RatingChartMetric>();
    const auto count = std::ssize(metrics);
    const auto current = std::distance(std::begin(metrics), std::find(std::begin(metrics), std::end(metrics), m_selection));
    auto next = current;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        next = std::max<decltype(next)>(current - 1, 0);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        next = std::min<decltype(next)>(current + 1, count - 1);
        break;
    case Qt::Key_Space:
        // Space steps through the segments, back to the first after the last.
        next = (current + 1) % count;
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even if the selection can't move, so an arrow key at the last segment does not
    // travel on to the parent widget.
    event->accept();
    if (next != current) {
        setSelection(metrics[next]);
        emit selected(metrics[next]);
    }
}

RatingHistoryPane::RatingHistoryPane(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ratingHistoryPane"));

    m_metricPicker = new RatingMetricPicker(this);
    connect(m_metricPicker, &RatingMetricPicker::selected, this, &RatingHistoryPane::metricChanged);

    m_timeFrameRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_timeFrameRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new ThemedLabel(QStringLiteral("Time Frame"), Theme::font(11.5, QFont::DemiBold), NamedColor::primary,
                                   m_timeFrameRow));
    m_timeFramePicker = new QComboBox(m_timeFrameRow);
    m_timeFramePicker->setObjectName(QStringLiteral("timeFramePicker"));
    m_timeFramePicker->setAccessibleName(QStringLiteral("Time Frame"));
    m_timeFramePicker->setFixedWidth(118);
    m_timeFramePicker->setFocusPolicy(Qt::TabFocus);
    addFocusRing(m_timeFramePicker, 4);
    for (RatingTimeFrame timeFrame : allCases<RatingTimeFrame>()) {
        m_timeFramePicker->addItem(title(timeFrame), rawValue(timeFrame));
    }
    // QComboBox emits activated for a user's choice but not for the setCurrentIndex call in
    // setHistory, so showing a time frame does not report it back as a change.
    connect(m_timeFramePicker, &QComboBox::activated, this, [this](int index) {
        if (const auto timeFrame = fromRawValue<RatingTimeFrame>(m_timeFramePicker->itemData(index).toString())) {
            emit timeFrameChanged(*timeFrame);
        }
    });
    row->addWidget(m_timeFramePicker);
    row->addStretch();

    m_chart = new RatingLineChart(this);
    m_chart->setContentsMargins(chartPadding, 0, chartPadding, 0);
    m_table = new RatingHistoryTable(this);

    m_summary = new ThemedLabel(QString(), Theme::font(10.5), NamedColor::secondary, this);
    m_summary->setObjectName(QStringLiteral("ratingHistorySummary"));
    m_summary->setTextFormat(Qt::PlainText);
    m_summary->setAlignment(Qt::AlignCenter);

    // Beside the 350-wide countries pane the history has 579 px at the
    // window's minimum width; it fits there rather than scrolling sideways.
    // Below the least height its parts fit in it does not shrink: a lower
    // window scrolls it whole rather than cutting the summary.
    setMinimumWidth(minimumPaneWidth);
    setMinimumHeight(leastFittingHeight());
    setHistory({}, m_metric, m_timeFrame);
}

void RatingHistoryPane::setHistory(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric,
                                   RatingTimeFrame timeFrame, bool loading)
{
    m_snapshots = snapshots;
    m_metric = metric;
    m_timeFrame = timeFrame;
    m_metricPicker->setSelection(metric);
    m_timeFramePicker->setCurrentIndex(m_timeFramePicker->findData(rawValue(timeFrame)));
    // Loading shows only while there is nothing to plot; a reload with snapshots at hand keeps
    // them on screen. The summary uses the same test and stays blank meanwhile.
    m_chart->setLoading(loading && snapshots.isEmpty());
    m_chart->setHistory(snapshots, metric);
    m_table->setHistory(snapshots, metric);
    m_summary->setText(loading && snapshots.isEmpty() ? QString() : historySummary(snapshots, metric));
}

QString RatingHistoryPane::summaryText() const
{
    return m_summary->text();
}

int RatingHistoryPane::tableHeight(int paneHeight)
{
    // 42 % of the pane, but in a pane too low for that beside the chart's
    // least height, the table gives way first (down to its own least), so
    // the summary line under it stays in the pane.
    const int share = int(std::lround(0.42 * paneHeight));
    // What remains for the table beside the least chart. At 600 px the share is 252 and the room
    // 286, so the table gets 252; at 520 the share of 218 exceeds the room of 206, so it gets 206;
    // at 400 the room is 86 and the minimum of 190 wins.
    const int room = paneHeight - headerHeight - summaryHeight - minimumChartHeight;
    return std::max(std::min(share, room), minimumTableHeight);
}

int RatingHistoryPane::chartHeight(int paneHeight)
{
    // At 600 px this leaves the chart 234. In a pane too low for both minimums the parts add up to
    // more than its height.
    return std::max(paneHeight - tableHeight(paneHeight) - headerHeight - summaryHeight, minimumChartHeight);
}

int RatingHistoryPane::leastFittingHeight()
{
    // Starts from the sum of the minimums, 504. There the table gets 190 and the chart 200, an
    // exact fit, so the loop ends at once; it climbs only if the split comes to need more.
    int height = headerHeight + minimumChartHeight + minimumTableHeight + summaryHeight;
    while (headerHeight + chartHeight(height) + tableHeight(height) + summaryHeight > height) {
        ++height;
    }
    return height;
}

void RatingHistoryPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

void RatingHistoryPane::layoutContent()
{
    const int h = height();
    const int w = width();
    const QSize picker = m_metricPicker->sizeHint();
    m_metricPicker->setGeometry((w - picker.width()) / 2, 14, picker.width(), picker.height());
    const int rowHeight = m_timeFrameRow->sizeHint().height();
    m_timeFrameRow->setGeometry(16, 48, std::max(0, w - 32), rowHeight);

    const int chart = chartHeight(h);
    const int table = tableHeight(h);
    m_chart->setGeometry(0, headerHeight, w, chart);
    // The table keeps its minimum height, centred on a smaller slot.
    const int tableTop = headerHeight + chart;
    // At a pane height of 504 the slot is 190 high from y 276, but the table's own minimum is 210,
    // so it sits at y 266 and reaches 10 px past the slot at both ends.
    const int shownTable = std::max(table, m_table->minimumHeight());
    m_table->setGeometry(0, tableTop - (shownTable - table) / 2, w, shownTable);
    m_summary->setGeometry(0, tableTop + table, w, summaryHeight);
    // The pane itself paints the divider at the summary's y, so it must be redrawn when the
    // summary moves.
    update();
}

void RatingHistoryPane::paintEvent(QPaintEvent *)
{
    // The summary line's divider along its top.
    QPainter painter(this);
    painter.fillRect(QRect(0, m_summary->y(), width(), 1), Theme::color(NamedColor::separator));
}

} // namespace obrel
