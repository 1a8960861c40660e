#include "Pricing/NearestApplePricePointResolver.h"

#include <gtest/gtest.h>

using namespace obrel;

namespace {

ApplePricePoint point(const char *id, const char *price)
{
    return ApplePricePoint{QString::fromLatin1(id), QStringLiteral("USA"), *Decimal::parse(QString::fromLatin1(price)),
                           QStringLiteral("USD")};
}

} // namespace

TEST(NearestApplePricePointResolver, PicksTheNearestPointAndTheLowerOneOnATie)
{
    struct Case {
        const char *target;
        QList<ApplePricePoint> points;
        const char *expected;  // id; nullptr: none
    };
    const Case cases[] = {
        {"5", {}, nullptr},
        {"5.00", {point("a", "4.99"), point("b", "5.49")}, "a"},
        {"5.00", {point("a", "4.50"), point("b", "5.50")}, "a"},
        {"5.00", {point("b", "5.50"), point("a", "4.50")}, "a"},
        {"5.00", {point("a", "4.99"), point("b", "5.00"), point("c", "5.01")}, "b"},
        {"0", {point("a", "0.99"), point("b", "0.29")}, "b"},
        {"0.01", {point("a", "1.99"), point("b", "0.99")}, "b"},
        {"999", {point("a", "0.99"), point("b", "99.99"), point("c", "49.99")}, "b"},
        {"3", {point("a", "2.99"), point("b", "2.99")}, "a"},
        {"7", {point("a", "4.5"), point("b", "4.50")}, "a"},
        {"1.005", {point("a", "1.01"), point("b", "1")}, "b"},  // exact halves, not double noise
    };
    for (const Case &c : cases) {
        const auto nearest = NearestApplePricePointResolver().nearestPricePoint(*Decimal::parse(QString::fromLatin1(c.target)), c.points);
        if (!c.expected) {
            EXPECT_FALSE(nearest.has_value()) << c.target;
        } else {
            ASSERT_TRUE(nearest.has_value()) << c.target;
            EXPECT_EQ(nearest->id, QString::fromLatin1(c.expected)) << c.target;
        }
    }
}
