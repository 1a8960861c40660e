/*
 * Checks how saved rating snapshots become what the ratings view shows, using plain functions and
 * values made by hand. Snapshots are reduced to one summary per storefront, the summaries decide
 * which storefront is active, and that storefront's snapshots, cut to a time frame, form the
 * history. Totals and the weighted average come from the summaries; the sentence comes from the
 * history, and the chart's range from bare values. Time is passed in as an argument, so nothing
 * depends on the day the tests run. Through the whole chain a missing count or average is kept
 * apart from zero.
 */
#include "Ratings/RatingValues.h"

#include "ScopedTimeZone.h"

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// A fixed instant in UTC that serves both as a capture time and as the current time.
const QDateTime noon = QDateTime(QDate(2026, 12, 12), QTime(12, 0), Qt::UTC);

// Count and average are separate optionals, because a capture can have one without the other. The
// new id tells apart snapshots that are equal in everything else.
RatingSnapshot snapshot(const char *code, const QDateTime &capturedAt, std::optional<qint64> count,
                        std::optional<double> average)
{
    RatingSnapshot s;
    s.id = QUuid::createUuid();
    s.storefront = Storefront::forCode(QString::fromLatin1(code));
    s.capturedAt = capturedAt;
    s.ratingCount = count;
    s.averageRating = average;
    return s;
}

// The capture time is the same for every summary made here, as the functions given these look at
// counts, averages and codes.
RatingCountrySummary summary(const char *code, std::optional<qint64> count, std::optional<double> average)
{
    return {Storefront::forCode(QString::fromLatin1(code)), count, average, noon};
}

// Keeps the order, so comparing the result checks the sorting as well as the selection.
QStringList codes(const QList<RatingCountrySummary> &summaries)
{
    QStringList list;
    for (const RatingCountrySummary &s : summaries) {
        list << s.id();
    }
    return list;
}

// Compares by id, since two snapshots in the history test share storefront, time and values, and
// their order could not be seen otherwise.
QList<QUuid> ids(const QList<RatingSnapshot> &snapshots)
{
    QList<QUuid> list;
    for (const RatingSnapshot &s : snapshots) {
        list << s.id;
    }
    return list;
}

} // namespace

TEST(RatingValues, EnumerationsKeepTheirRawValuesTitlesAndOrder)
{
    QStringList metrics;
    for (RatingChartMetric metric : allCases<RatingChartMetric>()) {
        // Raw value, title and position are checked in one list, so renaming, adding or moving a
        // case shows up as a difference.
        metrics << rawValue(metric) + QLatin1Char('=') + title(metric);
        EXPECT_EQ(fromRawValue<RatingChartMetric>(rawValue(metric)), metric);
    }
    EXPECT_EQ(metrics, QStringList({"count=Ratings Count", "average=Average Rating"}));
    QStringList frames;
    for (RatingTimeFrame frame : allCases<RatingTimeFrame>()) {
        // The full range has no number of days, written as "none" so that it cannot be taken for 0
        // days.
        frames << rawValue(frame) + QLatin1Char('=') + title(frame) + QLatin1Char('=') +
                      (days(frame) ? QString::number(*days(frame)) : QStringLiteral("none"));
        EXPECT_EQ(fromRawValue<RatingTimeFrame>(rawValue(frame)), frame);
    }
    EXPECT_EQ(frames, QStringList({"all=All=none", "week=7 Days=7", "month=30 Days=30", "quarter=90 Days=90",
                                   "year=1 Year=365"}));
    // Raw values are matched with their case, and an empty text is not a value either.
    EXPECT_FALSE(fromRawValue<RatingTimeFrame>(u"Week"));
    EXPECT_FALSE(fromRawValue<RatingChartMetric>(u""));
}

