#include "FileWatch.h"

#include "Model/Uuid.h"
#include "Storage/FileSystemPaths.h"
#include "Storage/LibraryNotices.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QUuid>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace obrel {

namespace {

sqlite3_file *mainFile(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods) {
        return nullptr;
    }
    return file;
}

std::optional<std::int64_t> single(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    std::optional<std::int64_t> value;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK && sqlite3_step(statement) == SQLITE_ROW) {
        value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
}

std::uint32_t bigEndian(const unsigned char *b)
{
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | std::uint32_t(b[3]);
}

// Page 1 in the file itself (not through the log), through SQLite's own
// handle: the schema cookie at offset 40, `user_version` at 60,
// `application_id` at 68.
std::optional<FileWatch::Numbers> fileNumbers(sqlite3 *db)
{
    sqlite3_file *file = mainFile(db);
    unsigned char bytes[32] = {};
    if (!file) {
        return std::nullopt;
    }
    const int result = file->pMethods->xRead(file, bytes, sizeof bytes, 40);
    if (result != SQLITE_OK && result != SQLITE_IOERR_SHORT_READ) {
        return std::nullopt;
    }
    return FileWatch::Numbers{bigEndian(bytes + 28), bigEndian(bytes + 20), bigEndian(bytes)};
}

std::optional<std::pair<quint64, quint64>> inodeAt(const QString &path)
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

// Every connection that has the log open holds this byte of the shared
// memory (SQLite's "dead man switch"). Only while no connection of this
// process has the file open: the descriptor is opened and closed here.
bool sharedMemoryInUse(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno != ENOENT;
    }
    const bool held = lockedByAnotherProcess(fd, 128, 1);
    ::close(fd);
    return held;
}

// The log renamed aside, the shared memory (rebuilt from a log) removed.
std::optional<QString> moveLogAside(const QString &file)
{
    const QString log = file + QStringLiteral("-wal");
    const QString kept = log + QStringLiteral(".replaced-") + uuidLower(QUuid::createUuid());
    if (!renamedFile(log, kept)) {
        return std::nullopt;
    }
    removeFileIfPresent(file + QStringLiteral("-shm"));
    return kept;
}

} // namespace

QString FileWatch::realPath(const QString &path)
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

std::optional<std::pair<quint64, quint64>> FileWatch::inodeHeld(int descriptor) const
{
    struct stat held {};
    if (descriptor >= 0 && ::fstat(descriptor, &held) == 0) {
        return std::pair{quint64(held.st_dev), quint64(held.st_ino)};
    }
    return m_opened;
}

void FileWatch::noteLatest(sqlite3 *db)
{
    const auto id = single(db, "PRAGMA application_id");
    const auto counter = single(db, "PRAGMA user_version");
    const auto schema = single(db, "PRAGMA schema_version");
    if (id && counter && schema) {
        m_latest = Numbers{std::uint32_t(*id), std::uint32_t(*counter), std::uint32_t(*schema)};
        m_counter = std::max(m_counter, m_latest->counter);
        m_latestBefore = m_counter;
        m_schema = m_latest->schema;
    }
}

void FileWatch::begin(sqlite3 *db, int descriptor)
{
    m_opened = descriptor >= 0 ? inodeHeld(descriptor) : inodeAt(m_file);
    m_seen = fileNumbers(db).value_or(Numbers{});
    noteLatest(db);
    m_dataVersion = single(db, "PRAGMA data_version").value_or(0);
    // The log holds commits the file does not: the session holds rows no
    // other file does.
    m_changed = m_changed || (m_latest && *m_latest != m_seen);
    // Afresh at each start: a copy that went on at another start carries
    // another id and is never taken for this history.
    while (m_id == 0 || m_id == m_seen.id || (m_latest && m_id == m_latest->id)) {
        m_id = QRandomGenerator::system()->generate();
    }
    m_firstCounter = m_counter + 1;
}

std::uint32_t FileWatch::nextCounter(std::uint32_t stored)
{
    m_changed = true;
    const std::uint32_t past = std::max(m_counter, stored);
    // Held at the top rather than wrapped below what the file has shown.
    m_counter = past == UINT32_MAX ? past : past + 1;
    return m_counter;
}

bool FileWatch::follows(const Numbers &numbers) const
{
    if (numbers.schema < m_seen.schema || numbers.schema > m_schema) {
        return false;
    }
    if (numbers.stamp() == m_seen.stamp()) {
        return true;
    }
    if (m_latest && numbers.stamp() == m_latest->stamp()) {
        return true;
    }
    // Of the start a log came from (a crash's, replayed): a commit between
    // the file's page 1 and the last.
    if (m_latest && numbers.id != m_id && numbers.id == m_seen.id && numbers.id == m_latest->id
        && numbers.counter >= m_seen.counter && numbers.counter <= m_latest->counter) {
        return true;
    }
    const std::uint32_t from = m_seen.id == m_id ? m_seen.counter : m_firstCounter;
    return numbers.id == m_id && numbers.counter >= from && numbers.counter <= m_counter;
}

