#include "FullDisk.h"
#include "RunSync.h"
#include "StorageFixture.h"
#include "WaitUntil.h"

#include "Catalogue/DatabaseResponseCache.h"
#include "Platform/UserFacingError.h"
#include "Platform/WhenAll.h"
#include "Storage/DatabaseStore.h"

#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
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
    QCoro::Task<void> rename(AppFolder folder, const QString &name, Cancellation cancellation = {},
                             WriteOwner owner = {})
    {
        folder.name = name;
        return store->queued(
            [this, folder] {
                store->updateFolder(folder);
                written.append(folder.name);
            },
            cancellation, std::move(owner));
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
// write behind it, with a wait of its own still running, gets its turn,
// whether it waited apart or in one transaction with the head.
TEST_F(WriteQueueTest, AHeadThatTimesOutFailsAndTheNextWriteGetsItsTurn)
{
    const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
    bool lockWaitTold = false;
    store->setLockWaitHandler([&](bool waiting) { lockWaitTold = lockWaitTold || waiting; });
    for (const bool together : {false, true}) {
        SCOPED_TRACE(together ? "together" : "apart");
        other->exec("BEGIN IMMEDIATE");
        const Cancellation blockerGiven;
        std::optional<QCoro::Task<QString>> blocker;
        if (together) {
            // The store's thread meets the lock with a write of its own, and
            // the two are queued behind it: given up, it leaves them one
            // transaction.
            lockWaitTold = false;
            blocker.emplace(outcome(rename(folder, QStringLiteral("blocker"), blockerGiven)));
            waitUntil([&] { return lockWaitTold; });
        }
        std::vector<QCoro::Task<QString>> writes;
        store->setLockWait(200ms);
        // The other program lets go as soon as the head has given up.
        writes.push_back(outcome(rename(folder, QStringLiteral("given up")), [&] { other->exec("ROLLBACK"); }));
        store->setLockWait(std::chrono::minutes(2));
        writes.push_back(outcome(rename(folder, QStringLiteral("waited"))));
        if (blocker) {
            blockerGiven.cancel();
            EXPECT_EQ(runSync(std::move(*blocker)), QStringLiteral("cancelled"));
        }
        const auto ended = runSync(whenAll(std::move(writes)));
        EXPECT_EQ(ended, (std::vector<QString>{lockedMessage, QStringLiteral("written")}));
        EXPECT_EQ(column(store->connection(), "SELECT name FROM folders"), QStringList{QStringLiteral("waited")});
        EXPECT_EQ(store->queuedWrites(), 0);
    }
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

// Two writes that leave the queue in one turn (both cancelled at once) while
// a quit waits for the changes or for the queue: the wait is woken once and
// goes on waiting for the change still at the head, never resumed a second
// time into a wait already over.
TEST_F(WriteQueueTest, TwoWritesLeavingInOneTurnWakeAWaitOnce)
{
    const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
    for (const bool changes : {true, false}) {
        SCOPED_TRACE(changes ? "waiting for the changes" : "waiting for the queue");
        written.clear();
        other->exec("BEGIN IMMEDIATE");
        const Cancellation cancelled;
        std::vector<QCoro::Task<QString>> writes;
        writes.push_back(outcome(rename(folder, QStringLiteral("kept"))));
        writes.push_back(outcome(rename(folder, QStringLiteral("two"), cancelled)));
        writes.push_back(outcome(rename(folder, QStringLiteral("three"), cancelled)));
        bool ended = false;
        const auto wait = [&]() -> QCoro::Task<void> {
            if (changes) {
                EXPECT_EQ((co_await store->changesEnded(std::chrono::minutes(1))).outcome,
                          ChangesEnded::Outcome::stored);
            } else {
                EXPECT_TRUE(co_await store->queuedWritesEnded(std::chrono::minutes(1)));
            }
            ended = true;
        };
        QCoro::Task<void> waiting = wait();
        drainEvents();
        cancelled.cancel();
        drainEvents();
        EXPECT_FALSE(ended);
        EXPECT_EQ(store->queuedWrites(), 1);
        other->exec("COMMIT");
        runSync(std::move(waiting));
        EXPECT_TRUE(ended);
        runSync(whenAll(std::move(writes)));
        EXPECT_EQ(written, QStringList{QStringLiteral("kept")});
    }
}

// Writes that wait while the store's thread is busy go to the file in one
// transaction, up to a change of the user's, which waits for nothing made
// after it; each still ends as it would alone: one that throws after a step
// is undone alone while those around it are stored; a commit the disk
// refuses fails every write in it, none told it was stored.
TEST_F(WriteQueueTest, WritesThatWaitTogetherEachEndAsTheyWouldAlone)
{
    const QString refused = errorDescription(std::runtime_error("refused"));
    const QString noSpace = QStringLiteral("The change could not be saved: there is no space left on the disk.");
    const struct {
        const char *name;
        bool fullDisk;
        QString busy;
        std::vector<QString> ended;
        QStringList folders;
        int commits;
    } cases[] = {
        {"the disk takes the commits", false, QStringLiteral("written"),
         {QStringLiteral("written"), refused, QStringLiteral("written"), QStringLiteral("written")},
         {QStringLiteral("four")}, 3},
        {"the disk refuses the commits", true, noSpace, {noSpace, refused, noSpace, noSpace}, {QStringLiteral("Start")},
         0},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        other.reset();
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("together-%1.sqlite").arg(++round)));
        other = std::make_unique<SQLite::Database>(store->path().toStdString(), SQLite::OPEN_READWRITE);
        const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
        const int counterBefore = other->execAndGet("PRAGMA user_version").getInt();
        // The store's thread is held inside a write of its own while the
        // three are queued behind it.
        std::promise<void> begun;
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        QCoro::Task<QString> busy = outcome(store->queued([&begun, released] {
            begun.set_value();
            released.wait();
        }));
        begun.get_future().wait();
        std::vector<QCoro::Task<QString>> writes;
        writes.push_back(outcome(rename(folder, QStringLiteral("one"), {}, WriteOwner::program())));
        writes.push_back(outcome(store->queued(
            [this] {
                store->createFolder(QStringLiteral("partial"), FolderColor::red);
                throw std::runtime_error("refused");
            },
            {}, WriteOwner::program())));
        writes.push_back(outcome(rename(folder, QStringLiteral("three"), {}, WriteOwner::userChange({}))));
        writes.push_back(outcome(rename(folder, QStringLiteral("four"), {}, WriteOwner::program())));
        std::optional<FullDisk> disk;
        if (c.fullDisk) {
            // The log cannot grow.
            disk.emplace(QFileInfo(store->path() + QStringLiteral("-wal")).size());
            ASSERT_TRUE(disk->isActive());
        }
        release.set_value();
        EXPECT_EQ(runSync(std::move(busy)), c.busy);
        EXPECT_EQ(runSync(whenAll(std::move(writes))), c.ended);
        disk.reset();
        EXPECT_EQ(column(*other, "SELECT name FROM folders ORDER BY name"), c.folders);
        EXPECT_EQ(other->execAndGet("PRAGMA user_version").getInt() - counterBefore, c.commits);
        // Saving goes on once the disk has room.
        runSync(rename(folder, QStringLiteral("after")));
        EXPECT_EQ(column(*other, "SELECT name FROM folders ORDER BY name"), QStringList{QStringLiteral("after")});
    }
}

