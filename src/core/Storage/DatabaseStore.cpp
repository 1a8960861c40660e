#include "DatabaseStore.h"

#include "Model/Uuid.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Exception.h>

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

// Beside the database: which write-ahead log this program started, and for
// which generations of the file (see startGeneration).
QString ownerRecordPath(const QString &path)
{
    return path + QStringLiteral("-wal-owner");
}

QString logPath(const QString &path)
{
    return path + QStringLiteral("-wal");
}

// Big-endian words of a file, read plainly (SQLite replays nothing):
// `count` words from `offset`, or nothing when the file is shorter.
std::optional<QList<quint32>> readWords(const QString &path, off_t offset, int count)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    QByteArray bytes(count * 4, '\0');
    const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), offset);
    ::close(fd);
    if (got != bytes.size()) {
        return std::nullopt;
    }
    QList<quint32> words;
    for (int i = 0; i < count; ++i) {
        const auto *b = reinterpret_cast<const uchar *>(bytes.constData()) + i * 4;
        words.append(quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]));
    }
    return words;
}

// The generation in a database file's header (its application id), when
// the file is there and is a database.
std::optional<quint32> headerGeneration(const QString &path)
{
    const auto magic = readWords(path, 0, 4);
    // "SQLite format 3\0"
    if (!magic || *magic != QList<quint32>{0x53514c69, 0x74652066, 0x6f726d61, 0x74203300}) {
        return std::nullopt;
    }
    const auto words = readWords(path, 68, 1);
    return words ? std::optional<quint32>(words->first()) : std::nullopt;
}

// The salts of a log's header: a log started anew gets new ones.
std::optional<std::pair<quint32, quint32>> logSalts(const QString &log)
{
    const auto words = readWords(log, 16, 2);
    return words ? std::optional(std::pair((*words)[0], (*words)[1])) : std::nullopt;
}

// The owner record: "obrel-wal <base> <next> <salt-1> <salt-2>" in hex.
struct OwnerRecord {
    quint32 base = 0;
    quint32 next = 0;
    std::pair<quint32, quint32> salts;
};

std::optional<OwnerRecord> readOwnerRecord(const QString &path)
{
    QFile file(ownerRecordPath(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = file.read(128);
    // A torn record, or one of the earlier kind (inode numbers), tells nothing.
    if (!text.endsWith('\n')) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() != 5 || fields[0] != "obrel-wal") {
        return std::nullopt;
    }
    quint32 values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = fields[i + 1].toUInt(&ok, 16);
        if (!ok || fields[i + 1].size() != 8) {
            return std::nullopt;
        }
    }
    return OwnerRecord{values[0], values[1], {values[2], values[3]}};
}

QByteArray hex(quint32 value)
{
    return QByteArray::number(value, 16).rightJustified(8, '0');
}

} // namespace

QString DatabaseStore::ReplacedError::message() const
{
    if (m_removed) {
        return QStringLiteral("The database file %1 was removed by another program while obrel was using it. "
                              "Nothing more is saved to it.")
            .arg(m_path);
    }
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

// A full checkpoint that leaves the log empty; false while another
// connection keeps part of it.
bool checkpointFully(SQLite::Database &db, const QString &path)
{
    int logFrames = -1;
    int checkpointed = -1;
    const int result =
        sqlite3_wal_checkpoint_v2(db.getHandle(), "main", SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &checkpointed);
    return result == SQLITE_OK && QFileInfo(logPath(path)).size() == 0;
}

// A log this large is checkpointed after the write that grew it.
constexpr qint64 largeLogBytes = 4 * 1024 * 1024;

} // namespace

DatabaseStore::DatabaseStore(const QString &path, const Clock &clock, std::unique_ptr<DatabaseClaim> claim)
    : m_claim(claimOrRefuse(path, std::move(claim)))
    , m_path(path)
    , m_clock(clock)
    , m_openingNotice(prepareFile(path, m_claim->foundLockFile()))
    , m_db(connect(path))
{
    try {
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
        // Only this store changes the file, at its own checkpoints: each one
        // starts a new generation (see startGeneration).
        m_db.exec("PRAGMA wal_autocheckpoint = 0");
        const DatabaseMigrator migrator = makeMigrator();
        if (!migrator.unknownMigrations(m_db).isEmpty()) {
            throw OpenError(OpenError::Case::newerVersion, path);
        }
        migrator.migrate(m_db);
        endInterruptedRuns();
        // Opening may wait for a lock; from here on calls come from the UI thread.
        m_db.setBusyTimeout(busyTimeoutMilliseconds);
        holdFile();
    } catch (const DatabaseFailure &) {
        throw;
    } catch (const SQLite::Exception &error) {
        throwFailure(error, true);
    }
}

