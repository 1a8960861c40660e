#include "StorageFixture.h"

#include "Pricing/PriceLocalizationCalculating.h"

#include <SQLiteCpp/Exception.h>

#include <algorithm>
#include <stdexcept>
#include "TestValues.h"

using namespace obrel;
using obrel::test::dec;
using namespace obrel::test;

namespace {

// Stands in for the price calculator: base price times factor, carrying over
// ids, overrides and the Apple mapping of unchanged prices. Records what it
// was handed.
class StandInCalculator : public PriceLocalizationCalculating {
public:
    QList<LocalizedPrice> calculatePrices(const Decimal &basePriceUSD, const PurchasingPowerDataset &dataset,
                                          const QUuid &planID, const QList<LocalizedPrice> &existing) const override
    {
        // Recorded before the check below, so the list is available to a test even when the
        // calculation throws.
        handed = existing;
        // Gives tests a way to make a calculation fail on demand: a base price of -1 throws here,
        // and the test then checks that the stored plan did not change.
        if (basePriceUSD.isNegative()) {
            throw std::invalid_argument("negative base price");
        }
        QList<PurchasingPowerRate> rates = dataset.rates;
        // Orders a copy by country name, ignoring case, so "germany" comes before "India" and
        // "United States". A plain comparison would put it last, because lower-case letters sort
        // after capitals. The order of the returned list is what the tests expect back from the
        // store.
        std::stable_sort(rates.begin(), rates.end(), [](const auto &a, const auto &b) {
            return a.countryName.compare(b.countryName, Qt::CaseInsensitive) < 0;
        });
        QList<LocalizedPrice> prices;
        for (const PurchasingPowerRate &rate : rates) {
            // Old and new prices are paired by Apple territory, not by position or country name,
            // so the dataset may list its rates in another order between two saves.
            const auto old = std::find_if(existing.begin(), existing.end(), [&](const LocalizedPrice &p) {
                return p.appleTerritoryID == rate.appleTerritoryID;
            });
            LocalizedPrice price;
            // A known territory keeps its row id, so ids a test took from an earlier plan still
            // address the same price after a recalculation.
            price.id = old != existing.end() ? old->id : QUuid::createUuid();
            price.planID = planID;
            price.iso2Code = rate.iso2Code;
            price.appleTerritoryID = rate.appleTerritoryID;
            price.countryName = rate.countryName;
            price.currencyCode = rate.currencyCode;
            price.pppFactor = rate.factor;
            price.observationYear = rate.observationYear;
            // Without a factor the calculated price stays empty rather than zero. With one it is
            // rounded to two places: 4.99 * 0.8 = 3.992 gives 3.99.
            if (rate.factor) {
                price.calculatedPrice = (basePriceUSD * *rate.factor).rounded(2);
            }
            price.overridePrice = old != existing.end() ? old->overridePrice : std::nullopt;
            // The price that counts is the override when there is one, otherwise the calculated
            // price. It is compared below with the same choice made on the old price.
            const auto target = price.overridePrice ? price.overridePrice : price.calculatedPrice;
            // A price point belongs to one amount in one currency, so the mapping is carried over
            // only when both are unchanged. With an override of 5.49, a new base price leaves the
            // amount at 5.49, and a mapping handed in would therefore survive here. Tests that
            // expect it gone thus show that the store removed it before calling.
            if (old != existing.end() && old->currencyCode == rate.currencyCode
                && (old->overridePrice ? old->overridePrice : old->calculatedPrice) == target) {
                price.applePricePointID = old->applePricePointID;
                price.appleCustomerPrice = old->appleCustomerPrice;
                price.validatedAt = old->validatedAt;
                price.validationError = old->validationError;
            }
            // The missing factor is tested first, so such a price is unavailable whatever mapping
            // it has. With a factor, the presence of a price point id decides between validated
            // and needing validation.
            price.mappingStatus = !rate.factor               ? ApplePriceMappingStatus::unavailable
                : price.applePricePointID ? ApplePriceMappingStatus::validated
                                          : ApplePriceMappingStatus::needsValidation;
            prices.append(price);
        }
        return prices;
    }

