/*
 * Checks what the store keeps of app ratings and of cached responses. A rating save writes one row
 * per app, storefront and day, and for the app's own storefront also copies the figures onto the
 * app row; the tests read both places with plain SQL and then load the history back through the
 * store. The cache test steps the time passed to cachedResponse around the expiry, so no test has
 * to wait.
 */
#include "StorageFixture.h"
#include "ScopedTimeZone.h"

#include <SQLiteCpp/Exception.h>

using namespace obrel;
using namespace obrel::test;

namespace {

class RatingStorageTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the next line already uses the store.
        StoreTest::SetUp();
        app = store->addApp(appleApp(9, QStringLiteral("Rated")), ApplePlatform::iPhone, Storefront::forCode(u"us"));
    }

    // Builds a lookup result for the same app as SetUp adds. A figure given as nullopt ends up as
    // NULL in its column.
    static AppleApp lookup(std::optional<double> average, std::optional<qint64> count,
                           std::optional<double> currentAverage = std::nullopt,
                           std::optional<qint64> currentCount = std::nullopt)
    {
        AppleApp result = appleApp(9, QStringLiteral("Rated"));
        result.averageRating = average;
        result.ratingCount = count;
        result.currentVersionAverageRating = currentAverage;
        result.currentVersionRatingCount = currentCount;
        return result;
    }

    // In SQL a NULL operand makes the whole concatenation NULL, so this suits only an app with
    // both figures set; the test for missing figures reads the columns separately.
    QString appRating() { return scalar(db(), "SELECT latest_rating || '/' || latest_rating_count || '@' || "
                                              "updated_at FROM apps"); }

    TrackedApp app;
};

} // namespace

TEST_F(RatingStorageTest, OneRowPerAppStorefrontAndDayWhoseIdTheFirstSaveFixes)
{
    // Pins the zone so that 23:59Z and 00:01Z fall on the expected days wherever the test runs.
    const ScopedTimeZone utc("UTC");
    const Storefront us = app.storefront;
    store->saveRatingSnapshot(app, us, at("2025-03-04T08:00:00.000Z"), lookup(4.0, 10, 3.5, 2));
    const QString firstId = scalar(db(), "SELECT id FROM rating_snapshots");
    // A second save on the same day replaces every figure, not just the ones it has: 3.5 and 2 for
    // the current version become NULL. The id stays that of the first save.
    store->saveRatingSnapshot(app, us, at("2025-03-04T23:59:00.000Z"), lookup(4.5, 12));
    EXPECT_EQ(rows(db(), "SELECT id, snapshot_day, captured_at, average_rating, rating_count, "
                         "current_version_average, current_version_count FROM rating_snapshots"),
              QStringList{firstId + "|2025-03-04|2025-03-04T23:59:00.000Z|4.5|12|NULL|NULL"});
    EXPECT_EQ(appRating(), QStringLiteral("4.5/12@2025-03-04T23:59:00.000Z"));

    // Two minutes later is the next day, hence a new row. The missing average and count also clear
    // 4.5 and 12 from the app row instead of leaving them there.
    store->saveRatingSnapshot(app, us, at("2025-03-05T00:01:00.000Z"), lookup(std::nullopt, std::nullopt, 5.0, 1));
    EXPECT_EQ(count(db(), "rating_snapshots"), 2);
    EXPECT_EQ(rows(db(), "SELECT latest_rating, latest_rating_count FROM apps"), QStringList{"NULL|NULL"});

    // Another storefront never touches the app row.
    const QString before = rows(db(), "SELECT * FROM apps").join(QString());
    store->saveRatingSnapshot(app, Storefront::forCode(u"de"), at("2025-03-04T12:00:00.000Z"), lookup(2.0, 3));
    EXPECT_EQ(rows(db(), "SELECT * FROM apps").join(QString()), before);

    const QList<RatingSnapshot> history = store->loadRatingSnapshots(app.id);
    // All storefronts in one chronological list.
    ASSERT_EQ(history.size(), 3);
    // Saved last but listed first: the order follows the capture time, 12:00 ahead of 23:59 on the
    // same day.
    EXPECT_EQ(history[0].storefront, Storefront::forCode(u"de"));
    EXPECT_EQ(history[0].capturedAt, at("2025-03-04T12:00:00.000Z"));
    EXPECT_EQ(history[0].averageRating, 2.0);
    EXPECT_EQ(history[0].ratingCount, 3);
    EXPECT_EQ(history[1].storefront, us);
    EXPECT_EQ(history[1].id.toString(QUuid::WithoutBraces), firstId);
    EXPECT_EQ(history[2].currentVersionAverage, 5.0);
    EXPECT_EQ(history[2].currentVersionCount, 1);
    EXPECT_EQ(history[2].averageRating, std::nullopt);
    EXPECT_TRUE(store->loadRatingSnapshots(QUuid::createUuid()).isEmpty());
}

