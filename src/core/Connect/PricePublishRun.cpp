/*
 * Turns price publishing runs and their per-territory results into JSON and back, gives their
 * status enums as text, and hashes both records. A run carries its results in `items`, so writing,
 * reading or hashing a run takes in the results too. The JSON keys, the positional order in each
 * fromJson and the field lists of the hashes are written out by hand, so a new struct field has to
 * be added in each of those places.
 */
#include "PricePublishRun.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

QString rawValue(TerritoryPublishStatus value)
{
    using S = TerritoryPublishStatus;
    switch (value) {
    case S::pending: return QStringLiteral("pending");
    case S::publishing: return QStringLiteral("publishing");
    case S::succeeded: return QStringLiteral("succeeded");
    case S::failed: return QStringLiteral("failed");
    case S::verificationRequired: return QStringLiteral("verificationRequired");
    case S::cancelled: return QStringLiteral("cancelled");
    }
    // With no default in the switch, a compiler can warn about an enumerator left out. A value
    // outside the enum, such as one cast from an int, ends up here and gives a null string.
    return {};
}

QString rawValue(PricePublishRun::Status value)
{
    using S = PricePublishRun::Status;
    switch (value) {
    case S::running: return QStringLiteral("running");
    case S::succeeded: return QStringLiteral("succeeded");
    case S::partial: return QStringLiteral("partial");
    case S::cancelled: return QStringLiteral("cancelled");
    case S::failed: return QStringLiteral("failed");
    }
    return {};
}

// The keys must stay the same as the ones fromJson asks for; renaming one on this side alone
// leaves the reader looking for a key that is no longer written.
Json TerritoryPublishResult::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "runID", runID);
    json::put(json, "localizedPriceID", localizedPriceID);
    json::put(json, "territoryID", territoryID);
    json::put(json, "countryName", countryName);
    json::put(json, "pricePointID", pricePointID);
    json::put(json, "customerPrice", customerPrice);
    json::put(json, "status", status);
    json::put(json, "appleResourceID", appleResourceID);
    json::put(json, "errorMessage", errorMessage);
    json::put(json, "createdAt", createdAt);
    json::put(json, "updatedAt", updatedAt);
    return json;
}

TerritoryPublishResult TerritoryPublishResult::fromJson(const Json &json)
{
    // The braces fill the members by position, so these calls must follow the declaration order in
    // the struct. The first three are all QUuid: swapping runID and localizedPriceID would still
    // compile and would mix up the ids.
    return TerritoryPublishResult{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "runID"),
        json::get<QUuid>(json, "localizedPriceID"),
        json::get<QString>(json, "territoryID"),
        json::get<QString>(json, "countryName"),
        json::get<QString>(json, "pricePointID"),
        json::get<Decimal>(json, "customerPrice"),
        json::get<TerritoryPublishStatus>(json, "status"),
        json::getOptional<QString>(json, "appleResourceID"),
        json::getOptional<QString>(json, "errorMessage"),
        json::get<QDateTime>(json, "createdAt"),
        json::get<QDateTime>(json, "updatedAt"),
    };
}

size_t qHash(const TerritoryPublishResult &v, size_t seed)
{
    // Takes in the same twelve fields that the defaulted operator== compares. A field hashed here
    // but ignored by equality would let equal results land in different hash buckets.
    return hashFields(seed, v.id, v.runID, v.localizedPriceID, v.territoryID, v.countryName, v.pricePointID,
                      v.customerPrice, v.status, v.appleResourceID, v.errorMessage, v.createdAt, v.updatedAt);
}

Json PricePublishRun::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "appID", appID);
    json::put(json, "planID", planID);
    json::put(json, "targetID", targetID);
    json::put(json, "targetKind", targetKind);
    json::put(json, "subscriptionID", subscriptionID);
    json::put(json, "existingSubscriberPolicy", existingSubscriberPolicy);
    json::put(json, "status", status);
    json::put(json, "territoryCount", territoryCount);
    json::put(json, "effectiveDate", effectiveDate);
    json::put(json, "appPriceScheduleID", appPriceScheduleID);
    json::put(json, "errorMessage", errorMessage);
    json::put(json, "startedAt", startedAt);
    json::put(json, "completedAt", completedAt);
    json::put(json, "items", items);
    return json;
}

PricePublishRun PricePublishRun::fromJson(const Json &json)
{
    // Filled by position like the territory result: four QUuid values come first, so the compiler
    // would not notice two of them changing places. Members declared std::optional are read with
    // getOptional, for example completedAt, which a new run leaves empty.
    return PricePublishRun{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "appID"),
        json::get<QUuid>(json, "planID"),
        json::get<QUuid>(json, "targetID"),
        json::get<PricingTargetKind>(json, "targetKind"),
        json::getOptional<QString>(json, "subscriptionID"),
        json::getOptional<ExistingSubscriberPolicy>(json, "existingSubscriberPolicy"),
        json::get<Status>(json, "status"),
        json::get<int>(json, "territoryCount"),
        json::get<QString>(json, "effectiveDate"),
        json::getOptional<QString>(json, "appPriceScheduleID"),
        json::getOptional<QString>(json, "errorMessage"),
        json::get<QDateTime>(json, "startedAt"),
        json::getOptional<QDateTime>(json, "completedAt"),
        json::get<QList<TerritoryPublishResult>>(json, "items"),
    };
}

size_t qHash(const PricePublishRun &v, size_t seed)
{
    // `items` is part of the hash as it is part of equality, so a change to one territory's status
    // changes what the run is equal to. A run used as a hash key must therefore not be modified in
    // place.
    return hashFields(seed, v.id, v.appID, v.planID, v.targetID, v.targetKind, v.subscriptionID,
                      v.existingSubscriberPolicy, v.status, v.territoryCount, v.effectiveDate, v.appPriceScheduleID,
                      v.errorMessage, v.startedAt, v.completedAt, v.items);
}

} // namespace obrel
