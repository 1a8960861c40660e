/*
 * Maps the result of a page pull to a JSON object and back, and hashes it. The two ids and the
 * version text are read with getOptional, so a pull that found no app info or no version can be
 * represented.
 */
#include "AppStorePageSnapshot.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

Json AppStorePageSnapshot::toJson() const
{
    Json json = Json::object();
    json::put(json, "appInfoID", appInfoID);
    json::put(json, "versionID", versionID);
    json::put(json, "versionString", versionString);
    json::put(json, "platform", platform);
    json::put(json, "editable", editable);
    json::put(json, "drafts", drafts);
    return json;
}

AppStorePageSnapshot AppStorePageSnapshot::fromJson(const Json &json)
{
    // In declaration order; appInfoID, versionID and versionString share a type, so the compiler
    // would not notice a swap.
    return AppStorePageSnapshot{
        json::getOptional<QString>(json, "appInfoID"),
        json::getOptional<QString>(json, "versionID"),
        json::getOptional<QString>(json, "versionString"),
        json::get<QString>(json, "platform"),
        json::get<bool>(json, "editable"),
        json::get<QList<AppStorePageDraft>>(json, "drafts"),
    };
}

size_t qHash(const AppStorePageSnapshot &v, size_t seed)
{
    return hashFields(seed, v.appInfoID, v.versionID, v.versionString, v.platform, v.editable, v.drafts);
}

} // namespace obrel
