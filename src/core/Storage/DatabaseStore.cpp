#include "DatabaseStore.h"

#include "Model/Uuid.h"
#include "Storage/FileSystemPaths.h"
#include "Storage/StartFindings.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Exception.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace obrel {

namespace {

// Creates the folder and any missing parents with mode 0700; an existing
// folder is left as it is.
void createPrivateFolder(const QString &folder)
{
    const std::filesystem::path target = fileSystemPath(folder);
    std::filesystem::path partial;
    for (const auto &component : target) {
        partial /= component;
        if (std::filesystem::is_directory(partial)) {
            continue;
        }
        std::filesystem::create_directory(partial);
        std::filesystem::permissions(partial, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
}

// Read-only, and without creating a "-shm" file beside the earlier database:
// its folder is left exactly as it was.
std::string readOnlyUri(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString()
        + "?mode=ro&readonly_shm=1";
}

} // namespace

QString DatabaseStore::ReplacedError::message() const
{
    if (m_reopenFailure) {
        return QStringLiteral("The database file %1 was changed by another program while obrel was using it, and "
                              "obrel could not open it again: %2 Nothing more is saved to it; quit and reopen obrel "
                              "to use it.")
            .arg(m_path, *m_reopenFailure);
    }
    QString message = m_removed ? QStringLiteral("The database file %1 was removed by another program while obrel "
                                                 "was using it. Nothing more is saved to it.")
                                      .arg(m_path)
                                : QStringLiteral("The database file %1 was replaced or removed by another program "
                                                 "while obrel was using it. Nothing more is saved to it; quit and "
                                                 "reopen obrel to use the file now in its place.")
                                      .arg(m_path);
    if (!m_keptAs) {
        // Copied over with nothing of the session left in the log.
        return m_kept == Kept::logOnly
            ? message + QStringLiteral(" The changes of this session already in the file are lost with it.")
            : message;
    }
    switch (m_kept) {
    case Kept::changes:
        return message + QStringLiteral(" The changes of this session were kept as %1.").arg(*m_keptAs);
    case Kept::logOnly:
        // The log holds pages over a file that is gone, none of that file's own.
        return message
            + QStringLiteral(" The changes of this session already in the file are lost with it. Those saved since "
                             "were kept as %1: a write-ahead log of the pages they changed, not a library that can be "
                             "opened.")
                  .arg(*m_keptAs);
    }
    return message;
}

QString DatabaseStore::StoreError::message() const
{
    switch (m_case) {
    case Case::applicationSupportUnavailable:
        return QStringLiteral("Application Support is unavailable.");
    case Case::appNotFound:
        return QStringLiteral("The selected app no longer exists.");
    }
    return {};
}

QString DatabaseStore::OpenError::message() const
{
    switch (m_case) {
    case Case::readOnly:
        return QStringLiteral("The database file %1 cannot be written: the file or its folder is read-only. "
                              "The file was left untouched.")
            .arg(m_path);
    case Case::newerVersion:
        return QStringLiteral("The database file %1 was updated by a newer version of obrel. "
                              "The file was left untouched.")
            .arg(m_path);
    case Case::claimed:
        return QStringLiteral("The database file %1 is open in another copy of obrel. "
                              "The file was left untouched.")
            .arg(m_path);
    case Case::foreignLog:
        return QStringLiteral("The write-ahead log beside the database file %1 belongs to another copy of the file, "
                              "and it could not be set aside: the folder cannot be written. The file was left "
                              "untouched.")
            .arg(m_path);
    case Case::unclaimable:
        return QStringLiteral("The database file %1 could not be locked against another copy of obrel (%2). "
                              "The file was left untouched.")
            .arg(m_path, m_reason);
    }
    return {};
}

namespace {

// How long opening waits for another program's lock: the window is not shown
// yet, so a moment; writes later wait longer, on the store's thread.
constexpr int openLockWaitMilliseconds = 5000;
// How long the busy handler sleeps before its next look at a lock: SQLite's
// own busy timeout schedule, so a lock another program holds for a moment is
// tried again within a millisecond and a long one every 100 ms.
constexpr int lockRetryMilliseconds[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
// The log's size once SQLite begins it anew: as small as its automatic
// checkpoint leaves it.
constexpr int journalSizeLimitBytes = 4 * 1024 * 1024;

// How many waiting writes one transaction takes at most: their one commit
// makes one sync where each would make its own, while the log grows by no
// more than a few saves past its automatic checkpoint.
constexpr std::size_t writesPerTransactionLimit = 8;

bool isLocked(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return isDatabaseLocked(error);
    } catch (...) {
        return false;
    }
}

// Opens the connection; a failure carries the system's error behind it.
SQLite::Database connect(const QString &path)
{
    try {
        return SQLite::Database(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE,
                                openLockWaitMilliseconds);
    } catch (const SQLite::Exception &error) {
        // The failed handle went with the exception; a second attempt tells
        // what the system said.
        sqlite3 *probe = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &probe, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        const int systemErrno = probe ? sqlite3_system_errno(probe) : 0;
        sqlite3_close(probe);
        throw DatabaseFailure(error, systemErrno, QFileInfo(path).absolutePath(),
                              QStringLiteral("The database could not be opened"));
    }
}

} // namespace

thread_local DatabaseStore::Subject DatabaseStore::s_subject;

DatabaseStore::DatabaseStore(const QString &path, const Clock &clock, std::unique_ptr<DatabaseClaim> claim)
    : m_claim(claimOrRefuse(path, std::move(claim)))
    , m_path(path)
    , m_file(FileWatch::realPath(path))
    , m_clock(clock)
    , m_watch(m_file)
{
    try {
        m_thread.runBlocking([this] { open(); });
        m_openingNotice = m_notices.take(m_file);
        m_readThread.emplace();
    } catch (...) {
        m_notices.keepForNextStart(m_file);
        m_thread.runBlocking([this] {
            m_reader.reset();
            m_awaitedReader.reset();
            closeWriter();
        });
        throw;
    }
}

void DatabaseStore::open()
{
    const bool keptWriteBack = StartFindings::takeUpWriteBacks(m_file, m_notices);
    const bool fileWasThere = QFileInfo::exists(m_file);
    // A crash's log is replayed, as SQLite does, unless the kernel says the
    // file at the path is not the one it was written over.
    bool logSetAside = false;
    if (!m_watch.keepForeignLogAside(m_claim->crashedHolder(), m_notices, logSetAside)) {
        // Opened, SQLite would replay it into a file it does not belong to.
        throw OpenError(OpenError::Case::foreignLog, m_path);
    }
    if (!fileWasThere && (m_claim->foundLockFile() || keptWriteBack || logSetAside)) {
        // Said only by a start that makes the library: a failed one made none.
        m_notices.newLibrary(m_file);
    }
    if (!m_claim->holdDatabaseFile(m_file)) {
        throw OpenError(OpenError::Case::claimed, m_path);
    }
    try {
        m_writer = std::make_unique<SQLite::Database>(connect(m_file));
        prepareConnection();
        const DatabaseMigrator migrator = makeMigrator();
        if (!migrator.unknownMigrations(*m_writer).isEmpty()) {
            throw OpenError(OpenError::Case::newerVersion, m_path);
        }
        migrator.migrate(*m_writer);
        m_watch.begin(m_writer->getHandle(), m_claim->databaseDescriptor());
        endInterruptedRuns();
        // From here on a write waits for another program's lock as long as
        // its own wait allows, on this thread.
        sqlite3_busy_handler(m_writer->getHandle(), &DatabaseStore::busyHandler, this);
        m_reader = openReader();
        m_awaitedReader = openReader();
        recordStamp(m_watch.seen());
    } catch (const DatabaseFailure &error) {
        // Whatever step met it (a lock another program holds on the whole
        // file, say), the start is what failed.
        throw DatabaseFailure(error, error.systemErrno(), error.folder(),
                              QStringLiteral("The database could not be opened"));
    } catch (const SQLite::Exception &error) {
        throw DatabaseFailure(error, m_writer ? sqlite3_system_errno(m_writer->getHandle()) : 0,
                              QFileInfo(m_path).absolutePath(), QStringLiteral("The database could not be opened"));
    }
}

std::unique_ptr<SQLite::Database> DatabaseStore::openReader()
{
    auto reader = std::make_unique<SQLite::Database>(m_file.toStdString(), SQLite::OPEN_READONLY,
                                                     readLockWaitMilliseconds);
    return reader;
}

DatabaseStore::~DatabaseStore()
{
    m_idleTimer.reset();
    // Their owner may be going too.
    m_stopped = nullptr;
    m_notice = nullptr;
    m_lockWaitTold = nullptr;
    // The reads posted before end first.
    m_readThread.reset();
    {
        const std::lock_guard lock(m_lockMutex);
        m_closing = true;
    }
    m_lockWake.notify_all();
    m_thread.runBlocking([this] {
        bool whole = false;
        try {
            // The window may be gone already: this runs while the process ends.
            if (!m_letGo) {
                checkFileHeld(true);
            }
            whole = !m_letGo;
        } catch (...) {
        }
        m_reader.reset();
        m_awaitedReader.reset();
        // SQLite's own close empties the log into the file, unless another
        // program reads it right now.
        closeWriter();
        if (whole) {
            m_claim->forgetHeldFile();
        }
    });
    if (m_removeAtClose) {
        for (const char *suffix : {"", "-wal", "-shm", "-notice", "-lock"}) {
            removeFileIfPresent(m_file + QLatin1String(suffix));
        }
    }
}

std::unique_ptr<DatabaseClaim> DatabaseStore::claimOrRefuse(const QString &path,
                                                           std::unique_ptr<DatabaseClaim> given)
{
    std::unique_ptr<DatabaseClaim> claim =
        given && given->isHeld() && given->databasePath() == path ? std::move(given)
                                                                   : std::make_unique<DatabaseClaim>(path);
    if (claim->heldElsewhere()) {
        throw OpenError(OpenError::Case::claimed, path);
    }
    if (!claim->isHeld()) {
        refuseUnclaimed(path, claim->error());
    }
    return claim;
}

void DatabaseStore::refuseUnclaimed(const QString &path, int error)
{
    // Opened without a claim, a second copy could open it too.
    if (error == EACCES || error == EROFS || error == EPERM) {
        throw OpenError(OpenError::Case::readOnly, path);
    }
    if (const auto which = StorageFailure::fromErrno(error)) {
        throw StorageFailure(*which, QFileInfo(path).absolutePath());
    }
    throw OpenError(OpenError::Case::unclaimable, path, qt_error_string(error));
}

void DatabaseStore::prepareConnection()
{
    SQLite::Database &db = *m_writer;
    db.exec("PRAGMA foreign_keys = ON");
    // Each operation of a queued write is a savepoint, whose journal of the
    // pages it changes would otherwise spill past 64 KiB into a temporary
    // file made and deleted at every save.
    db.exec("PRAGMA temp_store = MEMORY");
    // SQLite quietly opens a file it may not write read-only; the first write
    // of the session would fail. Asked before the log is set up, which would
    // leave its files beside this one.
    if (sqlite3_db_readonly(db.getHandle(), "main") == 1) {
        throw OpenError(OpenError::Case::readOnly, m_path);
    }
    try {
        db.exec("PRAGMA journal_mode = WAL");
    } catch (const SQLite::Exception &error) {
        // The log cannot be created beside the file.
        if ((error.getExtendedErrorCode() & 0xff) == SQLITE_READONLY) {
            throw OpenError(OpenError::Case::readOnly, m_path);
        }
        throw;
    }
    // SQLite's automatic checkpoint, in this connection, as bare SQLite
    // makes it; the log file shrinks back once it begins anew.
    db.exec("PRAGMA journal_size_limit = " + std::to_string(journalSizeLimitBytes));
    // SQLite's own threshold; its hook, which makes the checkpoint, is
    // replaced by ours.
    m_checkpointPages = db.execAndGet("PRAGMA wal_autocheckpoint").getInt();
    sqlite3_wal_hook(db.getHandle(), &DatabaseStore::logHook, this);
}

int DatabaseStore::logHook(void *context, sqlite3 *db, const char *name, int pages)
{
    auto *store = static_cast<DatabaseStore *>(context);
    // As sqlite3_wal_autocheckpoint's hook does: PASSIVE, never waiting.
    if (store->m_checkpointPages > 0 && pages >= store->m_checkpointPages
        && sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr) == SQLITE_OK) {
        store->recordStamp(store->m_watch.checkpointed(db));
    }
    return SQLITE_OK;
}

void DatabaseStore::recordStamp(const std::optional<FileWatch::Numbers> &onFile)
{
    if (onFile && m_recorded != onFile->stamp()) {
        m_recorded = onFile->stamp();
        m_claim->recordHeldFile(*m_recorded);
    }
}

void DatabaseStore::setIdleDelay(std::chrono::milliseconds delay)
{
    m_idleDelay = delay;
    if (m_idleTimer) {
        m_idleTimer->setInterval(delay);
    }
}

void DatabaseStore::armIdleCheckpoint()
{
    if (!m_idleTimer) {
        m_idleTimer = std::make_unique<QTimer>();
        m_idleTimer->setSingleShot(true);
        m_idleTimer->setInterval(m_idleDelay);
        // One more piece of work in the store's queue: a write queued
        // meanwhile waits for this one checkpoint at most.
        QObject::connect(m_idleTimer.get(), &QTimer::timeout, [this] { m_thread.post([this] { checkpointIdle(); }); });
    }
    m_idleTimer->start();
}

bool DatabaseStore::idleMomentNow()
{
    if (!m_idleTimer || !m_idleTimer->isActive()) {
        return false;
    }
    m_idleTimer->stop();
    QMetaObject::invokeMethod(m_idleTimer.get(), "timeout", Qt::DirectConnection);
    m_thread.runBlocking([] {});
    return true;
}

void DatabaseStore::checkpointIdle()
{
    if (m_letGo || !m_writer || m_refused || sqlite3_get_autocommit(m_writer->getHandle()) == 0) {
        return;
    }
    // Never into a file that is no longer the one held.
    if (!keepFile(m_watch.look(m_writer->getHandle(), m_claim->databaseDescriptor()))) {
        return;
    }
    recordStamp(m_watch.seen());
    // With no write waiting the busy handler gives up at once: a reader that
    // holds the log leaves it a PASSIVE checkpoint, as far as it can go.
    int logged = 0;
    int written = 0;
    const int result = sqlite3_wal_checkpoint_v2(m_writer->getHandle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &logged,
                                                 &written);
    recordStamp(m_watch.checkpointed(m_writer->getHandle()));
    if (result == SQLITE_BUSY || written < logged) {
        // Tried again after another moment, until the file holds the log.
        tell([this] {
            if (m_idleTimer) {
                m_idleTimer->start();
            }
        });
    }
}

int DatabaseStore::busyHandler(void *context, int count)
{
    auto *store = static_cast<DatabaseStore *>(context);
    std::unique_lock lock(store->m_lockMutex);
    if (store->lockWaitOver()) {
        return 0;
    }
    if (!store->m_toldWaiting) {
        store->m_toldWaiting = true;
        store->tellLockWait(true);
    }
    // Woken early by a retry or the store's end.
    const std::size_t step = std::min<std::size_t>(std::size_t(std::max(count, 0)), std::size(lockRetryMilliseconds) - 1);
    store->m_lockWake.wait_for(lock, std::chrono::milliseconds(lockRetryMilliseconds[step]));
    return store->lockWaitOver() ? 0 : 1;
}

std::chrono::steady_clock::time_point DatabaseStore::lockDeadline(const PendingWrite &write) const
{
    return write.queuedAt <= m_lockWaitsEndedAt ? write.queuedAt : write.lockDeadline;
}

bool DatabaseStore::lockWaitOver()
{
    if (m_closing) {
        return true;
    }
    // Over for the group as soon as one of its writes has waited all it may
    // (it then fails alone and the rest wait on), or when those who made
    // them have given every one up.
    const auto now = std::chrono::steady_clock::now();
    bool waited = false;
    for (const std::shared_ptr<PendingWrite> &write : m_group) {
        if (write->flight->givenUp()) {
            continue;
        }
        if (now >= lockDeadline(*write)) {
            return true;
        }
        waited = true;
    }
    return !waited;
}

void DatabaseStore::tellLockWait(bool waiting)
{
    tell([this, waiting] {
        if (m_lockWaitTold) {
            m_lockWaitTold(waiting);
        }
    });
}

void DatabaseStore::retryNow()
{
    m_lockWake.notify_all();
}

void DatabaseStore::endLockWaitsNow()
{
    {
        const std::lock_guard lock(m_lockMutex);
        m_lockWaitsEndedAt = std::chrono::steady_clock::now();
    }
    m_lockWake.notify_all();
}

QCoro::Task<void> DatabaseStore::applyQueued(std::function<void()> steps, Cancellation cancellation,
                                             std::chrono::steady_clock::time_point queuedAt, bool user)
{
    const auto deadline = user && m_userChangesWaitOn ? std::chrono::steady_clock::time_point::max()
                                                      : queuedAt + std::chrono::milliseconds(m_lockWait.load());
    const auto write =
        std::make_shared<PendingWrite>(PendingWrite{std::move(steps), queuedAt, deadline, m_thread.flight(), user});
    bool post = false;
    {
        const std::lock_guard lock(m_lockMutex);
        m_pending.push_back(write);
        post = !std::exchange(m_writing, true);
    }
    if (post) {
        m_thread.post([this] { writePending(); });
    }
    armIdleCheckpoint();
    co_await m_thread.await(write->flight, std::move(cancellation));
}

void DatabaseStore::writePending()
{
    for (bool first = true;; first = false) {
        {
            const std::lock_guard lock(m_lockMutex);
            m_group.clear();
            // A store that is ending leaves what waits unbegun: its queue's
            // end tells each one it was cancelled, nothing written.
            while (!m_closing && !m_pending.empty() && m_group.size() < writesPerTransactionLimit) {
                const std::shared_ptr<PendingWrite> write = m_pending.front();
                m_pending.pop_front();
                if (write->flight->givenUp()) {
                    continue;
                }
                m_group.push_back(write);
                if (write->user) {
                    break;
                }
            }
            if (m_group.empty() && (m_closing || m_pending.empty())) {
                m_writing = false;
                break;
            }
        }
        if (!first) {
            // The group before woke the threads that await its writes; one
            // the kernel put on this processor would wait for this thread's
            // next group, milliseconds, before it saw its write end.
            sched_yield();
        }
        writeGroup();
    }
    m_group.clear();
    if (std::exchange(m_toldWaiting, false)) {
        tellLockWait(false);
    }
}

void DatabaseStore::writeGroup()
{
    // The writes that waited for the lock with this group and must try again.
    const auto again = [this](std::vector<std::shared_ptr<PendingWrite>>::const_iterator from) {
        const std::lock_guard lock(m_lockMutex);
        m_pending.insert(m_pending.begin(), from, m_group.cend());
    };
    try {
        // Once saving stopped, the connection may be closed: the refusal
        // comes from here, never from it.
        checkFileHeld(true);
        if (m_refused) {
            m_writer->exec("PRAGMA query_only = ON");
        }
        // The lock is taken here, before any write: a lock that another
        // program holds is met before anything is written.
        m_writer->exec("BEGIN IMMEDIATE");
    } catch (...) {
        const std::exception_ptr failure = writeFailure(std::current_exception());
        bool closing = false;
        {
            // Set by the store's end on the thread that made it.
            const std::lock_guard lock(m_lockMutex);
            closing = m_closing;
        }
        if (closing) {
            return;
        }
        if (!isLocked(failure)) {
            for (const auto &write : m_group) {
                write->flight->end(failure);
            }
            return;
        }
        // Those whose wait is over fail; the rest wait on.
        std::vector<std::shared_ptr<PendingWrite>> over;
        {
            const std::lock_guard lock(m_lockMutex);
            const auto now = std::chrono::steady_clock::now();
            const auto waits = std::stable_partition(m_group.begin(), m_group.end(), [&](const auto &write) {
                return now < lockDeadline(*write);
            });
            over.assign(waits, m_group.end());
            m_group.erase(waits, m_group.end());
        }
        for (const auto &write : over) {
            write->flight->end(failure);
        }
        again(m_group.cbegin());
        return;
    }
    if (std::exchange(m_toldWaiting, false)) {
        tellLockWait(false);
    }
    m_wholeWrite = true;
    const auto leaving = qScopeGuard([this] {
        m_wholeWrite = false;
        m_unguarded = false;
    });
    // Each write is a savepoint of the one transaction: one that fails is
    // undone alone, and the rest commit with one sync. A write alone in it
    // is undone with the transaction.
    const bool alone = m_group.size() == 1;
    std::vector<std::shared_ptr<PendingWrite>> written;
    for (auto write = m_group.cbegin(); write != m_group.cend(); ++write) {
        if (!(*write)->flight->begin()) {
            continue;
        }
        try {
            if (alone) {
                m_unguarded = true;
                (*write)->steps();
                m_unguarded = false;
            } else {
                m_writer->exec("SAVEPOINT write");
                (*write)->steps();
                m_writer->exec("RELEASE write");
            }
            written.push_back(*write);
        } catch (...) {
            m_unguarded = false;
            const std::exception_ptr failure = writeFailure(std::current_exception());
            if (m_letGo) {
                // Saving stopped under this write (the file was found
                // replaced): none of the group is stored, and the connection
                // may be closed.
                if (m_writer && sqlite3_get_autocommit(m_writer->getHandle()) == 0) {
                    try {
                        m_writer->exec("ROLLBACK");
                    } catch (const SQLite::Exception &) {
                    }
                }
                for (auto undone = m_group.cbegin(); undone != m_group.cend(); ++undone) {
                    (*undone)->flight->end(failure);
                }
                return;
            }
            if (alone) {
                if (sqlite3_get_autocommit(m_writer->getHandle()) == 0) {
                    try {
                        m_writer->exec("ROLLBACK");
                    } catch (const SQLite::Exception &) {
                    }
                }
                (*write)->flight->end(failure);
                return;
            }
            if (sqlite3_get_autocommit(m_writer->getHandle()) != 0) {
                // SQLite ended the transaction (a full disk, an I/O error):
                // the writes before this one went with it.
                (*write)->flight->end(failure);
                for (const auto &undone : written) {
                    undone->flight->end(failure);
                }
                again(write + 1);
                return;
            }
            try {
                m_writer->exec("ROLLBACK TO write");
                m_writer->exec("RELEASE write");
            } catch (const SQLite::Exception &) {
                // The savepoint never began; the transaction is as it was.
            }
            (*write)->flight->end(failure);
        }
    }
    std::exception_ptr failure;
    try {
        stamp();
        m_writer->exec("COMMIT");
    } catch (...) {
        failure = writeFailure(std::current_exception());
        // Closed when the failure found the file copied over.
        if (m_writer && sqlite3_get_autocommit(m_writer->getHandle()) == 0) {
            try {
                m_writer->exec("ROLLBACK");
            } catch (const SQLite::Exception &) {
            }
        }
    }
    for (const auto &write : written) {
        write->flight->end(failure);
    }
}

std::exception_ptr DatabaseStore::writeFailure(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseFailure &) {
        return std::current_exception();
    } catch (const SQLite::Exception &failure) {
        try {
            checkCopiedOver(failure);
            throwFailure(failure, true, m_writer ? m_writer->getHandle() : nullptr);
        } catch (...) {
            return std::current_exception();
        }
    } catch (...) {
        return std::current_exception();
    }
}

