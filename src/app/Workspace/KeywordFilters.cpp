/*
 * Decides which tracked keywords the table shows and in what order, and supplies the stored and
 * displayed strings for the filter and sort choices. The main path is visibleKeywordIndexes: it
 * folds the search text once, keeps the indexes of the rows that pass matchesFilters, then sorts
 * those indexes by a key read from each row. The keyword list itself is not reordered, so the
 * result is valid only for the list it was built from. areInIncreasingOrder expresses the same
 * ordering for a single pair, so a change to one sort rule has to be made in both places.
 */
#include "KeywordFilters.h"

#include "Model/TextCollator.h"

#include <QLocale>

#include <algorithm>
#include <climits>
#include <vector>

namespace obrel {

QString rawValue(KeywordRankingStatus status)
{
    switch (status) {
    case KeywordRankingStatus::all: return QStringLiteral("all");
    case KeywordRankingStatus::ranked: return QStringLiteral("ranked");
    case KeywordRankingStatus::notRanked: return QStringLiteral("notRanked");
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets the
    // compiler warn when a new enumerator is not handled.
    return {};
}

QString title(KeywordRankingStatus status)
{
    switch (status) {
    case KeywordRankingStatus::all: return QStringLiteral("All");
    case KeywordRankingStatus::ranked: return QStringLiteral("Ranked");
    case KeywordRankingStatus::notRanked: return QStringLiteral("Not Ranked");
    }
    return {};
}

const QList<KeywordRankingStatus> &allKeywordRankingStatuses()
{
    static const QList<KeywordRankingStatus> all{KeywordRankingStatus::all, KeywordRankingStatus::ranked,
                                                 KeywordRankingStatus::notRanked};
    return all;
}

QString rawValue(KeywordSortOption option)
{
    switch (option) {
    case KeywordSortOption::lastChange: return QStringLiteral("lastChange");
    case KeywordSortOption::keyword: return QStringLiteral("keyword");
    case KeywordSortOption::popularity: return QStringLiteral("popularity");
    case KeywordSortOption::difficulty: return QStringLiteral("difficulty");
    case KeywordSortOption::position: return QStringLiteral("position");
    }
    return {};
}

QString title(KeywordSortOption option)
{
    switch (option) {
    case KeywordSortOption::lastChange: return QStringLiteral("Last Change");
    case KeywordSortOption::keyword: return QStringLiteral("Keyword");
    case KeywordSortOption::popularity: return QStringLiteral("Popularity");
    case KeywordSortOption::difficulty: return QStringLiteral("Difficulty");
    case KeywordSortOption::position: return QStringLiteral("Position");
    }
    return {};
}

const QList<KeywordSortOption> &allKeywordSortOptions()
{
    static const QList<KeywordSortOption> all{KeywordSortOption::lastChange, KeywordSortOption::keyword,
                                              KeywordSortOption::popularity, KeywordSortOption::difficulty,
                                              KeywordSortOption::position};
    return all;
}

// Counts kinds of filter, not their contents: two countries, a minimum popularity of 20 and
// "Ranked" give 1 + 1 + 1 = 3. A limit of 0 still counts, because only the presence of a value is
// tested.
int KeywordFilters::activeFilterCount() const
{
    return int(!storefrontCodes.isEmpty()) + int(minimumPopularity.has_value()) + int(maximumDifficulty.has_value())
           + int(maximumPosition.has_value()) + int(rankingStatus != KeywordRankingStatus::all)
           + int(insight.has_value());
}

void KeywordFilters::toggleStorefront(const QString &code)
{
    // QSet::remove reports whether the code was there, so a single call both removes it and tells
    // whether it has to be inserted instead.
    if (!storefrontCodes.remove(code)) {
        storefrontCodes.insert(code);
    }
}

// matchesFilters compares a chosen name with the classification exactly, including case, so an
// entry spelled differently from the classifications would match no row.
const QStringList &keywordInsightNames()
{
    static const QStringList names{QStringLiteral("Sweet Spot"),       QStringLiteral("Hidden Gem"),
                                   QStringLiteral("Good Target"),      QStringLiteral("High Competition"),
                                   QStringLiteral("Low Volume"),       QStringLiteral("Avoid")};
    return names;
}

namespace {

const QString globe = QStringLiteral("\U0001F310");
const QString twoSpaces = QStringLiteral("  ");

} // namespace

QString storefrontMenuTitle(const KeywordFilters &filters)
{
    const auto count = filters.storefrontCodes.size();
    if (count == 0) {
        return globe + twoSpaces + QStringLiteral("All Countries");
    }
    // With exactly one code in the set, cbegin() is that code and can be dereferenced. The toolbar
    // title ends in the short code, whereas countriesSummary uses the full name.
    if (count == 1) {
        const Storefront storefront = Storefront::forCode(*filters.storefrontCodes.cbegin());
        return storefront.flag + twoSpaces + storefront.code;
    }
    return globe + twoSpaces + QString::number(count) + QStringLiteral(" Countries");
}

QString countriesSummary(const KeywordFilters &filters)
{
    const auto count = filters.storefrontCodes.size();
    if (count == 0) {
        return QStringLiteral("All Countries");
    }
    if (count == 1) {
        const Storefront storefront = Storefront::forCode(*filters.storefrontCodes.cbegin());
        return storefront.flag + twoSpaces + storefront.name;
    }
    return QString::number(count) + QStringLiteral(" Countries Selected");
}

KeywordSearch::KeywordSearch(const QString &text) : m_folded(foldForSearch(text)) {}

bool KeywordSearch::matches(const TrackedKeyword &keyword) const
{
    // An empty search keeps every keyword and skips folding its text and notes.
    if (m_folded.isEmpty()) {
        return true;
    }
    // Both sides go through foldForSearch, otherwise differences in case would prevent a match.
    // Text and notes are searched separately, so a phrase cannot match across the two.
    return foldForSearch(keyword.text).contains(m_folded) || foldForSearch(keyword.notes).contains(m_folded);
}

// All conditions must hold, and the first one that fails rejects the keyword. A filter that is
// unset is skipped, so missing data matters only to filters in use.
bool matchesFilters(const TrackedKeyword &keyword, const KeywordSearch &search, const KeywordFilters &filters)
{
    if (!search.matches(keyword)) {
        return false;
    }
    if (!filters.storefrontCodes.isEmpty() && !filters.storefrontCodes.contains(keyword.storefront.code)) {
        return false;
    }
    const std::optional<KeywordSnapshot> &snapshot = keyword.latestSnapshot;
    if (filters.minimumPopularity) {
        // An unknown popularity counts as -1, so even a minimum of 0 rejects it: -1 < 0.
        const int popularity = snapshot ? snapshot->estimatedPopularity.value_or(-1) : -1;
        if (popularity < *filters.minimumPopularity) {
            return false;
        }
    }
    if (filters.maximumDifficulty) {
        // An unknown difficulty counts as 101, one above the top of the scale, so even a maximum
        // of 100 rejects it.
        const int difficulty = snapshot ? snapshot->estimatedDifficulty.value_or(101) : 101;
        if (difficulty > *filters.maximumDifficulty) {
            return false;
        }
    }
    if (filters.maximumPosition) {
        // A keyword without a position counts as the worst possible one and fails any limit below
        // INT_MAX.
        const int position = snapshot ? snapshot->position.value_or(INT_MAX) : INT_MAX;
        if (position > *filters.maximumPosition) {
            return false;
        }
    }
    switch (filters.rankingStatus) {
    case KeywordRankingStatus::all: break;
    case KeywordRankingStatus::ranked:
        if (!snapshot || !snapshot->position) {
            return false;
        }
        break;
    case KeywordRankingStatus::notRanked:
        // A snapshot without a position is required here. A keyword that has no snapshot is
        // neither ranked nor not ranked, and appears only under "All".
        if (!snapshot || snapshot->position) {
            return false;
        }
        break;
    }
    if (filters.insight) {
        if (!snapshot || !snapshot->classification || *snapshot->classification != *filters.insight) {
            return false;
        }
    }
    return true;
}

namespace {

// One collator per locale in use: case ignored, accents kept; C/POSIX get the
// root rules rather than code-point order.
const TextCollator &textCollator()
{
    // Each thread keeps its own collator, so no locking is needed. It is rebuilt when the default
    // locale's name has changed since the last call, so callers should fetch it anew rather than
    // keep the reference.
    static thread_local std::optional<TextCollator> collator;
    static thread_local QString localeName;
    const QLocale locale;
    if (!collator || localeName != locale.name()) {
        collator.emplace(locale);
        localeName = locale.name();
    }
    return *collator;
}

// Popularity sorts from high to low, so -1 puts unknown values last. Difficulty and position sort
// from low to high and use INT_MAX for the same effect.
int popularityKey(const TrackedKeyword &k)
{
    return k.latestSnapshot ? k.latestSnapshot->estimatedPopularity.value_or(-1) : -1;
}

int difficultyKey(const TrackedKeyword &k)
{
    return k.latestSnapshot ? k.latestSnapshot->estimatedDifficulty.value_or(INT_MAX) : INT_MAX;
}

int positionKey(const TrackedKeyword &k)
{
    return k.latestSnapshot ? k.latestSnapshot->position.value_or(INT_MAX) : INT_MAX;
}

// Pairs each index with its key, sorts the pairs and writes the indexes back. Only keys are
// compared, so ties keep their incoming order: keys 5, -1, 5 for rows 0, 1, 2 sorted from high to
// low give 0, 2, 1. The less argument must be a strict ordering, false for equal keys.
template <class Key, class Less>
void stableSortByKey(QList<int> &indexes, const QList<TrackedKeyword> &keywords, Key key, Less less)
{
    using K = decltype(key(keywords.front()));
    std::vector<std::pair<K, int>> keyed;
    keyed.reserve(size_t(indexes.size()));
    for (int index : indexes) {
        keyed.emplace_back(key(keywords.at(index)), index);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&less](const auto &a, const auto &b) { return less(a.first, b.first); });
    for (qsizetype i = 0; i < indexes.size(); ++i) {
        indexes[i] = keyed[size_t(i)].second;
    }
}

} // namespace

bool areInIncreasingOrder(const TrackedKeyword &a, const TrackedKeyword &b, KeywordSortOption option)
{
    switch (option) {
    case KeywordSortOption::lastChange: return a.updatedAt > b.updatedAt;
    case KeywordSortOption::keyword: return textCollator().compare(a.text, b.text) < 0;
    case KeywordSortOption::popularity: return popularityKey(a) > popularityKey(b);
    case KeywordSortOption::difficulty: return difficultyKey(a) < difficultyKey(b);
    case KeywordSortOption::position: return positionKey(a) < positionKey(b);
    }
    return false;
}

QList<int> visibleKeywordIndexes(const QList<TrackedKeyword> &keywords, const QString &search,
                                 const KeywordFilters &filters, KeywordSortOption option)
{
    const KeywordSearch prepared(search);
    QList<int> indexes;
    indexes.reserve(keywords.size());
    for (int i = 0; i < int(keywords.size()); ++i) {
        if (matchesFilters(keywords.at(i), prepared, filters)) {
            indexes.append(i);
        }
    }
    // Zero or one row is already in order, so no keys or collator are needed.
    if (indexes.size() < 2) {
        return indexes;
    }
    // Keys are taken once per row so the sort compares plain values.
    switch (option) {
    case KeywordSortOption::lastChange:
        stableSortByKey(
            indexes, keywords, [](const TrackedKeyword &k) { return k.updatedAt.toMSecsSinceEpoch(); },
            [](qint64 a, qint64 b) { return a > b; });
        break;
    case KeywordSortOption::keyword: {
        // Fetched once before sorting, so the locale check is not repeated for every comparison.
        const TextCollator &collator = textCollator();
        stableSortByKey(
            indexes, keywords, [](const TrackedKeyword &k) { return k.text; },
            [&collator](const QString &a, const QString &b) { return collator.compare(a, b) < 0; });
        break;
    }
    case KeywordSortOption::popularity:
        stableSortByKey(indexes, keywords, popularityKey, [](int a, int b) { return a > b; });
        break;
    case KeywordSortOption::difficulty:
        stableSortByKey(indexes, keywords, difficultyKey, [](int a, int b) { return a < b; });
        break;
    case KeywordSortOption::position:
        stableSortByKey(indexes, keywords, positionKey, [](int a, int b) { return a < b; });
        break;
    }
    return indexes;
}

bool isBusy(const RefreshState &state)
{
    return state.kind() == RefreshState::Case::queued || state.kind() == RefreshState::Case::refreshing;
}

} // namespace obrel
