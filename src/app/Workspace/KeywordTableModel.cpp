/*
 * Presents the app model's keyword list as a table, holding only positions into that list after
 * search, filters and sort. m_rows, m_rowIDs and m_busy run parallel, one entry per visible row,
 * and must be brought up to date together. A change in the list ends in a full reset, a move of
 * rows or a redraw of single rows, whichever is the least that fits. Ids from keywordUpdated are
 * gathered in m_updated and used up by the next keywordsChanged, so an in-place update is redrawn
 * only once that second signal arrives.
 */
#include "KeywordTableModel.h"

#include "KeywordCellRules.h"

#include "AppModel/AppModel.h"
#include "Widgets/Formatting.h"

#include <QHash>

#include <algorithm>

namespace obrel {

// The entries must stand in the order of KeywordColumn, because the enum value is the array index
// and is not checked here. The table is static, so the returned reference stays valid.
const KeywordColumnInfo &keywordColumnInfo(KeywordColumn column)
{
    static const Qt::Alignment leading = Qt::AlignLeft | Qt::AlignVCenter;
    static const Qt::Alignment centre = Qt::AlignCenter;
    static const KeywordColumnInfo columns[keywordColumnCount] = {
        {QStringLiteral("Keyword"), 190, leading, {}, false},
        {QStringLiteral("Notes"), 170, leading, {}, false},
        {QStringLiteral("Popularity"), 92, centre, {}, true},
        {QStringLiteral("Overall Difficulty"), 130, centre,
         QStringLiteral("Estimated overall competition for this keyword. Lower values indicate an easier "
                        "opportunity to rank."),
         true},
        {QStringLiteral("Ranking Difficulty"), 190, centre,
         QStringLiteral("Estimated difficulty of reaching the Top 5, Top 10, and Top 20 positions."), true},
        {QStringLiteral("Position"), 92, centre, {}, true},
        {QStringLiteral("Est. Downloads"), 130, centre,
         QStringLiteral("Estimated daily downloads if you rank #1 (hover each cell for the breakdown across rank "
                        "#1, #5, and #10)."),
         true},
        {QStringLiteral("Insight"), 135, centre, {}, true},
        {QStringLiteral("Country"), 125, centre, {}, false},
        {QStringLiteral("Competitor"), 105, centre, {}, true},
        {QStringLiteral("Last update"), 120, leading, {}, true},
        {QStringLiteral("Top Apps"), 168, centre, {}, true},
        {QString(), 60, centre, {}, false},
    };
    return columns[int(column)];
}

// Keyword comes to 190 + 8 = 198 and the actions column to 60 + 8 = 68; the columns between keep
// their plain width.
int keywordSectionWidth(int column)
{
    const int width = keywordColumnInfo(KeywordColumn(column)).width;
    const bool edge = column == 0 || column == keywordColumnCount - 1;
    return width + (edge ? keywordTableEdgePadding : 0);
}

// The plain widths add up to 1707, and the two paddings of 8 make it 1723.
int keywordTableWidth()
{
    int width = 0;
    for (int column = 0; column < keywordColumnCount; ++column) {
        width += keywordSectionWidth(column);
    }
    return width;
}

// The app model must not be null, as it is read right away. The state is filled without a reset,
// since no view can be attached yet.
KeywordTableModel::KeywordTableModel(AppModel *model, QObject *parent) : QAbstractTableModel(parent), m_model(model)
{
    connect(model, &AppModel::keywordsChanged, this, &KeywordTableModel::onKeywordsChanged);
    // Only notes the id; the redraw waits for onKeywordsChanged, which also knows whether the row
    // has moved.
    connect(model, &AppModel::keywordUpdated, this, [this](const QUuid &keywordID) { m_updated.insert(keywordID); });
    connect(model, &AppModel::refreshStatesChanged, this, &KeywordTableModel::onRefreshStatesChanged);
    connect(model, &AppModel::appsChanged, this, &KeywordTableModel::updateSelectedApp);
    connect(model, &AppModel::selectedAppIDChanged, this, &KeywordTableModel::updateSelectedApp);
    // The rows point into the model's list: none once it is gone.
    connect(model, &QObject::destroyed, this, [this] {
        beginResetModel();
        m_rows.clear();
        m_rowIDs.clear();
        m_keywordCount = 0;
        m_busy.clear();
        endResetModel();
    });
    m_selectedApp = model->selectedApp();
    m_generation = model->keywordListGeneration();
    m_rows = visibleKeywordIndexes(keywords(), m_search, m_filters, m_sort);
    m_rowIDs = idsOf(m_rows, keywords());
    m_keywordCount = keywords().size();
    // Has to come last: it sizes the busy flags by m_rows and looks them up through m_rowIDs.
    onRefreshStatesChanged();
}

// The empty list is static so that the reference stays valid once the app model is gone.
const QList<TrackedKeyword> &KeywordTableModel::keywords() const
{
    static const QList<TrackedKeyword> none;
    return m_model ? m_model->keywords() : none;
}

void KeywordTableModel::setQuery(const QString &search, const KeywordFilters &filters, KeywordSortOption sort)
{
    // An unchanged query must not reach reload, whose reset would cost the view its selection.
    if (search == m_search && filters == m_filters && sort == m_sort) {
        return;
    }
    m_search = search;
    m_filters = filters;
    m_sort = sort;
    reload();
}

// Positions shift when the list changes while ids do not, so the ids are what old and new rows are
// compared by. Rows {2, 0} over keywords A, B, C give {C, A}. Each index must lie within the given
// list.
QList<QUuid> KeywordTableModel::idsOf(const QList<int> &rows, const QList<TrackedKeyword> &keywords) const
{
    QList<QUuid> ids;
    ids.reserve(rows.size());
    for (int index : rows) {
        ids.append(keywords.at(index).id);
    }
    return ids;
}

void KeywordTableModel::reload()
{
    beginResetModel();
    m_generation = m_model ? m_model->keywordListGeneration() : 0;
    m_rows = visibleKeywordIndexes(keywords(), m_search, m_filters, m_sort);
    m_rowIDs = idsOf(m_rows, keywords());
    m_keywordCount = keywords().size();
    // The reset redraws everything, so ids still waiting have nothing left to do.
    m_updated.clear();
    endResetModel();
    // Runs after the reset has ended because it may emit dataChanged, which must not go out in the
    // middle of one.
    onRefreshStatesChanged();
}

void KeywordTableModel::onKeywordsChanged()
{
    // The new rows are worked out in locals first, as the move below still needs the old ids to
    // tell where each row came from.
    const QList<TrackedKeyword> &next = keywords();
    const QList<int> nextRows = visibleKeywordIndexes(next, m_search, m_filters, m_sort);
    const QList<QUuid> nextIDs = idsOf(nextRows, next);
    const quint64 generation = m_model ? m_model->keywordListGeneration() : 0;
    // A list updated in place keeps its length and indexes; another list is
    // read again unless it holds the same rows.
    if (next.size() != m_keywordCount || nextIDs.size() != m_rowIDs.size()) {
        // The total counts as well as the visible rows: going from 50 to 51 keywords resets even
        // if the new one is filtered out.
        reload();
        return;
    }
    if (nextIDs != m_rowIDs) {
        // The same rows in another order (a refreshed keyword moves up):
        // moved, not reset, so the selection and the scroll stay with them.
        QHash<QUuid, int> rowOfID;
        rowOfID.reserve(nextIDs.size());
        for (int row = 0; row < int(nextIDs.size()); ++row) {
            rowOfID.insert(nextIDs.at(row), row);
        }
        // The hash folds duplicates together, so new ids {A, A} give a size of 1 against 2 old
        // rows and lead to a reset. The second test finds an old row that is no longer among the
        // new ones.
        if (rowOfID.size() != m_rowIDs.size()
            || std::any_of(m_rowIDs.cbegin(), m_rowIDs.cend(), [&](const QUuid &id) { return !rowOfID.contains(id); })) {
            reload();
            return;
        }
        Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        // Read only after layoutAboutToBeChanged, since selection models create their persistent
        // indexes in answer to that signal.
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        after.reserve(before.size());
        for (const QModelIndex &old : before) {
            // Goes from old row to id to new row, so m_rowIDs must still be the old list. With A,
            // B, C becoming C, A, B, a selection on row 2 follows C to row 0.
            after.append(index(rowOfID.value(m_rowIDs.at(old.row())), old.column()));
        }
        changePersistentIndexList(before, after);
        m_rows = nextRows;
        m_rowIDs = nextIDs;
        m_generation = generation;
        // layoutChanged has the view redraw all rows, the updated ones included.
        m_updated.clear();
        Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        // The flags are still in the old order. Emptying them makes onRefreshStatesChanged take
        // the new ones whole instead of comparing unrelated rows.
        m_busy.clear();
        onRefreshStatesChanged();
        return;
    }
    // Same rows in the same order: redraw only the keywords updated in place,
    // or every row once the list itself was replaced (its rows may differ in
    // anything).
    m_rows = nextRows;
    // Compared before m_generation is overwritten in the next line, or a replaced list would never
    // be noticed.
    const bool replaced = generation != m_generation;
    m_generation = generation;
    // Emptied before any signal goes out, so an id that arrives while listeners run is kept for
    // the next change.
    const QSet<QUuid> updated = std::exchange(m_updated, {});
    if (replaced) {
        // Without rows the last index would be row -1, which is invalid.
        if (!m_rows.isEmpty()) {
            Q_EMIT dataChanged(index(0, 0), index(int(m_rows.size()) - 1, keywordColumnCount - 1));
        }
    } else if (!updated.isEmpty()) {
        for (int row = 0; row < int(m_rowIDs.size()); ++row) {
            if (updated.contains(m_rowIDs.at(row))) {
                Q_EMIT dataChanged(index(row, 0), index(row, keywordColumnCount - 1));
            }
        }
    }
    onRefreshStatesChanged();
}

// Works out a busy flag for each visible row and signals only the rows whose flag flipped. A step
// from one busy state to another sends nothing.
void KeywordTableModel::onRefreshStatesChanged()
{
    if (!m_model) {
        return;
    }
    const RefreshStates &states = m_model->refreshStates();
    QList<bool> busy(m_rows.size(), false);
    for (int row = 0; row < int(m_rows.size()); ++row) {
        const auto it = states.constFind(m_rowIDs.at(row));
        busy[row] = it != states.cend() && isBusy(*it);
    }
    if (busy.size() == m_busy.size()) {
        for (int row = 0; row < int(busy.size()); ++row) {
            if (busy.at(row) != m_busy.at(row)) {
                // Stored before the signal so that a listener asking isBusyAt already gets the new
                // value.
                m_busy[row] = busy.at(row);
                Q_EMIT dataChanged(index(row, 0), index(row, keywordColumnCount - 1));
            }
        }
    } else {
        // The lengths differ on the first fill, after a reset that changed the row count and after
        // a move. No row signals are needed there, as a reset or move has already announced itself
        // to the view.
        m_busy = busy;
    }
    countAnimatedRows();
}

void KeywordTableModel::countAnimatedRows()
{
    m_animatedRows = int(std::count(m_busy.cbegin(), m_busy.cend(), true));
}

void KeywordTableModel::updateSelectedApp()
{
    if (!m_model) {
        return;
    }
    auto next = m_model->selectedApp();
    // Compared by value, so appsChanged for some other app causes no redraw. Of the cell texts
    // only the position is made from the selected app, hence the single column in the signal.
    if (next != m_selectedApp) {
        m_selectedApp = std::move(next);
        if (!m_rows.isEmpty()) {
            const int column = int(KeywordColumn::position);
            Q_EMIT dataChanged(index(0, column), index(int(m_rows.size()) - 1, column));
        }
    }
}

int KeywordTableModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so a valid parent has to report 0; columnCount does the same.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int KeywordTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : keywordColumnCount;
}

