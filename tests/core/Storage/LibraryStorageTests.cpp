/*
 * Checks how the store keeps folders and apps: which sort order and name a new row gets, what an
 * update may change, what a deletion takes along, and how rows that cannot be converted are read.
 * The tests work from both sides. Some call the store and then read the tables with raw SQL,
 * others plant raw rows and read them back through the store. Times are compared with the
 * fixture's clock, which tests advance by hand so that a new stamp can be told from a kept one.
 */
#include "StorageFixture.h"

#include <SQLiteCpp/Exception.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// Adds raw inserts that go around the store, so a test can plant sort orders, kinds and ids of its
// own choosing, malformed ones included.
class LibraryStorageTest : public StoreTest {
protected:
    // A raw apps row; most columns fixed.
    void insertAppRow(const std::string &id, const std::string &kind, const std::string &name, qint64 sortOrder,
                      const std::string &storefront = "us", const std::string &platform = "iphone",
                      const std::string &createdAt = "2025-01-01T00:00:00.000Z")
    {
        // The strings are spliced in as they are, so an argument must not contain a single quote.
        // Columns left out here, such as track_id, bundle_id and folder_id, get their defaults; a
        // test that needs one sets it with an UPDATE afterwards.
        exec("INSERT INTO apps (id, kind, name, storefront, platform, sort_order, created_at, updated_at) VALUES ('"
             + id + "', '" + kind + "', '" + name + "', '" + storefront + "', '" + platform + "', "
             + std::to_string(sortOrder) + ", '" + createdAt + "', '2025-01-01T00:00:00.000Z')");
    }

    // Keeps the order loadApps returns, so comparing the list checks the sorting as well as the
    // content.
    QStringList appNames()
    {
        QStringList names;
        for (const TrackedApp &app : store->loadApps()) {
            names.append(app.name);
        }
        return names;
    }
};

} // namespace

