/*
 * Converts one ranked app of a keyword snapshot to and from JSON and hashes it. The ids, track id,
 * position and name are required when reading; the remaining store details are optional, so an app
 * with sparse details still loads.
 */
#include "RankedCompetitor.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json RankedCompetitor::toJson() const
{
    Json j = Json::object();
    json::put(j, "id", id);
    json::put(j, "snapshotID", snapshotID);
    json::put(j, "trackID", trackID);
    json::put(j, "position", position);
    json::put(j, "name", name);
    json::put(j, "sellerName", sellerName);
    json::put(j, "iconURL", iconURL);
    json::put(j, "storeURL", storeURL);
    json::put(j, "averageRating", averageRating);
    json::put(j, "ratingCount", ratingCount);
    json::put(j, "genreName", genreName);
    json::put(j, "formattedPrice", formattedPrice);
    json::put(j, "releaseDate", releaseDate);
    json::put(j, "currentVersionReleaseDate", currentVersionReleaseDate);
    return j;
}

// The order follows the struct's declaration, because the fields are filled by position.
// sellerName, iconURL and storeURL have the same type, so a mix-up would compile. Both URLs are
// taken as plain text without a check.
RankedCompetitor RankedCompetitor::fromJson(const Json &j)
{
    return RankedCompetitor{
        json::get<QUuid>(j, "id"),
        json::get<QUuid>(j, "snapshotID"),
        json::get<qint64>(j, "trackID"),
        json::get<int>(j, "position"),
        json::get<QString>(j, "name"),
        json::getOptional<QString>(j, "sellerName"),
        json::getOptional<QString>(j, "iconURL"),
        json::getOptional<QString>(j, "storeURL"),
        json::getOptional<double>(j, "averageRating"),
        json::getOptional<qint64>(j, "ratingCount"),
        json::getOptional<QString>(j, "genreName"),
        json::getOptional<QString>(j, "formattedPrice"),
        json::getOptional<QDateTime>(j, "releaseDate"),
        json::getOptional<QDateTime>(j, "currentVersionReleaseDate"),
    };
}

// Hashes the fields that the defaulted operator== compares, so two records of the same app in
// different snapshots normally hash differently.
size_t qHash(const RankedCompetitor &v, size_t seed)
{
    return hashFields(seed, v.id, v.snapshotID, v.trackID, v.position, v.name, v.sellerName, v.iconURL, v.storeURL,
                      v.averageRating, v.ratingCount, v.genreName, v.formattedPrice, v.releaseDate,
                      v.currentVersionReleaseDate);
}

} // namespace obrel
