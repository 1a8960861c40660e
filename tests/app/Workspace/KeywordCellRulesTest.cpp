/*
 * Checks the rules that turn a keyword's figures into the colours and texts of its table cells,
 * along with the small input rules around them. Two helpers build a keyword and an app in memory,
 * and the tests hand these, or bare numbers, straight to the rule functions, so no store or model
 * takes part. Most rules are checked from tables whose rows sit on both sides of a threshold, with
 * non-fatal expectations so one wrong row does not hide the next. A keyword without a snapshot and
 * a snapshot without a value are different inputs here, and several tests depend on that.
 */
#include "Workspace/KeywordCellRules.h"

#include <gtest/gtest.h>

using namespace obrel;

namespace {

// Gives the keyword a snapshot even when popularity is nullopt, which means "measured, but no
// figure found". Tests that need a keyword nobody has measured reset latestSnapshot afterwards.
TrackedKeyword measured(std::optional<int> popularity, const char *code = "US")
{
    TrackedKeyword k;
    k.id = QUuid::createUuid();
    k.text = QStringLiteral("meditation");
    k.storefront = Storefront::forCode(QString::fromLatin1(code));
    KeywordSnapshot s;
    s.estimatedPopularity = popularity;
    k.latestSnapshot = s;
    return k;
}

TrackedApp app(TrackedAppKind kind)
{
    TrackedApp a;
    a.id = QUuid::createUuid();
    a.kind = kind;
    return a;
}

} // namespace

TEST(KeywordCellRules, ScoreColoursAtTheirEdges)
{
    using D = ScoreDirection;
    using C = CellColor;
    // The two directions do not share their edges. With lower better, 35 is still green and 65
    // still yellow; with higher better, 35 is already yellow and 65 already green. Values outside
    // 0 to 100, such as -4 and 140, take the colour of the nearer end.
    const struct {
        int value;
        D direction;
        C expected;
    } cases[] = {
        {35, D::lowerIsBetter, C::green},  {36, D::lowerIsBetter, C::yellow},  {65, D::lowerIsBetter, C::yellow},
        {66, D::lowerIsBetter, C::red},    {-4, D::lowerIsBetter, C::green},   {140, D::lowerIsBetter, C::red},
        {34, D::higherIsBetter, C::red},   {35, D::higherIsBetter, C::yellow}, {64, D::higherIsBetter, C::yellow},
        {65, D::higherIsBetter, C::green}, {0, D::higherIsBetter, C::red},     {101, D::higherIsBetter, C::green},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(scoreColor(c.value, c.direction), c.expected) << c.value << " dir " << int(c.direction);
    }
}

TEST(KeywordCellRules, TierAndForecastColours)
{
    using C = CellColor;
    // Table rows use four bands and the detail view three, so the functions are not
    // interchangeable: 66 is red in the detail view but falls inside the orange band, 56 to 75, of
    // a row.
    const QList<std::pair<int, C>> rowTiers = {{35, C::green},  {36, C::yellow}, {55, C::yellow},
                                               {56, C::orange}, {75, C::orange}, {76, C::red}};
    for (const auto &[score, colour] : rowTiers) {
        EXPECT_EQ(rankingTierColor(score), colour) << score;
    }
    const QList<std::pair<int, C>> detailTiers = {{35, C::green}, {36, C::yellow}, {65, C::yellow}, {66, C::red}};
    for (const auto &[score, colour] : detailTiers) {
        EXPECT_EQ(detailTierColor(score), colour) << score;
    }
    const QList<std::pair<int, C>> positions = {{1, C::purple}, {5, C::purple}, {6, C::blue},
                                                {10, C::blue},  {11, C::gray},  {20, C::gray}};
    for (const auto &[position, colour] : positions) {
        EXPECT_EQ(forecastPositionColor(position), colour) << position;
    }
    EXPECT_EQ(shortTierTitle("Top 10"), "T10");
    // The fraction is clamped to 0..1, so a score beyond the scale fills the bar completely or not
    // at all.
    EXPECT_DOUBLE_EQ(scoreFraction(140), 1.0);
    EXPECT_DOUBLE_EQ(scoreFraction(-3), 0.0);
}

