#pragma once

#include "Instant.h"
#include "JsonFwd.h"
#include "RankedCompetitor.h"
#include "RankingTier.h"
#include "Uuid.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// One keyword's measurement of one day.
struct KeywordSnapshot {
    QUuid id;
    QUuid keywordID;
    QString snapshotDay;  // "yyyy-MM-dd" in the user's time zone
    QDateTime capturedAt;
    std::optional<int> estimatedPopularity;
    std::optional<int> estimatedDifficulty;
    std::optional<int> opportunity;
    std::optional<QString> classification;
    std::optional<int> position;  // the app's own 1-based position, if ranked
    int scoringVersion = 2;
    QString breakdownJSON;  // written once, never parsed back
    QList<RankingTier> rankingTiers;
    QList<RankedCompetitor> competitors;  // ascending position; maybe only the first few
    std::optional<int> competitorCount;   // all ranked apps stored for the snapshot

    bool operator==(const KeywordSnapshot &) const = default;

    Json toJson() const;
    static KeywordSnapshot fromJson(const Json &json);
};

size_t qHash(const KeywordSnapshot &value, size_t seed = 0);

} // namespace obrel
