#include "AppModelFixture.h"

#include "Model/Json.h"

#include "LockAfterFirstCommit.h"
#include "ServiceReplies.h"
#include "TestValues.h"

#include "../Connect/ConnectTestSupport.h"

#include <QTimer>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

// Another program holding the database's write lock while the user works:
// writes keep the order they were made in, work that waited re-checks what
// it read, and nothing fetched is lost to the lock.

namespace {

// Times after both writes are queued at which the other program lets go:
// across and past one retry period.
const QList<int> releaseTimes = {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200};

class WriteOrderTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        appA = addRealApp(555, QStringLiteral("Alpha"));
        appB = addRealApp(666, QStringLiteral("Bravo"));
        QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [this] {
            if (const auto message = model->errorMessage()) {
                shown.append(*message);
            }
        });
        other = std::make_unique<SQLite::Database>(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    }

    void select(const TrackedApp &app)
    {
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(app.id));
    }
    void holdLock() { other->exec("BEGIN IMMEDIATE"); }
    void releaseLock() { other->exec("COMMIT"); }
    void releaseLockAfter(int milliseconds)
    {
        QTimer::singleShot(std::chrono::milliseconds(milliseconds), model.get(), [this] { releaseLock(); });
    }
    // Runs the event loop until `writes` writes are queued; the test ends when they never are.
    [[nodiscard]] bool queuedWrites(qsizetype writes)
    {
        return QTest::qWaitFor([&] { return store().queuedWrites() == writes; }, int(hungAfter.count()));
    }
    // Runs the event loop until no write is queued (the response cache's
    // too, which no task awaits); the test ends when they never land.
    [[nodiscard]] bool writesLanded()
    {
        const bool landed = runSync(store().queuedWritesEnded(std::chrono::minutes(1)));
        EXPECT_TRUE(landed) << "queued: " << store().queuedWrites();
        return landed;
    }
    std::optional<TrackedKeyword> listed(const QString &text) const
    {
        for (const auto &keyword : model->keywords()) {
            if (keyword.text == text) {
                return keyword;
            }
        }
        return std::nullopt;
    }

    TrackedApp appA;
    TrackedApp appB;
    QStringList shown;
    std::unique_ptr<SQLite::Database> other;
};

} // namespace

