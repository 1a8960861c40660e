#include "DatabaseStore.h"

#include "Model/Uuid.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Exception.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

namespace obrel {

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

// Creates the folder and any missing parents with mode 0700; an existing
// folder is left as it is.
void createPrivateFolder(const QString &folder)
{
    const std::filesystem::path target = fsPath(folder);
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

void removeIfPresent(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

// Read-only, and without creating a "-shm" file beside the earlier database:
// its folder is left exactly as it was.
std::string readOnlyUri(const QString &path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded).toStdString()
        + "?mode=ro&readonly_shm=1";
}

// Beside the database: which file, and which write-ahead log, were open
// together when this program last opened it.
QString ownerRecordPath(const QString &path)
{
    return path + QStringLiteral("-wal-owner");
}

} // namespace

QString DatabaseStore::ReplacedError::message() const
{
    return QStringLiteral("The database file %1 was replaced or removed by another program while obrel was "
                          "using it. Nothing more is saved to it; quit and reopen obrel to use the file now in "
                          "its place.")
        .arg(m_path);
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
    }
    return {};
}

DatabaseStore::DatabaseStore(const QString &path, const Clock &clock, std::unique_ptr<DatabaseClaim> claim)
    : m_claim(claimOrRefuse(path, std::move(claim)))
    , m_path(setAsideForeignLog(path))
    , m_clock(clock)
    , m_db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, lockWaitMilliseconds)
{
    m_db.exec("PRAGMA foreign_keys = ON");
    // SQLite quietly opens a file it may not write read-only; the first write
    // of the session would fail. Asked before the log is set up, which would
    // leave its files beside this one.
    if (sqlite3_db_readonly(m_db.getHandle(), "main") == 1) {
        throw OpenError(OpenError::Case::readOnly, path);
    }
    try {
        m_db.exec("PRAGMA journal_mode = WAL");
    } catch (const SQLite::Exception &error) {
        // The log cannot be created beside the file.
        if ((error.getExtendedErrorCode() & 0xff) == SQLITE_READONLY) {
            throw OpenError(OpenError::Case::readOnly, path);
        }
        throw;
    }
    const DatabaseMigrator migrator = makeMigrator();
    if (!migrator.unknownMigrations(m_db).isEmpty()) {
        throw OpenError(OpenError::Case::newerVersion, path);
    }
    migrator.migrate(m_db);
    endInterruptedRuns();
    holdFile();
    // Opening may wait for a lock; from here on calls come from the UI thread.
    m_db.setBusyTimeout(busyTimeoutMilliseconds);
}

DatabaseStore::~DatabaseStore()
{
    if (m_letGo) {
        return;
    }
    // Closing normally would checkpoint into, and delete the log of, whatever
    // is at the path now.
    if (m_fileID && fileID(m_path) != m_fileID) {
        letFileGo();
        return;
    }
    try {
        m_db = SQLite::Database(":memory:", SQLite::OPEN_READWRITE);
    } catch (...) {
        return;
    }
    // Closed cleanly, the log is gone and its record says nothing any more.
    if (!QFileInfo::exists(m_path + QStringLiteral("-wal"))) {
        removeIfPresent(ownerRecordPath(m_path));
    }
}

std::optional<DatabaseStore::FileID> DatabaseStore::fileID(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileID{quint64(info.st_dev), quint64(info.st_ino)};
}

QString DatabaseStore::setAsideForeignLog(const QString &path)
{
    const QString log = path + QStringLiteral("-wal");
    const auto logID = fileID(log);
    if (!logID || QFileInfo(log).size() == 0) {
        return path;
    }
    QFile record(ownerRecordPath(path));
    if (!record.open(QIODevice::ReadOnly)) {
        return path;
    }
    const QList<QByteArray> fields = record.readAll().simplified().split(' ');
    if (fields.size() != 6) {
        return path;
    }
    const auto field = [&](int i) { return fields[i].toULongLong(); };
    const FileID ownerFile{field(0), field(1)};
    const FileID ownerLog{field(2), field(3)};
    const FileID ownerSharedMemory{field(4), field(5)};
    // A log this program did not write (one restored with its file, say) is
    // the file's own; so is ours while the file it was written for is still here.
    if (*logID != ownerLog || fileID(path) == ownerFile) {
        return path;
    }
    const QString aside = log + QStringLiteral(".replaced-") + uuidLower(QUuid::createUuid());
    std::error_code failed;
    std::filesystem::rename(fsPath(log), fsPath(aside), failed);
    if (failed) {
        removeIfPresent(log);
    }
    if (fileID(path + QStringLiteral("-shm")) == ownerSharedMemory) {
        removeIfPresent(path + QStringLiteral("-shm"));
    }
    return path;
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
    return claim;
}

