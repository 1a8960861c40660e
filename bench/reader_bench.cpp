// Writes on the UI thread while another program (a backup tool, a database
// browser) reads the file in read transactions of 2 s each, against the same
// writes with nobody reading: the reader keeps the log from being emptied,
// and must add no wait to a write. Reported per write: the mean (the time
// column), the longest, and the log's size at the end.
#include "Storage/DatabaseStore.h"

#include <benchmark/benchmark.h>

#include <SQLiteCpp/Database.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace obrel;

namespace {

// Another program holding read transactions of `hold` one after another
// until it is told to end.
class Reader {
public:
    Reader(const QString &path, std::chrono::milliseconds hold)
        : m_thread([this, path, hold] {
            SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
            std::unique_lock lock(m_mutex);
            while (!m_stop) {
                db.exec("BEGIN");
                db.execAndGet("SELECT count(*) FROM folders");
                m_cv.wait_for(lock, hold, [this] { return m_stop; });
                db.exec("COMMIT");
            }
        })
    {
    }
    ~Reader()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

static void BM_WriteWhileAnotherProgramReads(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.sqlite"));
    DatabaseStore store(path);
    // Large rows: the log passes SQLite's automatic checkpoint and the old
    // 4 MB mark within the run.
    const QString padding(3000, QLatin1Char('x'));
    std::unique_ptr<Reader> reader;
    if (state.range(0) == 1) {
        reader = std::make_unique<Reader>(path, std::chrono::seconds(2));
    }
    int i = 0;
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        store.createFolder(QStringLiteral("Folder %1 ").arg(i++) + padding, FolderColor::red);
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["longest_ms"] = longest;
    state.counters["log_MB"] = double(QFileInfo(path + QStringLiteral("-wal")).size()) / (1024 * 1024);
    reader.reset();
}
BENCHMARK(BM_WriteWhileAnotherProgramReads)
    ->ArgName("reader")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3000)
    ->Unit(benchmark::kMicrosecond);
