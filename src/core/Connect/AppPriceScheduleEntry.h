#pragma once

#include "Model/Decimal.h"
#include "Model/JsonFwd.h"
#include "Model/Uuid.h"

#include <QString>
#include <QUuid>

namespace obrel {

// One validated App Store price that goes into an app price schedule or a
// subscription price request; built from a validated localized price.
struct AppPriceScheduleEntry {
    QUuid localizedPriceID;
    QString territoryID;
    QString countryName;
    QString currencyCode;
    Decimal customerPrice;
    QString pricePointID;

    bool operator==(const AppPriceScheduleEntry &) const = default;

    Json toJson() const;
    static AppPriceScheduleEntry fromJson(const Json &json);
};

size_t qHash(const AppPriceScheduleEntry &value, size_t seed = 0);

} // namespace obrel
