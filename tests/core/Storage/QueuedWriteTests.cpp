/*
 * Checks that a write made of several store calls and handed to queued is stored as one unit. Each
 * test passes a lambda of store calls through queued and runSync, then reads the file through a
 * second connection, which sees committed rows only. A failure that leaves the lambda undoes the
 * whole write, one caught inside it undoes just the failing call, and a lock taken by another
 * connection delays the write without splitting or repeating it.
 */
#include "AppleApps.h"
#include "LockAfterFirstCommit.h"
#include "RunSync.h"
#include "StorageFixture.h"

#include "Storage/DatabaseStore.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace obrel;
using namespace obrel::test;

namespace {

class QueuedWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test works on a missing
        // directory.
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("queued.sqlite")));
        // Opened without OPEN_CREATE, so the store has to have made the file first.
        other = std::make_unique<SQLite::Database>(store->path().toStdString(), SQLite::OPEN_READWRITE);
    }

    // Declared first so that it is destroyed last: both connections close before the directory
    // with their file is removed.
    QTemporaryDir dir;
    std::unique_ptr<DatabaseStore> store;
    // Another program on the same file.
    std::unique_ptr<SQLite::Database> other;
};

} // namespace

// A queued write of several operations that fails part way leaves nothing
// of itself in the file.
TEST_F(QueuedWriteTest, AWriteThatFailsPartWayLeavesNothing)
{
    const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    struct Case {
        const char *name;
        std::function<void()> write;
    };
    // Both cases create the folder before they fail, so a folder in the file would show a partial
    // write. The second also renames the app, then fails because a random id names no row in
    // folders.
    const QList<Case> cases = {
        {"a later step throws",
         [&] {
             store->createFolder(QStringLiteral("Half"), FolderColor::blue);
             throw std::runtime_error("stopped");
         }},
        {"the database refuses a later step",
         [&] {
             store->createFolder(QStringLiteral("Half"), FolderColor::blue);
             store->updateAppDetails(app.id, QStringLiteral("Renamed"), QStringLiteral("com.example.renamed"));
             store->moveApp(app.id, QUuid::createUuid());
         }},
    };
    for (const auto &write : cases) {
        SCOPED_TRACE(write.name);
        EXPECT_ANY_THROW(runSync(store->queued(write.write)));
        EXPECT_EQ(count(*other, "folders"), 0);
        // Still the name createTemporaryApp gave, so the rename in the second case is gone too.
        EXPECT_EQ(scalar(*other, "SELECT name FROM apps"), QStringLiteral("Temporary App 1"));
    }
    // Refused at its first step.
    EXPECT_ANY_THROW(runSync(store->queued([&] { store->moveApp(app.id, QUuid::createUuid()); })));
    EXPECT_EQ(count(*other, "folders"), 0);
}

// An operation that fails within a write, and that the write goes past, is
// undone alone: what the write stores before and after it is kept.
TEST_F(QueuedWriteTest, AnOperationTheWriteGoesPastIsUndoneAlone)
{
    const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    // Swallows the exception inside the write, so the lambda goes on to its next call and the
    // failure does not reach queued.
    const auto refused = [&] {
        try {
            store->moveApp(app.id, QUuid::createUuid());
            ADD_FAILURE() << "a move into no folder was stored";
        } catch (const std::exception &) {
        }
    };
    struct Case {
        const char *name;
        std::function<void()> write;
        QStringList folders;
    };
    // The expected folders are in the order of the query, so After comes ahead of Before although
    // it is stored later. The last case stores no folder; what it keeps is the rename checked
    // behind the loop.
    const QList<Case> cases = {
        {"first", [&] { refused(); store->createFolder(QStringLiteral("After"), FolderColor::blue); },
         {QStringLiteral("After")}},
        {"between",
         [&] {
             store->createFolder(QStringLiteral("Before"), FolderColor::blue);
             refused();
             store->createFolder(QStringLiteral("After"), FolderColor::blue);
         },
         {QStringLiteral("After"), QStringLiteral("Before")}},
        {"twice first",
         [&] {
             refused();
             refused();
             store->updateAppDetails(app.id, QStringLiteral("Renamed"), QStringLiteral("com.example.renamed"));
         },
         {}},
    };
    for (const auto &write : cases) {
        SCOPED_TRACE(write.name);
        // Clears what the case before stored; without it the second case would read After twice.
        other->exec("DELETE FROM folders");
        runSync(store->queued(write.write));
        EXPECT_EQ(column(*other, "SELECT name FROM folders ORDER BY name"), write.folders);
        EXPECT_EQ(scalar(*other, "SELECT folder_id IS NULL FROM apps"), QStringLiteral("1"));
    }
    EXPECT_EQ(scalar(*other, "SELECT name FROM apps"), QStringLiteral("Renamed"));

    // Refused part way through its rows (by another program's trigger):
    // none of them stay.
    store->insertKeywords({QStringLiteral("word")}, app.id, app.storefront, QDateTime::currentDateTimeUtc());
    const QUuid keyword = store->loadKeywords(app.id).value(0).id;
    // ABORT undoes only the failing INSERT and leaves the transaction open, so rows stored ahead
    // of position 3 would stay if the store did not undo them itself.
    other->exec("CREATE TRIGGER refuse_third BEFORE INSERT ON ranked_competitors WHEN NEW.position = 3 "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    other->exec("DELETE FROM folders");
    QList<AppleApp> rows;
    for (int i = 1; i <= 4; ++i) {
        rows.append(appleApp(100 + i, QStringLiteral("App %1").arg(i)));
    }
    runSync(store->queued([&] {
        EXPECT_ANY_THROW(store->saveKeywordSnapshot(keyword, KeywordMetrics{}, 1, rows));
        store->createFolder(QStringLiteral("After"), FolderColor::blue);
    }));
    EXPECT_EQ(count(*other, "keyword_snapshots"), 0);
    EXPECT_EQ(count(*other, "ranked_competitors"), 0);
    EXPECT_EQ(column(*other, "SELECT name FROM folders"), QStringList{QStringLiteral("After")});
    EXPECT_EQ(scalar(*other, "PRAGMA integrity_check"), QStringLiteral("ok"));
}

// Another program takes the lock right after the first step's commit (if
// the write commits step by step): the write waits it out and is stored
// once, whole.
TEST_F(QueuedWriteTest, ALockTakenAfterTheFirstStepLeavesOneWholeWrite)
{
    int attempts = 0;
    {
        // The braces end the lock object's life before the file is read below.
        const LockAfterFirstCommit lock(*store, *other, 300);
        runSync(store->queued([&] {
            ++attempts;
            const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
            store->updateAppDetails(app.id, QStringLiteral("Imported"), QStringLiteral("com.example.imported"));
        }));
        EXPECT_TRUE(lock.taken());
    }
    EXPECT_EQ(column(*other, "SELECT name || ' ' || bundle_id FROM apps"),
              QStringList{QStringLiteral("Imported com.example.imported")});
    // The lambda ran once; a second run on top of a stored first one would leave two apps.
    EXPECT_EQ(attempts, 1);
}