DatabaseStore::Prepared::~Prepared()
{
    if (!m_owned) {
        // A kept read left open would hold the log from being checkpointed.
        m_statement->tryReset();
        try {
            m_statement->clearBindings();
        } catch (const SQLite::Exception &) {
            // Never fails in SQLite; the next use binds every value anyway.
        }
    }
}

DatabaseStore::Prepared DatabaseStore::prepared(const char *query)
{
    if (!m_thread.isCurrent()) {
        return Prepared(db(), query);
    }
    auto &kept = m_prepared[query];
    if (!kept) {
        kept = std::make_unique<SQLite::Statement>(*m_writer, query);
    }
    return Prepared(*kept);
}

void DatabaseStore::closeWriter()
{
    m_prepared.clear();
    m_writer.reset();
}

void DatabaseStore::stamp()
{
    SQLite::Database &db = *m_writer;
    const auto stored = std::uint32_t(db.execAndGet("PRAGMA user_version").getInt());
    // Signed in the header; read back as the same 32 bits.
    db.exec("PRAGMA application_id = " + std::to_string(std::int32_t(m_watch.id())) + "; PRAGMA user_version = "
            + std::to_string(std::int32_t(m_watch.nextCounter(stored))));
}

void DatabaseStore::checkFileHeld(bool writing)
{
    if (!m_letGo && writing && sqlite3_get_autocommit(m_writer->getHandle()) != 0
        && keepFile(m_watch.look(m_writer->getHandle(), m_claim->databaseDescriptor()))) {
        // Another program's checkpoint may have moved page 1.
        recordStamp(m_watch.seen());
    }
    if (m_letGo && writing) {
        throw ReplacedError(m_path, m_removed, m_keptAs, m_reopenFailure, m_kept);
    }
}

