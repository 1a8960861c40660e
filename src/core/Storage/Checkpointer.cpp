#include "Checkpointer.h"

#include "Storage/DatabaseCustody.h"

#include <sqlite3.h>

#include <utility>

namespace obrel {

Checkpointer::~Checkpointer()
{
    detach();
}

bool Checkpointer::attach(const QString &file, int descriptor, DatabaseCustody &custody)
{
    detach();
    sqlite3 *db = nullptr;
    int result = sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // A read opens the log of the file the store has just opened.
    if (result == SQLITE_OK) {
        result = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    if (result != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_busy_timeout(db, 0);
    // Closing must neither checkpoint into nor remove the log of a file
    // that may no longer be the one at the path.
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_db = db;
    m_descriptor = descriptor;
    m_custody = &custody;
    m_stop = false;
    m_passive = false;
    m_truncate = false;
    m_thread = std::thread([this] { run(); });
    return true;
}

void Checkpointer::detach()
{
    if (!m_db) {
        return;
    }
    {
        const std::lock_guard guard(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    int persist = 1;
    sqlite3_file_control(m_db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_close(m_db);
    m_db = nullptr;
}

void Checkpointer::request(Mode mode)
{
    if (!m_db) {
        return;
    }
    {
        const std::lock_guard guard(m_mutex);
        (mode == Mode::truncate ? m_truncate : m_passive) = true;
    }
    m_wake.notify_all();
}

void Checkpointer::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [&] { return m_stop || m_passive || m_truncate; });
        if (m_stop) {
            return;
        }
        const Mode mode = m_truncate ? Mode::truncate : Mode::passive;
        m_truncate = false;
        m_passive = false;
        lock.unlock();
        bool refused = false;
        const bool emptied = checkpoint(mode, refused);
        QMetaObject::invokeMethod(
            this, [this, mode, emptied, refused] { emit checkpointed(mode, emptied, refused); },
            Qt::QueuedConnection);
        lock.lock();
    }
}

bool Checkpointer::checkpoint(Mode mode, bool &refused)
{
    // Looked at and written with no other look or checkpoint of this process between.
    const auto writing = m_custody->writingFile();
    const auto standing = m_custody->standing(m_descriptor, m_db, true);
    if (standing != DatabaseCustody::Standing::held && standing != DatabaseCustody::Standing::moved) {
        refused = true;
        return false;
    }
    const auto passive = [this] {
        int logFrames = -1;
        int done = -1;
        const int result = sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &done);
        return std::pair{result == SQLITE_OK && logFrames == done, result == SQLITE_OK ? logFrames : 0};
    };
    // Passive: it never takes the writer's lock, so writes go on meanwhile.
    auto [emptied, frames] = passive();
    if (frames >= restartFrames) {
        // Saves that landed while it copied would make the log longer still:
        // queued ones wait for a pass over only those, so the next begins the
        // log anew. A passive pass never blocks a write: one that comes
        // anyway only means the log begins anew a little later.
        m_holdingSaves = true;
        emptied = passive().first;
        m_holdingSaves = false;
    }
    m_custody->checkpointed(m_db);
    if (mode == Mode::passive || !emptied) {
        return emptied;
    }
    // With the log in the file, emptying it takes the writer's lock a moment
    // only; a writer or reader in the way makes it give up, never wait.
    const std::unique_lock writer(m_writerMutex, std::try_to_lock);
    if (!writer.owns_lock()
        || sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    m_custody->checkpointed(m_db);
    return true;
}

} // namespace obrel