TEST(KeywordCellRules, InsightBadges)
{
    // Classifications are matched by exact case. The last row shows it: "avoid" misses the "Avoid"
    // entry and gets the same thumbs-up and secondary colour as "Moderate".
    const struct {
        std::optional<QString> classification;
        QString emoji;
        CellColor colour;
    } cases[] = {
        {"Sweet Spot", "\U0001F3AF", CellColor::green},      {"Good Target", "\u2705", CellColor::green},
        {"Hidden Gem", "\U0001F48E", CellColor::blue},       {"High Competition", "\u2694\uFE0F", CellColor::yellow},
        {"Low Volume", "\U0001F50D", CellColor::secondary},  {"Avoid", "\U0001F6AB", CellColor::red},
        {"Moderate", "\U0001F44D", CellColor::secondary},    {"avoid", "\U0001F44D", CellColor::secondary},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(insightEmoji(c.classification), c.emoji) << c.classification->toStdString();
        EXPECT_EQ(insightColor(c.classification), c.colour) << c.classification->toStdString();
    }
}

TEST(KeywordCellRules, PositionAndCompetitorTexts)
{
    TrackedKeyword k = measured(50);
    const auto real = std::optional(app(TrackedAppKind::real));
    EXPECT_EQ(rowPositionText(real, k), "Not ranked");
    k.latestSnapshot->position = 1;
    EXPECT_EQ(rowPositionText(real, k), "#1");
    // The snapshot holds position 1 at this point, yet a temporary app or no app gives a dash,
    // because the kind of app is decisive before the position is.
    EXPECT_EQ(rowPositionText(std::optional(app(TrackedAppKind::temporary)), k), "\u2014");
    EXPECT_EQ(rowPositionText(std::nullopt, k), "\u2014");
    EXPECT_EQ(detailPositionText(std::optional<int>()), "Not ranked");

    // With competitorCount unset the text counts the listed competitors, here 6. Once the count is
    // set to 200 it wins over the list, which still has six entries.
    for (int i = 1; i <= 6; ++i) {
        RankedCompetitor c;
        c.position = i;
        k.latestSnapshot->competitors.append(c);
    }
    EXPECT_EQ(competitorCountText(k), "6 apps");
    k.latestSnapshot->competitorCount = 200;
    EXPECT_EQ(competitorCountText(k), "200 apps");

    // A copy, so k keeps its snapshot. Without one even a real app shows a dash; "Not ranked" is
    // kept for keywords that were measured and not found.
    TrackedKeyword fresh = k;
    fresh.latestSnapshot.reset();
    EXPECT_EQ(rowPositionText(real, fresh), "\u2014");
    EXPECT_EQ(competitorCountText(fresh), "\u2014");
}

TEST(KeywordCellRules, DownloadsTextFollowsTheForecast)
{
    // Three ways to have no forecast give the same dash: a snapshot without popularity, a
    // popularity of 0, and no snapshot.
    EXPECT_EQ(estimatedDownloadsText(measured(std::nullopt)), "\u2014");
    EXPECT_EQ(estimatedDownloadsText(measured(0)), "\u2014");
    TrackedKeyword unmeasured = measured(50);
    unmeasured.latestSnapshot.reset();
    EXPECT_EQ(estimatedDownloadsText(unmeasured), "\u2014");

    // Checks just the shape of the text, a range with an en dash and the "/day" ending, so the
    // forecast's own numbers can change without breaking this test.
    const QString us = estimatedDownloadsText(measured(60, "US"));
    EXPECT_TRUE(us.endsWith("/day") && us.contains(QChar(0x2013))) << us.toStdString();

    // The low end is shown as at least 1, so 0.3 prints as 1, while the high end goes up: 1.2
    // prints as 2 and 57.6 as 58. A high end below 1, such as 0.96, turns the whole text into
    // "<1/day"; exactly 1.0 still gives a range.
    const struct {
        double low, high;
        const char *text;
    } ranges[] = {
        {480.0, 1920.0, "480–1920/day"}, {14.4, 57.6, "14–58/day"}, {0.3, 1.2, "1–2/day"},
        {0.24, 0.96, "<1/day"},               {0.25, 1.0, "1–1/day"},    {2.0, 2.0, "2–2/day"},
    };
    for (const auto &r : ranges) {
        EXPECT_EQ(downloadRangeText(r.low, r.high), QString::fromUtf8(r.text)) << r.low << "-" << r.high;
    }
}