bool DatabaseStore::keepFile(FileWatch::Standing standing)
{
    using Standing = FileWatch::Standing;
    switch (standing) {
    case Standing::held:
        return true;
    case Standing::otherFile:
        // The very bytes of the one held: the log beside the path is its own too.
        if (m_watch.mayJoinPath(m_writer->getHandle())
            && !FileWatch::heldByAnotherProcess(m_claim->databaseDescriptor())) {
            try {
                reconnect();
                return true;
            } catch (const std::exception &error) {
                letFileGo(std::nullopt, false, errorDescription(error));
                return false;
            }
        }
        stopSaving(false);
        return false;
    case Standing::gone: {
        // Nothing is at the path: the library is written back there and
        // saving goes on in it.
        const QString nextStart = QStringLiteral("The database file %1 was removed by another program while "
                                                 "obrel was using it. The library was written back to it.")
                                      .arg(m_file);
        if (!FileWatch::heldByAnotherProcess(m_claim->databaseDescriptor())
            && keepSessionAs(m_file, nextStart, true)) {
            try {
                reconnect();
            } catch (const std::exception &error) {
                letFileGo(std::nullopt, false, errorDescription(error));
                return false;
            }
            tell([this, nextStart] {
                if (m_notice) {
                    m_notice(QStringLiteral("The database file %1 was removed by another program while obrel was "
                                            "using it. The library was written back to it, and obrel goes on "
                                            "saving there.")
                                 .arg(m_file));
                    // Said: the next start need not.
                    LibraryNotices::clearPending(m_file, nextStart);
                }
            });
            keepStep(KeepStep::said);
            return true;
        }
        stopSaving(true);
        return false;
    }
    case Standing::copiedOver:
        // The file's pages outside the log are another file's now: only the
        // log holds the session, and nothing of it is checkpointed.
        closeKeepingLog();
        keepLogAside(false);
        return false;
    }
    return true;
}