// Takes two steps: with m_rows {4, 1}, row 0 is entry 4 of the app model's list. The row must be
// in range, and the reference should not be held across a change of that list.
const TrackedKeyword &KeywordTableModel::keywordAt(int row) const
{
    return keywords().at(m_rows.at(row));
}

// Reads the live state rather than m_busy. Empty means that the keyword has no entry or that the
// app model is gone.
std::optional<RefreshState> KeywordTableModel::refreshStateAt(int row) const
{
    if (!m_model) {
        return std::nullopt;
    }
    const RefreshStates &states = m_model->refreshStates();
    const auto it = states.constFind(keywordAt(row).id);
    return it == states.cend() ? std::nullopt : std::optional(*it);
}

// The bounds check also covers the moments when m_busy has another length than the rows, such as
// while listeners answer a reset.
bool KeywordTableModel::isBusyAt(int row) const
{
    return row >= 0 && row < int(m_busy.size()) && m_busy.at(row);
}

// A keyword that is refreshed with a snapshot already present is busy but not awaiting. isBusyAt
// is asked first, so row -1 gives false without reaching keywordAt.
bool KeywordTableModel::isAwaitingAt(int row) const
{
    return isBusyAt(row) && !keywordAt(row).latestSnapshot;
}

// Searches the visible rows one by one; a keyword hidden by the search or filters gives -1 just
// like an unknown one.
int KeywordTableModel::rowOf(const QUuid &keywordID) const
{
    for (int row = 0; row < int(m_rows.size()); ++row) {
        if (keywordAt(row).id == keywordID) {
            return row;
        }
    }
    return -1;
}

