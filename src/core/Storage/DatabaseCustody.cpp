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

sqlite3_file *fileOf(sqlite3 *db, int which)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", which, &file) != SQLITE_OK || !file || !file->pMethods) {
        return nullptr;
    }
    return file;
}

std::uint32_t bigEndian(const unsigned char *b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}

// The header's schema cookie (offset 40), user_version (60) and
// application_id (68), within page 1's bytes from offset 40.
constexpr qint64 numbersOffset = 40;
constexpr int numbersLength = 32;
DatabaseCustody::Numbers numbersIn(const unsigned char *bytes)
{
    return {bigEndian(bytes + 28), bigEndian(bytes + 20), bigEndian(bytes)};
}

// The numbers of the last commit, read through the log; header values
// need no schema, so a file the log does not fit still answers.
std::optional<DatabaseCustody::Numbers> latestOf(sqlite3 *db)
{
    std::uint32_t values[3] = {};
    const char *const pragmas[3] = {"PRAGMA application_id", "PRAGMA user_version", "PRAGMA schema_version"};
    for (int i = 0; i < 3; ++i) {
        sqlite3_stmt *statement = nullptr;
        const bool read = sqlite3_prepare_v2(db, pragmas[i], -1, &statement, nullptr) == SQLITE_OK
                          && sqlite3_step(statement) == SQLITE_ROW;
        if (read) {
            values[i] = std::uint32_t(sqlite3_column_int64(statement, 0));
        }
        sqlite3_finalize(statement);
        if (!read) {
            return std::nullopt;
        }
    }
    return DatabaseCustody::Numbers{values[0], values[1], values[2]};
}

// Bytes through SQLite's handle; past the end they read as zeros.
bool readAt(sqlite3_file *file, void *into, int length, qint64 offset)
{
    const int result = file->pMethods->xRead(file, into, length, offset);
    return result == SQLITE_OK || result == SQLITE_IOERR_SHORT_READ;
}

// SQLite's index of the log in shared memory: its salts and how many frames
// of the log are committed.
struct LogIndex {
    std::uint64_t salts = 0;
    std::uint32_t frames = 0;
    // Frames a checkpoint has copied into the file.
    std::uint32_t backfilled = 0;
};

std::optional<LogIndex> logIndexOf(sqlite3 *db)
{
    sqlite3_file *file = fileOf(db, SQLITE_FCNTL_FILE_POINTER);
    if (!file || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
        return std::nullopt;
    }
    volatile void *region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region) {
        return std::nullopt;
    }
    // Two copies of the header; a writer changing them meanwhile shows as a difference.
    constexpr int headerSize = 48;
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char first[headerSize];
        unsigned char second[headerSize];
        const auto *bytes = static_cast<const volatile unsigned char *>(region);
        for (int i = 0; i < headerSize; ++i) {
            first[i] = bytes[i];
            second[i] = bytes[headerSize + i];
        }
        if (std::memcmp(first, second, headerSize) == 0) {
            LogIndex index;
            std::memcpy(&index.frames, first + 16, 4);
            std::memcpy(&index.salts, first + 32, 8);
            const auto *checkpoint = static_cast<const volatile unsigned char *>(region) + 2 * headerSize;
            unsigned char backfilled[4];
            for (int i = 0; i < 4; ++i) {
                backfilled[i] = checkpoint[i];
            }
            std::memcpy(&index.backfilled, backfilled, 4);
            return index;
        }
    }
    return std::nullopt;
}

// Calls `each` with the numbers of page 1 in the log's committed frames,
// from the first frame on, or from frame `upTo` back; `each` returns false
// to stop. False when the log cannot be read.
bool forEachPageOne(sqlite3 *db, const std::function<bool(const DatabaseCustody::Numbers &)> &each,
                    std::optional<std::uint32_t> upTo = std::nullopt)
{
    // The log's layout: a 32-byte header, then frames of a 24-byte header and a page.
    constexpr int logHeaderSize = 32;
    constexpr int frameHeaderSize = 24;
    sqlite3_file *log = fileOf(db, SQLITE_FCNTL_JOURNAL_POINTER);
    const auto index = logIndexOf(db);
    unsigned char header[logHeaderSize];
    if (!log || !index || !readAt(log, header, logHeaderSize, 0)) {
        return false;
    }
    qint64 pageSize = bigEndian(header + 8);
    pageSize = pageSize == 1 ? 65536 : pageSize;
    const std::uint32_t last = upTo ? std::min(*upTo, index->frames) : index->frames;
    for (std::uint32_t n = 1; n <= last; ++n) {
        const std::uint32_t frame = upTo ? last + 1 - n : n;
        const qint64 at = logHeaderSize + qint64(frame - 1) * (frameHeaderSize + pageSize);
        unsigned char frameHeader[frameHeaderSize];
        if (!readAt(log, frameHeader, frameHeaderSize, at) || std::memcmp(frameHeader + 8, header + 16, 8) != 0) {
            return false;
        }
        if (bigEndian(frameHeader) == 1) {
            unsigned char bytes[numbersLength];
            if (!readAt(log, bytes, numbersLength, at + frameHeaderSize + numbersOffset)) {
                return false;
            }
            if (!each(numbersIn(bytes))) {
                return true;
            }
        }
    }
    return true;
}