void DatabaseStore::holdFile()
{
    m_fileID = fileID(m_path);
    m_logID = fileID(m_path + QStringLiteral("-wal"));
    m_sharedMemoryID = fileID(m_path + QStringLiteral("-shm"));
    if (!m_fileID || !m_logID) {
        removeIfPresent(ownerRecordPath(m_path));
        return;
    }
    const FileID sharedMemory = m_sharedMemoryID.value_or(FileID{});
    const QByteArray text = QByteArray::number(m_fileID->device) + ' ' + QByteArray::number(m_fileID->inode) + ' '
        + QByteArray::number(m_logID->device) + ' ' + QByteArray::number(m_logID->inode) + ' '
        + QByteArray::number(sharedMemory.device) + ' ' + QByteArray::number(sharedMemory.inode) + '\n';
    // Without a record the next start cannot tell the log apart, and replays
    // it as before: an old record must not speak for this log. A torn record
    // reads as none, so it is written plainly, without waiting for the disk.
    QFile record(ownerRecordPath(m_path));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate) || record.write(text) != text.size()
        || !record.flush()) {
        record.close();
        removeIfPresent(ownerRecordPath(m_path));
    }
}

void DatabaseStore::checkFileHeld(bool writing)
{
    if (m_letGo) {
        throw ReplacedError(m_path);
    }
    if (!writing || !m_fileID) {
        return;
    }
    struct stat info {};
    if (::stat(QFile::encodeName(m_path).constData(), &info) != 0) {
        // Only a file that is gone counts; a folder we may not look into
        // says nothing about it.
        if (errno != ENOENT && errno != ENOTDIR) {
            return;
        }
    } else if (FileID{quint64(info.st_dev), quint64(info.st_ino)} == *m_fileID) {
        return;
    }
    letFileGo();
    throw ReplacedError(m_path);
}

void DatabaseStore::letFileGo()
{
    m_letGo = true;
    // SQLite would delete the log by its name, which may now be another
    // file's: ours is removed below, only if it is still ours.
    int persist = 1;
    sqlite3_file_control(m_db.getHandle(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    try {
        m_db = SQLite::Database(":memory:", SQLite::OPEN_READWRITE);
    } catch (...) {
    }
    const QString log = m_path + QStringLiteral("-wal");
    if (m_logID && fileID(log) == m_logID) {
        removeIfPresent(log);
    }
    const QString sharedMemory = m_path + QStringLiteral("-shm");
    if (m_sharedMemoryID && fileID(sharedMemory) == m_sharedMemoryID) {
        removeIfPresent(sharedMemory);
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
        copyLegacyDatabase(applicationSupport, databaseFile);
        return std::make_unique<DatabaseStore>(databaseFile, SystemClock::shared(), std::move(claim));
    } catch (const std::filesystem::filesystem_error &error) {
        if (const auto which = StorageFailure::fromErrno(error.code().value())) {
            throw StorageFailure(*which, folder);
        }
        throw;
    } catch (const SQLite::Exception &error) {
        const int code = error.getExtendedErrorCode() > 0 ? error.getExtendedErrorCode() : error.getErrorCode();
        if (const auto which = StorageFailure::fromSQLite(code, 0)) {
            throw StorageFailure(*which, folder);
        }
        throw;
    }
}

std::unique_ptr<DatabaseStore> DatabaseStore::temporary()
{
    const QString file = QDir::tempPath() + QStringLiteral("/obrel-") + uuidUpper(QUuid::createUuid())
        + QStringLiteral(".sqlite");
    return std::make_unique<DatabaseStore>(file);
}

DatabaseStore::Opening DatabaseStore::openLiveOrTemporary(std::unique_ptr<DatabaseClaim> claim)
{
    try {
        return Opening{live(std::move(claim)), std::nullopt};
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
                removeIfPresent(base + QLatin1String(suffix));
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
            std::filesystem::copy_file(fsPath(legacyFile), fsPath(staging));
            if (QFileInfo::exists(legacyFile + QStringLiteral("-wal"))) {
                std::filesystem::copy_file(fsPath(legacyFile + QStringLiteral("-wal")),
                                           fsPath(staging + QStringLiteral("-wal")));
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
        removeIfPresent(databaseFile + QStringLiteral("-wal"));
        removeIfPresent(databaseFile + QStringLiteral("-shm"));
        std::filesystem::rename(fsPath(partial), fsPath(databaseFile));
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
