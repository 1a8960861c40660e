/*
 * Converts the API key record to and from a JSON object and hashes it. Both directions use the
 * same ten key names, so a name changed in one alone breaks the round trip.
 */
#include "AppStoreConnectAccount.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

Json AppStoreConnectAccount::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "label", label);
    json::put(json, "issuerID", issuerID);
    json::put(json, "keyID", keyID);
    json::put(json, "privateKeyFilename", privateKeyFilename);
    json::put(json, "privateKeyFingerprint", privateKeyFingerprint);
    json::put(json, "verificationStatus", verificationStatus);
    json::put(json, "lastVerifiedAt", lastVerifiedAt);
    json::put(json, "createdAt", createdAt);
    json::put(json, "updatedAt", updatedAt);
    return json;
}

AppStoreConnectAccount AppStoreConnectAccount::fromJson(const Json &json)
{
    // Filled by position in the header's order: the five strings from label to
    // privateKeyFingerprint, or the two closing dates, could be swapped without a compile error.
    // Only lastVerifiedAt is read as optional, so a record without a verification time still
    // loads.
    return AppStoreConnectAccount{
        json::get<QUuid>(json, "id"),
        json::get<QString>(json, "label"),
        json::get<QString>(json, "issuerID"),
        json::get<QString>(json, "keyID"),
        json::get<QString>(json, "privateKeyFilename"),
        json::get<QString>(json, "privateKeyFingerprint"),
        json::get<AppStoreConnectVerificationStatus>(json, "verificationStatus"),
        json::getOptional<QDateTime>(json, "lastVerifiedAt"),
        json::get<QDateTime>(json, "createdAt"),
        json::get<QDateTime>(json, "updatedAt"),
    };
}

size_t qHash(const AppStoreConnectAccount &v, size_t seed)
{
    // Takes in the status and the times as operator== does, so a changed updatedAt makes a
    // different key in a hashed container.
    return hashFields(seed, v.id, v.label, v.issuerID, v.keyID, v.privateKeyFilename, v.privateKeyFingerprint,
                      v.verificationStatus, v.lastVerifiedAt, v.createdAt, v.updatedAt);
}

} // namespace obrel
