/*
 * Finds the nearest point in a single pass that compares absolute price differences, so the list
 * needs no particular order.
 */
#include "NearestApplePricePointResolver.h"

namespace obrel {

namespace {

Decimal distance(const Decimal &a, const Decimal &b)
{
    const Decimal difference = a - b;
    return difference.isNegative() ? -difference : difference;
}

} // namespace

std::optional<ApplePricePoint> NearestApplePricePointResolver::nearestPricePoint(
    const Decimal &target, const QList<ApplePricePoint> &points) const
{
    if (points.isEmpty()) {
        return std::nullopt;
    }
    const ApplePricePoint *best = &points.first();
    Decimal bestDistance = distance(best->customerPrice, target);
    for (qsizetype i = 1; i < points.size(); ++i) {
        const ApplePricePoint &point = points[i];
        const Decimal pointDistance = distance(point.customerPrice, target);
        // For a target of 5.00, 4.99 and 5.01 are both 0.01 away and 4.99 wins. Both comparisons
        // are strict, which keeps the earlier of two equal prices.
        if (pointDistance < bestDistance
            || (pointDistance == bestDistance && point.customerPrice < best->customerPrice)) {
            best = &point;
            bestDistance = pointDistance;
        }
    }
    return *best;
}

} // namespace obrel
