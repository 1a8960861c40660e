#include "Model/Storefront.h"
#include "Platform/Clock.h"
#include "Pricing/PriceLocalizationCalculator.h"
#include "Storage/DatabaseStore.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;

// A dataset may list one App Store territory under two countries. The
// calculator prices both, the store keeps one price per territory, and the
// plan it returns is the one it kept: every price the user then edits exists.
TEST(PricingPlanStorage, ARepeatedTerritoryIsSavedOnceAndThePlanShowsWhatWasKept)
{
    QTemporaryDir dir;
    ManualClock clock;
    DatabaseStore store(dir.filePath(QStringLiteral("plans.sqlite")), clock);
    const TrackedApp app = store.createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    const PricingTarget target = store.pricingTargets(app.id).first();

    const PurchasingPowerDataset dataset{
        2, "2025.03", "PA.NUS.PPPC.RF", "https://example.org/ppp", QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC),
        {PurchasingPowerRate{"US", "USA", "United States", "USD", dec("1"), 2023},
         PurchasingPowerRate{"FR", "FRA", "France", "EUR", dec("0.4"), 2023},
         PurchasingPowerRate{"GP", "FRA", "Guadeloupe", "EUR", dec("0.6"), 2023}}};
    const PriceLocalizationCalculator calculator;

    EXPECT_EQ(calculator.calculatePrices(dec("10"), dataset, QUuid::createUuid(), {}).size(), 3);

    const PricingPlan saved = store.savePricingPlan(app.id, target.id, dec("10"), dataset, calculator);
    EXPECT_EQ(store.pricingPlan(target.id), saved);
    ASSERT_EQ(saved.prices.size(), 2);

    // Each returned price can be overridden and reads back with its override.
    for (const LocalizedPrice &price : saved.prices) {
        store.setOverridePrice(price.id, dec("1.99"));
    }
    const PricingPlan edited = *store.pricingPlan(target.id);
    ASSERT_EQ(edited.prices.size(), 2);
    for (const LocalizedPrice &price : edited.prices) {
        EXPECT_EQ(price.overridePrice, dec("1.99")) << price.appleTerritoryID.toStdString();
    }

    // Recalculating keeps the overrides of the kept prices.
    const PricingPlan recalculated = store.savePricingPlan(app.id, target.id, dec("10"), dataset, calculator);
    EXPECT_EQ(store.pricingPlan(target.id), recalculated);
    ASSERT_EQ(recalculated.prices.size(), 2);
    for (const LocalizedPrice &price : recalculated.prices) {
        EXPECT_EQ(price.overridePrice, dec("1.99")) << price.appleTerritoryID.toStdString();
    }
}

// After a dataset drops territories the stored plan is the new calculation,
// with the ids the store kept, and nothing of the dropped territories.
TEST(PricingPlanStorage, ARecalculatedPlanIsExactlyTheCalculation)
{
    QTemporaryDir dir;
    ManualClock clock;
    DatabaseStore store(dir.filePath(QStringLiteral("plans.sqlite")), clock);
    const TrackedApp app = store.createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    const PricingTarget target = store.pricingTargets(app.id).first();
    const PriceLocalizationCalculator calculator;

    PurchasingPowerDataset dataset{
        2, "2025.03", "PA.NUS.PPPC.RF", "https://example.org/ppp", QDateTime(QDate(2025, 3, 1), QTime(8, 0), Qt::UTC),
        {PurchasingPowerRate{"US", "USA", "United States", "USD", dec("1"), 2023},
         PurchasingPowerRate{"FR", "FRA", "France", "EUR", dec("0.8"), 2023},
         PurchasingPowerRate{"JP", "JPN", "Japan", "JPY", dec("90"), 2023},
         PurchasingPowerRate{"IE", "IRL", "Ireland", "EUR", dec("0.9"), 2023}}};
    const PricingPlan first = store.savePricingPlan(app.id, target.id, dec("10"), dataset, calculator);
    ASSERT_EQ(first.prices.size(), 4);
    for (const LocalizedPrice &price : first.prices) {
        if (price.appleTerritoryID == QLatin1String("FRA")) {
            store.markPriceValidated(price.id, ApplePricePoint{"pp-fr", "FRA", dec("7.99"), "EUR"}, clock.now());
        }
    }

    dataset.datasetVersion = QStringLiteral("2025.04");
    dataset.rates = {PurchasingPowerRate{"US", "USA", "United States", "USD", dec("1"), 2024}};
    const PricingPlan saved = store.savePricingPlan(app.id, target.id, dec("10"), dataset, calculator);

    QList<LocalizedPrice> expected = calculator.calculatePrices(dec("10"), dataset, first.id, {});
    ASSERT_EQ(expected.size(), 1);
    ASSERT_EQ(first.prices.last().appleTerritoryID, QStringLiteral("USA"));
    expected.first().id = first.prices.last().id;
    EXPECT_EQ(saved.prices, expected);
    EXPECT_EQ(store.pricingPlan(target.id), saved);
}
