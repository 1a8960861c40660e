// The start after a crash on a large library against a clean start, with the
// disk it takes beside the library; how long the UI thread is held around
// the idle checkpoint and the saves beside it after a reader pinned a long
// log (the goal: no hold over 16 ms, one frame); the largest log against
// bare SQLite's at three paces of saves; a save against its bare statement.
#include "BenchApplication.h"
#include "Storage/DatabaseStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

using namespace obrel;

using obrel::bench::ensureApplication;

namespace {

using Steady = std::chrono::steady_clock;

double milliseconds(Steady::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}


// What the folder's files take on the disk.
qint64 diskBytes(const QString &folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (files.hasNext()) {
        struct stat info {};
        if (::stat(QFile::encodeName(files.next()).constData(), &info) == 0) {
            total += qint64(info.st_blocks) * 512;
        }
    }
    return total;
}

void exec(sqlite3 *db, const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

// A plain connection, closed as SQLite closes it (the log emptied).
struct Connection {
    explicit Connection(const QString &path, int flags = SQLITE_OPEN_READWRITE)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr) != SQLITE_OK) {
            throw std::runtime_error("cannot open " + path.toStdString());
        }
    }
    ~Connection() { sqlite3_close(db); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    sqlite3 *db = nullptr;
};

std::string rowsOf4KB(int count)
{
    return "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count)
        + ") INSERT INTO bench_fill SELECT randomblob(4000) FROM n";
}

// `keepTimes`: as the crash left it (`cp -p`); else with new times, as a
// copy or a sync tool leaves it.
void copyFolder(const QString &from, const QString &to, bool keepTimes = true)
{
    namespace fs = std::filesystem;
    fs::remove_all(to.toStdString());
    fs::copy(from.toStdString(), to.toStdString());
    if (keepTimes) {
        for (const auto &entry : fs::directory_iterator(from.toStdString())) {
            fs::last_write_time(fs::path(to.toStdString()) / entry.path().filename(), fs::last_write_time(entry));
        }
    }
}

// A library of about 270 MB quit cleanly, and the same library with a few MB
// of log that a crashed session left beside it. Made once per run.
struct LargeSavedLibrary {
    QTemporaryDir dir;
    QString clean = dir.filePath(QStringLiteral("clean"));
    QString crashed = dir.filePath(QStringLiteral("crashed"));