QString KeywordTableModel::cellText(int row, KeywordColumn column) const
{
    const TrackedKeyword &k = keywordAt(row);
    const auto &snapshot = k.latestSnapshot;
    const QString dash = missingValueText;
    // Comes before the switch so that columns with a placeholder do not show a dash during the
    // first load. Keyword, notes, country and actions have their own text at that time.
    if (keywordColumnInfo(column).hasLoadingPlaceholder && isAwaitingAt(row)) {
        return QStringLiteral("Loading keyword data");
    }
    switch (column) {
    case KeywordColumn::keyword: return k.text;
    case KeywordColumn::notes: return k.notes.isEmpty() ? QStringLiteral("Add note") : k.notes;
    case KeywordColumn::popularity:
        // The test is for presence, so an estimate of 0 reads "0" and only a missing one becomes
        // the dash.
        return snapshot && snapshot->estimatedPopularity ? QString::number(*snapshot->estimatedPopularity) : dash;
    case KeywordColumn::overallDifficulty:
        return snapshot && snapshot->estimatedDifficulty ? QString::number(*snapshot->estimatedDifficulty) : dash;
    case KeywordColumn::rankingDifficulty: {
        if (!snapshot || snapshot->rankingTiers.isEmpty()) {
            return dash;
        }
        QStringList lines;
        // mid stops at the end of the list, so two tiers give two entries and more than three are
        // cut; the competitors below are limited to five in the same way.
        for (const RankingTier &tier : snapshot->rankingTiers.mid(0, 3)) {
            lines << shortTierTitle(tier.title) + QLatin1Char(' ') + QString::number(tier.score);
        }
        return lines.join(QLatin1String(", "));
    }
    case KeywordColumn::position: return rowPositionText(m_selectedApp, k);
    case KeywordColumn::estimatedDownloads: return estimatedDownloadsText(k);
    case KeywordColumn::insight:
        return snapshot && snapshot->classification
                   ? insightEmoji(snapshot->classification) + QLatin1Char(' ') + *snapshot->classification
                   : dash;
    case KeywordColumn::country: return k.storefront.flag + QLatin1Char(' ') + k.storefront.name;
    case KeywordColumn::competitor: return competitorCountText(k);
    case KeywordColumn::lastUpdate:
        // "Never" needs a missing snapshot and an idle row, since an awaiting row has already
        // returned the placeholder text.
        return snapshot ? relativeDateText(snapshot->capturedAt) : QStringLiteral("Never");
    case KeywordColumn::topApps: {
        if (!snapshot || snapshot->competitors.isEmpty()) {
            return dash;
        }
        QStringList names;
        for (const RankedCompetitor &c : snapshot->competitors.mid(0, 5)) {
            names << c.name;
        }
        return names.join(QLatin1String(", "));
    }
    // Unlike the placeholder above, this says "Loading" during later refreshes too.
    case KeywordColumn::actions: return isBusyAt(row) ? QStringLiteral("Loading") : QStringLiteral("Refresh");
    }
    return {};
}

QVariant KeywordTableModel::data(const QModelIndex &index, int role) const
{
    // Turns away an index kept from before the list got shorter, which keywordAt could not look
    // up.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        return cellText(index.row(), KeywordColumn(index.column()));
    }
    // A keyword or a note too long for its cell ends in "…": its tool tip
    // reads it whole.
    if (role == Qt::ToolTipRole) {
        const TrackedKeyword &k = keywordAt(index.row());
        switch (KeywordColumn(index.column())) {
        case KeywordColumn::keyword: return k.text;
        // An empty note gives no tool tip, so the "Add note" prompt of the cell is not repeated in
        // one.
        case KeywordColumn::notes: return k.notes.isEmpty() ? QVariant() : QVariant(k.notes);
        default: return {};
        }
    }
    return {};
}

QVariant KeywordTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        && section >= 0 && section < keywordColumnCount) {
        const auto &info = keywordColumnInfo(KeywordColumn(section));
        // The tool tip role stays empty on purpose of the header's own box, which is where
        // helpText is shown.
        return role == Qt::DisplayRole ? QVariant(info.title) : QVariant();
    }
    return {};
}

} // namespace obrel
