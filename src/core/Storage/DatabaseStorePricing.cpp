/*
 * Stores what an app sells, the price plan of each such target and a cache of Apple's price
 * points. Targets come from pricingTargets, which adds the app's own, and from
 * syncSubscriptionTargets; a plan and its per-territory prices hang on a target id.
 * savePricingPlan hands the stored prices to a calculator, writes the result by territory and
 * reads it back. The remaining methods change single prices: an override drops the Apple mapping,
 * a validation sets it, and one form of markPriceValidated first checks that the price has not
 * changed.
 */
#include "DatabaseStore.h"

#include "StoredValues.h"

#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>

#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <cmath>

namespace obrel {

namespace {

PricingTarget readTarget(const SQLite::Statement &row)
{
    PricingTarget target;
    target.id = sql::uuid(row, "id");
    target.appID = sql::uuid(row, "app_id");
    target.kind = sql::enumeration<PricingTargetKind>(row, "kind");
    target.availability = sql::enumeration<PricingTargetAvailability>(row, "availability");
    target.subscriptionGroupID = sql::optionalText(row, "subscription_group_id");
    target.subscriptionGroupName = sql::optionalText(row, "subscription_group_name");
    target.subscriptionID = sql::optionalText(row, "subscription_id");
    target.productID = sql::optionalText(row, "product_id");
    target.name = sql::text(row, "name");
    // A NULL period leaves the field unset; text is wrapped as it stands, without a check against
    // known periods here.
    if (const auto period = sql::optionalText(row, "period")) {
        target.period = SubscriptionPeriod{*period};
    }
    target.appleState = sql::optionalText(row, "apple_state");
    target.lastSyncedAt = sql::optionalInstant(row, "last_synced_at");
    target.createdAt = sql::instant(row, "created_at");
    target.updatedAt = sql::instant(row, "updated_at");
    return target;
}

// Turns one target_localized_prices row into a price. Columns read through the optional helpers
// may be absent: calculated_price and override_price can both be missing, the case
// setOverridePrice marks as unavailable.
LocalizedPrice readLocalizedPrice(const SQLite::Statement &row)
{
    LocalizedPrice price;
    price.id = sql::uuid(row, "id");
    price.planID = sql::uuid(row, "plan_id");
    price.iso2Code = sql::text(row, "iso2_code");
    price.appleTerritoryID = sql::text(row, "apple_territory_id");
    price.countryName = sql::text(row, "country_name");
    price.currencyCode = sql::text(row, "currency_code");
    price.pppFactor = sql::optionalDecimal(row, "ppp_factor");
    price.observationYear = sql::optionalInteger(row, "observation_year");
    price.calculatedPrice = sql::optionalDecimal(row, "calculated_price");
    price.overridePrice = sql::optionalDecimal(row, "override_price");
    price.applePricePointID = sql::optionalText(row, "apple_price_point_id");
    price.appleCustomerPrice = sql::optionalDecimal(row, "apple_customer_price");
    price.mappingStatus = sql::enumeration<ApplePriceMappingStatus>(row, "mapping_status");
    price.validatedAt = sql::optionalInstant(row, "validated_at");
    price.validationError = sql::optionalText(row, "validation_error");
    return price;
}

// The id is taken from price_point_id, not from the cache row's own id column, which
// replaceCachedPricePoints fills with a random UUID. Designated initializers must follow the order
// in which ApplePricePoint declares its members.
ApplePricePoint readPricePoint(const SQLite::Statement &row)
{
    return ApplePricePoint{
        .id = sql::text(row, "price_point_id"),
        .appleTerritoryID = sql::text(row, "territory_id"),
        .customerPrice = sql::decimal(row, "customer_price"),
        .currencyCode = sql::text(row, "currency_code"),
    };
}

// Kinds other than appPurchase fall into the subscription branch, so a new kind added to the
// enumeration would silently get that type.
QString resourceType(PricingTargetKind kind)
{
    return kind == PricingTargetKind::appPurchase ? QStringLiteral("appPricePoints")
                                                  : QStringLiteral("subscriptionPricePoints");
}

} // namespace

// Despite reading like a getter, this may write: the first call for an existing app adds its App
// Price target, and later calls find it and add nothing. Callers that must not write can use
// storedPricingTargets.
QList<PricingTarget> DatabaseStore::pricingTargets(const QUuid &appID)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        SQLite::Statement appExists(db(), "SELECT EXISTS(SELECT 1 FROM apps WHERE id = ?)");
        sql::bindAll(appExists, appID);
        // An id without an apps row gets no target. The return leaves only the lambda, so the
        // method still goes on to read the stored list.
        if (!appExists.executeStep() || appExists.getColumn(0).getInt64() == 0) {
            return;
        }
        // The test looks at the kind, so an app that has only subscription targets still receives
        // its app purchase target.
        SQLite::Statement targetExists(
            db(), "SELECT EXISTS(SELECT 1 FROM pricing_targets WHERE app_id = ? AND kind = 'appPurchase')");
        sql::bindAll(targetExists, appID);
        if (targetExists.executeStep() && targetExists.getColumn(0).getInt64() != 0) {
            return;
        }
        const QDateTime instant = now();
        SQLite::Statement insert(db(), "INSERT INTO pricing_targets\n(id, app_id, kind, availability, name, "
                                       "created_at, updated_at)\nVALUES (?, ?, 'appPurchase', 'current', 'App "
                                       "Price', ?, ?)");
        sql::bindAll(insert, QUuid::createUuid(), appID, instant, instant);
        insert.exec();
    });
    return storedPricingTargets(appID);
}

