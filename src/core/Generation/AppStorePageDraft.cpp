/*
 * Compares, serializes and hashes one locale's page, holding the pulled and the edited texts side
 * by side along with the generated proposals. Nested metadata and packages bring their own
 * equality, which ignores differences between canonically equivalent texts. Nothing here derives
 * one field from another: remoteHash is stored and read back like the other fields.
 */
#include "AppStorePageDraft.h"

#include "CanonicalText.h"
#include "Model/Json.h"

#include "Model/Hashing.h"

namespace obrel {

bool AppStorePageDraft::operator==(const AppStorePageDraft &o) const
{
    // The optional ids are equal when both are absent or both hold equivalent text; an absent id
    // never equals an empty one. This compares whole records, so to find out whether the texts
    // were edited, compare `remote` with `draft` instead.
    return id == o.id && appID == o.appID && sameText(locale, o.locale)
        && sameText(appInfoLocalizationID, o.appInfoLocalizationID)
        && sameText(versionLocalizationID, o.versionLocalizationID) && sameText(appInfoID, o.appInfoID)
        && sameText(versionID, o.versionID) && sameText(versionString, o.versionString)
        && sameText(platform, o.platform) && editable == o.editable && remote == o.remote && draft == o.draft
        && sameText(remoteHash, o.remoteHash) && generatedPackages == o.generatedPackages
        && updatedAt == o.updatedAt;
}

Json AppStorePageDraft::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "appID", appID);
    json::put(json, "locale", locale);
    json::put(json, "appInfoLocalizationID", appInfoLocalizationID);
    json::put(json, "versionLocalizationID", versionLocalizationID);
    json::put(json, "appInfoID", appInfoID);
    json::put(json, "versionID", versionID);
    json::put(json, "versionString", versionString);
    json::put(json, "platform", platform);
    json::put(json, "editable", editable);
    json::put(json, "remote", remote);
    json::put(json, "draft", draft);
    json::put(json, "remoteHash", remoteHash);
    json::put(json, "generatedPackages", generatedPackages);
    json::put(json, "updatedAt", updatedAt);
    return json;
}

AppStorePageDraft AppStorePageDraft::fromJson(const Json &json)
{
    // Positional, in member order. `remote` and `draft` have the same type and sit next to each
    // other, so swapping them would compile and present the edits as the pulled texts. The five
    // optional ids and version text carry the same risk.
    return AppStorePageDraft{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "appID"),
        json::get<QString>(json, "locale"),
        json::getOptional<QString>(json, "appInfoLocalizationID"),
        json::getOptional<QString>(json, "versionLocalizationID"),
        json::getOptional<QString>(json, "appInfoID"),
        json::getOptional<QString>(json, "versionID"),
        json::getOptional<QString>(json, "versionString"),
        json::get<QString>(json, "platform"),
        json::get<bool>(json, "editable"),
        json::get<AppStoreMetadata>(json, "remote"),
        json::get<AppStoreMetadata>(json, "draft"),
        json::get<QString>(json, "remoteHash"),
        json::get<QList<AppStoreMetadataPackage>>(json, "generatedPackages"),
        json::get<QDateTime>(json, "updatedAt"),
    };
}

size_t qHash(const AppStorePageDraft &v, size_t seed)
{
    // Mirrors operator==: the page's own texts are normalized here, while remote, draft and
    // generatedPackages rely on the hashing of their own types. A field added to the comparison
    // can be left out here at the cost of more collisions, but a field hashed here must also be
    // compared there.
    return hashFields(seed, v.id, v.appID, canonicalText(v.locale), canonicalText(v.appInfoLocalizationID),
                      canonicalText(v.versionLocalizationID), canonicalText(v.appInfoID),
                      canonicalText(v.versionID), canonicalText(v.versionString), canonicalText(v.platform),
                      v.editable, v.remote, v.draft, canonicalText(v.remoteHash), v.generatedPackages,
                      v.updatedAt);
}

} // namespace obrel