    // Mutable because calculatePrices is const. Each call replaces the list, so it shows only the
    // latest one.
    mutable QList<LocalizedPrice> handed;
};

PurchasingPowerRate rate(const char *iso2, const char *territory, const char *name, const char *currency,
                         std::optional<Decimal> factor, std::optional<qint64> year = 2023)
{
    return PurchasingPowerRate{QString::fromLatin1(iso2), QString::fromLatin1(territory), QString::fromLatin1(name),
                               QString::fromLatin1(currency), factor, year};
}

PurchasingPowerDataset dataset(const char *version, QList<PurchasingPowerRate> rates)
{
    PurchasingPowerDataset d;
    d.schemaVersion = 2;
    d.datasetVersion = QString::fromLatin1(version);
    d.indicator = QStringLiteral("PA.NUS.PPPC.RF");
    d.sourceURL = QStringLiteral("https://example.com/ppp");
    d.rates = std::move(rates);
    return d;
}

// Three rates chosen to differ: the United States with factor 1, Germany with a lower-case name
// and a later year, and India with neither factor nor year. They exercise sorting, rounding, the
// choice of the dataset year and the unavailable status with a single dataset.
const PurchasingPowerDataset standard = dataset("2024-1", {
    rate("US", "USA", "United States", "USD", dec("1"), 2023),
    rate("DE", "DEU", "germany", "EUR", dec("0.8"), 2024),
    rate("IN", "IND", "India", "INR", std::nullopt, std::nullopt),
});

class PricingStorageTest : public StoreTest {
protected:
    // The base class is set up first because the store is used straight afterwards. Reading the
    // targets is what creates the app purchase target, so the call has an effect on the database,
    // and the list holds just that target for a new app.
    void SetUp() override
    {
        StoreTest::SetUp();
        app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        target = store->pricingTargets(app.id).first();
    }

    // Returns a reference into the plan passed in, so the plan must outlive it. Callers that pass
    // a temporary plan copy the price within the same statement. A missing territory throws, which
    // fails the test instead of returning something made up.
    const LocalizedPrice &price(const PricingPlan &plan, const char *territory)
    {
        for (const LocalizedPrice &p : plan.prices) {
            if (p.appleTerritoryID == QLatin1String(territory)) {
                return p;
            }
        }
        throw std::runtime_error("no price for territory");
    }

    // Reads the mapping columns as stored text, one string per row with "|" between columns and
    // NULL spelled out. This shows leftovers that the store's own reading might hide. Sorting by
    // territory puts DEU first, then IND, then USA.
    QStringList storedMapping()
    {
        return rows(db(), "SELECT apple_territory_id, apple_price_point_id, apple_customer_price, mapping_status, "
                          "validated_at, validation_error FROM target_localized_prices ORDER BY apple_territory_id");
    }

    StandInCalculator calculator;
    TrackedApp app;
    PricingTarget target;
};

ApplePricePoint point(const char *id, const char *territory, const char *price, const char *currency = "USD")
{
    return ApplePricePoint{QString::fromLatin1(id), QString::fromLatin1(territory), dec(price),
                           QString::fromLatin1(currency)};
}

// The group fields are filled with text that must not turn up in a target: the sync test expects
// the id and name of the enclosing SubscriptionGroup instead.
SubscriptionProduct product(const char *id, const char *name, const char *period = "ONE_MONTH")
{
    SubscriptionProduct p;
    p.id = QString::fromLatin1(id);
    p.groupID = QStringLiteral("ignored group id");
    p.groupReferenceName = QStringLiteral("ignored group name");
    p.name = QString::fromLatin1(name);
    p.productID = QStringLiteral("com.example.") + p.id;
    p.period = SubscriptionPeriod{QString::fromLatin1(period)};
    return p;
}

} // namespace

