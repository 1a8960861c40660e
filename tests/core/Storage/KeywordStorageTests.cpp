/*
 * Exercises keyword persistence from both sides: it writes through the store, then checks the
 * result through the store's own reads and through raw SQL on the same database. The tests share
 * one temporary app, created in set-up, and a settable clock whose value ends up in timestamps,
 * list order and snapshot days. Keywords are added first, because snapshots and their ranked
 * competitors hang off a keyword id. Where a calendar day matters, the test fixes the time zone
 * before saving.
 */
#include "StorageFixture.h"
#include "ScopedTimeZone.h"

#include <SQLiteCpp/Exception.h>

#include <cmath>

using namespace obrel;
using namespace obrel::test;

namespace {

class KeywordStorageTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The base set-up has to come first, since the next line already uses the store.
        StoreTest::SetUp();
        app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    }

    // The insert reports only a count, so the id is found by reading the app's keywords back and
    // comparing the text exactly. Stored text is trimmed, so a caller passing outer spaces, or a
    // text already tracked in this storefront, fails the count check; with outer spaces the lookup
    // finds nothing either and a null id comes back.
    QUuid addKeyword(const QString &text)
    {
        EXPECT_EQ(store->insertKeywords({text}, app.id, app.storefront, clock.now()), 1);
        for (const TrackedKeyword &keyword : store->loadKeywords(app.id)) {
            if (keyword.text == text) {
                return keyword.id;
            }
        }
        return {};
    }

    // Builds n apps whose list order is their rank: results(3) gives track ids 1001 to 1003 with
    // rating counts 10, 20 and 30. The numbered names let a test recognise a position, for example
    // "App 200" at index 199.
    static QList<AppleApp> results(int n)
    {
        QList<AppleApp> list;
        for (int i = 1; i <= n; ++i) {
            AppleApp result = appleApp(1000 + i, QStringLiteral("App %1").arg(i));
            result.sellerName = QStringLiteral("Seller %1").arg(i);
            result.artworkURL100 = QStringLiteral("https://example.com/%1.png").arg(i);
            result.averageRating = 4.25;
            result.ratingCount = i * 10;
            result.releaseDate = at("2020-05-06T07:08:09.010Z");
            list.append(result);
        }
        return list;
    }

    // Only the popularity varies, so tests can tell which save a stored row came from. The
    // breakdown value 0.5 has an exact binary form, which keeps the expected JSON text stable.
    static KeywordMetrics metrics(int popularity)
    {
        KeywordMetrics m;
        m.popularity = popularity;
        m.difficulty = 40;
        m.opportunity = 55;
        m.classification = QStringLiteral("Opportunity");
        m.difficultyBreakdown.insert(QStringLiteral("reviews"), 0.5);
        RankingTier tier;
        tier.title = QStringLiteral("Top 5");
        tier.score = 70;
        tier.interpretation = QStringLiteral("Hard");
        tier.weakestApp = QStringLiteral("App 5");
        m.rankingTiers = {tier};
        return m;
    }

    TrackedApp app;
};

} // namespace

TEST_F(KeywordStorageTest, InsertNormalizesAndSkipsWhatTheAppAlreadyTracks)
{
    // Here inserted is the count the call must return, not the number of texts passed in.
    struct Case {
        const char *name;
        QList<QString> texts;
        const char *storefront;
        int inserted;
    };
    // The cases run in order against one database without a reset, so later ones depend on earlier
    // ones. The second returns 0 because the first already stored "coffee shop" for "us", while
    // the third succeeds because the same text may be tracked once per storefront.
    const Case cases[] = {
        {"trimmed, inner spaces kept", {QStringLiteral("  Coffee   Shop ")}, "us", 1},
        {"same normalized text", {QStringLiteral("coffee shop ")}, "us", 0},
        {"other storefront", {QStringLiteral("coffee shop")}, "de", 1},
        {"batch duplicates and blanks",
         {QStringLiteral("Tea"), QStringLiteral("TEA"), QStringLiteral(" \t "), QString()},
         "us",
         1},
        // A skipped text must not stop the ones after it.
        {"repeat in the batch, then another", {QStringLiteral("photo"), QStringLiteral("Photo"), QStringLiteral("editor")},
         "us",
         2},
        {"tracked text, then another", {QStringLiteral("editor"), QStringLiteral("video")}, "us", 1},
        {"tabs, line breaks and Unicode spaces",
         {QStringLiteral("\u3000Green\t\ttea\nbags\u00a0"), QStringLiteral("green tea\u2028bags")},
         "us",
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store->insertKeywords(c.texts, app.id, Storefront::forCode(QString::fromLatin1(c.storefront)),
                                        clock.now()),
                  c.inserted);
    }
    // The first spelling to arrive is the one kept. Trimming applies to both columns, but
    // lower-casing and folding runs of white space into one space apply only to normalized_text,
    // so the tabs and line break inside "Green\t\ttea\nbags" survive in text.
    EXPECT_EQ(rows(db(), "SELECT text, normalized_text, notes, storefront FROM keywords ORDER BY rowid"),
              (QStringList{"Coffee   Shop|coffee shop||us", "coffee shop|coffee shop||de", "Tea|tea||us",
                           "photo|photo||us", "editor|editor||us", "video|video||us",
                           "Green\t\ttea\nbags|green tea bags||us"}));

    // A single call stores at most 100 keywords. Seven rows exist by now and 100 more still go in,
    // so the limit counts the call's own inserts and not the app's total.
    QList<QString> many;
    for (int i = 0; i < 150; ++i) {
        many.append(QStringLiteral("word %1").arg(i));
    }
    EXPECT_EQ(store->insertKeywords(many, app.id, app.storefront, clock.now()), 100);
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM keywords WHERE text LIKE 'word %'"), QStringLiteral("100"));
}

