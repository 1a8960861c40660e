/*
 * Derives the two display texts of a pricing target and converts the target to and from JSON. The
 * kind decides how the texts are built: the app purchase has a fixed title and no subtitle, while
 * a subscription uses its stored name, product id and period. The display texts are computed on
 * demand and are not part of the JSON.
 */
#include "PricingTarget.h"

#include "Hashing.h"
#include "Json.h"

#include <QStringList>

namespace obrel {

QString PricingTarget::title() const
{
    return kind == PricingTargetKind::appPurchase ? QStringLiteral("App Price") : name;
}

std::optional<QString> PricingTarget::subtitle() const
{
    // No value means that a subtitle does not apply; a subscription with neither part gets an
    // empty string instead, so callers must tell the two apart.
    if (kind != PricingTargetKind::subscription) {
        return std::nullopt;
    }
    QStringList parts;
    if (productID) {
        parts.append(*productID);  // an empty identifier still counts as a part
    }
    if (period) {
        parts.append(period->displayName());
    }
    // The separator appears only between parts: "pro" and a period shown as "1 Month" give "pro ·
    // 1 Month", and either one alone stands without a dot. An empty product id before that period
    // gives " · 1 Month".
    return parts.join(QStringLiteral(" \u00B7 "));
}

Json PricingTarget::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "appID", appID);
    json::put(json, "kind", kind);
    json::put(json, "availability", availability);
    json::put(json, "subscriptionGroupID", subscriptionGroupID);
    json::put(json, "subscriptionGroupName", subscriptionGroupName);
    json::put(json, "subscriptionID", subscriptionID);
    json::put(json, "productID", productID);
    json::put(json, "name", name);
    json::put(json, "period", period);
    json::put(json, "appleState", appleState);
    json::put(json, "lastSyncedAt", lastSyncedAt);
    json::put(json, "createdAt", createdAt);
    json::put(json, "updatedAt", updatedAt);
    return json;
}

// Values go to fields by position, so keep the declaration order; the four subscription and
// product strings share one type and could be swapped unnoticed.
PricingTarget PricingTarget::fromJson(const Json &json)
{
    return PricingTarget{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "appID"),
        json::get<PricingTargetKind>(json, "kind"),
        json::get<PricingTargetAvailability>(json, "availability"),
        json::getOptional<QString>(json, "subscriptionGroupID"),
        json::getOptional<QString>(json, "subscriptionGroupName"),
        json::getOptional<QString>(json, "subscriptionID"),
        json::getOptional<QString>(json, "productID"),
        json::get<QString>(json, "name"),
        json::getOptional<SubscriptionPeriod>(json, "period"),
        json::getOptional<QString>(json, "appleState"),
        json::getOptional<QDateTime>(json, "lastSyncedAt"),
        json::get<QDateTime>(json, "createdAt"),
        json::get<QDateTime>(json, "updatedAt"),
    };
}

size_t qHash(const PricingTarget &v, size_t seed)
{
    return hashFields(seed, v.id, v.appID, v.kind, v.availability, v.subscriptionGroupID, v.subscriptionGroupName,
                      v.subscriptionID, v.productID, v.name, v.period, v.appleState, v.lastSyncedAt, v.createdAt,
                      v.updatedAt);
}

} // namespace obrel
