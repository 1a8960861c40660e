/*
 * Declares the record of a price publishing run together with what generic code needs to handle
 * it: status text, the list of status cases, equality, hashing and JSON conversion. It is a plain
 * value that owns its territory results, so copying a run copies them as well.
 */
#pragma once

#include "TerritoryPublishResult.h"

#include "Model/ExistingSubscriberPolicy.h"
#include "Model/Instant.h"
#include "Model/JsonFwd.h"
#include "Model/PricingTarget.h"
#include "Model/RawValue.h"
#include "Model/Uuid.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// One run that sends validated prices to App Store Connect, as an app price
// schedule or as subscription prices.
struct PricePublishRun {
    enum class Status { running, succeeded, partial, cancelled, failed };

    // fromJson fills these members by position; reorder them here and there together.
    QUuid id;
    QUuid appID;
    QUuid planID;
    QUuid targetID;
    PricingTargetKind targetKind = PricingTargetKind::appPurchase;
    std::optional<QString> subscriptionID;
    std::optional<ExistingSubscriberPolicy> existingSubscriberPolicy;
    Status status = Status::running;
    // A number of its own: nothing in this struct keeps it equal to items.size().
    int territoryCount = 0;
    QString effectiveDate;  // "yyyy-MM-dd"
    std::optional<QString> appPriceScheduleID;
    std::optional<QString> errorMessage;
    QDateTime startedAt;
    std::optional<QDateTime> completedAt;
    QList<TerritoryPublishResult> items;

    bool operator==(const PricePublishRun &) const = default;

    Json toJson() const;
    static PricePublishRun fromJson(const Json &json);
};

QString rawValue(PricePublishRun::Status value);

template <>
struct EnumCases<PricePublishRun::Status> {
    using S = PricePublishRun::Status;
    // The language does not tie this array to the enum, so a new status must be added here by
    // hand.
    static constexpr S values[] = {S::running, S::succeeded, S::partial, S::cancelled, S::failed};
};

size_t qHash(const PricePublishRun &value, size_t seed = 0);

} // namespace obrel
