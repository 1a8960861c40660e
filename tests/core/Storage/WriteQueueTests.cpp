#include "RunSync.h"
#include "StorageFixture.h"

#include "Catalogue/DatabaseResponseCache.h"
#include "Platform/UserFacingError.h"
#include "Platform/WhenAll.h"
#include "Storage/DatabaseStore.h"

#include <QTimer>

#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// How one queued write ended: "written", "cancelled" or what the user is told.
// `after` runs once it has ended, in the same turn.
QCoro::Task<QString> outcome(QCoro::Task<void> write, std::function<void()> after = {})
{
    QString ended = QStringLiteral("written");
    try {
        co_await std::move(write);
    } catch (const CancelledError &) {
        ended = QStringLiteral("cancelled");
    } catch (const std::exception &error) {
        ended = errorDescription(error);
    }
    if (after) {
        after();
    }
    co_return ended;
}

class WriteQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("queue.sqlite")));
        other = std::make_unique<SQLite::Database>(store->path().toStdString(), SQLite::OPEN_READWRITE);
    }

    // Renames the folder as a queued write, noting the name when it is written.
    QCoro::Task<void> rename(AppFolder folder, const QString &name, Cancellation cancellation = {})
    {
        folder.name = name;
        return store->queued(
            [this, folder] {
                store->updateFolder(folder);
                written.append(folder.name);
            },
            cancellation);
    }

    QTemporaryDir dir;
    std::unique_ptr<DatabaseStore> store;
    // Another program on the same file, holding its write lock when told.
    std::unique_ptr<SQLite::Database> other;
    QStringList written;
};

} // namespace

// Writes made while another program holds the lock reach the file in the
// order they were made, whenever in the retry period the lock goes.
TEST_F(WriteQueueTest, WritesKeepTheirOrderWhereverTheLockGoes)
{
    const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
    for (const int releaseMs : {0, 20, 40, 60, 80, 100, 120, 140, 160, 180, 200}) {
        SCOPED_TRACE(releaseMs);
        written.clear();
        const QString first = QStringLiteral("first %1").arg(releaseMs);
        const QString second = QStringLiteral("second %1").arg(releaseMs);
        other->exec("BEGIN IMMEDIATE");
        std::vector<QCoro::Task<QString>> writes;
        writes.push_back(outcome(rename(folder, first)));
        writes.push_back(outcome(rename(folder, second)));
        ASSERT_EQ(store->queuedWrites(), 2);
        QTimer::singleShot(std::chrono::milliseconds(releaseMs), [&] { other->exec("COMMIT"); });
        const auto ended = runSync(whenAll(std::move(writes)));
        EXPECT_EQ(ended, (std::vector<QString>{QStringLiteral("written"), QStringLiteral("written")}));
        EXPECT_EQ(written, (QStringList{first, second}));
        EXPECT_EQ(column(store->connection(), "SELECT name FROM folders"), QStringList{second});
        EXPECT_EQ(store->queuedWrites(), 0);
    }
}

