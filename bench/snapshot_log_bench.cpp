// The log under the saves the program really makes: same-day snapshot saves
// of 200 competitors (what a keyword refresh answered from the cache saves
// back to back), queued as the program queues them, beside the same
// statements run by bare SQLite with its own automatic checkpoint, in the
// same run, in alternating rounds. Figures: the largest log, how often it
// began anew, the save's wait (p99 and longest); the start after a crash in
// such a burst against a clean start; the longest save while every sync of
// the file during a checkpoint takes 300 ms, beside bare SQLite with a
// checkpoint thread.
#include "BareSnapshotSave.h"
#include "BenchApplication.h"
#include "SnapshotData.h"
#include "Model/Instant.h"
#include "Model/Uuid.h"
#include "Platform/Clock.h"
#include "Storage/DatabaseStore.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace obrel;

namespace snapshot_log_bench {

using Steady = std::chrono::steady_clock;

constexpr int keywordCount = 50;
constexpr int saveCount = 600;

double milliseconds(Steady::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

ManualClock &today()
{
    static ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC)};
    return clock;
}

void exec(sqlite3 *db, const char *sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text);
    }
}

// A library of 50 keywords, each with today's snapshot already saved, its
// log emptied: made once, copied for each run. `libraryBytes`: earlier
// days' snapshots of the same keywords until the file is that large.
struct Template {
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("template/obrel.sqlite"));
    QUuid appID;
    QList<QUuid> keywordIDs;

    explicit Template(qint64 libraryBytes = 0)
    {
        QDir().mkpath(QFileInfo(file).path());
        DatabaseStore store(file, today());
        store.connection().exec("PRAGMA synchronous = OFF");
        appID = store.createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates()).id;
        QList<QString> texts;
        for (int i = 0; i < keywordCount; ++i) {
            texts.append(QStringLiteral("keyword %1").arg(i));
        }
        store.insertKeywords(texts, appID, Storefront::unitedStates(), today().now());
        for (const TrackedKeyword &keyword : store.loadKeywords(appID)) {
            keywordIDs.append(keyword.id);
        }
        const QList<AppleApp> results = bench::snapshotCompetitors();
        for (const QUuid &keyword : std::as_const(keywordIDs)) {
            store.saveKeywordSnapshot(keyword, bench::snapshotMetrics(), 12, results);
        }
        store.connection().exec("PRAGMA synchronous = FULL");
        for (int day = 1; QFileInfo(file).size() < libraryBytes; ++day) {
            addDay(store.connection(), day);
        }
    }

    static Template &shared()
    {
        static Template made;
        return made;
    }
    // The library of a user who has refreshed these keywords for months.
    static Template &large()
    {
        static Template made(233'000'000);
        return made;
    }

    // Today's snapshots again, `day` days earlier, under ids of their own.
    static void addDay(SQLite::Database &db, int day)
    {
        const std::string key = dayKey(today().now().addDays(-day)).toStdString();
        const std::string prefix = "printf('%08x', " + std::to_string(day) + ") || substr(";
        db.exec("PRAGMA synchronous = OFF; BEGIN;"
                "CREATE TEMP TABLE days AS SELECT * FROM keyword_snapshots WHERE snapshot_day = '"
                + dayKey(today().now()).toStdString()
                + "';"
                  "CREATE TEMP TABLE ranks AS SELECT * FROM ranked_competitors WHERE snapshot_id IN (SELECT id "
                  "FROM temp.days);"
                  "UPDATE temp.ranks SET id = "
                + prefix + "id, 9), snapshot_id = " + prefix
                + "snapshot_id, 9);"
                  "UPDATE temp.days SET id = "
                + prefix + "id, 9), snapshot_day = '" + key + "', captured_at = '" + key
                + "T12:00:00.000Z';"
                  "INSERT INTO keyword_snapshots SELECT * FROM temp.days;"
                  "INSERT INTO ranked_competitors SELECT * FROM temp.ranks;"
                  "DROP TABLE temp.days; DROP TABLE temp.ranks; COMMIT;"
                  "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA synchronous = FULL");
    }

    // A fresh copy in `folder`; returns its file.
    QString copyTo(const QString &folder) const
    {
        std::filesystem::remove_all(folder.toStdString());
        QDir().mkpath(folder);
        const QString copy = folder + QStringLiteral("/obrel.sqlite");
        std::filesystem::copy_file(file.toStdString(), copy.toStdString());
        return copy;
    }
};

