#pragma once

#include "JsonFwd.h"
#include "RankingTier.h"

#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace obrel {

// Difficulty factors keyed by name; all values finite.
using DifficultyBreakdown = QMap<QString, double>;

// The scores of one keyword from its search results. A search without apps
// gives no scores, an empty breakdown and no tiers.
struct KeywordMetrics {
    std::optional<int> popularity;
    std::optional<int> difficulty;
    std::optional<int> opportunity;
    std::optional<QString> classification;
    DifficultyBreakdown difficultyBreakdown;
    QList<RankingTier> rankingTiers;

    bool operator==(const KeywordMetrics &) const = default;

    Json toJson() const;
    static KeywordMetrics fromJson(const Json &json);
};

size_t qHash(const KeywordMetrics &value, size_t seed = 0);

// The stored breakdown text: a compact JSON object of factor numbers, "{}" when empty.
QString encodeBreakdown(const DifficultyBreakdown &breakdown);

template <>
struct JsonCoder<DifficultyBreakdown> {
    static Json encode(const DifficultyBreakdown &breakdown);
    static DifficultyBreakdown decode(const Json &json);
};

} // namespace obrel