QList<PricingTarget> DatabaseStore::storedPricingTargets(const QUuid &appID)
{
    return read([&] {
        // The app purchase target comes first, then subscriptions by group and name without regard
        // to ASCII case. Removed targets are included, so callers must look at availability
        // themselves.
        SQLite::Statement select(db(), "SELECT * FROM pricing_targets WHERE app_id = ?\nORDER BY CASE kind WHEN "
                                       "'appPurchase' THEN 0 ELSE 1 END,\n         subscription_group_name COLLATE "
                                       "NOCASE, name COLLATE NOCASE");
        sql::bindAll(select, appID);
        return sql::readRows(select, readTarget);
    });
}

// Brings the subscription targets in line with a fetched list by marking them all removed and then
// reviving the listed ones. Example: with A and B stored and B and C fetched, A stays removed, B
// becomes current again and C is inserted. An empty list leaves every subscription target of the
// app removed.
void DatabaseStore::syncSubscriptionTargets(const QUuid &appID, const QList<SubscriptionGroup> &groups,
                                            const QDateTime &syncedAt)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        // This must run before the upserts, which set availability back to current; afterwards it
        // would mark the fetched ones removed as well. Rows are kept rather than deleted, and the
        // kind filter leaves the app purchase target alone.
        SQLite::Statement removeAll(db(), "UPDATE pricing_targets SET availability = 'removed', updated_at = ?\nWHERE "
                                          "app_id = ? AND kind = 'subscription'");
        sql::bindAll(removeAll, syncedAt, appID);
        removeAll.exec();
        SQLite::Statement upsert(
            db(), "INSERT INTO pricing_targets\n(id, app_id, kind, availability, subscription_group_id,\n "
                  "subscription_group_name, subscription_id, product_id, name, period,\n apple_state, last_synced_at, "
                  "created_at, updated_at)\nVALUES (?, ?, 'subscription', 'current', ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                  "?)\nON CONFLICT(app_id, subscription_id) WHERE kind = 'subscription' DO UPDATE SET\n    "
                  "availability = 'current', subscription_group_id = excluded.subscription_group_id,\n    "
                  "subscription_group_name = excluded.subscription_group_name,\n    product_id = "
                  "excluded.product_id, name = excluded.name,\n    period = excluded.period, apple_state = "
                  "excluded.apple_state,\n    last_synced_at = excluded.last_synced_at, updated_at = "
                  "excluded.updated_at");
        for (const SubscriptionGroup &group : groups) {
            for (const SubscriptionProduct &product : group.subscriptions) {
                // The new UUID counts only for an insert. On a conflict the row keeps its id and
                // created_at, so a plan that refers to the target by id still finds it after a
                // sync.
                sql::rebind(upsert, QUuid::createUuid(), appID, group.id, group.referenceName, product.id,
                            product.productID, product.name, product.period.rawValue, product.state, syncedAt,
                            syncedAt, syncedAt);
                upsert.exec();
            }
        }
    });
}

