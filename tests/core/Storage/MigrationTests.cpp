/*
 * Runs schema migrations on a real database file, first with a small migrator built in the test,
 * then with the store's own chain. The upgrade tests share one path: a plain connection migrates
 * up to a named step, rows are planted in the tables as they stand there, and the connection is
 * closed. Constructing a DatabaseStore on the same file then runs the remaining steps, and SQL on
 * its connection compares the result with what was planted.
 */
#include "StorageFixture.h"

#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseStore.h"

#include <SQLiteCpp/Exception.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own empty
// directory and no database file.
class MigrationTest : public ::testing::Test {
protected:
    // Gives the same file on each call, which is how a DatabaseStore finds what an earlier
    // connect() wrote.
    QString path() const { return dir.filePath(QStringLiteral("migrating.sqlite")); }

    // A connection prepared like the store's, on the test file.
    std::unique_ptr<SQLite::Database> connect()
    {
        auto db = std::make_unique<SQLite::Database>(path().toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // SQLite keeps this setting per connection and not in the file, so each new connection has
        // to switch it on. The WAL mode below does stay with the file.
        db->exec("PRAGMA foreign_keys = ON");
        db->exec("PRAGMA journal_mode = WAL");
        return db;
    }

    // Removes the directory and the database in it when the fixture is destroyed, after the test's
    // own connections and stores are gone.
    QTemporaryDir dir;
};

// The reference is not deferred, so with enforcement on SQLite refuses a child row at the very
// statement that inserts it before its parent.
void createParentAndChild(SQLite::Database &db)
{
    db.exec("CREATE TABLE parent (id TEXT PRIMARY KEY)");
    db.exec("CREATE TABLE child (id TEXT PRIMARY KEY, parent_id TEXT NOT NULL REFERENCES parent(id))");
}

// A database as the first pricing design left it: three apps, plans for two.
void fillFirstPricingDesign(SQLite::Database &db)
{
    // Apps come first, then plans, then the rows that refer to them, because connect() enforces
    // foreign keys. App a3 gets no plan.
    db.exec("INSERT INTO apps (id, kind, name, storefront, platform, sort_order, created_at, updated_at) VALUES "
            "('a1', 'real', 'One', 'us', 'iphone', 0, 't', 't'), ('a2', 'real', 'Two', 'us', 'iphone', 1, 't', 't'), "
            "('a3', 'real', 'Three', 'us', 'iphone', 2, 't', 't')");
    db.exec("INSERT INTO pricing_plans VALUES "
            "('p1', 'a1', '4.99', 'PA.NUS.PPPC.RF', '2024-1', 2023, '2025-01-01T00:00:00.000Z', "
            "'2025-01-02T00:00:00.000Z'), "
            "('p2', 'a2', '0.99', 'PA.NUS.PPPC.RF', '2024-1', 2022, '2025-02-01T00:00:00.000Z', "
            "'2025-02-02T00:00:00.000Z')");
    // The three rows differ in what they fill: l1 is validated with an Apple price, l2 has an
    // override and an error but no Apple price, and l3 has no prices at all. A column lost or
    // swapped on the way would show in at least one of them.
    db.exec("INSERT INTO localized_prices VALUES "
            "('l1', 'p1', 'US', 'USA', 'United States', 'USD', '1', 2023, '4.99', NULL, 'pp-us', '4.99', "
            "'validated', '2025-01-03T00:00:00.000Z', NULL), "
            "('l2', 'p1', 'DE', 'DEU', 'Germany', 'EUR', '0.8', 2023, '3.99', '3.49', NULL, NULL, "
            "'needsValidation', NULL, 'No price point'), "
            "('l3', 'p2', 'IN', 'IND', 'India', 'INR', NULL, NULL, NULL, NULL, NULL, NULL, 'unavailable', NULL, NULL)");
    // The point c4 belongs to a3, the app without a plan, so it has no target to move to; c1 to c3
    // do.
    db.exec("INSERT INTO apple_price_point_cache VALUES "
            "('c1', 'a1', 'USA', 'pp-us', '4.99', 'USD', '2025-01-03T00:00:00.000Z'), "
            "('c2', 'a1', 'DEU', 'pp-de', '3.99', 'EUR', '2025-01-03T00:00:00.000Z'), "
            "('c3', 'a2', 'IND', 'pp-in', '89', 'INR', '2025-02-03T00:00:00.000Z'), "
            "('c4', 'a3', 'USA', 'pp-x', '1.99', 'USD', '2025-02-03T00:00:00.000Z')");
    // The two runs hang off different apps and plans, so a run tied to the wrong target can be
    // noticed.
    db.exec("INSERT INTO price_validation_runs VALUES "
            "('v1', 'a1', 'p1', 'succeeded', 2, 2, NULL, '2025-01-03T00:00:00.000Z', '2025-01-03T00:01:00.000Z')");
    db.exec("INSERT INTO price_publish_runs VALUES "
            "('r1', 'a2', 'p2', 'failed', 1, '2025-02-10', NULL, 'Rejected', '2025-02-04T00:00:00.000Z', "
            "'2025-02-04T00:01:00.000Z')");
}

} // namespace

