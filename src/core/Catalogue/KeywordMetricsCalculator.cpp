/*
 * Scores a keyword from its search results in a chain: popularity and difficulty first, then
 * opportunity and classification from those two, then ranking tiers that rerun the difficulty on
 * the leading 5, 10 and 20 apps. Results must arrive in ranking order, because the top half, the
 * leader and the tiers are picked by index. Title evidence feeds both popularity and difficulty
 * through a relevance factor and match counts. The only state is a pointer to the clock, which
 * must outlive the calculator.
 */
#include "KeywordMetricsCalculator.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace obrel {

namespace {

constexpr double secondsPerYear = 31'556'952;  // 365.2425 days
constexpr double log10Of1001 = 3.000434077479319;
// The curve peaks at 32000 searches, so dividing log10(searches + 1) by this brings reach to 1 at
// the top.
constexpr double log10Of32001 = 4.505163549810412;
// Must stay ascending: each tier's score is capped by that of the narrower tier before it.
constexpr int rankingTierCutoffs[] = {5, 10, 20};

// Truncated toward zero, then clamped; NaN reads as the low end.
int truncatedClamped(double value, int low, int high)
{
    if (std::isnan(value)) {
        return low;
    }
    // The limits are compared as doubles before the cast, since converting an out-of-range double
    // to int is undefined.
    const double truncated = std::trunc(value);
    if (truncated <= low) {
        return low;
    }
    if (truncated >= high) {
        return high;
    }
    return int(truncated);
}

// A whole number for a record field of type T, clamped to its range.
template <class T>
T clampedTo(double value)
{
    if (std::isnan(value) || value <= double(std::numeric_limits<T>::min())) {
        return std::numeric_limits<T>::min();
    }
    // double(max) is the type's maximum or the first value above it.
    if (value >= double(std::numeric_limits<T>::max())) {
        return std::numeric_limits<T>::max();
    }
    return T(std::trunc(value));
}

// The rating count the difficulty and the tiers use: absent or negative is 0.
double ratingCountOf(const AppleApp &app)
{
    return app.ratingCount && *app.ratingCount > 0 ? double(*app.ratingCount) : 0.0;
}

// Negative for a date after now, so callers that divide by or average the age set their own floor.
double ageInSeconds(const QDateTime &now, const QDateTime &date)
{
    return double(date.msecsTo(now)) / 1000.0;
}

// The keyword side of title evidence, prepared once per calculation.
struct KeywordText {
    QString text;  // lower-cased, then trimmed
    QSet<QString> tokens;

