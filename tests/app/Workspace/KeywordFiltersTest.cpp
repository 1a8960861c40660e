/*
 * Checks which keywords the table shows and in what order, and the small values derived from the
 * filters, refresh states and workspace identity. The order tests build a fixed list of keywords,
 * run it through visibleKeywordIndexes with a search, filters and a sort option, and compare the
 * returned indexes into that list. The comparison of two keywords is then held against the same
 * sort, so the two cannot drift apart. One test changes the process-wide default locale and puts
 * it back at its end.
 */
#include "Workspace/KeywordFilters.h"
#include "Workspace/WorkspaceIdentity.h"

#include <QLocale>
#include <QTimeZone>

#include <functional>

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// Each figure may be missing by itself. Measure{} stands for a keyword that was measured without
// any result, while passing nullopt instead of a Measure stands for one that was not measured.
struct Measure {
    std::optional<int> popularity;
    std::optional<int> difficulty;
    std::optional<int> position;
    std::optional<QString> classification;
};

// Every keyword gets the same createdAt; minutesAfter moves updatedAt, and a snapshot is stamped
// with that same time. The last-change order in the tables therefore follows from this one number.
TrackedKeyword keyword(const QString &text, const char *code, int minutesAfter, std::optional<Measure> measure,
                       const QString &notes = {})
{
    static int serial = 0;
    const QDateTime base(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC);
    TrackedKeyword k;
    // The id is derived from a running number, so keywords differ from each other and a repeated
    // run gives the same ids. The counter goes on across calls, so two calls of library() return
    // different ids.
    k.id = QUuid::createUuidV5(QUuid(), QString::number(++serial));
    k.text = text;
    k.notes = notes;
    k.storefront = Storefront::forCode(QString::fromLatin1(code));
    k.createdAt = base;
    k.updatedAt = base.addSecs(60 * minutesAfter);
    if (measure) {
        KeywordSnapshot s;
        s.capturedAt = k.updatedAt;
        s.estimatedPopularity = measure->popularity;
        s.estimatedDifficulty = measure->difficulty;
        s.position = measure->position;
        s.classification = measure->classification;
        k.latestSnapshot = s;
    }
    return k;
}

// Newest created first, as the model holds them.
QList<TrackedKeyword> library()
{
    // The expected lists below refer to these rows by index, so a new row belongs at the end. Rows
    // 2 and 4 were not measured, row 3 was measured without a result, row 7 lacks a difficulty,
    // and rows 0 and 4 differ in case alone.
    return {
        keyword("Photo Editor", "US", 5, Measure{70, 40, 3, "Sweet Spot"}),                      // 0
        keyword("photo editor pro", "DE", 1, Measure{5, 90, {}, "Avoid"}, "Competitor idea"),     // 1
        keyword("Budget", "US", 3, std::nullopt, "track PHOTO apps"),                              // 2
        keyword("calorie counter", "GB", 3, Measure{}),                                           // 3
        keyword("PHOTO EDITOR", "US", 0, std::nullopt),                                           // 4
        keyword("\u00C4rger", "FR", 4, Measure{35, 35, 120, "sweet spot"}),                       // 5
        keyword("arger", "FR", 2, Measure{0, 100, 1, "Hidden Gem"}),                              // 6
        keyword("zebra", "DE", 6, Measure{70, {}, 200, {}}),                                     // 7
    };
}

// Starts from default filters and lets the caller change some, so a case names just the fields it
// is about.
KeywordFilters filtersWith(std::function<void(KeywordFilters &)> edit)
{
    KeywordFilters f;
    edit(f);
    return f;
}

// expected holds indexes into library(), in display order. name is printed on failure and is the
// quickest way to find the row.
struct Case {
    const char *name;
    QString search;
    KeywordFilters filters;
    KeywordSortOption sort;
    QList<int> expected;
};

} // namespace

