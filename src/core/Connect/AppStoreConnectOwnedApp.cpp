/*
 * Converts an app record to and from a JSON object with the same three keys, and hashes the fields
 * that its equality compares, so equal values hash alike.
 */
#include "AppStoreConnectOwnedApp.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

Json AppStoreConnectOwnedApp::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "name", name);
    json::put(json, "bundleID", bundleID);
    return json;
}

AppStoreConnectOwnedApp AppStoreConnectOwnedApp::fromJson(const Json &json)
{
    return AppStoreConnectOwnedApp{
        json::get<QString>(json, "id"),
        json::get<QString>(json, "name"),
        json::get<QString>(json, "bundleID"),
    };
}

size_t qHash(const AppStoreConnectOwnedApp &v, size_t seed)
{
    return hashFields(seed, v.id, v.name, v.bundleID);
}

} // namespace obrel