void DatabaseStore::checkCopiedOver(const SQLite::Exception &error)
{
    const int code = error.getErrorCode() & 0xff;
    if (m_letGo || !m_thread.isCurrent() || (code != SQLITE_CORRUPT && code != SQLITE_NOTADB)) {
        return;
    }
    if (!keepFile(m_watch.look(m_writer->getHandle(), m_claim->databaseDescriptor()))) {
        throw ReplacedError(m_path, m_removed, m_keptAs, m_reopenFailure, m_kept);
    }
}

bool DatabaseStore::keepSessionAs(const QString &target, const QString &notice, bool onlyIfFree)
{
    // A start finds it if this process ends before the rename: the only
    // whole copy of the library may be this one.
    const QString partial = m_file + QStringLiteral(".partial-") + uuidLower(QUuid::createUuid());
    try {
        {
            SQLite::Database copy(partial.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Backup backup(copy, *m_writer);
            int result = backup.executeStep(1);
            keepStep(KeepStep::copying);
            if (result != SQLITE_DONE) {
                result = backup.executeStep(-1);
            }
            if (result != SQLITE_DONE) {
                throw SQLite::Exception("The session could not be copied.", SQLITE_ERROR);
            }
        }
        // Pended first: a process ended right after the rename still says
        // where the copy went; ended before it, the next start finds the copy.
        LibraryNotices::pend(m_file, notice, partial);
        keepStep(KeepStep::copied);
        const QByteArray from = QFile::encodeName(partial);
        const QByteArray to = QFile::encodeName(target);
        const int renamed = onlyIfFree ? ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(),
                                                     RENAME_NOREPLACE)
                                       : ::rename(from.constData(), to.constData());
        if (renamed != 0) {
            throw std::system_error(errno, std::generic_category());
        }
        keepStep(KeepStep::placed);
        return true;
    } catch (const std::exception &) {
        LibraryNotices::dropPendingFor(m_file, partial);
        for (const char *suffix : {"", "-journal"}) {
            removeFileIfPresent(partial + QLatin1String(suffix));
        }
        return false;
    }
}

