#pragma once

#include "RatingValues.h"

#include <QWidget>

class QComboBox;
class QLabel;

namespace obrel {

class RatingHistoryTable;
class RatingLineChart;

// The switch between the two plotted metrics: one segment per metric, the
// chosen one filled with the accent colour.
class RatingMetricPicker : public QWidget {
    Q_OBJECT
public:
    explicit RatingMetricPicker(QWidget *parent = nullptr);

    RatingChartMetric selection() const { return m_selection; }
    void setSelection(RatingChartMetric metric);
    // A segment's rectangle, in widget coordinates.
    QRect segmentRect(RatingChartMetric metric) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // A segment was pressed (the chosen one too).
    void selected(RatingChartMetric metric);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Left and Right step to the neighbouring segment, Space to the next one.
    void keyPressEvent(QKeyEvent *event) override;

private:
    qreal segmentWidth(RatingChartMetric metric) const;
    RatingChartMetric m_selection = RatingChartMetric::count;
};

// The right pane of the ratings mode: metric switch and time frame, the
// history chart, the table and a sentence summing up the change.
class RatingHistoryPane : public QWidget {
    Q_OBJECT
public:
    explicit RatingHistoryPane(QWidget *parent = nullptr);

    // The history to show (oldest first) and the current choices.
    void setHistory(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric, RatingTimeFrame timeFrame,
                    bool loading = false);
    const QList<RatingSnapshot> &snapshots() const { return m_snapshots; }
    RatingChartMetric metric() const { return m_metric; }
    RatingTimeFrame timeFrame() const { return m_timeFrame; }

    RatingMetricPicker *metricPicker() const { return m_metricPicker; }
    QComboBox *timeFramePicker() const { return m_timeFramePicker; }
    RatingLineChart *chart() const { return m_chart; }
    RatingHistoryTable *table() const { return m_table; }
    QString summaryText() const;

    // The height split for a pane height: the table takes 42 % (at least
    // 190), the chart the rest after the header and summary (at least 200).
    static int tableHeight(int paneHeight);
    static int chartHeight(int paneHeight);
    // The least pane height that holds the header, chart, table and summary
    // as split (541): the pane's minimum.
    static int leastFittingHeight();

signals:
    void metricChanged(RatingChartMetric metric);
    void timeFrameChanged(RatingTimeFrame timeFrame);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void layoutContent();

    QList<RatingSnapshot> m_snapshots;
    RatingChartMetric m_metric = RatingChartMetric::count;
    RatingTimeFrame m_timeFrame = RatingTimeFrame::all;
    RatingMetricPicker *m_metricPicker = nullptr;
    QWidget *m_timeFrameRow = nullptr;
    QComboBox *m_timeFramePicker = nullptr;
    RatingLineChart *m_chart = nullptr;
    RatingHistoryTable *m_table = nullptr;
    QLabel *m_summary = nullptr;
};

} // namespace obrel
