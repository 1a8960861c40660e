#pragma once

#include "Pricing/ApplePricePoint.h"
#include "Model/Decimal.h"

#include <QList>

#include <optional>

namespace obrel {

// Picks the App Store price point nearest to a target price.
class ApplePricePointResolving {
public:
    virtual ~ApplePricePointResolving() = default;
    virtual std::optional<ApplePricePoint> nearestPricePoint(const Decimal &target,
                                                             const QList<ApplePricePoint> &points) const = 0;
};

class NearestApplePricePointResolver : public ApplePricePointResolving {
public:
    // The point with the smallest distance to `target`; on a tie the lower
    // price, and among equal prices the first in the list. None for no points.
    std::optional<ApplePricePoint> nearestPricePoint(const Decimal &target,
                                                     const QList<ApplePricePoint> &points) const override;
};

} // namespace obrel