    LargeSavedLibrary()
    {
        QDir().mkpath(clean);
        const QString file = clean + QStringLiteral("/obrel.sqlite");
        {
            DatabaseStore store(file);
            store.createFolder(QStringLiteral("Kept"), FolderColor::red);
        }
        {
            Connection fill(file);
            exec(fill.db, "PRAGMA synchronous = OFF; BEGIN; CREATE TABLE bench_fill (x BLOB); " + rowsOf4KB(66'000)
                              + "; COMMIT");
        }
        copyFolder(clean, crashed);
        // About 3 MB in one transaction and a few saves, then killed.
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                auto *store = new DatabaseStore(crashed + QStringLiteral("/obrel.sqlite"));
                store->connection().exec(rowsOf4KB(700));
                for (int i = 0; i < 20; ++i) {
                    store->createFolder(QStringLiteral("Crashed %1").arg(i), FolderColor::red);
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error("the crashed session did not write");
        }
    }

    static LargeSavedLibrary &shared()
    {
        static LargeSavedLibrary library;
        return library;
    }
};

void startOn(benchmark::State &state, bool afterCrash, bool keepTimes = true)
{
    ensureApplication();
    LargeSavedLibrary &library = LargeSavedLibrary::shared();
    const QString from = afterCrash ? library.crashed : library.clean;
    const QString folder = library.dir.filePath(QStringLiteral("start"));
    const QString file = folder + QStringLiteral("/obrel.sqlite");
    qint64 extra = 0;
    qint64 kept = 20;
    for (auto _ : state) {
        state.PauseTiming();
        copyFolder(from, folder, keepTimes);
        const qint64 before = diskBytes(folder);
        // The most the folder takes while the start runs.
        std::atomic<bool> started{false};
        std::atomic<qint64> peak{before};
        std::thread sampler([&] {
            while (!started) {
                peak = std::max(peak.load(), diskBytes(folder));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        state.ResumeTiming();
        auto store = std::make_unique<DatabaseStore>(file);
        state.PauseTiming();
        started = true;
        sampler.join();
        extra = std::max(extra, std::max(peak.load(), diskBytes(folder)) - before);
        kept = std::min<qint64>(kept, store->connection().execAndGet("SELECT count(*) FROM folders WHERE name LIKE "
                                                                     "'Crashed %'").getInt64());
        store.reset();
        state.ResumeTiming();
    }
    state.counters["extra_disk_MB"] = double(extra) / 1e6;
    // Of the 20 saves the crashed session made, the fewest a start kept.
    if (afterCrash) {
        state.counters["crashed_saves_kept"] = double(kept);
    }
    state.counters["library_MB"] = double(QFileInfo(library.clean + QStringLiteral("/obrel.sqlite")).size()) / 1e6;
    state.counters["log_MB"] = double(QFileInfo(library.crashed + QStringLiteral("/obrel.sqlite-wal")).size()) / 1e6;
}

} // namespace

static void BM_Start_Clean(benchmark::State &state)
{
    startOn(state, false);
}
BENCHMARK(BM_Start_Clean)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Start_AfterCrash(benchmark::State &state)
{
    startOn(state, true);
}
BENCHMARK(BM_Start_AfterCrash)->Unit(benchmark::kMillisecond)->Iterations(5);

// The folder copied with new times after the crash (a sync tool, `cp -r`).
static void BM_Start_AfterCrash_CopiedWithNewTimes(benchmark::State &state)
{
    startOn(state, true, false);
}
BENCHMARK(BM_Start_AfterCrash_CopiedWithNewTimes)->Unit(benchmark::kMillisecond)->Iterations(5);

namespace {

// Another program in a process of its own holding a read snapshot of the
// file until it is let go, as a backup tool or a database browser does.
class PinningReader {
public:
    explicit PinningReader(const QString &path)
    {
        int go[2];
        int ready[2];
        if (::pipe(go) != 0 || ::pipe(ready) != 0) {
            throw std::runtime_error("no pipe");
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(go[1]);
            ::close(ready[0]);
            char c = 'n';
            sqlite3 *db = nullptr;
            if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
                && sqlite3_exec(db, "BEGIN; SELECT count(*) FROM folders;", nullptr, nullptr, nullptr) == SQLITE_OK) {
                c = 'y';
            }
            (void)!::write(ready[1], &c, 1);
            (void)!::read(go[0], &c, 1);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_close(db);
            ::_exit(0);
        }
        ::close(go[0]);
        ::close(ready[1]);
        m_go = go[1];
        char c = 'n';
        const bool pinned = ::read(ready[0], &c, 1) == 1 && c == 'y';
        ::close(ready[0]);
        if (!pinned) {
            letGo();
            throw std::runtime_error("the reader did not start");
        }
    }
    ~PinningReader() { letGo(); }
    PinningReader(const PinningReader &) = delete;
    PinningReader &operator=(const PinningReader &) = delete;

    // Ends its read; returns once it has closed.
    void letGo()
    {
        if (m_pid <= 0) {
            return;
        }
        ::close(m_go);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_go = -1;
};

qint64 logSize(const QString &file)
{
    return QFileInfo(file + QStringLiteral("-wal")).size();
}

// Runs the event loop until `done` holds (or `limit` passes); the longest
// the loop went without a turn.
double longestHoldUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(0);
    const auto start = Steady::now();
    auto last = start;
    double longest = 0;
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const auto now = Steady::now();
        longest = std::max(longest, milliseconds(now - last));
        last = now;
        if (done() || now - start > limit) {
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    return longest;
}

// The store on a new library whose log a reader pinned while about 50 MB
// were saved; returns with the reader still holding it. `idleDelay`: the
// idle checkpoint is due that long after the last save.
std::unique_ptr<DatabaseStore> pinnedLog(const QString &file, std::unique_ptr<PinningReader> &reader,
                                         std::chrono::milliseconds idleDelay)
{
    {
        DatabaseStore created(file);
        created.connection().exec("CREATE TABLE bench_fill (x BLOB)");
    }
    // Forked before this process opens the file again.
    reader = std::make_unique<PinningReader>(file);
    auto store = std::make_unique<DatabaseStore>(file);
    store->setIdleCheckpointDelay(idleDelay);
    for (int i = 0; i < 50; ++i) {
        store->connection().exec(rowsOf4KB(250));
    }
    // A save of the store's own: the idle checkpoint is due after it.
    store->createFolder(QStringLiteral("Before"), FolderColor::red);
    return store;
}

} // namespace

// The reader lets go while the store idles; its idle checkpoint then empties
// the 50 MB log. The longest the UI thread's event loop is held from then
// until the log is empty (or 20 s pass).
static void BM_IdleCheckpointAfterPinnedLog_LongestHold(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    double longest = 0;
    double logMB = 0;
    double logLeftMB = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = dir.filePath(QStringLiteral("pinned-%1.sqlite").arg(++n));
        std::unique_ptr<PinningReader> reader;
        // Long enough for the reader to let go first.
        auto store = pinnedLog(file, reader, std::chrono::milliseconds(500));
        logMB = std::max(logMB, double(logSize(file)) / 1e6);
        reader->letGo();
        state.ResumeTiming();
        longest = std::max(longest, longestHoldUntil([&] { return logSize(file) == 0; }, std::chrono::seconds(20)));
        state.PauseTiming();
        logLeftMB = std::max(logLeftMB, double(logSize(file)) / 1e6);
        store.reset();
        state.ResumeTiming();
    }
    state.counters["longest_hold_ms"] = longest;
    state.counters["log_MB"] = logMB;
    state.counters["log_left_MB"] = logLeftMB;
}
BENCHMARK(BM_IdleCheckpointAfterPinnedLog_LongestHold)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reader lets go and the user saves at once: the save meets SQLite's
// automatic checkpoint of the 50 MB log. How long the save holds the UI
// thread, and the longest hold of its event loop from then until the log is
// empty (or 20 s pass).
static void BM_SaveAfterPinnedLog_LongestHold(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    double firstSave = 0;
    double longestSave = 0;
    double longest = 0;
    double logMB = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = dir.filePath(QStringLiteral("pinned-%1.sqlite").arg(++n));
        std::unique_ptr<PinningReader> reader;
        auto store = pinnedLog(file, reader, std::chrono::milliseconds(20));
        logMB = std::max(logMB, double(logSize(file)) / 1e6);
        reader->letGo();
        state.ResumeTiming();
        const auto started = Steady::now();
        store->createFolder(QStringLiteral("Saved"), FolderColor::red);
        firstSave = std::max(firstSave, milliseconds(Steady::now() - started));
        // Saves go on while the log is emptied.
        int saved = 0;
        for (int i = 0; i < 5; ++i) {
            QTimer::singleShot(i * 5, [&store, &saved, &longestSave] {
                const auto began = Steady::now();
                store->createFolder(QStringLiteral("Then %1").arg(saved++), FolderColor::red);
                longestSave = std::max(longestSave, milliseconds(Steady::now() - began));
            });
        }
        longest = std::max(longest, longestHoldUntil([&] { return saved == 5 && logSize(file) == 0; },
                                                     std::chrono::seconds(20)));
        while (saved < 5) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        }
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    // The save that met the automatic checkpoint, and the longest of those
    // made while the log was emptied.
    state.counters["first_save_ms"] = firstSave;
    state.counters["later_save_ms"] = longestSave;
    state.counters["longest_hold_ms"] = std::max({longest, firstSave, longestSave});
    state.counters["log_MB"] = logMB;
}
BENCHMARK(BM_SaveAfterPinnedLog_LongestHold)->Unit(benchmark::kMillisecond)->Iterations(3);

// For scale: the longest hold of an idle event loop over half a second on
// this machine, with nothing of the store's running.
static void BM_IdleEventLoop_LongestHold(benchmark::State &state)
{
    ensureApplication();
    double longest = 0;
    for (auto _ : state) {
        const auto until = Steady::now() + std::chrono::milliseconds(500);
        longest = std::max(longest, longestHoldUntil([&] { return Steady::now() > until; }, std::chrono::seconds(1)));
    }
    state.counters["longest_hold_ms"] = longest;
}
BENCHMARK(BM_IdleEventLoop_LongestHold)->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// A save as the user makes one: one folder, one queued transaction of the store.
// `pace`: the event loop runs that long between two saves (none: back to
// back). Returns the largest the log grew.
qint64 largestLogOfStoreSaves(const QString &file, int saves, std::chrono::milliseconds pace)
{
    DatabaseStore store(file);
    qint64 largest = 0;
    for (int i = 0; i < saves; ++i) {
        // Queued, as the program saves: a save the checkpoint holds back
        // goes on from the event loop.
        auto save = store.queued(
            [&] {
                store.createFolder(QStringLiteral("Folder %1 with a name long enough to fill pages").arg(i),
                                   FolderColor::red);
            },
            {}, WriteOwner::program());
        while (!save.isReady()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        largest = std::max(largest, logSize(file));
        if (pace.count() > 0) {
            QEventLoop loop;
            QTimer::singleShot(pace, &loop, &QEventLoop::quit);
            loop.exec();
        } else {
            QCoreApplication::processEvents();
        }
        largest = std::max(largest, logSize(file));
    }
    return largest;
}

// The same saves as bare SQLite makes them: a plain connection with its own
// automatic checkpoint, the same row and index.
qint64 largestLogOfBareSaves(const QString &file, int saves, std::chrono::milliseconds pace)
{
    Connection bare(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    exec(bare.db, "PRAGMA journal_mode = WAL; CREATE TABLE folders (id TEXT PRIMARY KEY, name TEXT NOT NULL UNIQUE, "
                  "color TEXT, sort_order INTEGER, created_at TEXT, note TEXT)");
    qint64 largest = 0;
    for (int i = 0; i < saves; ++i) {
        exec(bare.db, "INSERT INTO folders VALUES (lower(hex(randomblob(16))), 'Folder " + std::to_string(i)
                          + " with a name long enough to fill pages', 'red', " + std::to_string(i)
                          + ", '2026-12-14T20:00:00.000Z', NULL)");
        largest = std::max(largest, logSize(file));
        if (pace.count() > 0) {
            std::this_thread::sleep_for(pace);
        }
    }
    return largest;
}

// The largest log while the user saves 1,500 folders back to back, one every
// 20 ms and one every 50 ms (the argument), by the store and by bare SQLite
// in the same run.
void largestLog(benchmark::State &state, bool store)
{
    ensureApplication();
    QTemporaryDir dir;
    const std::chrono::milliseconds pace(state.range(0));
    qint64 largest = 0;
    int n = 0;
    for (auto _ : state) {
        const QString file = dir.filePath(QStringLiteral("log-%1.sqlite").arg(++n));
        largest = std::max(largest, store ? largestLogOfStoreSaves(file, 1500, pace)
                                          : largestLogOfBareSaves(file, 1500, pace));
    }
    state.counters["largest_log_MB"] = double(largest) / 1e6;
}

} // namespace

static void BM_LargestLog_Store(benchmark::State &state)
{
    largestLog(state, true);
}
BENCHMARK(BM_LargestLog_Store)->Arg(0)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_LargestLog_BareSQLite(benchmark::State &state)
{
    largestLog(state, false);
}
BENCHMARK(BM_LargestLog_BareSQLite)->Arg(0)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->Iterations(1);

// A reader pinned a 50 MB log and lets go; the user then saves every 10 ms
// for two seconds while the checkpoint copies the log. The longest hold of
// the UI thread's event loop, and of one save.
static void BM_SavesEvery10msWhileCheckpointing_LongestHold(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    double longest = 0;
    double longestSave = 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString file = dir.filePath(QStringLiteral("pinned-%1.sqlite").arg(++n));
        std::unique_ptr<PinningReader> reader;
        auto store = pinnedLog(file, reader, std::chrono::milliseconds(DatabaseStore::idleCheckpointMilliseconds));
        reader->letGo();
        state.ResumeTiming();
        int saved = 0;
        QTimer every;
        every.setInterval(10);
        QObject::connect(&every, &QTimer::timeout, [&] {
            const auto began = Steady::now();
            store->createFolder(QStringLiteral("Then %1").arg(saved++), FolderColor::red);
            longestSave = std::max(longestSave, milliseconds(Steady::now() - began));
        });
        every.start();
        longest = std::max(longest, longestHoldUntil([&] { return saved >= 200; }, std::chrono::seconds(20)));
        every.stop();
        state.PauseTiming();
        store.reset();
        state.ResumeTiming();
    }
    state.counters["longest_hold_ms"] = longest;
    state.counters["longest_save_ms"] = longestSave;
}
BENCHMARK(BM_SavesEvery10msWhileCheckpointing_LongestHold)->Unit(benchmark::kMillisecond)->Iterations(3);

namespace {

// A library killed in the middle of a burst of 3,000 saves.
QString crashedDuringBurst(const QString &folder)
{
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("/obrel.sqlite");
    const pid_t child = ::fork();
    if (child == 0) {
        auto *store = new DatabaseStore(file);
        for (int i = 0;; ++i) {
            store->createFolder(QStringLiteral("Burst %1").arg(i), FolderColor::red);
        }
    }
    // Killed part way, whatever it is doing.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return file;
}

} // namespace

// Opening the store after a crash in a burst of saves, against opening the
// same library after a quit.
static void BM_Start_AfterCrashDuringBurst(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    const QString crashed = QFileInfo(crashedDuringBurst(dir.filePath(QStringLiteral("burst")))).path();
    const QString folder = dir.filePath(QStringLiteral("start"));
    for (auto _ : state) {
        state.PauseTiming();
        copyFolder(crashed, folder);
        state.ResumeTiming();
        DatabaseStore store(folder + QStringLiteral("/obrel.sqlite"));
    }
    state.counters["log_MB"] = double(logSize(crashed + QStringLiteral("/obrel.sqlite"))) / 1e6;
}
BENCHMARK(BM_Start_AfterCrashDuringBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_Start_AfterQuitOfTheSameBurst(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    const QString crashed = QFileInfo(crashedDuringBurst(dir.filePath(QStringLiteral("burst")))).path();
    { DatabaseStore quit(crashed + QStringLiteral("/obrel.sqlite")); }
    const QString folder = dir.filePath(QStringLiteral("start"));
    for (auto _ : state) {
        state.PauseTiming();
        copyFolder(crashed, folder);
        state.ResumeTiming();
        DatabaseStore store(folder + QStringLiteral("/obrel.sqlite"));
    }
}
BENCHMARK(BM_Start_AfterQuitOfTheSameBurst)->Unit(benchmark::kMillisecond)->Iterations(5);

// One save of the store (its checks of the file, its stamp, its
// transaction: a folder renamed) against the same statement run bare, both
// without a sync at the commit so that the work of each shows.
static void BM_SaveFolder_Store(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    DatabaseStore store(dir.filePath(QStringLiteral("store.sqlite")));
    store.connection().exec("PRAGMA synchronous = OFF");
    store.createFolder(QStringLiteral("Folder"), FolderColor::red);
    AppFolder folder = store.loadFolders().first();
    int i = 0;
    for (auto _ : state) {
        folder.name = QStringLiteral("Folder %1").arg(++i);
        store.updateFolder(folder);
    }
}
BENCHMARK(BM_SaveFolder_Store)->Unit(benchmark::kMicrosecond);

static void BM_SaveFolder_BareSql(benchmark::State &state)
{
    ensureApplication();
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("bare.sqlite"));
    QString id;
    {
        DatabaseStore store(file);
        store.createFolder(QStringLiteral("Folder"), FolderColor::red);
        id = store.loadFolders().first().id.toString(QUuid::WithoutBraces);
    }
    Connection bare(file);
    exec(bare.db, "PRAGMA synchronous = OFF");
    int i = 0;
    for (auto _ : state) {
        // As the store makes it: the statement prepared anew, values bound.
        sqlite3_stmt *update = nullptr;
        exec(bare.db, "BEGIN IMMEDIATE");
        sqlite3_prepare_v2(bare.db,
                           "UPDATE folders SET name = ?, color = ?, sort_order = ?, updated_at = ? WHERE id = ?", -1,
                           &update, nullptr);
        const std::string name = "Folder " + std::to_string(++i);
        sqlite3_bind_text(update, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(update, 2, "red", -1, SQLITE_STATIC);
        sqlite3_bind_int(update, 3, 0);
        sqlite3_bind_text(update, 4, "2026-12-14T20:00:00.000Z", -1, SQLITE_STATIC);
        sqlite3_bind_text(update, 5, id.toUtf8().constData(), -1, SQLITE_TRANSIENT);
        sqlite3_step(update);
        sqlite3_finalize(update);
        exec(bare.db, "COMMIT");
    }
}
BENCHMARK(BM_SaveFolder_BareSql)->Unit(benchmark::kMicrosecond);
