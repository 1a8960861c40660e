#include "FileIdentity.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace obrel {

namespace {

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

// The header's change counter (offset 24), schema cookie (40), user_version
// (60) and application_id (68), within page 1's bytes from offset 24.
constexpr qint64 numbersOffset = 24;
constexpr int numbersLength = 48;
FileIdentity::Numbers numbersIn(const unsigned char *bytes)
{
    return {bigEndian(bytes + 44), bigEndian(bytes + 36), bigEndian(bytes + 16), bigEndian(bytes)};
}

// Bytes through SQLite's handle; past the end they read as zeros.
bool readAt(sqlite3_file *file, void *into, int length, qint64 offset)
{
    const int result = file->pMethods->xRead(file, into, length, offset);
    return result == SQLITE_OK || result == SQLITE_IOERR_SHORT_READ;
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

// The id and counter of the last commit, read through the log; header
// values need no schema, so a file the log does not fit still answers.
struct Latest {
    std::uint32_t id = 0;
    std::uint32_t counter = 0;
    std::uint32_t schema = 0;
};
std::optional<Latest> latestOf(sqlite3 *db)
{
    const auto id = single(db, "PRAGMA application_id");
    const auto counter = single(db, "PRAGMA user_version");
    const auto schema = single(db, "PRAGMA schema_version");
    if (!id || !counter || !schema) {
        return std::nullopt;
    }
    return Latest{std::uint32_t(*id), std::uint32_t(*counter), std::uint32_t(*schema)};
}

// How many of the log's frames are committed, and how many of them a
// checkpoint has copied into the file, as SQLite's index of the log in
// shared memory says.
struct LogIndex {
    std::uint32_t frames = 0;
    std::uint32_t backfilled = 0;
    // The log's first salt: SQLite adds one to it each time it begins the
    // log anew, and nothing but SQLite writes it.
    std::uint32_t salt = 0;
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
            index.salt = bigEndian(first + 32);
            unsigned char backfilled[4];
            for (int i = 0; i < 4; ++i) {
                backfilled[i] = bytes[2 * headerSize + i];
            }
            std::memcpy(&index.backfilled, backfilled, 4);
            return index;
        }
    }
    return std::nullopt;
}

// The numbers of page 1 in the log's committed frames, in order, from the
// last one a checkpoint copied into the file on (`fromBackfilled`); none
// when the log cannot be read.
std::optional<std::vector<FileIdentity::Numbers>> pagesOneInLog(sqlite3 *db, bool fromBackfilled = false)
{
    // The log's layout: a 32-byte header, then frames of a 24-byte header and a page.
    constexpr int logHeaderSize = 32;
    constexpr int frameHeaderSize = 24;
    sqlite3_file *log = fileOf(db, SQLITE_FCNTL_JOURNAL_POINTER);
    const auto index = logIndexOf(db);
    unsigned char header[logHeaderSize];
    if (!log || !index || !readAt(log, header, logHeaderSize, 0)) {
        return std::nullopt;
    }
    qint64 pageSize = bigEndian(header + 8);
    pageSize = pageSize == 1 ? 65536 : pageSize;
    std::vector<FileIdentity::Numbers> pages;
    for (std::uint32_t frame = 1; frame <= index->frames; ++frame) {
        const qint64 at = logHeaderSize + qint64(frame - 1) * (frameHeaderSize + pageSize);
        unsigned char frameHeader[frameHeaderSize];
        if (!readAt(log, frameHeader, frameHeaderSize, at) || std::memcmp(frameHeader + 8, header + 16, 8) != 0) {
            return std::nullopt;
        }
        if (bigEndian(frameHeader) == 1) {
            unsigned char bytes[numbersLength];
            if (!readAt(log, bytes, numbersLength, at + frameHeaderSize + numbersOffset)) {
                return std::nullopt;
            }
            // A copy of the file from before the last page 1 copied lacks
            // what that checkpoint copied, and SQLite never copies it again.
            if (fromBackfilled && frame <= index->backfilled) {
                pages.clear();
            }
            pages.push_back(numbersIn(bytes));
        }
    }
    return pages;
}

} // namespace

FileIdentity::FileIdentity(const QString &file)
    : m_file(file)
{
}

std::optional<FileIdentity::Numbers> FileIdentity::fileNumbers(sqlite3 *db)
{
    sqlite3_file *file = fileOf(db, SQLITE_FCNTL_FILE_POINTER);
    unsigned char bytes[numbersLength];
    if (!file || !readAt(file, bytes, numbersLength, numbersOffset)) {
        return std::nullopt;
    }
    return numbersIn(bytes);
}

