/*
 * Holds the record of one app as a plain value: its identity, its App Store details, and its sort
 * order and times in the library. Two records are equal only when each member matches, the times
 * and ratings included.
 */
#pragma once

#include "ApplePlatform.h"
#include "Instant.h"
#include "JsonFwd.h"
#include "Storefront.h"
#include "TrackedAppKind.h"
#include "Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// One app in the library.
struct TrackedApp {
    QUuid id;
    TrackedAppKind kind = TrackedAppKind::real;
    std::optional<QUuid> folderID;
    std::optional<qint64> trackID;  // App Store id; absent for a temporary app
    QString name;
    std::optional<QString> bundleID;
    std::optional<QString> sellerName;
    Storefront storefront;
    ApplePlatform platform = ApplePlatform::iPhone;
    std::optional<QString> iconURL;
    std::optional<QString> storeURL;
    std::optional<QString> genreName;
    std::optional<double> latestRating;
    std::optional<qint64> latestRatingCount;
    qint64 sortOrder = 0;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const TrackedApp &) const = default;

    Json toJson() const;
    // Reads the keys toJson writes; the member order above is also the order of its initializer
    // list.
    static TrackedApp fromJson(const Json &json);
};

size_t qHash(const TrackedApp &value, size_t seed = 0);

} // namespace obrel
