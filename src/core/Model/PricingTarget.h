#pragma once

#include "Instant.h"
#include "JsonFwd.h"
#include "RawValue.h"
#include "SubscriptionPeriod.h"
#include "Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

enum class PricingTargetKind { appPurchase, subscription };

inline QString rawValue(PricingTargetKind value)
{
    switch (value) {
    case PricingTargetKind::appPurchase: return QStringLiteral("appPurchase");
    case PricingTargetKind::subscription: return QStringLiteral("subscription");
    }
    return {};
}

template <>
struct EnumCases<PricingTargetKind> {
    static constexpr PricingTargetKind values[] = {PricingTargetKind::appPurchase, PricingTargetKind::subscription};
};

// Whether App Store Connect still lists a subscription target. localOnly is a
// valid stored value that nothing sets.
enum class PricingTargetAvailability { current, removed, localOnly };

inline QString rawValue(PricingTargetAvailability value)
{
    switch (value) {
    case PricingTargetAvailability::current: return QStringLiteral("current");
    case PricingTargetAvailability::removed: return QStringLiteral("removed");
    case PricingTargetAvailability::localOnly: return QStringLiteral("localOnly");
    }
    return {};
}

template <>
struct EnumCases<PricingTargetAvailability> {
    static constexpr PricingTargetAvailability values[] = {
        PricingTargetAvailability::current, PricingTargetAvailability::removed, PricingTargetAvailability::localOnly};
};

// One priced item of a tracked app: the app purchase or one subscription.
struct PricingTarget {
    QUuid id;
    QUuid appID;
    PricingTargetKind kind = PricingTargetKind::appPurchase;
    PricingTargetAvailability availability = PricingTargetAvailability::current;
    std::optional<QString> subscriptionGroupID;
    std::optional<QString> subscriptionGroupName;
    std::optional<QString> subscriptionID;
    std::optional<QString> productID;
    QString name;
    std::optional<SubscriptionPeriod> period;
    std::optional<QString> appleState;
    std::optional<QDateTime> lastSyncedAt;
    QDateTime createdAt;
    QDateTime updatedAt;

    // "App Price" for the app purchase, the target's name otherwise.
    QString title() const;
    // Absent for the app purchase; for a subscription the product id and the
    // period's display name, whichever are present, joined with " · ".
    std::optional<QString> subtitle() const;

    bool operator==(const PricingTarget &) const = default;

    Json toJson() const;
    static PricingTarget fromJson(const Json &json);
};

size_t qHash(const PricingTarget &value, size_t seed = 0);

} // namespace obrel
