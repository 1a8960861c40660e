#pragma once

#include "Model/Decimal.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace obrel {

// A change of the user's to a pricing plan, from the moment its save is
// queued until it is stored or failed: what the views show in place of the
// stored price meanwhile, and what a publish must not send.
struct PendingPriceChange {
    // This save, apart from another one of the same price.
    QUuid id;
    QUuid targetID;
    // The row whose override changes; none for the plan's base price.
    std::optional<QUuid> localizedPriceID;
    // The override (none: taken back), or the base price.
    std::optional<Decimal> price;
    bool operator==(const PendingPriceChange &) const = default;
};

// The latest pending change of a row, or of a target's base price
// (`localizedPriceID` none).
inline const PendingPriceChange *latestPendingChange(const QList<PendingPriceChange> &changes, const QUuid &targetID,
                                                     const std::optional<QUuid> &localizedPriceID)
{
    for (auto it = changes.crbegin(); it != changes.crend(); ++it) {
        if (it->targetID == targetID && it->localizedPriceID == localizedPriceID) {
            return &*it;
        }
    }
    return nullptr;
}

} // namespace obrel