// Uses the connection without a read or write call of its own, because savePricingPlan runs it
// inside its write; other callers need a wrapper, as pricingPlan provides. An empty result means
// either no plan or one whose id or other columns cannot be read.
std::optional<PricingPlan> DatabaseStore::readPricingPlan(const QUuid &targetID)
{
    SQLite::Statement selectPlan(db(), "SELECT * FROM target_pricing_plans WHERE target_id = ?");
    sql::bindAll(selectPlan, targetID);
    if (!selectPlan.executeStep()) {
        return std::nullopt;
    }
    const auto planID = parseUuid(sql::optionalText(selectPlan, "id").value_or(QString()));
    if (!planID) {
        return std::nullopt;
    }
    SQLite::Statement selectPrices(
        db(), "SELECT * FROM target_localized_prices WHERE plan_id = ? ORDER BY country_name COLLATE NOCASE");
    sql::bindAll(selectPrices, *planID);
    // The prices come from a second statement, so selectPlan stays on its row and its columns can
    // still be read below.
    QList<LocalizedPrice> prices = sql::readRows(selectPrices, readLocalizedPrice);
    try {
        PricingPlan plan;
        plan.id = *planID;
        plan.appID = sql::uuid(selectPlan, "app_id");
        plan.targetID = sql::uuid(selectPlan, "target_id");
        plan.basePriceUSD = sql::decimal(selectPlan, "base_price_usd");
        plan.sourceIndicator = sql::text(selectPlan, "source_indicator");
        plan.datasetVersion = sql::text(selectPlan, "dataset_version");
        plan.datasetYear = sql::integer(selectPlan, "dataset_year");
        plan.createdAt = sql::instant(selectPlan, "created_at");
        plan.updatedAt = sql::instant(selectPlan, "updated_at");
        plan.prices = std::move(prices);
        return plan;
    } catch (const sql::UnreadableRow &) {
        return std::nullopt;
    }
}

std::optional<PricingPlan> DatabaseStore::pricingPlan(const QUuid &targetID)
{
    return read([&] { return readPricingPlan(targetID); });
}