// Two saves of one thing while another program holds the lock, the lock
// let go anywhere in the retry period: the later save always wins.
TEST_F(WriteOrderTest, TheLaterOfTwoSavesWinsWhereverTheLockGoes)
{
    select(appA);
    const TrackedKeyword keyword = addKeywordRows(appA, {QStringLiteral("notes")}).first();
    const AppFolder folder = store().createFolder(QStringLiteral("Folder"), FolderColor::blue);
    run(model->reloadLibraryAsync());

    struct Saves {
        const char *name;
        std::function<void(const QString &)> save;
        std::function<QString()> stored;
    };
    const QList<Saves> kinds = {
        {"notes of a keyword",
         [&](const QString &text) { model->updateKeywordNotes(keyword, text); },
         [&] { return scalar(db(), "SELECT notes FROM keywords"); }},
        {"name of a folder",
         [&](const QString &text) {
             AppFolder renamed = folder;
             renamed.name = text;
             model->updateFolder(renamed);
         },
         [&] { return scalar(db(), "SELECT name FROM folders"); }},
    };
    for (const auto &kind : kinds) {
        for (const int releaseMs : releaseTimes) {
            SCOPED_TRACE(QStringLiteral("%1, lock let go after %2 ms").arg(kind.name).arg(releaseMs).toStdString());
            const QString first = QStringLiteral("first %1").arg(releaseMs);
            const QString second = QStringLiteral("second %1").arg(releaseMs);
            holdLock();
            kind.save(first);
            kind.save(second);
            ASSERT_TRUE(queuedWrites(2));
            releaseLockAfter(releaseMs);
            settle();
            EXPECT_EQ(kind.stored(), second);
        }
    }
    EXPECT_EQ(model->folders().first().name, QStringLiteral("second 200"));
    ASSERT_TRUE(listed(QStringLiteral("notes")));
    EXPECT_EQ(listed(QStringLiteral("notes"))->notes, QStringLiteral("second 200"));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// Two batches refresh one keyword and both snapshots wait for the lock: the
// one fetched later is the one kept.
TEST_F(WriteOrderTest, TheLaterOfTwoBatchesSnapshotsOfOneKeywordWins)
{
    select(appA);
    const TrackedKeyword keyword = addKeywordRows(appA, {QStringLiteral("twice")}).first();
    run(model->selectAppAsync(appA.id));
    int searches = 0;
    // The first batch finds three apps, the second seven.
    on(QStringLiteral("/search"), [&](const RecordedRequest &) { return searchReply(++searches == 1 ? 3 : 7); });
    // The app's own lookup after its keywords finds nothing to record.
    on(QStringLiteral("/lookup"), [](const RecordedRequest &) { return searchReply(0); });
    for (const int releaseMs : releaseTimes) {
        SCOPED_TRACE(releaseMs);
        searches = 0;
        holdLock();
        // Each batch's reply waits as a cache entry and then a snapshot.
        model->refreshKeyword(keyword, true);
        ASSERT_TRUE(queuedWrites(2));
        model->refreshSelectedApp(true);
        ASSERT_TRUE(queuedWrites(4));
        releaseLockAfter(releaseMs);
        settle();
        // The app's lookup is kept in the cache after the refresh ends: it
        // lands before the other program takes the lock again.
        ASSERT_TRUE(writesLanded());
        EXPECT_EQ(count(db(), "keyword_snapshots"), 1);
        EXPECT_EQ(count(db(), "ranked_competitors"), 7);
        ASSERT_TRUE(listed(QStringLiteral("twice")));
        ASSERT_TRUE(listed(QStringLiteral("twice"))->latestSnapshot);
        EXPECT_EQ(listed(QStringLiteral("twice"))->latestSnapshot->competitorCount, 7);
    }
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// Keywords added to app A wait for the lock while the user moves on to app
// B: A's keywords are stored, and B's list shows B's keywords only.
TEST_F(WriteOrderTest, KeywordsThatWaitedGoToTheirAppAndTheListStaysTheSelectedOnes)
{
    addKeywordRows(appB, {QStringLiteral("bravo")});
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(0); });
    select(appA);
    holdLock();
    model->addKeywords(QStringLiteral("alpha, another"), std::nullopt);
    ASSERT_TRUE(queuedWrites(1));
    run(model->selectAppAsync(appB.id));
    releaseLock();
    settle();

    ASSERT_EQ(model->keywords().size(), 1);
    EXPECT_EQ(model->keywords().first().text, QStringLiteral("bravo"));
    QStringList stored = column(db(), "SELECT text FROM keywords WHERE app_id = '"
                                          + appA.id.toString(QUuid::WithoutBraces).toStdString() + "' ORDER BY text");
    EXPECT_EQ(stored, (QStringList{QStringLiteral("alpha"), QStringLiteral("another")}));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// Keywords whose app is deleted before they are stored: nothing stored,
// nothing said.
TEST_F(WriteOrderTest, KeywordsOfAnAppDeletedWhileTheyWaitedEndQuietly)
{
    select(appA);
    holdLock();
    model->deleteApp(appA.id);
    model->addKeywords(QStringLiteral("alpha"), std::nullopt);
    ASSERT_TRUE(queuedWrites(2));
    releaseLock();
    settle();

    EXPECT_EQ(count(db(), "keywords"), 0);
    EXPECT_EQ(column(db(), "SELECT name FROM apps"), QStringList{QStringLiteral("Bravo")});
    EXPECT_FALSE(model->selectedAppID());
    EXPECT_TRUE(model->keywords().isEmpty());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// An app moved into a folder that was deleted before the move's turn: the
// database refuses the move, and its own words are never shown.
TEST_F(WriteOrderTest, AMoveIntoAFolderDeletedBeforeItsTurnEndsQuietly)
{
    const AppFolder folder = store().createFolder(QStringLiteral("Gone"), FolderColor::red);
    run(model->reloadLibraryAsync());
    holdLock();
    model->deleteFolder(folder.id);
    model->moveApp(appA.id, folder.id);
    ASSERT_TRUE(queuedWrites(2));
    releaseLock();
    settle();

    EXPECT_EQ(count(db(), "folders"), 0);
    EXPECT_EQ(column(db(), "SELECT folder_id FROM apps"), (QStringList{QStringLiteral("NULL"), QStringLiteral("NULL")}));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// Two edits of one thing wait for the lock, the second made from the thing
// as it was shown before the first was stored: each writes what it changed,
// and neither reverts the other.
TEST_F(WriteOrderTest, TwoEditsMadeFromWhatWasShownWhileTheLockIsHeldAreBothKept)
{
    const AppFolder folder = store().createFolder(QStringLiteral("Work"), FolderColor::blue);
    store().updateAppDetails(appA.id, QStringLiteral("Alpha"), QStringLiteral("com.example.alpha"));
    select(appA);
    const TrackedApp app = *model->selectedApp();
    const AppMarketingContext context = AppMarketingContext::makeDefaultContext(app, QDateTime::currentDateTimeUtc());
    store().saveAccount(QStringLiteral("Team"), QStringLiteral("issuer-1"), QStringLiteral("KEY1"), "sealed",
                        QStringLiteral("AuthKey.p8"), QStringLiteral("fingerprint"));
    const std::optional<AppStoreConnectAccount> account = store().currentAccount();
    ASSERT_TRUE(account);
    const auto accountEdit = [&](QString AppStoreConnectCredentialInput::*field, const QString &text) {
        AppStoreConnectCredentialInput input{account->label, account->issuerID, account->keyID,
                                             QString::fromLatin1(testKey("p256.p8")), QStringLiteral("AuthKey.p8"),
                                             account};
        input.*field = text;
        model->saveAppStoreConnectCredentials(input);
    };
    const auto contextEdit = [&](QString AppMarketingContext::*field, const QString &text) {
        AppMarketingContext edited = context;
        edited.*field = text;
        model->saveMarketingContextEdit(context, edited);
    };
    struct Edits {
        const char *name;
        std::function<void()> first;
        std::function<void()> second;
        const char *stored;
        QString expected;
    };
    const QList<Edits> kinds = {
        {"a folder's colour, then its name",
         [&] { model->saveFolderEdit(folder, folder.name, FolderColor::red); },
         [&] { model->saveFolderEdit(folder, QStringLiteral("Work Two"), folder.color); },
         "SELECT name || ' ' || color FROM folders", QStringLiteral("Work Two red")},
        {"an app's bundle ID, then its name",
         [&] { model->updateSelectedAppDetails(app.name, QStringLiteral("com.example.first"), app); },
         [&] { model->updateSelectedAppDetails(QStringLiteral("Alpha Two"), *app.bundleID, app); },
         "SELECT name || ' ' || bundle_id FROM apps WHERE name LIKE 'Alpha%'",
         QStringLiteral("Alpha Two com.example.first")},
        {"the App Store Connect key's label, then its issuer",
         [&] { accountEdit(&AppStoreConnectCredentialInput::label, QStringLiteral("Team Two")); },
         [&] { accountEdit(&AppStoreConnectCredentialInput::issuerID, QStringLiteral("issuer-2")); },
         "SELECT label || ' ' || issuer_id FROM app_store_connect_accounts", QStringLiteral("Team Two issuer-2")},
        {"an app's setup: what it does, then its audience",
         [&] { contextEdit(&AppMarketingContext::productIdea, QStringLiteral("Timers")); },
         [&] { contextEdit(&AppMarketingContext::targetAudience, QStringLiteral("Students")); },
         "SELECT json_extract(context_json, '$.productIdea') || ' ' || json_extract(context_json, '$.targetAudience') "
         "FROM app_marketing_contexts",
         QStringLiteral("Timers Students")},
    };
    for (const auto &kind : kinds) {
        SCOPED_TRACE(kind.name);
        holdLock();
        kind.first();
        kind.second();
        ASSERT_TRUE(queuedWrites(2));
        releaseLock();
        settle();
        EXPECT_EQ(scalar(db(), kind.stored), kind.expected);
    }
    ASSERT_EQ(model->folders().size(), 1);
    EXPECT_EQ(model->folders().first().name, QStringLiteral("Work Two"));
    EXPECT_EQ(model->folders().first().color, FolderColor::red);
    ASSERT_TRUE(model->selectedApp());
    EXPECT_EQ(model->selectedApp()->name, QStringLiteral("Alpha Two"));
    EXPECT_EQ(model->selectedApp()->bundleID, QStringLiteral("com.example.first"));
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// Importing an app from App Store Connect is one write of several steps:
// another program taking the lock after its first commit leaves one app,
// named, linked, and nothing said.
TEST_F(WriteOrderTest, AnImportThatMeetsTheLockPartWayIsStoredOnce)
{
    store().saveAccount(QStringLiteral("Team"), QStringLiteral("issuer"), QStringLiteral("KEY"), "sealed",
                        QStringLiteral("AuthKey.p8"), QStringLiteral("fingerprint"));
    run(model->reloadLibraryAsync());
    const AppStoreConnectOwnedApp owned{QStringLiteral("123"), QStringLiteral("Owned"), QStringLiteral("com.example.owned")};
    std::optional<TrackedApp> added;
    {
        const LockAfterFirstCommit lock(store(), *other, 300);
        added = run(model->addAppFromAppStoreConnectAsync(owned, ApplePlatform::iPhone, Storefront::unitedStates()));
        EXPECT_TRUE(lock.taken());
    }
    settle();

    ASSERT_TRUE(added);
    EXPECT_EQ(added->name, QStringLiteral("Owned"));
    EXPECT_EQ(column(db(), "SELECT name FROM apps ORDER BY name"),
              (QStringList{QStringLiteral("Alpha"), QStringLiteral("Bravo"), QStringLiteral("Owned")}));
    EXPECT_EQ(count(db(), "app_store_connect_app_links"), 1);
    EXPECT_EQ(model->apps().size(), 3);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// A save the database refuses while its app and keyword are still there is
// a fault: said once, with the reason the refusing rule gave, quoted, and of
// the change by name when a sheet made it.
TEST_F(WriteOrderTest, ASaveRefusedWhileItsAppExistsIsSaidOnce)
{
    select(appA);
    const TrackedKeyword keyword = addKeywordRows(appA, {QStringLiteral("kept")}).first();
    const AppFolder folder = store().createFolder(QStringLiteral("Work"), FolderColor::blue);
    run(model->reloadLibraryAsync());
    struct Refused {
        const char *name;
        // Another program's rule that refuses the save.
        const char *trigger;
        std::function<void()> save;
        // What the change is said as.
        QString said;
    };
    const QList<Refused> cases = {
        {"notes of a keyword", "BEFORE UPDATE OF notes ON keywords",
         [&] { model->updateKeywordNotes(keyword, QStringLiteral("refused")); },
         QStringLiteral("The notes of \u201Ckept\u201D could not be saved. ")},
        {"keywords added to an app", "BEFORE INSERT ON keywords",
         [&] { model->addKeywords(QStringLiteral("refused"), std::nullopt); },
         QStringLiteral("The keywords \u201Crefused\u201D could not be saved. ")},
        {"a folder edit", "BEFORE UPDATE ON folders",
         [&] { model->saveFolderEdit(folder, QStringLiteral("Refused"), folder.color); },
         QStringLiteral("The folder \u201CWork\u201D could not be saved. ")},
        {"an app moved into a folder", "BEFORE UPDATE OF folder_id ON apps",
         [&] { model->moveApp(appA.id, folder.id); }, QString()},
    };
    for (const auto &refused : cases) {
        SCOPED_TRACE(refused.name);
        other->exec(std::string("CREATE TRIGGER refuse ") + refused.trigger
                    + " BEGIN SELECT RAISE(ABORT, 'refused by rule'); END");
        shown.clear();
        refused.save();
        settle();
        other->exec("DROP TRIGGER refuse");

        EXPECT_EQ(shown, QStringList{refused.said +
                                     QStringLiteral("The database refused the change: \u201Crefused by rule\u201D.")});
    }
    EXPECT_NE(scalar(db(), "SELECT notes FROM keywords"), QStringLiteral("refused"));
    EXPECT_EQ(count(db(), "keywords"), 1);
    EXPECT_EQ(scalar(db(), "SELECT folder_id FROM apps WHERE name = 'Alpha'"), QStringLiteral("NULL"));
    EXPECT_EQ(scalar(db(), "SELECT name FROM folders"), QStringLiteral("Work"));
}

namespace {

class RatingsLockTest : public WriteOrderTest {
protected:
    void SetUp() override
    {
        WriteOrderTest::SetUp();
        select(appA);
        run(model->selectModeAsync(AppModel::Mode::ratings));
    }

    static StubResponse rating()
    {
        nlohmann::json result = appResult(555, "Alpha");
        result["averageUserRating"] = 4.5;
        result["userRatingCount"] = 100;
        return StubResponse::json(resultsBody(nlohmann::json::array({result})));
    }
};

} // namespace

// The app deleted while its ratings refresh has a lookup out: the refresh
// ends quietly, storing nothing.
TEST_F(RatingsLockTest, DeletingTheAppDuringALookupEndsTheRefreshQuietly)
{
    int lookups = 0;
    on(QStringLiteral("/lookup"), [&](const RecordedRequest &) {
        return ++lookups == 3 ? StubResponse{200, {}, {}, true} : rating();
    });
    model->refreshRatings(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return lookups == 3; }, int(hungAfter.count())));
    run(model->deleteAppAsync(appA.id));
    ASSERT_TRUE(server.answerHeld(rating()));
    settle();

    EXPECT_EQ(lookups, 3);
    EXPECT_EQ(count(db(), "rating_snapshots"), 0);
    EXPECT_FALSE(model->ratingRefreshProgress());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// A lock held through much of a refresh costs no rating: every storefront
// fetched meanwhile gets its snapshot once the lock goes, and nothing is said.
TEST_F(RatingsLockTest, EveryFetchedRatingIsStoredOnceTheLockGoes)
{
    int lookups = 0;
    holdLock();
    on(QStringLiteral("/lookup"), [&](const RecordedRequest &) {
        if (++lookups == 40) {
            releaseLock();
        }
        return rating();
    });
    run(model->refreshRatingsAsync(true));

    EXPECT_EQ(lookups, 85);
    EXPECT_EQ(count(db(), "rating_snapshots"), 85);
    EXPECT_EQ(model->ratingSnapshots().size(), 85);
    EXPECT_FALSE(model->ratingRefreshProgress());
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// Every write that waits behind another program's lock is either a change of
// the user's, named as a quit names it, or the program's own (what it
// recalculates or fetches again), which a quit neither waits for nor counts.
TEST_F(WriteOrderTest, EachWaitingWriteIsTheUsersNamedChangeOrTheProgramsOwn)
{
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
    run(model->startAsync());
    const AppFolder folder = store().createFolder(QStringLiteral("Work"), FolderColor::blue);
    addKeywordRows(appA, {QStringLiteral("focus"), QStringLiteral("timer")});
    const PricingTarget target = store().pricingTargets(appA.id).first();
    select(appA);
    PurchasingPowerDataset earlier = *model->purchasingPowerDataset();
    earlier.datasetVersion = QStringLiteral("2024.01");

    struct Case {
        const char *name;
        std::function<void()> write;
        QStringList named;
    };
    const Case cases[] = {
        {"an app moved into a folder", [&] { model->moveApp(appB.id, folder.id); },
         {QStringLiteral("the folder of \u201CBravo\u201D")}},
        {"keywords deleted",
         [&] {
             QList<QUuid> ids;
             for (const TrackedKeyword &keyword : model->keywords()) {
                 ids.append(keyword.id);
             }
             model->deleteKeywords(ids);
         },
         {QStringLiteral("the deletion of the keywords \u201Cfocus, timer\u201D")}},
        {"an app's page setup",
         [&] { model->saveMarketingContext(AppMarketingContext::makeDefaultContext(appA, clock.now())); },
         {QStringLiteral("the app page setup of \u201CAlpha\u201D")}},
        {"a plan of an older dataset, recalculated when its prices are shown",
         [&] { run(model->selectModeAsync(AppModel::Mode::priceLocalize)); }, {}},
        {"the base price typed", [&] { model->recalculatePricingPlan(dec("12")); },
         {QStringLiteral("the base price of \u201CAlpha\u201D")}},
        {"a folder deleted", [&] { model->deleteFolder(folder.id); },
         {QStringLiteral("the deletion of the folder \u201CWork\u201D")}},
        {"an app deleted", [&] { model->deleteApp(appB.id); },
         {QStringLiteral("the deletion of \u201CBravo\u201D")}},
        {"a temporary app added",
         [&] { model->addTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates()); },
         {QStringLiteral("the new app")}},
    };
    store().savePricingPlan(appA.id, target.id, dec("10"), earlier, PriceLocalizationCalculator());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        holdLock();
        c.write();
        ASSERT_TRUE(QTest::qWaitFor([&] { return store().queuedWrites() >= 1; }, int(hungAfter.count())));
        drainEvents();
        EXPECT_EQ(store().waitingChanges(), c.named);
        releaseLock();
        settle();
    }
    EXPECT_EQ(store().pricingPlan(target.id)->datasetVersion, "2025.03");
    EXPECT_EQ(store().pricingPlan(target.id)->basePriceUSD, dec("12"));
    EXPECT_EQ(scalar(db(), "SELECT count(*) FROM folders"), "0");
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}
