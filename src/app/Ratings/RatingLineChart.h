#pragma once

#include "RatingValues.h"
#include "Widgets/Theme.h"

#include <QUuid>
#include <QWidget>

#include <optional>

namespace obrel {

// One storefront's history of one metric: an area under a line with a point
// per daily snapshot, the current value and the change over the period above
// it, and the nearest snapshot highlighted with a tooltip under the pointer.
// It draws inside its contents rectangle; marks at the edges of the plot may
// reach into the margins.
class RatingLineChart : public QWidget {
    Q_OBJECT
public:
    explicit RatingLineChart(QWidget *parent = nullptr);

    // The history, oldest first, and the plotted metric.
    void setHistory(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric);
    // While the app's ratings are still read: no word of "no data".
    void setLoading(bool loading);
    const QList<RatingSnapshot> &snapshots() const { return m_snapshots; }
    RatingChartMetric metric() const { return m_metric; }

    // The snapshots that have a value for the metric, in order.
    const QList<RatingSnapshot> &plottedSnapshots() const { return m_plotted; }
    const std::optional<QUuid> &hoveredSnapshotID() const { return m_hoveredID; }
    std::optional<RatingSnapshot> hoveredSnapshot() const;
    const RatingYDomain &yDomain() const { return m_yDomain; }
    // Last minus first plotted value; none with fewer than two.
    std::optional<double> changeValue() const;
    QString currentValueText() const;
    QString changeText() const;
    NamedColor changeTint() const;
    // The dashed rule at the value of a lone snapshot.
    bool showsBaselineRule() const;
    // The point mark's symbol area (18, or 52 when hovered or alone).
    qreal pointSymbolSize(const RatingSnapshot &snapshot) const;
    bool isShowingEmptyState() const;

    // Geometry, in widget coordinates.
    QRectF chartRect() const;
    const QRectF &plotRect() const { return m_plot; }
    QPointF pointFor(const RatingSnapshot &snapshot) const;
    const QList<double> &yAxisValues() const { return m_yTicks; }
    QList<QDateTime> xAxisValues() const;

    // Hover tracking: picks the snapshot nearest in time to the pointer's x.
    void hoverAt(const QPointF &position);
    void clearHover();
    // The tooltip's two lines while a snapshot is hovered.
    QStringList tooltipLines() const;

    QSize sizeHint() const override { return {640, 300}; }
    QSize minimumSizeHint() const override { return {300, 160}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    struct DateDomain {
        QDateTime lower;
        QDateTime upper;
    };
    // The values every draw and hover reads, worked out once per history
    // and per size rather than per point.
    void derive();
    void layoutPlot();
    qreal headerHeight() const;
    qreal xFor(const QDateTime &date) const;
    qreal yFor(double value) const;
    void paintHeader(QPainter &painter) const;
    void paintAxes(QPainter &painter, const QRectF &plot) const;
    void paintMarks(QPainter &painter, const QRectF &plot, const std::optional<RatingSnapshot> &hovered) const;
    void paintTooltip(QPainter &painter, const QRectF &plot, const RatingSnapshot &snapshot) const;
    void updateEmptyState();

    QList<RatingSnapshot> m_snapshots;
    bool m_loading = false;
    RatingChartMetric m_metric = RatingChartMetric::count;
    std::optional<QUuid> m_hoveredID;
    QWidget *m_emptyState = nullptr;

    QList<RatingSnapshot> m_plotted;
    RatingYDomain m_yDomain;
    std::optional<DateDomain> m_xDomain;
    QList<double> m_yTicks;
    QRectF m_plot;
};

} // namespace obrel
