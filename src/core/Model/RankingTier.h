#pragma once

#include "JsonFwd.h"

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace obrel {

// How hard it is to reach the top 5, 10 or 20 results of a keyword.
struct RankingTier {
    QString title;  // "Top 5", "Top 10" or "Top 20"; the export finds tiers by it
    int score = 0;
    QString interpretation;
    qint64 minimumReviews = 0;
    QString weakestApp;
    qint64 medianReviews = 0;
    int weakAppCount = 0;
    int freshAppCount = 0;
    int titleMatchCount = 0;
    int totalApps = 0;

    bool operator==(const RankingTier &) const = default;

    Json toJson() const;
    static RankingTier fromJson(const Json &json);
};

size_t qHash(const RankingTier &value, size_t seed = 0);

// The stored tier text: a compact JSON array of tier objects, "[]" for none.
QString encodeRankingTiers(const QList<RankingTier> &tiers);
// No value when the text is not such an array or any tier lacks a member.
std::optional<QList<RankingTier>> decodeRankingTiers(QStringView text);

} // namespace obrel
