#include "Checkpointer.h"

#include "Storage/FileIdentity.h"

#include <sqlite3.h>

#include <cstring>

namespace obrel {

namespace {

// Whether SQLite's index of the log says every committed frame of it is in
// the file: then emptying the log copies and syncs nothing.
bool wholeLogInFile(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods
        || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
        return false;
    }
    volatile void *region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region) {
        return false;
    }
    // Two copies of the header, then the checkpoint's record; a header
    // changing meanwhile shows as two copies that differ.
    constexpr int headerSize = 48;
    constexpr int framesAt = 16;
    const auto *bytes = static_cast<const volatile unsigned char *>(region);
    unsigned char first[headerSize];
    unsigned char second[headerSize];
    unsigned char copied[4];
    for (int i = 0; i < headerSize; ++i) {
        first[i] = bytes[i];
        second[i] = bytes[headerSize + i];
    }
    for (int i = 0; i < 4; ++i) {
        copied[i] = bytes[2 * headerSize + i];
    }
    return std::memcmp(first, second, headerSize) == 0 && std::memcmp(first + framesAt, copied, 4) == 0;
}

} // namespace

Checkpointer::~Checkpointer()
{
    detach();
}

bool Checkpointer::attach(const QString &file, int descriptor, FileIdentity &identity)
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
    m_identity = &identity;
    m_stop = false;
    m_passive = false;
    m_truncate = false;
    m_checkpointing = false;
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
    m_checkpointing = false;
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
        // Set here, on the writing thread: the next write already sees it.
        if (mode == Mode::passive) {
            m_checkpointing = true;
        }
    }
    m_wake.notify_all();
}

bool Checkpointer::stopping()
{
    const std::lock_guard guard(m_mutex);
    return m_stop;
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
        if (!m_passive && m_checkpointing.exchange(false)) {
            QMetaObject::invokeMethod(this, [this] { emit passEnded(); }, Qt::QueuedConnection);
        }
    }
}

bool Checkpointer::pass(int &logFrames, int &copied)
{
    // Looked at and written with no other look or checkpoint of this process between.
    const auto writing = m_identity->writingFile();
    const auto standing = m_identity->standing(m_descriptor, m_db, FileIdentity::Look::checkpoint);
    if (standing != FileIdentity::Standing::held && standing != FileIdentity::Standing::moved) {
        return false;
    }
    // Nothing to copy: no pass, so nothing of it meets a write beginning
    // the log anew.
    if (wholeLogInFile(m_db)) {
        logFrames = 0;
        copied = 0;
        return true;
    }
    // Passive: it never takes the writer's lock, so writes go on meanwhile.
    if (sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) != SQLITE_OK) {
        logFrames = -1;
        copied = -1;
    }
    m_identity->checkpointed(m_db);
    return true;
}

bool Checkpointer::checkpoint(Mode mode, bool &refused)
{
    int logFrames = -1;
    int copied = -1;
    bool emptied = false;
    // Saves that land while a pass copies are left in the log: the next
    // pass copies only those, until a pass finds nothing new. Only then
    // does the next write begin the log anew, as after SQLite's own
    // checkpoint; a reader that keeps part of the log ends it sooner.
    for (int before = -1;;) {
        const bool held = pass(logFrames, copied);
        if (m_checkpointing) {
            QMetaObject::invokeMethod(this, [this] { emit passEnded(); }, Qt::QueuedConnection);
        }
        if (!held) {
            refused = true;
            return false;
        }
        // A pass counts the frames it found; a save may have landed since.
        emptied = logFrames >= 0 && logFrames == copied && wholeLogInFile(m_db);
        if (emptied || copied <= before || stopping()) {
            break;
        }
        before = copied;
    }
    if (mode == Mode::passive || !emptied) {
        return emptied;
    }
    // Our saves are held out while the index is looked at: with the whole
    // log in the file, emptying it copies and syncs nothing, so it takes
    // SQLite's writer lock a moment only. A write in the way makes it give
    // up, never wait.
    const std::unique_lock writer(m_writerMutex, std::try_to_lock);
    if (!writer.owns_lock()) {
        return false;
    }
    const auto writing = m_identity->writingFile();
    if (!wholeLogInFile(m_db)
        || sqlite3_wal_checkpoint_v2(m_db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_OK) {
        return false;
    }
    m_identity->checkpointed(m_db);
    return true;
}

} // namespace obrel