TEST(RatingValues, SummariesTakeEachStorefrontsLatestCaptureAndListMostRatedFirst)
{
    const RatingSnapshot usOld = snapshot("US", noon.addDays(-2), 100, 4.1);
    const RatingSnapshot usLatest = snapshot("US", noon, 120, 4.3);
    const RatingSnapshot usMiddle = snapshot("US", noon.addDays(-1), 110, 4.2);
    const RatingSnapshot deFirst = snapshot("DE", noon, 0, 5.0);
    const RatingSnapshot deSameTime = snapshot("DE", noon, 9, 1.0);
    const RatingSnapshot fr = snapshot("FR", noon, std::nullopt, 3.0);
    // The latest US capture stands between the two older ones, so taking simply the first or the
    // last in the list would give a wrong result.
    const QList<RatingSnapshot> snapshots{fr, usOld, deFirst, usLatest, deSameTime, usMiddle};

    const auto summaries = countrySummaries(snapshots, QString());
    // 120, then 0, then the one without a count.
    EXPECT_EQ(codes(summaries), QStringList({"US", "DE", "FR"}));
    EXPECT_EQ(summaries[0], (RatingCountrySummary{usLatest.storefront, 120, 4.3, noon}));
    // Equal capture times: the first in the model's order wins.
    EXPECT_EQ(summaries[1].ratingCount, 0);
    // Comes from the first German snapshot; the second, with the same time, would give a count of
    // 9 and an average of 1.0.
    EXPECT_EQ(summaries[1].averageRating, 5.0);
    // France has an average but no count. It stays without one and sorts after Germany's real 0.
    EXPECT_EQ(summaries[2].ratingCount, std::nullopt);

    EXPECT_TRUE(countrySummaries({}, QString()).isEmpty());
}

TEST(RatingValues, SearchMatchesNameOrCodeIgnoringCase)
{
    QList<RatingSnapshot> snapshots;
    // Lowered before each use, so the counts run 900, 800, 700, 600, 500. Sorting by most ratings
    // therefore keeps the order of the codes, and the expected lists below can use it.
    qint64 count = 1000;
    for (const char *code : {"US", "GB", "DE", "FR", "AT"}) {
        snapshots << snapshot(code, noon, count -= 100, 4.0);
    }
    const std::pair<QString, QStringList> cases[] = {
        {QString(), {"US", "GB", "DE", "FR", "AT"}},
        {QStringLiteral("de"), {"DE"}},                    // the code, lower case
        {QStringLiteral("GERM"), {"DE"}},                  // the name, upper case
        {QStringLiteral("united"), {"US", "GB"}},
        {QStringLiteral("A"), {"US", "DE", "FR", "AT"}},   // "United Kingdom" has none
        {QStringLiteral(" "), {"US", "GB"}},               // not trimmed: names with a space
        {QStringLiteral("zz"), {}},
    };
    for (const auto &[search, expected] : cases) {
        EXPECT_EQ(codes(countrySummaries(snapshots, search)), expected) << search.toStdString();
    }
}

TEST(RatingValues, TheChoiceFollowsTheListedStorefronts)
{
    // Two rules are compared on this list. The ensured code must be one that is listed, so a
    // choice that is not there gives way to the first entry, US. The active code keeps the choice
    // as it is and turns to the first entry when nothing is chosen.
    const QList<RatingCountrySummary> listed{summary("US", 10, 4), summary("DE", 5, 4)};
    EXPECT_EQ(ensuredStorefrontCode(std::nullopt, listed), "US");
    EXPECT_EQ(ensuredStorefrontCode(QStringLiteral("DE"), listed), "DE");
    EXPECT_EQ(ensuredStorefrontCode(QStringLiteral("FR"), listed), "US");
    EXPECT_EQ(ensuredStorefrontCode(QStringLiteral("de"), listed), "US");  // codes compare exactly
    // With nothing listed there is no first entry to turn to, so even an existing choice ends as
    // none.
    EXPECT_EQ(ensuredStorefrontCode(QStringLiteral("DE"), {}), std::nullopt);

    // The active code is the choice even when the search hides it.
    EXPECT_EQ(activeStorefrontCode(QStringLiteral("FR"), listed), "FR");
    EXPECT_EQ(activeStorefrontCode(std::nullopt, listed), "US");
    EXPECT_EQ(activeStorefrontCode(std::nullopt, {}), std::nullopt);
}

