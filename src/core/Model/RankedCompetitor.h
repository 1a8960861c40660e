/*
 * Declares the stored form of one search result, with the snapshot it belongs to, its rank and
 * whatever store details were available.
 */
#pragma once

#include "Instant.h"
#include "JsonFwd.h"
#include "Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// One app of a keyword's search results, kept with a snapshot.
struct RankedCompetitor {
    QUuid id;
    QUuid snapshotID;
    qint64 trackID = 0;
    // The default 0 lies outside the valid range and marks a record whose position was not filled
    // in.
    int position = 0;  // 1-based
    QString name;
    std::optional<QString> sellerName;
    std::optional<QString> iconURL;
    std::optional<QString> storeURL;
    std::optional<double> averageRating;
    std::optional<qint64> ratingCount;
    std::optional<QString> genreName;
    std::optional<QString> formattedPrice;
    std::optional<QDateTime> releaseDate;
    std::optional<QDateTime> currentVersionReleaseDate;

    // Compares the ids too, so equal store details alone do not make two records equal.
    bool operator==(const RankedCompetitor &) const = default;

    Json toJson() const;
    static RankedCompetitor fromJson(const Json &json);
};

size_t qHash(const RankedCompetitor &value, size_t seed = 0);

} // namespace obrel