    // The trimmed text serves the phrase search and the token set serves word matching; the set
    // also drops repeated words, so "chess chess" counts as one word.
    explicit KeywordText(const QString &keyword) : text(keyword.toLower().trimmed())
    {
        const QStringList list = tokenize(text);
        tokens = QSet<QString>(list.begin(), list.end());
    }
};

// Rates how well a title covers the keyword, from 0 to 1. The phrase test is a plain substring
// search, so "art" is an exact phrase in "Smart Home" and scores 1 although no whole word matches.
KeywordMetricsCalculator::TitleEvidence evidence(const KeywordText &keyword, const QString &title)
{
    KeywordMetricsCalculator::TitleEvidence result;
    const QString t = title.toLower();
    const QStringList words = tokenize(t);
    // Without this return, a keyword with no tokens could still match as a substring: an empty
    // text is contained in every title.
    if (keyword.tokens.isEmpty() || words.isEmpty()) {
        return result;
    }
    const QSet<QString> titleTokens(words.begin(), words.end());
    result.exactPhrase = t.contains(keyword.text);
    qsizetype shared = 0;
    for (const QString &token : keyword.tokens) {
        if (titleTokens.contains(token)) {
            ++shared;
        }
    }
    const qsizetype k = keyword.tokens.size();
    result.allWords = shared == k;
    if (!result.allWords) {
        // Partial coverage earns at most half: one of two keyword words gives 0.25.
        result.score = result.exactPhrase ? 1 : std::min(double(shared) / double(k) * 0.5, 0.5);
    } else if (k < 2) {
        // One word can match without the phrase when punctuation differs: "chess!" against "Chess
        // Pro" scores 0.85.
        result.score = result.exactPhrase ? 1 : 0.85;
    } else {
        // Finds the stretch of title words covering the first occurrence of every token. All
        // tokens are known to be present here, so indexOf cannot return -1.
        qsizetype lowest = words.size();
        qsizetype highest = 0;
        for (const QString &token : keyword.tokens) {
            const qsizetype index = words.indexOf(token);
            lowest = std::min(lowest, index);
            highest = std::max(highest, index);
        }
        const double span = double(std::max<qsizetype>(highest - lowest + 1, 1));
        // "photo editor" in "Editor for Photo" spans 3 words for 2 tokens: 0.85 + 0.15 * 2 / 3 =
        // 0.95.
        result.score = result.exactPhrase ? 1 : 0.85 + 0.15 * std::min(double(k) / span, 1.0);
    }
    return result;
}

// An exact phrase also counts as a match, so matches is at least exact.
struct EvidenceTotals {
    double scoreSum = 0;
    int exact = 0;
    int matches = 0;
};

EvidenceTotals evidenceTotals(const KeywordText &keyword, const QList<AppleApp> &results)
{
    EvidenceTotals totals;
    for (const AppleApp &app : results) {
        const auto e = evidence(keyword, app.name);
        totals.scoreSum += e.score;
        totals.exact += e.exactPhrase ? 1 : 0;
        totals.matches += e.isMatch() ? 1 : 0;
    }
    return totals;
}

// Title relevance as a factor: below 1 it is at least 0.3, otherwise exactly 1.
double relevanceFactor(double scoreSum, double n)
{
    // A mean title score of 0.2 gives 0.52, and from about 0.385 upwards the factor is 1. The
    // callers return early on empty results, so n is never zero.
    const double rel = scoreSum / n * 2.6;
    return rel < 1 ? std::max(rel, 0.3) : 1.0;
}

} // namespace

KeywordMetricsCalculator::TitleEvidence KeywordMetricsCalculator::titleEvidence(const QString &keyword,
                                                                                const QString &title)
{
    return evidence(KeywordText(keyword), title);
}

// Adds up result count, rating strength, title matches and a penalty for long keywords. The
// ceilings of the positive parts, 25 + 30 + 20 + 10 + 15, come to exactly 100.
int KeywordMetricsCalculator::estimatePopularity(const QString &keyword, const QList<AppleApp> &results)
{
    if (results.isEmpty()) {
        return 5;
    }
    const double n = double(results.size());
    // Integer division would leave a single result with an empty top half, hence the minimum of 1.
    const qsizetype topCount = std::max<qsizetype>(1, results.size() / 2);

    std::optional<qint64> strongest;
    for (qsizetype i = 0; i < topCount; ++i) {
        // Unknown counts are skipped here; if the top half has none at all, R becomes 0.
        if (const auto count = results[i].ratingCount) {
            strongest = strongest ? std::max(*strongest, *count) : *count;
        }
    }
    const double R = logInterpolate(curves::popularityRatingPoints, strongest ? double(*strongest) : 0.0);

    const EvidenceTotals totals = evidenceTotals(KeywordText(keyword), results);

    QList<double> counts;
    counts.reserve(results.size());
    for (const AppleApp &app : results) {
        // An unknown count enters the median as 0 and pulls it down, unlike in the maximum above.
        counts.append(app.ratingCount ? double(*app.ratingCount) : 0.0);
    }
    const double V = logInterpolate(curves::popularityMedianPoints, median(counts));

    const qsizetype words = tokenize(keyword).size();
    // A keyword without tokens is treated as one word and gets no penalty. The curve ends at 6
    // words, so longer keywords all lose 28 points.
    const double w = words == 0 ? 1.0 : double(std::min<qsizetype>(words, 6));
    const double W = linearInterpolate(curves::wordCountPoints, w);

    // Damps the title bonuses for short lists: three results that all match earn 0.3 * 20 = 6
    // points instead of 20.
    const double H = std::min(n / 10, 1.0);
    const double rel = relevanceFactor(totals.scoreSum, n);

    double popularity = std::min(2.5 * n, 25.0) * rel + R * rel;
    popularity += H * std::min(totals.matches / n * 40, 20.0);
    popularity += V * rel;
    popularity += W;
    popularity += H * std::min(totals.exact / n * 50, 15.0);
    return truncatedClamped(popularity, 5, 100);
}

