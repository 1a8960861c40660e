/*
 * Compares, serializes and hashes the nine App Store texts of one locale. Equality and hash both
 * work on canonically equivalent text, while toJson writes the strings unchanged, so two equal
 * values can still have different stored forms.
 */
#include "AppStoreMetadata.h"

#include "CanonicalText.h"
#include "Model/Json.h"

#include "Model/Hashing.h"

namespace obrel {

bool AppStoreMetadata::operator==(const AppStoreMetadata &o) const
{
    return sameText(title, o.title) && sameText(subtitle, o.subtitle) && sameText(keywords, o.keywords)
        && sameText(description, o.description) && sameText(promotionalText, o.promotionalText)
        && sameText(whatsNew, o.whatsNew) && sameText(supportURL, o.supportURL)
        && sameText(marketingURL, o.marketingURL) && sameText(privacyPolicyURL, o.privacyPolicyURL);
}

Json AppStoreMetadata::toJson() const
{
    Json json = Json::object();
    // The order of these calls sets the key order of the stored form, so moving one changes the
    // written text even when no value has changed.
    json::put(json, "title", title);
    json::put(json, "subtitle", subtitle);
    json::put(json, "keywords", keywords);
    json::put(json, "description", description);
    json::put(json, "promotionalText", promotionalText);
    json::put(json, "whatsNew", whatsNew);
    json::put(json, "supportURL", supportURL);
    json::put(json, "marketingURL", marketingURL);
    json::put(json, "privacyPolicyURL", privacyPolicyURL);
    return json;
}

AppStoreMetadata AppStoreMetadata::fromJson(const Json &json)
{
    // All nine members are QString, so the compiler catches no mix-up here: the calls must match
    // the declaration order exactly.
    return AppStoreMetadata{
        json::get<QString>(json, "title"),
        json::get<QString>(json, "subtitle"),
        json::get<QString>(json, "keywords"),
        json::get<QString>(json, "description"),
        json::get<QString>(json, "promotionalText"),
        json::get<QString>(json, "whatsNew"),
        json::get<QString>(json, "supportURL"),
        json::get<QString>(json, "marketingURL"),
        json::get<QString>(json, "privacyPolicyURL"),
    };
}

size_t qHash(const AppStoreMetadata &v, size_t seed)
{
    // Normalizes each text to match operator==; leaving out canonicalText for one of them would
    // let equal metadata hash differently.
    return hashFields(seed, canonicalText(v.title), canonicalText(v.subtitle), canonicalText(v.keywords),
                      canonicalText(v.description), canonicalText(v.promotionalText), canonicalText(v.whatsNew),
                      canonicalText(v.supportURL), canonicalText(v.marketingURL),
                      canonicalText(v.privacyPolicyURL));
}

} // namespace obrel
