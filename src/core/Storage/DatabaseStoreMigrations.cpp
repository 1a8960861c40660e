/*
 * Builds the database schema in nine steps and carries existing data from older layouts into newer
 * ones. makeMigrator registers the steps in order, the first eight together with a check that
 * tells whether their tables, columns or indexes are present. Later steps build on earlier ones:
 * the second and fourth alter tables made before them, the sixth copies the first pricing tables
 * into per-target ones, and the ninth folds the page rows of the seventh into one per locale. The
 * two data steps work through prepared statements that are reused from row to row.
 */
#include "DatabaseStore.h"

#include "Generation/AppStoreMetadata.h"
#include "Generation/AppStoreMetadataPackage.h"
#include "Model/Json.h"
#include "Model/JsonText.h"
#include "Model/Uuid.h"
#include "StoredValues.h"

#include <SQLiteCpp/Statement.h>

#include <QUuid>

#include <initializer_list>

namespace obrel {

namespace {

using Database = SQLite::Database;

// Stops at the first missing table, so a partly created set counts as absent.
bool hasTables(Database &db, std::initializer_list<const char *> tables)
{
    for (const char *table : tables) {
        if (!DatabaseMigrator::hasTable(db, table)) {
            return false;
        }
    }
    return true;
}

// Migration 1: library, keywords, ratings and the response cache.
void createLocalCore(Database &db)
{
    db.exec("CREATE TABLE folders (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    name TEXT NOT NULL,\n"
            "    color TEXT NOT NULL,\n"
            "    sort_order INTEGER NOT NULL,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // Deleting a folder only clears folder_id, while the tables below that belong to an app refer
    // to it with ON DELETE CASCADE and go with it. Both depend on foreign key enforcement being
    // switched on for the connection.
    db.exec("CREATE TABLE apps (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    kind TEXT NOT NULL,\n"
            "    folder_id TEXT REFERENCES folders(id) ON DELETE SET NULL,\n"
            "    track_id INTEGER,\n"
            "    name TEXT NOT NULL,\n"
            "    bundle_id TEXT,\n"
            "    seller_name TEXT,\n"
            "    storefront TEXT NOT NULL,\n"
            "    platform TEXT NOT NULL,\n"
            "    icon_url TEXT,\n"
            "    store_url TEXT,\n"
            "    genre_name TEXT,\n"
            "    latest_rating DOUBLE,\n"
            "    latest_rating_count INTEGER,\n"
            "    sort_order INTEGER NOT NULL,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // The index covers only rows of kind 'real', so temporary apps may share a storefront and
    // platform freely. A real app may appear once per track ID, storefront and platform; addApp
    // looks for that same combination before inserting.
    db.exec("CREATE UNIQUE INDEX apps_real_identity\nON apps(track_id, storefront, platform)\nWHERE kind = 'real'");
    // Uniqueness rests on normalized_text, not on text as typed, and includes the storefront: one
    // word can be tracked for the same app in two storefronts, but not twice in one.
    db.exec("CREATE TABLE keywords (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    text TEXT NOT NULL,\n"
            "    normalized_text TEXT NOT NULL,\n"
            "    notes TEXT NOT NULL DEFAULT '',\n"
            "    storefront TEXT NOT NULL,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL,\n"
            "    UNIQUE (app_id, normalized_text, storefront)\n"
            ")");
    // One snapshot per keyword and day: a second capture on the same snapshot_day has to replace
    // or update the first, since a plain insert would break the constraint. The estimates and
    // position are nullable, so a snapshot can be stored without them.
    db.exec("CREATE TABLE keyword_snapshots (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    keyword_id TEXT NOT NULL REFERENCES keywords(id) ON DELETE CASCADE,\n"
            "    snapshot_day TEXT NOT NULL,\n"
            "    captured_at TEXT NOT NULL,\n"
            "    estimated_popularity INTEGER,\n"
            "    estimated_difficulty INTEGER,\n"
            "    opportunity INTEGER,\n"
            "    classification TEXT,\n"
            "    position INTEGER,\n"
            "    scoring_version INTEGER NOT NULL,\n"
            "    breakdown_json TEXT NOT NULL,\n"
            "    UNIQUE (keyword_id, snapshot_day)\n"
            ")");
    // Competitors belong to one snapshot and vanish with it, and no two of them can hold the same
    // position there. Name, rating and price are stored per snapshot, so older snapshots keep the
    // values they were saved with.
    db.exec("CREATE TABLE ranked_competitors (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    snapshot_id TEXT NOT NULL REFERENCES keyword_snapshots(id) ON DELETE CASCADE,\n"
            "    track_id INTEGER NOT NULL,\n"
            "    position INTEGER NOT NULL,\n"
            "    name TEXT NOT NULL,\n"
            "    seller_name TEXT,\n"
            "    icon_url TEXT,\n"
            "    store_url TEXT,\n"
            "    average_rating DOUBLE,\n"
            "    rating_count INTEGER,\n"
            "    genre_name TEXT,\n"
            "    formatted_price TEXT,\n"
            "    release_date TEXT,\n"
            "    current_version_release_date TEXT,\n"
            "    UNIQUE (snapshot_id, position)\n"
            ")");
    // The storefront is part of the key, so one app can have several rating rows for the same day,
    // one for each storefront.
    db.exec("CREATE TABLE rating_snapshots (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    storefront TEXT NOT NULL,\n"
            "    snapshot_day TEXT NOT NULL,\n"
            "    captured_at TEXT NOT NULL,\n"
            "    average_rating DOUBLE,\n"
            "    rating_count INTEGER,\n"
            "    current_version_average DOUBLE,\n"
            "    current_version_count INTEGER,\n"
            "    UNIQUE (app_id, storefront, snapshot_day)\n"
            ")");
    // NOCASE applies to the uniqueness too: "Games" and "games" count as the same tag.
    db.exec("CREATE TABLE tags (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    name TEXT NOT NULL UNIQUE COLLATE NOCASE,\n"
            "    color TEXT NOT NULL,\n"
            "    created_at TEXT NOT NULL\n"
            ")");
    // The combined primary key stops a tag from being attached twice to one keyword. Deleting
    // either side removes just the link, not the other side.
    db.exec("CREATE TABLE keyword_tags (\n"
            "    keyword_id TEXT NOT NULL REFERENCES keywords(id) ON DELETE CASCADE,\n"
            "    tag_id TEXT NOT NULL REFERENCES tags(id) ON DELETE CASCADE,\n"
            "    PRIMARY KEY (keyword_id, tag_id)\n"
            ")");
    db.exec("CREATE TABLE settings (\n"
            "    key TEXT PRIMARY KEY,\n"
            "    value_json TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // The key is the primary key, so storing a fresh response means replacing the row. Nothing in
    // the schema removes expired rows; expires_at is plain data for the code that reads it.
    db.exec("CREATE TABLE apple_cache (\n"
            "    key TEXT PRIMARY KEY,\n"
            "    body BLOB NOT NULL,\n"
            "    expires_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
}

void addRankingTiers(Database &db)
{
    // SQLite accepts a new NOT NULL column only with a non-null default. Snapshots taken before
    // this step therefore read as an empty JSON array.
    db.exec("ALTER TABLE keyword_snapshots ADD COLUMN ranking_tiers_json TEXT NOT NULL DEFAULT '[]'");
}

void createPriceLocalization(Database &db)
{
    // UNIQUE on app_id allows one plan per app. The copy in createPricingTargets relies on this,
    // as it makes one target for each plan found here.
    db.exec("CREATE TABLE pricing_plans (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL UNIQUE REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    base_price_usd TEXT NOT NULL,\n"
            "    source_indicator TEXT NOT NULL,\n"
            "    dataset_version TEXT NOT NULL,\n"
            "    dataset_year INTEGER NOT NULL,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // Prices and factors are TEXT, so a decimal such as 0.99 stays as written instead of becoming
    // a rounded binary number. Each plan holds at most one price per Apple territory.
    db.exec("CREATE TABLE localized_prices (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    plan_id TEXT NOT NULL REFERENCES pricing_plans(id) ON DELETE CASCADE,\n"
            "    iso2_code TEXT NOT NULL,\n"
            "    apple_territory_id TEXT NOT NULL,\n"
            "    country_name TEXT NOT NULL,\n"
            "    currency_code TEXT NOT NULL,\n"
            "    ppp_factor TEXT,\n"
            "    observation_year INTEGER,\n"
            "    calculated_price TEXT,\n"
            "    override_price TEXT,\n"
            "    apple_price_point_id TEXT,\n"
            "    apple_customer_price TEXT,\n"
            "    mapping_status TEXT NOT NULL,\n"
            "    UNIQUE (plan_id, apple_territory_id)\n"
            ")");
}

void createAppStoreConnectValidation(Database &db)
{
    // The private key column is a BLOB named as encrypted; the schema itself neither encrypts nor
    // checks it, so that is up to the code that writes the row.
    db.exec("CREATE TABLE app_store_connect_accounts (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    label TEXT NOT NULL,\n"
            "    issuer_id TEXT NOT NULL,\n"
            "    key_id TEXT NOT NULL,\n"
            "    encrypted_private_key BLOB NOT NULL,\n"
            "    private_key_filename TEXT NOT NULL,\n"
            "    private_key_fingerprint TEXT NOT NULL,\n"
            "    verification_status TEXT NOT NULL,\n"
            "    last_verified_at TEXT,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // With app_id as the primary key an app links to at most one account, while an account may
    // serve many apps. Deleting the account removes its links but leaves the apps.
    db.exec("CREATE TABLE app_store_connect_app_links (\n"
            "    app_id TEXT PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    account_id TEXT NOT NULL REFERENCES app_store_connect_accounts(id) ON DELETE CASCADE,\n"
            "    asc_app_id TEXT NOT NULL,\n"
            "    bundle_id TEXT NOT NULL,\n"
            "    app_name TEXT NOT NULL,\n"
            "    linked_at TEXT NOT NULL,\n"
            "    last_synced_at TEXT NOT NULL\n"
            ")");
    // One app and territory can have many price points, each listed once. The cache hangs on the
    // app here; the sixth step moves to one per pricing target.
    db.exec("CREATE TABLE apple_price_point_cache (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    territory_id TEXT NOT NULL,\n"
            "    price_point_id TEXT NOT NULL,\n"
            "    customer_price TEXT NOT NULL,\n"
            "    currency_code TEXT NOT NULL,\n"
            "    fetched_at TEXT NOT NULL,\n"
            "    UNIQUE (app_id, territory_id, price_point_id)\n"
            ")");
    // A run needs both its app and its plan, and goes when either is deleted. completed_at is
    // nullable, so a run can be stored before it has ended.
    db.exec("CREATE TABLE price_validation_runs (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    plan_id TEXT NOT NULL REFERENCES pricing_plans(id) ON DELETE CASCADE,\n"
            "    status TEXT NOT NULL,\n"
            "    completed_count INTEGER NOT NULL,\n"
            "    total_count INTEGER NOT NULL,\n"
            "    error_message TEXT,\n"
            "    started_at TEXT NOT NULL,\n"
            "    completed_at TEXT\n"
            ")");
    // Both columns are nullable, so rows already in localized_prices need no default.
    // validation_error is added last, and the check in makeMigrator looks for that one: if it is
    // there, so is validated_at.
    db.exec("ALTER TABLE localized_prices ADD COLUMN validated_at TEXT");
    db.exec("ALTER TABLE localized_prices ADD COLUMN validation_error TEXT");
}

void createAppPricePublishing(Database &db)
{
    // Tracks a publish as a whole, with only a count of territories. Rows per territory arrive
    // with price_publish_run_items in the next step.
    db.exec("CREATE TABLE price_publish_runs (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    plan_id TEXT NOT NULL REFERENCES pricing_plans(id) ON DELETE CASCADE,\n"
            "    status TEXT NOT NULL,\n"
            "    territory_count INTEGER NOT NULL,\n"
            "    effective_date TEXT NOT NULL,\n"
            "    asc_schedule_id TEXT,\n"
            "    error_message TEXT,\n"
            "    started_at TEXT NOT NULL,\n"
            "    completed_at TEXT\n"
            ")");
}

// Moves pricing from one plan per app to one plan per target, where a target is the app's own
// purchase or one of its subscriptions. All new tables come first, then the old rows are copied in
// the order their references need: targets, plans, then prices, caches and runs. The old tables
// are read but neither changed nor dropped.
void createPricingTargets(Database &db)
{
    // The subscription columns are nullable because one table holds both kinds of target; an app
    // purchase leaves them empty.
    db.exec("CREATE TABLE pricing_targets (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    kind TEXT NOT NULL,\n"
            "    availability TEXT NOT NULL,\n"
            "    subscription_group_id TEXT,\n"
            "    subscription_group_name TEXT,\n"
            "    subscription_id TEXT,\n"
            "    product_id TEXT,\n"
            "    name TEXT NOT NULL,\n"
            "    period TEXT,\n"
            "    apple_state TEXT,\n"
            "    last_synced_at TEXT,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // Two partial indexes give each kind its own rule: an app has one 'appPurchase' target at
    // most, but any number of 'subscription' targets as long as their subscription_id differs.
    db.exec("CREATE UNIQUE INDEX pricing_targets_app_purchase ON pricing_targets(app_id) WHERE kind = 'appPurchase'");
    db.exec("CREATE UNIQUE INDEX pricing_targets_subscription ON pricing_targets(app_id, subscription_id) WHERE kind "
            "= 'subscription'");
    // app_id repeats what the target already knows, which lets updateAppDetails find an app's
    // plans without going through pricing_targets. Whoever writes a plan has to keep it equal to
    // the target's app.
    db.exec("CREATE TABLE target_pricing_plans (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    target_id TEXT NOT NULL UNIQUE REFERENCES pricing_targets(id) ON DELETE CASCADE,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    base_price_usd TEXT NOT NULL,\n"
            "    source_indicator TEXT NOT NULL,\n"
            "    dataset_version TEXT NOT NULL,\n"
            "    dataset_year INTEGER NOT NULL,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // Has the same columns as localized_prices after the fourth step, including validated_at and
    // validation_error, so rows can be copied across unchanged.
    db.exec("CREATE TABLE target_localized_prices (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    plan_id TEXT NOT NULL REFERENCES target_pricing_plans(id) ON DELETE CASCADE,\n"
            "    iso2_code TEXT NOT NULL,\n"
            "    apple_territory_id TEXT NOT NULL,\n"
            "    country_name TEXT NOT NULL,\n"
            "    currency_code TEXT NOT NULL,\n"
            "    ppp_factor TEXT,\n"
            "    observation_year INTEGER,\n"
            "    calculated_price TEXT,\n"
            "    override_price TEXT,\n"
            "    apple_price_point_id TEXT,\n"
            "    apple_customer_price TEXT,\n"
            "    mapping_status TEXT NOT NULL,\n"
            "    validated_at TEXT,\n"
            "    validation_error TEXT,\n"
            "    UNIQUE (plan_id, apple_territory_id)\n"
            ")");
    // resource_type is new compared with the old cache and has no default, so every insert must
    // supply it; the copy below writes 'appPricePoints'.
    db.exec("CREATE TABLE target_apple_price_point_cache (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    target_id TEXT NOT NULL REFERENCES pricing_targets(id) ON DELETE CASCADE,\n"
            "    territory_id TEXT NOT NULL,\n"
            "    resource_type TEXT NOT NULL,\n"
            "    price_point_id TEXT NOT NULL,\n"
            "    customer_price TEXT NOT NULL,\n"
            "    currency_code TEXT NOT NULL,\n"
            "    fetched_at TEXT NOT NULL,\n"
            "    UNIQUE (target_id, territory_id, price_point_id)\n"
            ")");
    db.exec("CREATE TABLE target_price_validation_runs (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    plan_id TEXT NOT NULL REFERENCES target_pricing_plans(id) ON DELETE CASCADE,\n"
            "    target_id TEXT NOT NULL REFERENCES pricing_targets(id) ON DELETE CASCADE,\n"
            "    status TEXT NOT NULL,\n"
            "    completed_count INTEGER NOT NULL,\n"
            "    total_count INTEGER NOT NULL,\n"
            "    error_message TEXT,\n"
            "    started_at TEXT NOT NULL,\n"
            "    completed_at TEXT\n"
            ")");
    // target_kind and the nullable subscription columns let one table record both kinds of
    // publish. Copied runs get 'appPurchase' and NULL for the latter two.
    db.exec("CREATE TABLE target_price_publish_runs (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    plan_id TEXT NOT NULL REFERENCES target_pricing_plans(id) ON DELETE CASCADE,\n"
            "    target_id TEXT NOT NULL REFERENCES pricing_targets(id) ON DELETE CASCADE,\n"
            "    target_kind TEXT NOT NULL,\n"
            "    subscription_id TEXT,\n"
            "    subscriber_policy TEXT,\n"
            "    status TEXT NOT NULL,\n"
            "    territory_count INTEGER NOT NULL,\n"
            "    effective_date TEXT NOT NULL,\n"
            "    asc_schedule_id TEXT,\n"
            "    error_message TEXT,\n"
            "    started_at TEXT NOT NULL,\n"
            "    completed_at TEXT\n"
            ")");
    // One item per territory in a run. Country, price point and customer price are copied into the
    // item, so later edits to the localized price do not alter them, though deleting that price
    // removes the item as well.
    db.exec("CREATE TABLE price_publish_run_items (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    run_id TEXT NOT NULL REFERENCES target_price_publish_runs(id) ON DELETE CASCADE,\n"
            "    localized_price_id TEXT NOT NULL REFERENCES target_localized_prices(id) ON DELETE CASCADE,\n"
            "    territory_id TEXT NOT NULL,\n"
            "    country_name TEXT NOT NULL,\n"
            "    price_point_id TEXT NOT NULL,\n"
            "    customer_price TEXT NOT NULL,\n"
            "    status TEXT NOT NULL,\n"
            "    apple_resource_id TEXT,\n"
            "    error_message TEXT,\n"
            "    created_at TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL,\n"
            "    UNIQUE (run_id, territory_id)\n"
            ")");

    // One-time copy of the first pricing design: each app's plan becomes the
    // plan of its app-purchase target, with its prices, cache and runs.
    struct Pair {
        // A new ID made during the copy. The old tables know only the app, so this pairing is the
        // way from an old row to its target.
        QString targetId;
        QString appId;
    };
    QList<Pair> pairs;
    {
        // The scope ends these three statements before the bulk copies start. The inserts are
        // prepared once and bound again for each plan.
        SQLite::Statement plans(db, "SELECT * FROM pricing_plans");
        SQLite::Statement insertTarget(db, "INSERT INTO pricing_targets\n(id, app_id, kind, availability, name, "
                                           "created_at, updated_at)\nVALUES (?, ?, 'appPurchase', 'current', 'App "
                                           "Price', ?, ?)");
        SQLite::Statement insertPlan(db, "INSERT INTO target_pricing_plans\n(id, target_id, app_id, base_price_usd, "
                                         "source_indicator, dataset_version,\n dataset_year, created_at, "
                                         "updated_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
        while (plans.executeStep()) {
            const QString appId = sql::text(plans, "app_id");
            // Written in lower case as text. SQLite compares TEXT case-sensitively by default, so
            // the same form must be used wherever the ID is referred to.
            const QString targetId = uuidLower(QUuid::createUuid());
            pairs.append(Pair{targetId, appId});
            // The target must exist before the plan that refers to it. Both take over the old
            // plan's dates, so the migration does not make them look newly created.
            sql::rebind(insertTarget, targetId, appId, sql::text(plans, "created_at"), sql::text(plans, "updated_at"));
            insertTarget.exec();
            // The plan keeps its old ID. That is what lets the prices and runs below be copied
            // with their plan_id untouched.
            sql::rebind(insertPlan, sql::text(plans, "id"), targetId, appId, sql::text(plans, "base_price_usd"),
                        sql::text(plans, "source_indicator"), sql::text(plans, "dataset_version"),
                        sql::integer(plans, "dataset_year"), sql::text(plans, "created_at"),
                        sql::text(plans, "updated_at"));
            insertPlan.exec();
        }
    }
    // A single statement suffices for all apps because prices refer only to their plan, whose ID
    // did not change. It has to follow the plan copy, or plan_id would point at nothing.
    db.exec("INSERT INTO target_localized_prices\n(id, plan_id, iso2_code, apple_territory_id, country_name, "
            "currency_code, ppp_factor,\n observation_year, calculated_price, override_price, apple_price_point_id, "
            "apple_customer_price,\n mapping_status, validated_at, validation_error)\n"
            "SELECT id, plan_id, iso2_code, apple_territory_id, country_name, currency_code,\n       ppp_factor, "
            "observation_year, calculated_price, override_price,\n       apple_price_point_id, apple_customer_price, "
            "mapping_status,\n       validated_at, validation_error FROM localized_prices");
    // The first parameter is the new target ID, placed in the SELECT list, and the second is the
    // app ID in the WHERE clause. The two statements after it use the same order, which is why one
    // loop can bind all three.
    SQLite::Statement copyCache(db, "INSERT INTO target_apple_price_point_cache\n(id, target_id, territory_id, "
                                    "resource_type, price_point_id, customer_price, currency_code, fetched_at)\n"
                                    "SELECT id, ?, territory_id, 'appPricePoints', price_point_id,\n       "
                                    "customer_price, currency_code, "
                                    "fetched_at\nFROM apple_price_point_cache WHERE app_id = ?");
    SQLite::Statement copyValidationRuns(db, "INSERT INTO target_price_validation_runs\n(id, app_id, plan_id, "
                                             "target_id, status, completed_count, total_count, error_message, "
                                             "started_at, completed_at)\nSELECT id, app_id, plan_id, "
                                             "?, status, completed_count, total_count,\n       error_message, "
                                             "started_at, completed_at\nFROM price_validation_runs WHERE app_id = ?");
    SQLite::Statement copyPublishRuns(db, "INSERT INTO target_price_publish_runs\n(id, app_id, plan_id, target_id, "
                                          "target_kind, subscription_id, subscriber_policy, status, territory_count, "
                                          "effective_date, asc_schedule_id, error_message, started_at, completed_at)"
                                          "\nSELECT id, app_id, plan_id, ?, "
                                          "'appPurchase', NULL, NULL, status,\n       territory_count, "
                                          "effective_date, asc_schedule_id, error_message,\n       started_at, "
                                          "completed_at\nFROM price_publish_runs WHERE app_id = ?");
    // For a pair of target T and app A, the three statements copy A's cached price points,
    // validation runs and publish runs and mark them with T. Each app occurs in one pair only, so
    // no row is copied twice and the old IDs stay unique. An app without a plan has no pair, and
    // its cached points stay in the old table.
    for (const Pair &pair : pairs) {
        for (SQLite::Statement *copy : {&copyCache, &copyValidationRuns, &copyPublishRuns}) {
            sql::rebind(*copy, pair.targetId, pair.appId);
            copy->exec();
        }
    }
}

void createAppStorePages(Database &db)
{
    db.exec("CREATE TABLE app_marketing_contexts (\n"
            "    app_id TEXT PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    context_json TEXT NOT NULL,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // One row per app, so choosing another platform or version replaces the earlier choice. The
    // Apple IDs are nullable, while platform and source locale are required.
    db.exec("CREATE TABLE app_store_page_selections (\n"
            "    app_id TEXT PRIMARY KEY REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    platform TEXT NOT NULL,\n"
            "    app_info_id TEXT,\n"
            "    version_id TEXT,\n"
            "    version_string TEXT,\n"
            "    source_locale TEXT NOT NULL,\n"
            "    editable BOOLEAN NOT NULL DEFAULT 0,\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // SQLite treats NULLs in a UNIQUE constraint as different from each other, so several rows
    // without a version_id can exist for one app, locale and platform. mergePagesPerLocale has to
    // cope with those as well as with rows for different versions.
    db.exec("CREATE TABLE app_store_page_localizations (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    locale TEXT NOT NULL,\n"
            "    platform TEXT NOT NULL,\n"
            "    app_info_localization_id TEXT,\n"
            "    version_localization_id TEXT,\n"
            "    app_info_id TEXT,\n"
            "    version_id TEXT,\n"
            "    version_string TEXT,\n"
            "    editable BOOLEAN NOT NULL,\n"
            "    remote_json TEXT NOT NULL,\n"
            "    remote_hash TEXT NOT NULL,\n"
            "    pulled_at TEXT NOT NULL,\n"
            "    UNIQUE (app_id, locale, platform, version_id)\n"
            ")");
    // The primary key is the page's own ID, which limits a page to one draft and deletes the draft
    // with it. packages_json starts as an empty JSON array, so a draft can exist before anything
    // was generated.
    db.exec("CREATE TABLE metadata_drafts (\n"
            "    localization_id TEXT PRIMARY KEY REFERENCES app_store_page_localizations(id) ON DELETE CASCADE,\n"
            "    draft_json TEXT NOT NULL,\n"
            "    packages_json TEXT NOT NULL DEFAULT '[]',\n"
            "    updated_at TEXT NOT NULL\n"
            ")");
    // Runs refer to the app and name the locale as plain text, not by a localization ID, so they
    // survive when page rows are merged or replaced.
    db.exec("CREATE TABLE metadata_generation_runs (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    locale TEXT NOT NULL,\n"
            "    model TEXT NOT NULL,\n"
            "    status TEXT NOT NULL,\n"
            "    error_message TEXT,\n"
            "    created_at TEXT NOT NULL,\n"
            "    completed_at TEXT\n"
            ")");
    db.exec("CREATE TABLE metadata_publish_runs (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    status TEXT NOT NULL,\n"
            "    locale_count INTEGER NOT NULL,\n"
            "    created_at TEXT NOT NULL,\n"
            "    completed_at TEXT,\n"
            "    error_message TEXT\n"
            ")");
    // Results are kept per locale, one row for each in a run, so a single locale can fail with its
    // own message. The localization IDs are plain text without a foreign key.
    db.exec("CREATE TABLE metadata_publish_items (\n"
            "    id TEXT PRIMARY KEY,\n"
            "    run_id TEXT NOT NULL REFERENCES metadata_publish_runs(id) ON DELETE CASCADE,\n"
            "    locale TEXT NOT NULL,\n"
            "    status TEXT NOT NULL,\n"
            "    app_info_localization_id TEXT,\n"
            "    version_localization_id TEXT,\n"
            "    error_message TEXT,\n"
            "    updated_at TEXT NOT NULL,\n"
            "    UNIQUE (run_id, locale)\n"
            ")");
}

void createKeywordReadIndexes(Database &db)
{
    // With keyword_id first and captured_at second, the newest snapshot of a keyword is found at
    // the end of its range instead of by sorting all its snapshots.
    db.exec("CREATE INDEX keyword_snapshots_latest ON keyword_snapshots(keyword_id, captured_at)");
    // Serves reading one snapshot's competitors in order of position without a separate sort.
    db.exec("CREATE INDEX ranked_competitors_snapshot_position ON ranked_competitors(snapshot_id, position)");
}

// Migration 9: one App Store page per locale. Earlier files hold a pair per
// locale and version (a pull of a new version added one); each locale's pairs
// become one: the pulled fields of the newest pull, the newest texts the user
// wrote, every generated package. Pairs folded in, and pairs whose JSON does
// not decode, are kept aside whole, never dropped.
void mergePagesPerLocale(Database &db)
{
    // localization_id is neither a key nor a foreign key: the row it names is deleted right after
    // being copied here. Rows do go with their app, and the draft columns are nullable for pages
    // that never had a draft.
    db.exec("CREATE TABLE app_store_pages_set_aside (\n"
            "    localization_id TEXT NOT NULL,\n"
            "    app_id TEXT NOT NULL REFERENCES apps(id) ON DELETE CASCADE,\n"
            "    locale TEXT NOT NULL,\n"
            "    reason TEXT NOT NULL,\n"
            "    localization_json TEXT NOT NULL,\n"
            "    draft_json TEXT,\n"
            "    packages_json TEXT,\n"
            "    draft_updated_at TEXT,\n"
            "    set_aside_at TEXT NOT NULL\n"
            ")");
    struct Page {
        QString id;
        // App ID and locale joined by a newline, for example "A\nen-US". Pages with equal values
        // are merged; platform and version play no part.
        QString group;
        // Compared as text, which follows time order as long as the stored timestamps share one
        // format.
        QString pulledAt;
        // Breaks the tie between pulls with the same time: the page with a version ID wins.
        bool hasVersion = false;
        QString draftUpdatedAt;
        AppStoreMetadata remote;
        AppStoreMetadata draft;
        QList<AppStoreMetadataPackage> packages;
    };
    // The first parameter is the reason, the second the page ID. The whole localization row goes
    // into one JSON object, and the LEFT JOIN makes sure a page without a draft is still copied,
    // with NULL in the draft columns.
    SQLite::Statement setAside(
        db, "INSERT INTO app_store_pages_set_aside (localization_id, app_id, locale, reason, localization_json, "
            "draft_json, packages_json, draft_updated_at, set_aside_at) "
            "SELECT l.id, l.app_id, l.locale, ?, json_object('id', l.id, 'app_id', l.app_id, 'locale', l.locale, "
            "'platform', l.platform, 'app_info_localization_id', "
            "l.app_info_localization_id, 'version_localization_id', l.version_localization_id, 'app_info_id', "
            "l.app_info_id, 'version_id', l.version_id, 'version_string', l.version_string, 'editable', l.editable, "
            "'remote_json', l.remote_json, 'remote_hash', l.remote_hash, 'pulled_at', l.pulled_at), d.draft_json, "
            "d.packages_json, d.updated_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now') FROM app_store_page_localizations l "
            "LEFT JOIN metadata_drafts d ON d.localization_id = l.id WHERE l.id = ?");
    // The copy must come before the deletes, since it reads the rows they remove. It needs no
    // running SELECT on the same tables, so callers use it only after their reading is finished.
    const auto moveAside = [&](const QString &id, const char *reason) {
        // SQLite refuses new bindings on a statement that has been stepped and not reset, and this
        // one is used once per page.
        setAside.reset();
        sql::bindAll(setAside, QString::fromLatin1(reason), id);
        setAside.exec();
        for (const char *remove : {"DELETE FROM metadata_drafts WHERE localization_id = ?",
                                   "DELETE FROM app_store_page_localizations WHERE id = ?"}) {
            // The draft is deleted before the page because it refers to it; the other order would
            // lean on the cascade.
            SQLite::Statement statement(db, remove);
            sql::bindAll(statement, id);
            statement.exec();
        }
    };

    QList<QList<Page>> groups;
    {
        // Sorting by app and locale puts the pages of a group next to each other, which the
        // grouping below depends on. rowid fixes the order inside a group, and ties further down
        // are settled by it.
        SQLite::Statement select(db, "SELECT l.id, l.app_id, l.locale, l.pulled_at, l.version_id, l.remote_json, "
                                     "d.draft_json, d.packages_json, d.updated_at FROM app_store_page_localizations l "
                                     "LEFT JOIN metadata_drafts d ON d.localization_id = l.id "
                                     "ORDER BY l.app_id, l.locale, l.rowid");
        QStringList unreadable;
        while (select.executeStep()) {
            Page page;
            page.id = QString::fromStdString(select.getColumn(0).getString());
            page.group = QString::fromStdString(select.getColumn(1).getString()) + QLatin1Char('\n')
                + QString::fromStdString(select.getColumn(2).getString());
            page.pulledAt = QString::fromStdString(select.getColumn(3).getString());
            page.hasVersion = !select.getColumn(4).isNull();
            try {
                // A page without a draft joins as NULL. Throwing here sends it down the same path
                // as JSON that fails to decode, so every page that reaches a group has both
                // halves.
                if (select.getColumn(6).isNull() || select.getColumn(7).isNull()) {
                    throw JsonDecodeError("no draft");
                }
                page.remote = json::decode<AppStoreMetadata>(QByteArray::fromStdString(select.getColumn(5).getString()));
                page.draft = json::decode<AppStoreMetadata>(QByteArray::fromStdString(select.getColumn(6).getString()));
                page.packages = json::decode<QList<AppStoreMetadataPackage>>(
                    QByteArray::fromStdString(select.getColumn(7).getString()));
            } catch (const std::exception &) {
                // Only the ID is noted, as moveAside deletes from the very tables this SELECT is
                // still stepping through.
                unreadable.append(page.id);
                continue;
            }
            page.draftUpdatedAt = QString::fromStdString(select.getColumn(8).getString());
            // Comparing with the last group is enough, thanks to the sort order. Rows for en-US,
            // en-US and fr-FR of one app give two groups, of two pages and one.
            if (groups.isEmpty() || groups.last().first().group != page.group) {
                groups.append(QList<Page>());
            }
            groups.last().append(page);
        }
        // Ends the read on both tables before moveAside starts deleting from them.
        select.reset();
        for (const QString &id : unreadable) {
            moveAside(id, "unreadable");
        }
    }

    SQLite::Statement update(db, "UPDATE metadata_drafts SET draft_json = ?, packages_json = ?, updated_at = ? "
                                 "WHERE localization_id = ?");
    for (const QList<Page> &pages : std::as_const(groups)) {
        // A locale with a single page is already in the wanted form, and its row and draft stay
        // untouched.
        if (pages.size() < 2) {
            continue;
        }
        // The newest pull keeps its row, ids and remote fields.
        const auto newer = [](const Page &a, const Page &b) {
            // Compares the pull time first and looks at hasVersion only when the times are equal,
            // where true ranks above false.
            return std::tie(a.pulledAt, a.hasVersion) > std::tie(b.pulledAt, b.hasVersion);
        };
        qsizetype kept = 0;
        for (qsizetype i = 1; i < pages.size(); ++i) {
            // Asking whether the kept page is not newer lets a full tie go to the later page. With
            // equal times and a version on both, page 1 replaces page 0, so the higher rowid
            // stays.
            if (!newer(pages[kept], pages[i])) {
                kept = i;
            }
        }
        // The user's texts: the newest draft that differs from what its pull
        // brought; else the kept pull's own.
        const Page *texts = nullptr;
        QString updatedAt;
        for (const Page &page : pages) {
            // A draft equal to its remote fields holds no work by the user and is passed over even
            // when it is newer. If page 0 was edited on day 1 and page 1 is unedited from day 3,
            // the texts of page 0 are used. The >= gives equal dates to the later page.
            if (page.draft != page.remote && (!texts || page.draftUpdatedAt >= texts->draftUpdatedAt)) {
                texts = &page;
            }
            // Takes the latest date of all drafts, edited or not. In the example above the merged
            // draft carries day 3 although its texts are from day 1.
            updatedAt = std::max(updatedAt, page.draftUpdatedAt);
        }
        if (!texts) {
            texts = &pages[kept];
        }
        // The kept page's packages come first, followed by those of the others in page order.
        // Equal packages are added only once, so visiting the kept page again in the loop adds
        // nothing.
        QList<AppStoreMetadataPackage> packages = pages[kept].packages;
        for (const Page &page : pages) {
            for (const AppStoreMetadataPackage &package : page.packages) {
                if (!packages.contains(package)) {
                    packages.append(package);
                }
            }
        }
        update.reset();
        // Only the draft row is written. The remote fields stay as the kept pull brought them, so
        // the merged draft can differ from them just as an edited one does.
        sql::bindAll(update, QString::fromUtf8(json::write(JsonCoder<AppStoreMetadata>::encode(texts->draft))),
                     QString::fromUtf8(json::write(JsonCoder<QList<AppStoreMetadataPackage>>::encode(packages))),
                     updatedAt, pages[kept].id);
        update.exec();
        // The other pages are moved aside after the merged draft is stored. Their own drafts were
        // not changed, so the copies show them as they were before the merge.
        for (qsizetype i = 0; i < pages.size(); ++i) {
            if (i != kept) {
                moveAside(pages[i].id, "merged");
            }
        }
    }
}

} // namespace

// Register new steps at the end: the existing ones count on the tables of those before them. Each
// check has to name what its step creates, so a table added to a step belongs in its list as well.
DatabaseMigrator DatabaseStore::makeMigrator()
{
    DatabaseMigrator migrator;
    migrator.registerMigration(QStringLiteral("v1-local-core"), createLocalCore, [](Database &db) {
        return hasTables(db, {"folders", "apps", "keywords", "keyword_snapshots", "ranked_competitors",
                              "rating_snapshots", "tags", "keyword_tags", "settings", "apple_cache"});
    });
    // This step adds a column and no table, so the check looks at the column. keyword_snapshots
    // itself comes from the first step.
    migrator.registerMigration(QStringLiteral("v2-keyword-ranking-tiers"), addRankingTiers, [](Database &db) {
        return DatabaseMigrator::hasColumn(db, "keyword_snapshots", "ranking_tiers_json");
    });
    migrator.registerMigration(QStringLiteral("v3-price-localization"), createPriceLocalization, [](Database &db) {
        return hasTables(db, {"pricing_plans", "localized_prices"});
    });
    migrator.registerMigration(
        QStringLiteral("v4-app-store-connect-validation"), createAppStoreConnectValidation, [](Database &db) {
            // The tables alone would not show that localized_prices was altered too, hence the
            // extra column test.
            return hasTables(db, {"app_store_connect_accounts", "app_store_connect_app_links",
                                  "apple_price_point_cache", "price_validation_runs"})
                && DatabaseMigrator::hasColumn(db, "localized_prices", "validation_error");
        });
    migrator.registerMigration(QStringLiteral("v5-app-price-publishing"), createAppPricePublishing,
                               [](Database &db) { return hasTables(db, {"price_publish_runs"}); });
    migrator.registerMigration(
        QStringLiteral("v6-pricing-targets-and-subscriptions"), createPricingTargets, [](Database &db) {
            return hasTables(db, {"pricing_targets", "target_pricing_plans", "target_localized_prices",
                                  "target_apple_price_point_cache", "target_price_validation_runs",
                                  "target_price_publish_runs", "price_publish_run_items"});
        });
    migrator.registerMigration(
        QStringLiteral("v7-app-store-pages-and-openai"), createAppStorePages, [](Database &db) {
            return hasTables(db, {"app_marketing_contexts", "app_store_page_selections",
                                  "app_store_page_localizations", "metadata_drafts", "metadata_generation_runs",
                                  "metadata_publish_runs", "metadata_publish_items"});
        });
    // Both indexes must be present; finding one of them does not count as done.
    migrator.registerMigration(QStringLiteral("v8-keyword-read-indexes"), createKeywordReadIndexes, [](Database &db) {
        return DatabaseMigrator::hasIndex(db, "keyword_snapshots_latest")
            && DatabaseMigrator::hasIndex(db, "ranked_competitors_snapshot_position");
    });
    // Registered without a check. The step also rewrites rows, and whether its table exists would
    // not tell if the pages of each locale had been merged.
    migrator.registerMigration(QStringLiteral("v9-one-page-per-locale"), mergePagesPerLocale);
    return migrator;
}

} // namespace obrel
