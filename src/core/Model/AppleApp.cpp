/*
 * Converts a store app to and from JSON and hashes it. toJson and fromJson meet only in the key
 * strings, so a renamed key has to change in both. The struct and both conversions list the fields
 * by hand, so a new one has to be added to all three; the defaulted equality picks it up by
 * itself.
 */
#include "AppleApp.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json AppleApp::toJson() const
{
    Json json = Json::object();
    json::put(json, "trackID", trackID);
    json::put(json, "name", name);
    json::put(json, "bundleID", bundleID);
    json::put(json, "sellerName", sellerName);
    json::put(json, "storeURL", storeURL);
    json::put(json, "artworkURL100", artworkURL100);
    json::put(json, "artworkURL512", artworkURL512);
    json::put(json, "averageRating", averageRating);
    json::put(json, "ratingCount", ratingCount);
    json::put(json, "currentVersionAverageRating", currentVersionAverageRating);
    json::put(json, "currentVersionRatingCount", currentVersionRatingCount);
    json::put(json, "primaryGenreName", primaryGenreName);
    json::put(json, "primaryGenreID", primaryGenreID);
    json::put(json, "description", description);
    json::put(json, "version", version);
    json::put(json, "releaseDate", releaseDate);
    json::put(json, "currentVersionReleaseDate", currentVersionReleaseDate);
    json::put(json, "minimumOSVersion", minimumOSVersion);
    json::put(json, "supportedDevices", supportedDevices);
    json::put(json, "formattedPrice", formattedPrice);
    json::put(json, "price", price);
    json::put(json, "currency", currency);
    json::put(json, "genres", genres);
    json::put(json, "languageCodes", languageCodes);
    return json;
}

// The track ID, the name and the three lists are read with get, the other fields with getOptional,
// matching the members declared optional. In those, no value differs from zero: an app without a
// price is not equal to one priced 0.
AppleApp AppleApp::fromJson(const Json &json)
{
    // Aggregate initialisation assigns by position, not by key, so the order must match the
    // struct. Swapping two neighbours of one type, such as artworkURL100 and artworkURL512, still
    // compiles and exchanges their values. Leaving out the last line also compiles and leaves
    // languageCodes empty.
    return AppleApp{
        json::get<qint64>(json, "trackID"),
        json::get<QString>(json, "name"),
        json::getOptional<QString>(json, "bundleID"),
        json::getOptional<QString>(json, "sellerName"),
        json::getOptional<QString>(json, "storeURL"),
        json::getOptional<QString>(json, "artworkURL100"),
        json::getOptional<QString>(json, "artworkURL512"),
        json::getOptional<double>(json, "averageRating"),
        json::getOptional<qint64>(json, "ratingCount"),
        json::getOptional<double>(json, "currentVersionAverageRating"),
        json::getOptional<qint64>(json, "currentVersionRatingCount"),
        json::getOptional<QString>(json, "primaryGenreName"),
        json::getOptional<qint64>(json, "primaryGenreID"),
        json::getOptional<QString>(json, "description"),
        json::getOptional<QString>(json, "version"),
        json::getOptional<QDateTime>(json, "releaseDate"),
        json::getOptional<QDateTime>(json, "currentVersionReleaseDate"),
        json::getOptional<QString>(json, "minimumOSVersion"),
        json::get<QList<QString>>(json, "supportedDevices"),
        json::getOptional<QString>(json, "formattedPrice"),
        json::getOptional<double>(json, "price"),
        json::getOptional<QString>(json, "currency"),
        json::get<QList<QString>>(json, "genres"),
        json::get<QList<QString>>(json, "languageCodes"),
    };
}

size_t qHash(const AppleApp &v, size_t seed)
{
    // Covers the same 24 fields as the equality, under which two records with one trackID but
    // different rating counts are unequal. A field missing here would cost only extra collisions,
    // whereas hashing something equality ignores would break lookups.
    return hashFields(seed, v.trackID, v.name, v.bundleID, v.sellerName, v.storeURL, v.artworkURL100,
                      v.artworkURL512, v.averageRating, v.ratingCount, v.currentVersionAverageRating,
                      v.currentVersionRatingCount, v.primaryGenreName, v.primaryGenreID, v.description,
                      v.version, v.releaseDate, v.currentVersionReleaseDate, v.minimumOSVersion,
                      v.supportedDevices, v.formattedPrice, v.price, v.currency, v.genres, v.languageCodes);
}

} // namespace obrel
