#pragma once

#include "RatingValues.h"

#include <QWidget>

class QListView;

namespace obrel {

class RatingHistoryRows;

// The snapshots under the chart, newest first, with the date and the value
// of the chosen metric; grey bars fill up to six rows so it never looks empty.
class RatingHistoryTable : public QWidget {
    Q_OBJECT
public:
    explicit RatingHistoryTable(QWidget *parent = nullptr);

    // The history, oldest first as the pane has it, and the metric shown.
    void setHistory(const QList<RatingSnapshot> &snapshots, RatingChartMetric metric);

    // Rows in display order (newest first), then the placeholder bars.
    int rowCount() const;
    int placeholderCount() const;
    // A row's date and value as drawn.
    QStringList rowTexts(int row) const;
    // The stripe behind a row: 0.065 on odd rows, else 0.
    static qreal rowFillOpacity(int row);
    // A placeholder bar's fill: 0.095 on odd bars, 0.07 on even ones.
    static qreal placeholderOpacity(int placeholder);
    QListView *list() const { return m_list; }

    QSize minimumSizeHint() const override { return {200, 210}; }

private:
    RatingHistoryRows *m_rows = nullptr;
    QListView *m_list = nullptr;
};

} // namespace obrel