// Recalculates a target's plan and makes the stored prices match the result. The order is fixed:
// load the current plan, calculate from its prices, write plan and prices, remove territories that
// dropped out, then read everything back so the caller gets the ids the table holds.
PricingPlan DatabaseStore::savePricingPlan(const QUuid &appID, const QUuid &targetID, const Decimal &basePriceUSD,
                                           const PurchasingPowerDataset &dataset,
                                           const PriceLocalizationCalculating &calculator)
{
    const About about(*this, aboutApp(appID));
    const std::optional<PricingPlan> current = pricingPlan(targetID);
    const QDateTime instant = now();
    // An existing plan must keep its id: the upsert below does not change the id column, and the
    // price rows are filed under planID.
    const QUuid planID = current ? current->id : QUuid::createUuid();

    QList<LocalizedPrice> handed;
    if (current) {
        handed = current->prices;
        // An Apple price point was matched to a price that came from the old base and dataset, so
        // a change in either clears the mapping and its validation. Going from 9.99 to 10.99 with
        // the same dataset clears them; saving again with both unchanged passes them on. Overrides
        // are handed over in both cases.
        if (current->datasetVersion != dataset.datasetVersion || current->basePriceUSD != basePriceUSD) {
            for (LocalizedPrice &price : handed) {
                price.applePricePointID.reset();
                price.appleCustomerPrice.reset();
                price.validatedAt.reset();
                price.validationError.reset();
            }
        }
    }
    // Throws before anything is written.
    const QList<LocalizedPrice> calculated = calculator.calculatePrices(basePriceUSD, dataset, planID, handed);

    return write([&] {
        // created_at is missing from the SET list, so the bound value matters only for a new row
        // and an existing plan keeps its first instant.
        SQLite::Statement upsertPlan(
            db(), "INSERT INTO target_pricing_plans\n(id, target_id, app_id, base_price_usd, source_indicator, "
                  "dataset_version,\n dataset_year, created_at, updated_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)\nON "
                  "CONFLICT(target_id) DO UPDATE SET\n    base_price_usd = excluded.base_price_usd,\n    "
                  "source_indicator = excluded.source_indicator,\n    dataset_version = excluded.dataset_version,\n  "
                  "  dataset_year = excluded.dataset_year,\n    updated_at = excluded.updated_at");
        sql::bindAll(upsertPlan, planID, targetID, appID, basePriceUSD, dataset.indicator, dataset.datasetVersion,
                     dataset.latestObservationYear(), current ? current->createdAt : instant, instant);
        upsertPlan.exec();

        // Territory within the plan identifies a price. On a conflict the row keeps its own id,
        // even if the calculator supplied another, so ids known to callers survive a
        // recalculation.
        SQLite::Statement upsertPrice(
            db(), "INSERT INTO target_localized_prices\n(id, plan_id, iso2_code, apple_territory_id, country_name, "
                  "currency_code,\n ppp_factor, observation_year, calculated_price, override_price,\n "
                  "apple_price_point_id, apple_customer_price, mapping_status)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                  "?, ?, ?)\nON CONFLICT(plan_id, apple_territory_id) DO UPDATE SET\n    iso2_code = "
                  "excluded.iso2_code, country_name = excluded.country_name,\n    currency_code = "
                  "excluded.currency_code, ppp_factor = excluded.ppp_factor,\n    observation_year = "
                  "excluded.observation_year,\n    calculated_price = excluded.calculated_price,\n    override_price "
                  "= excluded.override_price,\n    apple_price_point_id = excluded.apple_price_point_id,\n    "
                  "apple_customer_price = excluded.apple_customer_price,\n    mapping_status = "
                  "excluded.mapping_status");
        // The validation instant and error belong to the Apple mapping: where
        // the calculator dropped the mapping they must not outlive it.
        SQLite::Statement updateValidation(db(), "UPDATE target_localized_prices SET validated_at = ?, "
                                                 "validation_error = ? WHERE plan_id = ? AND apple_territory_id = ?");
        for (const LocalizedPrice &price : calculated) {
            sql::rebind(upsertPrice, price.id, planID, price.iso2Code, price.appleTerritoryID, price.countryName,
                        price.currencyCode, price.pppFactor, price.observationYear, price.calculatedPrice,
                        price.overridePrice, price.applePricePointID, price.appleCustomerPrice, price.mappingStatus);
            upsertPrice.exec();
            // The row is addressed by plan and territory, not by price.id, because after a
            // conflict the stored id may differ from the calculator's.
            sql::rebind(updateValidation, price.validatedAt, price.validationError, planID, price.appleTerritoryID);
            updateValidation.exec();
        }
        // The plan is exactly the calculation: territories it no longer
        // produces leave, with whatever Apple mapping they had.
        QSet<QString> calculatedTerritories;
        for (const LocalizedPrice &price : calculated) {
            calculatedTerritories.insert(price.appleTerritoryID);
        }
        SQLite::Statement selectTerritories(
            db(), "SELECT rowid, apple_territory_id FROM target_localized_prices WHERE plan_id = ?");
        sql::bindAll(selectTerritories, planID);
        // Rows to delete are collected first and removed after the loop, so the table does not
        // change under the select that is still stepping through it.
        QList<qint64> staleRows;
        while (selectTerritories.executeStep()) {
            const auto territory = sql::optionalText(selectTerritories, "apple_territory_id");
            // A row without a territory cannot match any calculated price and therefore counts as
            // stale too.
            if (!territory || !calculatedTerritories.contains(*territory)) {
                staleRows.append(selectTerritories.getColumn(0).getInt64());
            }
        }
        SQLite::Statement removeStale(db(), "DELETE FROM target_localized_prices WHERE rowid = ?");
        for (const qint64 id : std::as_const(staleRows)) {
            sql::rebind(removeStale, id);
            removeStale.exec();
        }
        // The calculation as stored, in the calculator's order: each price
        // with the row id the table kept, and a territory the calculator
        // listed twice once, as its row holds it.
        std::optional<PricingPlan> stored = readPricingPlan(targetID);
        // Both a missing and an unreadable plan end here, so a caller never receives a plan that
        // was not read back from the table.
        if (!stored) {
            throw SQLite::Exception("The saved pricing plan could not be read back.", SQLITE_CORRUPT);
        }
        QHash<QString, LocalizedPrice> storedByTerritory;
        for (const LocalizedPrice &price : std::as_const(stored->prices)) {
            storedByTerritory.insert(price.appleTerritoryID, price);
        }
        QList<LocalizedPrice> prices;
        QSet<QString> listed;
        // readPricingPlan sorts by country name, so the calculator's order is restored here.
        // Example: for DE, FR, DE the second DE upsert overwrites the first one's row, and the
        // result is DE, FR with DE carrying the later values.
        for (const LocalizedPrice &price : calculated) {
            if (listed.contains(price.appleTerritoryID)) {
                continue;
            }
            listed.insert(price.appleTerritoryID);
            // The calculated price is a fallback for a territory not found among the rows read
            // back.
            prices.append(storedByTerritory.value(price.appleTerritoryID, price));
        }
        stored->prices = std::move(prices);
        return *stored;
    });
}

