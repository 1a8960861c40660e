#pragma once

#include "KeywordCurves.h"

#include "Model/AppleApp.h"
#include "Model/KeywordMetrics.h"
#include "Platform/Clock.h"

#include <QList>
#include <QString>

#include <optional>

namespace obrel {

class KeywordMetricsCalculatorProtocol {
public:
    virtual ~KeywordMetricsCalculatorProtocol() = default;
    virtual KeywordMetrics calculate(const QString &keyword, const QList<AppleApp> &results) const = 0;
};

// Scores a keyword from the App Store's ordered search results: popularity,
// difficulty with its breakdown, opportunity, classification, ranking tiers.
// Every score is computed in double precision, truncated toward zero, then
// clamped. Reads the wall clock only for ages.
class KeywordMetricsCalculator final : public KeywordMetricsCalculatorProtocol {
public:
    explicit KeywordMetricsCalculator(const Clock &clock = SystemClock::shared()) : m_clock(&clock) {}

    struct TitleEvidence {
        bool exactPhrase = false;
        bool allWords = false;
        double score = 0;

        bool isMatch() const { return exactPhrase || allWords; }
    };

    struct Difficulty {
        int difficulty = 0;
        decltype(KeywordMetrics::difficultyBreakdown) breakdown;
    };

    KeywordMetrics calculate(const QString &keyword, const QList<AppleApp> &results) const override;

    static TitleEvidence titleEvidence(const QString &keyword, const QString &title);
    static TitleEvidence titleEvidence(const QString &keyword, const AppleApp &app)
    {
        return titleEvidence(keyword, app.name);
    }
    static int estimatePopularity(const QString &keyword, const QList<AppleApp> &results);
    Difficulty estimateDifficulty(const QString &keyword, const QList<AppleApp> &results,
                                  std::optional<qint64> resultCount) const;
    static bool isDominatedByBrand(const QString &keyword, const QList<AppleApp> &results);
    static int opportunityScore(int popularity, int difficulty);
    static QString classify(int popularity, int difficulty);
    QList<RankingTier> rankingTiers(const QString &keyword, const QList<AppleApp> &results, int difficulty) const;

    // "Very Easy" … "Extreme" for a tier score.
    static QString interpretation(int score);

private:
    const Clock *m_clock;
};

} // namespace obrel
