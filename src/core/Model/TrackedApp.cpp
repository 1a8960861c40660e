/*
 * Maps one library app to a JSON object and back, and hashes it. Both directions name the same
 * seventeen keys, and the hash takes in the same seventeen members that the defaulted operator==
 * compares, so a new member belongs in all three functions.
 */
#include "TrackedApp.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json TrackedApp::toJson() const
{
    Json j = Json::object();
    json::put(j, "id", id);
    json::put(j, "kind", kind);
    json::put(j, "folderID", folderID);
    json::put(j, "trackID", trackID);
    json::put(j, "name", name);
    json::put(j, "bundleID", bundleID);
    json::put(j, "sellerName", sellerName);
    json::put(j, "storefront", storefront);
    json::put(j, "platform", platform);
    json::put(j, "iconURL", iconURL);
    json::put(j, "storeURL", storeURL);
    json::put(j, "genreName", genreName);
    json::put(j, "latestRating", latestRating);
    json::put(j, "latestRatingCount", latestRatingCount);
    json::put(j, "sortOrder", sortOrder);
    json::put(j, "createdAt", createdAt);
    json::put(j, "updatedAt", updatedAt);
    return j;
}

TrackedApp TrackedApp::fromJson(const Json &j)
{
    // Positional, in declaration order. Each member gets a value, so the defaults in the struct
    // (real, iPhone, 0) play no part when reading. Members declared std::optional are read with
    // getOptional, the others with get.
    return TrackedApp{
        json::get<QUuid>(j, "id"),
        json::get<TrackedAppKind>(j, "kind"),
        json::getOptional<QUuid>(j, "folderID"),
        json::getOptional<qint64>(j, "trackID"),
        json::get<QString>(j, "name"),
        json::getOptional<QString>(j, "bundleID"),
        json::getOptional<QString>(j, "sellerName"),
        json::get<Storefront>(j, "storefront"),
        json::get<ApplePlatform>(j, "platform"),
        json::getOptional<QString>(j, "iconURL"),
        json::getOptional<QString>(j, "storeURL"),
        json::getOptional<QString>(j, "genreName"),
        json::getOptional<double>(j, "latestRating"),
        json::getOptional<qint64>(j, "latestRatingCount"),
        json::get<qint64>(j, "sortOrder"),
        json::get<QDateTime>(j, "createdAt"),
        json::get<QDateTime>(j, "updatedAt"),
    };
}

size_t qHash(const TrackedApp &v, size_t seed)
{
    // Equal apps must hash alike for QHash and QSet, so nothing that operator== ignores may be
    // added here.
    return hashFields(seed, v.id, v.kind, v.folderID, v.trackID, v.name, v.bundleID, v.sellerName, v.storefront,
                      v.platform, v.iconURL, v.storeURL, v.genreName, v.latestRating, v.latestRatingCount,
                      v.sortOrder, v.createdAt, v.updatedAt);
}

} // namespace obrel