// A different price makes the earlier Apple match meaningless, so mapping, instant and error are
// cleared along with it. The new status depends on whether any price remains: clearing the
// override over a calculated 4.99 gives needsValidation, as does an override of 3.99 without a
// calculated price; with neither the status is unavailable.
void DatabaseStore::setOverridePrice(const QUuid &localizedPriceID, const std::optional<Decimal> &overridePrice)
{
    write([&] {
        SQLite::Statement update(
            db(), "UPDATE target_localized_prices\nSET override_price = ?, apple_price_point_id = NULL,\n    "
                  "apple_customer_price = NULL,\n    mapping_status = CASE\n        WHEN calculated_price IS NULL AND "
                  "? IS NULL THEN 'unavailable'\n        ELSE 'needsValidation'\n    END,\n    validated_at = NULL, "
                  "validation_error = NULL\nWHERE id = ?");
        // The override is bound twice, once for the column and once for the NULL test in the CASE,
        // because each question mark is a separate parameter.
        sql::bindAll(update, overridePrice, overridePrice, localizedPriceID);
        update.exec();
    });
}

// An empty list does not tell whether nothing was cached or the entries are too old; either way
// the caller has no usable points.
QList<ApplePricePoint> DatabaseStore::cachedPricePoints(const QUuid &targetID, const QString &territoryID,
                                                        double maximumAgeSeconds)
{
    // The age is turned into whole milliseconds before it is subtracted, so fractions of a second
    // count: 1.5 becomes 1500. A point fetched exactly at the cutoff is still accepted.
    const QDateTime cutoff = now().addMSecs(-std::llround(maximumAgeSeconds * 1000.0));
    return read([&] {
        // The cast makes the order numeric; compared as text, 10.99 would come before 9.99.
        SQLite::Statement select(db(), "SELECT * FROM target_apple_price_point_cache\nWHERE target_id = ? AND "
                                       "territory_id = ? AND fetched_at >= ?\nORDER BY CAST(customer_price AS REAL)");
        sql::bindAll(select, targetID, territoryID, cutoff);
        return sql::readRows(select, readPricePoint);
    });
}

