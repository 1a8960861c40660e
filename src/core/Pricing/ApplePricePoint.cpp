/*
 * Converts a price point to and from a JSON object and hashes it; both JSON methods must use the
 * same keys, or a written point cannot be read back.
 */
#include "ApplePricePoint.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

Json ApplePricePoint::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "appleTerritoryID", appleTerritoryID);
    json::put(json, "customerPrice", customerPrice);
    json::put(json, "currencyCode", currencyCode);
    return json;
}

ApplePricePoint ApplePricePoint::fromJson(const Json &json)
{
    return ApplePricePoint{
        json::get<QString>(json, "id"),
        json::get<QString>(json, "appleTerritoryID"),
        json::get<Decimal>(json, "customerPrice"),
        json::get<QString>(json, "currencyCode"),
    };
}

size_t qHash(const ApplePricePoint &v, size_t seed)
{
    // Covers the same fields that the defaulted operator== compares.
    return hashFields(seed, v.id, v.appleTerritoryID, v.customerPrice, v.currencyCode);
}

} // namespace obrel