TEST(KeywordCellRules, PlaceholdersOnlyBeforeTheFirstSnapshot)
{
    TrackedKeyword k = measured(40);
    // An existing snapshot rules the placeholder out even during a refresh, so old figures stay
    // visible while new ones load.
    EXPECT_FALSE(isAwaitingFirstSnapshot(k, RefreshState::refreshing()));
    k.latestSnapshot.reset();
    EXPECT_TRUE(isAwaitingFirstSnapshot(k, RefreshState::queued()));
    EXPECT_TRUE(isAwaitingFirstSnapshot(k, RefreshState::refreshing()));
    // With no refresh queued or running there is nothing to wait for, so a failed, idle or unknown
    // state shows no placeholder although the snapshot is missing.
    EXPECT_FALSE(isAwaitingFirstSnapshot(k, RefreshState::failed("offline")));
    EXPECT_FALSE(isAwaitingFirstSnapshot(k, RefreshState::idle()));
    EXPECT_FALSE(isAwaitingFirstSnapshot(k, std::nullopt));
}

TEST(KeywordCellRules, AddSheetCounterAndAppending)
{
    // Pieces between commas are counted without trimming, and just the empty ones are dropped:
    // "a,,b" gives 2, but "a, ,b" gives 3 because the lone space counts.
    const QList<std::pair<QString, int>> counts = {
        {"", 0}, {",,,", 0}, {"a, ,b", 3}, {"a,,b", 2}, {"fitness, , photo editor", 3}, {" ", 1}};
    for (const auto &[text, n] : counts) {
        EXPECT_EQ(typedKeywordCount(text), n) << text.toStdString();
    }
    QStringList hundred;
    for (int i = 0; i < 100; ++i) {
        hundred << QString("k%1").arg(i);
    }
    // A trailing comma adds an empty piece and leaves the count at 100; one more character after
    // it makes 101.
    EXPECT_EQ(typedKeywordCount(hundred.join(',')), 100);
    EXPECT_EQ(typedKeywordCount(hundred.join(',') + ","), 100);
    EXPECT_EQ(typedKeywordCount(hundred.join(',') + ",x"), 101);

    // Text that is empty or blank gets the suggestion directly after it, spaces kept. Other text
    // gets ", " first, even if it already ends in a comma, and a suggestion already present is
    // added again.
    const QList<std::pair<QString, QString>> appends = {{"", "photo editor"},
                                                        {"  ", "  photo editor"},
                                                        {"fitness", "fitness, photo editor"},
                                                        {"fitness, ", "fitness, , photo editor"},
                                                        {"photo editor", "photo editor, photo editor"}};
    for (const auto &[before, after] : appends) {
        EXPECT_EQ(appendingSuggestion(before, "photo editor"), after) << before.toStdString();
    }
}

TEST(KeywordCellRules, SliderRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(roundedSliderValue(49.5), 50);
    EXPECT_EQ(roundedSliderValue(49.49), 49);
    // The half goes away from zero on the negative side too, so -0.5 becomes -1 and not 0.
    EXPECT_EQ(roundedSliderValue(-0.5), -1);
    EXPECT_EQ(roundedSliderValue(200.0), 200);
}