TEST_F(LibraryStorageTest, FoldersTakeTheNextSortOrderAndKeepGapsAfterDeletion)
{
    EXPECT_TRUE(store->loadFolders().isEmpty());
    const AppFolder first = store->createFolder(QStringLiteral(" Work "), FolderColor::mint);
    EXPECT_EQ(first.sortOrder, 0);
    // The blanks around the name survive: createFolder does not trim.
    EXPECT_EQ(first.name, QStringLiteral(" Work "));
    EXPECT_EQ(first.createdAt, clock.now());
    EXPECT_EQ(first.updatedAt, clock.now());
    const AppFolder second = store->createFolder(QStringLiteral("b"), FolderColor::red);
    store->createFolder(QStringLiteral("c"), FolderColor::pink);
    // Removing the middle folder tells two rules apart. The orders left are 0 and 2, so counting
    // rows would give 2 next, while the largest plus one gives 3.
    store->deleteFolder(second.id);
    EXPECT_EQ(store->createFolder(QStringLiteral("d"), FolderColor::blue).sortOrder, 3);
    EXPECT_EQ(store->loadFolders().first(), first);

    clock.advance(std::chrono::hours(1));
    AppFolder edited = first;
    edited.name = QStringLiteral("Renamed");
    edited.color = FolderColor::purple;
    edited.sortOrder = 5'000'000'000;  // beyond 32 bits
    // updateFolder takes neither time from its argument: the stored creation time stays, and the
    // update time comes from the clock, now an hour later.
    edited.createdAt = at("2000-01-01T00:00:00.000Z");
    edited.updatedAt = at("2000-01-01T00:00:00.000Z");
    store->updateFolder(edited);
    // The new sort order is far above the 2 and 3 of the other folders, so the edited one is now
    // last.
    const AppFolder stored = store->loadFolders().last();
    EXPECT_EQ(stored.name, QStringLiteral("Renamed"));
    EXPECT_EQ(stored.color, FolderColor::purple);
    EXPECT_EQ(stored.sortOrder, 5'000'000'000);
    EXPECT_EQ(stored.createdAt, first.createdAt);
    EXPECT_EQ(stored.updatedAt, clock.now());
    // The next order is again the largest plus one, so that sum has to be done in 64 bits too.
    EXPECT_EQ(store->createFolder(QStringLiteral("e"), FolderColor::red).sortOrder, 5'000'000'001);
    // Stored text keeps every character, a leading U+FEFF too.
    const AppFolder marked = store->createFolder(QStringLiteral("\uFEFFShared"), FolderColor::blue);
    EXPECT_EQ(store->loadFolders().last(), marked);
}

TEST_F(LibraryStorageTest, ListsOrderBySortOrderThenNameIgnoringCase)
{
    insertAppRow("00000000-0000-0000-0000-000000000001", "real", "gamma", 1);
    insertAppRow("00000000-0000-0000-0000-000000000002", "real", "Beta", 1);
    insertAppRow("00000000-0000-0000-0000-000000000003", "real", "alpha", 1);
    insertAppRow("00000000-0000-0000-0000-000000000004", "real", "Zulu", 0);
    insertAppRow("00000000-0000-0000-0000-000000000005", "real", "Aardvark", 5'000'000'000);
    // Sort order decides first: Zulu leads with 0 and Aardvark ends the list in spite of its name.
    // The three rows with order 1 fall back to the name; comparing bytes would put Beta before
    // alpha.
    EXPECT_EQ(appNames(), (QStringList{"Zulu", "alpha", "Beta", "gamma", "Aardvark"}));
    EXPECT_EQ(store->loadApps().last().sortOrder, 5'000'000'000);
}

TEST_F(LibraryStorageTest, TemporaryAppsTakeTheSmallestFreeNumber)
{
    struct Case {
        const char *name;
        QList<std::pair<const char *, const char *>> existing;  // kind, name
        const char *expected;
    };
    // Only rows of kind temporary whose name matches exactly, letter case included, take up a
    // number. In the last case "My Idea" holds none and 2 is taken, so 1 is free.
    const Case cases[] = {
        {"none yet", {}, "Temporary App 1"},
        {"gap", {{"temporary", "Temporary App 1"}, {"temporary", "Temporary App 3"}}, "Temporary App 2"},
        {"real apps do not count", {{"real", "Temporary App 1"}}, "Temporary App 1"},
        {"letter case differs", {{"temporary", "temporary app 1"}}, "Temporary App 1"},
        {"renamed", {{"temporary", "My Idea"}, {"temporary", "Temporary App 2"}}, "Temporary App 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one store, so rows of the case before would take up numbers.
        exec("DELETE FROM apps");
        // Serves as the sort order of each planted row and, after the loop, as the order expected
        // for the new app: two rows get 0 and 1, so the app gets 2; with none it gets 0.
        int i = 0;
        for (const auto &[kind, name] : c.existing) {
            // The id has to be a real UUID, as loadApps leaves out rows whose id does not convert.
            insertAppRow(uuidLower(QUuid::createUuid()).toStdString(), kind, name, i++);
        }
        const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPad, Storefront::forCode(u"de"));
        EXPECT_EQ(app.name, QString::fromLatin1(c.expected));
        EXPECT_EQ(app.kind, TrackedAppKind::temporary);
        EXPECT_EQ(app.sortOrder, i);
        EXPECT_FALSE(app.trackID || app.folderID || app.bundleID);
        // The new app has the highest sort order, so it is last, and the value returned must equal
        // what was stored.
        EXPECT_EQ(store->loadApps().last(), app);
    }
}

TEST_F(LibraryStorageTest, AddingAnAppTwiceReturnsTheTrackedOne)
{
    AppleApp result = appleApp(42, QStringLiteral("Focus"));
    result.bundleID = QStringLiteral("com.example.focus");
    result.sellerName = QStringLiteral("Example");
    result.artworkURL100 = QStringLiteral("https://example.com/100.png");
    result.storeURL = QStringLiteral("https://apps.example.com/app/id42");
    result.primaryGenreName = QStringLiteral("Productivity");
    result.averageRating = 4.5;
    result.ratingCount = 1200;
    // Differs from averageRating, so the check for 4.5 below shows that latestRating comes from
    // the overall average.
    result.currentVersionAverageRating = 3.0;

    const Storefront us = Storefront::forCode(u"us");
    const TrackedApp added = store->addApp(result, ApplePlatform::iPhone, us);
    EXPECT_EQ(added.iconURL, result.artworkURL100);
    EXPECT_EQ(added.latestRating, 4.5);
    EXPECT_EQ(added.latestRatingCount, 1200);
    EXPECT_EQ(store->loadApps(), QList<TrackedApp>{added});

    clock.advance(std::chrono::minutes(1));
    result.name = QStringLiteral("Renamed in the store");
    // The repeat returns a value equal to the first one, although the name in the result and the
    // clock have both changed since.
    EXPECT_EQ(store->addApp(result, ApplePlatform::iPhone, us), added);
    // Track id, platform and storefront together identify an app: changing just the platform here,
    // or just the storefront below, stores another row.
    EXPECT_NE(store->addApp(result, ApplePlatform::iPad, us).id, added.id);
    const TrackedApp german = store->addApp(result, ApplePlatform::iPhone, Storefront::forCode(u"DE"));
    EXPECT_NE(german.id, added.id);
    // The three stored apps have orders 0, 1 and 2; the repeated add used up none.
    EXPECT_EQ(german.sortOrder, 2);
    EXPECT_EQ(count(db(), "apps"), 3);

    // Absent fields are stored as NULL and read back absent.
    const TrackedApp bare = store->addApp(appleApp(7, QStringLiteral("Bare")), ApplePlatform::mac, us);
    EXPECT_EQ(rows(db(), "SELECT bundle_id, seller_name, icon_url, store_url, genre_name, latest_rating, "
                         "latest_rating_count, folder_id FROM apps WHERE track_id = 7"),
              QStringList{"NULL|NULL|NULL|NULL|NULL|NULL|NULL|NULL"});
    EXPECT_EQ(store->loadApps().last(), bare);
}

TEST_F(LibraryStorageTest, MovingAnAppChangesOnlyItsFolder)
{
    const AppFolder folder = store->createFolder(QStringLiteral("F"), FolderColor::red);
    const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    clock.advance(std::chrono::seconds(5));
    store->moveApp(app.id, folder.id);
    TrackedApp moved = store->loadApps().first();
    EXPECT_EQ(moved.folderID, folder.id);
    EXPECT_EQ(moved.sortOrder, app.sortOrder);
    // Besides the folder, a move also stamps the update time.
    EXPECT_EQ(moved.updatedAt, clock.now());

    // The random id names no folder, so the foreign key refuses the update.
    EXPECT_THROW(store->moveApp(app.id, QUuid::createUuid()), SQLite::Exception);
    // Deleting a folder keeps its apps and clears their folder. Moving the app back to the deleted
    // id then fails and leaves it without one.
    store->deleteFolder(folder.id);
    EXPECT_EQ(store->loadApps().first().folderID, std::nullopt);
    EXPECT_THROW(store->moveApp(app.id, folder.id), SQLite::Exception);
    EXPECT_EQ(store->loadApps().first().folderID, std::nullopt);
}

TEST_F(LibraryStorageTest, ChangingTheBundleIdForgetsWhatWasMatchedAgainstTheOldOne)
{
    struct Case {
        const char *name;
        const char *storedBundleID;  // nullptr: none stored
        const char *newBundleID;
        bool resets;
    };
    // The bundle ids are compared exactly: a change of letter case counts as another id, and so
    // does going from none to one.
    const Case cases[] = {
        {"same bundle ID", "com.example.a", "com.example.a", false},
        {"another bundle ID", "com.example.a", "com.example.b", true},
        {"letter case differs", "com.example.a", "com.Example.a", true},
        {"none stored before", nullptr, "com.example.a", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The inserts below use the same ids, such as 'acc' and 'pt', in every case, so the
        // earlier rows must go first. Rows that hang off an app go with it.
        exec("DELETE FROM apps; DELETE FROM app_store_connect_accounts");
        const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        const std::string id = uuidLower(app.id).toStdString();
        if (c.storedBundleID) {
            exec("UPDATE apps SET bundle_id = '" + std::string(c.storedBundleID) + "'");
        }
        // Parents come before children because foreign keys are enforced. Of the two prices, p1
        // has a calculated price and no override, p2 an override of 99 and no calculated price;
        // both start out validated.
        exec("INSERT INTO app_store_connect_accounts VALUES ('acc', 'l', 'i', 'k', x'00', 'f', 'fp', 'verified', "
             "NULL, 't', 't');"
             "INSERT INTO app_store_connect_app_links VALUES ('" + id + "', 'acc', 'asc', 'b', 'n', 't', 't');"
             "INSERT INTO pricing_targets (id, app_id, kind, availability, name, created_at, updated_at) VALUES "
             "('pt', '" + id + "', 'appPurchase', 'current', 'App Price', 't', 't');"
             "INSERT INTO target_pricing_plans VALUES ('pl', 'pt', '" + id + "', '1', 'i', 'v', 2024, 't', 't');"
             "INSERT INTO target_localized_prices VALUES "
             "('p1', 'pl', 'US', 'USA', 'US', 'USD', '1', 2024, '4.99', NULL, 'pp1', '4.99', 'validated', 'v', NULL),"
             "('p2', 'pl', 'IN', 'IND', 'IN', 'INR', NULL, NULL, NULL, '99', 'pp2', '99', 'validated', 'v', 'e');"
             "INSERT INTO target_apple_price_point_cache VALUES ('c', 'pt', 'USA', 'appPricePoints', 'pp1', '4.99', "
             "'USD', 't')");

        // The name is replaced in every case, and the kind stays temporary even once a bundle id
        // is set.
        store->updateAppDetails(app.id, QStringLiteral("Linked name"), QString::fromLatin1(c.newBundleID));
        EXPECT_EQ(rows(db(), "SELECT name, bundle_id, kind FROM apps"),
                  QStringList{QStringLiteral("Linked name|") + c.newBundleID + "|temporary"});
        const QStringList prices = rows(db(), "SELECT id, calculated_price, override_price, apple_price_point_id, "
                                              "apple_customer_price, mapping_status, validated_at, validation_error "
                                              "FROM target_localized_prices ORDER BY id");
        // A reset clears what was matched with Apple (link, cached price points, price point ids,
        // validation) but keeps calculated and override prices. The status then depends on the
        // row: p1 with its calculated 4.99 goes to needsValidation, p2 without one to unavailable,
        // even with its override.
        if (c.resets) {
            EXPECT_EQ(count(db(), "app_store_connect_app_links"), 0);
            EXPECT_EQ(count(db(), "target_apple_price_point_cache"), 0);
            EXPECT_EQ(prices, (QStringList{"p1|4.99|NULL|NULL|NULL|needsValidation|NULL|NULL",
                                           "p2|NULL|99|NULL|NULL|unavailable|NULL|NULL"}));
        } else {
            EXPECT_EQ(count(db(), "app_store_connect_app_links"), 1);
            EXPECT_EQ(count(db(), "target_apple_price_point_cache"), 1);
            EXPECT_EQ(prices, (QStringList{"p1|4.99|NULL|pp1|4.99|validated|v|NULL",
                                           "p2|NULL|99|pp2|99|validated|v|e"}));
        }
    }
}

TEST_F(LibraryStorageTest, RowsThatDoNotConvertAreSkippedOrDefaulted)
{
    // The upper-case id still converts. The unknown storefront becomes the US one, and the time,
    // which has no milliseconds, reads as distantPast like any text that is no time.
    insertAppRow("00000000-0000-0000-0000-00000000000A", "real", "Upper-case id", 0, "xx", "iphone",
                 "2025-03-04T05:06:07Z");
    insertAppRow("not-a-uuid", "real", "Bad id", 1);
    insertAppRow("00000000-0000-0000-0000-00000000000b", "alien", "Bad kind", 2);
    insertAppRow("00000000-0000-0000-0000-00000000000c", "real", "Bad platform", 3, "us", "watch");
    insertAppRow("00000000-0000-0000-0000-00000000000d", "real", "Lower-case storefront", 4, "DE", "ipad",
                 "yesterday");
    // With enforcement on, the folder id 'nonsense' would be refused, as no such folder exists.
    exec("PRAGMA foreign_keys = OFF");
    exec("UPDATE apps SET folder_id = 'nonsense', icon_url = 'http://exa mple.com', store_url = '' "
         "WHERE name = 'Upper-case id'");
    exec("PRAGMA foreign_keys = ON");
    const QList<TrackedApp> apps = store->loadApps();
    // An id, kind or platform that does not convert drops the whole row, so three of the five go.
    // ASSERT stops the test here, before the indexing below could run past the end.
    ASSERT_EQ(apps.size(), 2);
    EXPECT_EQ(apps[0].id, QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-00000000000a")));
    EXPECT_EQ(apps[0].storefront, Storefront::unitedStates());
    EXPECT_EQ(apps[0].createdAt, distantPast());
    EXPECT_EQ(apps[0].folderID, std::nullopt);
    EXPECT_EQ(apps[0].iconURL, std::nullopt);
    EXPECT_EQ(apps[0].storeURL, std::nullopt);
    EXPECT_EQ(apps[1].storefront, Storefront::forCode(u"de"));
    EXPECT_EQ(apps[1].createdAt, distantPast());

    // An unknown colour drops the folder instead of defaulting, while the unreadable times 't' do
    // not.
    exec("INSERT INTO folders VALUES ('00000000-0000-0000-0000-000000000001', 'Teal', 'teal', 0, 't', 't'),"
         "('00000000-0000-0000-0000-000000000002', 'Red', 'red', 1, 't', 't')");
    const QList<AppFolder> folders = store->loadFolders();
    ASSERT_EQ(folders.size(), 1);
    EXPECT_EQ(folders[0].name, QStringLiteral("Red"));
}

TEST_F(LibraryStorageTest, AnUnreadableMatchingRowMakesAddAppFailOnTheIdentityIndex)
{
    insertAppRow("broken", "real", "Broken", 0);
    // The helper's default storefront and platform match the call below, so with this track id the
    // row has the same identity as the app being added.
    exec("UPDATE apps SET track_id = 42");
    try {
        // The id "broken" does not convert, so the row is not returned as the tracked app. addApp
        // goes on to insert, and the unique index stops it.
        store->addApp(appleApp(42, QStringLiteral("Again")), ApplePlatform::iPhone, Storefront::unitedStates());
        ADD_FAILURE() << "a second real app was stored";
    } catch (const SQLite::Exception &error) {
        EXPECT_EQ(error.getExtendedErrorCode(), 2067);
    }
}

TEST_F(LibraryStorageTest, DeletingAnAppTakesItsKeywordsAlong)
{
    const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    store->insertKeywords({QStringLiteral("one"), QStringLiteral("two")}, app.id, app.storefront, clock.now());
    const QUuid keyword = store->loadKeywords(app.id).first().id;
    // Gives one keyword a snapshot with a ranked app, so that the deletion has rows to remove at
    // all three levels below the app.
    store->saveKeywordSnapshot(keyword, {}, 1, {appleApp(1, QStringLiteral("A"))});
    store->deleteApp(app.id);
    EXPECT_TRUE(store->loadApps().isEmpty());
    for (const char *table : {"keywords", "keyword_snapshots", "ranked_competitors"}) {
        EXPECT_EQ(count(db(), table), 0) << table;
    }
}
