/*
 * Maps a tracked keyword to a JSON object and back, and hashes it. The text and its normalized
 * form are stored side by side; reading takes both as written and does not derive one from the
 * other.
 */
#include "TrackedKeyword.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json TrackedKeyword::toJson() const
{
    Json j = Json::object();
    json::put(j, "id", id);
    json::put(j, "appID", appID);
    json::put(j, "text", text);
    json::put(j, "normalizedText", normalizedText);
    json::put(j, "notes", notes);
    json::put(j, "storefront", storefront);
    json::put(j, "createdAt", createdAt);
    json::put(j, "updatedAt", updatedAt);
    json::put(j, "latestSnapshot", latestSnapshot);
    return j;
}

TrackedKeyword TrackedKeyword::fromJson(const Json &j)
{
    // In declaration order, which the compiler cannot check between neighbours of one type such as
    // text, normalizedText and notes.
    return TrackedKeyword{
        json::get<QUuid>(j, "id"),
        json::get<QUuid>(j, "appID"),
        json::get<QString>(j, "text"),
        json::get<QString>(j, "normalizedText"),
        json::get<QString>(j, "notes"),
        json::get<Storefront>(j, "storefront"),
        json::get<QDateTime>(j, "createdAt"),
        json::get<QDateTime>(j, "updatedAt"),
        json::getOptional<KeywordSnapshot>(j, "latestSnapshot"),
    };
}

size_t qHash(const TrackedKeyword &v, size_t seed)
{
    return hashFields(seed, v.id, v.appID, v.text, v.normalizedText, v.notes, v.storefront, v.createdAt,
                      v.updatedAt, v.latestSnapshot);
}

} // namespace obrel