FileWatch::Standing FileWatch::look(sqlite3 *db, int descriptor)
{
    struct stat named {};
    errno = 0;
    if (::stat(QFile::encodeName(m_file).constData(), &named) != 0) {
        // A folder we may not look into says nothing about the file.
        return errno == ENOENT || errno == ENOTDIR ? Standing::gone : Standing::held;
    }
    const auto held = inodeHeld(descriptor);
    if (held && *held != std::pair{quint64(named.st_dev), quint64(named.st_ino)}) {
        return Standing::otherFile;
    }
    // Read before and after page 1: a commit of another connection that
    // lands meanwhile explains what page 1 shows.
    const auto before = single(db, "PRAGMA data_version");
    const auto numbers = fileNumbers(db);
    const auto after = single(db, "PRAGMA data_version");
    if (!before || !after || !numbers) {
        // Unreadable: the write itself meets the failure and says it.
        return Standing::held;
    }
    if (*before != m_dataVersion || *after != *before) {
        // What came through SQLite is SQLite's.
        m_dataVersion = *after;
        noteLatest(db);
        m_seen = *numbers;
        m_changed = true;
        return Standing::held;
    }
    if (!follows(*numbers)) {
        return Standing::copiedOver;
    }
    seeFile(*numbers);
    return Standing::held;
}

std::optional<FileWatch::Numbers> FileWatch::checkpointed(sqlite3 *db)
{
    const auto numbers = fileNumbers(db);
    if (numbers) {
        seeFile(*numbers);
    }
    return numbers;
}

void FileWatch::seeFile(const Numbers &numbers)
{
    m_seen = numbers;
    // A stamp of the store's past another connection's commit: that
    // commit's numbers are behind the file now.
    if (m_latest && m_seen.id == m_id && m_seen.counter > m_latestBefore) {
        m_latest.reset();
    }
}

bool FileWatch::mayJoinPath(sqlite3 *db) const
{
    sqlite3_file *held = mainFile(db);
    sqlite3_int64 size = 0;
    if (!held || held->pMethods->xFileSize(held, &size) != SQLITE_OK) {
        return false;
    }
    // Another inode than SQLite's: opening and closing it drops no lock.
    const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat there {};
    // The program that has it open (the one that made it, say) goes on
    // writing it through a log of its own.
    bool same = !heldByAnotherProcess(fd) && ::fstat(fd, &there) == 0 && there.st_size == size;
    constexpr int chunk = 1 << 16;
    std::vector<unsigned char> ours(chunk);
    std::vector<unsigned char> theirs(chunk);
    for (sqlite3_int64 at = 0; same && at < size; at += chunk) {
        const int length = int(std::min<sqlite3_int64>(chunk, size - at));
        same = held->pMethods->xRead(held, ours.data(), length, at) == SQLITE_OK
               && ::pread(fd, theirs.data(), size_t(length), off_t(at)) == ssize_t(length)
               && std::memcmp(ours.data(), theirs.data(), size_t(length)) == 0;
    }
    ::close(fd);
    return same;
}

bool FileWatch::pathBearsAStamp() const
{
    // Another inode than SQLite's: opening and closing it drops no lock.
    const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    unsigned char header[72] = {};
    const bool read = ::pread(fd, header, sizeof header, 0) == ssize_t(sizeof header);
    ::close(fd);
    return read && std::memcmp(header, "SQLite format 3", 16) == 0 && bigEndian(header + 68) != 0;
}

bool FileWatch::heldByAnotherProcess(int descriptor)
{
    // SQLite's lock bytes on the database file: pending, reserved, shared.
    return descriptor >= 0 && lockedByAnotherProcess(descriptor, 0x40000000, 512);
}

bool FileWatch::keepForeignLogAside(const std::optional<DatabaseClaim::HeldFile> &crashed, LibraryNotices &notices,
                                    bool &setAside)
{
    setAside = false;
    struct stat log {};
    const bool logLeft = ::stat(QFile::encodeName(logPath()).constData(), &log) == 0 && log.st_size > 0;
    if (!logLeft || sharedMemoryInUse(m_file + QStringLiteral("-shm"))) {
        // Nothing left, or another program's live log: SQLite's to share.
        return true;
    }
    // No connection of this process has the file open yet: closing this
    // descriptor drops no lock of SQLite's (the claim's is its own).
    std::optional<DatabaseClaim::Inode> there;
    DatabaseClaim::Stamp stamp{0, 0};
    if (const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        there = DatabaseClaim::inodeOf(fd);
        // A file shorter than its header (a library whose first pages are
        // all in the log) bears zeros, as SQLite reads it.
        unsigned char bytes[32] = {};
        if (::pread(fd, bytes, sizeof bytes, 40) < 0) {
            there.reset();
        }
        stamp = {bigEndian(bytes + 28), bigEndian(bytes + 20)};
        ::close(fd);
    }
    const auto followsCrashed = [&] {
        if (!crashed) {
            return true;
        }
        if (!crashed->stamp) {
            // An older version's record: the inode alone.
            return crashed->file.device == there->device && crashed->file.inode == there->inode;
        }
        return crashed->file == *there && stamp.first == crashed->stamp->first
            && stamp.second >= crashed->stamp->second;
    };
    // Replayed, as SQLite does, into the very file it was written over.
    if (there && followsCrashed()) {
        return true;
    }
    const auto kept = moveLogAside(m_file);
    if (!kept) {
        return false;
    }
    notices.add(LibraryNotices::logSetAside(m_file, *kept));
    setAside = true;
    return true;
}

std::optional<QString> FileWatch::setLogAside()
{
    struct stat log {};
    if (sharedMemoryInUse(m_file + QStringLiteral("-shm"))
        || ::stat(QFile::encodeName(logPath()).constData(), &log) != 0) {
        return std::nullopt;
    }
    // A log with no frame holds nothing of the session: no file is named for it.
    constexpr off_t logHeaderAndOneFrame = 32 + 24 + 512;
    if (log.st_size < logHeaderAndOneFrame) {
        removeFileIfPresent(logPath());
        removeFileIfPresent(m_file + QStringLiteral("-shm"));
        return std::nullopt;
    }
    return moveLogAside(m_file);
}

} // namespace obrel