void DatabaseStore::stopSaving(bool removed)
{
    // A session that holds nothing of its own, under which another copy of
    // the library took the path, keeps nothing and says nothing at the next
    // start. Under another program's file, the held one may be the only
    // copy of the library.
    std::optional<QString> kept;
    QString nextStart;
    if (m_watch.changed() || removed || !m_watch.pathBearsAStamp()) {
        kept = StartFindings::keptChangesPath(m_file);
        nextStart = LibraryNotices::replacedKept(m_file, *kept);
        if (!keepSessionAs(*kept, nextStart)) {
            closeKeepingLog();
            keepLogAside(removed);
            return;
        }
    }
    {
        // Our frames go into our own inode, and the log beside the path,
        // which a program opening the file there would read, holds none.
        const std::lock_guard gate(m_gate);
        try {
            m_writer->exec("PRAGMA wal_checkpoint(TRUNCATE)");
        } catch (const SQLite::Exception &) {
        }
    }
    // From here on the log beside the path may be another program's: SQLite's
    // close leaves it where it is.
    int persist = 1;
    sqlite3_file_control(m_writer->getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    m_writer->exec("PRAGMA journal_size_limit = -1");
    letFileGo(kept, removed, std::nullopt, ReplacedError::Kept::changes, nextStart);
    if (kept) {
        keepStep(KeepStep::said);
    }
}

void DatabaseStore::keepLogAside(bool removed)
{
    const auto kept = m_watch.setLogAside();
    if (!kept && !m_watch.changed()) {
        letFileGo(std::nullopt, removed);
        return;
    }
    // Said by the next start too, unless said now: a quit has no one to tell.
    const QString nextStart =
        kept ? LibraryNotices::replacedLogKept(m_file, *kept) : LibraryNotices::replacedLost(m_file);
    LibraryNotices::pend(m_file, nextStart);
    letFileGo(kept, removed, std::nullopt, ReplacedError::Kept::logOnly, nextStart);
}

void DatabaseStore::closeKeepingLog()
{
    const std::lock_guard gate(m_gate);
    m_reader.reset();
    {
        const std::lock_guard awaitedGate(m_awaitedGate);
        m_awaitedReader.reset();
    }
    if (!m_writer) {
        return;
    }
    // SQLite would delete the log by its name, and closing would checkpoint
    // it into whatever file is at the path now.
    int persist = 1;
    sqlite3_file_control(m_writer->getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_db_config(m_writer->getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    closeWriter();
}

void DatabaseStore::reconnect()
{
    closeKeepingLog();
    if (!m_claim->holdDatabaseFile(m_file)) {
        throw OpenError(OpenError::Case::claimed, m_path);
    }
    const std::lock_guard gate(m_gate);
    m_writer = std::make_unique<SQLite::Database>(connect(m_file));
    prepareConnection();
    sqlite3_busy_handler(m_writer->getHandle(), &DatabaseStore::busyHandler, this);
    m_watch.begin(m_writer->getHandle(), m_claim->databaseDescriptor());
    m_reader = openReader();
    {
        const std::lock_guard awaitedGate(m_awaitedGate);
        m_awaitedReader = openReader();
    }
    m_recorded.reset();
    recordStamp(m_watch.seen());
}

void DatabaseStore::letFileGo(const std::optional<QString> &keptAs, bool removed,
                              const std::optional<QString> &reopenFailure, ReplacedError::Kept kept,
                              const QString &nextStart)
{
    {
        // Read under it by a read that finds the reader closed.
        const std::lock_guard gate(m_gate);
        m_removed = removed;
        m_keptAs = keptAs;
        m_kept = kept;
        m_reopenFailure = reopenFailure;
    }
    m_letGo = true;
    const ReplacedError error(m_path, removed, keptAs, reopenFailure, kept);
    tell([this, error, nextStart] {
        if (m_stopped) {
            m_stopped(error);
            // Said: the next start need not.
            if (!nextStart.isEmpty()) {
                LibraryNotices::clearPending(m_file, nextStart);
            }
        }
    });
}

void DatabaseStore::tell(std::function<void()> told)
{
    m_thread.tellHome(std::move(told));
}

void DatabaseStore::throwFailure(const SQLite::Exception &error, bool writing, sqlite3 *handle) const
{
    int systemErrno = handle ? sqlite3_system_errno(handle) : 0;
    // The connection's error number may be a later call's; the files keep
    // the one of their own last failure (a write to the log, as a rule).
    if (handle && !StorageFailure::fromErrno(systemErrno)) {
        int last = 0;
        sqlite3_file *log = nullptr;
        if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) == SQLITE_OK && log
            && log->pMethods && log->pMethods->xFileControl(log, SQLITE_FCNTL_LAST_ERRNO, &last) == SQLITE_OK
            && StorageFailure::fromErrno(last)) {
            systemErrno = last;
        } else if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_LAST_ERRNO, &last) == SQLITE_OK
                   && StorageFailure::fromErrno(last)) {
            systemErrno = last;
        }
    }
    throw DatabaseFailure(error, systemErrno, QFileInfo(m_path).absolutePath(),
                          writing ? QStringLiteral("The change could not be saved")
                                  : QStringLiteral("The database could not be read"));
}