TEST(KeywordTableOrder, FiltersAndSortsOnOneLibrary)
{
    using S = KeywordSortOption;
    // Ties keep the order of the input list. By last change, rows 2 and 3 share minute 3 and stay
    // 2, 3; by popularity, rows 0 and 7 share 70 and stay 0, 7. Missing values go last in both
    // directions: popularity falls 70, 70, 35, 5, 0 and then come rows 2, 3, 4, while difficulty
    // rises 35, 40, 90, 100 and then come rows 2, 3, 4, 7.
    const QList<Case> cases = {
        {"defaults keep all, most recent change first", {}, {}, S::lastChange, {7, 0, 5, 2, 3, 6, 1, 4}},
        {"search ignores case and reads notes", "PHOTO", {}, S::lastChange, {0, 2, 1, 4}},
        {"search keeps accents significant", "\u00E4", {}, S::keyword, {5}},
        {"search of one space is used as typed", " ", {}, S::lastChange, {0, 2, 3, 1, 4}},
        {"keyword sort: case-only differences tie in model order", {}, {}, S::keyword, {6, 5, 2, 3, 0, 4, 1, 7}},
        {"popularity: unmeasured last in model order", {}, {}, S::popularity, {0, 7, 5, 1, 6, 2, 3, 4}},
        {"difficulty: unmeasured last", {}, {}, S::difficulty, {5, 0, 1, 6, 2, 3, 4, 7}},
        {"position: unranked and unmeasured last", {}, {}, S::position, {6, 0, 5, 7, 1, 2, 3, 4}},
        {"countries US and DE", {}, filtersWith([](auto &f) { f.storefrontCodes = {"US", "DE"}; }), S::lastChange,
         {7, 0, 2, 1, 4}},
        {"minimum popularity 0 drops unmeasured", {}, filtersWith([](auto &f) { f.minimumPopularity = 0; }),
         S::lastChange, {7, 0, 5, 6, 1}},
        {"maximum difficulty 100 drops unmeasured", {}, filtersWith([](auto &f) { f.maximumDifficulty = 100; }),
         S::lastChange, {0, 5, 6, 1}},
        {"maximum position 200 drops unranked", {}, filtersWith([](auto &f) { f.maximumPosition = 200; }),
         S::lastChange, {7, 0, 5, 6}},
        {"maximum position 119 is strict at the edge", {}, filtersWith([](auto &f) { f.maximumPosition = 119; }),
         S::lastChange, {0, 6}},
        {"ranked drops never measured", {}, filtersWith([](auto &f) { f.rankingStatus = KeywordRankingStatus::ranked; }),
         S::lastChange, {7, 0, 5, 6}},
        {"not ranked keeps measured without a position only", {},
         filtersWith([](auto &f) { f.rankingStatus = KeywordRankingStatus::notRanked; }), S::lastChange, {3, 1}},
        {"insight compares case", {}, filtersWith([](auto &f) { f.insight = QStringLiteral("Sweet Spot"); }),
         S::lastChange, {0}},
        {"all filters together", QStringLiteral("a"),
         filtersWith([](auto &f) {
             // FR leaves rows 5 and 6, and the search for "a" drops row 5 because its first letter
             // is accented. Row 6 has popularity 0 and difficulty 100, exactly on both limits, so
             // this case also needs the limits to be inclusive.
             f.storefrontCodes = {"FR"};
             f.minimumPopularity = 0;
             f.maximumDifficulty = 100;
             f.maximumPosition = 5;
             f.rankingStatus = KeywordRankingStatus::ranked;
             f.insight = QStringLiteral("Hidden Gem");
         }),
         S::popularity, {6}},
        {"nothing matches", QStringLiteral("no such words"), {}, S::position, {}},
    };
    const QList<TrackedKeyword> keywords = library();
    for (const Case &c : cases) {
        EXPECT_EQ(visibleKeywordIndexes(keywords, c.search, c.filters, c.sort), c.expected) << c.name;
    }
}

TEST(KeywordTableOrder, PairComparisonAgreesWithTheListSort)
{
    const QList<TrackedKeyword> keywords = library();
    for (KeywordSortOption option : allKeywordSortOptions()) {
        const QList<int> order = visibleKeywordIndexes(keywords, {}, {}, option);
        for (qsizetype i = 0; i + 1 < order.size(); ++i) {
            // Asks that no later row sorts before its predecessor. Expecting the earlier row to
            // sort first would fail on ties, where the comparison is false both ways.
            EXPECT_FALSE(areInIncreasingOrder(keywords[order[i + 1]], keywords[order[i]], option))
                << rawValue(option).toStdString() << " at " << i;
        }
    }
    // Rows 0 and 4 are "Photo Editor" and "PHOTO EDITOR". Neither may come before the other, which
    // is what lets the list sort leave them in model order.
    EXPECT_FALSE(areInIncreasingOrder(keywords[0], keywords[4], KeywordSortOption::keyword));
    EXPECT_FALSE(areInIncreasingOrder(keywords[4], keywords[0], KeywordSortOption::keyword));
}

