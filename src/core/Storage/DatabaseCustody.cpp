#include "DatabaseCustody.h"

#include "Model/Uuid.h"
#include "Storage/FileReplacement.h"
#include "Storage/FileSystemPaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <utility>

namespace obrel {

namespace {

bool renamed(const QString &from, const QString &to)
{
    std::error_code failed;
    std::filesystem::rename(fileSystemPath(from), fileSystemPath(to), failed);
    return !failed;
}

std::optional<std::pair<quint64, quint64>> inodeOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return std::pair{quint64(info.st_dev), quint64(info.st_ino)};
}

// Whether another process holds a lock over the range (this process's own
// POSIX locks are never reported). Unknown counts as held: nothing is touched.
bool lockedByAnotherProcess(int fd, off_t start, off_t length)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return ::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type != F_UNLCK;
}

// SQLite's lock bytes on the database file: pending, reserved, shared.
constexpr off_t databaseLocks = 0x40000000;
constexpr off_t databaseLockLength = 512;
// Every connection that has the log open holds this byte of the shared
// memory shared (SQLite's "dead man switch").
constexpr off_t sharedMemoryInUse = 128;

// Only while no connection of this process has the file open: the
// descriptor is opened and closed here.
bool sharedMemoryHeldByAnotherProcess(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOENT;
    }
    const bool held = lockedByAnotherProcess(fd, sharedMemoryInUse, 1);
    ::close(fd);
    return held;
}

QString setAsideNotice(const QString &file, const QString &kept)
{
    return QStringLiteral("The write-ahead log beside the database file %1 belonged to another copy of the file and "
                          "was not applied to it. It was kept as %2.")
        .arg(file, kept);
}

} // namespace

QString DatabaseCustody::realPath(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty()) {
        return canonical;
    }
    // A link to a file not made yet: the file is made where it points.
    if (info.isSymLink()) {
        const QFileInfo target(info.symLinkTarget());
        if (!target.exists() && !target.isSymLink()) {
            return target.absoluteFilePath();
        }
    }
    // A loop of links, or nothing there: opening says what it finds.
    return path;
}

DatabaseCustody::DatabaseCustody(const QString &file)
    : m_file(file)
{
}

namespace {

// How a write-back's copy was left.
struct WrittenCopy {
    enum class State { unfinished, whole, damaged } state = State::unfinished;
    DatabaseCustody::Numbers numbers;
};

// SQLite opens the copy as it opens any file (a copy cut off mid-way is
// rolled back to what it held before: nothing) and checks it.
WrittenCopy judgeCopy(const QString &path)
{
    WrittenCopy copy;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        // Not a file SQLite can open at all: kept, never judged empty.
        copy.state = WrittenCopy::State::damaged;
        return copy;
    }
    sqlite3_busy_timeout(db, 0);
    const auto single = [db](const char *sql) -> std::optional<QString> {
        sqlite3_stmt *statement = nullptr;
        std::optional<QString> value;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            value = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        }
        sqlite3_finalize(statement);
        return value;
    };
    const auto pages = single("PRAGMA page_count");
    if (pages && pages->toLongLong() == 0) {
        copy.state = WrittenCopy::State::unfinished;
    } else if (single("PRAGMA integrity_check") == QStringLiteral("ok")) {
        copy.state = WrittenCopy::State::whole;
        copy.numbers = {std::uint32_t(single("PRAGMA application_id").value_or(QString()).toLongLong()),
                        std::uint32_t(single("PRAGMA user_version").value_or(QString()).toLongLong()),
                        std::uint32_t(single("PRAGMA schema_version").value_or(QString()).toLongLong())};
    } else {
        copy.state = WrittenCopy::State::damaged;
    }
    sqlite3_close(db);
    return copy;
}

void removeCopyFiles(const QString &path, bool itself)
{
    if (itself) {
        removeFileIfPresent(path);
    }
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        removeFileIfPresent(path + QLatin1String(suffix));
    }
}

} // namespace