TEST_F(PricingStorageTest, EveryAppHasOneAppPurchaseTargetCreatedOnFirstRead)
{
    EXPECT_EQ(target.kind, PricingTargetKind::appPurchase);
    EXPECT_EQ(target.availability, PricingTargetAvailability::current);
    EXPECT_EQ(target.name, QStringLiteral("App Price"));
    EXPECT_EQ(target.createdAt, clock.now());
    // A second read has to return the same target, not create another. The row count below also
    // covers the read for an unknown app, which must not leave a row behind.
    EXPECT_EQ(store->pricingTargets(app.id), QList<PricingTarget>{target});
    EXPECT_TRUE(store->pricingTargets(QUuid::createUuid()).isEmpty());
    EXPECT_EQ(count(db(), "pricing_targets"), 1);
}

TEST_F(PricingStorageTest, SubscriptionSyncKeepsIdsAndMarksMissingOnesRemoved)
{
    const QDateTime first = clock.now();
    SubscriptionGroup pro{QStringLiteral("g1"), QStringLiteral("pro"),
                          {product("s2", "Yearly", "ONE_YEAR"), product("s1", "monthly")}};
    SubscriptionGroup basic{QStringLiteral("g2"), QStringLiteral("Basic"), {product("s3", "Weekly", "ONE_WEEK")}};
    store->syncSubscriptionTargets(app.id, {pro, basic, SubscriptionGroup{QStringLiteral("g3"), "Empty", {}}}, first);
    const QList<PricingTarget> synced = store->pricingTargets(app.id);
    QStringList order;
    for (const PricingTarget &t : synced) {
        order.append(t.name);
    }
    // The app purchase comes first, then the groups by name, then the products within a group by
    // name without regard to case. "monthly" therefore precedes "Yearly", although it was passed
    // second. The empty group adds no target.
    EXPECT_EQ(order, (QStringList{"App Price", "Weekly", "monthly", "Yearly"}));
    EXPECT_EQ(synced[1].subscriptionGroupID, QStringLiteral("g2"));
    EXPECT_EQ(synced[1].subscriptionGroupName, QStringLiteral("Basic"));
    EXPECT_EQ(synced[1].period, SubscriptionPeriod{QStringLiteral("ONE_WEEK")});
    EXPECT_EQ(synced[1].lastSyncedAt, first);

    // "s3" leaves the list, then comes back under its old id.
    const QDateTime second = first.addSecs(60);
    store->syncSubscriptionTargets(app.id, {pro}, second);
    QList<PricingTarget> after = store->pricingTargets(app.id);
    ASSERT_EQ(after.size(), 4);
    EXPECT_EQ(after[1].id, synced[1].id);
    EXPECT_EQ(after[1].availability, PricingTargetAvailability::removed);
    // The two times part ways on removal: updatedAt moves to the sync that missed the product,
    // while lastSyncedAt stays at the last sync that contained it.
    EXPECT_EQ(after[1].updatedAt, second);
    EXPECT_EQ(after[1].lastSyncedAt, first);
    EXPECT_EQ(after[2].id, synced[2].id);
    EXPECT_EQ(after[2].createdAt, first);
    EXPECT_EQ(after[2].lastSyncedAt, second);
    EXPECT_EQ(after[0], synced[0]);

    store->syncSubscriptionTargets(app.id, {basic}, second.addSecs(60));
    after = store->pricingTargets(app.id);
    // The index still fits because a removed target keeps its place in the order. The same id
    // shows that the old row was revived rather than replaced by a new one.
    EXPECT_EQ(after[1].id, synced[1].id);
    EXPECT_EQ(after[1].availability, PricingTargetAvailability::current);

    // An empty list is taken at its word: it marks the subscriptions as removed, while the app
    // purchase target, which no sync lists, stays exactly as it was.
    store->syncSubscriptionTargets(app.id, {}, second.addSecs(120));
    after = store->pricingTargets(app.id);
    EXPECT_EQ(after[0], synced[0]);
    for (int i = 1; i < after.size(); ++i) {
        EXPECT_EQ(after[i].availability, PricingTargetAvailability::removed);
    }
}

