/*
 * Converts one day's ratings of an app in one storefront to and from JSON and hashes them. The
 * storefront is carried as a value of its own type, not as a bare code.
 */
#include "RatingSnapshot.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json RatingSnapshot::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "appID", appID);
    json::put(json, "storefront", storefront);
    json::put(json, "snapshotDay", snapshotDay);
    json::put(json, "capturedAt", capturedAt);
    json::put(json, "averageRating", averageRating);
    json::put(json, "ratingCount", ratingCount);
    json::put(json, "currentVersionAverage", currentVersionAverage);
    json::put(json, "currentVersionCount", currentVersionCount);
    return json;
}

// Filled by position: averageRating and currentVersionAverage share a type, as do the two counts,
// so a wrong order would compile and mix overall with current-version figures. A missing rating
// stays without a value, distinct from a stored 0.
RatingSnapshot RatingSnapshot::fromJson(const Json &json)
{
    return RatingSnapshot{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "appID"),
        json::get<Storefront>(json, "storefront"),
        json::get<QString>(json, "snapshotDay"),
        json::get<QDateTime>(json, "capturedAt"),
        json::getOptional<double>(json, "averageRating"),
        json::getOptional<qint64>(json, "ratingCount"),
        json::getOptional<double>(json, "currentVersionAverage"),
        json::getOptional<qint64>(json, "currentVersionCount"),
    };
}

size_t qHash(const RatingSnapshot &v, size_t seed)
{
    return hashFields(seed, v.id, v.appID, v.storefront, v.snapshotDay, v.capturedAt, v.averageRating,
                      v.ratingCount, v.currentVersionAverage, v.currentVersionCount);
}

} // namespace obrel
