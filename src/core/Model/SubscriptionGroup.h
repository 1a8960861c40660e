#pragma once

#include "JsonFwd.h"
#include "SubscriptionProduct.h"

#include <QList>
#include <QString>

namespace obrel {

// One subscription group of an app in App Store Connect.
struct SubscriptionGroup {
    QString id;
    QString referenceName;
    QList<SubscriptionProduct> subscriptions;

    bool operator==(const SubscriptionGroup &) const = default;

    Json toJson() const;
    static SubscriptionGroup fromJson(const Json &json);
};

size_t qHash(const SubscriptionGroup &value, size_t seed = 0);

} // namespace obrel
