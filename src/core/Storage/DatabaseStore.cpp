#include "DatabaseStore.h"

#include "Model/Uuid.h"

#include <SQLiteCpp/Backup.h>
#include <SQLiteCpp/Exception.h>

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QUuid>

#include <sqlite3.h>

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

} // namespace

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
    }
    return {};
}

DatabaseStore::DatabaseStore(const QString &path, const Clock &clock)
    : m_path(path)
    , m_clock(clock)
    , m_db(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, busyTimeoutMilliseconds)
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
}

void DatabaseStore::refuseWrites()
{
    m_db.exec("PRAGMA query_only = ON");
}

std::unique_ptr<DatabaseStore> DatabaseStore::live()
{
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    if (locations.isEmpty() || locations.first().isEmpty()) {
        throw StoreError(StoreError::Case::applicationSupportUnavailable);
    }
    const QString applicationSupport = locations.first();
    const QString folder = applicationSupport + QStringLiteral("/obrel");
    createPrivateFolder(folder);
    const QString databaseFile = folder + QStringLiteral("/obrel.sqlite");
    copyLegacyDatabase(applicationSupport, databaseFile);
    return std::make_unique<DatabaseStore>(databaseFile);
}

std::unique_ptr<DatabaseStore> DatabaseStore::temporary()
{
    const QString file = QDir::tempPath() + QStringLiteral("/obrel-") + uuidUpper(QUuid::createUuid())
        + QStringLiteral(".sqlite");
    return std::make_unique<DatabaseStore>(file);
}

DatabaseStore::Opening DatabaseStore::openLiveOrTemporary()
{
    try {
        return Opening{live(), std::nullopt};
    } catch (const std::exception &liveError) {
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

} // namespace obrel
