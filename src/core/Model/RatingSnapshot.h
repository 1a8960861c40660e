#pragma once

#include "Instant.h"
#include "JsonFwd.h"
#include "Storefront.h"
#include "Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// One app's ratings in one storefront on one day, filled field by field from a
// lookup result (no fallback between overall and current-version values).
struct RatingSnapshot {
    QUuid id;
    QUuid appID;
    Storefront storefront;
    QString snapshotDay;  // "yyyy-MM-dd" of capturedAt in the user's time zone
    QDateTime capturedAt;
    std::optional<double> averageRating;
    std::optional<qint64> ratingCount;
    std::optional<double> currentVersionAverage;
    std::optional<qint64> currentVersionCount;

    bool operator==(const RatingSnapshot &) const = default;

    Json toJson() const;
    static RatingSnapshot fromJson(const Json &json);
};

size_t qHash(const RatingSnapshot &value, size_t seed = 0);

} // namespace obrel
