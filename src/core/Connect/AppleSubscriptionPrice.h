#pragma once

#include "Model/JsonFwd.h"

#include <QString>

#include <optional>

namespace obrel {

// An existing price of a subscription as App Store Connect returns it; never stored.
struct AppleSubscriptionPrice {
    QString id;
    std::optional<QString> territoryID;
    std::optional<QString> pricePointID;
    std::optional<QString> startDate;  // as App Store Connect wrote it
    std::optional<bool> preserveCurrentPrice;

    bool operator==(const AppleSubscriptionPrice &) const = default;

    Json toJson() const;
    static AppleSubscriptionPrice fromJson(const Json &json);
};

size_t qHash(const AppleSubscriptionPrice &value, size_t seed = 0);

} // namespace obrel