qint64 logSize(const QString &file)
{
    return QFileInfo(file + QStringLiteral("-wal")).size();
}

// The log's salt: changes each time the log begins anew.
quint32 logSalt(const QString &file)
{
    const int fd = ::open(QFile::encodeName(file + QStringLiteral("-wal")).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    unsigned char salt[4] = {};
    const ssize_t read = ::pread(fd, salt, 4, 16);
    ::close(fd);
    return read == 4 ? quint32(salt[0]) << 24 | quint32(salt[1]) << 16 | quint32(salt[2]) << 8 | salt[3] : 0;
}

// The same save as bare SQLite statements, and a user's small save beside it.
class BareSaver {
public:
    explicit BareSaver(const QString &file, bool ownAutomaticCheckpoint = true)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            throw std::runtime_error("cannot open");
        }
        exec(m_db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL");
        if (!ownAutomaticCheckpoint) {
            exec(m_db, "PRAGMA wal_autocheckpoint = 0");
        }
        sqlite3_busy_timeout(m_db, 5000);
        m_snapshots = std::make_unique<bench::BareSnapshotSave>(m_db, bench::snapshotCompetitors());
        if (sqlite3_prepare_v2(m_db, "UPDATE keywords SET notes = ?, updated_at = ? WHERE id = ?", -1, &m_notes,
                               nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }
    ~BareSaver()
    {
        // Every statement ends before the connection can close.
        m_snapshots.reset();
        sqlite3_finalize(m_notes);
        sqlite3_close(m_db);
    }
    BareSaver(const BareSaver &) = delete;
    BareSaver &operator=(const BareSaver &) = delete;

    sqlite3 *db() const { return m_db; }

    void saveSnapshot(const QUuid &keywordID)
    {
        m_snapshots->save(uuidLower(keywordID).toStdString(), dayKey(today().now()).toStdString(),
                          formatInstant(today().now()).toStdString());
    }

    // A user's small save: a keyword's notes.
    void saveNotes(const QUuid &keywordID, int n)
    {
        bind(m_notes, 1, "notes " + std::to_string(n));
        bind(m_notes, 2, formatInstant(today().now()).toStdString());
        bind(m_notes, 3, uuidLower(keywordID).toStdString());
        const int result = sqlite3_step(m_notes);
        sqlite3_reset(m_notes);
        if (result != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }

private:
    static void bind(sqlite3_stmt *statement, int index, const std::string &text)
    {
        sqlite3_bind_text(statement, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    }

    sqlite3 *m_db = nullptr;
    std::unique_ptr<bench::BareSnapshotSave> m_snapshots;
    sqlite3_stmt *m_notes = nullptr;
};

// The save as the program makes it: queued, the program's own write, stored
// only while the keyword still is.
struct SnapshotSave {
    DatabaseStore *store;
    QUuid keywordID;
    const QList<AppleApp> *results;
    std::vector<double> *holds;

    void operator()() const
    {
        const auto began = Steady::now();
        if (store->hasKeyword(keywordID)) {
            store->saveKeywordSnapshot(keywordID, bench::snapshotMetrics(), 12, *results);
        }
        if (holds) {
            holds->push_back(milliseconds(Steady::now() - began));
        }
    }
};

QCoro::Task<void> queueSnapshot(DatabaseStore &store, QUuid keywordID, const QList<AppleApp> &results,
                                std::vector<double> *holds = nullptr)
{
    co_await store.queued(SnapshotSave{&store, keywordID, &results, holds}, {}, WriteOwner::program());
}

void runEventLoopUntil(Steady::time_point when)
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Steady::now());
    if (left.count() <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(left, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void awaitTask(QCoro::Task<void> &task)
{
    while (!task.isReady()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

struct Run {
    qint64 largestLog = 0;
    int restarts = 0;
    std::vector<double> waits;
    std::vector<double> userWaits;
    // Each stretch the saves held the thread that makes them (the UI thread).
    std::vector<double> holds;

    void noteLog(const QString &file, quint32 &salt)
    {
        largestLog = std::max(largestLog, logSize(file));
        const quint32 now = logSalt(file);
        if (now != 0 && now != salt) {
            if (salt != 0) {
                ++restarts;
            }
            salt = now;
        }
    }
    static double percentile(std::vector<double> values, double p)
    {
        if (values.empty()) {
            return 0;
        }
        std::sort(values.begin(), values.end());
        return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
    }
};

// 600 saves, one every `pace` (none: back to back), each save's wait counted
// from when it was due. `userSaveEvery`: a user's small save on the UI thread
// between every that many snapshot saves (0: none).
Run storeSaves(const QString &file, std::chrono::milliseconds pace, int saves = saveCount, int userSaveEvery = 0,
               const Template &made = Template::shared())
{
    const QList<AppleApp> results = bench::snapshotCompetitors();
    Run run;
    quint32 salt = 0;
    DatabaseStore store(file, today());
    auto due = Steady::now();
    for (int i = 0; i < saves; ++i) {
        runEventLoopUntil(due);
        auto task = queueSnapshot(store, made.keywordIDs[i % made.keywordIDs.size()], results, &run.holds);
        awaitTask(task);
        run.waits.push_back(milliseconds(Steady::now() - due));
        run.noteLog(file, salt);
        if (userSaveEvery > 0 && i % userSaveEvery == 0) {
            const auto began = Steady::now();
            store.updateKeywordNotes(made.keywordIDs[(i + 1) % made.keywordIDs.size()],
                                     QStringLiteral("notes %1").arg(i));
            run.userWaits.push_back(milliseconds(Steady::now() - began));
            run.holds.push_back(run.userWaits.back());
        }
        due = pace.count() > 0 ? due + pace : Steady::now();
    }
    return run;
}

Run bareSaves(const QString &file, std::chrono::milliseconds pace, BareSaver &bare, int saves = saveCount,
              int userSaveEvery = 0, const Template &made = Template::shared())
{
    Run run;
    quint32 salt = 0;
    auto due = Steady::now();
    for (int i = 0; i < saves; ++i) {
        std::this_thread::sleep_until(due);
        const auto began = Steady::now();
        bare.saveSnapshot(made.keywordIDs[i % made.keywordIDs.size()]);
        run.holds.push_back(milliseconds(Steady::now() - began));
        run.waits.push_back(milliseconds(Steady::now() - due));
        run.noteLog(file, salt);
        if (userSaveEvery > 0 && i % userSaveEvery == 0) {
            const auto began = Steady::now();
            bare.saveNotes(made.keywordIDs[(i + 1) % made.keywordIDs.size()], i);
            run.userWaits.push_back(milliseconds(Steady::now() - began));
            run.holds.push_back(run.userWaits.back());
        }
        due = pace.count() > 0 ? due + pace : Steady::now();
    }
    return run;
}

void report(benchmark::State &state, const Run &run)
{
    state.counters["largest_log_MB"] = double(run.largestLog) / 1e6;
    state.counters["log_restarts"] = run.restarts;
    state.counters["p99_wait_ms"] = Run::percentile(run.waits, 0.99);
    state.counters["longest_wait_ms"] = Run::percentile(run.waits, 1.0);
    if (!run.userWaits.empty()) {
        state.counters["longest_user_save_ms"] = Run::percentile(run.userWaits, 1.0);
    }
}

// `saves` run on a fresh copy of the library in `folder` at each iteration;
// the figures of the last run reported.
template <typename Saves>
void runOnCopies(benchmark::State &state, const QString &folder, Saves saves)
{
    bench::ensureApplication();
    QTemporaryDir dir;
    Run run;
    for (auto _ : state) {
        run = saves(Template::shared().copyTo(dir.filePath(folder)));
    }
    report(state, run);
}

// Rounds of the same saves by the store and by bare SQLite, each on a fresh
// copy, in turns (which goes first alternates), so that a moment of a busy
// disk falls on one round of one side, not on all of it.
constexpr int rounds = 5;

// `count` rounds of each side, the one that goes first alternating.
template <typename StoreRound, typename BareRound>
void alternate(int count, StoreRound &storeRound, BareRound &bareRound)
{
    for (int round = 0; round < count; ++round) {
        if (round % 2 == 0) {
            storeRound();
            bareRound();
        } else {
            bareRound();
            storeRound();
        }
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One side's figures over the rounds: the largest log of any round, the
// median of the rest with their spread (lowest and highest round).
void reportRounds(benchmark::State &state, const std::string &side, const std::vector<Run> &runs)
{
    std::vector<double> p99s;
    std::vector<double> longest;
    std::vector<double> restarts;
    qint64 largestLog = 0;
    for (const Run &run : runs) {
        p99s.push_back(Run::percentile(run.waits, 0.99));
        longest.push_back(Run::percentile(run.waits, 1.0));
        restarts.push_back(run.restarts);
        largestLog = std::max(largestLog, run.largestLog);
    }
    state.counters[side + "_largest_log_MB"] = double(largestLog) / 1e6;
    state.counters[side + "_log_restarts"] = median(restarts);
    state.counters[side + "_p99_wait_ms"] = median(p99s);
    state.counters[side + "_p99_lowest_ms"] = *std::min_element(p99s.begin(), p99s.end());
    state.counters[side + "_p99_highest_ms"] = *std::max_element(p99s.begin(), p99s.end());
    state.counters[side + "_longest_wait_ms"] = median(longest);
}

void storeBesideBare(benchmark::State &state, std::chrono::milliseconds pace)
{
    bench::ensureApplication();
    QTemporaryDir dir;
    std::vector<Run> store;
    std::vector<Run> bare;
    const auto storeRound = [&] {
        store.push_back(storeSaves(Template::shared().copyTo(dir.filePath(QStringLiteral("store"))), pace));
    };
    const auto bareRound = [&] {
        const QString file = Template::shared().copyTo(dir.filePath(QStringLiteral("bare")));
        BareSaver saver(file);
        bare.push_back(bareSaves(file, pace, saver));
    };
    for (auto _ : state) {
        alternate(rounds, storeRound, bareRound);
    }
    reportRounds(state, "store", store);
    reportRounds(state, "bare", bare);
    std::vector<double> storeP99s;
    std::vector<double> bareP99s;
    for (const Run &run : store) {
        storeP99s.push_back(Run::percentile(run.waits, 0.99));
    }
    for (const Run &run : bare) {
        bareP99s.push_back(Run::percentile(run.waits, 0.99));
    }
    const double bareMedian = median(bareP99s);
    state.counters["p99_store_over_bare"] = bareMedian > 0 ? median(storeP99s) / bareMedian : 0;
}

} // namespace snapshot_log_bench

// The largest log, its restarts and the saves' waits over 600 same-day
// snapshot saves: back to back, one every 20 ms and one every 50 ms (the
// argument), by the store and by bare SQLite in turns, five rounds each.
// Each side's p99 and longest wait are the median of its rounds, with the
// lowest and highest round's p99 beside; its largest log is the largest of
// any round.
static void BM_SnapshotSaves_StoreBesideBareSQLite(benchmark::State &state)
{
    snapshot_log_bench::storeBesideBare(state, std::chrono::milliseconds(state.range(0)));
}
BENCHMARK(BM_SnapshotSaves_StoreBesideBareSQLite)
    ->Arg(0)
    ->Arg(20)
    ->Arg(50)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

namespace snapshot_log_bench {

// A library killed after `saves` back-to-back snapshot saves, by the store
// (`store`) or by bare SQLite; returns its folder.
QString crashedInBurst(const QString &folder, bool store, int saves = 450,
                       const Template &made = Template::shared())
{
    const QString file = made.copyTo(folder);
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        const QList<AppleApp> results = bench::snapshotCompetitors();
        std::unique_ptr<DatabaseStore> opened;
        std::unique_ptr<BareSaver> bare;
        if (store) {
            opened = std::make_unique<DatabaseStore>(file, today());
        } else {
            bare = std::make_unique<BareSaver>(file);
        }
        for (int i = 0;; ++i) {
            const QUuid keyword = made.keywordIDs[i % made.keywordIDs.size()];
            if (store) {
                auto task = queueSnapshot(*opened, keyword, results);
                awaitTask(task);
                QCoreApplication::processEvents();
            } else {
                bare->saveSnapshot(keyword);
            }
            const char saved = 's';
            (void)!::write(pipeEnds[1], &saved, 1);
        }
    }
    ::close(pipeEnds[1]);
    char saved = 0;
    for (int n = 0; n < saves && ::read(pipeEnds[0], &saved, 1) == 1; ++n) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(pipeEnds[0]);
    return QFileInfo(file).path();
}

void copyFolder(const QString &from, const QString &to)
{
    std::filesystem::remove_all(to.toStdString());
    std::filesystem::copy(from.toStdString(), to.toStdString());
}

// The store's open and the first load of what the window paints first: the
// apps and the selected app's keywords.
void openAndLoad(const QString &file, const QUuid &appID)
{
    DatabaseStore store(file, today());
    benchmark::DoNotOptimize(store.loadApps());
    benchmark::DoNotOptimize(store.loadKeywords(appID));
}

// 0: a clean start; 1: after a crash in a burst of the store's saves; 2:
// after a crash in a burst of bare SQLite's saves (opened by the store).
void startAfter(benchmark::State &state, int which)
{
    bench::ensureApplication();
    QTemporaryDir dir;
    QString from;
    if (which == 0) {
        from = QFileInfo(Template::shared().copyTo(dir.filePath(QStringLiteral("clean")))).path();
        // A clean start finds the burst's rows too, the log emptied by the quit.
        const QString file = from + QStringLiteral("/obrel.sqlite");
        { Run quit = storeSaves(file, std::chrono::milliseconds(0), 450); }
    } else {
        from = crashedInBurst(dir.filePath(QStringLiteral("crashed")), which == 1);
    }
    const double logMB = double(logSize(from + QStringLiteral("/obrel.sqlite"))) / 1e6;
    const QString folder = dir.filePath(QStringLiteral("start"));
    for (auto _ : state) {
        state.PauseTiming();
        copyFolder(from, folder);
        state.ResumeTiming();
        openAndLoad(folder + QStringLiteral("/obrel.sqlite"), Template::shared().appID);
    }
    state.counters["log_MB"] = logMB;
}

} // namespace snapshot_log_bench

static void BM_FirstLoad_Clean(benchmark::State &state)
{
    snapshot_log_bench::startAfter(state, 0);
}
BENCHMARK(BM_FirstLoad_Clean)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_FirstLoad_AfterCrashInBurst_Store(benchmark::State &state)
{
    snapshot_log_bench::startAfter(state, 1);
}
BENCHMARK(BM_FirstLoad_AfterCrashInBurst_Store)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_FirstLoad_AfterCrashInBurst_BareSQLite(benchmark::State &state)
{
    snapshot_log_bench::startAfter(state, 2);
}
BENCHMARK(BM_FirstLoad_AfterCrashInBurst_BareSQLite)->Unit(benchmark::kMillisecond)->Iterations(5);

namespace snapshot_log_bench {

// A VFS over the default one whose syncs of a main database file take 300 ms
// while `slow` is set (in WAL mode only a checkpoint syncs that file), and
// every sync of any file `extra` longer (a spinning disk, a network home).
struct SlowSync {
    static inline sqlite3_vfs *base = nullptr;
    static inline sqlite3_vfs vfs{};
    static inline std::atomic<bool> slow{false};
    static inline std::atomic<int> extraMilliseconds{0};

    struct File {
        sqlite3_file base;
        sqlite3_file *real;
        bool main;
    };
    static inline sqlite3_io_methods methods{};

    static File *of(sqlite3_file *file) { return reinterpret_cast<File *>(file); }

    static int open(sqlite3_vfs *, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
    {
        File *wrapped = of(file);
        wrapped->real = reinterpret_cast<sqlite3_file *>(reinterpret_cast<char *>(file) + sizeof(File));
        wrapped->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        const int result = base->xOpen(base, name, wrapped->real, flags, outFlags);
        wrapped->base.pMethods = wrapped->real->pMethods ? &methods : nullptr;
        return result;
    }

    static void install()
    {
        base = sqlite3_vfs_find(nullptr);
        vfs = *base;
        vfs.zName = "slow-sync";
        vfs.szOsFile = int(sizeof(File)) + base->szOsFile;
        vfs.xOpen = &open;
        sqlite3_vfs_register(&vfs, 1);
    }
    static void remove()
    {
        sqlite3_vfs_unregister(&vfs);
        sqlite3_vfs_register(base, 1);
    }

    // Every method but xSync goes straight to the real file.
    static void prepareMethods(const sqlite3_io_methods *real)
    {
        methods = *real;
        methods.xClose = [](sqlite3_file *f) { return of(f)->real->pMethods->xClose(of(f)->real); };
        methods.xRead = [](sqlite3_file *f, void *p, int n, sqlite3_int64 o) {
            return of(f)->real->pMethods->xRead(of(f)->real, p, n, o);
        };
        methods.xWrite = [](sqlite3_file *f, const void *p, int n, sqlite3_int64 o) {
            return of(f)->real->pMethods->xWrite(of(f)->real, p, n, o);
        };
        methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) {
            return of(f)->real->pMethods->xTruncate(of(f)->real, n);
        };
        methods.xSync = [](sqlite3_file *f, int flags) {
            if (of(f)->main && slow) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
            }
            if (const int extra = extraMilliseconds; extra > 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(extra));
            }
            return of(f)->real->pMethods->xSync(of(f)->real, flags);
        };
        methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) {
            return of(f)->real->pMethods->xFileSize(of(f)->real, n);
        };
        methods.xLock = [](sqlite3_file *f, int l) { return of(f)->real->pMethods->xLock(of(f)->real, l); };
        methods.xUnlock = [](sqlite3_file *f, int l) { return of(f)->real->pMethods->xUnlock(of(f)->real, l); };
        methods.xCheckReservedLock = [](sqlite3_file *f, int *r) {
            return of(f)->real->pMethods->xCheckReservedLock(of(f)->real, r);
        };
        methods.xFileControl = [](sqlite3_file *f, int op, void *a) {
            return of(f)->real->pMethods->xFileControl(of(f)->real, op, a);
        };
        methods.xSectorSize = [](sqlite3_file *f) { return of(f)->real->pMethods->xSectorSize(of(f)->real); };
        methods.xDeviceCharacteristics = [](sqlite3_file *f) {
            return of(f)->real->pMethods->xDeviceCharacteristics(of(f)->real);
        };
        methods.xShmMap = [](sqlite3_file *f, int i, int s, int e, void volatile **p) {
            return of(f)->real->pMethods->xShmMap(of(f)->real, i, s, e, p);
        };
        methods.xShmLock = [](sqlite3_file *f, int o, int n, int fl) {
            return of(f)->real->pMethods->xShmLock(of(f)->real, o, n, fl);
        };
        methods.xShmBarrier = [](sqlite3_file *f) { of(f)->real->pMethods->xShmBarrier(of(f)->real); };
        methods.xShmUnmap = [](sqlite3_file *f, int d) { return of(f)->real->pMethods->xShmUnmap(of(f)->real, d); };
        methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
            return of(f)->real->pMethods->xFetch(of(f)->real, o, n, p);
        };
        methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
            return of(f)->real->pMethods->xUnfetch(of(f)->real, o, p);
        };
    }
};

// Bare SQLite with a checkpoint thread of its own: passive checkpoints on a
// connection of their own once the log passes SQLite's 1,000 frames.
class BareCheckpointThread {
public:
    explicit BareCheckpointThread(const QString &file)
    {
        sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        m_thread = std::thread([this] {
            std::unique_lock lock(m_mutex);
            for (;;) {
                m_wake.wait(lock, [this] { return m_stop || m_asked; });
                if (m_stop) {
                    return;
                }
                m_asked = false;
                lock.unlock();
                sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
                lock.lock();
            }
        });
    }
    ~BareCheckpointThread()
    {
        {
            const std::lock_guard guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
        sqlite3_close(m_db);
    }
    BareCheckpointThread(const BareCheckpointThread &) = delete;
    BareCheckpointThread &operator=(const BareCheckpointThread &) = delete;

    static int hook(void *self, sqlite3 *, const char *, int frames)
    {
        if (frames >= 1000) {
            auto *thread = static_cast<BareCheckpointThread *>(self);
            {
                const std::lock_guard guard(thread->m_mutex);
                thread->m_asked = true;
            }
            thread->m_wake.notify_all();
        }
        return SQLITE_OK;
    }

private:
    sqlite3 *m_db = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_asked = false;
    bool m_stop = false;
    std::thread m_thread;
};

void prepareSlowSync()
{
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    // The real methods of a main file, learned from one opened once.
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(dir.filePath(QStringLiteral("probe.sqlite")).toUtf8().constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; CREATE TABLE t (x)", nullptr, nullptr, nullptr);
    sqlite3_file *file = nullptr;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file);
    SlowSync::prepareMethods(file->pMethods);
    sqlite3_close(db);
}

// The same while every sync during a checkpoint is slow.
template <typename Saves>
void runWithSlowSync(benchmark::State &state, const QString &folder, Saves saves)
{
    prepareSlowSync();
    runOnCopies(state, folder, [&saves](const QString &file) {
        SlowSync::install();
        SlowSync::slow = true;
        const Run run = saves(file);
        SlowSync::slow = false;
        SlowSync::remove();
        return run;
    });
}

} // namespace snapshot_log_bench

// Every sync of the file during a checkpoint takes 300 ms. 200 snapshot
// saves one every 20 ms, with a user's small save on the UI thread after
// every fifth: the longest wait of each, by the store and by bare SQLite
// with a checkpoint thread of its own, in the same run.
static void BM_SlowSync_Store(benchmark::State &state)
{
    using namespace snapshot_log_bench;
    runWithSlowSync(state, QStringLiteral("store"), [](const QString &file) {
        return storeSaves(file, std::chrono::milliseconds(20), 200, 5);
    });
}
BENCHMARK(BM_SlowSync_Store)->Unit(benchmark::kMillisecond)->Iterations(1);

static void BM_SlowSync_BareSQLiteWithCheckpointThread(benchmark::State &state)
{
    using namespace snapshot_log_bench;
    runWithSlowSync(state, QStringLiteral("bare"), [](const QString &file) {
        BareSaver bare(file, false);
        BareCheckpointThread checkpoints(file);
        sqlite3_wal_hook(bare.db(), &BareCheckpointThread::hook, &checkpoints);
        return bareSaves(file, std::chrono::milliseconds(20), bare, 200, 5);
    });
}
BENCHMARK(BM_SlowSync_BareSQLiteWithCheckpointThread)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace snapshot_log_bench {

// The store's open and first load of a copy of `folder`: the median of three.
double firstLoadMilliseconds(const QString &folder, const QString &scratch, const QUuid &appID)
{
    std::vector<double> loads;
    for (int i = 0; i < 3; ++i) {
        copyFolder(folder, scratch);
        const auto began = Steady::now();
        openAndLoad(scratch + QStringLiteral("/obrel.sqlite"), appID);
        loads.push_back(milliseconds(Steady::now() - began));
    }
    return median(loads);
}

// The store beside bare SQLite with every sync `extra` slower on both sides,
// on the small or the large library, saves back to back or one per `pace`,
// in alternating rounds; then a crash in a burst of each, and the start
// after it beside a clean one.
void slowerSyncs(benchmark::State &state, int extra, std::chrono::milliseconds pace, bool large)
{
    bench::ensureApplication();
    prepareSlowSync();
    const Template &made = large ? Template::large() : Template::shared();
    // Enough saves for a few dozen checkpoints of SQLite's 1,000 frames.
    const int saves = large ? 60 : 150;
    const int roundsHere = large ? 2 : 3;
    QTemporaryDir dir;
    std::vector<Run> store;
    std::vector<Run> bare;
    SlowSync::install();
    SlowSync::extraMilliseconds = extra;
    const auto storeRound = [&] {
        store.push_back(storeSaves(made.copyTo(dir.filePath(QStringLiteral("store"))), pace, saves, 5, made));
    };
    const auto bareRound = [&] {
        const QString file = made.copyTo(dir.filePath(QStringLiteral("bare")));
        BareSaver saver(file);
        bare.push_back(bareSaves(file, pace, saver, saves, 5, made));
    };
    double storeStart = 0;
    double bareStart = 0;
    double cleanStart = 0;
    double storeCrashLog = 0;
    double bareCrashLog = 0;
    for (auto _ : state) {
        alternate(roundsHere, storeRound, bareRound);
        const QString scratch = dir.filePath(QStringLiteral("start"));
        const QString storeCrash = crashedInBurst(dir.filePath(QStringLiteral("store-crash")), true, saves / 2, made);
        const QString bareCrash = crashedInBurst(dir.filePath(QStringLiteral("bare-crash")), false, saves / 2, made);
        storeCrashLog = double(logSize(storeCrash + QStringLiteral("/obrel.sqlite"))) / 1e6;
        bareCrashLog = double(logSize(bareCrash + QStringLiteral("/obrel.sqlite"))) / 1e6;
        const QString clean = QFileInfo(made.copyTo(dir.filePath(QStringLiteral("clean")))).path();
        cleanStart = firstLoadMilliseconds(clean, scratch, made.appID);
        storeStart = firstLoadMilliseconds(storeCrash, scratch, made.appID);
        bareStart = firstLoadMilliseconds(bareCrash, scratch, made.appID);
    }
    SlowSync::extraMilliseconds = 0;
    SlowSync::remove();
    const auto figures = [&state](const std::string &side, const std::vector<Run> &runs) {
        qint64 largestLog = 0;
        std::vector<double> holds;
        std::vector<double> userSaves;
        for (const Run &run : runs) {
            largestLog = std::max(largestLog, run.largestLog);
            holds.push_back(Run::percentile(run.holds, 1.0));
            userSaves.push_back(Run::percentile(run.userWaits, 1.0));
        }
        state.counters[side + "_largest_log_MB"] = double(largestLog) / 1e6;
        state.counters[side + "_longest_hold_ms"] = median(holds);
        state.counters[side + "_longest_user_save_ms"] = median(userSaves);
        return double(largestLog);
    };
    const double storeLog = figures("store", store);
    const double bareLog = figures("bare", bare);
    state.counters["log_store_over_bare"] = bareLog > 0 ? storeLog / bareLog : 0;
    state.counters["store_crash_log_MB"] = storeCrashLog;
    state.counters["bare_crash_log_MB"] = bareCrashLog;
    state.counters["clean_start_ms"] = cleanStart;
    state.counters["store_crash_start_ms"] = storeStart;
    state.counters["bare_crash_start_ms"] = bareStart;
    state.counters["library_MB"] = double(QFileInfo(made.file).size()) / 1e6;
}

} // namespace snapshot_log_bench

// Same-day snapshot saves of 200 competitors, queued one at a time as the
// refresh makes them, with a user's small save after every fifth, beside
// bare SQLite with its own automatic checkpoint, every sync of both sides
// 0, 10 or 30 ms slower (the first argument), back to back or one per 20 ms
// (the second), on the small library (third 0: 150 saves, three rounds) or
// a 233 MB one (1: 60 saves, two rounds). Each side's largest log is the
// largest of any round, its longest hold of the thread that saves and its
// longest user save the median of its rounds' longest; a crash halfway
// through such a burst, and the store's start after it (the median of three)
// beside a clean start.
static void BM_SlowerSyncs_StoreBesideBareSQLite(benchmark::State &state)
{
    snapshot_log_bench::slowerSyncs(state, int(state.range(0)), std::chrono::milliseconds(state.range(1)),
                                    state.range(2) != 0);
}
BENCHMARK(BM_SlowerSyncs_StoreBesideBareSQLite)
    ->ArgsProduct({{0, 10, 30}, {0, 20}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
