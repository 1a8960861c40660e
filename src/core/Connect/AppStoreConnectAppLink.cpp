/*
 * Converts an app link to and from a JSON object and hashes it, with the same seven key names in
 * both directions.
 */
#include "AppStoreConnectAppLink.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

Json AppStoreConnectAppLink::toJson() const
{
    Json json = Json::object();
    json::put(json, "appID", appID);
    json::put(json, "accountID", accountID);
    json::put(json, "appStoreConnectAppID", appStoreConnectAppID);
    json::put(json, "bundleID", bundleID);
    json::put(json, "appName", appName);
    json::put(json, "linkedAt", linkedAt);
    json::put(json, "lastSyncedAt", lastSyncedAt);
    return json;
}

AppStoreConnectAppLink AppStoreConnectAppLink::fromJson(const Json &json)
{
    // Filled by position: the two ids, the three strings or the two dates could be swapped among
    // themselves and still compile.
    return AppStoreConnectAppLink{
        json::get<QUuid>(json, "appID"),
        json::get<QUuid>(json, "accountID"),
        json::get<QString>(json, "appStoreConnectAppID"),
        json::get<QString>(json, "bundleID"),
        json::get<QString>(json, "appName"),
        json::get<QDateTime>(json, "linkedAt"),
        json::get<QDateTime>(json, "lastSyncedAt"),
    };
}

size_t qHash(const AppStoreConnectAppLink &v, size_t seed)
{
    // lastSyncedAt counts here as in operator==, so a link used as a key in a QSet or QHash has to
    // be removed and inserted again when its sync time changes.
    return hashFields(seed, v.appID, v.accountID, v.appStoreConnectAppID, v.bundleID, v.appName, v.linkedAt,
                      v.lastSyncedAt);
}

} // namespace obrel