TEST_F(KeywordStorageTest, AFailureOtherThanADuplicateUndoesTheWholeBatch)
{
    // The random id matches no stored app, so the insert raises a database error instead of being
    // skipped like a duplicate. The count of zero afterwards shows that no part of the batch stays
    // behind.
    EXPECT_THROW(store->insertKeywords({QStringLiteral("a"), QStringLiteral("b")}, QUuid::createUuid(),
                                       app.storefront, clock.now()),
                 SQLite::Exception);
    EXPECT_EQ(count(db(), "keywords"), 0);
}

TEST_F(KeywordStorageTest, NotesAndDeletion)
{
    const QUuid a = addKeyword(QStringLiteral("a"));
    const QUuid b = addKeyword(QStringLiteral("b"));
    addKeyword(QStringLiteral("c"));
    // Moving the clock makes the update time differ from the creation time; without this step a
    // stale updatedAt would still pass the check below.
    clock.advance(std::chrono::minutes(3));
    store->updateKeywordNotes(a, QStringLiteral("  keep my spaces "));
    const auto keyword = store->loadKeyword(a);
    ASSERT_TRUE(keyword);
    EXPECT_EQ(keyword->notes, QStringLiteral("  keep my spaces "));
    EXPECT_EQ(keyword->updatedAt, clock.now());
    // Every character is kept, a NUL and what follows it too.
    const QString whole = QStringLiteral("naïve ") + QChar(0) + QStringLiteral(" tail 🙂");
    store->updateKeywordNotes(a, whole);
    EXPECT_EQ(store->loadKeyword(a)->notes, whole);

    // Gives the keyword a snapshot and three competitors first, so the zero counts below prove
    // that deleting a keyword takes its dependent rows along.
    store->saveKeywordSnapshot(a, metrics(30), 3, results(3));
    // The third id is unknown and must not disturb the deletion of the other two.
    store->deleteKeyword({a, b, QUuid::createUuid()});
    EXPECT_EQ(column(db(), "SELECT text FROM keywords"), QStringList{"c"});
    EXPECT_EQ(count(db(), "keyword_snapshots"), 0);
    EXPECT_EQ(count(db(), "ranked_competitors"), 0);
    EXPECT_EQ(store->loadKeyword(a), std::nullopt);
}

