/*
 * Converts a pricing plan and its localized prices to and from JSON and hashes them. A plan owns
 * its prices as a list, so writing or reading a plan carries the countries' prices along with it.
 * Writer and reader must agree on the member names, since those strings are the only link between
 * the two directions. A missing price or year is kept as "no value" and is not replaced by zero.
 */
#include "PricingPlan.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json LocalizedPrice::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "planID", planID);
    json::put(json, "iso2Code", iso2Code);
    json::put(json, "appleTerritoryID", appleTerritoryID);
    json::put(json, "countryName", countryName);
    json::put(json, "currencyCode", currencyCode);
    json::put(json, "pppFactor", pppFactor);
    json::put(json, "observationYear", observationYear);
    json::put(json, "calculatedPrice", calculatedPrice);
    json::put(json, "overridePrice", overridePrice);
    json::put(json, "applePricePointID", applePricePointID);
    json::put(json, "appleCustomerPrice", appleCustomerPrice);
    json::put(json, "mappingStatus", mappingStatus);
    json::put(json, "validatedAt", validatedAt);
    json::put(json, "validationError", validationError);
    return json;
}

// The braces fill the fields by position, so this list must follow the declaration order of the
// struct. Swapping two neighbours of one type, such as countryName and currencyCode, would still
// compile and silently exchange their values. mappingStatus is read as a required member, so the
// struct's needsValidation default does not stand in for it here.
LocalizedPrice LocalizedPrice::fromJson(const Json &json)
{
    return LocalizedPrice{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "planID"),
        json::get<QString>(json, "iso2Code"),
        json::get<QString>(json, "appleTerritoryID"),
        json::get<QString>(json, "countryName"),
        json::get<QString>(json, "currencyCode"),
        json::getOptional<Decimal>(json, "pppFactor"),
        json::getOptional<qint64>(json, "observationYear"),
        json::getOptional<Decimal>(json, "calculatedPrice"),
        json::getOptional<Decimal>(json, "overridePrice"),
        json::getOptional<QString>(json, "applePricePointID"),
        json::getOptional<Decimal>(json, "appleCustomerPrice"),
        json::get<ApplePriceMappingStatus>(json, "mappingStatus"),
        json::getOptional<QDateTime>(json, "validatedAt"),
        json::getOptional<QString>(json, "validationError"),
    };
}

// Uses the same fields as the defaulted operator==, so equal prices hash alike. A new field
// belongs in both JSON methods as well as here.
size_t qHash(const LocalizedPrice &v, size_t seed)
{
    return hashFields(seed, v.id, v.planID, v.iso2Code, v.appleTerritoryID, v.countryName, v.currencyCode,
                      v.pppFactor, v.observationYear, v.calculatedPrice, v.overridePrice, v.applePricePointID,
                      v.appleCustomerPrice, v.mappingStatus, v.validatedAt, v.validationError);
}

Json PricingPlan::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "appID", appID);
    json::put(json, "targetID", targetID);
    json::put(json, "basePriceUSD", basePriceUSD);
    json::put(json, "sourceIndicator", sourceIndicator);
    json::put(json, "datasetVersion", datasetVersion);
    json::put(json, "datasetYear", datasetYear);
    json::put(json, "createdAt", createdAt);
    json::put(json, "updatedAt", updatedAt);
    json::put(json, "prices", prices);
    return json;
}

// Positional like the reader above: id, appID and targetID share one type, so the compiler cannot
// catch a wrong order. An empty prices array gives a plan without prices.
PricingPlan PricingPlan::fromJson(const Json &json)
{
    return PricingPlan{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "appID"),
        json::get<QUuid>(json, "targetID"),
        json::get<Decimal>(json, "basePriceUSD"),
        json::get<QString>(json, "sourceIndicator"),
        json::get<QString>(json, "datasetVersion"),
        json::get<qint64>(json, "datasetYear"),
        json::get<QDateTime>(json, "createdAt"),
        json::get<QDateTime>(json, "updatedAt"),
        json::get<QList<LocalizedPrice>>(json, "prices"),
    };
}

size_t qHash(const PricingPlan &v, size_t seed)
{
    return hashFields(seed, v.id, v.appID, v.targetID, v.basePriceUSD, v.sourceIndicator, v.datasetVersion,
                      v.datasetYear, v.createdAt, v.updatedAt, v.prices);
}

} // namespace obrel