// Combines seven weighted factors, then applies caps for short lists and an easing for a small
// leader. Pass resultCount when results is only a slice of a longer list; it affects just the
// market size factor M. Empty results give 0 and an empty breakdown, while any other input gives
// at least 1.
KeywordMetricsCalculator::Difficulty KeywordMetricsCalculator::estimateDifficulty(
    const QString &keyword, const QList<AppleApp> &results, std::optional<qint64> resultCount) const
{
    Difficulty result;
    if (results.isEmpty()) {
        return result;
    }
    const qsizetype count = results.size();
    const double n = double(count);

    // 1-2. Counts, never negative; summed in floating point so no count overflows.
    QList<double> counts;
    counts.reserve(count);
    double countSum = 0;
    for (const AppleApp &app : results) {
        counts.append(ratingCountOf(app));
        countSum += counts.last();
    }
    const double medianReviews = median(counts);
    const double averageReviews = countSum / n;

    // 3.
    const double ratingVolume = std::clamp(logInterpolate(curves::ratingVolumePoints, medianReviews), 0.0, 100.0);

    // 4.
    const QDateTime now = m_clock->now();
    QList<double> velocities;
    for (const AppleApp &app : results) {
        if (app.ratingCount && *app.ratingCount >= 1 && app.releaseDate) {
            const double years = ageInSeconds(now, *app.releaseDate) / secondsPerYear;
            // The floor of a quarter year stops a new app's rate from exploding and covers release
            // dates in the future: 300 ratings after one month count as 1200 a year, not 3600.
            velocities.append(double(*app.ratingCount) / std::max(years, 0.25));
        }
    }
    const double reviewVelocity =
        velocities.isEmpty() ? 0.0 : std::min(logInterpolate(curves::reviewVelocityPoints, median(velocities)), 100.0);

    // 5-6.
    const double r = resultCount ? double(*resultCount) : n;
    // Ten or more results count in full; four scale the factors that use M to 0.4.
    const double M = std::min(r / 10, 1.0);
    const EvidenceTotals totals = evidenceTotals(KeywordText(keyword), results);
    const double rel = relevanceFactor(totals.scoreSum, n);
    const double matchRatio = totals.matches / n;

    // 7. Dominance, the top half weighted double.
    const qsizetype topHalf = count >= 4 ? count / 2 : 1;
    double strengthSum = 0;
    double weightSum = 0;
    for (qsizetype k = 0; k < count; ++k) {
        const double c = counts[k];
        // Ten million ratings reach full strength, while 10000 give 4 / 7. Counts below 1 are kept
        // away from the logarithm.
        const double strength = c >= 1 ? std::min(std::log10(c) / 7, 1.0) : 0.0;
        const double weight = k < topHalf ? 2 : 1;
        strengthSum += strength * weight;
        weightSum += weight;
    }
    // For two apps with 10000 and 100 ratings: (0.571 * 2 + 0.286) / 3 * 100 is about 47.6.
    const double dominance = weightSum > 0 ? strengthSum / weightSum * 100 : 0.0;
    const double dominantPlayers = M * dominance;

    // 8. Quality, weighted by rating count.
    double ratedSum = 0;
    double ratedWeight = 0;
    for (const AppleApp &app : results) {
        if (app.averageRating && app.ratingCount && *app.ratingCount >= 1) {
            // The logarithm keeps giants from drowning out the rest: a million ratings weigh about
            // three times as much as a hundred.
            const double weight = std::log(1 + double(*app.ratingCount));
            ratedSum += *app.averageRating * weight;
            ratedWeight += weight;
        }
    }
    double quality = 0;
    if (ratedWeight > 0) {
        const double q = ratedSum / ratedWeight;
        if (q > 0) {
            // An average of 2.5 stars or lower scores 0, and 4.5 stars score 80.
            quality = std::clamp((q - 2.5) / 2.5 * 100, 0.0, 100.0);
        }
    }
    const double ratingQuality = M * quality * rel;

    // 9. Age.
    QList<double> ages;
    for (const AppleApp &app : results) {
        if (app.releaseDate) {
            ages.append(std::max(ageInSeconds(now, *app.releaseDate) / secondsPerYear, 0.0));
        }
    }
    // Each year of median age adds 12.5 points, so eight years reach the ceiling before relevance
    // is applied.
    const double marketAge = std::min(median(ages) * 0.125 * 100, 100.0) * rel;

    // 10. Diversity.
    QSet<QString> sellers;
    for (const AppleApp &app : results) {
        if (app.sellerName) {
            // Sellers are compared without regard to case. Apps with no seller add nothing here
            // but still count in n, which lowers the diversity.
            sellers.insert(app.sellerName->toLower());
        }
    }
    const double publisherDiversity = double(sellers.size()) / n * 100 * M * rel;

    // 11.
    const double titleRelevance = M * matchRatio * 100;

    // 12-14.
    const double raw = 0.3 * ratingVolume + 0.1 * reviewVelocity + 0.2 * dominantPlayers + 0.1 * ratingQuality
        + 0.1 * marketAge + 0.1 * publisherDiversity + 0.1 * titleRelevance;
    // The seven weights add up to 1, so raw keeps the 0 to 100 scale of its factors.
    int d = truncatedClamped(raw, 1, 100);
    static constexpr int resultCountCaps[] = {10, 20, 31, 40};
    if (count <= 4) {
        // Short lists cap the score by their own length, not by resultCount: one app allows at
        // most 10, three at most 31.
        d = std::min(d, resultCountCaps[count - 1]);
    }

    // 15. Small leader: a field led by a small app is easier than its factors say.
    // A negative count from the reply counts as no ratings, as in step 1.
    const double leader = ratingCountOf(results.first());
    // A leading brand exempts the field, since a low rating count there does not mean that others
    // can easily take its place.
    if (count > 1 && leader <= 999 && !isDominatedByBrand(keyword, results)) {
        const double L = std::log10(leader + 1);
        // The floor grows with the leader's ratings: 0 gives 15, 99 gives 38 and 999 gives 49.
        const int leaderFloor = int(std::trunc(L * 35 / log10Of1001 + 15));
        if (d > leaderFloor) {
            // Keeps only the matching share of the excess over the floor: d = 60, floor 38 and
            // ratio 0.5 give 49. At a ratio of 0.2 or less, the whole excess is dropped.
            d = matchRatio > 0.2 ? int(std::trunc(leaderFloor + matchRatio * (d - leaderFloor))) : leaderFloor;
        }
        if (matchRatio < 0.2) {
            double f = std::min(2 * matchRatio + 0.6, 1.0);
            // Few matching titles ease the score further, less so for a stronger leader. With 99
            // leader ratings and ratio 0.1, f = 0.8 + 0.2 * 2 / 3.0004, about 0.933, so d = 38
            // becomes 35.
            f = f + (1 - f) * L / log10Of1001;
            f = f < 1 ? std::max(f, 0.6) : 1.0;
            d = std::max(int(std::trunc(f * d)), 1);
        }
    }

    result.difficulty = std::clamp(d, 1, 100);
    // These are the factors before weighting, caps and the small-leader step, so their weighted
    // sum can differ from the difficulty. The two review entries are rating counts, not scores.
    result.breakdown[QStringLiteral("ratingVolume")] = ratingVolume;
    result.breakdown[QStringLiteral("reviewVelocity")] = reviewVelocity;
    result.breakdown[QStringLiteral("dominantPlayers")] = dominantPlayers;
    result.breakdown[QStringLiteral("ratingQuality")] = ratingQuality;
    result.breakdown[QStringLiteral("marketAge")] = marketAge;
    result.breakdown[QStringLiteral("publisherDiversity")] = publisherDiversity;
    result.breakdown[QStringLiteral("titleRelevance")] = titleRelevance;
    result.breakdown[QStringLiteral("medianReviews")] = medianReviews;
    result.breakdown[QStringLiteral("averageReviews")] = averageReviews;
    return result;
}

