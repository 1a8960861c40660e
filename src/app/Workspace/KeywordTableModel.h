#pragma once

#include "KeywordFilters.h"

#include "AppModel/AppModel.h"
#include "Model/TrackedApp.h"

#include <QAbstractTableModel>
#include <QPointer>
#include <QSet>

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
// the sort. Reads the model's list in place and redraws only rows whose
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
    bool hasNoKeywords() const { return keywords().isEmpty(); }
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
    // The model's own list, read in place: a copy kept here would make each
    // snapshot the model applies copy the whole list.
    const QList<TrackedKeyword> &keywords() const;

    QPointer<AppModel> m_model;
    QList<int> m_rows;         // indexes into the model's list
    QList<QUuid> m_rowIDs;     // the keyword of each visible row
    qsizetype m_keywordCount = 0;
    quint64 m_generation = 0;  // the model's list the rows were made from
    QSet<QUuid> m_updated;     // keywords updated in place since
    QList<bool> m_busy;  // per visible row
    std::optional<TrackedApp> m_selectedApp;
    QString m_search;
    KeywordFilters m_filters;
    KeywordSortOption m_sort = KeywordSortOption::lastChange;
    int m_animatedRows = 0;
};

} // namespace obrel