QString DatabaseCustody::keptChangesPath(const QString &file)
{
    const QFileInfo info(file);
    // A name for people to find it by: the time in it decides nothing.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString kept;
    for (int n = 1; kept.isEmpty() || QFileInfo::exists(kept); ++n) {
        const QString count = n == 1 ? QString() : QStringLiteral(" %1").arg(n);
        kept = info.dir().filePath(
            QStringLiteral("%1 (changes kept %2%3).%4").arg(info.completeBaseName(), stamp, count, info.suffix()));
    }
    return kept;
}

void DatabaseCustody::takeUpWriteBacks()
{
    const QFileInfo info(m_file);
    QStringList copies = QDir(info.path()).entryList({info.fileName() + QStringLiteral(".partial-*")},
                                                     QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    copies.removeIf([](const QString &name) {
        return name.endsWith(QLatin1String("-journal")) || name.endsWith(QLatin1String("-wal"))
               || name.endsWith(QLatin1String("-shm"));
    });
    for (const QString &name : std::as_const(copies)) {
        const QString path = info.dir().filePath(name);
        const WrittenCopy copy = judgeCopy(path);
        if (copy.state == WrittenCopy::State::unfinished) {
            // Cut off before it held anything: the one leftover removed.
            removeCopyFiles(path, true);
            continue;
        }
        removeCopyFiles(path, false);
        // The session's own: a library of this program's, written whole.
        const bool session = copy.state == WrittenCopy::State::whole && copy.numbers.id != 0;
        struct stat there {};
        errno = 0;
        const bool nothingThere = ::lstat(QFile::encodeName(m_file).constData(), &there) != 0 && errno == ENOENT;
        if (session && nothingThere && renamed(path, m_file)) {
            m_notices.append(QStringLiteral("The database file %1 was not there, and obrel had been ended while it "
                                            "wrote the library back to it. The library it had written was put in "
                                            "its place.")
                                 .arg(m_file));
            continue;
        }
        const QString kept = keptChangesPath(m_file);
        if (renamed(path, kept)) {
            m_notices.append(QStringLiteral("obrel had been ended while it kept a copy of the library beside the "
                                            "database file %1. The copy was kept as %2.")
                                 .arg(m_file, kept));
        }
    }
}

void DatabaseCustody::pendNotice(const QString &notice)
{
    QFile pending(noticePath());
    if (pending.open(QIODevice::WriteOnly | QIODevice::Append)) {
        pending.write(notice.toUtf8() + '\n');
    }
}

void DatabaseCustody::clearPendingNotice(const QString &notice)
{
    QFile pending(noticePath());
    if (!pending.open(QIODevice::ReadOnly)) {
        return;
    }
    QList<QByteArray> lines = pending.readAll().split('\n');
    pending.close();
    lines.removeAll(QByteArray());
    if (!lines.removeOne(notice.toUtf8())) {
        return;
    }
    if (lines.isEmpty()) {
        removeFileIfPresent(noticePath());
    } else {
        replaceFileContents(noticePath(), lines.join('\n') + '\n');
    }
}

bool DatabaseCustody::checkBeforeOpen(int descriptor, bool fileWasThere, bool foundLockFile)
{
    // Left by earlier releases: nothing reads them, so nothing piles up.
    const QFileInfo info(m_file);
    const QStringList leftovers = QDir(info.path()).entryList(
        {info.fileName() + QStringLiteral(".before-replay-*"), info.fileName() + QStringLiteral("-wal-owner*")},
        QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : leftovers) {
        removeFileIfPresent(info.dir().filePath(name));
    }

    struct stat log {};
    const bool logLeft = ::stat(QFile::encodeName(logPath()).constData(), &log) == 0 && log.st_size > 0;
    // Another program's live log is SQLite's to share, never ours to judge.
    const bool inUse = descriptor < 0 || heldByAnotherProcess(descriptor)
                       || sharedMemoryHeldByAnotherProcess(sharedMemoryPath());
    bool setAside = false;
    bool replaying = false;
    if (logLeft && !inUse) {
        if (fileWasThere) {
            replaying = true;
        } else if (const auto kept = moveLogAside()) {
            // A log without its file would be replayed into an empty one.
            m_notices.append(setAsideNotice(m_file, *kept));
            setAside = true;
        }
    }
    if (!fileWasThere && (foundLockFile || setAside)) {
        // Said only by a start that makes the library: a failed one made none.
        m_newLibraryNotice = QStringLiteral("The database file %1 was no longer there. A new, empty library was "
                                            "made in its place.")
                                 .arg(m_file);
    }
    return replaying;
}

bool DatabaseCustody::setReplayAside()
{
    const auto kept = moveLogAside();
    if (!kept) {
        return false;
    }
    m_notices.append(setAsideNotice(m_file, *kept));
    return true;
}

std::optional<QString> DatabaseCustody::takeNotices()
{
    QStringList all;
    QFile pending(noticePath());
    if (pending.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : pending.readAll().split('\n')) {
            if (!line.isEmpty()) {
                all.append(QString::fromUtf8(line));
            }
        }
        pending.close();
        removeFileIfPresent(noticePath());
    }
    all.append(m_notices);
    m_notices.clear();
    if (!m_newLibraryNotice.isEmpty()) {
        all.append(std::exchange(m_newLibraryNotice, QString()));
    }
    if (all.isEmpty()) {
        return std::nullopt;
    }
    return all.join(QLatin1Char(' '));
}

