/*
 * Turns a price entry into a JSON object and back and hashes it for Qt's hashed containers; both
 * directions rely on the same six key names.
 */
#include "AppPriceScheduleEntry.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

Json AppPriceScheduleEntry::toJson() const
{
    Json json = Json::object();
    json::put(json, "localizedPriceID", localizedPriceID);
    json::put(json, "territoryID", territoryID);
    json::put(json, "countryName", countryName);
    json::put(json, "currencyCode", currencyCode);
    json::put(json, "customerPrice", customerPrice);
    json::put(json, "pricePointID", pricePointID);
    return json;
}

AppPriceScheduleEntry AppPriceScheduleEntry::fromJson(const Json &json)
{
    // Filled by position in the header's member order; two of the four QString values could be
    // swapped and still compile.
    return AppPriceScheduleEntry{
        json::get<QUuid>(json, "localizedPriceID"),
        json::get<QString>(json, "territoryID"),
        json::get<QString>(json, "countryName"),
        json::get<QString>(json, "currencyCode"),
        json::get<Decimal>(json, "customerPrice"),
        json::get<QString>(json, "pricePointID"),
    };
}

size_t qHash(const AppPriceScheduleEntry &v, size_t seed)
{
    // Takes the same fields as the defaulted operator==; a field hashed but not compared could
    // give equal entries different hashes.
    return hashFields(seed, v.localizedPriceID, v.territoryID, v.countryName, v.currencyCode, v.customerPrice,
                      v.pricePointID);
}

} // namespace obrel
