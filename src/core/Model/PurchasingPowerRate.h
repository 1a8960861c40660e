/*
 * Declares one country's purchasing-power factor, which may be missing together with or apart from
 * its observation year.
 */
#pragma once

#include "Decimal.h"
#include "JsonFwd.h"

#include <QString>

#include <optional>

namespace obrel {

// One country of the purchasing-power dataset; identified by its territory.
struct PurchasingPowerRate {
    QString iso2Code;
    QString appleTerritoryID;
    QString countryName;
    QString currencyCode;
    std::optional<Decimal> factor;
    std::optional<qint64> observationYear;

    // Returns a reference into this rate, so it must not outlive the rate; the JSON has no
    // separate id.
    const QString &id() const { return appleTerritoryID; }

    bool operator==(const PurchasingPowerRate &) const = default;

    Json toJson() const;
    static PurchasingPowerRate fromJson(const Json &json);
};

size_t qHash(const PurchasingPowerRate &value, size_t seed = 0);

} // namespace obrel