void DatabaseStore::refuseWrites()
{
    // Writes still waiting are refused too; the one under way, if any, is
    // never waited for here.
    m_refused = true;
    m_thread.post([this] {
        if (m_writer) {
            m_writer->exec("PRAGMA query_only = ON");
        }
    });
}
QString DatabaseStore::liveFilePath()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (locations.isEmpty() || locations.first().isEmpty()) {
        throw StoreError(StoreError::Case::applicationSupportUnavailable);
    }
    return locations.first() + QStringLiteral("/obrel/obrel.sqlite");
}

std::unique_ptr<DatabaseClaim> DatabaseStore::claimLive()
{
    const QString databaseFile = liveFilePath();
    try {
        createPrivateFolder(QFileInfo(databaseFile).path());
    } catch (const std::filesystem::filesystem_error &) {
        // No lock file can be made; live() says why the file cannot be opened.
    }
    return std::make_unique<DatabaseClaim>(databaseFile);
}

std::unique_ptr<DatabaseStore> DatabaseStore::live(std::unique_ptr<DatabaseClaim> claim)
{
    const QString databaseFile = liveFilePath();
    const QString folder = QFileInfo(databaseFile).path();
    const QString applicationSupport = QFileInfo(folder).path();
    // A folder that cannot be made or written, or a full disk, is said in the
    // user's words; the message of temporary storage carries it.
    try {
        createPrivateFolder(folder);
        // Claimed before the earlier product's file is copied in: another
        // process may be copying it right now.
        if (!claim || !claim->isHeld() || claim->databasePath() != databaseFile) {
            claim = std::make_unique<DatabaseClaim>(databaseFile);
        }
        if (claim->heldElsewhere()) {
            throw OpenError(OpenError::Case::claimed, databaseFile);
        }
        if (!claim->isHeld()) {
            refuseUnclaimed(databaseFile, claim->error());
        }
        copyLegacyDatabase(applicationSupport, databaseFile);
        return std::make_unique<DatabaseStore>(databaseFile, SystemClock::shared(), std::move(claim));
    } catch (const std::filesystem::filesystem_error &error) {
        if (const auto which = StorageFailure::fromErrno(error.code().value())) {
            throw StorageFailure(*which, folder);
        }
        throw;
    } catch (const SQLite::Exception &error) {
        if (auto failure = startFailure(error, databaseFile)) {
            throw *failure;
        }
        throw;
    }
}