TEST(KeywordFilterValues, ActiveCountAndStorefrontToggles)
{
    KeywordFilters f;
    EXPECT_EQ(f.activeFilterCount(), 0);
    EXPECT_EQ(storefrontMenuTitle(f), QStringLiteral("\U0001F310  All Countries"));
    EXPECT_EQ(countriesSummary(f), QStringLiteral("All Countries"));

    f.toggleStorefront("US");
    EXPECT_EQ(f.activeFilterCount(), 1);
    EXPECT_EQ(storefrontMenuTitle(f), QStringLiteral("\U0001F1FA\U0001F1F8  US"));
    EXPECT_EQ(countriesSummary(f), QStringLiteral("\U0001F1FA\U0001F1F8  United States"));

    // A second country changes the titles from a flag to a count, but the country choice as a
    // whole still counts as one active filter.
    f.toggleStorefront("DE");
    EXPECT_EQ(f.activeFilterCount(), 1);
    EXPECT_EQ(storefrontMenuTitle(f), QStringLiteral("\U0001F310  2 Countries"));
    EXPECT_EQ(countriesSummary(f), QStringLiteral("2 Countries Selected"));

    // Picks the same countries in the opposite order; equality must not depend on the order of the
    // clicks.
    KeywordFilters other;
    other.toggleStorefront("DE");
    other.toggleStorefront("US");
    EXPECT_EQ(f, other);

    // Switching the last country off has to give back the default value, with no trace that would
    // still compare as a filter.
    f.toggleStorefront("US");
    f.toggleStorefront("DE");
    EXPECT_EQ(f, KeywordFilters());

    // A minimum of 0 counts as active, since it already drops unmeasured keywords. Five fields
    // plus the country choice make six.
    f.minimumPopularity = 0;
    f.maximumDifficulty = 50;
    f.maximumPosition = 100;
    f.rankingStatus = KeywordRankingStatus::notRanked;
    f.insight = QStringLiteral("Avoid");
    f.toggleStorefront("FR");
    EXPECT_EQ(f.activeFilterCount(), 6);
}

TEST(KeywordFilterValues, RefreshInProgressCountsEveryApp)
{
    QHash<QUuid, RefreshState> states;
    EXPECT_FALSE(isRefreshingAny(states));
    // Failed and succeeded are finished states and do not count as refreshing. A single queued app
    // among them is enough to turn the answer to true.
    states.insert(QUuid::createUuid(), RefreshState::failed("x"));
    states.insert(QUuid::createUuid(), RefreshState::succeeded(QDateTime::currentDateTimeUtc()));
    EXPECT_FALSE(isRefreshingAny(states));
    states.insert(QUuid::createUuid(), RefreshState::queued());
    EXPECT_TRUE(isRefreshingAny(states));
}

TEST(KeywordFilterValues, WorkspaceIdentityNamesOneAppInOneMode)
{
    const QUuid app = QUuid::createUuid();
    const WorkspaceIdentity keywords{app, AppModel::Mode::keywords};
    const WorkspaceIdentity ratings{app, AppModel::Mode::ratings};
    EXPECT_NE(keywords, ratings);
    EXPECT_EQ(keywords, (WorkspaceIdentity{app, AppModel::Mode::keywords}));
    // Equal identities must hash alike, or a hash lookup with a freshly built key would miss.
    EXPECT_EQ(qHash(keywords), qHash(WorkspaceIdentity{app, AppModel::Mode::keywords}));
    EXPECT_NE(keywords, (WorkspaceIdentity{QUuid::createUuid(), AppModel::Mode::keywords}));
}

TEST(KeywordTableOrder, KeywordSortIsAlphabeticalUnderEveryLocale)
{
    // C/POSIX is the default of a minimal system; code-point order would put
    // every capital before every small letter there.
    const QList<TrackedKeyword> keywords = {keyword("zebra", "US", 0, {}), keyword("Cafe", "US", 1, {}),
                                            keyword("\u00C9clair", "US", 2, {}), keyword("alarm", "US", 3, {})};
    // A default-constructed QLocale is a copy of the current default. setDefault acts on the whole
    // process, so this copy is restored after the loop to keep later tests unaffected; the
    // non-fatal expectations make sure the restore is reached.
    const QLocale saved;
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany)}) {
        QLocale::setDefault(locale);
        // Expected is alarm, Cafe, Éclair, zebra. By code point it would be Cafe, alarm, zebra,
        // Éclair, so both the capital and the accent are put to the test.
        EXPECT_EQ(visibleKeywordIndexes(keywords, {}, {}, KeywordSortOption::keyword), (QList<int>{3, 1, 2, 0}))
            << locale.name().toStdString();
        EXPECT_TRUE(areInIncreasingOrder(keywords[3], keywords[1], KeywordSortOption::keyword))
            << locale.name().toStdString();
    }
    QLocale::setDefault(saved);
}