TEST_F(PricingStorageTest, SavedPlanIsReturnedAsStored)
{
    const PricingPlan saved = store->savePricingPlan(app.id, target.id, dec("4.99"), standard, calculator);
    // Nothing was stored before the first save, so the calculator must have been given an empty
    // list.
    EXPECT_TRUE(calculator.handed.isEmpty());
    EXPECT_EQ(store->pricingPlan(target.id), saved);
    EXPECT_EQ(saved.basePriceUSD, dec("4.99"));
    // The rates carry the years 2023 and 2024 and one has none; the plan is expected to report the
    // latest.
    EXPECT_EQ(saved.datasetYear, 2024);
    EXPECT_EQ(saved.createdAt, clock.now());
    QStringList countries;
    for (const LocalizedPrice &p : saved.prices) {
        countries.append(p.countryName);
    }
    EXPECT_EQ(countries, (QStringList{"germany", "India", "United States"}));
    EXPECT_EQ(price(saved, "DEU").calculatedPrice, dec("3.99"));
    EXPECT_EQ(price(saved, "IND").mappingStatus, ApplePriceMappingStatus::unavailable);

    // A territory the new dataset lacks leaves the plan, validated or not, so
    // no old price of it can be published; a row the read could not take
    // (unknown status) keeps its id.
    exec("UPDATE target_localized_prices SET mapping_status = 'weird' WHERE apple_territory_id = 'DEU'");
    store->markPriceValidated(price(saved, "USA").id, point("pp-us", "USA", "4.99"), clock.now());
    const QUuid germanyId = price(saved, "DEU").id;
    // Time moves on so that the second save can be told from the first: createdAt must keep the
    // old time and updatedAt must take the new one.
    clock.advance(std::chrono::minutes(1));
    const PricingPlan resaved = store->savePricingPlan(
        app.id, target.id, dec("4.99"),
        dataset("2024-1", {rate("IN", "IND", "India", "INR", std::nullopt, std::nullopt),
                           rate("DE", "DEU", "germany", "EUR", dec("0.8"))}),
        calculator);
    EXPECT_EQ(store->pricingPlan(target.id), resaved);
    EXPECT_EQ(resaved.id, saved.id);
    EXPECT_EQ(resaved.createdAt, saved.createdAt);
    EXPECT_EQ(resaved.updatedAt, clock.now());
    EXPECT_EQ(resaved.prices.size(), 2);
    EXPECT_EQ(price(resaved, "DEU").id, germanyId);
    // Compares the whole price, so India must come back from the second save with the same id and
    // contents, even though the dataset now lists it first.
    EXPECT_EQ(price(resaved, "IND"), price(saved, "IND"));
    EXPECT_EQ(column(db(), "SELECT apple_territory_id FROM target_localized_prices ORDER BY apple_territory_id"),
              (QStringList{"DEU", "IND"}));
}