std::optional<StorageFailure> DatabaseStore::startFailure(const SQLite::Exception &error, const QString &file)
{
    const int code = error.getExtendedErrorCode() > 0 ? error.getExtendedErrorCode() : error.getErrorCode();
    const auto *failure = dynamic_cast<const DatabaseFailure *>(&error);
    const int systemErrno = failure ? failure->systemErrno() : 0;
    const QString folder = QFileInfo(file).absolutePath();
    // The system's reason, when it is one the user can act on.
    if (const auto which = StorageFailure::fromErrno(systemErrno)) {
        return StorageFailure(*which, folder);
    }
    switch (code & 0xff) {
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
        // Another cause, or none known: not a folder that cannot be written.
        return StorageFailure(StorageFailure::Case::cannotOpen, file);
    default:
        if (const auto which = StorageFailure::fromSQLite(code, systemErrno)) {
            return StorageFailure(*which, folder);
        }
        return std::nullopt;
    }
}

std::unique_ptr<DatabaseStore> DatabaseStore::temporary()
{
    const QString file = QDir::tempPath() + QStringLiteral("/obrel-") + uuidUpper(QUuid::createUuid())
        + QStringLiteral(".sqlite");
    auto store = std::make_unique<DatabaseStore>(file);
    store->m_removeAtClose = true;
    return store;
}

