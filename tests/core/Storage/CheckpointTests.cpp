#include "RunSync.h"
#include "StorageFixture.h"

#include "Storage/DatabaseStore.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

using namespace obrel;
using namespace obrel::test;

namespace {

// A file system over SQLite's own on which the test can stop every sync of
// a database file (in WAL mode only a checkpoint syncs it) until it lets
// each one go, and learn when one has stopped.
class SyncLatch {
public:
    SyncLatch()
    {
        s_latch = this;
        m_base = sqlite3_vfs_find(nullptr);
        m_vfs = *m_base;
        m_vfs.zName = "sync-latch";
        m_vfs.szOsFile = int(sizeof(File)) + m_base->szOsFile;
        m_vfs.xOpen = &open;
        sqlite3_vfs_register(&m_vfs, 1);
    }
    ~SyncLatch()
    {
        letGoForGood();
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(m_base, 1);
        s_latch = nullptr;
    }
    SyncLatch(const SyncLatch &) = delete;
    SyncLatch &operator=(const SyncLatch &) = delete;

    // From now on every sync of a database file stops until let go.
    void arm()
    {
        const std::lock_guard guard(m_mutex);
        m_armed = true;
    }
    // Syncs stopped so far.
    int stopped()
    {
        const std::lock_guard guard(m_mutex);
        return m_stopped;
    }
    // Returns once `count` syncs have stopped in all; false when none comes.
    bool awaitStopped(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, hungAfter, [&] { return m_stopped >= count; });
    }
    // Lets the stopped syncs go on; later ones stop again.
    void letGo()
    {
        {
            const std::lock_guard guard(m_mutex);
            m_letGo = m_stopped;
        }
        m_changed.notify_all();
    }
    void letGoForGood()
    {
        {
            const std::lock_guard guard(m_mutex);
            m_armed = false;
        }
        letGo();
    }
    // A stopped sync that went on by itself: what stopped on it never returned.
    bool wentOnUnasked()
    {
        const std::lock_guard guard(m_mutex);
        return m_unasked;
    }

private:
    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        bool database;
    };
    static File *of(sqlite3_file *file) { return reinterpret_cast<File *>(file); }

    void sync()
    {
        std::unique_lock lock(m_mutex);
        if (!m_armed) {
            return;
        }
        const int mine = ++m_stopped;
        m_changed.notify_all();
        // Only a test whose save never returns leaves it here so long.
        if (!m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_letGo >= mine || !m_armed; })) {
            m_unasked = true;
        }
    }

    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        File *wrapped = of(file);
        wrapped->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(File));
        wrapped->database = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int result = s_latch->m_base->xOpen(s_latch->m_base, name, wrapped->real, flags, outFlags);
        if (wrapped->real->pMethods) {
            s_latch->prepareMethods(wrapped->real->pMethods);
            wrapped->base.pMethods = &s_latch->m_methods;
        } else {
            wrapped->base.pMethods = nullptr;
        }
        return result;
    }

    // Every method but xSync goes straight to the real file.
    void prepareMethods(const sqlite3_io_methods *real)
    {
        if (m_methods.iVersion != 0) {
            return;
        }
        m_methods.iVersion = std::min(real->iVersion, 3);
        m_methods.xClose = [](sqlite3_file *f) { return of(f)->real->pMethods->xClose(of(f)->real); };
        m_methods.xRead = [](sqlite3_file *f, void *p, int n, sqlite3_int64 o) {
            return of(f)->real->pMethods->xRead(of(f)->real, p, n, o);
        };
        m_methods.xWrite = [](sqlite3_file *f, const void *p, int n, sqlite3_int64 o) {
            return of(f)->real->pMethods->xWrite(of(f)->real, p, n, o);
        };
        m_methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) {
            return of(f)->real->pMethods->xTruncate(of(f)->real, n);
        };
        m_methods.xSync = [](sqlite3_file *f, int flags) {
            if (of(f)->database) {
                s_latch->sync();
            }
            return of(f)->real->pMethods->xSync(of(f)->real, flags);
        };
        m_methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) {
            return of(f)->real->pMethods->xFileSize(of(f)->real, n);
        };
        m_methods.xLock = [](sqlite3_file *f, int l) { return of(f)->real->pMethods->xLock(of(f)->real, l); };
        m_methods.xUnlock = [](sqlite3_file *f, int l) { return of(f)->real->pMethods->xUnlock(of(f)->real, l); };
        m_methods.xCheckReservedLock = [](sqlite3_file *f, int *r) {
            return of(f)->real->pMethods->xCheckReservedLock(of(f)->real, r);
        };
        m_methods.xFileControl = [](sqlite3_file *f, int op, void *a) {
            return of(f)->real->pMethods->xFileControl(of(f)->real, op, a);
        };
        m_methods.xSectorSize = [](sqlite3_file *f) { return of(f)->real->pMethods->xSectorSize(of(f)->real); };
        m_methods.xDeviceCharacteristics = [](sqlite3_file *f) {
            return of(f)->real->pMethods->xDeviceCharacteristics(of(f)->real);
        };
        m_methods.xShmMap = [](sqlite3_file *f, int i, int s, int e, void volatile **p) {
            return of(f)->real->pMethods->xShmMap(of(f)->real, i, s, e, p);
        };
        m_methods.xShmLock = [](sqlite3_file *f, int o, int n, int fl) {
            return of(f)->real->pMethods->xShmLock(of(f)->real, o, n, fl);
        };
        m_methods.xShmBarrier = [](sqlite3_file *f) { of(f)->real->pMethods->xShmBarrier(of(f)->real); };
        m_methods.xShmUnmap = [](sqlite3_file *f, int d) {
            return of(f)->real->pMethods->xShmUnmap(of(f)->real, d);
        };
        m_methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
            return of(f)->real->pMethods->xFetch(of(f)->real, o, n, p);
        };
        m_methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
            return of(f)->real->pMethods->xUnfetch(of(f)->real, o, p);
        };
    }

    static inline SyncLatch *s_latch = nullptr;
    sqlite3_vfs *m_base = nullptr;
    sqlite3_vfs m_vfs{};
    sqlite3_io_methods m_methods{};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    int m_stopped = 0;
    int m_letGo = 0;
    bool m_unasked = false;
};

class CheckpointTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // A library of its own for each road.
    void open(int road)
    {
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("library-%1.sqlite").arg(road)));
        keywords.clear();
        // Only the test's own moment empties the log.
        store->setIdleCheckpointDelay(std::chrono::hours(1));
        const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        store->insertKeywords({QStringLiteral("focus"), QStringLiteral("timer")}, app.id, app.storefront,
                              QDateTime::currentDateTimeUtc());
        for (const TrackedKeyword &keyword : store->loadKeywords(app.id)) {
            keywords.append(keyword.id);
        }
    }
    void TearDown() override { close(); }
    void close()
    {
        latch.letGoForGood();
        store.reset();
    }

    // A snapshot of 200 competitors, as a refresh saves it.
    void saveSnapshot(int n)
    {
        store->saveKeywordSnapshot(keywords[n % keywords.size()], KeywordMetrics{}, 3, competitors);
    }
    // Saves snapshots until the store's automatic checkpoint, passing the
    // log's 1,000 frames, stops in its sync.
    void saveUntilTheCheckpointSyncs()
    {
        latch.arm();
        const int before = latch.stopped();
        for (int n = 0; n < 400 && latch.stopped() == before; ++n) {
            saveSnapshot(n);
        }
        ASSERT_TRUE(latch.awaitStopped(before + 1)) << "no checkpoint";
    }
    QByteArray logSalts() { return obrel::test::logSalts(store->path()); }

    SyncLatch latch;
    QTemporaryDir dir;
    std::unique_ptr<DatabaseStore> store;
    QList<QUuid> keywords;
    const QList<AppleApp> competitors = [] {
        QList<AppleApp> results;
        for (int i = 1; i <= 200; ++i) {
            results.append(appleApp(i, QStringLiteral("Competitor %1 with a name as long as they come").arg(i)));
        }
        return results;
    }();
};

} // namespace