TEST_F(MigrationTest, ForeignKeysAreSuspendedWhileAMigrationRunsAndCheckedBeforeItCommits)
{
    DatabaseMigrator migrator;
    // Migrations run in the order they are registered; the next one needs these tables.
    migrator.registerMigration(QStringLiteral("tables"), createParentAndChild);
    // Rows may pass through a dangling state inside one migration.
    migrator.registerMigration(QStringLiteral("child first"), [](SQLite::Database &db) {
        // Passes only because enforcement is off while the migration runs. By the check before the
        // commit, the parent is there.
        db.exec("INSERT INTO child VALUES ('c1', 'p1')");
        db.exec("INSERT INTO parent VALUES ('p1')");
    });
    auto db = connect();
    migrator.migrate(*db);
    EXPECT_EQ(rows(*db, "SELECT id, parent_id FROM child"), QStringList{"c1|p1"});
    // The migrator switches enforcement back on when it is done.
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), QStringLiteral("1"));

    // A migration that leaves a dangling reference is rolled back whole.
    DatabaseMigrator broken = migrator;
    // Registered on a copy, so migrator keeps its two steps and a later copy can use the same name
    // again. On this run only the new step is due, as the first two are already recorded.
    broken.registerMigration(QStringLiteral("dangling"), [](SQLite::Database &db) {
        db.exec("CREATE TABLE extra (id TEXT)");
        // No parent has the id 'missing'. The insert itself goes through, and the check after the
        // body finds it.
        db.exec("INSERT INTO child VALUES ('c2', 'missing')");
    });
    try {
        broken.migrate(*db);
        // Reached only if migrate() does not throw. The catch block is there because the error's
        // code and text are checked too, not just its type.
        ADD_FAILURE() << "a dangling reference was committed";
    } catch (const SQLite::Exception &error) {
        EXPECT_EQ(error.getErrorCode(), 787);
        EXPECT_THAT(error.what(), ::testing::HasSubstr("FOREIGN KEY"));
    }
    // The rollback takes in all that the step did: its name is not recorded, the table extra is
    // gone and the row c2 with it. The steps committed earlier stay.
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(*db), (QStringList{"tables", "child first"}));
    EXPECT_FALSE(DatabaseMigrator::hasTable(*db, "extra"));
    EXPECT_EQ(count(*db, "child"), 1);
    // Enforcement comes back after a failed run as well; otherwise later writes on this connection
    // would go unchecked.
    EXPECT_EQ(scalar(*db, "PRAGMA foreign_keys"), QStringLiteral("1"));

    // The next run retries from the failed migration.
    DatabaseMigrator fixed = migrator;
    // Creates the same table again, which works only because the rollback removed it. The step can
    // run under its old name as that name was not recorded.
    fixed.registerMigration(QStringLiteral("dangling"), [](SQLite::Database &db) {
        db.exec("CREATE TABLE extra (id TEXT)");
    });
    fixed.migrate(*db);
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(*db), (QStringList{"tables", "child first", "dangling"}));
}