// True when every keyword word appears in the first app's seller name and, in addition, the leader
// has more than 999 ratings or its rivals are large. The difficulty calls this only for leaders of
// at most 999 ratings, so there the rivals decide.
bool KeywordMetricsCalculator::isDominatedByBrand(const QString &keyword, const QList<AppleApp> &results)
{
    if (results.isEmpty()) {
        return false;
    }
    const AppleApp &first = results.first();
    const QStringList keywordList = tokenize(keyword);
    // A missing seller yields no tokens, so the first keyword word already fails the check below.
    const QStringList sellerList = tokenize(first.sellerName.value_or(QString()));
    const QSet<QString> sellerTokens(sellerList.begin(), sellerList.end());
    if (keywordList.isEmpty()) {
        return false;
    }
    for (const QString &token : keywordList) {
        if (!sellerTokens.contains(token)) {
            return false;
        }
    }
    if (first.ratingCount && *first.ratingCount > 999) {
        return true;
    }
    const auto lowerSeller = [](const AppleApp &app) -> std::optional<QString> {
        return app.sellerName ? std::optional<QString>(app.sellerName->toLower()) : std::nullopt;
    };
    const std::optional<QString> firstSeller = lowerSeller(first);
    QList<double> others;
    // Takes the first four apps from other sellers. An app without a seller name differs from the
    // first seller and therefore counts as a rival.
    for (qsizetype i = 1; i < results.size() && others.size() < 4; ++i) {
        if (lowerSeller(results[i]) != firstSeller) {
            others.append(results[i].ratingCount ? double(*results[i].ratingCount) : 0.0);
        }
    }
    return !others.isEmpty() && median(others) >= 10'000;
}