bool FileIdentity::logBelongs(sqlite3 *db)
{
    const auto last = latestOf(db);
    if (!last) {
        // SQLite cannot read the file through the log: not its log.
        const int code = sqlite3_errcode(db);
        return code != SQLITE_CORRUPT && code != SQLITE_NOTADB;
    }
    const auto pages = pagesOneInLog(db);
    const auto file = fileNumbers(db);
    if (!pages || pages->empty() || !file || last->id == 0) {
        return true;
    }
    // A VACUUM INTO copy has pages of its own, and a schema cookie one past.
    if (file->schema > last->schema) {
        return false;
    }
    const auto same = [&file](const Numbers &numbers) {
        return numbers.id == file->id && numbers.counter == file->counter;
    };
    // The file is where one of the log's commits left it: where the log
    // began, or a copy made since, page for page. A copy that went on at
    // another start has an id of its own, which no commit here carries.
    if (std::any_of(pages->begin(), pages->end(), same)) {
        return true;
    }
    const Numbers &first = pages->front();
    // The log began right after the file's last commit of ours. Not where
    // it began at a start: each start first commits the file's numbers as
    // they are, then its own id, so the file must be that first commit.
    const bool beganAtAStart = pages->size() > 1 && (*pages)[1].id != first.id;
    if (!beganAtAStart && file->counter + 1 == first.counter && (file->id == first.id || file->id == 0)) {
        return true;
    }
    // Or another program's commit began it, on this very page 1 (SQLite adds
    // one to the change counter of the page 1 it read): a restore (the
    // backup API adds one to the schema cookie), or a user_version or
    // application_id of its own, which keeps the other number as it was.
    // The store's next commit after it commits it again as it is.
    const bool theirsFirst =
        pages->size() == 1 || ((*pages)[1].id == first.id && (*pages)[1].counter == first.counter);
    return !beganAtAStart && theirsFirst && first.change == file->change + 1
           && (first.schema > file->schema || (first.id == file->id) != (first.counter == file->counter));
}

QString FileIdentity::whereNow(int descriptor)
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

void FileIdentity::beginHistory(std::uint32_t id, std::uint32_t counter, sqlite3 *db)
{
    const auto shown = fileNumbers(db);
    const auto dataVersion = single(db, "PRAGMA data_version");
    const std::lock_guard guard(m_mutex);
    m_id = id;
    m_committed = counter;
    m_floor = 0;
    m_shown = shown;
    m_dataVersion = dataVersion;
}

std::uint32_t FileIdentity::id() const
{
    const std::lock_guard guard(m_mutex);
    return m_id;
}

std::uint32_t FileIdentity::nextCounter() const
{
    const std::lock_guard guard(m_mutex);
    return m_committed + 1;
}

void FileIdentity::committed()
{
    const std::lock_guard guard(m_mutex);
    ++m_committed;
}

void FileIdentity::checkpointed(sqlite3 *db)
{
    // Looked at before the pass, with no other pass of ours between: what
    // page 1 says now, the log put there.
    const auto shown = fileNumbers(db);
    const auto index = logIndexOf(db);
    const std::lock_guard guard(m_mutex);
    if (shown) {
        m_shown = shown;
    }
    if (index) {
        m_logBegun = index->salt;
    }
}

bool FileIdentity::isOwn(std::uint32_t id, std::uint32_t counter) const
{
    const std::lock_guard guard(m_mutex);
    return id == m_id && counter == m_committed;
}

