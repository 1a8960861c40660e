/*
 * Converts a subscription price to and from a JSON object, and hashes all the fields that its
 * equality compares, so equal values hash alike.
 */
#include "AppleSubscriptionPrice.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

Json AppleSubscriptionPrice::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "territoryID", territoryID);
    json::put(json, "pricePointID", pricePointID);
    json::put(json, "startDate", startDate);
    json::put(json, "preserveCurrentPrice", preserveCurrentPrice);
    return json;
}

AppleSubscriptionPrice AppleSubscriptionPrice::fromJson(const Json &json)
{
    // Filled by position, so the order must follow the member declarations. The ID is read as a
    // required value, the other four as optional ones.
    return AppleSubscriptionPrice{
        json::get<QString>(json, "id"),
        json::getOptional<QString>(json, "territoryID"),
        json::getOptional<QString>(json, "pricePointID"),
        json::getOptional<QString>(json, "startDate"),
        json::getOptional<bool>(json, "preserveCurrentPrice"),
    };
}

size_t qHash(const AppleSubscriptionPrice &v, size_t seed)
{
    return hashFields(seed, v.id, v.territoryID, v.pricePointID, v.startDate, v.preserveCurrentPrice);
}

} // namespace obrel