TEST_F(RatingStorageTest, AFailedSaveChangesNothing)
{
    // A copy whose id has no row in apps, so the foreign key refuses the snapshot.
    TrackedApp gone = app;
    gone.id = QUuid::createUuid();
    EXPECT_THROW(store->saveRatingSnapshot(gone, gone.storefront, clock.now(), lookup(1.0, 1)), SQLite::Exception);
    EXPECT_EQ(count(db(), "rating_snapshots"), 0);
}

TEST_F(RatingStorageTest, UnreadableRatingRowsAreLeftOut)
{
    const std::string appId = uuidLower(app.id).toStdString();
    // The first row is left out because 'bad' is no UUID, though its other values can be read. The
    // second has a good id and is kept, with fallbacks for its unknown storefront and unreadable
    // time.
    exec("INSERT INTO rating_snapshots (id, app_id, storefront, snapshot_day, captured_at) VALUES "
         "('bad', '" + appId + "', 'us', 'd', '2025-01-01T00:00:00.000Z'), "
         "('00000000-0000-0000-0000-000000000001', '" + appId + "', 'qq', 'd2', 'whenever')");
    const QList<RatingSnapshot> history = store->loadRatingSnapshots(app.id);
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].storefront, Storefront::unitedStates());
    EXPECT_EQ(history[0].capturedAt, distantPast());
}

TEST_F(StoreTest, CachedResponsesExpireAtTheirTimeToLive)
{
    // The explicit length keeps the null byte and what follows: 17 bytes of JSON, the null, then 4
    // more. A body cut at the null would come back 17 bytes long.
    const QByteArray body("{\"resultCount\":0}\0tail", 22);
    const QDateTime t0 = at("2025-03-04T05:06:07.123Z");
    const QString key = QStringLiteral("https://itunes.example.com/search?term=a%20b&country=us");
    EXPECT_EQ(store->cachedResponse(key, t0), std::nullopt);
    store->storeCachedResponse(key, body, t0, 86400);
    EXPECT_EQ(rows(db(), "SELECT expires_at, updated_at FROM apple_cache"),
              QStringList{"2025-03-05T05:06:07.123Z|2025-03-04T05:06:07.123Z"});

    struct Case {
        const char *name;
        qint64 afterMs;
        bool hit;
    };
    // An entry is a hit strictly before its expiry. The time to live is in seconds and the offsets
    // are in milliseconds, so 86400 becomes 86400000.
    const Case cases[] = {
        {"fresh", 0, true},
        {"a millisecond before expiry", 86400 * 1000 - 1, true},
        {"exactly at expiry", 86400 * 1000, false},
        {"after expiry", 86400 * 1000 + 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto cached = store->cachedResponse(key, t0.addMSecs(c.afterMs));
        EXPECT_EQ(cached.has_value(), c.hit);
        if (cached) {
            EXPECT_EQ(*cached, body);
        }
    }
    // A store with no time to live is a miss at once; a later store revives the key.
    store->storeCachedResponse(key, QByteArray("new"), t0, 0);
    EXPECT_EQ(store->cachedResponse(key, t0), std::nullopt);
    store->storeCachedResponse(key, QByteArray("newer"), t0, 3600);
    EXPECT_EQ(store->cachedResponse(key, t0), QByteArray("newer"));
    // Storing under a known key replaces its row.
    EXPECT_EQ(count(db(), "apple_cache"), 1);

    // Has no milliseconds, unlike the form the store writes, and is a miss although the year is
    // far ahead. A plain text comparison would have called it fresh.
    exec("UPDATE apple_cache SET expires_at = '9999-01-01T00:00:00Z'");
    EXPECT_EQ(store->cachedResponse(key, t0), std::nullopt);
}
