#include "Catalogue/DownloadForecast.h"
#include "Catalogue/KeywordCurves.h"
#include "Catalogue/KeywordMetricsCalculator.h"

#include "Platform/Clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace obrel;

namespace {

constexpr double msPerYear = 31'556'952'000.0;

const QDateTime fixedNow(QDate(2025, 3, 4), QTime(5, 6, 7, 123), Qt::UTC);

// One search result; the age is in years before fixedNow (absent: no release date).
AppleApp result(const QString &name, std::optional<qint64> ratings, std::optional<double> rating = {},
                std::optional<QString> seller = {}, std::optional<double> ageYears = {})
{
    static qint64 nextId = 1000;
    AppleApp app;
    app.trackID = ++nextId;
    app.name = name;
    app.ratingCount = ratings;
    app.averageRating = rating;
    app.sellerName = seller;
    if (ageYears) {
        app.releaseDate = fixedNow.addMSecs(-std::llround(*ageYears * msPerYear));
    }
    return app;
}

class KeywordMetricsTest : public ::testing::Test {
protected:
    ManualClock clock{fixedNow};
    KeywordMetricsCalculator calculator{clock};
};

// A field of twelve apps for "photo editor": big leaders, a mix of matching
// and unrelated titles, sellers repeated in different case, a result without
// ratings, one without a seller, one released in the future, one without a date.
QList<AppleApp> photoEditorField()
{
    return {
        result("Photo Editor Pro", 250000, 4.7, "Lumen Labs", 6),
        result("Photo Editor - Collage Maker", 80000, 4.6, "Pixel Co", 4),
        result("Picsart AI Photo Editor", 1200000, 4.8, "Picsart", 8),
        result("Editor for Photo & Video", 15000, 4.4, "Studio Nine", 3),
        result("Snap Filters", 900, 3.9, "Pixel Co", 1.5),
        result("Photo Lab", 40000, 4.2, "Lab Inc", 5),
        result("Collage Maker", std::nullopt, std::nullopt, "Tiny Apps", 0.5),
        result("Video Editor", 30000, 4.5, "Studio Nine", 2),
        result("Retouch: Photo Editor", 7000, 4.0, "Fixit", 1),
        result("Camera+", 120, 3.1, std::nullopt, 0.25),
        result("Photo Editor\u00B7", 0, std::nullopt, "Solo Dev", -0.5),
        result("PHOTO EDITOR", 55, 2.0, "solo dev", std::nullopt),
    };
}

} // namespace