TEST_F(KeywordStorageTest, ListsNewestFirstWithTheLatestSnapshotAndItsTopFive)
{
    // The expected snapshot day is a local date, so the zone is fixed to keep the result
    // independent of the machine.
    const ScopedTimeZone utc("UTC");
    EXPECT_TRUE(store->loadKeywords(app.id).isEmpty());
    const QUuid busy = addKeyword(QStringLiteral("busy"));
    // Distinct creation times make the newest-first order definite; keywords added at the same
    // instant would leave it open.
    clock.advance(std::chrono::seconds(1));
    const QUuid empty = addKeyword(QStringLiteral("empty"));
    clock.advance(std::chrono::seconds(1));
    const QUuid never = addKeyword(QStringLiteral("never"));

    // All 200 competitors are stored, but the returned snapshot carries just the first five along
    // with the full count. This matches what the list read gives, which is compared field by field
    // further down.
    const KeywordSnapshot saved = store->saveKeywordSnapshot(busy, metrics(30), std::nullopt, results(200));
    EXPECT_EQ(saved.competitors.size(), 5);
    EXPECT_EQ(saved.competitorCount, 200);
    EXPECT_EQ(saved.competitors.last().position, 5);
    EXPECT_EQ(saved.capturedAt, clock.now());
    EXPECT_EQ(saved.snapshotDay, QStringLiteral("2025-03-04"));
    EXPECT_EQ(saved.scoringVersion, 2);
    EXPECT_EQ(saved.breakdownJSON, QStringLiteral("{\"reviews\":0.5}"));
    EXPECT_EQ(count(db(), "ranked_competitors"), 200);
    EXPECT_EQ(column(db(), "SELECT MIN(position) || '-' || MAX(position) FROM ranked_competitors"),
              QStringList{"1-200"});
    const KeywordSnapshot none = store->saveKeywordSnapshot(empty, KeywordMetrics{}, std::nullopt, {});
    EXPECT_TRUE(none.competitors.isEmpty());
    EXPECT_EQ(none.competitorCount, 0);

    const QList<TrackedKeyword> keywords = store->loadKeywords(app.id);
    ASSERT_EQ(keywords.size(), 3);
    EXPECT_EQ(keywords[0].id, never);
    EXPECT_EQ(keywords[0].latestSnapshot, std::nullopt);
    EXPECT_EQ(keywords[1].id, empty);
    ASSERT_TRUE(keywords[1].latestSnapshot);
    EXPECT_TRUE(keywords[1].latestSnapshot->competitors.isEmpty());
    // For a snapshot without competitors the list read reports an absent count, while the save and
    // the single read both report 0. Callers have to handle both forms.
    EXPECT_EQ(keywords[1].latestSnapshot->competitorCount, std::nullopt);
    EXPECT_EQ(keywords[2].id, busy);
    ASSERT_TRUE(keywords[2].latestSnapshot);
    const KeywordSnapshot &listed = *keywords[2].latestSnapshot;
    EXPECT_EQ(listed.competitorCount, 200);
    ASSERT_EQ(listed.competitors.size(), 5);
    // Same values as returned by the save, apart from the competitors' own row ids.
    KeywordSnapshot expected = saved;
    for (int i = 0; i < 5; ++i) {
        expected.competitors[i].id = listed.competitors[i].id;
    }
    EXPECT_EQ(listed, expected);
    EXPECT_EQ(listed.position, std::nullopt);

    const auto single = store->loadKeyword(busy);
    ASSERT_TRUE(single && single->latestSnapshot);
    // The single read returns every competitor in rank order, unlike the list read, which stops at
    // five.
    EXPECT_EQ(single->latestSnapshot->competitors.size(), 200);
    EXPECT_EQ(single->latestSnapshot->competitorCount, 200);
    EXPECT_EQ(single->latestSnapshot->competitors[199].name, QStringLiteral("App 200"));
    const auto emptySingle = store->loadKeyword(empty);
    ASSERT_TRUE(emptySingle && emptySingle->latestSnapshot);
    EXPECT_EQ(emptySingle->latestSnapshot->competitorCount, 0);
}