TEST_F(MigrationTest, SixthMigrationMovesTheFirstPricingDesignToAppPurchaseTargets)
{
    {
        // The inner block closes this connection before the store opens the file.
        auto db = connect();
        // Migrates up to and including the named step, so the tables of the first pricing design
        // exist but nothing has been moved yet.
        DatabaseStore::makeMigrator().migrate(*db, QStringLiteral("v5-app-price-publishing"));
        fillFirstPricingDesign(*db);
    }
    // The constructor applies the steps still due, the sixth among them.
    DatabaseStore store(path());
    auto &db = store.connection();

    // Each plan yields one target, so a1 and a2 have one and a3 has none. The target takes both
    // its times from the plan, not from the moment of the migration. Its own id is left out here;
    // the queries below reach it through joins.
    EXPECT_EQ(rows(db, "SELECT app_id, kind, availability, name, subscription_group_id, subscription_group_name, "
                       "subscription_id, product_id, period, apple_state, last_synced_at, created_at, updated_at "
                       "FROM pricing_targets ORDER BY app_id"),
              (QStringList{
                  "a1|appPurchase|current|App Price|NULL|NULL|NULL|NULL|NULL|NULL|NULL|2025-01-01T00:00:00.000Z|"
                  "2025-01-02T00:00:00.000Z",
                  "a2|appPurchase|current|App Price|NULL|NULL|NULL|NULL|NULL|NULL|NULL|2025-02-01T00:00:00.000Z|"
                  "2025-02-02T00:00:00.000Z",
              }));
    // Plans keep their ids and hang off their app's target.
    EXPECT_EQ(rows(db, "SELECT p.id, p.app_id, p.base_price_usd, p.source_indicator, p.dataset_version, "
                       "p.dataset_year, p.created_at, p.updated_at FROM target_pricing_plans p "
                       "JOIN pricing_targets t ON t.id = p.target_id AND t.app_id = p.app_id ORDER BY p.id"),
              (QStringList{
                  "p1|a1|4.99|PA.NUS.PPPC.RF|2024-1|2023|2025-01-01T00:00:00.000Z|2025-01-02T00:00:00.000Z",
                  "p2|a2|0.99|PA.NUS.PPPC.RF|2024-1|2022|2025-02-01T00:00:00.000Z|2025-02-02T00:00:00.000Z",
              }));
    // Compares whole rows by position, so the new table must have the same columns in the same
    // order as the old one, with every value carried over.
    EXPECT_EQ(rows(db, "SELECT * FROM target_localized_prices ORDER BY id"),
              rows(db, "SELECT * FROM localized_prices ORDER BY id"));
    // The old cache had no resource type; each moved row gets appPricePoints. The point c4 is
    // missing from the result because a3 has no target.
    EXPECT_EQ(rows(db, "SELECT c.id, t.app_id, c.territory_id, c.resource_type, c.price_point_id, c.customer_price, "
                       "c.currency_code, c.fetched_at FROM target_apple_price_point_cache c "
                       "JOIN pricing_targets t ON t.id = c.target_id ORDER BY c.id"),
              (QStringList{
                  "c1|a1|USA|appPricePoints|pp-us|4.99|USD|2025-01-03T00:00:00.000Z",
                  "c2|a1|DEU|appPricePoints|pp-de|3.99|EUR|2025-01-03T00:00:00.000Z",
                  "c3|a2|IND|appPricePoints|pp-in|89|INR|2025-02-03T00:00:00.000Z",
              }));
    // The join also asks that target and run have the same app. A run tied to another app's target
    // would drop out of the result and fail the comparison.
    EXPECT_EQ(rows(db, "SELECT v.id, v.app_id, v.plan_id, v.status, v.completed_count, v.total_count, "
                       "v.error_message, v.started_at, v.completed_at FROM target_price_validation_runs v "
                       "JOIN pricing_targets t ON t.id = v.target_id AND t.app_id = v.app_id"),
              (QStringList{"v1|a1|p1|succeeded|2|2|NULL|2025-01-03T00:00:00.000Z|2025-01-03T00:01:00.000Z"}));
    // The target kind is filled in as appPurchase and the two subscriber columns stay NULL. The
    // schedule id is NULL because the planted run had none.
    EXPECT_EQ(rows(db, "SELECT r.id, r.app_id, r.plan_id, r.target_kind, r.subscription_id, r.subscriber_policy, "
                       "r.status, r.territory_count, r.effective_date, r.asc_schedule_id, r.error_message, "
                       "r.started_at, r.completed_at FROM target_price_publish_runs r "
                       "JOIN pricing_targets t ON t.id = r.target_id AND t.app_id = r.app_id"),
              (QStringList{"r1|a2|p2|appPurchase|NULL|NULL|failed|1|2025-02-10|NULL|Rejected|"
                           "2025-02-04T00:00:00.000Z|2025-02-04T00:01:00.000Z"}));
    // The run that was moved gets no items of its own.
    EXPECT_EQ(count(db, "price_publish_run_items"), 0);
    // The first design keeps its rows.
    EXPECT_EQ(count(db, "pricing_plans"), 2);
    EXPECT_EQ(count(db, "localized_prices"), 3);
    // Still four, c4 included, though only three were copied to the new cache.
    EXPECT_EQ(count(db, "apple_price_point_cache"), 4);
    EXPECT_EQ(count(db, "price_validation_runs"), 1);
    EXPECT_EQ(count(db, "price_publish_runs"), 1);
}