TEST(KeywordCurves, InterpolationMedianAndDailySearches)
{
    EXPECT_DOUBLE_EQ(logInterpolate(curves::popularityRatingPoints, 5), 0.5);
    EXPECT_NEAR(logInterpolate(curves::popularityRatingPoints, 31'623), 20.5, 1e-4);
    EXPECT_DOUBLE_EQ(logInterpolate(curves::popularityRatingPoints, 0), 0);
    EXPECT_DOUBLE_EQ(logInterpolate(curves::popularityRatingPoints, -3), 0);
    EXPECT_DOUBLE_EQ(logInterpolate(curves::popularityRatingPoints, std::nan("")), 0);
    EXPECT_DOUBLE_EQ(logInterpolate(curves::popularityRatingPoints, 5e6), 30);
    EXPECT_DOUBLE_EQ(logInterpolate(curves::popularityRatingPoints, std::numeric_limits<double>::infinity()), 30);
    EXPECT_DOUBLE_EQ(linearInterpolate(curves::wordCountPoints, 2.5), -5.5);
    EXPECT_DOUBLE_EQ(linearInterpolate(curves::wordCountPoints, 9), -28);
    EXPECT_DOUBLE_EQ(linearInterpolate(curves::wordCountPoints, 0), 0);

    EXPECT_DOUBLE_EQ(median({}), 0);
    EXPECT_DOUBLE_EQ(median({7, 1, 4}), 4);
    EXPECT_DOUBLE_EQ(median({7, 1, 4, 2}), 3);

    const std::pair<qint64, double> searches[] = {{-4, -0.8}, {0, 0}, {3, 0.6},     {5, 1},         {6, 1.4},
                                                  {50, 200}, {52, 236}, {99, 28'800}, {100, 32'000}, {1'000, 32'000}};
    for (const auto &[popularity, expected] : searches) {
        EXPECT_DOUBLE_EQ(estimatedDailySearches(popularity), expected) << popularity;
        EXPECT_DOUBLE_EQ(DownloadForecast::searchVolume(popularity), expected) << popularity;
    }
}

TEST(KeywordCurves, TokenizeSplitsAtEverythingButLettersAndNumbers)
{
    EXPECT_EQ(tokenize(u"Photo-Editor: PRO 2 go!"), QStringList({"photo", "editor", "pro", "2", "go"}));
    EXPECT_EQ(tokenize(u"  ...!!  "), QStringList());
    EXPECT_EQ(tokenize(u"Café Über straße"), QStringList({"café", "über", "straße"}));
    // A combining accent stays inside its letter; an emoji separates.
    EXPECT_EQ(tokenize(QString::fromUtf8("cafe\xCC\x81\xF0\x9F\x93\xB7snap")), QStringList({QString::fromUtf8("cafe\xCC\x81"), "snap"}));
    EXPECT_EQ(tokenize(u"写真 編集"), QStringList({"写真", "編集"}));
    // A flag after letters with marks is its own character, not part of the word.
    EXPECT_EQ(tokenize(u"\u092D\u093E\u0930\u0924\U0001F1EE\U0001F1F3 \u0E44\u0E17\u0E22\U0001F1F9\U0001F1ED"),
              QStringList({u"\u092D\u093E\u0930\u0924"_qs, u"\u0E44\u0E17\u0E22"_qs}));
    EXPECT_EQ(tokenize(u"x x x"), QStringList({"x", "x", "x"}));
}

TEST(KeywordMetrics, TitleEvidence)
{
    struct Case {
        const char16_t *keyword;
        const char16_t *title;
        bool exact;
        bool allWords;
        double score;
    };
    const Case cases[] = {
        // Adjacent-but-reordered words: first occurrences 2 and 0, span 3.
        {u"photo editor", u"Editor for Photo & Video", false, true, 0.85 + 0.15 * 2.0 / 3.0},
        {u"photo editor", u"Photo Lab", false, false, 0.25},
        {u"  Photo Editor ", u"Best photo editor", true, true, 1},
        {u"photo editor", u"Photo Editor", true, true, 1},
        {u"photo!", u"Photo Lab", false, true, 0.85},
        {u"photo", u"Photograph", true, false, 1},
        {u"photo editor", u"Editor photo", false, true, 1},
        {u"!!!", u"Anything", false, false, 0},
        {u"photo", u"!!!", false, false, 0},
    };
    for (const Case &c : cases) {
        const auto e = KeywordMetricsCalculator::titleEvidence(QString::fromUtf16(c.keyword), QString::fromUtf16(c.title));
        EXPECT_EQ(e.exactPhrase, c.exact) << QString::fromUtf16(c.title).toStdString();
        EXPECT_EQ(e.allWords, c.allWords) << QString::fromUtf16(c.title).toStdString();
        EXPECT_DOUBLE_EQ(e.score, c.score) << QString::fromUtf16(c.title).toStdString();
    }
}

TEST_F(KeywordMetricsTest, PopularityOfSmallAndOddKeywords)
{
    // 0.1 × 15 + 0 + 0.1 × 20 + 2.5 × 1 + 0 + 0 = 6.0
    EXPECT_EQ(KeywordMetricsCalculator::estimatePopularity("notes", {result("Notes", std::nullopt)}), 6);
    // Punctuation only: no evidence, rel 0.3, one-word W = 0; two results: 5 × 0.3 = 1.5 → floor 5.
    EXPECT_EQ(KeywordMetricsCalculator::estimatePopularity("!!", {result("A", 10), result("B", 10)}), 5);
    // Seven tokens use the six-token value −28: 2.5 + 30 + 2 + 10 − 28 + 1.5 = 18.
    EXPECT_EQ(KeywordMetricsCalculator::estimatePopularity("a b c d e f g", {result("a b c d e f g", 1'000'000)}), 18);
    // 25 strong exact matches: 15 + 0 + 20 + 25 + 30 + 10 = 100.
    QList<AppleApp> strong;
    for (int i = 0; i < 25; ++i) {
        strong.append(result("Chess", 2'000'000));
    }
    EXPECT_EQ(KeywordMetricsCalculator::estimatePopularity("chess", strong), 100);
}

TEST_F(KeywordMetricsTest, OpportunityAndClassification)
{
    const std::tuple<int, int, int, const char *> cases[] = {
        {50, 40, 42, "Sweet Spot"},  {30, 20, 33, "Hidden Gem"},      {30, 50, 25, "Avoid"},
        {10, 10, 13, "Low Volume"},  {80, 70, 37, "High Competition"}, {90, 50, 64, "Good Target"},
        {45, 60, 30, "Moderate"},    {39, 30, 38, "Hidden Gem"},      {40, 41, 36, "Moderate"},
        {100, 1, 99, "Sweet Spot"},  {0, 10, 0, "Low Volume"},        {60, 100, 0, "High Competition"},
        {-3, 0, 0, "Low Volume"},
    };
    for (const auto &[p, d, opportunity, classification] : cases) {
        EXPECT_EQ(KeywordMetricsCalculator::opportunityScore(p, d), opportunity) << p << "/" << d;
        EXPECT_EQ(KeywordMetricsCalculator::classify(p, d), QString::fromLatin1(classification)) << p << "/" << d;
    }
}

TEST_F(KeywordMetricsTest, NoResultsGiveNoScores)
{
    const KeywordMetrics metrics = calculator.calculate("photo", {});
    EXPECT_FALSE(metrics.popularity || metrics.difficulty || metrics.opportunity || metrics.classification);
    EXPECT_TRUE(metrics.difficultyBreakdown.isEmpty());
    EXPECT_TRUE(metrics.rankingTiers.isEmpty());
}

TEST_F(KeywordMetricsTest, OneResultThatIsTheAppItself)
{
    const KeywordMetrics metrics =
        calculator.calculate("photo editor", {result("Photo Editor", 500, 4.5, "Acme", 2)});
    // Popularity: rel 1, H 0.1, R = log curve at 500 = 5 + log10(5) × 5, V the same
    // point of the median curve, W = −3 for two words: 15.89 → 15.
    EXPECT_EQ(metrics.popularity, 15);
    // Difficulty: raw 19.76 capped at 10 for a single result; no small-leader step.
    EXPECT_EQ(metrics.difficulty, 10);
    EXPECT_EQ(metrics.opportunity, 17);
    EXPECT_EQ(metrics.classification, "Avoid");
    const auto &b = metrics.difficultyBreakdown;
    EXPECT_NEAR(b.value("ratingVolume"), 20 + std::log10(5.0) * 20, 1e-9);
    EXPECT_NEAR(b.value("reviewVelocity"), 34.94850021680094, 1e-9);  // 250 a year
    EXPECT_NEAR(b.value("dominantPlayers"), 0.1 * std::log10(500.0) / 7 * 100, 1e-9);
    EXPECT_NEAR(b.value("ratingQuality"), 8, 1e-9);       // 0.1 × 80 × 1
    EXPECT_NEAR(b.value("marketAge"), 25, 1e-9);          // 2 years × 12.5
    EXPECT_NEAR(b.value("publisherDiversity"), 10, 1e-9);
    EXPECT_NEAR(b.value("titleRelevance"), 10, 1e-9);
    EXPECT_EQ(b.value("medianReviews"), 500);
    EXPECT_EQ(b.value("averageReviews"), 500);
    EXPECT_EQ(b.size(), 9);

    // Fewer than five results: every tier covers the same app and scores the overall difficulty.
    ASSERT_EQ(metrics.rankingTiers.size(), 3);
    const char *titles[] = {"Top 5", "Top 10", "Top 20"};
    for (int i = 0; i < 3; ++i) {
        const RankingTier &tier = metrics.rankingTiers[i];
        EXPECT_EQ(tier.title, titles[i]);
        EXPECT_EQ(tier.score, 10);
        EXPECT_EQ(tier.interpretation, "Very Easy");
        EXPECT_EQ(tier.minimumReviews, 500);
        EXPECT_EQ(tier.weakestApp, "Photo Editor");
        EXPECT_EQ(tier.medianReviews, 500);
        EXPECT_EQ(tier.weakAppCount, 1);
        EXPECT_EQ(tier.freshAppCount, 0);
        EXPECT_EQ(tier.titleMatchCount, 1);
        EXPECT_EQ(tier.totalApps, 1);
    }
}

TEST_F(KeywordMetricsTest, CrowdedFieldWithTiers)
{
    const KeywordMetrics metrics = calculator.calculate("photo editor", photoEditorField());
    EXPECT_EQ(metrics.popularity, 95);  // 95.118
    EXPECT_EQ(metrics.difficulty, 59);  // raw 59.926; leader above 999, no adjustment
    EXPECT_EQ(metrics.opportunity, 60);
    EXPECT_EQ(metrics.classification, "Good Target");
    const auto &b = metrics.difficultyBreakdown;
    const std::pair<const char *, double> factors[] = {
        {"ratingVolume", 65.82785370316451},   {"reviewVelocity", 72.5772496747986},
        {"dominantPlayers", 54.259502566146764}, {"ratingQuality", 70.67573509420878},
        {"marketAge", 25.0},                     {"publisherDiversity", 66.66666666666666},
        {"titleRelevance", 58.333333333333336},  {"medianReviews", 11000},
        {"averageReviews", 135256.25},
    };
    for (const auto &[key, value] : factors) {
        EXPECT_NEAR(b.value(QString::fromLatin1(key)), value, 1e-9) << key;
    }

    struct Tier {
        int score;
        const char *interpretation;
        qint64 minimum;
        const char *weakest;
        qint64 median;
        int weak, fresh, matches, total;
    };
    // Top 5 is harder than the whole field (76); Top 10 is 63; Top 20 holds all 12 apps.
    // "Collage Maker" has no count and so is the weakest; the future release counts as fresh.
    const Tier expected[] = {
        {76, "Very Hard", 900, "Snap Filters", 80000, 1, 0, 4, 5},
        {63, "Hard", 0, "Collage Maker", 22500, 3, 2, 5, 10},
        {59, "Hard", 0, "Collage Maker", 11000, 5, 3, 7, 12},
    };
    ASSERT_EQ(metrics.rankingTiers.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const RankingTier &tier = metrics.rankingTiers[i];
        const Tier &e = expected[i];
        EXPECT_EQ(tier.score, e.score) << i;
        EXPECT_EQ(tier.interpretation, e.interpretation) << i;
        EXPECT_EQ(tier.minimumReviews, e.minimum) << i;
        EXPECT_EQ(tier.weakestApp, e.weakest) << i;
        EXPECT_EQ(tier.medianReviews, e.median) << i;
        EXPECT_EQ(tier.weakAppCount, e.weak) << i;
        EXPECT_EQ(tier.freshAppCount, e.fresh) << i;
        EXPECT_EQ(tier.titleMatchCount, e.matches) << i;
        EXPECT_EQ(tier.totalApps, e.total) << i;
    }
}

TEST_F(KeywordMetricsTest, ResultCountCapsAndSizeFactor)
{
    // Four huge, well-rated, old, matching apps from different sellers would score far above 40.
    QList<AppleApp> big;
    for (int i = 0; i < 4; ++i) {
        big.append(result("Chess", 5'000'000, 4.9, QStringLiteral("Seller %1").arg(i), 10));
    }
    const int caps[] = {10, 20, 31, 40};
    for (int n = 1; n <= 4; ++n) {
        EXPECT_EQ(calculator.estimateDifficulty("chess", big.first(n), std::nullopt).difficulty, caps[n - 1]) << n;
        // A tier call's result count changes the size factor, never the cap.
        EXPECT_EQ(calculator.estimateDifficulty("chess", big.first(n), 25).difficulty, caps[n - 1]) << n;
    }
    // Size factor M: with 8 results in all, a tier call on 5 of them uses 0.8.
    QList<AppleApp> plain;
    for (int i = 0; i < 5; ++i) {
        plain.append(result("Chess", std::nullopt));
    }
    EXPECT_DOUBLE_EQ(calculator.estimateDifficulty("chess", plain, 8).breakdown.value("titleRelevance"), 80);
    EXPECT_DOUBLE_EQ(calculator.estimateDifficulty("chess", plain, 25).breakdown.value("titleRelevance"), 100);
}

TEST_F(KeywordMetricsTest, SmallLeaderAndBrand)
{
    const auto field = [](QList<std::pair<const char *, qint64>> rows, QStringList sellers = {}) {
        QList<AppleApp> apps;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const qint64 count = rows[i].second;
            apps.append(result(QString::fromUtf8(rows[i].first), count, count ? std::optional<double>(4.5) : std::nullopt,
                               sellers.isEmpty() ? QStringLiteral("Seller %1").arg(i) : sellers[i], 3));
        }
        return apps;
    };
    // Raw 45.80 → 45; leader 99 gives the floor 38; one match in eight (0.125):
    // d = 38, then f = 0.85 + 0.15 × 2 / 3.000434 = 0.94999, d = 36.
    const QList<AppleApp> small = field({{"Budget Planner", 99}, {"Money Manager", 52000}, {"Expense Tracker", 31000},
                                         {"Bills", 18000}, {"Spending Log", 25000}, {"Wallet", 60000},
                                         {"Savings Goals", 12000}, {"Finance Hub", 40000}});
    EXPECT_EQ(calculator.estimateDifficulty("budget planner", small, std::nullopt).difficulty, 36);

    // A leader with a negative count (the service's reply allows one) is a
    // leader without ratings: floor 15, then f = 0.85 and d = 12.75 → 12,
    // exactly as for a leader with 0 ratings.
    QList<AppleApp> negative = small;
    negative[0].ratingCount = -5;
    negative[0].averageRating = std::nullopt;
    QList<AppleApp> none = small;
    none[0].ratingCount = 0;
    none[0].averageRating = std::nullopt;
    EXPECT_EQ(calculator.estimateDifficulty("budget planner", negative, std::nullopt).difficulty, 12);
    EXPECT_EQ(calculator.estimateDifficulty("budget planner", none, std::nullopt).difficulty, 12);

    // "acme" names the first result's seller and the other sellers are large:
    // brand-dominated, so raw 40 stays; with another seller the adjustment gives 39.
    const QList<std::pair<const char *, qint64>> notes = {{"Acme Notes", 500}, {"Notes Plus", 20000}, {"Jot", 15000},
                                                          {"Memo Pad", 30000}, {"Quick Notes", 12000}, {"Writer", 9000}};
    const QList<AppleApp> brand = field(notes, {"Acme Software", "B", "C", "D", "E", "F"});
    const QList<AppleApp> other = field(notes, {"Other Co", "B", "C", "D", "E", "F"});
    EXPECT_TRUE(KeywordMetricsCalculator::isDominatedByBrand("acme", brand));
    EXPECT_FALSE(KeywordMetricsCalculator::isDominatedByBrand("acme", other));
    EXPECT_EQ(calculator.estimateDifficulty("acme", brand, std::nullopt).difficulty, 40);
    EXPECT_EQ(calculator.estimateDifficulty("acme", other, std::nullopt).difficulty, 39);

    // Brand test: a big first result is enough; small competitors are not.
    QList<AppleApp> bigFirst = field({{"Acme", 5000}, {"X", 1}}, {"Acme", "B"});
    EXPECT_TRUE(KeywordMetricsCalculator::isDominatedByBrand("acme", bigFirst));
    QList<AppleApp> smallField = field({{"Acme", 500}, {"X", 100}, {"Y", 200}}, {"Acme", "B", "C"});
    EXPECT_FALSE(KeywordMetricsCalculator::isDominatedByBrand("acme", smallField));
    // Results by the first result's own seller (any case) are not competitors.
    QList<AppleApp> sameSeller = field({{"Acme", 500}, {"Acme Two", 90000}, {"Z", 20000}}, {"Acme", "ACME", "Z"});
    EXPECT_TRUE(KeywordMetricsCalculator::isDominatedByBrand("acme", sameSeller));
    sameSeller[2].ratingCount = 100;
    EXPECT_FALSE(KeywordMetricsCalculator::isDominatedByBrand("acme", sameSeller));
    EXPECT_FALSE(KeywordMetricsCalculator::isDominatedByBrand("!!", bigFirst));
}

TEST_F(KeywordMetricsTest, ExtremeRatingCountsStayInRange)
{
    // Counts at the edge of a signed 64-bit integer must not overflow a sum or a
    // conversion; negative counts read as none.
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    const QList<AppleApp> results = {result("Chess", most, 5.0, "A", 1), result("Chess", most, 5.0, "B", 1),
                                     result("Chess Pro", most, 5.0, "C", 1), result("Chess", -7, 1.0, "D", 1)};
    const KeywordMetrics metrics = calculator.calculate("chess", results);
    ASSERT_TRUE(metrics.difficulty.has_value());
    EXPECT_GE(*metrics.difficulty, 1);
    EXPECT_LE(*metrics.difficulty, 40);
    EXPECT_NEAR(metrics.difficultyBreakdown.value("averageReviews"), 3.0 * double(most) / 4.0, 1e6);
    for (double value : metrics.difficultyBreakdown) {
        EXPECT_TRUE(std::isfinite(value));
    }
    ASSERT_EQ(metrics.rankingTiers.size(), 3);
    EXPECT_EQ(metrics.rankingTiers[0].minimumReviews, 0);
    EXPECT_EQ(metrics.rankingTiers[0].weakestApp, "Chess");
    EXPECT_EQ(metrics.rankingTiers[0].weakAppCount, 1);
    EXPECT_EQ(metrics.rankingTiers[0].medianReviews, most);
    // 10 + 30 + 0.4 × 20 + 10 + 0 + 0.4 × 15: the median of counts reaches the top of its curve.
    EXPECT_EQ(KeywordMetricsCalculator::estimatePopularity("chess", results), 64);
}

TEST(DownloadForecast, PositionsAndMarkets)
{
    EXPECT_FALSE(DownloadForecast::make(std::nullopt, u"US"));
    EXPECT_FALSE(DownloadForecast::make(0, u"US"));
    EXPECT_FALSE(DownloadForecast::make(-4, u"US"));

    const auto us = DownloadForecast::make(100, u"US");
    ASSERT_TRUE(us);
    EXPECT_DOUBLE_EQ(us->dailySearches, 32'000);
    ASSERT_EQ(us->positions.size(), 20);
    EXPECT_EQ(us->positions.first().position, 1);
    EXPECT_DOUBLE_EQ(us->positions.first().low, 480);
    EXPECT_DOUBLE_EQ(us->positions.first().high, 1'920);
    EXPECT_EQ(us->positions.last().position, 20);
    EXPECT_NEAR(us->positions.last().low, 1.12, 1e-12);
    EXPECT_NEAR(us->positions.last().high, 4.48, 1e-12);

    const auto de = DownloadForecast::make(50, u"de");
    ASSERT_TRUE(de);
    EXPECT_DOUBLE_EQ(de->dailySearches, 50);
    EXPECT_DOUBLE_EQ(de->positions.first().low, 0.75);
    EXPECT_DOUBLE_EQ(de->positions.first().high, 3);

    EXPECT_DOUBLE_EQ(DownloadForecast::make(100, u"IS")->dailySearches, 32'000 * 0.03);
    EXPECT_DOUBLE_EQ(DownloadForecast::make(3, u"US")->dailySearches, 0.6);
    EXPECT_EQ(DownloadForecast::marketFactors().size(), 46);
    EXPECT_EQ(DownloadForecast::clickThroughRates().size(), 20);
}