TEST_F(KeywordStorageTest, ASaveReplacesTheSnapshotOfTheSameDayOnly)
{
    const ScopedTimeZone utc("UTC");
    const QUuid keyword = addKeyword(QStringLiteral("daily"));
    clock.setNow(at("2025-03-04T23:59:00.000Z"));
    store->saveKeywordSnapshot(keyword, metrics(10), 4, results(3));
    clock.setNow(at("2025-03-04T23:59:30.000Z"));
    // Thirty seconds later is still the same day, so this save takes the place of the first: one
    // row remains, and its single competitor replaces the earlier three.
    const KeywordSnapshot second = store->saveKeywordSnapshot(keyword, metrics(20), 2, results(1));
    EXPECT_EQ(rows(db(), "SELECT id, estimated_popularity, position FROM keyword_snapshots"),
              QStringList{uuidLower(second.id) + "|20|2"});
    EXPECT_EQ(count(db(), "ranked_competitors"), 1);

    clock.setNow(at("2025-03-05T00:01:00.000Z"));
    const KeywordSnapshot nextDay = store->saveKeywordSnapshot(keyword, metrics(30), std::nullopt, results(2));
    EXPECT_EQ(column(db(), "SELECT snapshot_day FROM keyword_snapshots ORDER BY snapshot_day"),
              (QStringList{"2025-03-04", "2025-03-05"}));
    EXPECT_EQ(store->loadKeyword(keyword)->latestSnapshot->id, nextDay.id);
    EXPECT_EQ(store->loadKeywords(app.id).first().latestSnapshot->id, nextDay.id);
    // An app that was not found in the ranking is stored as NULL, which keeps it distinct from any
    // real position.
    EXPECT_EQ(scalar(db(), "SELECT position IS NULL FROM keyword_snapshots WHERE snapshot_day = '2025-03-05'"),
              QStringLiteral("1"));

    // A failing save leaves the day's snapshot as it was: a database failure,
    // or a breakdown that cannot be written as JSON.
    EXPECT_THROW(store->saveKeywordSnapshot(QUuid::createUuid(), metrics(1), 1, results(1)), SQLite::Exception);
    // JSON has no form for NaN, so encoding fails. The keyword itself is valid here, which makes
    // the breakdown the sole cause of the error.
    KeywordMetrics unwritable = metrics(1);
    unwritable.difficultyBreakdown.insert(QStringLiteral("broken"), std::nan(""));
    EXPECT_THROW(store->saveKeywordSnapshot(keyword, unwritable, 1, results(1)), JsonEncodeError);
    EXPECT_EQ(store->loadKeyword(keyword)->latestSnapshot->id, nextDay.id);
    EXPECT_EQ(count(db(), "keyword_snapshots"), 2);
    // One competitor from the first day plus two from the second. Had a failed save replaced the
    // second day's snapshot, the total would be 2.
    EXPECT_EQ(count(db(), "ranked_competitors"), 3);
}

// A snapshot belongs to the calendar day where the user is: two saves on one
// UTC day can fall on two local days, and two UTC days on one local day.
TEST_F(KeywordStorageTest, SnapshotDaysAreTheUsersCalendarDays)
{
    struct Case {
        const char *zone;
        const char *first;
        const char *firstDay;
        const char *second;
        const char *secondDay;
    };
    // Each pair lies two minutes apart around a local or UTC midnight. Auckland is 13 hours ahead
    // in March, so 10:59Z is 23:59 on the 4th and 11:01Z is 00:01 on the 5th. Los Angeles is 8
    // hours behind, so its instants are 15:59 and 16:01 on the same day.
    const Case cases[] = {
        {"UTC", "2025-03-04T23:59:00.000Z", "2025-03-04", "2025-03-05T00:01:00.000Z", "2025-03-05"},
        {"Pacific/Auckland", "2025-03-04T10:59:00.000Z", "2025-03-04", "2025-03-04T11:01:00.000Z", "2025-03-05"},
        {"America/Los_Angeles", "2025-03-04T23:59:00.000Z", "2025-03-04", "2025-03-05T00:01:00.000Z", "2025-03-04"},
        {"Asia/Kolkata", "2025-03-04T18:29:00.000Z", "2025-03-04", "2025-03-04T18:31:00.000Z", "2025-03-05"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.zone);
        const ScopedTimeZone zone(c.zone);
        // Clears the previous zone's snapshots, since the day lists below are read from the whole
        // table. Keywords stay, which is why each case adds one named after its zone.
        exec("DELETE FROM keyword_snapshots");
        exec("DELETE FROM rating_snapshots");
        const QUuid keyword = addKeyword(QString::fromLatin1(c.zone));
        for (const auto &[instant, day] : {std::pair{c.first, c.firstDay}, std::pair{c.second, c.secondDay}}) {
            clock.setNow(at(instant));
            EXPECT_EQ(store->saveKeywordSnapshot(keyword, metrics(10), 1, results(1)).snapshotDay,
                      QString::fromLatin1(day));
            store->saveRatingSnapshot(app, app.storefront, at(instant), appleApp(1, QStringLiteral("Rated")));
        }
        // When both instants share a local day, the second save replaces the first, so one row is
        // expected instead of two.
        QStringList days{QString::fromLatin1(c.firstDay), QString::fromLatin1(c.secondDay)};
        days.removeDuplicates();
        EXPECT_EQ(column(db(), "SELECT snapshot_day FROM keyword_snapshots ORDER BY snapshot_day"), days);
        EXPECT_EQ(column(db(), "SELECT snapshot_day FROM rating_snapshots ORDER BY snapshot_day"), days);
    }
}