// Replaces the points of one target and territory as a whole and leaves other pairs alone. An
// empty list therefore just clears that pair.
void DatabaseStore::replaceCachedPricePoints(const PricingTarget &target, const QString &territoryID,
                                             const QList<ApplePricePoint> &points)
{
    const About about(*this, aboutApp(target.appID));
    write([&] {
        SQLite::Statement remove(db(),
                                 "DELETE FROM target_apple_price_point_cache WHERE target_id = ? AND territory_id = ?");
        sql::bindAll(remove, target.id, territoryID);
        remove.exec();
        // One instant for the whole batch makes its points expire together, so cachedPricePoints
        // does not return half of a set.
        const QDateTime fetchedAt = now();
        SQLite::Statement insert(db(), "INSERT INTO target_apple_price_point_cache\n(id, target_id, territory_id, "
                                       "resource_type, price_point_id,\n customer_price, currency_code, "
                                       "fetched_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (const ApplePricePoint &point : points) {
            // The territory comes from the argument, the same value the delete above used, and not
            // from the point itself; this way the next replacement finds these rows again.
            sql::rebind(insert, QUuid::createUuid(), target.id, territoryID, resourceType(target.kind), point.id,
                        point.customerPrice, point.currencyCode, fetchedAt);
            insert.exec();
        }
    });
}

// Records the match without looking at the current price. Where the price may have changed since
// the point was chosen, the overload taking a LocalizedPrice makes that check.
void DatabaseStore::markPriceValidated(const QUuid &localizedPriceID, const ApplePricePoint &point,
                                       const QDateTime &validatedAt)
{
    write([&] {
        SQLite::Statement update(db(), "UPDATE target_localized_prices SET apple_price_point_id = ?, "
                                       "apple_customer_price = ?,\n    mapping_status = ?, validated_at = ?, "
                                       "validation_error = NULL WHERE id = ?");
        sql::bindAll(update, point.id, point.customerPrice, ApplePriceMappingStatus::validated, validatedAt,
                     localizedPriceID);
        update.exec();
    });
}

// Records the match only if the row still has the prices the caller worked from, and tells whether
// it did. Example: a point is chosen for an override of 4.99, then setOverridePrice stores 5.99;
// the comparison fails, the result is false and the row stays at needsValidation.
bool DatabaseStore::markPriceValidated(const LocalizedPrice &price, const ApplePricePoint &point,
                                       const QDateTime &validatedAt)
{
    return write([&] {
        SQLite::Statement current(db(), "SELECT calculated_price, override_price FROM target_localized_prices "
                                        "WHERE id = ?");
        sql::bindAll(current, price.id);
        // The step comes first because columns can be read only once there is a row; a deleted
        // price ends as false. Two absent prices compare equal, so a missing override on both
        // sides is no change.
        if (!current.executeStep() || sql::optionalDecimal(current, "calculated_price") != price.calculatedPrice
            || sql::optionalDecimal(current, "override_price") != price.overridePrice) {
            return false;
        }
        SQLite::Statement update(db(), "UPDATE target_localized_prices SET apple_price_point_id = ?, "
                                       "apple_customer_price = ?,\n    mapping_status = ?, validated_at = ?, "
                                       "validation_error = NULL WHERE id = ?");
        sql::bindAll(update, point.id, point.customerPrice, ApplePriceMappingStatus::validated, validatedAt,
                     price.id);
        update.exec();
        return true;
    });
}

// Only the message changes: mapping, status and validated_at stay as they were. A later
// markPriceValidated, setOverridePrice or plan save can clear it.
void DatabaseStore::setPriceValidationError(const QUuid &localizedPriceID, const QString &message)
{
    write([&] {
        SQLite::Statement update(db(), "UPDATE target_localized_prices SET validation_error = ? WHERE id = ?");
        sql::bindAll(update, message, localizedPriceID);
        update.exec();
    });
}

} // namespace obrel
