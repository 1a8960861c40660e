/*
 * Builds the same values on each call, without clock or randomness, so that runs using them write
 * equal content.
 */
#pragma once

// What a keyword's snapshot in the benchmarks holds: 200 competitors and
// fixed metrics (the bare save writes the same figures).
#include "Model/AppleApp.h"
#include "Model/KeywordMetrics.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace obrel::bench {

constexpr int snapshotCompetitorCount = 200;

// The competitors, their track ids counted on from `firstTrackID`.
inline QList<AppleApp> snapshotCompetitors(qint64 firstTrackID = 100001)
{
    QList<AppleApp> results;
    for (int i = 1; i <= snapshotCompetitorCount; ++i) {
        AppleApp app;
        // With the default start the ids run from 100001 (i = 1) to 100200 (i = 200). Set before
        // the store URL, which contains it.
        app.trackID = firstTrackID + i - 1;
        app.name = QStringLiteral("Competitor %1").arg(i);
        // Sellers repeat: i = 1 and i = 38 both give "Seller 1", so there are 37 distinct names.
        app.sellerName = QStringLiteral("Seller %1").arg(i % 37);
        app.artworkURL100 = QStringLiteral("https://is1-ssl.example.com/image/thumb/%1/100x100bb.jpg").arg(i);
        app.storeURL = QStringLiteral("https://apps.example.com/us/app/id%1").arg(app.trackID);
        app.averageRating = 4.2;
        app.ratingCount = 1000 + i;
        app.primaryGenreName = QStringLiteral("Productivity");
        app.formattedPrice = QStringLiteral("Free");
        app.releaseDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        app.currentVersionReleaseDate = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        results.append(app);
    }
    return results;
}

inline KeywordMetrics snapshotMetrics()
{
    // BareSnapshotSave::save() holds these figures as literals, including the breakdown as JSON
    // text; change both together.
    KeywordMetrics m;
    m.popularity = 40;
    m.difficulty = 55;
    m.opportunity = 30;
    m.classification = QStringLiteral("Competitive");
    m.difficultyBreakdown.insert(QStringLiteral("reviews"), 0.4);
    m.difficultyBreakdown.insert(QStringLiteral("titles"), 0.6);
    return m;
}

} // namespace obrel::bench