// A cancellation returns to the caller at once, whatever the write is
// doing: one waiting for another program's lock is given up before the
// lock goes and writes nothing; one already under way on the store's
// thread (held there as a slow sync holds it) ends on its own afterwards,
// on what it owns, and is stored. Either way the write queued after it
// reaches the file after it.
TEST_F(WriteQueueTest, ACancellationReturnsAtOnceAndTheWriteUnderWayEndsOnItsOwn)
{
    const struct {
        const char *name;
        bool underWay;
        QStringList folders;
    } cases[] = {
        {"waiting for another program's lock", false, {QStringLiteral("after")}},
        {"under way on the store's thread", true, {QStringLiteral("cancelled"), QStringLiteral("after")}},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        other.reset();
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("cancelled-%1.sqlite").arg(++round)));
        other = std::make_unique<SQLite::Database>(store->path().toStdString(), SQLite::OPEN_READWRITE);
        bool lockWait = false;
        store->setLockWaitHandler([&](bool waiting) { lockWait = waiting; });
        const auto begun = std::make_shared<std::promise<void>>();
        const auto release = std::make_shared<std::promise<void>>();
        const std::shared_future<void> released = release->get_future().share();
        const auto ended = std::make_shared<std::atomic<bool>>(false);
        if (!c.underWay) {
            other->exec("BEGIN IMMEDIATE");
        }
        const Cancellation cancellation;
        QCoro::Task<QString> cancelled = outcome(store->queued(
            [store = store.get(), underWay = c.underWay, begun, released, ended] {
                store->createFolder(QStringLiteral("cancelled"), FolderColor::red);
                if (underWay) {
                    begun->set_value();
                    // Bounded: a cancellation that waited for this would
                    // otherwise never return.
                    released.wait_for(hungAfter);
                }
                *ended = true;
            },
            cancellation));
        QCoro::Task<QString> after = outcome(store->queued(
            [store = store.get()] { store->createFolder(QStringLiteral("after"), FolderColor::blue); }));
        if (c.underWay) {
            begun->get_future().wait();
        } else {
            ASSERT_TRUE(waitFor([&] { return lockWait; }));
        }
        cancellation.cancel();
        EXPECT_EQ(runSync(std::move(cancelled)), QStringLiteral("cancelled"));
        EXPECT_FALSE(*ended) << "the cancellation waited for the write";
        if (c.underWay) {
            release->set_value();
        } else {
            other->exec("COMMIT");
        }
        EXPECT_EQ(runSync(std::move(after)), QStringLiteral("written"));
        EXPECT_EQ(*ended, c.underWay);
        EXPECT_EQ(column(*other, "SELECT name FROM folders ORDER BY rowid"), c.folders);
    }
}