DatabaseStore::~DatabaseStore()
{
    if (m_letGo) {
        return;
    }
    // Closing normally would checkpoint into, and delete the log of, whatever
    // is at the path now.
    if (m_fileID && !fileStillHeld()) {
        letFileGo();
        return;
    }
    try {
        m_db = SQLite::Database(":memory:", SQLite::OPEN_READWRITE);
    } catch (...) {
        return;
    }
    // Closed cleanly, the log is gone and its record says nothing any more.
    if (!QFileInfo::exists(logPath(m_path))) {
        removeIfPresent(ownerRecordPath(m_path));
    }
    if (m_removeAtClose) {
        for (const char *suffix : {"", "-wal", "-shm", "-wal-owner", "-lock"}) {
            removeIfPresent(m_path + QLatin1String(suffix));
        }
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

std::optional<QString> DatabaseStore::prepareFile(const QString &path, bool foundLockFile)
{
    QStringList notices;
    const QString log = logPath(path);
    const auto record = readOwnerRecord(path);
    const auto salts = logSalts(log);
    // Only a log this program started is judged (its salts are the
    // record's); any other is replayed as SQLite would.
    if (record && salts && *salts == record->salts && QFileInfo(log).size() > 0) {
        const auto generation = headerGeneration(path);
        // The file the log was started for, or that file with part of the
        // log already copied in: the log is its own.
        if (!generation || (*generation != record->base && *generation != record->next)) {
            const QString suffix = QStringLiteral(".replaced-") + uuidLower(QUuid::createUuid());
            const QString aside = log + suffix;
            std::error_code failed;
            std::filesystem::rename(fsPath(log), fsPath(aside), failed);
            if (!failed) {
                std::filesystem::rename(fsPath(path + QStringLiteral("-shm")),
                                        fsPath(path + QStringLiteral("-shm") + suffix), failed);
                removeIfPresent(path + QStringLiteral("-shm"));
                removeIfPresent(ownerRecordPath(path));
                notices.append(QStringLiteral("The write-ahead log beside the database file %1 belonged to another "
                                              "copy of the file and was not applied to it. It was kept as %2.")
                                   .arg(path, aside));
            } else {
                // Not moved, it would be replayed into a file it does not belong to.
                removeIfPresent(log);
                removeIfPresent(path + QStringLiteral("-shm"));
            }
        }
    }
    // The marks an earlier session left beside the file, without the file.
    if (!QFileInfo::exists(path)
        && (QFileInfo::exists(ownerRecordPath(path)) || foundLockFile
            || !notices.isEmpty())) {
        removeIfPresent(ownerRecordPath(path));
        notices.append(QStringLiteral("The database file %1 was no longer there. A new, empty library was made "
                                      "in its place.")
                           .arg(path));
    }
    if (notices.isEmpty()) {
        return std::nullopt;
    }
    return notices.join(QLatin1Char(' '));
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
    startGeneration();
    m_logID = fileID(logPath(m_path));
    m_sharedMemoryID = fileID(m_path + QStringLiteral("-shm"));
}

void DatabaseStore::startGeneration()
{
    if (!checkpointFully(m_db, m_path)) {
        // The log goes on for the generations it was started for.
        if (!m_baseGeneration) {
            m_baseGeneration = m_nextGeneration = headerGeneration(m_path).value_or(0);
        }
        return;
    }
    // Whatever the file holds now is what the next log is written for.
    const quint32 base = headerGeneration(m_path).value_or(0);
    quint32 next = 0;
    while (next == 0 || next == base) {
        next = QRandomGenerator::system()->generate();
    }
    // The first write starts the log anew, with new salts.
    m_db.exec("PRAGMA application_id = " + std::to_string(qint32(next)));
    m_baseGeneration = base;
    m_nextGeneration = next;
    const auto salts = logSalts(logPath(m_path));
    if (!salts) {
        removeIfPresent(ownerRecordPath(m_path));
        return;
    }
    const QByteArray text = "obrel-wal " + hex(base) + ' ' + hex(next) + ' ' + hex(salts->first) + ' '
        + hex(salts->second) + '\n';
    // Without a record the next start cannot tell the log apart, and replays
    // it as SQLite would; an older record names other salts and tells nothing
    // of this log. A torn record reads as none, so it is written plainly.
    QFile record(ownerRecordPath(m_path));
    if (!record.open(QIODevice::WriteOnly | QIODevice::Truncate) || record.write(text) != text.size()
        || !record.flush()) {
        record.close();
        removeIfPresent(ownerRecordPath(m_path));
    }
}

void DatabaseStore::checkpointWhenLarge()
{
    if (QFileInfo(logPath(m_path)).size() < largeLogBytes) {
        return;
    }
    try {
        startGeneration();
    } catch (const SQLite::Exception &) {
        // The write itself is stored; the log is checkpointed after a later one.
    }
    m_logID = fileID(logPath(m_path));
}

bool DatabaseStore::fileStillHeld() const
{
    if (fileID(m_path) != m_fileID) {
        return false;
    }
    // Copied over in place: the same inode with another file's bytes.
    const auto generation = headerGeneration(m_path);
    return generation && (*generation == m_baseGeneration || *generation == m_nextGeneration);
}

void DatabaseStore::checkFileHeld(bool writing)
{
    if (m_letGo) {
        throw ReplacedError(m_path, !QFileInfo::exists(m_path));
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
        letFileGo();
        throw ReplacedError(m_path, true);
    }
    if (fileStillHeld()) {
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
    // Nor may closing checkpoint the log into a file copied over ours in place.
    sqlite3_db_config(m_db.getHandle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
        m_db = SQLite::Database(":memory:", SQLite::OPEN_READWRITE);
    } catch (...) {
    }
    const QString log = logPath(m_path);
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