TEST(RatingValues, HistoryIsTheShownStorefrontOldestFirstIgnoringTheSearch)
{
    const RatingSnapshot late = snapshot("US", noon, 3, 4);
    // These two differ in their id alone. Sorting by time has to leave them in the order given,
    // tieA first, which needs a stable sort.
    const RatingSnapshot tieA = snapshot("US", noon.addDays(-1), 2, 4);
    const RatingSnapshot tieB = snapshot("US", noon.addDays(-1), 2, 4);
    const RatingSnapshot early = snapshot("US", noon.addDays(-40), 1, 4);
    const RatingSnapshot german = snapshot("DE", noon, 9, 4);
    const QList<RatingSnapshot> all{late, tieA, german, early, tieB};

    // The search hides the US, but a chosen US keeps its history.
    const auto hidden = countrySummaries(all, QStringLiteral("germany"));
    EXPECT_EQ(ids(selectedHistory(all, QStringLiteral("US"), hidden, RatingTimeFrame::all, noon)),
              QList<QUuid>({early.id, tieA.id, tieB.id, late.id}));
    // Nothing chosen: the first listed storefront.
    EXPECT_EQ(ids(selectedHistory(all, std::nullopt, hidden, RatingTimeFrame::all, noon)), QList<QUuid>({german.id}));
    // Neither a choice nor a listed storefront: there is no storefront to show, so the history is
    // empty although snapshots exist.
    EXPECT_TRUE(selectedHistory(all, std::nullopt, {}, RatingTimeFrame::all, noon).isEmpty());
    // The cut is 30 days before now. The capture from 40 days ago drops out, and those from
    // yesterday stay.
    EXPECT_EQ(ids(selectedHistory(all, QStringLiteral("US"), hidden, RatingTimeFrame::month, noon)),
              QList<QUuid>({tieA.id, tieB.id, late.id}));
}

TEST(RatingValues, TheTimeFrameCutKeepsTheClockTimeOfNow)
{
    // Local time, as the cut counts days in the user's calendar.
    const QDateTime now(QDate(2026, 12, 12), QTime(15, 0), Qt::LocalTime);
    struct Case {
        RatingTimeFrame frame;
        QDateTime capturedAt;
        bool kept;
    };
    // The start belongs to the frame: a capture exactly 7 or 365 days old is kept, while one a
    // minute or even a millisecond older is dropped. The start keeps the clock time of 15:00, so
    // it is not moved to midnight, which would let the capture from 14:59 in.
    const Case cases[] = {
        {RatingTimeFrame::week, now.addDays(-7).addSecs(-60), false},
        {RatingTimeFrame::week, now.addDays(-7), true},
        {RatingTimeFrame::month, now.addDays(-29), true},
        {RatingTimeFrame::month, now.addDays(-31), false},
        {RatingTimeFrame::quarter, now.addDays(-90), true},
        {RatingTimeFrame::quarter, now.addDays(-91), false},
        {RatingTimeFrame::year, now.addDays(-365), true},
        {RatingTimeFrame::year, now.addDays(-365).addMSecs(-1), false},
        {RatingTimeFrame::all, now.addYears(-9), true},
    };
    for (const Case &c : cases) {
        const RatingSnapshot s = snapshot("US", c.capturedAt, 1, 4);
        // No storefront is chosen in the call below, so this single entry is what makes US the
        // active one.
        const QList<RatingCountrySummary> listed{summary("US", 1, 4)};
        EXPECT_EQ(selectedHistory({s}, std::nullopt, listed, c.frame, now).size(), c.kept ? 1 : 0)
            << rawValue(c.frame).toStdString() << " " << c.capturedAt.toString(Qt::ISODate).toStdString();
    }
    // No start at all, in place of some very early date, is what leaves the full range uncut.
    EXPECT_EQ(startDate(RatingTimeFrame::all, now), std::nullopt);
}

TEST(RatingValues, TheTimeFrameCountsCalendarDaysAcrossADaylightSavingChange)
{
    // Berlin moves its clocks forward on 29 March 2026: a week before
    // 15:00 on 30 March is 15:00 on 23 March, 167 hours earlier, not 168.
    test::ScopedTimeZone berlin("Europe/Berlin");
    // Built after the time zone is set, because local time is resolved against the zone in force.
    const QDateTime now = QDateTime(QDate(2026, 3, 30), QTime(15, 0), Qt::LocalTime);
    const auto start = startDate(RatingTimeFrame::week, now);
    // Ends the test if there is no start, as the lines below dereference it.
    ASSERT_TRUE(start);
    // On 23 March Berlin is still one hour ahead of UTC, so 15:00 there is 14:00 UTC. Seven days
    // of 24 hours would give 13:00 UTC, which is 14:00 on the Berlin clock.
    EXPECT_EQ(start->toUTC(), QDateTime(QDate(2026, 3, 23), QTime(14, 0), Qt::UTC));
    EXPECT_EQ(start->secsTo(now), 167 * 3600);
}

