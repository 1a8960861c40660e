// The store on the program's own saves beside bare SQLite doing the same
// statements in one connection (its automatic checkpoint, the same
// journal_size_limit), in the same run, on four disks (normal, every sync 10
// or 30 ms slower, 300 ms syncs of the main file: a checkpoint's) and two
// libraries (small, and one of about 233 MB, made once and kept in /tmp).
// The saves are same-day keyword snapshot saves of 200 competitors, queued as
// the model queues them. Per cell:
// - chained: 300 saves one after another beside another program (a forked
//   plain SQLite process) committing a small row every 5-50 ms;
// - clock: saves due every 20 ms with a user's note every 500 ms, while a
//   reader pins the log for the first seconds and then lets go (a note is
//   timed from the moment it is made, bare's from the moment its save begins);
// - start: open and first read, in time and in syncs;
// - crash: a child killed in a burst of saves; the next open and first read.
// The main thread's longest stretch without its event loop (a 1 ms timer)
// is the UI thread's longest hold. A table of every cell is printed at exit.
#include "BareSnapshotSave.h"
#include "BenchApplication.h"
#include "SlowSyncVfs.h"
#include "SnapshotData.h"
#include "Model/Instant.h"
#include "Model/Uuid.h"
#include "Platform/Clock.h"
#include "Storage/DatabaseStore.h"

#include <benchmark/benchmark.h>

#include <SQLiteCpp/Database.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace obrel;

