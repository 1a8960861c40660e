/*
 * Keeps App Store Connect accounts, the links between local apps and store apps, and the records
 * of price validation and publishing in SQLite. Rows become structs through the small readers at
 * the top, and the public methods run their statements inside read() or write() callbacks. The
 * read methods whose names start with "read" run on db() directly, so a caller wraps them.
 * Publishing starts with a run and its pending items, continues with item updates and finishes
 * with a run update; whatever is still marked running at the next open is settled by the last
 * method. Price resets depend on the app links, so they come before those links go.
 */
#include "DatabaseStore.h"

#include "StoredValues.h"

#include <SQLiteCpp/Statement.h>

namespace obrel {

namespace {

// Finds columns by name, so it works with SELECT * whatever the column order. The encrypted key is
// in the same row but is left out of the struct; encryptedPrivateKey() fetches it separately.
AppStoreConnectAccount readAccount(const SQLite::Statement &row)
{
    AppStoreConnectAccount account;
    account.id = sql::uuid(row, "id");
    account.label = sql::text(row, "label");
    account.issuerID = sql::text(row, "issuer_id");
    account.keyID = sql::text(row, "key_id");
    account.privateKeyFilename = sql::text(row, "private_key_filename");
    account.privateKeyFingerprint = sql::text(row, "private_key_fingerprint");
    account.verificationStatus = sql::enumeration<AppStoreConnectVerificationStatus>(row, "verification_status");
    // NULL after saveAccount() and after a failed verification, so an empty value must be accepted
    // here.
    account.lastVerifiedAt = sql::optionalInstant(row, "last_verified_at");
    account.createdAt = sql::instant(row, "created_at");
    account.updatedAt = sql::instant(row, "updated_at");
    return account;
}

// The local app is app_id, while asc_app_id holds the id the store gave it in linkApp().
// Designated initialisers must follow the order in which the struct declares its fields.
AppStoreConnectAppLink readLink(const SQLite::Statement &row)
{
    return AppStoreConnectAppLink{
        .appID = sql::uuid(row, "app_id"),
        .accountID = sql::uuid(row, "account_id"),
        .appStoreConnectAppID = sql::text(row, "asc_app_id"),
        .bundleID = sql::text(row, "bundle_id"),
        .appName = sql::text(row, "app_name"),
        .linkedAt = sql::instant(row, "linked_at"),
        .lastSyncedAt = sql::instant(row, "last_synced_at"),
    };
}

// Fills the run alone; its items sit in another table and are added by runWithItems(). The
// optional readers cover columns that startPublishRun() may write as NULL: the subscription id,
// policy, schedule id, error and completion time.
PricePublishRun readRun(const SQLite::Statement &row)
{
    PricePublishRun run;
    run.id = sql::uuid(row, "id");
    run.appID = sql::uuid(row, "app_id");
    run.planID = sql::uuid(row, "plan_id");
    run.targetID = sql::uuid(row, "target_id");
    run.targetKind = sql::enumeration<PricingTargetKind>(row, "target_kind");
    run.subscriptionID = sql::optionalText(row, "subscription_id");
    run.existingSubscriberPolicy = sql::optionalEnumeration<ExistingSubscriberPolicy>(row, "subscriber_policy");
    run.status = sql::enumeration<PricePublishRun::Status>(row, "status");
    // Narrowed to int, the same width startPublishRun() uses when it stores the number of entries.
    run.territoryCount = int(sql::integer(row, "territory_count"));
    run.effectiveDate = sql::text(row, "effective_date");
    run.appPriceScheduleID = sql::optionalText(row, "asc_schedule_id");
    run.errorMessage = sql::optionalText(row, "error_message");
    run.startedAt = sql::instant(row, "started_at");
    run.completedAt = sql::optionalInstant(row, "completed_at");
    return run;
}

// The resource id and error message are optional because startPublishRun() inserts items without
// them; updatePublishItem() supplies them once there is an outcome.
TerritoryPublishResult readItem(const SQLite::Statement &row)
{
    TerritoryPublishResult item;
    item.id = sql::uuid(row, "id");
    item.runID = sql::uuid(row, "run_id");
    item.localizedPriceID = sql::uuid(row, "localized_price_id");
    item.territoryID = sql::text(row, "territory_id");
    item.countryName = sql::text(row, "country_name");
    item.pricePointID = sql::text(row, "price_point_id");
    item.customerPrice = sql::decimal(row, "customer_price");
    item.status = sql::enumeration<TerritoryPublishStatus>(row, "status");
    item.appleResourceID = sql::optionalText(row, "apple_resource_id");
    item.errorMessage = sql::optionalText(row, "error_message");
    item.createdAt = sql::instant(row, "created_at");
    item.updatedAt = sql::instant(row, "updated_at");
    return item;
}

// The run of the statement's first row with its items.
std::optional<PricePublishRun> runWithItems(SQLite::Database &db, SQLite::Statement &selectRun)
{
    std::optional<PricePublishRun> run = sql::readFirst(selectRun, readRun);
    // Without a run there is no id to look items up by, so the second query is skipped.
    if (!run) {
        return std::nullopt;
    }
    // startPublishRun() gives the items of one run the same created_at, so territory_id decides
    // their order. Entries saved as USA, DEU, FRA come back as DEU, FRA, USA, the same way on each
    // read.
    SQLite::Statement selectItems(db,
                                  "SELECT * FROM price_publish_run_items WHERE run_id = ? ORDER BY created_at, territory_id");
    sql::bindAll(selectItems, run->id);
    run->items = sql::readRows(selectItems, readItem);
    return run;
}

} // namespace

// The account with the newest updated_at counts as current. saveAccount() reuses that account's
// id, so saving again changes the row instead of adding a second one. Empty when the table has no
// rows.
std::optional<AppStoreConnectAccount> DatabaseStore::readCurrentAccount()
{
    SQLite::Statement select(db(), "SELECT * FROM app_store_connect_accounts ORDER BY updated_at DESC LIMIT 1");
    return sql::readFirst(select, readAccount);
}

std::optional<AppStoreConnectAccount> DatabaseStore::currentAccount()
{
    return read([&] { return readCurrentAccount(); });
}

// Gives an empty result both for an unknown account and for a row whose key column is NULL; a
// caller can't tell the two apart.
std::optional<QByteArray> DatabaseStore::encryptedPrivateKey(const QUuid &accountID)
{
    return read([&]() -> std::optional<QByteArray> {
        SQLite::Statement select(db(), "SELECT encrypted_private_key FROM app_store_connect_accounts WHERE id = ?");
        sql::bindAll(select, accountID);
        // The step has to come first: columns can be read only once a row has been fetched, and
        // the short circuit keeps isNull() from running when there is none.
        if (!select.executeStep() || sql::isNull(select, "encrypted_private_key")) {
            return std::nullopt;
        }
        return sql::blob(select, "encrypted_private_key");
    });
}

// Drops what was learned from the store for the apps linked to this account: mapped price points,
// validation results and cached price points. Both statements find their rows through
// app_store_connect_app_links, so this must run while the links still exist; afterwards it would
// match nothing. Call it inside write(), as both callers do. A price with a calculated value of
// 9.99 goes back to needsValidation, while one whose calculated price is NULL becomes unavailable.
void DatabaseStore::resetAccountLinkedPrices(const QUuid &accountID)
{
    // Both texts hold exactly one placeholder, the account id, which is why one bind call serves
    // them. A statement added here must keep to that.
    for (const char *reset :
         {"UPDATE target_localized_prices SET apple_price_point_id = NULL,\n    apple_customer_price = NULL,\n    "
          "mapping_status = CASE WHEN calculated_price IS NULL THEN 'unavailable' ELSE 'needsValidation' END,\n    "
          "validated_at = NULL, validation_error = NULL\nWHERE plan_id IN (\n    SELECT pp.id FROM "
          "target_pricing_plans pp\n    JOIN app_store_connect_app_links l ON l.app_id = pp.app_id\n    WHERE "
          "l.account_id = ?\n)",
          "DELETE FROM target_apple_price_point_cache WHERE target_id IN (\n    SELECT pt.id FROM pricing_targets "
          "pt\n    JOIN app_store_connect_app_links l ON l.app_id = pt.app_id\n    WHERE l.account_id = ?\n)"}) {
        SQLite::Statement statement(db(), reset);
        sql::bindAll(statement, accountID);
        statement.exec();
    }
}

// Creates the account or overwrites the current one. A save with another issuer, key id or
// fingerprint also clears the prices and links obtained with the old credentials. The result is
// built from the values being stored, without reading the row back.
AppStoreConnectAccount DatabaseStore::saveAccount(const QString &label, const QString &issuerID, const QString &keyID,
                                                  const QByteArray &encryptedPrivateKey,
                                                  const QString &privateKeyFilename,
                                                  const QString &privateKeyFingerprint)
{
    const std::optional<AppStoreConnectAccount> current = currentAccount();
    // False when there is no account yet, so current can be dereferenced wherever this is true.
    // The fingerprint stands for the key itself; the encrypted bytes aren't compared. A new label
    // or file name alone leaves links and prices in place.
    const bool keyChanged = current
        && (current->issuerID != issuerID || current->keyID != keyID
            || current->privateKeyFingerprint != privateKeyFingerprint);
    const QDateTime instant = now();
    AppStoreConnectAccount account;
    // Keeping the id turns the insert below into an update and leaves the links that name this
    // account valid.
    account.id = current ? current->id : QUuid::createUuid();
    account.label = label;
    account.issuerID = issuerID;
    account.keyID = keyID;
    account.privateKeyFilename = privateKeyFilename;
    account.privateKeyFingerprint = privateKeyFingerprint;
    // Set on every save, even when just the label changed, so the account has to be verified
    // again.
    account.verificationStatus = AppStoreConnectVerificationStatus::unverified;
    account.createdAt = current ? current->createdAt : instant;
    account.updatedAt = instant;

    write([&] {
        // On conflict, created_at is left out of the update list and keeps its first value,
        // matching the struct returned. The key, its file name and its fingerprint are replaced
        // together so that they describe the same key.
        SQLite::Statement upsert(
            db(), "INSERT INTO app_store_connect_accounts\n(id, label, issuer_id, key_id, encrypted_private_key, "
                  "private_key_filename,\n private_key_fingerprint, verification_status, last_verified_at, "
                  "created_at, updated_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\nON CONFLICT(id) DO UPDATE "
                  "SET\n    label = excluded.label, issuer_id = excluded.issuer_id, key_id = excluded.key_id,\n    "
                  "encrypted_private_key = excluded.encrypted_private_key,\n    private_key_filename = "
                  "excluded.private_key_filename,\n    private_key_fingerprint = excluded.private_key_fingerprint,\n "
                  "   verification_status = excluded.verification_status,\n    last_verified_at = NULL, updated_at = "
                  "excluded.updated_at");
        sql::bindAll(upsert, account.id, label, issuerID, keyID, encryptedPrivateKey, privateKeyFilename,
                     privateKeyFingerprint, account.verificationStatus, nullptr, account.createdAt, account.updatedAt);
        upsert.exec();
        // The reset comes before the unlinking because it reaches the prices through the very
        // links deleted next. Swapped, old price points would stay on plans of apps that are no
        // longer linked.
        if (keyChanged) {
            resetAccountLinkedPrices(current->id);
            SQLite::Statement unlink(db(), "DELETE FROM app_store_connect_app_links WHERE account_id = ?");
            sql::bindAll(unlink, current->id);
            unlink.exec();
        }
    });
    return account;
}

// A failure clears last_verified_at instead of keeping the time of an earlier success. Either
// outcome moves updated_at, which is also what readCurrentAccount() sorts by.
void DatabaseStore::updateVerificationStatus(const QUuid &accountID, bool verified)
{
    write([&] {
        const QDateTime instant = now();
        SQLite::Statement update(db(), "UPDATE app_store_connect_accounts\nSET verification_status = ?, "
                                       "last_verified_at = ?, updated_at = ? WHERE id = ?");
        sql::bindAll(update,
                     verified ? AppStoreConnectVerificationStatus::verified : AppStoreConnectVerificationStatus::failed,
                     verified ? std::optional<QDateTime>(instant) : std::nullopt, instant, accountID);
        update.exec();
    });
}

// The prices are reset first, while the links naming this account can still be followed. An
// unknown id matches no row and changes nothing.
void DatabaseStore::deleteAccount(const QUuid &accountID)
{
    write([&] {
        resetAccountLinkedPrices(accountID);
        SQLite::Statement remove(db(), "DELETE FROM app_store_connect_accounts WHERE id = ?");
        sql::bindAll(remove, accountID);
        remove.exec();
    });
}

// One row at most: the ON CONFLICT(app_id) clause in linkApp() needs app_id to be unique in this
// table.
std::optional<AppStoreConnectAppLink> DatabaseStore::appLink(const QUuid &appID)
{
    return read([&] {
        SQLite::Statement select(db(), "SELECT * FROM app_store_connect_app_links WHERE app_id = ?");
        sql::bindAll(select, appID);
        return sql::readFirst(select, readLink);
    });
}

// Ties a local app to a store app, or refreshes an existing tie. An app linked on Monday and
// linked again on Friday keeps Monday as linkedAt and gets Friday as lastSyncedAt. The returned
// struct carries the same values as the stored row.
AppStoreConnectAppLink DatabaseStore::linkApp(const QUuid &appID, const QUuid &accountID,
                                              const AppStoreConnectOwnedApp &ownedApp)
{
    // A named local lives until the method returns, so it is still there during the write below;
    // an unnamed temporary would be gone at the end of this statement.
    const About about(*this, aboutApp(appID));
    const std::optional<AppStoreConnectAppLink> current = appLink(appID);
    const QDateTime instant = now();
    const AppStoreConnectAppLink link{
        .appID = appID,
        .accountID = accountID,
        .appStoreConnectAppID = ownedApp.id,
        .bundleID = ownedApp.bundleID,
        .appName = ownedApp.name,
        .linkedAt = current ? current->linkedAt : instant,
        .lastSyncedAt = instant,
    };
    write([&] {
        // The app's own row takes the store's bundle id in the same write as the link, so that
        // both tables agree on it. The app also becomes real, whatever kind it had.
        SQLite::Statement update(db(), "UPDATE apps SET kind = ?, bundle_id = ?, updated_at = ? WHERE id = ?");
        sql::bindAll(update, TrackedAppKind::real, ownedApp.bundleID, instant, appID);
        update.exec();
        // linked_at is missing from the update list on purpose of the rule above: a repeated link,
        // even to another account, keeps the first time.
        SQLite::Statement upsert(
            db(), "INSERT INTO app_store_connect_app_links\n(app_id, account_id, asc_app_id, bundle_id, app_name, "
                  "linked_at, last_synced_at)\nVALUES (?, ?, ?, ?, ?, ?, ?)\nON CONFLICT(app_id) DO UPDATE SET "
                  "account_id = excluded.account_id,\n    asc_app_id = excluded.asc_app_id, bundle_id = "
                  "excluded.bundle_id,\n    app_name = excluded.app_name, last_synced_at = excluded.last_synced_at");
        sql::bindAll(upsert, appID, accountID, ownedApp.id, ownedApp.bundleID, ownedApp.name, link.linkedAt,
                     instant);
        upsert.exec();
    });
    return link;
}

// Stores a run at its starting point: zero completed, no error and no completion time, whatever
// the struct holds for those. The target comes as a separate argument.
void DatabaseStore::insertValidationRun(const PriceValidationRun &run, const QUuid &targetID)
{
    const About about(*this, aboutApp(run.appID));
    write([&] {
        SQLite::Statement insert(db(), "INSERT INTO target_price_validation_runs\n(id, app_id, plan_id, target_id, "
                                       "status, completed_count, total_count,\n error_message, started_at, "
                                       "completed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bindAll(insert, run.id, run.appID, run.planID, targetID, run.status, 0, run.totalCount, nullptr,
                     run.startedAt, nullptr);
        insert.exec();
    });
}

// Serves both progress and the final state. Each call overwrites all four columns, so an empty
// errorMessage erases an earlier one, and completed = false writes NULL as the completion time.
// After 12 of 30 prices, a caller passes 12 and false; at the end, 30 and true.
void DatabaseStore::updateValidationRun(const QUuid &runID, PriceValidationRun::Status status, int completedCount,
                                        const std::optional<QString> &errorMessage, bool completed)
{
    write([&] {
        SQLite::Statement update(db(), "UPDATE target_price_validation_runs SET status = ?, completed_count = ?,\n   "
                                       " error_message = ?, completed_at = ? WHERE id = ?");
        sql::bindAll(update, status, completedCount, errorMessage,
                     completed ? std::optional<QDateTime>(now()) : std::nullopt, runID);
        update.exec();
    });
}

// Picks by start time, which suits showing the most recent run of a target but not finding a
// particular one; readPublishRun() does that by id. Needs a surrounding read(), as in
// latestPublishRun().
std::optional<PricePublishRun> DatabaseStore::readLatestPublishRun(const QUuid &targetID)
{
    SQLite::Statement select(
        db(), "SELECT * FROM target_price_publish_runs WHERE target_id = ? ORDER BY started_at DESC LIMIT 1");
    sql::bindAll(select, targetID);
    return runWithItems(db(), select);
}

std::optional<PricePublishRun> DatabaseStore::readPublishRun(const QUuid &runID)
{
    SQLite::Statement select(db(), "SELECT * FROM target_price_publish_runs WHERE id = ?");
    sql::bindAll(select, runID);
    return runWithItems(db(), select);
}

// Records the run and one pending item per entry in a single write. If the read afterwards finds
// no row, the struct built here is returned, which has no items. With an empty entry list the run
// is stored with a territory count of 0.
PricePublishRun DatabaseStore::startPublishRun(const QUuid &appID, const QUuid &planID, const PricingTarget &target,
                                               const QList<AppPriceScheduleEntry> &entries,
                                               const QString &effectiveDate,
                                               const std::optional<ExistingSubscriberPolicy> &policy)
{
    const About about(*this, aboutApp(appID));
    const QDateTime instant = now();
    PricePublishRun run;
    run.id = QUuid::createUuid();
    run.appID = appID;
    run.planID = planID;
    run.targetID = target.id;
    run.targetKind = target.kind;
    run.subscriptionID = target.subscriptionID;
    run.existingSubscriberPolicy = policy;
    run.status = PricePublishRun::Status::running;
    run.territoryCount = int(entries.size());
    run.effectiveDate = effectiveDate;
    run.startedAt = instant;

    write([&] {
        SQLite::Statement insertRun(
            db(), "INSERT INTO target_price_publish_runs\n(id, app_id, plan_id, target_id, target_kind, "
                  "subscription_id,\n subscriber_policy, status, territory_count, effective_date,\n asc_schedule_id, "
                  "error_message, started_at, completed_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bindAll(insertRun, run.id, appID, planID, target.id, target.kind, target.subscriptionID, policy,
                     run.status, run.territoryCount, effectiveDate, nullptr, nullptr, instant, nullptr);
        insertRun.exec();
        // Prepared once and bound anew for each entry, which saves parsing the same SQL for every
        // territory. updatePublishItem() later finds items by run and territory, so a territory
        // should occur once in the entries; otherwise one answer would be written to several
        // items.
        SQLite::Statement insertItem(db(), "INSERT INTO price_publish_run_items\n(id, run_id, localized_price_id, "
                                           "territory_id, country_name,\n price_point_id, customer_price, status, "
                                           "created_at, updated_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?, ?)");
        for (const AppPriceScheduleEntry &entry : entries) {
            sql::rebind(insertItem, QUuid::createUuid(), run.id, entry.localizedPriceID, entry.territoryID,
                        entry.countryName, entry.pricePointID, entry.customerPrice, instant, instant);
            insertItem.exec();
        }
    });
    // Read back by id: an earlier run of the target may carry a later start
    // (another clock, another machine), and must not be mistaken for this one.
    return read([&] { return readPublishRun(run.id); }).value_or(run);
}

// Meant for the end of a run, since completed_at is set to the current time whatever the status.
// Empty optionals overwrite a stored schedule id or error with NULL, so pass the values that
// should remain.
void DatabaseStore::updatePublishRun(const QUuid &runID, PricePublishRun::Status status,
                                     const std::optional<QString> &appPriceScheduleID,
                                     const std::optional<QString> &errorMessage)
{
    write([&] {
        SQLite::Statement update(db(), "UPDATE target_price_publish_runs\nSET status = ?, asc_schedule_id = ?, "
                                       "error_message = ?, completed_at = ?\nWHERE id = ?");
        sql::bindAll(update, status, appPriceScheduleID, errorMessage, now(), runID);
        update.exec();
    });
}

std::optional<PricePublishRun> DatabaseStore::latestPublishRun(const QUuid &targetID)
{
    return read([&] { return readLatestPublishRun(targetID); });
}

// Records the answer for one territory. For an app purchase, the resource id saved with a
// succeeded item is what lets endInterruptedRuns() recognise an accepted schedule after a stop.
// Empty optionals clear the earlier values, and a territory that isn't in the run changes nothing.
void DatabaseStore::updatePublishItem(const QUuid &runID, const QString &territoryID, TerritoryPublishStatus status,
                                      const std::optional<QString> &appleResourceID,
                                      const std::optional<QString> &errorMessage)
{
    write([&] {
        SQLite::Statement update(db(), "UPDATE price_publish_run_items SET status = ?, apple_resource_id = ?,\n    "
                                       "error_message = ?, updated_at = ? WHERE run_id = ? AND territory_id = ?");
        sql::bindAll(update, status, appleResourceID, errorMessage, now(), runID, territoryID);
        update.exec();
    });
}


// Has to run before new work starts, because a running status is its sole sign of an interruption:
// a run that is really in progress would be ended too. Price publishing is judged item by item,
// while validations, generations and page publishing get one fixed outcome each.
void DatabaseStore::endInterruptedRuns()
{
    // What a price that was sent but never answered is marked with: it may be live.
    const QString unconfirmedPrice = QStringLiteral(
        "Interrupted before Apple confirmed this price; it may already be live. Check App Store Connect before "
        "resuming.");
    const QString unconfirmedPage = QStringLiteral(
        "Publishing was interrupted before App Store Connect confirmed it. Pull the page to see what was published.");
    // One timestamp for everything ended here, so runs and items closed together carry the same
    // time.
    const QDateTime instant = now();
    try {
        // Looked for first: a start that finds none writes nothing, so it
        // costs no sync.
        const bool anyRunning = read([&] {
            // Covers the same four run tables as the write below. A kind of run that is ended
            // there but not looked for here would stay running whenever it was the only one left.
            SQLite::Statement running(
                db(), "SELECT EXISTS (SELECT 1 FROM target_price_publish_runs WHERE status = 'running')\n"
                      "OR EXISTS (SELECT 1 FROM target_price_validation_runs WHERE status = 'running')\n"
                      "OR EXISTS (SELECT 1 FROM metadata_generation_runs WHERE status = 'running')\n"
                      "OR EXISTS (SELECT 1 FROM metadata_publish_runs WHERE status = 'running')");
            return running.executeStep() && running.getColumn(0).getInt() != 0;
        });
        if (!anyRunning) {
            return;
        }
        write([&] {
            SQLite::Statement runs(db(),
                                   "SELECT id, target_kind FROM target_price_publish_runs WHERE status = 'running'");
            // The rows are collected before the loop updates the same table, since changing rows
            // that a SELECT is still stepping through can alter what it returns. The ids stay text
            // because they are only bound again.
            QList<std::pair<QString, QString>> interrupted;
            while (runs.executeStep()) {
                interrupted.append({sql::text(runs, "id"), sql::text(runs, "target_kind")});
            }
            for (const auto &[runID, kind] : interrupted) {
                // An app price schedule is one request for every territory: one
                // territory recorded with the schedule's id means Apple took them all.
                std::optional<QString> scheduleID;
                // Other target kinds leave scheduleID empty and are judged by the counts further
                // down.
                if (kind == rawValue(PricingTargetKind::appPurchase)) {
                    SQLite::Statement accepted(db(), "SELECT apple_resource_id FROM price_publish_run_items\nWHERE "
                                                     "run_id = ? AND status = 'succeeded' AND apple_resource_id IS "
                                                     "NOT NULL LIMIT 1");
                    sql::bindAll(accepted, runID);
                    if (accepted.executeStep()) {
                        scheduleID = sql::text(accepted, "apple_resource_id");
                    }
                }
                // With three territories, one succeeded under schedule S and two still publishing,
                // all three end as succeeded with S, and so does the run. Items that had already
                // succeeded are excluded, which keeps their update time. The continue stops the
                // general path from running on this run as well.
                if (scheduleID) {
                    SQLite::Statement items(db(), "UPDATE price_publish_run_items SET status = ?, apple_resource_id "
                                                  "= ?,\n    error_message = NULL, updated_at = ? WHERE run_id = ? "
                                                  "AND status <> ?");
                    sql::bindAll(items, TerritoryPublishStatus::succeeded, scheduleID, instant, runID,
                                 TerritoryPublishStatus::succeeded);
                    items.exec();
                    SQLite::Statement run(db(), "UPDATE target_price_publish_runs\nSET status = ?, asc_schedule_id "
                                                "= ?, error_message = NULL, completed_at = ?\nWHERE id = ?");
                    sql::bindAll(run, PricePublishRun::Status::succeeded, scheduleID, instant, runID);
                    run.exec();
                    continue;
                }

                // Sent, but the answer never arrived.
                SQLite::Statement unanswered(db(), "UPDATE price_publish_run_items SET status = ?, error_message = "
                                                   "?, updated_at = ?\nWHERE run_id = ? AND status = ?");
                sql::bindAll(unanswered, TerritoryPublishStatus::verificationRequired, unconfirmedPrice, instant,
                             runID, TerritoryPublishStatus::publishing);
                // exec() returns the number of rows changed, here the prices whose outcome is
                // unknown. Items still pending are not touched, as they were not marked as sent.
                const int unconfirmed = unanswered.exec();
                // A comparison yields 0 or 1 in SQLite, so the sum counts the succeeded items.
                // Over no rows SUM gives NULL, which COALESCE turns into 0.
                SQLite::Statement counts(db(), "SELECT COUNT(*) AS total, COALESCE(SUM(status = ?), 0) AS published "
                                               "FROM price_publish_run_items WHERE run_id = ?");
                sql::bindAll(counts, TerritoryPublishStatus::succeeded, runID);
                counts.executeStep();
                const qint64 total = sql::integer(counts, "total");
                const qint64 published = sql::integer(counts, "published");
                // Five of five succeeded gives succeeded, two of five partial and none of five
                // cancelled. The total > 0 test matters for a run without items: 0 == 0 would
                // otherwise count as success.
                const PricePublishRun::Status status = total > 0 && published == total ? PricePublishRun::Status::succeeded
                                                       : published > 0                ? PricePublishRun::Status::partial
                                                                                      : PricePublishRun::Status::cancelled;
                // The warning is written only if some price was left unanswered; otherwise NULL is
                // bound and COALESCE keeps the message already there. Two succeeded and one
                // unanswered out of five end as partial with the warning.
                SQLite::Statement run(db(), "UPDATE target_price_publish_runs\nSET status = ?, error_message = "
                                            "COALESCE(?, error_message), completed_at = ?\nWHERE id = ?");
                sql::bindAll(run, status, unconfirmed > 0 ? std::optional<QString>(unconfirmedPrice) : std::nullopt,
                             instant, runID);
                run.exec();
            }

            // Validation only reads from Apple: what it stored per price stays,
            // and the run ends as a cancelled one does.
            SQLite::Statement validations(db(), "UPDATE target_price_validation_runs SET status = ?, error_message = "
                                                "NULL, completed_at = ?\nWHERE status = ?");
            // The completed count isn't touched, so the row still shows how far the validation
            // got.
            sql::bindAll(validations, PriceValidationRun::Status::cancelled, instant,
                         PriceValidationRun::Status::running);
            validations.exec();

            // A generation changes nothing at the service: one left running just ended.
            SQLite::Statement generations(db(), "UPDATE metadata_generation_runs SET status = 'failed', "
                                                "completed_at = ? WHERE status = 'running'");
            sql::bindAll(generations, instant);
            generations.exec();

            // Items go before their runs, because the subquery picks runs that are still running;
            // after the next update it would find none. Finished items are left alone, and an item
            // with its own error keeps it over the general text.
            SQLite::Statement pageItems(db(), "UPDATE metadata_publish_items SET status = 'failed',\n    "
                                              "error_message = COALESCE(error_message, ?), updated_at = ?\nWHERE "
                                              "status NOT IN ('succeeded', 'failed') AND run_id IN (\n    SELECT id "
                                              "FROM metadata_publish_runs WHERE status = 'running')");
            sql::bindAll(pageItems, unconfirmedPage, instant);
            pageItems.exec();
            // No items are counted here, unlike for price runs: an interrupted page run ends as
            // failed even if some of its items succeeded, and those items keep that status.
            SQLite::Statement pageRuns(db(), "UPDATE metadata_publish_runs SET status = 'failed',\n    error_message "
                                             "= COALESCE(error_message, ?), completed_at = ?\nWHERE status = 'running'");
            sql::bindAll(pageRuns, unconfirmedPage, instant);
            pageRuns.exec();
        });
    } catch (const std::exception &) {
        // Left running, they are ended at the next open; opening goes on.
    }
}

} // namespace obrel
