#include "DatabaseCustody.h"

#include "Model/Uuid.h"
#include "Storage/FileSystemPaths.h"
#include "Storage/LibraryNotices.h"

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

bool DatabaseCustody::checkBeforeOpen(int descriptor, bool fileWasThere, bool foundLockFile,
                                      LibraryNotices &notices)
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
            notices.add(LibraryNotices::logSetAside(m_file, *kept));
            setAside = true;
        }
    }
    if (!fileWasThere && (foundLockFile || setAside)) {
        // Said only by a start that makes the library: a failed one made none.
        notices.newLibrary(m_file);
    }
    return replaying;
}

bool DatabaseCustody::setReplayAside(LibraryNotices &notices)
{
    const auto kept = moveLogAside();
    if (!kept) {
        return false;
    }
    notices.add(LibraryNotices::logSetAside(m_file, *kept));
    return true;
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
    if (!renamedFile(logPath(), logPath() + suffix)) {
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
