#pragma once

#include "Model/AppleApp.h"
#include "Model/KeywordMetrics.h"

#include <QList>
#include <QString>

namespace obrel::bench {

// What each keyword of a benchmark's library measured today: ten competitors
// and one set of figures.
inline QList<AppleApp> measuredCompetitors()
{
    QList<AppleApp> competitors;
    for (int i = 1; i <= 10; ++i) {
        AppleApp competitor;
        competitor.trackID = 900000 + i;
        competitor.name = QStringLiteral("Competitor %1").arg(i);
        competitor.ratingCount = 1000 * i;
        competitor.averageRating = 4.1;
        competitors.append(competitor);
    }
    return competitors;
}

inline KeywordMetrics measuredMetrics()
{
    KeywordMetrics metrics;
    metrics.popularity = 40;
    metrics.difficulty = 55;
    metrics.opportunity = 35;
    metrics.classification = QStringLiteral("Balanced");
    return metrics;
}

} // namespace obrel::bench
