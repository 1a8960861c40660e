/*
 * Compares, serializes and hashes one generated proposal, leaving its nested texts to
 * AppStoreMetadata. Its own texts follow the same rule of canonical equivalence.
 */
#include "AppStoreMetadataPackage.h"

#include "CanonicalText.h"
#include "Model/Json.h"

#include "Model/Hashing.h"

namespace obrel {

bool AppStoreMetadataPackage::operator==(const AppStoreMetadataPackage &o) const
{
    // Keyword order counts: {"run", "walk"} and {"walk", "run"} make two packages unequal.
    return sameText(kind, o.kind) && metadata == o.metadata && sameText(coveredKeywords, o.coveredKeywords)
        && sameText(rationale, o.rationale);
}

Json AppStoreMetadataPackage::toJson() const
{
    Json json = Json::object();
    json::put(json, "kind", kind);
    json::put(json, "metadata", metadata);
    json::put(json, "coveredKeywords", coveredKeywords);
    json::put(json, "rationale", rationale);
    return json;
}

AppStoreMetadataPackage AppStoreMetadataPackage::fromJson(const Json &json)
{
    return AppStoreMetadataPackage{
        json::get<QString>(json, "kind"),
        json::get<AppStoreMetadata>(json, "metadata"),
        json::get<QList<QString>>(json, "coveredKeywords"),
        json::get<QString>(json, "rationale"),
    };
}

size_t qHash(const AppStoreMetadataPackage &v, size_t seed)
{
    // metadata goes in without canonicalText because its own qHash already normalizes its texts.
    return hashFields(seed, canonicalText(v.kind), v.metadata, canonicalText(v.coveredKeywords),
                      canonicalText(v.rationale));
}

} // namespace obrel