DatabaseStore::Opening DatabaseStore::openLiveOrTemporary(std::unique_ptr<DatabaseClaim> claim)
{
    try {
        auto store = live(std::move(claim));
        auto notice = store->openingNotice();
        return Opening{std::move(store), std::move(notice)};
    } catch (const std::exception &liveError) {
        // Another copy has the file: a session on an empty temporary file
        // would look like a lost library.
        if (const auto *open = dynamic_cast<const OpenError *>(&liveError);
            open && open->which() == OpenError::Case::claimed) {
            throw;
        }
        const QString message =
            QStringLiteral("The local database could not be opened. This session is using temporary storage: ")
            + errorDescription(liveError);
        try {
            return Opening{temporary(), message};
        } catch (const std::exception &temporaryError) {
            throw std::runtime_error("Unable to initialize obrel storage: "
                                     + errorDescription(temporaryError).toStdString());
        }
    }
}

void DatabaseStore::copyLegacyDatabase(const QString &applicationSupport, const QString &databaseFile)
{
    if (QFileInfo::exists(databaseFile)) {
        return;
    }
    const QString legacyFile = applicationSupport + QStringLiteral("/Quorvane/Quorvane.sqlite");
    if (!QFileInfo::exists(legacyFile)) {
        return;
    }

    // Copying the three files one by one can pair a main file with a newer or
    // missing log. The backup reads one consistent snapshot, log included.
    const QString partial = databaseFile + QStringLiteral(".copy-") + uuidLower(QUuid::createUuid());
    const QString staging = partial + QStringLiteral(".source");
    const auto removeWorkFiles = [&] {
        for (const QString &base : {partial, staging}) {
            for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
                removeFileIfPresent(base + QLatin1String(suffix));
            }
        }
    };
    try {
        std::string source;
        int sourceFlags = SQLite::OPEN_READONLY;
        if (QFileInfo::exists(legacyFile + QStringLiteral("-shm"))
            && QFileInfo::exists(legacyFile + QStringLiteral("-wal"))) {
            // Possibly still open elsewhere: read through its shared memory,
            // without writing to it.
            source = readOnlyUri(legacyFile);
            sourceFlags |= SQLite::OPEN_URI;
        } else {
            // Nobody has it open, but SQLite would create the missing log or
            // shared-memory file beside it: read a private copy instead.
            std::filesystem::copy_file(fileSystemPath(legacyFile), fileSystemPath(staging));
            if (QFileInfo::exists(legacyFile + QStringLiteral("-wal"))) {
                std::filesystem::copy_file(fileSystemPath(legacyFile + QStringLiteral("-wal")),
                                           fileSystemPath(staging + QStringLiteral("-wal")));
            }
            source = staging.toStdString();
        }
        {
            SQLite::Database from(source, sourceFlags);
            SQLite::Database destination(partial.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Backup backup(destination, from);
            const int result = backup.executeStep(-1);
            if (result != SQLITE_DONE) {
                throw SQLite::Exception("The earlier database could not be copied.", result);
            }
        }
        // A log left beside a missing main file would be replayed into the
        // copy; it belongs to no database any more.
        removeFileIfPresent(databaseFile + QStringLiteral("-wal"));
        removeFileIfPresent(databaseFile + QStringLiteral("-shm"));
        std::filesystem::rename(fileSystemPath(partial), fileSystemPath(databaseFile));
    } catch (...) {
        removeWorkFiles();
        throw;
    }
    removeWorkFiles();
}

bool isStorageFailure(const std::exception &error)
{
    if (dynamic_cast<const DatabaseStore::ReplacedError *>(&error)
        || dynamic_cast<const DatabaseStore::OpenError *>(&error) || dynamic_cast<const StorageFailure *>(&error)) {
        return true;
    }
    const auto *database = dynamic_cast<const SQLite::Exception *>(&error);
    if (!database) {
        return false;
    }
    const auto *failure = dynamic_cast<const DatabaseFailure *>(database);
    const int code =
        database->getExtendedErrorCode() > 0 ? database->getExtendedErrorCode() : database->getErrorCode();
    return StorageFailure::fromSQLite(code, failure ? failure->systemErrno() : 0).has_value();
}

std::optional<StorageFailure> storageFailure(const std::exception &error, const QString &lead)
{
    if (const auto *failure = dynamic_cast<const DatabaseFailure *>(&error)) {
        const int code =
            failure->getExtendedErrorCode() > 0 ? failure->getExtendedErrorCode() : failure->getErrorCode();
        if (const auto which = StorageFailure::fromSQLite(code, failure->systemErrno())) {
            return StorageFailure(*which, failure->folder(), lead);
        }
    }
    return std::nullopt;
}

bool isStorageFailure(const std::exception_ptr &error)
{
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return isStorageFailure(e);
    } catch (...) {
        return false;
    }
}

} // namespace obrel