bool FileIdentity::pageOneExplained(sqlite3 *db, Look look)
{
    // Another connection committed, or a checkpoint (another program's or
    // ours) began the log anew, as SQLite says: the store's commits so far
    // are in the file or in the log, so a copy of an earlier one of them
    // put over the file is told apart.
    if (look == Look::store) {
        const auto dataVersion = single(db, "PRAGMA data_version");
        const std::lock_guard guard(m_mutex);
        if (dataVersion != m_dataVersion) {
            m_dataVersion = dataVersion;
            m_floor = m_committed;
        }
    }
    const auto file = fileNumbers(db);
    if (!file) {
        return true;
    }
    std::optional<Numbers> shown;
    {
        const std::lock_guard guard(m_mutex);
        if (m_shown == file) {
            return true;
        }
        shown = m_shown;
    }
    // A copy made by SQLite's backup API, or by VACUUM INTO, has a header of
    // its own: a copy of this history at the same commit is told by the
    // numbers of ours; one VACUUMed has other pages, and a schema cookie
    // one past.
    const auto latest = latestOf(db);
    if (latest && file->schema > latest->schema) {
        return false;
    }
    // The same commit's page 1: SQLite's change counter too, unless the
    // backup API wrote the copy (a schema cookie of its own). A copy that
    // another program edited has a change counter one past.
    const auto same = [&file](const Numbers &numbers) {
        return numbers.id == file->id && numbers.counter == file->counter
               && (numbers.change == file->change || numbers.schema != file->schema);
    };
    // Where page 1 was; one of this start's commits since (another program's
    // checkpoint may have copied it, and begun the log anew); or where a
    // checkpoint, ours or another program's, copied a page 1 the log holds:
    // whatever came through SQLite, a restore or another program's
    // user_version included. Not what SQLite reads as committed: with no
    // page 1 in the log, that is whatever was copied over the file.
    std::uint32_t id = 0;
    std::uint32_t committed = 0;
    std::uint32_t floor = 0;
    {
        const std::lock_guard guard(m_mutex);
        id = m_id;
        committed = m_committed;
        floor = m_floor;
    }
    const bool ahead = file->id == id && file->counter >= floor && file->counter <= committed + 1
                       && (!shown || shown->id != id || file->counter > shown->counter);
    bool explained = shown && same(*shown);
    if (!explained) {
        const auto inLog = [&](const std::optional<std::vector<Numbers>> &pages, const auto &matches) {
            return pages && std::any_of(pages->begin(), pages->end(), matches);
        };
        const auto copiedOrLater = pagesOneInLog(db, true);
        explained = inLog(copiedOrLater, same)
                    || (ahead && !inLog(pagesOneInLog(db), [&file](const Numbers &numbers) {
                           return numbers.id == file->id && numbers.counter == file->counter;
                       }));
    }
    const auto index = logIndexOf(db);
    if (!explained && look == Look::store && index) {
        // The log was begun anew since this process's last checkpoint:
        // SQLite begins it only once the whole log is in the file, so page 1
        // is one a checkpoint copied there, with every commit of ours before
        // it (a commit of ours that began it is in the log, not the file);
        // and the new log's first page 1 was made from it by a connection
        // that read it (one past its change counter). Bytes copied over the
        // file begin no log.
        bool restarted = false;
        {
            const std::lock_guard guard(m_mutex);
            restarted = m_logBegun && *m_logBegun != index->salt;
        }
        const auto pages = pagesOneInLog(db);
        explained = restarted && (file->id != id || file->counter >= committed) && pages
                    && (pages->empty() || pages->front().change == file->change + 1);
    }
    if (explained) {
        const std::lock_guard guard(m_mutex);
        m_shown = file;
    }
    return explained;
}

bool FileIdentity::pathHoldsSameBytes(sqlite3 *db) const
{
    sqlite3_file *held = fileOf(db, SQLITE_FCNTL_FILE_POINTER);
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
    bool same = ::fstat(fd, &there) == 0 && there.st_size == size;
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

FileIdentity::Standing FileIdentity::standing(int descriptor, sqlite3 *db, Look look)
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
        if (pageOneExplained(db, look)) {
            return Standing::held;
        }
        if (look != Look::store) {
            return Standing::copiedOver;
        }
        // A checkpoint of ours may have been writing page 1 as it was read.
        const auto settled = writingFile();
        return pageOneExplained(db, look) ? Standing::held : Standing::copiedOver;
    }
    // A hard link's other name is not a move: only a name the kernel gives.
    if (held.st_nlink > 0 && !whereNow(descriptor).isEmpty()) {
        return Standing::moved;
    }
    if (!there) {
        return Standing::removed;
    }
    const std::pair node{std::uint64_t(named.st_dev), std::uint64_t(named.st_ino)};
    {
        const std::lock_guard guard(m_mutex);
        if (m_judged == node) {
            return m_judgedSame ? Standing::replacedByOwnCopy : Standing::replaced;
        }
    }
    // Page 1 alone tells most copies apart at once.
    const auto ours = fileNumbers(db);
    std::optional<Numbers> theirs;
    if (const int fd = ::open(QFile::encodeName(m_file).constData(), O_RDONLY | O_CLOEXEC); fd >= 0) {
        unsigned char bytes[numbersLength] = {};
        if (::pread(fd, bytes, numbersLength, numbersOffset) == numbersLength) {
            theirs = numbersIn(bytes);
        }
        ::close(fd);
    }
    if (!ours || ours != theirs) {
        return Standing::replaced;
    }
    if (look == Look::store) {
        return Standing::replacedUnjudged;
    }
    const bool same = pathHoldsSameBytes(db);
    const std::lock_guard guard(m_mutex);
    m_judged = node;
    m_judgedSame = same;
    return same ? Standing::replacedByOwnCopy : Standing::replaced;
}

} // namespace obrel
