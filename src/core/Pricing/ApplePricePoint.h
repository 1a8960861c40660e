#pragma once

#include "Model/Decimal.h"
#include "Model/JsonFwd.h"

#include <QString>

namespace obrel {

// One App Store Connect price point of a territory.
struct ApplePricePoint {
    QString id;
    QString appleTerritoryID;
    Decimal customerPrice;
    QString currencyCode;

    bool operator==(const ApplePricePoint &) const = default;

    Json toJson() const;
    static ApplePricePoint fromJson(const Json &json);
};

size_t qHash(const ApplePricePoint &value, size_t seed = 0);

} // namespace obrel