TEST_F(MigrationTest, SixthMigrationWithoutFirstDesignPlansCreatesEmptyTables)
{
    {
        auto db = connect();
        DatabaseStore::makeMigrator().migrate(*db, QStringLiteral("v5-app-price-publishing"));
        db->exec("INSERT INTO apps (id, kind, name, storefront, platform, sort_order, created_at, updated_at) VALUES "
                 "('a1', 'real', 'One', 'us', 'iphone', 0, 't', 't')");
        // A cached price point for an app without a plan: the cache alone must not bring a target
        // into being.
        db->exec("INSERT INTO apple_price_point_cache VALUES ('c1', 'a1', 'USA', 'pp', '1', 'USD', 't')");
    }
    DatabaseStore store(path());
    // Counting also shows that the tables exist, since a query on a missing table would throw.
    for (const char *table : {"pricing_targets", "target_pricing_plans", "target_localized_prices",
                              "target_apple_price_point_cache", "target_price_validation_runs",
                              "target_price_publish_runs"}) {
        EXPECT_EQ(count(store.connection(), table), 0) << table;
    }
}

TEST_F(MigrationTest, SnapshotsFromBeforeTheSecondMigrationGetEmptyTiers)
{
    {
        auto db = connect();
        // The first step itself runs, or there would be no tables for the inserts below.
        DatabaseStore::makeMigrator().migrate(*db, QStringLiteral("v1-local-core"));
        db->exec("INSERT INTO apps (id, kind, name, storefront, platform, sort_order, created_at, updated_at) VALUES "
                 "('a1', 'real', 'One', 'us', 'iphone', 0, 't', 't')");
        db->exec("INSERT INTO keywords (id, app_id, text, normalized_text, storefront, created_at, updated_at) "
                 "VALUES ('k1', 'a1', 'x', 'x', 'us', 't', 't')");
        // Has no column list, so its values must match the table exactly as the first step left
        // it, before the tiers column is added.
        db->exec("INSERT INTO keyword_snapshots VALUES ('s1', 'k1', '2025-01-01', 't', 1, 2, 3, 'c', 4, 2, '{}')");
    }
    DatabaseStore store(path());
    // The added column holds an empty JSON array rather than NULL, so a reader can parse old rows
    // like new ones.
    EXPECT_EQ(rows(store.connection(), "SELECT id, ranking_tiers_json FROM keyword_snapshots"),
              QStringList{"s1|[]"});
}