TEST_F(PricingStorageTest, RecalculationKeepsTheAppleMappingOnlyWhereItStillHolds)
{
    const PricingPlan first = store->savePricingPlan(app.id, target.id, dec("4.99"), standard, calculator);
    const QDateTime validatedAt = at("2025-03-04T06:00:00.000Z");
    store->markPriceValidated(price(first, "USA").id, point("pp-us", "USA", "4.99"), validatedAt);
    store->markPriceValidated(price(first, "DEU").id, point("pp-de", "DEU", "3.99", "EUR"), validatedAt);
    // The error is set after the validation because validating clears an earlier error. In the
    // same way, setting an override clears the mapping, so the United States price is validated a
    // second time after its override, now with the point for 5.49.
    store->setPriceValidationError(price(first, "DEU").id, QStringLiteral("Checked twice"));
    store->setOverridePrice(price(first, "USA").id, dec("5.49"));
    store->markPriceValidated(price(first, "USA").id, point("pp-us2", "USA", "5.49"), validatedAt);

    struct Case {
        const char *name;
        const char *basePrice;
        const char *datasetVersion;
        bool mappingKept;
    };
    // The cases run in order on the same stored plan. The first has to leave the mapping in place,
    // or the second would have nothing to drop.
    const Case cases[] = {
        {"same base price and dataset", "4.99", "2024-1", true},
        {"another base price", "5.99", "2024-1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PurchasingPowerDataset d = standard;
        d.datasetVersion = QString::fromLatin1(c.datasetVersion);
        const PricingPlan plan = store->savePricingPlan(app.id, target.id, dec(c.basePrice), d, calculator);
        EXPECT_EQ(store->pricingPlan(target.id), plan);
        // The override survives either way.
        EXPECT_EQ(price(plan, "USA").overridePrice, dec("5.49"));
        if (c.mappingKept) {
            EXPECT_EQ(storedMapping(),
                      (QStringList{"DEU|pp-de|3.99|validated|2025-03-04T06:00:00.000Z|Checked twice",
                                   "IND|NULL|NULL|unavailable|NULL|NULL",
                                   "USA|pp-us2|5.49|validated|2025-03-04T06:00:00.000Z|NULL"}));
        } else {
            // The calculator gets no mapping, and none of it lingers in the table.
            for (const LocalizedPrice &handed : calculator.handed) {
                EXPECT_FALSE(handed.applePricePointID || handed.validatedAt || handed.validationError);
            }
            EXPECT_EQ(storedMapping(), (QStringList{"DEU|NULL|NULL|needsValidation|NULL|NULL",
                                                    "IND|NULL|NULL|unavailable|NULL|NULL",
                                                    "USA|NULL|NULL|needsValidation|NULL|NULL"}));
        }
    }

    // Another dataset version drops the mapping too.
    store->markPriceValidated(price(first, "DEU").id, point("pp-de", "DEU", "4.79", "EUR"), validatedAt);
    // Only the dataset version differs from the previous save. Germany was just validated at 4.79,
    // and 5.99 * 0.8 = 4.792 rounds to that again, so neither price nor currency gives a reason to
    // drop the mapping.
    store->savePricingPlan(app.id, target.id, dec("5.99"), dataset("2025-1", standard.rates), calculator);
    EXPECT_EQ(storedMapping().first(), QStringLiteral("DEU|NULL|NULL|needsValidation|NULL|NULL"));
}

TEST_F(PricingStorageTest, ACalculatorFailureWritesNothing)
{
    const PricingPlan saved = store->savePricingPlan(app.id, target.id, dec("1"), standard, calculator);
    // Whole rows are compared, in the fixed order of their ids, so a change to any column by the
    // failed save would show.
    const QStringList before = rows(db(), "SELECT * FROM target_localized_prices ORDER BY id");
    EXPECT_THROW(store->savePricingPlan(app.id, target.id, dec("-1"), standard, calculator), std::invalid_argument);
    EXPECT_EQ(store->pricingPlan(target.id), saved);
    EXPECT_EQ(rows(db(), "SELECT * FROM target_localized_prices ORDER BY id"), before);
}

TEST_F(PricingStorageTest, OverridesAndValidationMarks)
{
    const PricingPlan plan = store->savePricingPlan(app.id, target.id, dec("2"), standard, calculator);
    struct Case {
        const char *name;
        const char *territory;  // India has no calculated price
        std::optional<Decimal> overridePrice;
        const char *status;
    };
    // The status follows from whether there is an amount to validate at all. India has no
    // calculated price, so it is unavailable until an override supplies one. The United States has
    // a calculated price of 2, so it still needs validation once the override is cleared.
    const Case cases[] = {
        {"no calculated price, no override", "IND", std::nullopt, "unavailable"},
        {"no calculated price, an override", "IND", dec("99"), "needsValidation"},
        {"calculated price, override cleared", "USA", std::nullopt, "needsValidation"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = price(plan, c.territory).id;
        // Each case begins with a price point and an error in place, so that there is something
        // for setOverridePrice to clear. The last case passes no override for a price that had
        // none, and the mapping must go even then.
        store->markPriceValidated(id, point("pp", c.territory, "1"), clock.now());
        store->setPriceValidationError(id, QStringLiteral("old"));
        store->setOverridePrice(id, c.overridePrice);
        const LocalizedPrice stored = price(*store->pricingPlan(target.id), c.territory);
        EXPECT_EQ(stored.overridePrice, c.overridePrice);
        EXPECT_EQ(rawValue(stored.mappingStatus), QString::fromLatin1(c.status));
        EXPECT_FALSE(stored.applePricePointID || stored.appleCustomerPrice || stored.validatedAt
                     || stored.validationError);
    }

    const QUuid id = price(plan, "DEU").id;
    store->setPriceValidationError(id, QStringLiteral("No matching price point"));
    store->markPriceValidated(id, point("pp-de", "DEU", "1.59", "EUR"), at("2025-03-04T07:00:00.000Z"));
    LocalizedPrice stored = price(*store->pricingPlan(target.id), "DEU");
    EXPECT_EQ(stored.validationError, std::nullopt);
    // The stored customer price is that of the price point, 1.59, and not the calculated one,
    // which is 2 * 0.8 = 1.60. The two may differ.
    EXPECT_EQ(stored.appleCustomerPrice, dec("1.59"));
    EXPECT_EQ(stored.validatedAt, at("2025-03-04T07:00:00.000Z"));
    store->setPriceValidationError(id, QStringLiteral("Later problem"));
    stored = price(*store->pricingPlan(target.id), "DEU");
    // An error reported after a validation is kept beside the mapping: the status stays validated
    // and the price point id remains. In the opposite order, above, the validation removes the
    // error.
    EXPECT_EQ(stored.mappingStatus, ApplePriceMappingStatus::validated);
    EXPECT_EQ(stored.applePricePointID, QStringLiteral("pp-de"));
    EXPECT_EQ(stored.validationError, QStringLiteral("Later problem"));
}

TEST_F(PricingStorageTest, CachedPricePointsAreFreshForTheirMaximumAgeAndOrderedByValue)
{
    // The points are passed out of order and chosen so that sorting as text would fail: "10.00"
    // comes before "9.99" as text but after it as a number. One names the territory "XXX", and the
    // territory argument has to win over it.
    store->replaceCachedPricePoints(target, QStringLiteral("USA"),
                                    {point("p10", "XXX", "10.00"), point("p999", "USA", "9.99"),
                                     point("p1", "USA", "1")});
    EXPECT_EQ(rows(db(), "SELECT DISTINCT territory_id, resource_type FROM target_apple_price_point_cache"),
              QStringList{"USA|appPricePoints"});
    QList<ApplePricePoint> points = store->cachedPricePoints(target.id, QStringLiteral("USA"), 86400);
    ASSERT_EQ(points.size(), 3);
    EXPECT_EQ(points[0].id, QStringLiteral("p1"));
    EXPECT_EQ(points[2], point("p10", "USA", "10"));

    // The age limit is inclusive. Points exactly 86400 seconds old are still returned, and one
    // millisecond more makes them stale.
    clock.advance(std::chrono::seconds(86400));
    EXPECT_EQ(store->cachedPricePoints(target.id, QStringLiteral("USA"), 86400).size(), 3);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(store->cachedPricePoints(target.id, QStringLiteral("USA"), 86400).isEmpty());

    // A failing replacement keeps what was cached; an empty one clears it.
    EXPECT_THROW(store->replaceCachedPricePoints(target, QStringLiteral("USA"),
                                                 {point("dup", "USA", "1"), point("dup", "USA", "2")}),
                 SQLite::Exception);
    // The second "dup" fails after the replacement has begun, so clearing the old rows must be
    // undone with it. The count of three also shows that stale points are merely not returned,
    // since they remain in the table.
    EXPECT_EQ(count(db(), "target_apple_price_point_cache"), 3);
    exec("UPDATE target_apple_price_point_cache SET customer_price = 'n/a' WHERE price_point_id = 'p1'");
    // The very large maximum age rules out staleness, so the one point missing from the result is
    // the one whose price cannot be read.
    EXPECT_EQ(store->cachedPricePoints(target.id, QStringLiteral("USA"), 1e9).size(), 2);
    store->replaceCachedPricePoints(target, QStringLiteral("USA"), {});
    EXPECT_EQ(count(db(), "target_apple_price_point_cache"), 0);

    // A copy with the same id but another kind shows that the stored resource type follows the
    // kind of the target passed in. The table was emptied just before, so the query can find only
    // this row.
    PricingTarget subscription = target;
    subscription.kind = PricingTargetKind::subscription;
    store->replaceCachedPricePoints(subscription, QStringLiteral("DEU"), {point("s", "DEU", "2.99", "EUR")});
    EXPECT_EQ(scalar(db(), "SELECT resource_type FROM target_apple_price_point_cache"),
              QStringLiteral("subscriptionPricePoints"));
}

TEST_F(PricingStorageTest, UnreadablePricingRowsAreLeftOut)
{
    const std::string appId = uuidLower(app.id).toStdString();
    // The first row has an unknown availability and the second an unknown kind, and both must be
    // left out. The third has valid values for these two but an unfamiliar period and unreadable
    // dates, and it must still be returned.
    exec("INSERT INTO pricing_targets (id, app_id, kind, availability, subscription_id, name, period, "
         "last_synced_at, created_at, updated_at) VALUES "
         "('00000000-0000-0000-0000-000000000001', '" + appId + "', 'subscription', 'paused', 's1', 'A', NULL, NULL, "
         "'t', 't'), "
         "('00000000-0000-0000-0000-000000000002', '" + appId + "', 'bundle', 'current', 's2', 'B', NULL, NULL, "
         "'t', 't'), "
         "('00000000-0000-0000-0000-000000000003', '" + appId + "', 'subscription', 'localOnly', 's3', 'C', "
         "'TWO_DAYS', 'soon', 'then', 't')");
    const QList<PricingTarget> targets = store->pricingTargets(app.id);
    // The app purchase target and the third planted row.
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(targets[1].availability, PricingTargetAvailability::localOnly);
    EXPECT_EQ(targets[1].period, SubscriptionPeriod{QStringLiteral("TWO_DAYS")});
    // An unreadable date does not cost the row. An optional one reads as absent, and createdAt,
    // which must have a value, falls back to the distant past.
    EXPECT_EQ(targets[1].lastSyncedAt, std::nullopt);
    EXPECT_EQ(targets[1].createdAt, distantPast());

    store->savePricingPlan(app.id, target.id, dec("1"), standard, calculator);
    // The damage is confined to one column: the factor reads as absent, while the calculated price
    // in the same row is still read, with 1.50 equal to 1.5.
    exec("UPDATE target_localized_prices SET ppp_factor = 'x', calculated_price = '1.50' WHERE iso2_code = 'US'");
    const PricingPlan plan = *store->pricingPlan(target.id);
    EXPECT_EQ(price(plan, "USA").pppFactor, std::nullopt);
    EXPECT_EQ(price(plan, "USA").calculatedPrice, dec("1.5"));

    // A plan whose base price does not read is no plan.
    exec("UPDATE target_pricing_plans SET base_price_usd = 'one dollar'");
    EXPECT_EQ(store->pricingPlan(target.id), std::nullopt);
    // A plan whose id does not read cannot be saved over: the prices would
    // name a plan that does not exist, and nothing is written.
    exec("PRAGMA foreign_keys = OFF; UPDATE target_pricing_plans SET id = 'plan', base_price_usd = '1';"
         "UPDATE target_localized_prices SET plan_id = 'plan'; PRAGMA foreign_keys = ON");
    // The base price is readable again, so the id is the only thing wrong with the plan. Foreign
    // keys were off just while the plan and its prices were renamed together, and they must be on
    // again here, since the save is expected to fail on that constraint.
    const QStringList before = rows(db(), "SELECT * FROM target_pricing_plans");
    EXPECT_THROW(store->savePricingPlan(app.id, target.id, dec("2"), standard, calculator), SQLite::Exception);
    EXPECT_EQ(rows(db(), "SELECT * FROM target_pricing_plans"), before);
}