// A write cancelled while it waits behind another is never written; the
// writes around it keep their order.
TEST_F(WriteQueueTest, ACancelledWaitingWriteIsLeftOutAndTheRestKeepTheirOrder)
{
    const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
    other->exec("BEGIN IMMEDIATE");
    const Cancellation cancelled;
    std::vector<QCoro::Task<QString>> writes;
    writes.push_back(outcome(rename(folder, QStringLiteral("one"))));
    writes.push_back(outcome(rename(folder, QStringLiteral("two"), cancelled)));
    writes.push_back(outcome(rename(folder, QStringLiteral("three"))));
    cancelled.cancel();
    QTimer::singleShot(150ms, [&] { other->exec("COMMIT"); });
    const auto ended = runSync(whenAll(std::move(writes)));
    EXPECT_EQ(ended, (std::vector<QString>{QStringLiteral("written"), QStringLiteral("cancelled"),
                                           QStringLiteral("written")}));
    EXPECT_EQ(written, (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    EXPECT_EQ(column(store->connection(), "SELECT name FROM folders"), QStringList{QStringLiteral("three")});
}

// A head whose lock outlasts its wait fails with the lock's sentence; the
// write behind it, with a wait of its own still running, gets its turn.
TEST_F(WriteQueueTest, AHeadThatTimesOutFailsAndTheNextWriteGetsItsTurn)
{
    const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
    other->exec("BEGIN IMMEDIATE");
    std::vector<QCoro::Task<QString>> writes;
    store->setLockWait(200ms);
    // The other program lets go as soon as the head has given up.
    writes.push_back(outcome(rename(folder, QStringLiteral("given up")), [&] { other->exec("ROLLBACK"); }));
    store->setLockWait(std::chrono::minutes(2));
    writes.push_back(outcome(rename(folder, QStringLiteral("waited"))));
    const auto ended = runSync(whenAll(std::move(writes)));
    EXPECT_EQ(ended, (std::vector<QString>{lockedMessage, QStringLiteral("written")}));
    EXPECT_EQ(column(store->connection(), "SELECT name FROM folders"), QStringList{QStringLiteral("waited")});
    EXPECT_EQ(store->queuedWrites(), 0);
}

// An owner that is ending (a quit) waits for the writes still queued behind
// another program's lock: they reach the file in their order when the lock
// goes within the wait; when it outlasts the wait they are still queued,
// untouched, and only the store's end drops them, unwritten.
TEST_F(WriteQueueTest, AnEndingOwnerWaitsForQueuedWritesAndOnlyTheStoresEndDropsThem)
{
    struct Case {
        const char *name;
        // When the other program lets go; never within the wait when none.
        std::optional<std::chrono::milliseconds> releaseAfter;
        std::chrono::milliseconds wait;
        bool drained;
        QStringList written;
    };
    const Case cases[] = {
        {"the lock goes within the wait", 150ms, std::chrono::minutes(1), true,
         {QStringLiteral("head"), QStringLiteral("behind")}},
        {"the lock outlasts the wait", std::nullopt, 300ms, false, {}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        written.clear();
        other.reset();
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("ending-%1.sqlite").arg(++round)));
        other = std::make_unique<SQLite::Database>(store->path().toStdString(), SQLite::OPEN_READWRITE);
        const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
        other->exec("BEGIN IMMEDIATE");
        std::vector<QCoro::Task<QString>> writes;
        writes.push_back(outcome(rename(folder, QStringLiteral("head"))));
        writes.push_back(outcome(rename(folder, QStringLiteral("behind"))));
        // The head has met the lock and waits for its next try.
        ASSERT_EQ(store->queuedWrites(), 2);
        if (c.releaseAfter) {
            QTimer::singleShot(*c.releaseAfter, [&] { other->exec("COMMIT"); });
        }
        EXPECT_EQ(runSync(store->queuedWritesEnded(c.wait)), c.drained);
        if (c.drained) {
            EXPECT_EQ(store->queuedWrites(), 0);
            const auto ended = runSync(whenAll(std::move(writes)));
            EXPECT_EQ(ended, (std::vector<QString>{QStringLiteral("written"), QStringLiteral("written")}));
            EXPECT_EQ(column(*other, "SELECT name FROM folders"), QStringList{QStringLiteral("behind")});
        } else {
            EXPECT_EQ(store->queuedWrites(), 2) << "still queued after the wait";
            store.reset();
            const auto ended = runSync(whenAll(std::move(writes)));
            EXPECT_EQ(ended, (std::vector<QString>{QStringLiteral("cancelled"), QStringLiteral("cancelled")}));
            other->exec("ROLLBACK");
            EXPECT_EQ(column(*other, "SELECT name FROM folders"), QStringList{QStringLiteral("Start")});
        }
        EXPECT_EQ(written, c.written);
    }
}

// One who waits for the user's changes (a quit) tells "all stored" from
// "one failed" (which, and why) and from "still waiting"; the program's own
// writes are neither waited for nor counted, and their failure is not the
// user's.
TEST_F(WriteQueueTest, WaitingForTheUsersChangesTellsStoredFromFailed)
{
    struct Case {
        const char *name;
        // The writes, named; an empty owner name with `program` is the program's.
        std::vector<std::pair<QString, bool>> writes;  // change, program
        // A change's own lock wait (the rest wait minutes).
        std::optional<std::pair<int, std::chrono::milliseconds>> shortWait;
        std::optional<std::chrono::milliseconds> releaseAfter;
        std::chrono::milliseconds wait;
        ChangesEnded::Outcome outcome;
        QString change;
    };
    const Case cases[] = {
        {"every change stored once the lock goes",
         {{QStringLiteral("the folder \u201CStart\u201D"), false}, {QString(), false}}, std::nullopt, 150ms,
         std::chrono::minutes(1), ChangesEnded::Outcome::stored, {}},
        {"a change whose lock outlasts its wait",
         {{QStringLiteral("the folder \u201CStart\u201D"), false}, {QStringLiteral("the second"), false}},
         std::pair{0, 200ms}, std::nullopt, std::chrono::minutes(1), ChangesEnded::Outcome::failed,
         QStringLiteral("the folder \u201CStart\u201D")},
        {"only the program's write is still waiting", {{QString(), true}}, std::nullopt, std::nullopt,
         std::chrono::minutes(1), ChangesEnded::Outcome::stored, {}},
        {"the program's write fails, the change behind it is stored",
         {{QString(), true}, {QStringLiteral("the change"), false}}, std::pair{0, 200ms}, 400ms,
         std::chrono::minutes(1), ChangesEnded::Outcome::stored, {}},
        {"the lock outlasts the wait", {{QStringLiteral("the change"), false}}, std::nullopt, std::nullopt, 300ms,
         ChangesEnded::Outcome::stillWaiting, {}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        other.reset();
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("changes-%1.sqlite").arg(++round)));
        other = std::make_unique<SQLite::Database>(store->path().toStdString(), SQLite::OPEN_READWRITE);
        const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
        other->exec("BEGIN IMMEDIATE");
        std::vector<QCoro::Task<QString>> writes;
        for (size_t i = 0; i < c.writes.size(); ++i) {
            const auto &[change, program] = c.writes[i];
            store->setLockWait(c.shortWait && c.shortWait->first == int(i) ? c.shortWait->second
                                                                            : std::chrono::minutes(2));
            AppFolder renamed = folder;
            renamed.name = QStringLiteral("write %1").arg(i);
            writes.push_back(outcome(store->queued([this, renamed] { store->updateFolder(renamed); }, {},
                                                   program ? WriteOwner::program() : WriteOwner::userChange(change))));
        }
        if (c.releaseAfter) {
            QTimer::singleShot(*c.releaseAfter, [&] { other->exec("COMMIT"); });
        }
        const ChangesEnded ended = runSync(store->changesEnded(c.wait));
        EXPECT_EQ(ended.outcome, c.outcome);
        EXPECT_EQ(ended.change, c.change);
        if (c.outcome == ChangesEnded::Outcome::failed) {
            EXPECT_EQ(ended.reason, lockedMessage);
        }
        if (!sqlite3_get_autocommit(other->getHandle())) {
            other->exec("ROLLBACK");
        }
        store->setLockWait(std::chrono::minutes(2));
        runSync(whenAll(std::move(writes)));
    }
}

// A response cache ended while a response it keeps waits behind another
// program's lock: the keep goes with it at once, and nothing is written once
// the lock goes. A cache that lives keeps its response.
TEST_F(WriteQueueTest, AResponseWaitingToBeKeptGoesWithItsCache)
{
    const QDateTime now(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "the cache ended" : "the cache lives");
        const QString key = ended ? QStringLiteral("https://example.test/ended") : QStringLiteral("https://example.test/kept");
        other->exec("BEGIN IMMEDIATE");
        auto cache = std::make_unique<DatabaseResponseCache>(*store);
        cache->storeCachedResponse(key, "{}", now, 86400);
        ASSERT_EQ(store->queuedWrites(), 1);
        if (ended) {
            cache.reset();
            EXPECT_EQ(store->queuedWrites(), 0);
        }
        other->exec("COMMIT");
        EXPECT_TRUE(runSync(store->queuedWritesEnded(std::chrono::minutes(1))));
        EXPECT_EQ(store->cachedResponse(key, now).has_value(), !ended);
    }
}