// Weighs search reach against difficulty. Popularity 50 with difficulty 40 gives 200 searches,
// reach 0.511 and (1 - 0.16) * 51.1, truncated to 42.
int KeywordMetricsCalculator::opportunityScore(int popularity, int difficulty)
{
    if (popularity < 1) {
        return 0;
    }
    const double searches = estimatedDailySearches(popularity);
    const double reach = std::log10(searches + 1) / log10Of32001;
    // The share is squared below, so moderate difficulty costs little: 50 removes a quarter of the
    // reach, not half.
    const double share = double(difficulty) / 100;
    const double value = (1 - share * share) * reach * 100;
    return truncatedClamped(value, 0, 100);
}

// The first matching rule wins, so order matters: popularity 100 with difficulty 65 has
// opportunity 57 but is "High Competition", because that test precedes "Good Target".
QString KeywordMetricsCalculator::classify(int popularity, int difficulty)
{
    const int opportunity = opportunityScore(popularity, difficulty);
    if (popularity <= 0) {
        return QStringLiteral("Low Volume");
    }
    if (popularity >= 40 && difficulty <= 40) {
        return QStringLiteral("Sweet Spot");
    }
    // The opportunity bound is a real limit here: popularity 25 reaches only 29 even at difficulty
    // 0.
    if (popularity >= 25 && popularity <= 39 && difficulty <= 30 && opportunity >= 30) {
        return QStringLiteral("Hidden Gem");
    }
    if (popularity < 15) {
        return QStringLiteral("Low Volume");
    }
    if (difficulty >= 65) {
        return QStringLiteral("High Competition");
    }
    if (opportunity >= 55) {
        return QStringLiteral("Good Target");
    }
    if (opportunity <= 25) {
        return QStringLiteral("Avoid");
    }
    return QStringLiteral("Moderate");
}