// Once saving has stopped (another library was copied over the open file,
// so its connection was closed), an owner that is ending refuses writes and
// one more is queued: it is refused with the store's sentence, touching no
// connection.
TEST_F(WriteQueueTest, AWriteQueuedAfterSavingStoppedIsRefusedWithTheStoresSentence)
{
    const QString another = dir.filePath(QStringLiteral("another.sqlite"));
    {
        DatabaseStore elsewhere(another);
        elsewhere.createFolder(QStringLiteral("Another's"), FolderColor::blue);
    }
    runSync(store->queued([store = store.get()] { store->createFolder(QStringLiteral("Mine"), FolderColor::red); }));
    store->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    runSync(store->queued([store = store.get()] { store->createFolder(QStringLiteral("Mine 2"), FolderColor::red); }));
    other.reset();
    {
        // In place: the same inode, another start's bytes.
        QFile from(another);
        QFile to(store->path());
        ASSERT_TRUE(from.open(QIODevice::ReadOnly) && to.open(QIODevice::ReadWrite));
        ASSERT_EQ(to.write(from.readAll()), from.size());
    }
    int stopped = 0;
    store->setStoppedHandler([&](const DatabaseStore::ReplacedError &) { ++stopped; });
    const auto write = [&](const char *name) {
        return runSync(outcome(store->queued(
            [store = store.get(), name = QString::fromLatin1(name)] { store->createFolder(name, FolderColor::red); })));
    };
    const QString said = write("Mine 3");
    ASSERT_TRUE(said.startsWith(QStringLiteral("The database file ") + store->path())) << said.toStdString();
    ASSERT_TRUE(waitFor([&] { return stopped == 1; }));
    store->refuseWrites();
    EXPECT_EQ(write("Refused"), said);
    EXPECT_EQ(write("Refused again"), said);
}

// The program's own saves are held back at their source while one of them
// waits or runs: a change of the user's made behind a backlog of them reaches
// the file right after the one under way, and the rest follow in their
// order. A quit, which waits for the user's changes, is over once that
// change is stored, with a program save still under way.
TEST_F(WriteQueueTest, AUsersChangeIsBehindOnlyTheProgramSaveUnderWayAndAQuitWaitsForNone)
{
    const AppFolder folder = store->createFolder(QStringLiteral("Start"), FolderColor::blue);
    const auto order = std::make_shared<QStringList>();
    const auto orderMutex = std::make_shared<std::mutex>();
    const auto begun = std::make_shared<std::promise<void>>();
    const auto release = std::make_shared<std::promise<void>>();
    const std::shared_future<void> released = release->get_future().share();
    const auto holdFifth = std::make_shared<std::promise<void>>();
    const std::shared_future<void> fifthReleased = holdFifth->get_future().share();
    const auto save = [&](const QString &name, WriteOwner owner, std::optional<std::shared_future<void>> hold = {},
                          std::shared_ptr<std::promise<void>> signal = {}) {
        return outcome(store->queued(
            [store = store.get(), folder, name, hold, signal, order, orderMutex] {
                if (signal) {
                    signal->set_value();
                }
                if (hold) {
                    hold->wait_for(hungAfter);
                }
                AppFolder renamed = folder;
                renamed.name = name;
                store->updateFolder(renamed);
                const std::lock_guard lock(*orderMutex);
                order->append(name);
            },
            {}, std::move(owner)));
    };
    std::vector<QCoro::Task<QString>> writes;
    // The store's thread is held in a save of the program's.
    writes.push_back(save(QStringLiteral("program 0"), WriteOwner::program(), released, begun));
    begun->get_future().wait();
    for (int i = 1; i <= 10; ++i) {
        writes.push_back(save(QStringLiteral("program %1").arg(i), WriteOwner::program(),
                              i == 5 ? std::optional(fifthReleased) : std::nullopt));
    }
    EXPECT_EQ(store->queuedWrites(), 11);
    writes.push_back(save(QStringLiteral("the user's"), WriteOwner::userChange(QStringLiteral("the user's"))));
    release->set_value();
    // Bounded only so that a quit that waits for the program fails soon.
    const ChangesEnded quit = runSync(store->changesEnded(std::chrono::seconds(20)));
    EXPECT_EQ(quit.outcome, ChangesEnded::Outcome::stored);
    {
        const std::lock_guard lock(*orderMutex);
        EXPECT_FALSE(order->contains(QStringLiteral("program 5"))) << "the quit waited for a program save";
    }
    holdFifth->set_value();
    runSync(whenAll(std::move(writes)));
    QStringList expected{QStringLiteral("program 0"), QStringLiteral("the user's")};
    for (int i = 1; i <= 10; ++i) {
        expected.append(QStringLiteral("program %1").arg(i));
    }
    EXPECT_EQ(*order, expected);
    EXPECT_EQ(column(*other, "SELECT name FROM folders"), QStringList{QStringLiteral("program 10")});
}
