#pragma once

#include "Model/RefreshState.h"
#include "Model/TrackedKeyword.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

enum class KeywordRankingStatus { all, ranked, notRanked };

QString rawValue(KeywordRankingStatus status);
QString title(KeywordRankingStatus status);
const QList<KeywordRankingStatus> &allKeywordRankingStatuses();

enum class KeywordSortOption { lastChange, keyword, popularity, difficulty, position };

QString rawValue(KeywordSortOption option);
QString title(KeywordSortOption option);
const QList<KeywordSortOption> &allKeywordSortOptions();

// The keyword table's filter set; the default value filters nothing.
struct KeywordFilters {
    QSet<QString> storefrontCodes;  // upper-case codes; empty keeps every storefront
    std::optional<int> minimumPopularity;
    std::optional<int> maximumDifficulty;
    std::optional<int> maximumPosition;
    KeywordRankingStatus rankingStatus = KeywordRankingStatus::all;
    std::optional<QString> insight;  // compared exactly with the classification

    bool operator==(const KeywordFilters &) const = default;

    // 0 to 6: any number of countries counts once; the search text is no filter.
    int activeFilterCount() const;
    // Removes the code when present, inserts it otherwise.
    void toggleStorefront(const QString &code);
};

// The insight names offered by the filter popover, in menu order.
const QStringList &keywordInsightNames();

// The toolbar's storefront menu title: "🌐  All Countries", "<flag>  <CODE>" or "🌐  <n> Countries".
QString storefrontMenuTitle(const KeywordFilters &filters);
// The popover's country menu label: "All Countries", "<flag>  <Name>" or "<n> Countries Selected".
QString countriesSummary(const KeywordFilters &filters);

// The search text prepared once for many keywords: case folded under the
// current locale, diacritics kept.
class KeywordSearch {
public:
    explicit KeywordSearch(const QString &text = {});
    bool isEmpty() const { return m_folded.isEmpty(); }
    bool matches(const TrackedKeyword &keyword) const;

private:
    QString m_folded;
};

bool matchesFilters(const TrackedKeyword &keyword, const KeywordSearch &search, const KeywordFilters &filters);

// Strict ordering of the table: true when a goes before b. Missing values go
// last; equal keys (and texts differing only in case) are ties.
bool areInIncreasingOrder(const TrackedKeyword &a, const TrackedKeyword &b, KeywordSortOption option);

// Indexes into `keywords` of the rows the table shows: those passing the search
// and the filters, stably sorted so ties keep the model's order.
QList<int> visibleKeywordIndexes(const QList<TrackedKeyword> &keywords, const QString &search,
                                 const KeywordFilters &filters, KeywordSortOption option);

// Queued or refreshing; every other state, like a missing entry, is not busy.
bool isBusy(const RefreshState &state);

// True while any keyword, of any app, is queued or refreshing.
template <class StateMap>
bool isRefreshingAny(const StateMap &states)
{
    for (auto it = states.cbegin(); it != states.cend(); ++it) {
        if (isBusy(it.value())) {
            return true;
        }
    }
    return false;
}

} // namespace obrel