namespace storebench {

using Steady = std::chrono::steady_clock;
using bench::SlowSyncVfs;

double ms(Steady::duration elapsed)
{
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

double ms(const timeval &time)
{
    return double(time.tv_sec) * 1e3 + double(time.tv_usec) / 1e3;
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

double median(std::vector<double> values)
{
    return percentile(std::move(values), 0.5);
}

ManualClock &today()
{
    static ManualClock clock{QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC)};
    return clock;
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

struct Disk {
    const char *name;
    int extraMilliseconds;
    int checkpointMilliseconds;
};
constexpr Disk disks[] = {{"normal", 0, 0}, {"sync+10ms", 10, 0}, {"sync+30ms", 30, 0}, {"ckpt-sync300ms", 0, 300}};

// The figures of every cell, printed as one table at the end of the run.
struct Table {
    std::map<std::string, std::map<std::string, double>> cells;
    std::vector<std::string> order;
    std::vector<std::string> columns;

    void put(const std::string &cell, const std::string &column, double value)
    {
        if (!cells.count(cell)) {
            order.push_back(cell);
        }
        if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
            columns.push_back(column);
        }
        cells[cell][column] = value;
    }
    ~Table()
    {
        if (order.empty()) {
            return;
        }
        std::printf("\nStore beside bare SQLite, per cell (disk/library):\n%-34s", "");
        for (const std::string &cell : order) {
            std::printf(" %20s", cell.c_str());
        }
        std::printf("\n");
        for (const std::string &column : columns) {
            std::printf("%-34s", column.c_str());
            for (const std::string &cell : order) {
                const auto found = cells[cell].find(column);
                if (found == cells[cell].end()) {
                    std::printf(" %20s", "-");
                } else {
                    std::printf(" %20.2f", found->second);
                }
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
    static Table &shared()
    {
        static Table table;
        return table;
    }
};

// Sets the counter and keeps it for the table.
void counter(benchmark::State &state, const std::string &cell, const std::string &name, double value)
{
    state.counters[name] = value;
    Table::shared().put(cell, name, value);
}

std::string cellName(const Disk &disk, bool large)
{
    return std::string(disk.name) + (large ? "/large" : "/small");
}

// A copy's pages on the disk before it is timed: otherwise the first sync
// of whichever connection checkpoints first writes the whole copy out.
void syncFile(const std::filesystem::path &file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        throw std::runtime_error("cannot sync " + file.string());
    }
    ::close(fd);
}

// A library of 50 keywords, each with today's snapshot already saved, the log
// emptied; the large one with earlier days' snapshots of the same keywords
// until the file is that large. Made once and kept: the large one in /tmp.
struct Library {
    QString file;
    QUuid appID;
    QList<QUuid> keywordIDs;

    static constexpr int keywordCount = 50;

    explicit Library(const QString &cached, qint64 libraryBytes)
        : file(cached)
    {
        if (!QFileInfo::exists(file)) {
            make(libraryBytes);
        }
        SQLite::Database db(file.toStdString(), SQLite::OPEN_READONLY);
        appID = QUuid(QString::fromStdString(db.execAndGet("SELECT id FROM apps").getString()));
        SQLite::Statement keywords(db, "SELECT id FROM keywords ORDER BY text");
        while (keywords.executeStep()) {
            keywordIDs.append(QUuid(QString::fromStdString(keywords.getColumn(0).getString())));
        }
    }

    void make(qint64 libraryBytes)
    {
        const QString partial = file + QStringLiteral(".partial");
        QDir().mkpath(QFileInfo(file).path());
        for (const char *suffix : {"", "-wal", "-shm", "-lock"}) {
            QFile::remove(partial + QLatin1String(suffix));
        }
        QList<QUuid> ids;
        {
            DatabaseStore store(partial, today());
            store.connection().exec("PRAGMA synchronous = OFF");
            const QUuid app = store.createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates()).id;
            QList<QString> texts;
            for (int i = 0; i < keywordCount; ++i) {
                texts.append(QStringLiteral("keyword %1").arg(i, 2, 10, QLatin1Char('0')));
            }
            store.insertKeywords(texts, app, Storefront::unitedStates(), today().now());
            const QList<AppleApp> results = bench::snapshotCompetitors();
            for (const TrackedKeyword &keyword : store.loadKeywords(app)) {
                store.saveKeywordSnapshot(keyword.id, bench::snapshotMetrics(), 12, results);
            }
        }
        {
            SQLite::Database db(partial.toStdString(), SQLite::OPEN_READWRITE);
            // Where the other program writes its rows.
            db.exec("CREATE TABLE other_rows (id INTEGER PRIMARY KEY, at TEXT, body BLOB)");
            for (int day = 1; QFileInfo(partial).size() < libraryBytes; ++day) {
                addDay(db, day);
            }
            db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        for (const char *suffix : {"-wal", "-shm", "-lock"}) {
            QFile::remove(partial + QLatin1String(suffix));
        }
        std::filesystem::rename(partial.toStdString(), file.toStdString());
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
                  "PRAGMA wal_checkpoint(TRUNCATE)");
    }

    static Library &small()
    {
        static QTemporaryDir dir;
        static Library made(dir.filePath(QStringLiteral("small.sqlite")), 0);
        return made;
    }
    static Library &large()
    {
        static Library made(QStringLiteral("/tmp/obrel-storebench-cache/large-233MB-v1.sqlite"), 233'000'000);
        return made;
    }
    static Library &of(bool large) { return large ? Library::large() : small(); }

    // A fresh copy in `folder`; returns its file.
    QString copyTo(const QString &folder) const
    {
        std::filesystem::remove_all(folder.toStdString());
        QDir().mkpath(folder);
        const QString copy = folder + QStringLiteral("/obrel.sqlite");
        std::filesystem::copy_file(file.toStdString(), copy.toStdString());
        syncFile(copy.toStdString());
        return copy;
    }
};

qint64 logSize(const QString &file)
{
    return QFileInfo(file + QStringLiteral("-wal")).size();
}

// The same saves as bare SQLite statements in one connection.
class BareSaver {
public:
    explicit BareSaver(const QString &file)
    {
        if (sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(m_db);
            throw std::runtime_error("cannot open");
        }
        exec(m_db, "PRAGMA foreign_keys = ON; PRAGMA journal_mode = WAL; PRAGMA journal_size_limit = 4194304");
        sqlite3_busy_timeout(m_db, 120'000);
        m_snapshots = std::make_unique<bench::BareSnapshotSave>(m_db, bench::snapshotCompetitors());
        if (sqlite3_prepare_v2(m_db, "UPDATE keywords SET notes = ?, updated_at = ? WHERE id = ?", -1, &m_notes,
                               nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }
    ~BareSaver()
    {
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
    void saveNotes(const QUuid &keywordID, int n)
    {
        const std::string notes = "notes " + std::to_string(n);
        const std::string at = formatInstant(today().now()).toStdString();
        const std::string id = uuidLower(keywordID).toStdString();
        sqlite3_bind_text(m_notes, 1, notes.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(m_notes, 2, at.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(m_notes, 3, id.c_str(), -1, SQLITE_TRANSIENT);
        const int result = sqlite3_step(m_notes);
        sqlite3_reset(m_notes);
        if (result != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }

private:
    sqlite3 *m_db = nullptr;
    std::unique_ptr<bench::BareSnapshotSave> m_snapshots;
    sqlite3_stmt *m_notes = nullptr;
};

// The save as the model makes it: queued, the program's own write, stored
// only while the keyword still is.
QCoro::Task<void> queueSnapshot(DatabaseStore &store, QUuid keywordID, QList<AppleApp> results)
{
    // Owns what it saves; named, not made inside the co_await (GCC 12).
    const auto save = [&store, keywordID, results]() -> std::optional<KeywordSnapshot> {
        if (!store.hasKeyword(keywordID)) {
            return std::nullopt;
        }
        return store.saveKeywordSnapshot(keywordID, bench::snapshotMetrics(), 12, results);
    };
    co_await store.queued(save, {}, WriteOwner::program());
}

void await(QCoro::Task<void> &task)
{
    while (!task.isReady()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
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

// The main thread's longest stretch between two turns of its 1 ms timer.
class GapMeter {
public:
    GapMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Steady::now();
            const double cpu = threadCpuMilliseconds();
            const double waited = runQueueMilliseconds();
            const double gap = ms(now - m_last);
            rusage usage {};
            ::getrusage(RUSAGE_THREAD, &usage);
            if (gap > m_longest) {
                m_longest = gap;
                m_longestCpu = cpu - m_lastCpu;
                m_longestRunQueue = waited - m_lastRunQueue;
                m_longestSleeps = double(usage.ru_nvcsw - m_lastUsage.ru_nvcsw);
                m_longestMajorFaults = double(usage.ru_majflt - m_lastUsage.ru_majflt);
                m_longestMinorFaults = double(usage.ru_minflt - m_lastUsage.ru_minflt);
                m_longestSystemCpu = ms(usage.ru_stime) - ms(m_lastUsage.ru_stime);
            }
            m_lastUsage = usage;
            m_mostCpu = std::max(m_mostCpu, cpu - m_lastCpu);
            const int processor = ::sched_getcpu();
            if (gap > 16) {
                ++m_over16;
                m_holds.push_back({m_last, now, m_lastProcessor, processor});
            }
            m_lastProcessor = processor;
            m_last = now;
            m_lastCpu = cpu;
            m_lastRunQueue = waited;
        });
        m_last = Steady::now();
        m_lastCpu = threadCpuMilliseconds();
        m_lastRunQueue = runQueueMilliseconds();
        ::getrusage(RUSAGE_THREAD, &m_lastUsage);
        m_lastProcessor = ::sched_getcpu();
        m_timer.start();
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        ::sched_getaffinity(0, sizeof allowed, &allowed);
        for (int processor = 0; processor < CPU_SETSIZE; ++processor) {
            if (CPU_ISSET(processor, &allowed)) {
                m_watchers.emplace_back([this, processor] { watch(processor); });
            }
        }
    }
    ~GapMeter()
    {
        m_watching = false;
        for (std::thread &watcher : m_watchers) {
            watcher.join();
        }
    }
    GapMeter(const GapMeter &) = delete;
    GapMeter &operator=(const GapMeter &) = delete;
    double longest() const { return m_longest; }
    // The main thread's own CPU time within its longest gap, and the most it
    // spent between two turns: a gap that is mostly not its own CPU time was
    // the scheduler's (a loaded machine), not work the thread did.
    double longestCpu() const { return m_longestCpu; }
    double mostCpu() const { return m_mostCpu; }
    // The time within the longest gap the thread was ready but not run (the
    // scheduler's wait, from /proc): the rest of the gap beside its own CPU
    // time is time it was blocked (a lock, a read, a sleep).
    double longestRunQueue() const { return m_longestRunQueue; }
    // Within it: how often the thread went to sleep (its event loop's wait
    // included), and the page faults that read the disk.
    double longestSleeps() const { return m_longestSleeps; }
    double longestMajorFaults() const { return m_longestMajorFaults; }
    // The kernel's part of its CPU time there, and the faults it met that
    // read nothing (a page first touched, or copied after a fork).
    double longestSystemCpu() const { return m_longestSystemCpu; }
    double longestMinorFaults() const { return m_longestMinorFaults; }
    int over16() const { return m_over16; }
    // Of those, the holds during which a thread that does nothing but sleep
    // 1 ms at a time, on the processor the held thread ran on, also woke
    // more than 8 ms late: that processor was stopped (by the hypervisor),
    // whatever the thread did.
    int over16SeenByWatcher()
    {
        const std::lock_guard lock(m_watchMutex);
        return int(std::count_if(m_holds.cbegin(), m_holds.cend(), [this](const Hold &hold) {
            return std::any_of(m_stalls.cbegin(), m_stalls.cend(), [&](const Hold &stall) {
                return (stall.processor == hold.processor || stall.processor == hold.lastProcessor)
                       && stall.from < hold.to && hold.from < stall.to;
            });
        }));
    }

    static double runQueueMilliseconds()
    {
        // Kept open: "<running ns> <waiting ns> <slices>", read anew each time.
        static thread_local const int stat = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
        char text[128] = {};
        if (stat < 0 || ::pread(stat, text, sizeof text - 1, 0) <= 0) {
            return 0;
        }
        unsigned long long running = 0;
        unsigned long long waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) {
            return 0;
        }
        return double(waiting) / 1e6;
    }

    static double threadCpuMilliseconds()
    {
        timespec now {};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

private:
    QTimer m_timer;
    Steady::time_point m_last;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
    double m_lastRunQueue = 0;
    double m_longestRunQueue = 0;
    rusage m_lastUsage {};
    double m_longestSleeps = 0;
    double m_longestMajorFaults = 0;
    double m_longestMinorFaults = 0;
    double m_longestSystemCpu = 0;
    double m_mostCpu = 0;
    double m_longest = 0;
    int m_over16 = 0;
    struct Hold {
        Steady::time_point from;
        Steady::time_point to;
        // Where it began and ended (a watcher's: its own, in both).
        int lastProcessor = -1;
        int processor = -1;
    };
    int m_lastProcessor = -1;
    std::vector<Hold> m_holds;

    void watch(int processor)
    {
        cpu_set_t only;
        CPU_ZERO(&only);
        CPU_SET(processor, &only);
        ::sched_setaffinity(0, sizeof only, &only);
        auto last = Steady::now();
        while (m_watching) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const auto now = Steady::now();
            if (now - last > std::chrono::milliseconds(9)) {
                const std::lock_guard lock(m_watchMutex);
                m_stalls.push_back({last, now, processor, processor});
            }
            last = now;
        }
    }
    std::atomic<bool> m_watching{true};
    std::mutex m_watchMutex;
    std::vector<Hold> m_stalls;
    std::vector<std::thread> m_watchers;
};

// Another program with its connection kept open, committing a small row
// every 5-50 ms: a forked process of plain SQLite (through the same slow
// VFS). Forked while no other thread of this process is in SQLite.
class OtherWriter {
public:
    explicit OtherWriter(const QString &file)
    {
        const QByteArray path = QFile::encodeName(file);
        m_child = ::fork();
        if (m_child == 0) {
            sqlite3 *db = nullptr;
            if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
                ::_exit(1);
            }
            sqlite3_busy_timeout(db, 120'000);
            sqlite3_exec(db, "PRAGMA journal_size_limit = 4194304", nullptr, nullptr, nullptr);
            std::mt19937 random(unsigned(::getpid()));
            std::uniform_int_distribution<int> pause(5, 50);
            const pid_t parent = ::getppid();
            for (int i = 0; ::getppid() == parent; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
                sqlite3_exec(db,
                             ("INSERT INTO other_rows (at, body) VALUES (datetime('now'), randomblob(200))"),
                             nullptr, nullptr, nullptr);
            }
            ::_exit(0);
        }
        // Its first commit before ours.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ~OtherWriter()
    {
        ::kill(m_child, SIGKILL);
        int status = 0;
        ::waitpid(m_child, &status, 0);
    }
    OtherWriter(const OtherWriter &) = delete;
    OtherWriter &operator=(const OtherWriter &) = delete;

private:
    pid_t m_child = -1;
};

// A reader (another program's open read transaction) that pins the log for
// `pin` from its start, then lets go.
class PinningReader {
public:
    PinningReader(const QString &file, std::chrono::milliseconds pin)
    {
        std::unique_lock lock(m_mutex);
        m_thread = std::thread([this, path = file.toStdString(), pin] {
            sqlite3 *db = nullptr;
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            exec(db, "BEGIN");
            exec(db, "SELECT count(*) FROM keywords");
            {
                const std::lock_guard guard(m_mutex);
                m_pinned = true;
            }
            m_wake.notify_all();
            std::this_thread::sleep_for(pin);
            exec(db, "COMMIT");
            sqlite3_close(db);
        });
        m_wake.wait(lock, [this] { return m_pinned; });
    }
    ~PinningReader() { m_thread.join(); }
    PinningReader(const PinningReader &) = delete;
    PinningReader &operator=(const PinningReader &) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_pinned = false;
    std::thread m_thread;
};

// ---- chained: 300 saves one after another beside another program ----

constexpr int chainedSaves = 300;

struct Chained {
    double totalMs = 0;
    qint64 largestLog = 0;
    double longestHold = 0;
    double longestHoldCpu = 0;
    double longestHoldRunQueue = 0;
    double longestHoldSleeps = 0;
    double longestHoldMajorFaults = 0;
    double longestHoldMinorFaults = 0;
    double longestHoldSystemCpu = 0;
    double mostCpu = 0;
    int holdsOver16 = 0;
    int holdsOver16Machine = 0;
    long syncs = 0;
    // The checkpoints this side paid for (another program's are its own).
    long mainSyncs = 0;
    // Bare's: the longest gap of an idle event loop beside its saves.
    double idleHold = 0;
    double idleHoldCpu = 0;
    double idleHoldRunQueue = 0;
    double idleHoldSystemCpu = 0;
    int idleOver16 = 0;
    int idleOver16Machine = 0;
    // What this side wrote: log frames, logs begun anew, pages checkpointed;
    // and the rows the other program committed meanwhile.
    long logFrames = 0;
    long logStarts = 0;
    long checkpointPages = 0;
    long otherRows = 0;
};

struct WriteCounts {
    long frames = SlowSyncVfs::logFrames;
    long starts = SlowSyncVfs::logStarts;
    long pages = SlowSyncVfs::mainPageWrites;
    void into(Chained &run) const
    {
        run.logFrames = SlowSyncVfs::logFrames - frames;
        run.logStarts = SlowSyncVfs::logStarts - starts;
        run.checkpointPages = SlowSyncVfs::mainPageWrites - pages;
    }
};

long otherRows(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    long rows = 0;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM other_rows", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW) {
        rows = long(sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
    return rows;
}

QCoro::Task<void> chain(DatabaseStore &store, const Library &library, const QString &file,
                        const QList<AppleApp> &results, Chained &run)
{
    for (int i = 0; i < chainedSaves; ++i) {
        co_await queueSnapshot(store, library.keywordIDs[i % library.keywordIDs.size()], results);
        run.largestLog = std::max(run.largestLog, logSize(file));
    }
}

Chained storeChained(const Library &library, const QString &file)
{
    Chained run;
    const QList<AppleApp> results = bench::snapshotCompetitors();
    OtherWriter other(file);
    DatabaseStore store(file, today());
    GapMeter gaps;
    const long syncs = SlowSyncVfs::syncs;
    const long mainSyncs = SlowSyncVfs::mainSyncs;
    const long rowsBefore = otherRows(store.connection().getHandle());
    const WriteCounts counts;
    const auto began = Steady::now();
    auto task = chain(store, library, file, results, run);
    await(task);
    run.totalMs = ms(Steady::now() - began);
    counts.into(run);
    run.otherRows = otherRows(store.connection().getHandle()) - rowsBefore;
    run.syncs = SlowSyncVfs::syncs - syncs;
    run.mainSyncs = SlowSyncVfs::mainSyncs - mainSyncs;
    run.longestHold = gaps.longest();
    run.longestHoldCpu = gaps.longestCpu();
    run.longestHoldRunQueue = gaps.longestRunQueue();
    run.longestHoldSleeps = gaps.longestSleeps();
    run.longestHoldMajorFaults = gaps.longestMajorFaults();
    run.longestHoldMinorFaults = gaps.longestMinorFaults();
    run.longestHoldSystemCpu = gaps.longestSystemCpu();
    run.mostCpu = gaps.mostCpu();
    run.holdsOver16 = gaps.over16();
    run.holdsOver16Machine = gaps.over16SeenByWatcher();
    return run;
}

Chained bareChained(const Library &library, const QString &file)
{
    Chained run;
    OtherWriter other(file);
    BareSaver bare(file);
    const long syncs = SlowSyncVfs::syncs;
    const long mainSyncs = SlowSyncVfs::mainSyncs;
    // Bare SQLite saves on a thread of its own while this one turns an event
    // loop that is only woken after each save, as the store's is: its
    // longest gap is what the machine alone costs a window beside such work.
    GapMeter gaps;
    QEventLoop loop;
    const long rowsBefore = otherRows(bare.db());
    const WriteCounts counts;
    const auto began = Steady::now();
    std::thread saver([&] {
        for (int i = 0; i < chainedSaves; ++i) {
            const auto saveBegan = Steady::now();
            bare.saveSnapshot(library.keywordIDs[i % library.keywordIDs.size()]);
            const double hold = ms(Steady::now() - saveBegan);
            run.longestHold = std::max(run.longestHold, hold);
            run.holdsOver16 += hold > 16 ? 1 : 0;
            run.largestLog = std::max(run.largestLog, logSize(file));
            QMetaObject::invokeMethod(&loop, [] {}, Qt::QueuedConnection);
        }
        run.totalMs = ms(Steady::now() - began);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    saver.join();
    counts.into(run);
    run.otherRows = otherRows(bare.db()) - rowsBefore;
    run.syncs = SlowSyncVfs::syncs - syncs;
    run.mainSyncs = SlowSyncVfs::mainSyncs - mainSyncs;
    run.idleHold = gaps.longest();
    run.idleHoldCpu = gaps.longestCpu();
    run.idleHoldRunQueue = gaps.longestRunQueue();
    run.idleHoldSystemCpu = gaps.longestSystemCpu();
    run.idleOver16 = gaps.over16();
    run.idleOver16Machine = gaps.over16SeenByWatcher();
    return run;
}

// One run of a cell is a lottery over which connection pays the
// checkpoints and what else the machine does meanwhile: each cell runs a few
// pairs, the side that goes first alternating, and reports the middle pair.
// OBREL_CHAINED_PAIRS sets another count, for a closer look at one cell.
// Where syncs are slow the draws are wide: at +10 ms one pair's largest-log
// ratio ranged from 0.5 to 2.4, and with 300 ms checkpoint syncs one side's
// 300 saves from 6 to 34 s (the checkpoints the other program leaves it).
// Five pairs' medians may still differ by half; take 11 to 21 pairs there,
// and compare the two sides' medians.
int chainedPairs()
{
    const QByteArray pairs = qgetenv("OBREL_CHAINED_PAIRS");
    return pairs.isEmpty() ? 5 : std::max(1, pairs.toInt());
}

void chainedCell(benchmark::State &state)
{
    bench::ensureApplication();
    const Disk &disk = disks[state.range(0)];
    const bool large = state.range(1) != 0;
    const std::string cell = cellName(disk, large);
    const Library &library = Library::of(large);
    QTemporaryDir dir;
    SlowSyncVfs::set(disk.extraMilliseconds, disk.checkpointMilliseconds);
    std::vector<Chained> stores;
    std::vector<Chained> bares;
    for (auto _ : state) {
        for (int pair = 0, pairs = chainedPairs(); pair < pairs; ++pair) {
            if ((pair + state.range(0)) % 2 == 0) {
                stores.push_back(storeChained(library, library.copyTo(dir.filePath(QStringLiteral("store")))));
                bares.push_back(bareChained(library, library.copyTo(dir.filePath(QStringLiteral("bare")))));
            } else {
                bares.push_back(bareChained(library, library.copyTo(dir.filePath(QStringLiteral("bare")))));
                stores.push_back(storeChained(library, library.copyTo(dir.filePath(QStringLiteral("store")))));
            }
        }
    }
    SlowSyncVfs::set(0, 0);
    if (!qEnvironmentVariableIsEmpty("OBREL_CHAINED_PAIRS")) {
        for (std::size_t i = 0; i < stores.size(); ++i) {
            for (const Chained *run : {&stores[i], &bares[i]}) {
                std::fprintf(stderr,
                             "%s pair %zu %s: largest log %.1f MB, %ld frames, %ld logs begun, %ld pages and %ld syncs "
                             "checkpointed, %ld rows of the other program, %.0f ms\n",
                             cell.c_str(), i, run == &stores[i] ? "store" : "bare ", double(run->largestLog) / 1e6,
                             run->logFrames, run->logStarts, run->checkpointPages, run->mainSyncs, run->otherRows,
                             run->totalMs);
            }
        }
    }
    std::vector<double> totalRatios;
    std::vector<double> logRatios;
    for (std::size_t i = 0; i < stores.size(); ++i) {
        totalRatios.push_back(stores[i].totalMs / bares[i].totalMs);
        logRatios.push_back(double(stores[i].largestLog) / double(std::max<qint64>(1, bares[i].largestLog)));
    }
    // The pair whose total ratio is the middle one stands for the cell;
    // holds are the longest of every pair.
    const auto middle = std::size_t(std::find(totalRatios.begin(), totalRatios.end(), median(totalRatios))
                                    - totalRatios.begin());
    const Chained &store = stores[middle];
    const Chained &bare = bares[middle];
    const auto mostOf = [](const std::vector<Chained> &runs, double Chained::*field) {
        double value = 0;
        for (const Chained &run : runs) {
            value = std::max(value, run.*field);
        }
        return value;
    };
    const auto most = [&](double Chained::*field) { return mostOf(stores, field); };
    counter(state, cell, "chained_store_total_ms", store.totalMs);
    counter(state, cell, "chained_bare_total_ms", bare.totalMs);
    counter(state, cell, "chained_total_ratio", totalRatios[middle]);
    counter(state, cell, "chained_total_ratio_low", *std::min_element(totalRatios.begin(), totalRatios.end()));
    counter(state, cell, "chained_total_ratio_high", *std::max_element(totalRatios.begin(), totalRatios.end()));
    counter(state, cell, "chained_store_log_MB", double(store.largestLog) / 1e6);
    counter(state, cell, "chained_bare_log_MB", double(bare.largestLog) / 1e6);
    counter(state, cell, "chained_log_ratio", median(logRatios));
    counter(state, cell, "chained_log_ratio_high", *std::max_element(logRatios.begin(), logRatios.end()));
    // The pairs run one after another, so a pair's two runs are independent
    // draws of a lottery (which side's checkpoint another commit outruns):
    // each side's median over the pairs is the steadier figure.
    const auto medianOf = [](const std::vector<Chained> &runs, auto Chained::*field) {
        std::vector<double> values;
        for (const Chained &run : runs) {
            values.push_back(double(run.*field));
        }
        return median(values);
    };
    const double storeLog = medianOf(stores, &Chained::largestLog) / 1e6;
    const double bareLog = medianOf(bares, &Chained::largestLog) / 1e6;
    counter(state, cell, "chained_store_log_median_MB", storeLog);
    counter(state, cell, "chained_bare_log_median_MB", bareLog);
    counter(state, cell, "chained_log_ratio_of_medians", storeLog / bareLog);
    const double storeTotal = medianOf(stores, &Chained::totalMs);
    const double bareTotal = medianOf(bares, &Chained::totalMs);
    counter(state, cell, "chained_store_total_median_ms", storeTotal);
    counter(state, cell, "chained_bare_total_median_ms", bareTotal);
    counter(state, cell, "chained_total_ratio_of_medians", storeTotal / bareTotal);
    counter(state, cell, "chained_store_ui_hold_ms", most(&Chained::longestHold));
    counter(state, cell, "chained_store_ui_hold_cpu_ms", most(&Chained::longestHoldCpu));
    counter(state, cell, "chained_store_ui_hold_runqueue_ms", most(&Chained::longestHoldRunQueue));
    counter(state, cell, "chained_store_ui_hold_sleeps", most(&Chained::longestHoldSleeps));
    counter(state, cell, "chained_store_ui_hold_major_faults", most(&Chained::longestHoldMajorFaults));
    counter(state, cell, "chained_store_ui_hold_minor_faults", most(&Chained::longestHoldMinorFaults));
    counter(state, cell, "chained_store_ui_hold_system_cpu_ms", most(&Chained::longestHoldSystemCpu));
    counter(state, cell, "chained_store_ui_most_cpu_ms", most(&Chained::mostCpu));
    const auto sumOf = [](const std::vector<Chained> &runs, auto Chained::*field) {
        double sum = 0;
        for (const Chained &run : runs) {
            sum += double(run.*field);
        }
        return sum;
    };
    counter(state, cell, "chained_store_ui_holds_over16", sumOf(stores, &Chained::holdsOver16));
    counter(state, cell, "chained_store_ui_holds_over16_machine", sumOf(stores, &Chained::holdsOver16Machine));
    counter(state, cell, "chained_bare_idle_ui_holds_over16", sumOf(bares, &Chained::idleOver16));
    counter(state, cell, "chained_bare_idle_ui_holds_over16_machine", sumOf(bares, &Chained::idleOver16Machine));
    counter(state, cell, "chained_bare_longest_save_ms", mostOf(bares, &Chained::longestHold));
    const auto bareMost = [&](double Chained::*field) { return mostOf(bares, field); };
    counter(state, cell, "chained_bare_idle_ui_hold_ms", bareMost(&Chained::idleHold));
    counter(state, cell, "chained_bare_idle_ui_hold_cpu_ms", bareMost(&Chained::idleHoldCpu));
    counter(state, cell, "chained_bare_idle_ui_hold_runqueue_ms", bareMost(&Chained::idleHoldRunQueue));
    counter(state, cell, "chained_bare_idle_ui_hold_system_cpu_ms", bareMost(&Chained::idleHoldSystemCpu));
    // How each side's log came to its size: the same work would show the
    // same counts.
    counter(state, cell, "chained_store_log_frames", medianOf(stores, &Chained::logFrames));
    counter(state, cell, "chained_bare_log_frames", medianOf(bares, &Chained::logFrames));
    counter(state, cell, "chained_store_log_starts", medianOf(stores, &Chained::logStarts));
    counter(state, cell, "chained_bare_log_starts", medianOf(bares, &Chained::logStarts));
    counter(state, cell, "chained_store_checkpoint_pages", medianOf(stores, &Chained::checkpointPages));
    counter(state, cell, "chained_bare_checkpoint_pages", medianOf(bares, &Chained::checkpointPages));
    counter(state, cell, "chained_store_other_rows", medianOf(stores, &Chained::otherRows));
    counter(state, cell, "chained_bare_other_rows", medianOf(bares, &Chained::otherRows));
    counter(state, cell, "chained_store_syncs", double(store.syncs));
    counter(state, cell, "chained_bare_syncs", double(bare.syncs));
    counter(state, cell, "chained_store_checkpoint_syncs", double(store.mainSyncs));
    counter(state, cell, "chained_bare_checkpoint_syncs", double(bare.mainSyncs));
    // Over every pair: where a checkpoint's sync is slow, who pays them is
    // most of each side's time.
    counter(state, cell, "chained_store_checkpoint_syncs_all", sumOf(stores, &Chained::mainSyncs));
    counter(state, cell, "chained_bare_checkpoint_syncs_all", sumOf(bares, &Chained::mainSyncs));
}

} // namespace storebench

// 300 same-day snapshot saves chained as a refresh makes them, beside
// another program committing every 5-50 ms: the store (queued) and bare
// SQLite, each on a fresh copy, in five pairs (OBREL_CHAINED_PAIRS: another
// count, each pair then printed). Arguments: the disk, the
// library (1: large).
static void BM_Store_ChainedSavesBesideOtherWriter(benchmark::State &state)
{
    storebench::chainedCell(state);
}
BENCHMARK(BM_Store_ChainedSavesBesideOtherWriter)
    ->ArgNames({"disk", "large"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

namespace storebench {

// ---- clock: saves due every 20 ms, a user's note every 500 ms, a reader
// pinning the log for the first seconds ----

constexpr auto savePace = std::chrono::milliseconds(20);
constexpr auto notePace = std::chrono::milliseconds(500);
constexpr int clockSaves = 300;
// Scaled from 30 s to keep a run of every cell within minutes.
constexpr auto readerPin = std::chrono::milliseconds(4000);

struct Clocked {
    qint64 largestLog = 0;
    double longestHold = 0;
    double longestHoldCpu = 0;
    double longestHoldRunQueue = 0;
    double longestHoldSleeps = 0;
    double longestHoldMajorFaults = 0;
    double longestHoldMinorFaults = 0;
    double longestHoldSystemCpu = 0;
    double mostCpu = 0;
    int holdsOver16 = 0;
    int holdsOver16Machine = 0;
    std::vector<double> saveLandings;
    std::vector<double> noteLandings;
    // Bare: the note's save and a checkpoint right after it.
    std::vector<double> noteAndCheckpoint;
    double totalMs = 0;
};

QCoro::Task<void> landed(QCoro::Task<void> write, Steady::time_point due, std::vector<double> &landings,
                         const QString &file, Clocked &run)
{
    co_await std::move(write);
    landings.push_back(ms(Steady::now() - due));
    run.largestLog = std::max(run.largestLog, logSize(file));
}

QCoro::Task<void> queueNote(DatabaseStore &store, QUuid keywordID, int n)
{
    co_await store.queued([&store, keywordID, n] {
        store.updateKeywordNotes(keywordID, QStringLiteral("notes %1").arg(n));
    });
}

Clocked storeClocked(const Library &library, const QString &file)
{
    Clocked run;
    const QList<AppleApp> results = bench::snapshotCompetitors();
    DatabaseStore store(file, today());
    std::vector<QCoro::Task<void>> writes;
    {
        PinningReader reader(file, readerPin);
        GapMeter gaps;
        const auto began = Steady::now();
        auto nextNote = began + notePace;
        int notes = 0;
        for (int i = 0; i < clockSaves; ++i) {
            const auto due = began + savePace * i;
            while (nextNote <= due) {
                runEventLoopUntil(nextNote);
                // Counted from the moment it is made, as bare's from the
                // moment its save begins: not the event loop's lateness.
                writes.push_back(landed(queueNote(store, library.keywordIDs[(notes + 7) % library.keywordIDs.size()],
                                                  notes),
                                        Steady::now(), run.noteLandings, file, run));
                ++notes;
                nextNote += notePace;
            }
            runEventLoopUntil(due);
            writes.push_back(landed(queueSnapshot(store, library.keywordIDs[i % library.keywordIDs.size()], results),
                                    due, run.saveLandings, file, run));
        }
        for (auto &write : writes) {
            await(write);
        }
        run.totalMs = ms(Steady::now() - began);
        run.longestHold = gaps.longest();
        run.longestHoldCpu = gaps.longestCpu();
    run.longestHoldRunQueue = gaps.longestRunQueue();
    run.longestHoldSleeps = gaps.longestSleeps();
    run.longestHoldMajorFaults = gaps.longestMajorFaults();
    run.longestHoldMinorFaults = gaps.longestMinorFaults();
    run.longestHoldSystemCpu = gaps.longestSystemCpu();
        run.mostCpu = gaps.mostCpu();
        run.holdsOver16 = gaps.over16();
        run.holdsOver16Machine = gaps.over16SeenByWatcher();
    }
    return run;
}

Clocked bareClocked(const Library &library, const QString &file)
{
    Clocked run;
    BareSaver bare(file);
    PinningReader reader(file, readerPin);
    const auto began = Steady::now();
    auto nextNote = began + notePace;
    int notes = 0;
    const auto hold = [&run](Steady::time_point from) {
        const double held = ms(Steady::now() - from);
        run.longestHold = std::max(run.longestHold, held);
        run.holdsOver16 += held > 16 ? 1 : 0;
    };
    for (int i = 0; i < clockSaves; ++i) {
        const auto due = began + savePace * i;
        while (nextNote <= due) {
            std::this_thread::sleep_until(nextNote);
            const auto noteBegan = Steady::now();
            bare.saveNotes(library.keywordIDs[(notes + 7) % library.keywordIDs.size()], notes);
            run.noteLandings.push_back(ms(Steady::now() - nextNote));
            hold(noteBegan);
            // One save plus one checkpoint: the reference of a user's change.
            sqlite3_wal_checkpoint_v2(bare.db(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            run.noteAndCheckpoint.push_back(ms(Steady::now() - noteBegan));
            ++notes;
            nextNote += notePace;
        }
        std::this_thread::sleep_until(due);
        const auto saveBegan = Steady::now();
        bare.saveSnapshot(library.keywordIDs[i % library.keywordIDs.size()]);
        hold(saveBegan);
        run.saveLandings.push_back(ms(Steady::now() - due));
        run.largestLog = std::max(run.largestLog, logSize(file));
    }
    run.totalMs = ms(Steady::now() - began);
    return run;
}

void clockCell(benchmark::State &state)
{
    bench::ensureApplication();
    const Disk &disk = disks[state.range(0)];
    const bool large = state.range(1) != 0;
    const std::string cell = cellName(disk, large);
    const Library &library = Library::of(large);
    QTemporaryDir dir;
    SlowSyncVfs::set(disk.extraMilliseconds, disk.checkpointMilliseconds);
    Clocked store;
    Clocked bare;
    for (auto _ : state) {
        if (state.range(0) % 2 == 1) {
            store = storeClocked(library, library.copyTo(dir.filePath(QStringLiteral("store"))));
            bare = bareClocked(library, library.copyTo(dir.filePath(QStringLiteral("bare"))));
        } else {
            bare = bareClocked(library, library.copyTo(dir.filePath(QStringLiteral("bare"))));
            store = storeClocked(library, library.copyTo(dir.filePath(QStringLiteral("store"))));
        }
    }
    SlowSyncVfs::set(0, 0);
    counter(state, cell, "clock_store_log_MB", double(store.largestLog) / 1e6);
    counter(state, cell, "clock_bare_log_MB", double(bare.largestLog) / 1e6);
    counter(state, cell, "clock_log_ratio", double(store.largestLog) / double(std::max<qint64>(1, bare.largestLog)));
    counter(state, cell, "clock_store_ui_hold_ms", store.longestHold);
    counter(state, cell, "clock_store_ui_hold_cpu_ms", store.longestHoldCpu);
    counter(state, cell, "clock_store_ui_hold_runqueue_ms", store.longestHoldRunQueue);
    counter(state, cell, "clock_store_ui_hold_sleeps", store.longestHoldSleeps);
    counter(state, cell, "clock_store_ui_hold_major_faults", store.longestHoldMajorFaults);
    counter(state, cell, "clock_store_ui_hold_minor_faults", store.longestHoldMinorFaults);
    counter(state, cell, "clock_store_ui_hold_system_cpu_ms", store.longestHoldSystemCpu);
    counter(state, cell, "clock_store_ui_most_cpu_ms", store.mostCpu);
    counter(state, cell, "clock_store_ui_holds_over16", store.holdsOver16);
    counter(state, cell, "clock_store_ui_holds_over16_machine", store.holdsOver16Machine);
    counter(state, cell, "clock_bare_longest_call_ms", bare.longestHold);
    counter(state, cell, "clock_store_note_p50_ms", percentile(store.noteLandings, 0.5));
    counter(state, cell, "clock_store_note_max_ms", percentile(store.noteLandings, 1));
    counter(state, cell, "clock_bare_note_p50_ms", percentile(bare.noteLandings, 0.5));
    counter(state, cell, "clock_bare_note+ckpt_p50_ms", percentile(bare.noteAndCheckpoint, 0.5));
    counter(state, cell, "clock_bare_note+ckpt_max_ms", percentile(bare.noteAndCheckpoint, 1));
    counter(state, cell, "clock_store_save_landing_max_ms", percentile(store.saveLandings, 1));
    counter(state, cell, "clock_bare_save_landing_max_ms", percentile(bare.saveLandings, 1));
    counter(state, cell, "clock_store_total_ms", store.totalMs);
    counter(state, cell, "clock_bare_total_ms", bare.totalMs);
}

// ---- backlog: program saves due every 20 ms, a user's note after every
// tenth; a quit with 50 program saves queued ----

constexpr int backlogSaves = 300;
constexpr int notesEvery = 10;
constexpr auto noteAfterSave = std::chrono::milliseconds(10);
constexpr int savesAtQuit = 50;

struct Backlog {
    std::vector<double> noteLandings;
    std::vector<double> saveLandings;
    // Bare: the note's save and a checkpoint right after it.
    std::vector<double> noteAndCheckpoint;
    double totalMs = 0;
};

QCoro::Task<void> queueUsersNote(DatabaseStore &store, QUuid keywordID, int n)
{
    const auto note = [&store, keywordID, n] {
        store.updateKeywordNotes(keywordID, QStringLiteral("notes %1").arg(n));
    };
    co_await store.queued(note, {}, WriteOwner::userChange(QStringLiteral("the notes")));
}

QCoro::Task<void> landedAt(QCoro::Task<void> write, Steady::time_point from, std::vector<double> &landings)
{
    co_await std::move(write);
    landings.push_back(ms(Steady::now() - from));
}

Backlog storeBacklog(const Library &library, const QString &file)
{
    Backlog run;
    const QList<AppleApp> results = bench::snapshotCompetitors();
    DatabaseStore store(file, today());
    std::vector<QCoro::Task<void>> writes;
    const auto began = Steady::now();
    for (int i = 0; i < backlogSaves; ++i) {
        const auto due = began + savePace * i;
        runEventLoopUntil(due);
        writes.push_back(landedAt(queueSnapshot(store, library.keywordIDs[i % library.keywordIDs.size()], results),
                                  due, run.saveLandings));
        if ((i + 1) % notesEvery == 0) {
            // Made between the tenth save and the next, timed from then.
            runEventLoopUntil(due + noteAfterSave);
            writes.push_back(landedAt(queueUsersNote(store, library.keywordIDs[(i + 7) % library.keywordIDs.size()], i),
                                      Steady::now(), run.noteLandings));
        }
    }
    for (auto &write : writes) {
        await(write);
    }
    run.totalMs = ms(Steady::now() - began);
    return run;
}

Backlog bareBacklog(const Library &library, const QString &file)
{
    Backlog run;
    BareSaver bare(file);
    const auto began = Steady::now();
    for (int i = 0; i < backlogSaves; ++i) {
        const auto due = began + savePace * i;
        std::this_thread::sleep_until(due);
        bare.saveSnapshot(library.keywordIDs[i % library.keywordIDs.size()]);
        run.saveLandings.push_back(ms(Steady::now() - due));
        if ((i + 1) % notesEvery == 0) {
            std::this_thread::sleep_until(due + noteAfterSave);
            const auto noteBegan = Steady::now();
            bare.saveNotes(library.keywordIDs[(i + 7) % library.keywordIDs.size()], i);
            run.noteLandings.push_back(ms(Steady::now() - noteBegan));
            // One save plus one checkpoint: the reference of a user's change.
            sqlite3_wal_checkpoint_v2(bare.db(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            run.noteAndCheckpoint.push_back(ms(Steady::now() - noteBegan));
        }
    }
    run.totalMs = ms(Steady::now() - began);
    return run;
}

struct Quit {
    // Until the user's change is stored, as a quit waits for it.
    double waitMs = 0;
    // Then the store's close.
    double closeMs = 0;
    // Bare: one save plus one checkpoint, and its close.
    double bareNoteAndCheckpointMs = 0;
    double bareCloseMs = 0;
};

Quit quitBehindSaves(const Library &library, const QString &storeFile, const QString &bareFile)
{
    Quit quit;
    const QList<AppleApp> results = bench::snapshotCompetitors();
    {
        auto store = std::make_unique<DatabaseStore>(storeFile, today());
        std::vector<QCoro::Task<void>> writes;
        // A refresh's saves, due all at once, then the user's note.
        for (int i = 0; i < savesAtQuit; ++i) {
            writes.push_back(queueSnapshot(*store, library.keywordIDs[i % library.keywordIDs.size()], results));
        }
        writes.push_back(queueUsersNote(*store, library.keywordIDs[7], 1));
        const auto began = Steady::now();
        QCoro::Task<ChangesEnded> ended = store->changesEnded(std::chrono::minutes(5));
        while (!ended.isReady()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        quit.waitMs = ms(Steady::now() - began);
        const auto closing = Steady::now();
        store.reset();
        quit.closeMs = ms(Steady::now() - closing);
        // What still waited ends cancelled, unwritten.
        QCoreApplication::processEvents();
    }
    auto bare = std::make_unique<BareSaver>(bareFile);
    const auto began = Steady::now();
    bare->saveNotes(library.keywordIDs[7], 1);
    sqlite3_wal_checkpoint_v2(bare->db(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    quit.bareNoteAndCheckpointMs = ms(Steady::now() - began);
    const auto closing = Steady::now();
    // SQLite's close, which checkpoints as the store's does.
    bare.reset();
    quit.bareCloseMs = ms(Steady::now() - closing);
    return quit;
}

void backlogCell(benchmark::State &state)
{
    bench::ensureApplication();
    const Disk &disk = disks[state.range(0)];
    const std::string cell = cellName(disk, false);
    const Library &library = Library::of(false);
    QTemporaryDir dir;
    SlowSyncVfs::set(disk.extraMilliseconds, disk.checkpointMilliseconds);
    Backlog store;
    Backlog bare;
    Quit quit;
    for (auto _ : state) {
        bare = bareBacklog(library, library.copyTo(dir.filePath(QStringLiteral("bare"))));
        store = storeBacklog(library, library.copyTo(dir.filePath(QStringLiteral("store"))));
        quit = quitBehindSaves(library, library.copyTo(dir.filePath(QStringLiteral("quit-store"))),
                               library.copyTo(dir.filePath(QStringLiteral("quit-bare"))));
    }
    SlowSyncVfs::set(0, 0);
    counter(state, cell, "backlog_store_note_p50_ms", percentile(store.noteLandings, 0.5));
    counter(state, cell, "backlog_store_note_max_ms", percentile(store.noteLandings, 1));
    counter(state, cell, "backlog_bare_note_p50_ms", percentile(bare.noteLandings, 0.5));
    counter(state, cell, "backlog_bare_note+ckpt_p50_ms", percentile(bare.noteAndCheckpoint, 0.5));
    counter(state, cell, "backlog_bare_note+ckpt_max_ms", percentile(bare.noteAndCheckpoint, 1));
    counter(state, cell, "backlog_note_p50_over_bare_save+ckpt",
            percentile(store.noteLandings, 0.5) / std::max(1e-3, percentile(bare.noteAndCheckpoint, 0.5)));
    counter(state, cell, "backlog_store_save_landing_p50_ms", percentile(store.saveLandings, 0.5));
    counter(state, cell, "backlog_bare_save_landing_p50_ms", percentile(bare.saveLandings, 0.5));
    counter(state, cell, "backlog_store_total_ms", store.totalMs);
    counter(state, cell, "backlog_bare_total_ms", bare.totalMs);
    counter(state, cell, "quit50_store_wait_ms", quit.waitMs);
    counter(state, cell, "quit50_store_close_ms", quit.closeMs);
    counter(state, cell, "quit50_bare_note+ckpt_ms", quit.bareNoteAndCheckpointMs);
    counter(state, cell, "quit50_bare_close_ms", quit.bareCloseMs);
}

} // namespace storebench

// Program saves due every 20 ms (300) with a user's note after every tenth,
// each queued when due; bare SQLite makes the same saves when due on its one
// connection, and after each note a checkpoint (the reference: one save plus
// one checkpoint). Then a quit with 50 program saves and a note queued: its
// wait for the note, and the close.
static void BM_Store_NotesBesideProgramBacklog(benchmark::State &state)
{
    storebench::backlogCell(state);
}
BENCHMARK(BM_Store_NotesBesideProgramBacklog)
    ->ArgNames({"disk"})
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Saves due every 20 ms (300) with a user's note every 500 ms, each queued
// when due as several producers queue them, while a reader pins the log for
// the first 4 s (scaled from 30 s) and then lets go; bare SQLite makes the
// same saves when due on its one connection, and after each note a
// checkpoint (the reference: one save plus one checkpoint).
static void BM_Store_ClockedSavesNotesAndReader(benchmark::State &state)
{
    storebench::clockCell(state);
}
BENCHMARK(BM_Store_ClockedSavesNotesAndReader)
    ->ArgNames({"disk", "large"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

namespace storebench {

// ---- start and crash ----

struct Opened {
    double milliseconds = 0;
    long syncs = 0;
};

// The store's open and the first read the window paints: its apps and the
// selected app's keywords.
Opened storeOpen(const QString &file, const QUuid &appID)
{
    const long syncs = SlowSyncVfs::syncs;
    const auto began = Steady::now();
    auto store = std::make_unique<DatabaseStore>(file, today());
    benchmark::DoNotOptimize(store->loadApps());
    benchmark::DoNotOptimize(store->loadKeywords(appID));
    Opened opened{ms(Steady::now() - began), SlowSyncVfs::syncs - syncs};
    store.reset();
    return opened;
}

// Bare SQLite's open and first read: the apps and the app's keywords with
// their latest snapshots (a crash's log is replayed here).
Opened bareOpen(const QString &file, const QUuid &appID)
{
    const long syncs = SlowSyncVfs::syncs;
    const auto began = Steady::now();
    sqlite3 *db = nullptr;
    sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    long rows = 0;
    const auto count = [](void *into, int, char **, char **) {
        ++*static_cast<long *>(into);
        return 0;
    };
    exec(db, "PRAGMA foreign_keys = ON");
    const std::string app = uuidLower(appID).toStdString();
    // The store's own statements of loadApps and loadKeywords.
    for (const std::string &sql : std::vector<std::string>{
             "SELECT * FROM apps ORDER BY sort_order",
             "SELECT * FROM keywords WHERE app_id = '" + app + "' ORDER BY created_at DESC",
             "SELECT snapshot.* FROM keyword_snapshots snapshot JOIN keywords keyword ON keyword.id = "
             "snapshot.keyword_id WHERE keyword.app_id = '" + app + "' AND snapshot.id = (SELECT candidate.id FROM "
             "keyword_snapshots candidate WHERE candidate.keyword_id = snapshot.keyword_id ORDER BY "
             "candidate.captured_at DESC LIMIT 1)",
             "SELECT competitor.*, (SELECT COUNT(*) FROM ranked_competitors total WHERE total.snapshot_id = "
             "competitor.snapshot_id) AS competitor_count FROM ranked_competitors competitor JOIN keyword_snapshots "
             "snapshot ON snapshot.id = competitor.snapshot_id JOIN keywords keyword ON keyword.id = "
             "snapshot.keyword_id WHERE keyword.app_id = '" + app + "' AND competitor.position <= 5 AND snapshot.id "
             "= (SELECT candidate.id FROM keyword_snapshots candidate WHERE candidate.keyword_id = "
             "snapshot.keyword_id ORDER BY candidate.captured_at DESC LIMIT 1) ORDER BY competitor.snapshot_id, "
             "competitor.position"}) {
        if (sqlite3_exec(db, sql.c_str(), count, &rows, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(db));
        }
    }
    Opened opened{ms(Steady::now() - began), SlowSyncVfs::syncs - syncs};
    benchmark::DoNotOptimize(rows);
    sqlite3_close(db);
    return opened;
}

void copyFolder(const QString &from, const QString &to)
{
    std::filesystem::remove_all(to.toStdString());
    std::filesystem::copy(from.toStdString(), to.toStdString());
    for (const auto &entry : std::filesystem::directory_iterator(to.toStdString())) {
        syncFile(entry.path());
    }
}

// Opens of several folders, each on a fresh copy, taken in turns (one of
// each folder per round) so that what else the machine does meanwhile falls
// on every series alike; the median of each series.
class OpenRounds {
public:
    using Open = std::function<Opened(const QString &file)>;

    // Returns the series' index.
    std::size_t add(const QString &folder, Open open)
    {
        m_series.push_back({folder, std::move(open), {}, {}});
        return m_series.size() - 1;
    }
    void run(const QString &scratch, int rounds)
    {
        for (int round = 0; round < rounds; ++round) {
            for (Series &series : m_series) {
                copyFolder(series.folder, scratch);
                const Opened opened = series.open(scratch + QStringLiteral("/obrel.sqlite"));
                series.times.push_back(opened.milliseconds);
                series.syncs.push_back(double(opened.syncs));
            }
        }
    }
    Opened median(std::size_t series) const
    {
        return {storebench::median(m_series[series].times), long(storebench::median(m_series[series].syncs))};
    }
    // The median over rounds of one series' time less another's in the same
    // round: a slow stretch of the machine falls on both and cancels.
    double medianDifference(std::size_t series, std::size_t less) const
    {
        std::vector<double> differences;
        for (std::size_t round = 0; round < m_series[series].times.size(); ++round) {
            differences.push_back(m_series[series].times[round] - m_series[less].times[round]);
        }
        return storebench::median(differences);
    }

private:
    struct Series {
        QString folder;
        Open open;
        std::vector<double> times;
        std::vector<double> syncs;
    };
    std::vector<Series> m_series;
};

// A copy of the library whose writer (the store, or bare SQLite) was killed
// after `saves` back-to-back snapshot saves, as the next one ran; its folder.
QString crashedInBurst(const Library &library, const QString &folder, bool store, int saves)
{
    const QString file = library.copyTo(folder);
    int ends[2];
    if (::pipe(ends) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const QList<AppleApp> results = bench::snapshotCompetitors();
        std::unique_ptr<DatabaseStore> opened;
        std::unique_ptr<BareSaver> bare;
        if (store) {
            opened = std::make_unique<DatabaseStore>(file, today());
        } else {
            bare = std::make_unique<BareSaver>(file);
        }
        for (int i = 0;; ++i) {
            const QUuid keyword = library.keywordIDs[i % library.keywordIDs.size()];
            if (store) {
                auto task = queueSnapshot(*opened, keyword, results);
                await(task);
            } else {
                bare->saveSnapshot(keyword);
            }
            const char saved = 's';
            (void)!::write(ends[1], &saved, 1);
        }
    }
    ::close(ends[1]);
    char saved = 0;
    for (int n = 0; n < saves && ::read(ends[0], &saved, 1) == 1; ++n) {
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ends[0]);
    return QFileInfo(file).path();
}

// The frames a start would replay from the log a crash left in `folder`
// (counted on a throwaway copy: the count is what SQLite's recovery found).
double logFrames(const QString &folder, const QString &scratch)
{
    copyFolder(folder, scratch);
    SQLite::Database db((scratch + QStringLiteral("/obrel.sqlite")).toStdString(), SQLite::OPEN_READWRITE);
    SQLite::Statement checkpoint(db, "PRAGMA wal_checkpoint(PASSIVE)");
    return checkpoint.executeStep() ? double(checkpoint.getColumn(1).getInt64()) : 0;
}

void startCell(benchmark::State &state)
{
    bench::ensureApplication();
    const Disk &disk = disks[state.range(0)];
    const bool large = state.range(1) != 0;
    const std::string cell = cellName(disk, large);
    const Library &library = Library::of(large);
    QTemporaryDir dir;
    SlowSyncVfs::set(disk.extraMilliseconds, disk.checkpointMilliseconds);
    const QString scratch = dir.filePath(QStringLiteral("start"));
    const auto store = [&library](const QString &file) { return storeOpen(file, library.appID); };
    const auto bare = [&library](const QString &file) { return bareOpen(file, library.appID); };
    // The crash halfway through a burst of some dozens of checkpoints' saves.
    const int saves = large ? 60 : 100;
    // A start is some milliseconds, a crash's replay one or two: each a
    // median of many fresh copies, fewer of the large library's.
    const int rounds = large ? 7 : 15;
    Opened storeClean, bareClean, storeCrash, bareCrash, storeOnBareCrash;
    // Each a start after a crash less the clean start of its round.
    double bareReplay = 0;
    double storeCrashCost = 0;
    double storeOnBareCost = 0;
    double storeCrashLog = 0;
    double bareCrashLog = 0;
    double storeCrashFrames = 0;
    double bareCrashFrames = 0;
    for (auto _ : state) {
        const QString clean = QFileInfo(library.copyTo(dir.filePath(QStringLiteral("clean")))).path();
        const QString storeCrashed = crashedInBurst(library, dir.filePath(QStringLiteral("store-crash")), true, saves);
        const QString bareCrashed = crashedInBurst(library, dir.filePath(QStringLiteral("bare-crash")), false, saves);
        storeCrashLog = double(logSize(storeCrashed + QStringLiteral("/obrel.sqlite"))) / 1e6;
        bareCrashLog = double(logSize(bareCrashed + QStringLiteral("/obrel.sqlite"))) / 1e6;
        storeCrashFrames = logFrames(storeCrashed, scratch);
        bareCrashFrames = logFrames(bareCrashed, scratch);
        OpenRounds opens;
        const std::size_t storeCleanSeries = opens.add(clean, store);
        const std::size_t bareCleanSeries = opens.add(clean, bare);
        const std::size_t storeCrashSeries = opens.add(storeCrashed, store);
        const std::size_t bareCrashSeries = opens.add(bareCrashed, bare);
        const std::size_t storeOnBareSeries = opens.add(bareCrashed, store);
        opens.run(scratch, rounds);
        storeClean = opens.median(storeCleanSeries);
        bareClean = opens.median(bareCleanSeries);
        storeCrash = opens.median(storeCrashSeries);
        bareCrash = opens.median(bareCrashSeries);
        storeOnBareCrash = opens.median(storeOnBareSeries);
        bareReplay = opens.medianDifference(bareCrashSeries, bareCleanSeries);
        storeCrashCost = opens.medianDifference(storeCrashSeries, storeCleanSeries);
        storeOnBareCost = opens.medianDifference(storeOnBareSeries, storeCleanSeries);
    }
    SlowSyncVfs::set(0, 0);
    counter(state, cell, "start_store_ms", storeClean.milliseconds);
    counter(state, cell, "start_bare_ms", bareClean.milliseconds);
    counter(state, cell, "start_store_syncs", double(storeClean.syncs));
    counter(state, cell, "start_bare_syncs", double(bareClean.syncs));
    counter(state, cell, "crash_store_log_MB", storeCrashLog);
    counter(state, cell, "crash_bare_log_MB", bareCrashLog);
    counter(state, cell, "crash_store_log_frames", storeCrashFrames);
    counter(state, cell, "crash_bare_log_frames", bareCrashFrames);
    counter(state, cell, "crash_store_start_ms", storeCrash.milliseconds);
    counter(state, cell, "crash_bare_start_ms", bareCrash.milliseconds);
    // The crash's cost: the start after it beside a clean start.
    counter(state, cell, "crash_bare_replay_cost_ms", bareReplay);
    counter(state, cell, "crash_store_cost_ms", storeCrashCost);
    counter(state, cell, "crash_store_on_bare_log_ms", storeOnBareCrash.milliseconds);
    counter(state, cell, "crash_store_on_bare_log_cost_ms", storeOnBareCost);
    // The goal: a start after the crash within a clean start and 1.1 x
    // bare's replay. Each side's crash left its own log (as many frames as
    // its last checkpoint left), so the store is also timed on bare's.
    const double goal = storeClean.milliseconds + bareReplay;
    counter(state, cell, "crash_ratio", (storeClean.milliseconds + storeCrashCost) / goal);
    counter(state, cell, "crash_same_log_ratio", (storeClean.milliseconds + storeOnBareCost) / goal);
    counter(state, cell, "crash_store_start_syncs", double(storeCrash.syncs));
    counter(state, cell, "crash_bare_replay_syncs", double(bareCrash.syncs));
}

} // namespace storebench

// Open and first read of a clean library, by the store and by bare SQLite
// (time, and syncs counted in the VFS); then a child killed in a burst of
// saves (the store's, and bare SQLite's), and the next open and first read
// after it (medians of fresh copies, the series taken in turns): the store
// on its own crash's files and on bare's, beside bare SQLite's replay.
static void BM_Store_StartAndCrashInBurst(benchmark::State &state)
{
    storebench::startCell(state);
}
BENCHMARK(BM_Store_StartAndCrashInBurst)
    ->ArgNames({"disk", "large"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The control of the holds above: the same 1 ms timer on an idle main
// thread for 5 s, nothing saved, on the same machine and cores.
static void BM_Store_IdleEventLoopGaps(benchmark::State &state)
{
    using namespace storebench;
    bench::ensureApplication();
    double longest = 0, cpu = 0, runQueue = 0, sleeps = 0;
    for (auto _ : state) {
        GapMeter gaps;
        runEventLoopUntil(Steady::now() + std::chrono::seconds(5));
        longest = gaps.longest();
        cpu = gaps.longestCpu();
        runQueue = gaps.longestRunQueue();
        sleeps = gaps.longestSleeps();
    }
    counter(state, "idle", "idle_ui_gap_ms", longest);
    counter(state, "idle", "idle_ui_gap_cpu_ms", cpu);
    counter(state, "idle", "idle_ui_gap_runqueue_ms", runQueue);
    counter(state, "idle", "idle_ui_gap_sleeps", sleeps);
}
BENCHMARK(BM_Store_IdleEventLoopGaps)->Unit(benchmark::kMillisecond)->Iterations(1);
