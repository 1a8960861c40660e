#pragma once

#include "JsonFwd.h"
#include "SubscriptionPeriod.h"

#include <QString>

#include <optional>

namespace obrel {

// One subscription of a group, as the App Store Connect client returns it.
struct SubscriptionProduct {
    QString id;
    QString groupID;
    QString groupReferenceName;
    QString name;
    QString productID;
    SubscriptionPeriod period;
    std::optional<QString> state;

    bool operator==(const SubscriptionProduct &) const = default;

    Json toJson() const;
    static SubscriptionProduct fromJson(const Json &json);
};

size_t qHash(const SubscriptionProduct &value, size_t seed = 0);

} // namespace obrel