TEST_F(MigrationTest, EarlierProductDatabaseIsRecognisedByItsTables)
{
    {
        auto db = connect();
        DatabaseStore::makeMigrator().migrate(*db, QStringLiteral("v5-app-price-publishing"));
        fillFirstPricingDesign(*db);
        // The earlier product kept its own registry under another name.
        db->exec(std::string("DROP TABLE ") + DatabaseMigrator::registryTable);
        // This table is left empty, so the steps already taken can be told only from the tables
        // that exist.
        db->exec("CREATE TABLE their_registry (identifier TEXT NOT NULL PRIMARY KEY)");
    }
    DatabaseStore store(path());
    // The whole chain counts as applied after opening, the first five steps included, although
    // creating their tables again would have clashed with those present.
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(store.connection()), DatabaseStore::makeMigrator().migrationNames());
    // Two plans in the new table show that the sixth step really ran and was not just marked as
    // applied.
    EXPECT_EQ(count(store.connection(), "target_pricing_plans"), 2);
    EXPECT_EQ(count(store.connection(), "apps"), 3);
}

// Files from before one page per locale hold a pair per locale and version.
// Opening one merges each locale's pairs: the newest pull's fields, the
// user's newest texts, every generated package; nothing is dropped, and a
// pair that cannot be read is kept aside.
TEST_F(MigrationTest, NinthMigrationMergesEachLocalesPagesKeepingTextsAndPackages)
{
    // Only the title varies, so a title in the results tells which text it came from. The other
    // fields are present but empty.
    const auto metadata = [](const char *title) {
        return QStringLiteral(R"({"title":"%1","subtitle":"","keywords":"","description":"","promotionalText":"",)"
                              R"("whatsNew":"","supportURL":"","marketingURL":"","privacyPolicyURL":""})")
            .arg(QLatin1String(title));
    };
    // Builds the JSON array of packages; they differ only in kind, which is what the merge is
    // checked by. An empty list gives "[]".
    const auto packages = [&](std::initializer_list<const char *> kinds) {
        QStringList items;
        for (const char *kind : kinds) {
            items.append(QStringLiteral(R"({"kind":"%1","metadata":%2,"coveredKeywords":["a"],"rationale":"r"})")
                             .arg(QLatin1String(kind), metadata("Generated")));
        }
        return QLatin1Char('[') + items.join(QLatin1Char(',')) + QLatin1Char(']');
    };
    {
        auto db = connect();
        DatabaseStore::makeMigrator().migrate(*db, QStringLiteral("v8-keyword-read-indexes"));
        db->exec("INSERT INTO apps (id, kind, name, storefront, platform, sort_order, created_at, updated_at) VALUES "
                 "('a1', 'real', 'One', 'us', 'iphone', 0, 't', 't')");
        // Writes one pair: the pulled page and the user's draft with its packages, tied together
        // by the shared id. The remote text is bound as it is, so it may also be something that is
        // not JSON.
        const auto page = [&](const char *id, const char *locale, const char *version, const QString &remote,
                              const char *pulledAt, const QString &draft, const QString &packageList,
                              const char *updatedAt) {
            SQLite::Statement insert(*db, "INSERT INTO app_store_page_localizations (id, app_id, locale, platform, "
                                          "version_id, editable, remote_json, remote_hash, pulled_at) VALUES "
                                          "(?, 'a1', ?, 'IOS', ?, 1, ?, 'h', ?)");
            insert.bind(1, id);
            insert.bind(2, locale);
            insert.bind(3, version);
            // bind() copies the text, so the temporary string may be gone by the time exec() runs.
            insert.bind(4, remote.toStdString());
            insert.bind(5, pulledAt);
            insert.exec();
            SQLite::Statement draftRow(*db, "INSERT INTO metadata_drafts VALUES (?, ?, ?, ?)");
            draftRow.bind(1, id);
            draftRow.bind(2, draft.toStdString());
            draftRow.bind(3, packageList.toStdString());
            draftRow.bind(4, updatedAt);
            draftRow.exec();
        };
        // The user edited the page of version 1; a pull of version 2 added a
        // second pair with the pulled texts. Each holds packages, one alike.
        page("00000000-0000-0000-0000-000000000001", "de-DE", "v1", metadata("Pulled one"),
             "2025-01-01T00:00:00.000Z", metadata("My title"), packages({"recommended", "bold"}),
             "2025-01-05T00:00:00.000Z");
        // This draft equals the pulled text, so it holds no edit by the user. Its later update
        // time must therefore not let it replace "My title" from the first pair.
        page("00000000-0000-0000-0000-000000000002", "de-DE", "v2", metadata("Pulled two"),
             "2025-02-01T00:00:00.000Z", metadata("Pulled two"), packages({"recommended", "concise"}),
             "2025-02-01T00:00:00.000Z");
        // The draft is readable but the pulled text is not JSON, which is enough to make the pair
        // unreadable.
        page("00000000-0000-0000-0000-000000000003", "fr-FR", "v2", QStringLiteral("not json"),
             "2025-02-01T00:00:00.000Z", metadata("Mon titre"), packages({}), "2025-02-01T00:00:00.000Z");
        // The only pair of its locale: nothing to merge, so it comes through unchanged and is not
        // set aside.
        page("00000000-0000-0000-0000-000000000004", "en-US", "v2", metadata("Pulled"), "2025-02-01T00:00:00.000Z",
             metadata("Mine"), packages({"bold"}), "2025-02-01T00:00:00.000Z");
    }
    DatabaseStore store(path());
    auto &db = store.connection();
    // For de-DE the second pair was pulled later, so its id, version and pulled title stay, with
    // the user's title from the first. Its packages come first, then those only the older pair
    // has: recommended and concise, then bold, with recommended kept once. No row is left for
    // fr-FR.
    EXPECT_EQ(rows(db, "SELECT l.id, l.locale, l.version_id, json_extract(l.remote_json, '$.title'), "
                       "json_extract(d.draft_json, '$.title'), (SELECT group_concat(json_extract(p.value, '$.kind')) "
                       "FROM json_each(d.packages_json) p), d.updated_at FROM app_store_page_localizations l "
                       "JOIN metadata_drafts d ON d.localization_id = l.id ORDER BY l.locale"),
              (QStringList{
                  "00000000-0000-0000-0000-000000000002|de-DE|v2|Pulled two|My title|recommended,concise,bold|"
                  "2025-02-01T00:00:00.000Z",
                  "00000000-0000-0000-0000-000000000004|en-US|v2|Pulled|Mine|bold|2025-02-01T00:00:00.000Z",
              }));
    // Kept aside whole: the unreadable pair, and the pair folded in.
    EXPECT_EQ(rows(db, "SELECT localization_id, locale, reason, json_extract(localization_json, '$.remote_json'), "
                       "json_extract(draft_json, '$.title') FROM app_store_pages_set_aside ORDER BY locale"),
              (QStringList{
                  "00000000-0000-0000-0000-000000000001|de-DE|merged|" + metadata("Pulled one") + "|My title",
                  "00000000-0000-0000-0000-000000000003|fr-FR|unreadable|not json|Mon titre",
              }));
    // Compares tables with their indexes, among other things, so an index that no longer fits the
    // merged rows would show here.
    EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), QStringLiteral("ok"));
}
