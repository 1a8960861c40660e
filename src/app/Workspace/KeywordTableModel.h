#pragma once

#include "KeywordFilters.h"

#include "AppModel/AppModel.h"
#include "Model/TrackedApp.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace obrel {


// The keyword table's columns, left to right.
enum class KeywordColumn {
    keyword,
    notes,
    popularity,
    overallDifficulty,
    rankingDifficulty,
    position,
    estimatedDownloads,
    insight,
    country,
    competitor,
    lastUpdate,
    topApps,
    actions,
};

inline constexpr int keywordColumnCount = 13;
// The table's end padding lives in the first and last columns.
inline constexpr int keywordTableEdgePadding = 8;

struct KeywordColumnInfo {
    QString title;
    int width;  // without the edge padding
    Qt::Alignment alignment;
    QString helpText;  // empty: no info icon
    bool hasLoadingPlaceholder;
};

const KeywordColumnInfo &keywordColumnInfo(KeywordColumn column);
// The section width, edge padding included for the first and last column.
int keywordSectionWidth(int column);
// 1723: every column and both paddings.
int keywordTableWidth();

// The visible keywords of the selected app, after the search, the filters and
// the sort. Keeps a copy of the model's list and redraws only rows whose
// keyword or refresh state changed when the order stays the same.
class KeywordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit KeywordTableModel(AppModel *model, QObject *parent = nullptr);

    void setQuery(const QString &search, const KeywordFilters &filters, KeywordSortOption sort);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    const TrackedKeyword &keywordAt(int row) const;
    std::optional<RefreshState> refreshStateAt(int row) const;
    bool isAwaitingAt(int row) const;
    bool isBusyAt(int row) const;
    const std::optional<TrackedApp> &selectedApp() const { return m_selectedApp; }
    // The model holds no keyword at all (placeholder bars instead of rows).
    bool hasNoKeywords() const { return m_keywords.isEmpty(); }
    // Some visible row awaits its first snapshot or refreshes (animations run).
    bool hasAnimatedRows() const { return m_animatedRows > 0; }
    int rowOf(const QUuid &keywordID) const;
    AppModel *appModel() const { return m_model; }

    // The cell's text as the row shows it (also what assistive technologies read).
    QString cellText(int row, KeywordColumn column) const;

private:
    void reload();
    void onKeywordsChanged();
    void onRefreshStatesChanged();
    void updateSelectedApp();
    void countAnimatedRows();
    QList<QUuid> idsOf(const QList<int> &rows, const QList<TrackedKeyword> &keywords) const;

    QPointer<AppModel> m_model;
    QList<TrackedKeyword> m_keywords;
    QList<int> m_rows;
    QList<bool> m_busy;  // per visible row
    std::optional<TrackedApp> m_selectedApp;
    QString m_search;
    KeywordFilters m_filters;
    KeywordSortOption m_sort = KeywordSortOption::lastChange;
    int m_animatedRows = 0;
};

} // namespace obrel
