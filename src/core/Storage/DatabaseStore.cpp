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
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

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

// An SQLite file whose header carries a library id, as every start of obrel
// stamps one. Read by a descriptor of its own: not SQLite's inode.
bool holdsALibrary(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char header[72] = {};
    const bool read = ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header);
    ::close(fd);
    constexpr char magic[] = "SQLite format 3";
    return read && std::memcmp(header, magic, sizeof magic) == 0
           && (header[68] | header[69] | header[70] | header[71]) != 0;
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
        return message;
    }
    switch (m_kept) {
    case Kept::changes:
        return message + QStringLiteral(" The changes of this session were kept as %1.").arg(*m_keptAs);
    case Kept::asFound:
        return message + QStringLiteral(" The library as this session found it was kept as %1.").arg(*m_keptAs);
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
// yet, so a moment; writes later wait longer, in their queue.
constexpr int openLockWaitMilliseconds = 5000;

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

DatabaseStore::DatabaseStore(const QString &path, const Clock &clock, std::unique_ptr<DatabaseClaim> claim)
    : m_claim(claimOrRefuse(path, std::move(claim)))
    , m_path(path)
    , m_file(DatabaseCustody::realPath(path))
    , m_clock(clock)
    , m_custody(m_file)
    , m_identity(m_file)
    , m_db(openFile())
{
    try {
        if (m_replaying) {
            checkReplay();
        } else {
            prepareConnection();
        }
        const DatabaseMigrator migrator = makeMigrator();
        if (!migrator.unknownMigrations(m_db).isEmpty()) {
            throw OpenError(OpenError::Case::newerVersion, path);
        }
        migrator.migrate(m_db);
        try {
            stampIdentity(true);
        } catch (const SQLite::Exception &error) {
            // Another program's write lock outlasted the open's wait: this
            // start's id is stamped before its first write instead.
            if ((error.getErrorCode() & 0xff) != SQLITE_BUSY) {
                throw;
            }
            m_stampPending = true;
        }
        // The log, if any, lies over the file as it is.
        const auto [id, counter] = latestNumbers();
        m_identity.beginHistory(id, counter, m_db.getHandle());
        if (!m_stampPending) {
            // Else the same lock would hold the start up once more: ended at
            // the next open.
            endInterruptedRuns();
        }
        // Opening may wait for a lock; from here on calls come from the UI thread.
        m_db.setBusyTimeout(busyTimeoutMilliseconds);
        holdFile();
        m_openingNotice = m_notices.take(m_file);
    } catch (const DatabaseFailure &error) {
        m_notices.keepForNextStart(m_file);
        // Whatever step met it (a lock another program holds on the whole
        // file, say), the start is what failed.
        throw DatabaseFailure(error, error.systemErrno(), error.folder(),
                              QStringLiteral("The database could not be opened"));
    } catch (const SQLite::Exception &error) {
        m_notices.keepForNextStart(m_file);
        throw DatabaseFailure(error, sqlite3_system_errno(m_db.getHandle()), QFileInfo(m_path).absolutePath(),
                              QStringLiteral("The database could not be opened"));
    } catch (...) {
        m_notices.keepForNextStart(m_file);
        throw;
    }
}

DatabaseStore::~DatabaseStore()
{
    // Their owner may be going too.
    m_stopped = nullptr;
    m_notice = nullptr;
    m_idleTimer.stop();
    m_checkpointer.detach();
    if (m_letGo) {
        return;
    }
    try {
        if (!keepFile(standing(FileIdentity::Look::quit))) {
            return;
        }
        // The file alone holds everything after a quit, unless another
        // program reads it right now (then SQLite's close, or that program's,
        // checkpoints it).
        checkpointTruncating();
        m_db = SQLite::Database(":memory:", SQLite::OPEN_READWRITE);
    } catch (...) {
        return;
    }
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

SQLite::Database DatabaseStore::openFile()
{
    try {
        // Claimed: no other start writes beside the file meanwhile.
        const bool keptWriteBack = StartFindings::takeUpWriteBacks(m_file, m_notices);
        const bool fileWasThere = QFileInfo::exists(m_file);
        if (!m_claim->holdDatabaseFile(m_file)) {
            throw OpenError(OpenError::Case::claimed, m_path);
        }
        // A library was there before: its lock file, or a copy of it kept beside.
        m_replaying = m_custody.checkBeforeOpen(m_claim->databaseDescriptor(), fileWasThere,
                                                m_claim->foundLockFile() || keptWriteBack, m_notices);
        return connect(m_file);
    } catch (...) {
        m_notices.keepForNextStart(m_file);
        throw;
    }
}

void DatabaseStore::prepareConnection()
{
    m_db.exec("PRAGMA foreign_keys = ON");
    // Each operation of a queued write is a savepoint, whose journal of the
    // pages it changes would otherwise spill past 64 KiB into a temporary
    // file made and deleted at every save (a snapshot's competitors: over a
    // megabyte), on the disk the save then syncs its log to.
    m_db.exec("PRAGMA temp_store = MEMORY");
    // SQLite quietly opens a file it may not write read-only; the first write
    // of the session would fail. Asked before the log is set up, which would
    // leave its files beside this one.
    if (sqlite3_db_readonly(m_db.getHandle(), "main") == 1) {
        throw OpenError(OpenError::Case::readOnly, m_path);
    }
    try {
        m_db.exec("PRAGMA journal_mode = WAL");
    } catch (const SQLite::Exception &error) {
        // The log cannot be created beside the file.
        if ((error.getExtendedErrorCode() & 0xff) == SQLITE_READONLY) {
            throw OpenError(OpenError::Case::readOnly, m_path);
        }
        throw;
    }
    // SQLite's automatic checkpoint, made off this thread.
    sqlite3_wal_hook(m_db.getHandle(), &DatabaseStore::walHook, this);
}

void DatabaseStore::checkReplay()
{
    try {
        prepareConnection();
        if (FileIdentity::logBelongs(m_db.getHandle())) {
            return;
        }
    } catch (const SQLite::Exception &error) {
        // What SQLite cannot read through the log is no file of the log's.
        const int code = error.getErrorCode() & 0xff;
        if (code != SQLITE_CORRUPT && code != SQLITE_NOTADB) {
            throw;
        }
    }
    // Nothing of the log has reached the file yet: closed without a
    // checkpoint, the file is as it was.
    closeKeepingLog();
    if (!m_custody.setReplayAside(m_notices)) {
        // Opened again, SQLite would replay it into a file it does not belong to.
        throw OpenError(OpenError::Case::foreignLog, m_path);
    }
    m_db = connect(m_file);
    prepareConnection();
}

void DatabaseStore::stamp()
{
    // Signed in the header; read back as the same 32 bits. The id too: after
    // another program's application_id, this start's is taken up again.
    m_db.exec("PRAGMA application_id = " + std::to_string(std::int32_t(m_identity.id())) + "; PRAGMA user_version = "
              + std::to_string(std::int32_t(m_identity.nextCounter())));
}

std::pair<std::uint32_t, std::uint32_t> DatabaseStore::latestNumbers()
{
    return {std::uint32_t(m_db.execAndGet("PRAGMA application_id").getInt()),
            std::uint32_t(m_db.execAndGet("PRAGMA user_version").getInt())};
}

void DatabaseStore::stampIdentity(bool fresh)
{
    // The file's numbers as they are go into the log first: a log that
    // begins here begins with them, so a crash's log names the file it went
    // on from, also when no checkpoint of this start reached the file.
    const auto current = [this] {
        return std::pair{std::uint32_t(m_db.execAndGet("PRAGMA application_id").getInt()),
                         std::uint32_t(m_db.execAndGet("PRAGMA user_version").getInt())};
    };
    {
        SQLite::Transaction transaction(m_db, SQLite::TransactionBehavior::IMMEDIATE);
        m_db.exec("PRAGMA user_version = " + std::to_string(std::int32_t(current().second)));
        transaction.commit();
    }
    // Then an id of this start's own: a copy edited at another start (on a
    // second machine, say) carries another, and is never taken for this
    // history.
    SQLite::Transaction transaction(m_db, SQLite::TransactionBehavior::IMMEDIATE);
    const auto [previous, counter] = current();
    std::uint32_t id = fresh ? 0 : m_identity.id();
    while (id == 0 || (fresh && id == previous)) {
        id = QRandomGenerator::system()->generate();
    }
    m_db.exec("PRAGMA application_id = " + std::to_string(std::int32_t(id)));
    // A start counts on from the file; the same start from its own count.
    const std::uint32_t next = fresh ? counter + 1 : m_identity.nextCounter();
    m_db.exec("PRAGMA user_version = " + std::to_string(std::int32_t(next)));
    transaction.commit();
}

void DatabaseStore::holdFile()
{
    sqlite3 *handle = m_db.getHandle();
    // Emptied as far as no reader keeps part of the log; what page 1 says
    // then is known from here on.
    const bool emptied = checkpointTruncating();
    // A crash's log replayed into the file holds changes of the user's.
    m_onlyLooked = emptied && !m_replaying;
    const auto [id, counter] = latestNumbers();
    m_identity.beginHistory(id, counter, handle);
    m_custody.noteLogFiles();
    m_checkpointer.attach(m_file, m_claim->databaseDescriptor(), m_identity);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(idleCheckpointMilliseconds);
    QObject::connect(&m_idleTimer, &QTimer::timeout, [this] { checkpointWhenIdle(); });
    QObject::connect(&m_checkpointer, &Checkpointer::checkpointed,
                     [this](Checkpointer::Mode mode, bool emptied, bool refused) {
                         checkpointed(mode == Checkpointer::Mode::truncate, emptied, refused);
                     });
    QObject::connect(&m_checkpointer, &Checkpointer::passEnded, [this] { m_queue.wake(); });
    m_queue.setGiveWay([this](const WriteOwner &owner) { return giveWayToCheckpoint(owner); });
}

std::chrono::milliseconds DatabaseStore::giveWayToCheckpoint(const WriteOwner &owner)
{
    // The log begins anew only at a write that begins once the whole log is
    // in the file: saves back to back would always begin while a pass still
    // copies, and the log would only grow. The program's own writes wait
    // for the passes to end, however long their syncs take, as SQLite's
    // own commit waits for its automatic checkpoint; never a user's change,
    // nor a write one waits behind. Asked again at each pass's end; the
    // interval only bounds a wake that never comes.
    if (owner.user || m_letGo || !m_checkpointer.checkpointing() || !m_queue.waitingChanges().isEmpty()) {
        return std::chrono::milliseconds::zero();
    }
    return WriteQueue::retryInterval;
}

bool DatabaseStore::checkpointTruncating()
{
    sqlite3 *handle = m_db.getHandle();
    const auto writing = m_identity.writingFile();
    // Gives up at once where a reader keeps part of the log.
    sqlite3_busy_timeout(handle, 0);
    const int result = sqlite3_wal_checkpoint_v2(handle, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    m_db.setBusyTimeout(busyTimeoutMilliseconds);
    m_identity.checkpointed(handle);
    return result == SQLITE_OK;
}

int DatabaseStore::walHook(void *context, sqlite3 *, const char *, int frames)
{
    auto *store = static_cast<DatabaseStore *>(context);
    // SQLite's automatic checkpoint, passive as its own, off this thread.
    if (frames >= Checkpointer::restartFrames) {
        store->m_checkpointer.request(Checkpointer::Mode::passive);
    }
    return SQLITE_OK;
}

void DatabaseStore::wrote()
{
    m_onlyLooked = false;
    m_identity.committed();
    if (QCoreApplication::instance()) {
        m_idleTimer.start();
    }
}

void DatabaseStore::checkpointed(bool idle, bool emptied, bool refused)
{
    if (m_letGo) {
        return;
    }
    if (refused) {
        // The file is no longer the one held: acted on now, not at the next
        // write, and said through the stopped handler.
        try {
            checkFileHeld(true);
        } catch (const std::exception &) {
        }
        // Another program's commit explained what the pass could not: tried again.
        if (!m_letGo && idle && !m_idleTimer.isActive()) {
            m_idleTimer.start();
        }
        return;
    }
    if (idle && !emptied && !m_idleTimer.isActive()) {
        // A reader or a write kept part of the log: the next idle moment tries again.
        m_idleTimer.start();
    }
}

bool DatabaseStore::idleCheckpointNow()
{
    if (!m_idleTimer.isActive()) {
        return false;
    }
    // As a single-shot timer times out: stopped, then its signal.
    m_idleTimer.stop();
    return QMetaObject::invokeMethod(&m_idleTimer, "timeout", Qt::DirectConnection);
}

void DatabaseStore::checkpointWhenIdle()
{
    if (m_letGo || sqlite3_get_autocommit(m_db.getHandle()) == 0) {
        return;
    }
    m_checkpointer.request(Checkpointer::Mode::truncate);
}

void DatabaseStore::checkFileHeld(bool writing)
{
    if (!m_letGo && writing) {
        keepFile(standing());
    }
    if (m_letGo) {
        throw ReplacedError(m_path, m_removed, m_keptAs, m_reopenFailure, m_kept);
    }
    if (writing && sqlite3_get_autocommit(m_db.getHandle()) != 0) {
        if (m_stampPending) {
            stampBeforeWrite(true);
        } else if (const auto [id, counter] = latestNumbers(); !m_identity.isOwn(id, counter)) {
            // Another program's numbers go into the log as they are before
            // this start's: a log that begins here begins on the file they left.
            stampBeforeWrite(false);
        }
    }
}

void DatabaseStore::stampBeforeWrite(bool fresh)
{
    try {
        const auto writer = m_checkpointer.writing();
        stampIdentity(fresh);
    } catch (const SQLite::Exception &error) {
        // Met as the write itself would meet it (a lock the queue waits out).
        throwFailure(error, true);
    }
    m_stampPending = false;
    const auto [id, counter] = latestNumbers();
    m_identity.beginHistory(id, counter, m_db.getHandle());
}

FileIdentity::Standing DatabaseStore::standing(FileIdentity::Look look)
{
    return m_identity.standing(m_claim->databaseDescriptor(), m_db.getHandle(), look);
}

bool DatabaseStore::keepFile(FileIdentity::Standing standing)
{
    try {
        return followFile(standing);
    } catch (const std::exception &error) {
        if (m_letGo) {
            throw;
        }
        // Closed to be opened anew and not reopened (claimed meanwhile, or
        // refused): the log stays beside the file it belongs to.
        letFileGo(std::nullopt, false, errorDescription(error));
        return false;
    }
}

void DatabaseStore::checkCopiedOver(const SQLite::Exception &error)
{
    const int code = error.getErrorCode() & 0xff;
    if (m_letGo || (code != SQLITE_CORRUPT && code != SQLITE_NOTADB)) {
        return;
    }
    if (!keepFile(standing())) {
        throw ReplacedError(m_path, m_removed, m_keptAs, m_reopenFailure, m_kept);
    }
}

bool DatabaseStore::followFile(FileIdentity::Standing standing)
{
    using Standing = FileIdentity::Standing;
    const int descriptor = m_claim->databaseDescriptor();
    switch (standing) {
    case Standing::held:
        return true;
    case Standing::moved: {
        const QString where = FileIdentity::whereNow(descriptor);
        if (where.isEmpty() || where == m_file) {
            return true;
        }
        // The log stays under the old name: emptied into the file first, it
        // need not follow, and the file is opened where it is now.
        if (sqlite3_get_autocommit(m_db.getHandle()) != 0 && checkpointTruncating()) {
            const QString from = m_file;
            closeKeepingLog();
            m_custody.removeOwnLog();
            m_file = where;
            m_custody.moveTo(where);
            m_identity.moveTo(where);
            reconnect();
            if (m_notice) {
                m_notice(QStringLiteral("The database file %1 was moved by another program to %2. obrel goes on "
                                        "saving to it there.")
                             .arg(from, where));
            }
        }
        // Else SQLite goes on writing the inode wherever it is, and the next
        // write tries again.
        return true;
    }
    case Standing::replacedUnjudged:
        // Writes go on into the log, kept whatever the file is; the
        // checkpointing thread compares it, and the pass it refuses says.
        // Another program going on with the old file is not followed anyway.
        if (!DatabaseCustody::heldByAnotherProcess(descriptor)) {
            m_checkpointer.request(Checkpointer::Mode::truncate);
            return true;
        }
        stopSaving(false);
        return false;
    case Standing::replacedByOwnCopy:
        // The log left beside the path is the new inode's too, unless
        // another program goes on using it with the old one.
        if (!DatabaseCustody::heldByAnotherProcess(descriptor)) {
            reconnect();
            return true;
        }
        stopSaving(false);
        return false;
    case Standing::removed:
        // Written back where it was, and saving goes on there.
        if (const QString nextStart = QStringLiteral("The database file %1 was removed by another program while "
                                                     "obrel was using it. The library was written back to it.")
                                          .arg(m_file);
            !DatabaseCustody::heldByAnotherProcess(descriptor) && keepSessionAs(m_file, nextStart)) {
            closeKeepingLog();
            m_custody.removeOwnLog();
            keepStep(KeepStep::logRemoved);
            reconnect();
            if (m_notice) {
                m_notice(QStringLiteral("The database file %1 was removed by another program while obrel was using "
                                        "it. The library was written back to it, and obrel goes on saving there.")
                             .arg(m_file));
                // Said: the next start need not.
                LibraryNotices::clearPending(m_file, nextStart);
            }
            keepStep(KeepStep::said);
            return true;
        }
        stopSaving(true);
        return false;
    case Standing::replaced:
        stopSaving(false);
        return false;
    case Standing::copiedOver:
        // The connection's pages outside the log are the other file's now:
        // only the log holds the session, and nothing is checkpointed.
        closeKeepingLog();
        keepLogAside(false);
        return false;
    }
    return true;
}

bool DatabaseStore::keepSessionAs(const QString &target, const QString &notice)
{
    // A start finds it if this process ends before the rename: the only
    // whole copy of the library may be this one.
    const QString partial = m_file + QStringLiteral(".partial-") + uuidLower(QUuid::createUuid());
    try {
        {
            SQLite::Database copy(partial.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            SQLite::Backup backup(copy, m_db);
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
        std::filesystem::rename(fileSystemPath(partial), fileSystemPath(target));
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
    if (!removed && m_onlyLooked && holdsALibrary(m_file)) {
        // This session holds nothing the library in its place lacks.
        const QString nextStart = LibraryNotices::replacedUnchanged(m_file);
        LibraryNotices::pend(m_file, nextStart);
        closeKeepingLog();
        m_custody.removeOwnLog();
        const bool said = bool(m_stopped);
        letFileGo(std::nullopt, false);
        if (said) {
            LibraryNotices::clearPending(m_file, nextStart);
        }
        return;
    }
    const QString kept = StartFindings::keptChangesPath(m_file);
    // With no change of the session's, what it keeps is the library as it found it.
    const bool asFound = m_onlyLooked && !removed;
    const QString nextStart =
        asFound ? LibraryNotices::replacedKeptAsFound(m_file, kept) : LibraryNotices::replacedKept(m_file, kept);
    const bool written = keepSessionAs(kept, nextStart);
    closeKeepingLog();
    if (written) {
        // The log belongs to no file at the path any more.
        m_custody.removeOwnLog();
        keepStep(KeepStep::logRemoved);
        const bool said = bool(m_stopped);
        letFileGo(kept, removed, std::nullopt, asFound ? ReplacedError::Kept::asFound : ReplacedError::Kept::changes);
        if (said) {
            LibraryNotices::clearPending(m_file, nextStart);
        }
        keepStep(KeepStep::said);
    } else {
        keepLogAside(removed);
    }
}

void DatabaseStore::keepLogAside(bool removed)
{
    const auto kept = m_custody.setLogAside();
    // Said by the next start too, unless said now: a quit has no one to tell.
    const bool unchanged = m_onlyLooked && !removed && holdsALibrary(m_file);
    const QString nextStart = kept        ? LibraryNotices::replacedLogKept(m_file, *kept)
                              : unchanged ? LibraryNotices::replacedUnchanged(m_file)
                                          : LibraryNotices::replacedLost(m_file);
    LibraryNotices::pend(m_file, nextStart);
    const bool said = bool(m_stopped);
    letFileGo(kept, removed, std::nullopt, ReplacedError::Kept::logOnly);
    if (said) {
        LibraryNotices::clearPending(m_file, nextStart);
    }
}

void DatabaseStore::closeKeepingLog()
{
    m_checkpointer.detach();
    // SQLite would delete the log by its name, and closing would checkpoint
    // it into whatever file is at the path now.
    int persist = 1;
    sqlite3_file_control(m_db.getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    sqlite3_db_config(m_db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    m_db = SQLite::Database(":memory:", SQLite::OPEN_READWRITE);
}

void DatabaseStore::reconnect()
{
    closeKeepingLog();
    if (!m_claim->holdDatabaseFile(m_file)) {
        throw OpenError(OpenError::Case::claimed, m_path);
    }
    m_db = connect(m_file);
    prepareConnection();
    m_db.setBusyTimeout(busyTimeoutMilliseconds);
    m_custody.noteLogFiles();
    const auto [id, counter] = latestNumbers();
    m_identity.beginHistory(id, counter, m_db.getHandle());
    m_checkpointer.attach(m_file, m_claim->databaseDescriptor(), m_identity);
}

void DatabaseStore::letFileGo(const std::optional<QString> &keptAs, bool removed,
                              const std::optional<QString> &reopenFailure, ReplacedError::Kept kept)
{
    m_letGo = true;
    m_removed = removed;
    m_keptAs = keptAs;
    m_kept = kept;
    m_reopenFailure = reopenFailure;
    m_idleTimer.stop();
    if (m_stopped) {
        m_stopped(ReplacedError(m_path, m_removed, m_keptAs, m_reopenFailure, m_kept));
    }
}

void DatabaseStore::throwFailure(const SQLite::Exception &error, bool writing) const
{
    sqlite3 *handle = m_db.getHandle();
    int systemErrno = sqlite3_system_errno(handle);
    // The connection's error number may be a later call's; the files keep
    // the one of their own last failure (a write to the log, as a rule).
    if (!StorageFailure::fromErrno(systemErrno)) {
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
    m_db.exec("PRAGMA query_only = ON");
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