TEST(RatingValues, TotalsAndTheWeightedAverage)
{
    struct Case {
        const char *name;
        QList<RatingCountrySummary> summaries;
        std::optional<qint64> total;
        std::optional<double> average;
    };
    // In the first row (1200 × 4.0 + 300 × 5.0) / 1500 = 4.2. When the counts add up to 0 or are
    // missing there is nothing to divide by, and the first listed average is used. A count without
    // an average goes into the total but not into the divisor: (100 × 4.5 + 100 × 3.5) / 200 =
    // 4.0, with the 900 left out. The total is none when no storefront has a count, and 0 when the
    // counts are 0.
    const Case cases[] = {
        {"weighted by count; a storefront without a count adds nothing",
         {summary("US", 1200, 4.0), summary("DE", 300, 5.0), summary("FR", std::nullopt, 3.0)},
         1500,
         4.2},
        {"all counts 0: the first listed average", {summary("US", 0, 3.5), summary("DE", 0, 4.5)}, 0, 3.5},
        {"averages without counts", {summary("US", std::nullopt, 4.1), summary("DE", std::nullopt, 2.0)},
         std::nullopt,
         4.1},
        {"counts without averages", {summary("US", 7, std::nullopt), summary("DE", 3, std::nullopt)}, 10, std::nullopt},
        {"a count without an average does not weigh",
         {summary("US", 900, std::nullopt), summary("DE", 100, 4.5), summary("FR", 100, 3.5)},
         1100,
         4.0},
        {"nothing listed", {}, std::nullopt, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(totalRatingCount(c.summaries), c.total) << c.name;
        const auto average = weightedAverageRating(c.summaries);
        // Both must be present or both missing before they are dereferenced below.
        ASSERT_EQ(average.has_value(), c.average.has_value()) << c.name;
        if (average) {
            // The averages are binary fractions, so 4.2 need not come out to the last bit.
            EXPECT_NEAR(*average, *c.average, 1e-9) << c.name;
        }
    }
}

TEST(RatingValues, HistorySummarySentences)
{
    // Day 0 is the older end; the histories below are given oldest first, as the history function
    // returns them.
    const auto at = [](int day) { return noon.addDays(day); };
    struct Case {
        QList<RatingSnapshot> history;
        RatingChartMetric metric;
        const char *expected;
    };
    // The change is the last value less the first, so 47 after 50 gives -3, with its sign, and
    // 13345 after 1000 gives 12,345. A single snapshot is both ends at once and gives no change.
    // Averages are shown to one decimal, which turns 4.4 less 4.2 into 0.2.
    const Case cases[] = {
        {{}, RatingChartMetric::count, "No saved rating data for the selected dates"},
        {{}, RatingChartMetric::average, "No saved rating data for the selected dates"},
        {{snapshot("US", at(0), 50, 4.5)}, RatingChartMetric::average,
         "There has been a 0.0 change in average rating over this period"},
        {{snapshot("US", at(0), 50, 4.5)}, RatingChartMetric::count, "This app got 0 new ratings on the selected dates"},
        {{snapshot("US", at(0), 50, 4.2), snapshot("US", at(1), 53, 4.4)}, RatingChartMetric::average,
         "There has been a 0.2 change in average rating over this period"},
        {{snapshot("US", at(0), 50, 4.2), snapshot("US", at(1), 47, 4.4)}, RatingChartMetric::count,
         "This app got -3 new ratings on the selected dates"},
        {{snapshot("US", at(0), 1000, 4.0), snapshot("US", at(1), 13345, 4.0)}, RatingChartMetric::count,
         "This app got 12,345 new ratings on the selected dates"},
        // Only the newest lacks a value: no change.
        {{snapshot("US", at(0), 50, 4.2), snapshot("US", at(1), std::nullopt, std::nullopt)}, RatingChartMetric::count,
         "This app got 0 new ratings on the selected dates"},
        // Only the oldest lacks one: it counts as 0.
        {{snapshot("US", at(0), std::nullopt, std::nullopt), snapshot("US", at(1), 50, 4.2)},
         RatingChartMetric::average, "There has been a 4.2 change in average rating over this period"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(historySummary(c.history, c.metric), QString::fromUtf8(c.expected));
    }
}

TEST(RatingValues, CountDomainPadsTheSpreadAndAverageDomainIsFixed)
{
    struct Case {
        QList<double> values;
        RatingChartMetric metric;
        RatingYDomain expected;
    };
    // The padding on either side is 0.55 times a span: the spread of the values, but at least 8%
    // of their size and at least 1. For 100 and 120 that is 20 × 0.55 = 11, giving 89 to 131.
    // Three times 1000 has no spread, so 80 × 0.55 = 44 is used and the range does not collapse.
    // The lower end stops at 0: 10 less 214.5 would be negative. Averages keep 0 to 5 whatever the
    // values are.
    const Case cases[] = {
        {{}, RatingChartMetric::count, {0, 1}},
        {{}, RatingChartMetric::average, {0, 5}},
        {{1.0, 4.9}, RatingChartMetric::average, {0, 5}},
        {{1000, 1000, 1000}, RatingChartMetric::count, {956, 1044}},
        {{100, 120}, RatingChartMetric::count, {89, 131}},
        {{0}, RatingChartMetric::count, {0, 0.55}},
        {{3}, RatingChartMetric::count, {2.45, 3.55}},  // span 0.24 is at most 1: pad 0.55
        {{10, 400}, RatingChartMetric::count, {0, 614.5}},
    };
    for (const Case &c : cases) {
        const RatingYDomain domain = ratingYDomain(c.values, c.metric);
        // Compared with a tolerance because 0.55 has no exact binary form.
        EXPECT_NEAR(domain.lower, c.expected.lower, 1e-9);
        EXPECT_NEAR(domain.upper, c.expected.upper, 1e-9);
    }
}

TEST(RatingValues, ValuesAsTheChartAndTableShowThem)
{
    EXPECT_EQ(formattedValue(4.5, RatingChartMetric::average), "4.50");
    EXPECT_EQ(formattedValue(1234, RatingChartMetric::count), "1,234");
    // Halves round away from zero, also below it; rounding to the even neighbour would give 12 and
    // -12.
    EXPECT_EQ(formattedValue(12.5, RatingChartMetric::count), "13");
    EXPECT_EQ(formattedValue(-12.5, RatingChartMetric::count), "-13");
    EXPECT_EQ(formattedValue(-0.05, RatingChartMetric::average), "-0.05");
    // Axis labels are shorter than the values in the table: thousands become K with one decimal.
    EXPECT_EQ(axisValueText(1234, RatingChartMetric::count), "1.2K");
    // The fraction is cut off, not rounded, so a value below a thousand is not labelled as 1000.
    EXPECT_EQ(axisValueText(999.9, RatingChartMetric::count), "999");
    EXPECT_EQ(axisValueText(4, RatingChartMetric::average), "4.0");

    const RatingSnapshot full = snapshot("US", noon, 12345, 4);
    // A capture with neither value shows a dash in the table, so it cannot be mistaken for a real
    // 0.
    const RatingSnapshot empty = snapshot("US", noon, std::nullopt, std::nullopt);
    EXPECT_EQ(rowValueText(full, RatingChartMetric::count), "12,345");
    EXPECT_EQ(rowValueText(full, RatingChartMetric::average), "4.00");
    EXPECT_EQ(rowValueText(empty, RatingChartMetric::count), "\u2014");
    EXPECT_EQ(rowValueText(empty, RatingChartMetric::average), "\u2014");
    EXPECT_EQ(plottedValue(full, RatingChartMetric::count), 12345.0);
    // No value is returned, so the chart is not handed a point at zero.
    EXPECT_EQ(plottedValue(empty, RatingChartMetric::average), std::nullopt);
}