// The numbers of page 1 in the log's committed frames: the first one, or
// the last one up to frame `upTo`. Page 1 comes first in every commit that
// writes it, and every write of the store writes it: as a rule the first
// frame, or a few back.
std::optional<DatabaseCustody::Numbers> logNumbers(sqlite3 *db, std::optional<std::uint32_t> upTo = std::nullopt)
{
    std::optional<DatabaseCustody::Numbers> found;
    const bool read = forEachPageOne(
        db,
        [&found](const DatabaseCustody::Numbers &numbers) {
            found = numbers;
            return false;
        },
        upTo);
    return read ? found : std::nullopt;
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

bool DatabaseCustody::logBelongs(sqlite3 *db)
{
    const auto last = latestOf(db);
    if (!last) {
        // SQLite cannot read the file through the log: not its log.
        const int code = sqlite3_errcode(db);
        return code != SQLITE_CORRUPT && code != SQLITE_NOTADB;
    }
    // The first two numbers of page 1 the log holds.
    std::optional<Numbers> first;
    std::optional<Numbers> second;
    const bool read = forEachPageOne(db, [&](const Numbers &numbers) {
        (first ? second : first) = numbers;
        return !second;
    });
    const auto file = fileNumbers(db);
    if (!read || !first || !file || last->id == 0) {
        return true;
    }
    // A VACUUM INTO copy has pages of its own, and a schema cookie one past.
    if (file->schema > last->schema) {
        return false;
    }
    const auto same = [&file](const Numbers &numbers) {
        return numbers.id == file->id && numbers.counter == file->counter;
    };
    // The log began right after the file's last commit of ours (at another
    // program's commits, or at our next). Not where it began at a start:
    // each start first commits the file's numbers as they are, then its own
    // id, so the file must be that first commit exactly.
    const bool beganAtAStart = second && second->id != first->id;
    if (!beganAtAStart && file->counter + 1 == first->counter && (file->id == first->id || file->id == 0)) {
        return true;
    }
    // Else the file is where one of the log's commits left it: where the
    // log began, or a copy made since, page for page. A copy that went on at
    // another start has an id of its own, which no commit here carries.
    bool within = false;
    forEachPageOne(db, [&](const Numbers &numbers) {
        within = same(numbers);
        return !within;
    });
    return within;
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

QString DatabaseCustody::whereNow(int descriptor)
{
    const QByteArray link = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(descriptor);
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    struct stat held {};
    struct stat there {};
    // The kernel's " (deleted)" is no part of a name: only a path that
    // names this very inode is where it is.
    if (length <= 0 || length == ssize_t(sizeof target) || ::fstat(descriptor, &held) != 0 || held.st_nlink == 0) {
        return {};
    }
    const QByteArray path(target, length);
    if (::stat(path.constData(), &there) != 0 || there.st_dev != held.st_dev || there.st_ino != held.st_ino) {
        return {};
    }
    return QFile::decodeName(path);
}

std::optional<DatabaseCustody::Numbers> DatabaseCustody::fileNumbers(sqlite3 *db)
{
    sqlite3_file *file = fileOf(db, SQLITE_FCNTL_FILE_POINTER);
    unsigned char bytes[numbersLength];
    if (!file || !readAt(file, bytes, numbersLength, numbersOffset)) {
        return std::nullopt;
    }
    return numbersIn(bytes);
}

void DatabaseCustody::beginHistory(Numbers latest, Numbers base, sqlite3 *db)
{
    const auto index = logIndexOf(db);
    const std::lock_guard guard(m_historyMutex);
    m_id = latest.id;
    m_committed = latest.counter;
    m_schema = latest.schema;
    m_floor = base;
    m_salts = index ? std::optional(index->salts) : std::nullopt;
}

void DatabaseCustody::stamped(Numbers latest, sqlite3 *db)
{
    // A log begun by the stamp began after the last commit of the id before.
    noteLog(db);
    const std::lock_guard guard(m_historyMutex);
    m_id = latest.id;
    m_committed = latest.counter;
    m_schema = latest.schema;
}

std::uint32_t DatabaseCustody::nextCounter() const
{
    const std::lock_guard guard(m_historyMutex);
    return m_committed + 1;
}

void DatabaseCustody::noteLog(sqlite3 *db)
{
    const auto index = logIndexOf(db);
    if (!index) {
        return;
    }
    const std::lock_guard guard(m_historyMutex);
    // The log begins anew only once the file holds all of it.
    if (m_salts && *m_salts != index->salts && m_id != 0) {
        m_floor = {m_id, m_committed};
        m_behind.reset();
    }
    m_salts = index->salts;
}

void DatabaseCustody::committed(sqlite3 *db)
{
    // A log begun by this commit began after the one before.
    noteLog(db);
    const std::lock_guard guard(m_historyMutex);
    ++m_committed;
}

void DatabaseCustody::checkpointed(sqlite3 *db)
{
    noteLog(db);
    const auto file = fileNumbers(db);
    // A checkpoint that a reader stopped part way copies every page whose
    // last frame it may, and so may leave page 1 behind the rest: the file
    // holds what the log held at the last frame copied.
    const auto index = logIndexOf(db);
    const auto copied = index && index->backfilled > 0 && index->backfilled < index->frames
                            ? logNumbers(db, index->backfilled)
                            : std::nullopt;
    const std::lock_guard guard(m_historyMutex);
    const Numbers before = m_floor;
    const auto raise = [this](const Numbers &to) {
        if (to.id == m_id && to.counter > m_floor.counter && to.counter <= m_committed + 1) {
            m_floor = to;
        }
    };
    m_behind.reset();
    if (file) {
        raise(*file);
    }
    if (copied) {
        raise(*copied);
        // Its own page 1 may still say less: also the numbers the file had
        // before this start's first commit, under the id it had then.
        const bool earlier = file && ((file->id == before.id && file->counter == before.counter)
                                      || (file->id == m_id && file->counter < m_floor.counter));
        if (earlier && !(file->id == m_floor.id && file->counter == m_floor.counter)) {
            m_behind = *file;
        }
    }
}

void DatabaseCustody::noteSchema(sqlite3 *db)
{
    if (const auto latest = latestOf(db)) {
        const std::lock_guard guard(m_historyMutex);
        m_schema = latest->schema;
    }
}

bool DatabaseCustody::fits(const Numbers &file) const
{
    const std::lock_guard guard(m_historyMutex);
    // Before the history is known, nothing can be told.
    if (m_id == 0) {
        return true;
    }
    const auto is = [&file](const Numbers &exactly) {
        return file.id == exactly.id && file.counter == exactly.counter;
    };
    return file.schema <= m_schema
           && (is(m_floor) || (m_behind && is(*m_behind))
               || (file.id == m_id && file.counter >= m_floor.counter && file.counter <= m_committed + 1));
}

bool DatabaseCustody::fileIsOurs(sqlite3 *db, bool writing)
{
    noteLog(db);
    if (const auto file = fileNumbers(db); !file || fits(*file)) {
        return true;
    }
    // Another program may have changed the schema (a VACUUM) meanwhile.
    noteSchema(db);
    if (const auto file = fileNumbers(db); !file || fits(*file)) {
        return true;
    }
    if (writing) {
        return false;
    }
    // A checkpoint of ours may have been writing page 1 as it was read.
    const auto settled = writingFile();
    noteLog(db);
    const auto file = fileNumbers(db);
    return !file || fits(*file);
}

bool DatabaseCustody::pathHoldsOwnCopy()
{
    // Another inode than SQLite's: opening and closing it drops no lock.
    const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char bytes[numbersLength] = {};
    const ssize_t read = ::pread(fd, bytes, numbersLength, numbersOffset);
    ::close(fd);
    return read == numbersLength && fits(numbersIn(bytes));
}

DatabaseCustody::Standing DatabaseCustody::standing(int descriptor, sqlite3 *db, bool writing)
{
    struct stat named {};
    errno = 0;
    const bool there = ::stat(QFile::encodeName(m_file).constData(), &named) == 0;
    // Only a file that is gone counts; a folder we may not look into says
    // nothing about it.
    if (!there && errno != ENOENT && errno != ENOTDIR) {
        return Standing::held;
    }
    struct stat held {};
    const bool sameInode = descriptor >= 0 && ::fstat(descriptor, &held) == 0;
    if (!sameInode || (there && named.st_dev == held.st_dev && named.st_ino == held.st_ino)) {
        // Held by the lock file alone, the path is all there is to go by.
        if (!there) {
            return Standing::removed;
        }
        return fileIsOurs(db, writing) ? Standing::held : Standing::copiedOver;
    }
    // A hard link's other name is not a move: only a name the kernel gives.
    if (held.st_nlink > 0 && !whereNow(descriptor).isEmpty()) {
        return Standing::moved;
    }
    if (!there) {
        return Standing::removed;
    }
    return pathHoldsOwnCopy() ? Standing::replacedByOwnCopy : Standing::replaced;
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