QString KeywordMetricsCalculator::interpretation(int score)
{
    if (score <= 15) {
        return QStringLiteral("Very Easy");
    }
    if (score <= 35) {
        return QStringLiteral("Easy");
    }
    if (score <= 55) {
        return QStringLiteral("Moderate");
    }
    if (score <= 75) {
        return QStringLiteral("Hard");
    }
    if (score <= 90) {
        return QStringLiteral("Very Hard");
    }
    return QStringLiteral("Extreme");
}

// Describes how hard it is to enter each leading group. With 7 results, "Top 10" and "Top 20" both
// cover the same 7 apps, which totalApps shows; empty results give no tiers.
QList<RankingTier> KeywordMetricsCalculator::rankingTiers(const QString &keyword, const QList<AppleApp> &results,
                                                          int difficulty) const
{
    QList<RankingTier> tiers;
    const qsizetype n = results.size();
    const QDateTime now = m_clock->now();
    const KeywordText keywordText(keyword);
    int previous = 100;
    for (int cutoff : rankingTierCutoffs) {
        const QList<AppleApp> slice = results.first(std::min<qsizetype>(cutoff, n));
        if (slice.isEmpty()) {
            continue;
        }
        // Passing n keeps the market size of the whole list; otherwise a slice of 5 would halve M.
        const int own = estimateDifficulty(keyword, slice, n).difficulty;
        // Never below the overall difficulty nor above the narrower tier: difficulty 40 with own
        // scores 55, 45 and 35 gives 55, 45 and 40.
        const int score = std::min(std::max(difficulty, own), previous);
        previous = score;

        QList<double> counts;
        counts.reserve(slice.size());
        double smallest = std::numeric_limits<double>::infinity();
        QString weakest;
        int weak = 0;
        int fresh = 0;
        int matches = 0;
        for (const AppleApp &app : slice) {
            const double count = ratingCountOf(app);
            counts.append(count);
            // The strict comparison keeps the higher-ranked app on a tie, and the infinite start
            // makes the first app always qualify.
            if (count < smallest) {
                smallest = count;
                weakest = app.name;
            }
            weak += count <= 999 ? 1 : 0;
            // A release date in the future has a negative age and so counts as fresh too.
            if (app.releaseDate && ageInSeconds(now, *app.releaseDate) < secondsPerYear) {
                ++fresh;
            }
            matches += evidence(keywordText, app.name).isMatch() ? 1 : 0;
        }

        RankingTier tier;
        tier.title = QStringLiteral("Top ") + QString::number(cutoff);
        tier.score = score;
        tier.interpretation = interpretation(score);
        tier.minimumReviews = clampedTo<decltype(tier.minimumReviews)>(smallest);
        tier.weakestApp = weakest;
        tier.medianReviews = clampedTo<decltype(tier.medianReviews)>(median(counts));
        tier.weakAppCount = weak;
        tier.freshAppCount = fresh;
        tier.titleMatchCount = matches;
        tier.totalApps = int(slice.size());
        tiers.append(tier);
    }
    return tiers;
}

// Runs the chain on the full list, so no separate result count is passed. Empty results return
// default metrics without any scoring.
KeywordMetrics KeywordMetricsCalculator::calculate(const QString &keyword, const QList<AppleApp> &results) const
{
    KeywordMetrics metrics;
    if (results.isEmpty()) {
        return metrics;
    }
    const int popularity = estimatePopularity(keyword, results);
    Difficulty difficulty = estimateDifficulty(keyword, results, std::nullopt);
    metrics.popularity = popularity;
    metrics.difficulty = difficulty.difficulty;
    metrics.opportunity = opportunityScore(popularity, difficulty.difficulty);
    metrics.classification = classify(popularity, difficulty.difficulty);
    // Only the breakdown is moved out; the integer beside it stays valid for the tiers below.
    metrics.difficultyBreakdown = std::move(difficulty.breakdown);
    metrics.rankingTiers = rankingTiers(keyword, results, difficulty.difficulty);
    return metrics;
}

} // namespace obrel