void DatabaseCustody::keepNoticesForNextStart()
{
    if (m_notices.isEmpty()) {
        return;
    }
    QFile pending(noticePath());
    if (pending.open(QIODevice::WriteOnly | QIODevice::Append)) {
        for (const QString &notice : std::as_const(m_notices)) {
            pending.write(notice.toUtf8() + '\n');
        }
    }
    m_notices.clear();
    m_newLibraryNotice.clear();
}

bool DatabaseCustody::heldByAnotherProcess(int descriptor)
{
    return lockedByAnotherProcess(descriptor, databaseLocks, databaseLockLength);
}

void DatabaseCustody::noteLogFiles()
{
    m_log = inodeOf(logPath());
    m_sharedMemory = inodeOf(sharedMemoryPath());
}

bool DatabaseCustody::logFilesAreOurs() const
{
    const auto log = inodeOf(logPath());
    const auto sharedMemory = inodeOf(sharedMemoryPath());
    return m_log && log == m_log && (!sharedMemory || sharedMemory == m_sharedMemory)
           && !sharedMemoryHeldByAnotherProcess(sharedMemoryPath());
}

std::optional<QString> DatabaseCustody::moveLogAside()
{
    const QString suffix = QStringLiteral(".replaced-") + uuidLower(QUuid::createUuid());
    if (!renamed(logPath(), logPath() + suffix)) {
        return std::nullopt;
    }
    // SQLite rebuilds the shared memory from the log.
    removeFileIfPresent(sharedMemoryPath());
    return logPath() + suffix;
}

std::optional<QString> DatabaseCustody::setLogAside()
{
    if (!logFilesAreOurs()) {
        return std::nullopt;
    }
    // A log emptied into the file holds nothing of the session: no file is
    // named for it.
    struct stat log {};
    constexpr off_t logHeaderAndOneFrame = 32 + 24 + 512;
    if (::stat(QFile::encodeName(logPath()).constData(), &log) == 0 && log.st_size < logHeaderAndOneFrame) {
        removeOwnLog();
        return std::nullopt;
    }
    return moveLogAside();
}

void DatabaseCustody::removeOwnLog()
{
    if (logFilesAreOurs()) {
        removeFileIfPresent(logPath());
        removeFileIfPresent(sharedMemoryPath());
    }
}

} // namespace obrel