// A save made while a checkpoint of the store is stuck in its sync (a slow
// disk) returns at once: no lock of the store's is held across it, neither
// by the automatic checkpoint nor by the idle one that then empties the log.
TEST_F(CheckpointTest, ASaveNeverWaitsForACheckpointsSync)
{
    struct Case {
        const char *name;
        bool idle;
    };
    int n = 0;
    for (const Case &road : {Case{"the automatic checkpoint", false}, Case{"the idle checkpoint", true}}) {
        SCOPED_TRACE(road.name);
        open(++n);
        if (road.idle) {
            latch.arm();
            const int before = latch.stopped();
            saveSnapshot(0);
            // The store's own idle moment, at once.
            store->setIdleCheckpointDelay(std::chrono::milliseconds(0));
            QSignalSpy idle(&store->idleCheckpointTimer(), &QTimer::timeout);
            saveSnapshot(1);
            ASSERT_TRUE(idle.wait(int(hungAfter.count()))) << "no idle moment";
            ASSERT_TRUE(latch.awaitStopped(before + 1)) << "no idle checkpoint";
        } else {
            saveUntilTheCheckpointSyncs();
        }
        store->setIdleCheckpointDelay(std::chrono::hours(1));
        // Saved while the first pass syncs; the checkpoint then copies this
        // one too and syncs again, and another save is made meanwhile.
        store->updateKeywordNotes(keywords[0], QStringLiteral("while it syncs"));
        const int stopped = latch.stopped();
        latch.letGo();
        ASSERT_TRUE(latch.awaitStopped(stopped + 1)) << "no second sync";
        store->updateKeywordNotes(keywords[1], QStringLiteral("while it syncs again"));
        EXPECT_FALSE(latch.wentOnUnasked()) << "a save waited for the sync";
        latch.letGoForGood();
        EXPECT_EQ(column(store->connection(), "SELECT notes FROM keywords ORDER BY notes"),
                  (QStringList{"while it syncs", "while it syncs again"}));
        close();
    }
}

// While a checkpoint pass copies the last of the log, the program's own
// queued saves wait for it to end, however long its sync takes (a slow
// disk), so the log begins anew as after SQLite's own checkpoint (without
// it, saves back to back leave the log growing); the user's changes never
// wait for it.
TEST_F(CheckpointTest, TheProgramsSavesLetTheLogBeginAnewAndTheUsersChangesNeverWait)
{
    struct Road {
        const char *name;
        bool burstOfUser;
        // A change of the user's queued behind the program's waiting saves.
        bool userBehind;
    };
    int n = 0;
    for (const Road &road : {Road{"the program's own saves", false, false}, Road{"a change of the user's", true, false},
                             Road{"a change of the user's behind the program's saves", false, true}}) {
        SCOPED_TRACE(road.name);
        open(++n);
        saveUntilTheCheckpointSyncs();
        // Landed while the pass synced: the next pass catches up with it.
        store->updateKeywordNotes(keywords[0], QStringLiteral("landed"));
        const int stopped = latch.stopped();
        latch.letGo();
        ASSERT_TRUE(latch.awaitStopped(stopped + 1)) << "no pass catching up";
        const QByteArray salts = logSalts();
        // A burst, queued one after another as a refresh makes them.
        const WriteOwner owner =
            road.burstOfUser ? WriteOwner::userChange(QStringLiteral("the notes")) : WriteOwner::program();
        std::vector<QCoro::Task<void>> saves;
        for (int save = 0; save < 3; ++save) {
            saves.push_back(store->queued([this, save] { saveSnapshot(7 + save); }, {}, owner));
        }
        const auto turns = [] {
            for (int turn = 0; turn < 20; ++turn) {
                QCoreApplication::processEvents();
            }
        };
        const auto stored = [&saves] {
            return std::count_if(saves.begin(), saves.end(), [](const auto &save) { return save.isReady(); });
        };
        if (road.burstOfUser) {
            turns();
            EXPECT_EQ(stored(), 3) << "the user's change waited for the checkpoint";
        } else {
            // The event loop runs on while the sync lasts, well past any
            // give-way a save could have had by the clock.
            QEventLoop whileItSyncs;
            QTimer::singleShot(std::chrono::milliseconds(100), &whileItSyncs, &QEventLoop::quit);
            whileItSyncs.exec();
            EXPECT_EQ(stored(), 0) << "a save did not wait for the pass";
        }
        if (road.userBehind) {
            // Nothing overtakes: the saves ahead of it go at once.
            saves.push_back(store->queued([this] { store->updateKeywordNotes(keywords[1], QStringLiteral("mine")); },
                                          {}, WriteOwner::userChange(QStringLiteral("the notes"))));
            turns();
            EXPECT_EQ(stored(), 4) << "the user's change waited behind the program's saves";
        }
        latch.letGoForGood();
        for (auto &save : saves) {
            runSync(std::move(save));
        }
        EXPECT_FALSE(latch.wentOnUnasked());
        if (!road.burstOfUser && !road.userBehind) {
            EXPECT_NE(logSalts(), salts) << "the log did not begin anew";
        }
        close();
    }
}
