#include "StorageFixture.h"

#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseStore.h"

#include <SQLiteCpp/Exception.h>

#include <map>

using namespace obrel;
using namespace obrel::test;

namespace {

// One table as three texts in the exact form that describeColumns, describeForeignKeys and
// describeUniqueKeys build, so a difference in order or spacing already fails the comparison. An
// empty text means that the table has no key of that kind. Each column of a combined primary key
// is marked PK, as both columns of keyword_tags are.
struct TableSchema {
    const char *columns;      // "name TYPE [NOT NULL] [DEFAULT x] [PK]" joined by ", "
    const char *foreignKeys;  // "column -> table(id) ACTION" joined by ", "
    const char *uniqueKeys;   // "UNIQUE(a, b)" joined by ", "
};

// The whole schema after the eight migrations.
const std::map<std::string, TableSchema> expectedTables = {
    {"folders",
     {"id TEXT PK, name TEXT NOT NULL, color TEXT NOT NULL, sort_order INTEGER NOT NULL, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL",
      "", ""}},
    {"apps",
     {"id TEXT PK, kind TEXT NOT NULL, folder_id TEXT, track_id INTEGER, name TEXT NOT NULL, bundle_id TEXT, "
      "seller_name TEXT, storefront TEXT NOT NULL, platform TEXT NOT NULL, icon_url TEXT, store_url TEXT, "
      "genre_name TEXT, latest_rating DOUBLE, latest_rating_count INTEGER, sort_order INTEGER NOT NULL, "
      "created_at TEXT NOT NULL, updated_at TEXT NOT NULL",
      "folder_id -> folders(id) SET NULL", ""}},
    {"keywords",
     {"id TEXT PK, app_id TEXT NOT NULL, text TEXT NOT NULL, normalized_text TEXT NOT NULL, notes TEXT NOT NULL "
      "DEFAULT '', storefront TEXT NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT NULL",
      "app_id -> apps(id) CASCADE", "UNIQUE(app_id, normalized_text, storefront)"}},
    {"keyword_snapshots",
     {"id TEXT PK, keyword_id TEXT NOT NULL, snapshot_day TEXT NOT NULL, captured_at TEXT NOT NULL, "
      "estimated_popularity INTEGER, estimated_difficulty INTEGER, opportunity INTEGER, classification TEXT, "
      "position INTEGER, scoring_version INTEGER NOT NULL, breakdown_json TEXT NOT NULL, ranking_tiers_json TEXT "
      "NOT NULL DEFAULT '[]'",
      "keyword_id -> keywords(id) CASCADE", "UNIQUE(keyword_id, snapshot_day)"}},
    {"ranked_competitors",
     {"id TEXT PK, snapshot_id TEXT NOT NULL, track_id INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT NOT "
      "NULL, seller_name TEXT, icon_url TEXT, store_url TEXT, average_rating DOUBLE, rating_count INTEGER, "
      "genre_name TEXT, formatted_price TEXT, release_date TEXT, current_version_release_date TEXT",
      "snapshot_id -> keyword_snapshots(id) CASCADE", "UNIQUE(snapshot_id, position)"}},
    {"rating_snapshots",
     {"id TEXT PK, app_id TEXT NOT NULL, storefront TEXT NOT NULL, snapshot_day TEXT NOT NULL, captured_at TEXT NOT "
      "NULL, average_rating DOUBLE, rating_count INTEGER, current_version_average DOUBLE, current_version_count "
      "INTEGER",
      "app_id -> apps(id) CASCADE", "UNIQUE(app_id, storefront, snapshot_day)"}},
    {"tags",
     {"id TEXT PK, name TEXT NOT NULL, color TEXT NOT NULL, created_at TEXT NOT NULL", "",
      "UNIQUE(name COLLATE NOCASE)"}},
    {"keyword_tags",
     {"keyword_id TEXT NOT NULL PK, tag_id TEXT NOT NULL PK",
      "keyword_id -> keywords(id) CASCADE, tag_id -> tags(id) CASCADE", ""}},
    {"settings", {"key TEXT PK, value_json TEXT NOT NULL, updated_at TEXT NOT NULL", "", ""}},
    {"apple_cache",
     {"key TEXT PK, body BLOB NOT NULL, expires_at TEXT NOT NULL, updated_at TEXT NOT NULL", "", ""}},
    {"pricing_plans",
     {"id TEXT PK, app_id TEXT NOT NULL, base_price_usd TEXT NOT NULL, source_indicator TEXT NOT NULL, "
      "dataset_version TEXT NOT NULL, dataset_year INTEGER NOT NULL, created_at TEXT NOT NULL, updated_at TEXT NOT "
      "NULL",
      "app_id -> apps(id) CASCADE", "UNIQUE(app_id)"}},
    {"localized_prices",
     {"id TEXT PK, plan_id TEXT NOT NULL, iso2_code TEXT NOT NULL, apple_territory_id TEXT NOT NULL, country_name "
      "TEXT NOT NULL, currency_code TEXT NOT NULL, ppp_factor TEXT, observation_year INTEGER, calculated_price TEXT, "
      "override_price TEXT, apple_price_point_id TEXT, apple_customer_price TEXT, mapping_status TEXT NOT NULL, "
      "validated_at TEXT, validation_error TEXT",
      "plan_id -> pricing_plans(id) CASCADE", "UNIQUE(plan_id, apple_territory_id)"}},
    {"app_store_connect_accounts",
     {"id TEXT PK, label TEXT NOT NULL, issuer_id TEXT NOT NULL, key_id TEXT NOT NULL, encrypted_private_key BLOB "
      "NOT NULL, private_key_filename TEXT NOT NULL, private_key_fingerprint TEXT NOT NULL, verification_status TEXT "
      "NOT NULL, last_verified_at TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL",
      "", ""}},
    {"app_store_connect_app_links",
     {"app_id TEXT PK, account_id TEXT NOT NULL, asc_app_id TEXT NOT NULL, bundle_id TEXT NOT NULL, app_name TEXT "
      "NOT NULL, linked_at TEXT NOT NULL, last_synced_at TEXT NOT NULL",
      "app_id -> apps(id) CASCADE, account_id -> app_store_connect_accounts(id) CASCADE", ""}},
    {"apple_price_point_cache",
     {"id TEXT PK, app_id TEXT NOT NULL, territory_id TEXT NOT NULL, price_point_id TEXT NOT NULL, customer_price "
      "TEXT NOT NULL, currency_code TEXT NOT NULL, fetched_at TEXT NOT NULL",
      "app_id -> apps(id) CASCADE", "UNIQUE(app_id, territory_id, price_point_id)"}},
    {"price_validation_runs",
     {"id TEXT PK, app_id TEXT NOT NULL, plan_id TEXT NOT NULL, status TEXT NOT NULL, completed_count INTEGER NOT "
      "NULL, total_count INTEGER NOT NULL, error_message TEXT, started_at TEXT NOT NULL, completed_at TEXT",
      "app_id -> apps(id) CASCADE, plan_id -> pricing_plans(id) CASCADE", ""}},
    {"price_publish_runs",
     {"id TEXT PK, app_id TEXT NOT NULL, plan_id TEXT NOT NULL, status TEXT NOT NULL, territory_count INTEGER NOT "
      "NULL, effective_date TEXT NOT NULL, asc_schedule_id TEXT, error_message TEXT, started_at TEXT NOT NULL, "
      "completed_at TEXT",
      "app_id -> apps(id) CASCADE, plan_id -> pricing_plans(id) CASCADE", ""}},
    {"pricing_targets",
     {"id TEXT PK, app_id TEXT NOT NULL, kind TEXT NOT NULL, availability TEXT NOT NULL, subscription_group_id TEXT, "
      "subscription_group_name TEXT, subscription_id TEXT, product_id TEXT, name TEXT NOT NULL, period TEXT, "
      "apple_state TEXT, last_synced_at TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL",
      "app_id -> apps(id) CASCADE", ""}},
    {"target_pricing_plans",
     {"id TEXT PK, target_id TEXT NOT NULL, app_id TEXT NOT NULL, base_price_usd TEXT NOT NULL, source_indicator "
      "TEXT NOT NULL, dataset_version TEXT NOT NULL, dataset_year INTEGER NOT NULL, created_at TEXT NOT NULL, "
      "updated_at TEXT NOT NULL",
      "target_id -> pricing_targets(id) CASCADE, app_id -> apps(id) CASCADE", "UNIQUE(target_id)"}},
    {"target_localized_prices",
     {"id TEXT PK, plan_id TEXT NOT NULL, iso2_code TEXT NOT NULL, apple_territory_id TEXT NOT NULL, country_name "
      "TEXT NOT NULL, currency_code TEXT NOT NULL, ppp_factor TEXT, observation_year INTEGER, calculated_price TEXT, "
      "override_price TEXT, apple_price_point_id TEXT, apple_customer_price TEXT, mapping_status TEXT NOT NULL, "
      "validated_at TEXT, validation_error TEXT",
      "plan_id -> target_pricing_plans(id) CASCADE", "UNIQUE(plan_id, apple_territory_id)"}},
    {"target_apple_price_point_cache",
     {"id TEXT PK, target_id TEXT NOT NULL, territory_id TEXT NOT NULL, resource_type TEXT NOT NULL, price_point_id "
      "TEXT NOT NULL, customer_price TEXT NOT NULL, currency_code TEXT NOT NULL, fetched_at TEXT NOT NULL",
      "target_id -> pricing_targets(id) CASCADE", "UNIQUE(target_id, territory_id, price_point_id)"}},
    {"target_price_validation_runs",
     {"id TEXT PK, app_id TEXT NOT NULL, plan_id TEXT NOT NULL, target_id TEXT NOT NULL, status TEXT NOT NULL, "
      "completed_count INTEGER NOT NULL, total_count INTEGER NOT NULL, error_message TEXT, started_at TEXT NOT NULL, "
      "completed_at TEXT",
      "app_id -> apps(id) CASCADE, plan_id -> target_pricing_plans(id) CASCADE, target_id -> pricing_targets(id) "
      "CASCADE",
      ""}},
    {"target_price_publish_runs",
     {"id TEXT PK, app_id TEXT NOT NULL, plan_id TEXT NOT NULL, target_id TEXT NOT NULL, target_kind TEXT NOT NULL, "
      "subscription_id TEXT, subscriber_policy TEXT, status TEXT NOT NULL, territory_count INTEGER NOT NULL, "
      "effective_date TEXT NOT NULL, asc_schedule_id TEXT, error_message TEXT, started_at TEXT NOT NULL, "
      "completed_at TEXT",
      "app_id -> apps(id) CASCADE, plan_id -> target_pricing_plans(id) CASCADE, target_id -> pricing_targets(id) "
      "CASCADE",
      ""}},
    {"price_publish_run_items",
     {"id TEXT PK, run_id TEXT NOT NULL, localized_price_id TEXT NOT NULL, territory_id TEXT NOT NULL, country_name "
      "TEXT NOT NULL, price_point_id TEXT NOT NULL, customer_price TEXT NOT NULL, status TEXT NOT NULL, "
      "apple_resource_id TEXT, error_message TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL",
      "run_id -> target_price_publish_runs(id) CASCADE, localized_price_id -> target_localized_prices(id) CASCADE",
      "UNIQUE(run_id, territory_id)"}},
    {"app_marketing_contexts",
     {"app_id TEXT PK, context_json TEXT NOT NULL, updated_at TEXT NOT NULL", "app_id -> apps(id) CASCADE", ""}},
    {"app_store_page_selections",
     {"app_id TEXT PK, platform TEXT NOT NULL, app_info_id TEXT, version_id TEXT, version_string TEXT, "
      "source_locale TEXT NOT NULL, editable BOOLEAN NOT NULL DEFAULT 0, updated_at TEXT NOT NULL",
      "app_id -> apps(id) CASCADE", ""}},
    {"app_store_pages_set_aside",
     {"localization_id TEXT NOT NULL, app_id TEXT NOT NULL, locale TEXT NOT NULL, reason TEXT NOT NULL, "
      "localization_json TEXT NOT NULL, draft_json TEXT, packages_json TEXT, draft_updated_at TEXT, "
      "set_aside_at TEXT NOT NULL",
      "app_id -> apps(id) CASCADE", ""}},
    {"app_store_page_localizations",
     {"id TEXT PK, app_id TEXT NOT NULL, locale TEXT NOT NULL, platform TEXT NOT NULL, app_info_localization_id "
      "TEXT, version_localization_id TEXT, app_info_id TEXT, version_id TEXT, version_string TEXT, editable BOOLEAN "
      "NOT NULL, remote_json TEXT NOT NULL, remote_hash TEXT NOT NULL, pulled_at TEXT NOT NULL",
      "app_id -> apps(id) CASCADE", "UNIQUE(app_id, locale, platform, version_id)"}},
    {"metadata_drafts",
     {"localization_id TEXT PK, draft_json TEXT NOT NULL, packages_json TEXT NOT NULL DEFAULT '[]', updated_at TEXT "
      "NOT NULL",
      "localization_id -> app_store_page_localizations(id) CASCADE", ""}},
    {"metadata_generation_runs",
     {"id TEXT PK, app_id TEXT NOT NULL, locale TEXT NOT NULL, model TEXT NOT NULL, status TEXT NOT NULL, "
      "error_message TEXT, created_at TEXT NOT NULL, completed_at TEXT",
      "app_id -> apps(id) CASCADE", ""}},
    {"metadata_publish_runs",
     {"id TEXT PK, app_id TEXT NOT NULL, status TEXT NOT NULL, locale_count INTEGER NOT NULL, created_at TEXT NOT "
      "NULL, completed_at TEXT, error_message TEXT",
      "app_id -> apps(id) CASCADE", ""}},
    {"metadata_publish_items",
     {"id TEXT PK, run_id TEXT NOT NULL, locale TEXT NOT NULL, status TEXT NOT NULL, app_info_localization_id TEXT, "
      "version_localization_id TEXT, error_message TEXT, updated_at TEXT NOT NULL",
      "run_id -> metadata_publish_runs(id) CASCADE", "UNIQUE(run_id, locale)"}},
};

QString describeColumns(SQLite::Database &db, const std::string &table)
{
    // The name notnull is quoted because it is also an SQL operator. Without a default dflt_value
    // is NULL, which would turn the whole text into NULL, so COALESCE replaces that part. The
    // default is reported as it was written, quotes included. The pk value is the column's place
    // in the primary key, counted from 1, and 0 for other columns, hence the test for greater than
    // 0.
    return column(db, "SELECT name || ' ' || type || CASE WHEN \"notnull\" THEN ' NOT NULL' ELSE '' END"
                      " || COALESCE(' DEFAULT ' || dflt_value, '') || CASE WHEN pk > 0 THEN ' PK' ELSE '' END"
                      " FROM pragma_table_info('" + table + "') ORDER BY cid")
        .join(QStringLiteral(", "));
}

QString describeForeignKeys(SQLite::Database &db, const std::string &table)
{
    // Not deferrable and without ON UPDATE: SQLite reports "NO ACTION" and "NONE".
    return column(db, "SELECT \"from\" || ' -> ' || \"table\" || '(' || \"to\" || ') ' || on_delete"
                      " || CASE WHEN on_update = 'NO ACTION' AND \"match\" = 'NONE' THEN '' ELSE ' ?' END"
                      " FROM pragma_foreign_key_list('" + table + "') ORDER BY id DESC")
        .join(QStringLiteral(", "));
}

QString describeUniqueKeys(SQLite::Database &db, const std::string &table)
{
    QStringList keys;
    for (const QString &index :
         column(db, "SELECT name FROM pragma_index_list('" + table + "') WHERE origin = 'u' ORDER BY seq DESC")) {
        const QStringList parts = column(db, "SELECT name || CASE WHEN coll = 'BINARY' THEN '' ELSE ' COLLATE ' || "
                                             "coll END FROM pragma_index_xinfo('" + index.toStdString()
                                                 + "') WHERE key = 1 ORDER BY seqno");
        keys.append(QStringLiteral("UNIQUE(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    return keys.join(QStringLiteral(", "));
}

} // namespace

// Compares a freshly created file with the expected schema in both directions: each expected table
// is described and compared, and the full list of table names then rules out additional ones.
// Indexes and migration names follow.
TEST_F(StoreTest, NewFileHasTheWholeSchema)
{
    EXPECT_EQ(scalar(db(), "PRAGMA journal_mode"), QStringLiteral("wal"));
    // This is a setting of the connection, not of the file. With it off, SQLite would accept the
    // CASCADE and SET NULL clauses but not act on them.
    EXPECT_EQ(scalar(db(), "PRAGMA foreign_keys"), QStringLiteral("1"));

    QStringList expectedNames;
    // EXPECT does not stop at a mismatch, so one run reports the differences of all tables, and
    // the trace says which table each belongs to.
    for (const auto &[name, schema] : expectedTables) {
        expectedNames.append(QString::fromStdString(name));
        SCOPED_TRACE(name);
        EXPECT_EQ(describeColumns(db(), name), QString::fromLatin1(schema.columns));
        EXPECT_EQ(describeForeignKeys(db(), name), QString::fromLatin1(schema.foreignKeys));
        EXPECT_EQ(describeUniqueKeys(db(), name), QString::fromLatin1(schema.uniqueKeys));
        // Plain tables: with row ids, not strict.
        EXPECT_EQ(scalar(db(), "SELECT wr || strict FROM pragma_table_list('" + name + "')"), QStringLiteral("00"));
    }
    // The migrator's own table is not part of expectedTables, so its name is added by hand. It
    // lands at the end of a list that the map had kept in order, which is why the list is sorted
    // before it is compared with the ordered query.
    expectedNames.append(QString::fromLatin1(DatabaseMigrator::registryTable));
    expectedNames.sort();
    EXPECT_EQ(column(db(), "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"), expectedNames);

    // Indexes that SQLite makes for UNIQUE and PRIMARY KEY have no SQL text, so this condition
    // leaves only those from CREATE INDEX statements. SQLite keeps the text as written, line
    // breaks included: rewrapping the statement for apps_real_identity in a migration would fail
    // here even with the same meaning. The WHERE parts matter as well, since they limit uniqueness
    // to rows of one kind.
    EXPECT_EQ(rows(db(), "SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                         "ORDER BY name"),
              (QStringList{
                  "apps_real_identity|apps|CREATE UNIQUE INDEX apps_real_identity\nON apps(track_id, storefront, "
                  "platform)\nWHERE kind = 'real'",
                  "keyword_snapshots_latest|keyword_snapshots|CREATE INDEX keyword_snapshots_latest ON "
                  "keyword_snapshots(keyword_id, captured_at)",
                  "pricing_targets_app_purchase|pricing_targets|CREATE UNIQUE INDEX pricing_targets_app_purchase ON "
                  "pricing_targets(app_id) WHERE kind = 'appPurchase'",
                  "pricing_targets_subscription|pricing_targets|CREATE UNIQUE INDEX pricing_targets_subscription ON "
                  "pricing_targets(app_id, subscription_id) WHERE kind = 'subscription'",
                  "ranked_competitors_snapshot_position|ranked_competitors|CREATE INDEX "
                  "ranked_competitors_snapshot_position ON ranked_competitors(snapshot_id, position)",
              }));

    // The names in the order they are expected to be applied. They are stored in users' files, so
    // renaming one is more than a cosmetic change.
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(db()),
              (QStringList{"v1-local-core", "v2-keyword-ranking-tiers", "v3-price-localization",
                           "v4-app-store-connect-validation", "v5-app-price-publishing",
                           "v6-pricing-targets-and-subscriptions", "v7-app-store-pages-and-openai",
                           "v8-keyword-read-indexes", "v9-one-page-per-locale"}));
    // What the code knows and what the new file has recorded are the same list, so nothing is left
    // to run.
    EXPECT_EQ(DatabaseStore::makeMigrator().migrationNames(), DatabaseMigrator::appliedMigrations(db()));
}

// Opens the same file twice. The folder row shows that the second opening kept the data, and the
// list of names shows that no migration was recorded again.
TEST_F(StoreTest, ReopeningRunsNoMigrationAgain)
{
    // Gives no column names, so it relies on folders having exactly these six columns in this
    // order.
    db().exec("INSERT INTO folders VALUES ('f', 'Kept', 'red', 0, 'x', 'x')");
    // Destroys the first store before a second one opens the same path.
    store.reset();
    store = std::make_unique<DatabaseStore>(dbPath());
    EXPECT_EQ(column(db(), "SELECT name FROM folders"), QStringList{"Kept"});
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(db()), DatabaseStore::makeMigrator().migrationNames());
}

// Works with raw SQL, so that it is the schema and not the store's code that fills in defaults and
// refuses duplicates. It first inserts rows that have to be accepted, then statements that have to
// fail.
TEST_F(StoreTest, DefaultsAndUniqueKeysHold)
{
    auto &d = db();
    // Five rows around the unique index on track id, storefront and platform, none of which may
    // clash. The second has the same three values as the first but is temporary, which the index
    // leaves out. The third differs by storefront. The last two agree in everything the index
    // covers, but their track id is NULL, and SQLite treats NULLs in a unique index as different
    // from each other.
    d.exec("INSERT INTO apps (id, kind, track_id, name, storefront, platform, sort_order, created_at, updated_at) "
           "VALUES ('a1', 'real', 7, 'A', 'us', 'iphone', 0, 't', 't'), "
           "('a2', 'temporary', 7, 'B', 'us', 'iphone', 1, 't', 't'), "
           "('a3', 'real', 7, 'C', 'de', 'iphone', 2, 't', 't'), "
           "('a4', 'real', NULL, 'D', 'us', 'iphone', 3, 't', 't'), "
           "('a5', 'real', NULL, 'E', 'us', 'iphone', 4, 't', 't')");
    // Leaves out notes, as the inserts below leave out editable and packages_json, so that the
    // values read back are the defaults of the schema.
    d.exec("INSERT INTO keywords (id, app_id, text, normalized_text, storefront, created_at, updated_at) "
           "VALUES ('k1', 'a1', 'x', 'x', 'us', 't', 't')");
    EXPECT_EQ(scalar(d, "SELECT notes FROM keywords"), QString());
    d.exec("INSERT INTO app_store_page_selections (app_id, platform, source_locale, updated_at) "
           "VALUES ('a1', 'IOS', 'en-US', 't')");
    EXPECT_EQ(scalar(d, "SELECT editable FROM app_store_page_selections"), QStringLiteral("0"));
    // Has to come before the draft, whose localization_id refers to this row.
    d.exec("INSERT INTO app_store_page_localizations (id, app_id, locale, platform, editable, remote_json, "
           "remote_hash, pulled_at) VALUES ('l1', 'a1', 'en-US', 'IOS', 1, '{}', 'h', 't')");
    d.exec("INSERT INTO metadata_drafts (localization_id, draft_json, updated_at) VALUES ('l1', '{}', 't')");
    EXPECT_EQ(scalar(d, "SELECT packages_json FROM metadata_drafts"), QStringLiteral("[]"));

    // Each statement breaks one unique key. The first two clash with rows stored above: a6 with
    // a1, and k2 with k1, because the key holds the normalized text and not the 'X' beside it. The
    // other three bring two rows that clash with each other: tag names that differ only in case,
    // two app purchases for one app, and the same subscription twice.
    const char *duplicates[] = {
        "INSERT INTO apps (id, kind, track_id, name, storefront, platform, sort_order, created_at, updated_at) "
        "VALUES ('a6', 'real', 7, 'F', 'us', 'iphone', 5, 't', 't')",
        "INSERT INTO keywords (id, app_id, text, normalized_text, storefront, created_at, updated_at) "
        "VALUES ('k2', 'a1', 'X', 'x', 'us', 't', 't')",
        "INSERT INTO tags VALUES ('t1', 'Work', 'red', 't'), ('t2', 'WORK', 'red', 't')",
        "INSERT INTO pricing_targets (id, app_id, kind, availability, name, created_at, updated_at) "
        "VALUES ('p1', 'a1', 'appPurchase', 'current', 'App Price', 't', 't'), "
        "('p2', 'a1', 'appPurchase', 'current', 'App Price', 't', 't')",
        "INSERT INTO pricing_targets (id, app_id, kind, availability, subscription_id, name, created_at, updated_at) "
        "VALUES ('s1', 'a1', 'subscription', 'current', 'S', 'n', 't', 't'), "
        "('s2', 'a1', 'subscription', 'current', 'S', 'n', 't', 't')",
    };
    // A failed INSERT takes back all its rows, so the first row of a clashing pair does not stay
    // either. The insert after the loop relies on this.
    for (const char *statement : duplicates) {
        try {
            d.exec(statement);
            ADD_FAILURE() << "no unique violation: " << statement;
        } catch (const SQLite::Exception &error) {
            // 2067 is SQLite's extended code for a broken unique key: 19 for a constraint plus 8 *
            // 256. A clash of text primary keys would give 1555 and a missing parent row 787, so a
            // statement refused for a different reason does not pass.
            EXPECT_EQ(error.getExtendedErrorCode(), 2067) << statement;
        }
    }
    // The counterpart of the last duplicate: one app may have several subscriptions as long as
    // their ids differ. The row ids s1 and s2 can be used again because the refused statement
    // stored nothing.
    d.exec("INSERT INTO pricing_targets (id, app_id, kind, availability, subscription_id, name, created_at, "
           "updated_at) VALUES ('s1', 'a1', 'subscription', 'current', 'S1', 'n', 't', 't'), "
           "('s2', 'a1', 'subscription', 'current', 'S2', 'n', 't', 't')");
    // Only the two rows just added; nothing of the refused app purchases or subscriptions remains.
    EXPECT_EQ(count(d, "pricing_targets"), 2);
}

// Covers the two ways a parent's deletion reaches its children: rows below an app are deleted with
// it, while an app only loses its reference to a deleted folder.
TEST_F(StoreTest, DeletingAnAppLeavesNoRowOfItAndDeletingAFolderKeepsItsApps)
{
    auto &d = db();
    // Foreign keys are checked at the end of each statement, so parents go in first: the folder
    // before its apps, and in the long batch below a plan before its prices and a run before its
    // items.
    d.exec("INSERT INTO folders VALUES ('f1', 'F', 'red', 0, 't', 't')");
    // Both apps are in the same folder. The first is deleted with its rows; the second stays to
    // show what deleting the folder does.
    d.exec("INSERT INTO apps (id, kind, folder_id, name, storefront, platform, sort_order, created_at, updated_at) "
           "VALUES ('a1', 'real', 'f1', 'A', 'us', 'iphone', 0, 't', 't'), "
           "('a2', 'real', 'f1', 'B', 'us', 'iphone', 1, 't', 't')");
    // One row of every table that hangs off an app, directly or indirectly.
    d.exec("INSERT INTO keywords (id, app_id, text, normalized_text, storefront, created_at, updated_at) "
           "VALUES ('k1', 'a1', 'x', 'x', 'us', 't', 't');"
           "INSERT INTO keyword_snapshots (id, keyword_id, snapshot_day, captured_at, scoring_version, "
           "breakdown_json) VALUES ('s1', 'k1', 'd', 't', 2, '{}');"
           "INSERT INTO ranked_competitors (id, snapshot_id, track_id, position, name) VALUES ('c1', 's1', 1, 1, "
           "'n');"
           "INSERT INTO tags VALUES ('t1', 'T', 'red', 't');"
           "INSERT INTO keyword_tags VALUES ('k1', 't1');"
           "INSERT INTO rating_snapshots (id, app_id, storefront, snapshot_day, captured_at) VALUES ('r1', 'a1', "
           "'us', 'd', 't');"
           "INSERT INTO pricing_plans VALUES ('pp1', 'a1', '1', 'i', 'v', 2024, 't', 't');"
           "INSERT INTO localized_prices (id, plan_id, iso2_code, apple_territory_id, country_name, currency_code, "
           "mapping_status) VALUES ('lp1', 'pp1', 'US', 'USA', 'US', 'USD', 'needsValidation');"
           "INSERT INTO apple_price_point_cache VALUES ('ac1', 'a1', 'USA', 'pp', '1', 'USD', 't');"
           "INSERT INTO price_validation_runs VALUES ('vr1', 'a1', 'pp1', 'running', 0, 1, NULL, 't', NULL);"
           "INSERT INTO price_publish_runs VALUES ('pr1', 'a1', 'pp1', 'running', 1, 'd', NULL, NULL, 't', NULL);"
           "INSERT INTO app_store_connect_accounts VALUES ('acc', 'l', 'i', 'k', x'00', 'f', 'fp', 'unverified', "
           "NULL, 't', 't');"
           "INSERT INTO app_store_connect_app_links VALUES ('a1', 'acc', 'asc', 'b', 'n', 't', 't');"
           "INSERT INTO pricing_targets (id, app_id, kind, availability, name, created_at, updated_at) VALUES "
           "('pt1', 'a1', 'appPurchase', 'current', 'App Price', 't', 't');"
           "INSERT INTO target_pricing_plans VALUES ('tp1', 'pt1', 'a1', '1', 'i', 'v', 2024, 't', 't');"
           "INSERT INTO target_localized_prices (id, plan_id, iso2_code, apple_territory_id, country_name, "
           "currency_code, mapping_status) VALUES ('tl1', 'tp1', 'US', 'USA', 'US', 'USD', 'needsValidation');"
           "INSERT INTO target_apple_price_point_cache VALUES ('tc1', 'pt1', 'USA', 'appPricePoints', 'pp', '1', "
           "'USD', 't');"
           "INSERT INTO target_price_validation_runs VALUES ('tv1', 'a1', 'tp1', 'pt1', 'running', 0, 1, NULL, 't', "
           "NULL);"
           "INSERT INTO target_price_publish_runs VALUES ('tr1', 'a1', 'tp1', 'pt1', 'appPurchase', NULL, NULL, "
           "'running', 1, 'd', NULL, NULL, 't', NULL);"
           "INSERT INTO price_publish_run_items (id, run_id, localized_price_id, territory_id, country_name, "
           "price_point_id, customer_price, status, created_at, updated_at) VALUES ('ti1', 'tr1', 'tl1', 'USA', "
           "'US', 'pp', '1', 'pending', 't', 't');"
           "INSERT INTO app_marketing_contexts VALUES ('a1', '{}', 't');"
           "INSERT INTO app_store_page_selections (app_id, platform, source_locale, updated_at) VALUES ('a1', 'IOS', "
           "'en', 't');"
           "INSERT INTO app_store_page_localizations (id, app_id, locale, platform, editable, remote_json, "
           "remote_hash, pulled_at) VALUES ('pl1', 'a1', 'en', 'IOS', 1, '{}', 'h', 't');"
           "INSERT INTO metadata_drafts (localization_id, draft_json, updated_at) VALUES ('pl1', '{}', 't');"
           "INSERT INTO metadata_generation_runs VALUES ('g1', 'a1', 'en', 'm', 'succeeded', NULL, 't', 't');"
           "INSERT INTO metadata_publish_runs VALUES ('m1', 'a1', 'succeeded', 1, 't', 't', NULL);"
           "INSERT INTO metadata_publish_items (id, run_id, locale, status, updated_at) VALUES ('mi1', 'm1', 'en', "
           "'succeeded', 't')");

    // One statement has to reach several levels down. From apps it goes to pricing_targets, on to
    // target_pricing_plans, then to target_localized_prices, and from there to
    // price_publish_run_items. Another path leads through keywords and keyword_snapshots to
    // ranked_competitors. A foreign key on the way without CASCADE would make the delete fail or
    // leave rows behind.
    d.exec("DELETE FROM apps WHERE id = 'a1'");
    // Goes through the expected tables, so a table added there is checked here without further
    // change. The check means something only if the batch above also stores a row in it: the count
    // of a table that was empty from the start is 0 in any case.
    for (const auto &[table, schema] : expectedTables) {
        // These tables have no cascade from apps. Four of them still hold rows on purpose: the
        // folder, the second app, the tag and the account. A tag stays even when the keyword that
        // used it goes, since only the keyword_tags row between them is deleted.
        if (table == "folders" || table == "apps" || table == "tags" || table == "settings" || table == "apple_cache"
            || table == "app_store_connect_accounts") {
            continue;
        }
        EXPECT_EQ(count(d, table), 0) << table;
    }
    // The link between app and account is gone, but a cascade runs from parent to child only, so
    // deleting the link does not touch the account that other apps may use.
    EXPECT_EQ(count(d, "app_store_connect_accounts"), 1);

    d.exec("DELETE FROM folders WHERE id = 'f1'");
    // SET NULL clears the reference and keeps the app. Only a2 is listed, since a1 was deleted
    // above.
    EXPECT_EQ(rows(d, "SELECT id, folder_id FROM apps"), QStringList{"a2|NULL"});
}