TEST_F(KeywordStorageTest, CompetitorsRoundTripWithAbsentValues)
{
    const QUuid keyword = addKeyword(QStringLiteral("rich"));
    QList<AppleApp> list = results(1);
    AppleApp bare = appleApp(7, QStringLiteral("Bare"));
    list.append(bare);
    list[0].formattedPrice = QStringLiteral("Free");
    list[0].currentVersionReleaseDate = at("2024-01-02T03:04:05.006Z");
    list[0].storeURL = QStringLiteral("https://apps.example.com/id1001");
    list[0].primaryGenreName = QStringLiteral("Food & Drink");
    store->saveKeywordSnapshot(keyword, metrics(50), 1, list);
    const QList<RankedCompetitor> competitors = store->loadKeyword(keyword)->latestSnapshot->competitors;
    ASSERT_EQ(competitors.size(), 2);
    EXPECT_EQ(competitors[0].formattedPrice, QStringLiteral("Free"));
    EXPECT_EQ(competitors[0].releaseDate, at("2020-05-06T07:08:09.010Z"));
    EXPECT_EQ(competitors[0].currentVersionReleaseDate, at("2024-01-02T03:04:05.006Z"));
    EXPECT_EQ(competitors[0].storeURL, list[0].storeURL);
    EXPECT_EQ(competitors[0].genreName, QStringLiteral("Food & Drink"));
    EXPECT_EQ(competitors[1].trackID, 7);
    EXPECT_EQ(competitors[1].position, 2);
    // Values that were never set must come back absent, not as empty strings or zeros.
    EXPECT_FALSE(competitors[1].sellerName || competitors[1].iconURL || competitors[1].storeURL
                 || competitors[1].averageRating || competitors[1].ratingCount || competitors[1].genreName
                 || competitors[1].formattedPrice || competitors[1].releaseDate
                 || competitors[1].currentVersionReleaseDate);
}

TEST_F(KeywordStorageTest, UnreadableRowsAreLeftOutOrDefaulted)
{
    const QUuid keyword = addKeyword(QStringLiteral("tolerant"));
    store->saveKeywordSnapshot(keyword, metrics(50), 1, results(3));
    exec("UPDATE keyword_snapshots SET ranking_tiers_json = 'not json', captured_at = 'noon'");
    // The date written here is well formed, so the broken id alone is what drops this competitor.
    exec("UPDATE ranked_competitors SET id = 'broken', release_date = '2020-01-01T00:00:00Z' WHERE position = 2");
    // A bad date costs only that field: the row is kept and moves up to index 1 once position 2 is
    // dropped.
    exec("UPDATE ranked_competitors SET release_date = 'soon' WHERE position = 3");
    // The first row has an unreadable id and is left out. The second has a valid upper-case id and
    // stays, with its unknown storefront read as the United States and its creation time as the
    // distant past.
    exec("INSERT INTO keywords (id, app_id, text, normalized_text, storefront, created_at, updated_at) VALUES "
         "('not-a-uuid', '" + uuidLower(app.id).toStdString() + "', 'x', 'x', 'us', 't', 't'), "
         "('00000000-0000-0000-0000-0000000000AB', '" + uuidLower(app.id).toStdString() + "', 'Upper', 'upper', "
         "'zz', 'late', 't')");

    for (const bool listRead : {true, false}) {
        SCOPED_TRACE(listRead ? "loadKeywords" : "loadKeyword");
        const TrackedKeyword loaded = listRead ? store->loadKeywords(app.id).constLast() : *store->loadKeyword(keyword);
        ASSERT_EQ(loaded.id, keyword);
        ASSERT_TRUE(loaded.latestSnapshot);
        EXPECT_TRUE(loaded.latestSnapshot->rankingTiers.isEmpty());
        EXPECT_EQ(loaded.latestSnapshot->capturedAt, distantPast());
        ASSERT_EQ(loaded.latestSnapshot->competitors.size(), 2);
        EXPECT_EQ(loaded.latestSnapshot->competitors[1].releaseDate, std::nullopt);
        // The list's count comes from the statement, the single read counts what it read.
        EXPECT_EQ(loaded.latestSnapshot->competitorCount, listRead ? 3 : 2);
    }
    const QList<TrackedKeyword> keywords = store->loadKeywords(app.id);
    ASSERT_EQ(keywords.size(), 2);
    // "late" sorts after every instant text.
    EXPECT_EQ(keywords[0].text, QStringLiteral("Upper"));
    EXPECT_EQ(keywords[0].storefront, Storefront::unitedStates());
    // Sorting uses the stored text rather than the parsed time, so this row leads a newest-first
    // list even though its creation time reads as the distant past.
    EXPECT_EQ(keywords[0].createdAt, distantPast());
}
