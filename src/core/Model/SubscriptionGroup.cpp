/*
 * Converts subscription products and subscription groups to and from JSON objects, and hashes
 * both. A group holds its products as a list under "subscriptions". toJson and fromJson rely on
 * the same key spellings, so a key changed in one has to change in the other for a value to
 * survive the round trip.
 */
#include "SubscriptionGroup.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json SubscriptionProduct::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "groupID", groupID);
    json::put(json, "groupReferenceName", groupReferenceName);
    json::put(json, "name", name);
    json::put(json, "productID", productID);
    json::put(json, "period", period);
    json::put(json, "state", state);
    return json;
}

SubscriptionProduct SubscriptionProduct::fromJson(const Json &json)
{
    // Filled by position: the order must follow the member declarations, and since five of the
    // seven are QString, two swapped lines would still compile.
    return SubscriptionProduct{
        json::get<QString>(json, "id"),
        json::get<QString>(json, "groupID"),
        json::get<QString>(json, "groupReferenceName"),
        json::get<QString>(json, "name"),
        json::get<QString>(json, "productID"),
        json::get<SubscriptionPeriod>(json, "period"),
        json::getOptional<QString>(json, "state"),
    };
}

size_t qHash(const SubscriptionProduct &v, size_t seed)
{
    return hashFields(seed, v.id, v.groupID, v.groupReferenceName, v.name, v.productID, v.period, v.state);
}

Json SubscriptionGroup::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "referenceName", referenceName);
    json::put(json, "subscriptions", subscriptions);
    return json;
}

SubscriptionGroup SubscriptionGroup::fromJson(const Json &json)
{
    return SubscriptionGroup{
        json::get<QString>(json, "id"),
        json::get<QString>(json, "referenceName"),
        json::get<QList<SubscriptionProduct>>(json, "subscriptions"),
    };
}

size_t qHash(const SubscriptionGroup &v, size_t seed)
{
    return hashFields(seed, v.id, v.referenceName, v.subscriptions);
}

} // namespace obrel
