#include "DatabaseCustody.h"

#include "Model/Uuid.h"
#include "Storage/FileReplacement.h"
#include "Storage/FileSystemPaths.h"

#include <QCryptographicHash>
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
#include <functional>
#include <filesystem>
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

sqlite3_file *fileOf(sqlite3 *db, int which)
{
    sqlite3_file *file = nullptr;
    if (sqlite3_file_control(db, "main", which, &file) != SQLITE_OK || !file || !file->pMethods) {
        return nullptr;
    }
    return file;
}

qint64 sizeOf(sqlite3_file *file)
{
    sqlite3_int64 size = 0;
    return file && file->pMethods->xFileSize(file, &size) == SQLITE_OK ? size : 0;
}

// Bytes read through SQLite's handle; past the end they read as zeros.
QByteArray readAt(sqlite3_file *file, int length, qint64 offset)
{
    QByteArray bytes(length, '\0');
    const int result = file->pMethods->xRead(file, bytes.data(), length, offset);
    return result == SQLITE_OK || result == SQLITE_IOERR_SHORT_READ ? bytes : QByteArray();
}

quint32 bigEndian(const QByteArray &bytes, int at)
{
    const auto *b = reinterpret_cast<const uchar *>(bytes.constData() + at);
    return quint32(b[0]) << 24 | quint32(b[1]) << 16 | quint32(b[2]) << 8 | quint32(b[3]);
}

// The log's layout: a 32-byte header, then frames of a 24-byte header and a page.
constexpr int logHeaderSize = 32;
constexpr int frameHeaderSize = 24;
// The database header: what every checkpoint that writes page 1 changes.
constexpr int fileHeaderSize = 100;

// Bytes of a file by offset: through SQLite's handle while it has the file
// open, through our own descriptor before it does.
struct Source {
    std::function<QByteArray(qint64, int)> read;
    qint64 size = 0;
};

Source sourceOf(sqlite3_file *file)
{
    if (!file) {
        return {};
    }
    return {[file](qint64 at, int length) { return readAt(file, length, at); }, sizeOf(file)};
}

QByteArray hashOf(const QByteArray &page)
{
    return QCryptographicHash::hash(page, QCryptographicHash::Sha1);
}

int pageSizeOf(const Source &file)
{
    const QByteArray header = file.read(16, 2);
    if (header.size() != 2) {
        return 0;
    }
    const int size = int(uchar(header[0])) << 8 | int(uchar(header[1]));
    return size == 1 ? 65536 : size;
}

// Visits the log's frames of its current generation from frame `count`
// back to the first, as (page, offset of the page), until `visit` says stop.
void visitFramesBackward(const Source &log, qint64 count,
                         const std::function<bool(quint32 page, qint64 at)> &visit)
{
    if (log.size < logHeaderSize + frameHeaderSize) {
        return;
    }
    const QByteArray header = log.read(0, logHeaderSize);
    qint64 pageSize = bigEndian(header, 8);
    pageSize = pageSize == 1 ? 65536 : pageSize;
    if (pageSize <= 0) {
        return;
    }
    const QByteArray salts = header.mid(16, 8);
    count = std::min(count, (log.size - logHeaderSize) / (frameHeaderSize + pageSize));
    for (qint64 frame = count; frame >= 1; --frame) {
        const qint64 at = logHeaderSize + (frame - 1) * (frameHeaderSize + pageSize);
        const QByteArray frameHeader = log.read(at, frameHeaderSize);
        // Frames of an earlier generation may follow the last one of this.
        if (frameHeader.mid(8, 8) == salts && !visit(bigEndian(frameHeader, 0), at + frameHeaderSize)) {
            return;
        }
    }
}

// The generation a log's pages belong to (its first salt).
std::optional<quint32> generationOf(const Source &log)
{
    if (log.size < logHeaderSize) {
        return std::nullopt;
    }
    return bigEndian(log.read(0, logHeaderSize), 16);
}

// The file against what it held when the log's generation began: each
// remembered page is as it was, or as a frame of the log has it (a
// checkpoint wrote it).
DatabaseCustody::Verdict compare(const Source &file, const Source &log, std::optional<quint32> generation,
                                 qint64 frames, DatabaseCustody::Base &base)
{
    // Only the log begun right after the base holds every page written
    // into the file since: a later one has overwritten some of them.
    if (!base.generation || !generation || *generation != *base.generation + 1) {
        return DatabaseCustody::Verdict::cannotTell;
    }
    const int pageSize = pageSizeOf(file);
    QMap<quint32, QByteArray> changed;
    for (auto page = base.pages.cbegin(); page != base.pages.cend(); ++page) {
        const QByteArray now = hashOf(file.read(qint64(page.key() - 1) * pageSize, pageSize));
        if (now != page.value()) {
            changed.insert(page.key(), now);
        }
    }
    // Newest first: a checkpoint writes each page's last frame.
    visitFramesBackward(log, frames, [&](quint32 page, qint64 at) {
        const auto found = changed.find(page);
        if (found != changed.end() && hashOf(log.read(at, pageSize)) == found.value()) {
            base.pages[page] = found.value();
            changed.erase(found);
        }
        return !changed.isEmpty();
    });
    return changed.isEmpty() ? DatabaseCustody::Verdict::same : DatabaseCustody::Verdict::another;
}

// The first pages, and those a checkpoint last wrote: where another file
// differs from this one.
QMap<quint32, QByteArray> pagesOf(const Source &file, QList<quint32> numbers)
{
    constexpr int firstPages = 8;
    const int pageSize = pageSizeOf(file);
    QMap<quint32, QByteArray> pages;
    if (pageSize <= 0) {
        return pages;
    }
    const auto count = quint32(file.size / pageSize);
    for (quint32 page = 1; page <= std::min<quint32>(firstPages, count); ++page) {
        numbers.append(page);
    }
    for (const quint32 page : std::as_const(numbers)) {
        if (page >= 1 && page <= count && !pages.contains(page)) {
            pages.insert(page, hashOf(file.read(qint64(page - 1) * pageSize, pageSize)));
        }
    }
    return pages;
}

// SQLite's shared header of the log: the generation (first salt) and how
// many frames of it the log holds.
std::optional<std::pair<quint32, quint32>> sharedGeneration(sqlite3_file *file)
{
    if (!file || file->pMethods->iVersion < 2 || !file->pMethods->xShmMap) {
        return std::nullopt;
    }
    volatile void *region = nullptr;
    if (file->pMethods->xShmMap(file, 0, 32768, 0, &region) != SQLITE_OK || !region) {
        return std::nullopt;
    }
    // Two copies of the header; a writer changing them meanwhile shows as a difference.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QByteArray first(48, '\0');
        QByteArray second(48, '\0');
        const auto *bytes = static_cast<const volatile char *>(region);
        for (int i = 0; i < 48; ++i) {
            first[i] = bytes[i];
            second[i] = bytes[48 + i];
        }
        if (first == second) {
            quint32 frames = 0;
            std::memcpy(&frames, first.constData() + 16, 4);
            return std::pair{bigEndian(first, 32), frames};
        }
    }
    return std::nullopt;
}

QByteArray recordText(const DatabaseCustody::Base &base)
{
    QByteArray text = "obrel-base " + QByteArray::number(*base.generation) + '\n';
    for (auto page = base.pages.cbegin(); page != base.pages.cend(); ++page) {
        text += QByteArray::number(page.key()) + ' ' + page.value().toHex() + '\n';
    }
    return text;
}

std::optional<DatabaseCustody::Base> readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    DatabaseCustody::Base base;
    bool ok = false;
    if (lines.size() < 2 || !lines[0].startsWith("obrel-base ")
        || (base.generation = lines[0].mid(11).toUInt(&ok), !ok)) {
        return std::nullopt;
    }
    for (const QByteArray &line : lines.mid(1)) {
        const QList<QByteArray> fields = line.split(' ');
        const quint32 page = fields[0].toUInt(&ok);
        if (line.isEmpty()) {
            continue;
        }
        if (fields.size() != 2 || !ok) {
            return std::nullopt;
        }
        base.pages.insert(page, QByteArray::fromHex(fields[1]));
    }
    return base;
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

bool DatabaseCustody::checkBeforeOpen(int descriptor, bool fileWasThere, bool foundLockFile)
{
    // Left by earlier releases, or by a start killed while it wrote a copy:
    // nothing reads them, so nothing piles up.
    const QFileInfo info(m_file);
    const QStringList leftovers = QDir(info.path()).entryList(
        {info.fileName() + QStringLiteral(".before-replay-*"), info.fileName() + QStringLiteral(".partial-*")},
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
            switch (logBelongs()) {
            case Verdict::same:
                break;
            case Verdict::cannotTell:
                replaying = true;
                break;
            case Verdict::another:
                if (const auto kept = moveLogAside()) {
                    m_notices.append(setAsideNotice(m_file, *kept));
                } else {
                    // Opened, SQLite would replay it: checked first instead.
                    replaying = true;
                }
                break;
            }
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

DatabaseCustody::Verdict DatabaseCustody::logBelongs() const
{
    const auto record = readRecord(recordPath());
    QFile file(m_file);
    QFile log(logPath());
    if (!record || !file.open(QIODevice::ReadOnly) || !log.open(QIODevice::ReadOnly)) {
        return Verdict::cannotTell;
    }
    const auto reader = [](QFile &from) {
        return [&from](qint64 at, int length) {
            QByteArray bytes = from.seek(at) ? from.read(length) : QByteArray();
            bytes.resize(length, '\0');
            return bytes;
        };
    };
    Base base = *record;
    const Source logSource{reader(log), log.size()};
    return compare({reader(file), file.size()}, logSource, generationOf(logSource), log.size(), base);
}

bool DatabaseCustody::setReplayAside()
{
    const auto kept = moveLogAside();
    if (!kept) {
        return false;
    }
    m_notices.append(QStringLiteral("The write-ahead log beside the database file %1 would have damaged it and "
                                    "was not applied to it. It was kept as %2.")
                         .arg(m_file, *kept));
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

QString DatabaseCustody::whereNow(int descriptor)
{
    const QString link = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
    const QString target = QFileInfo(link).symLinkTarget();
    struct stat held {};
    if (target.isEmpty() || ::fstat(descriptor, &held) != 0 || held.st_nlink == 0) {
        return {};
    }
    return target;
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
    if (descriptor < 0 || ::fstat(descriptor, &held) != 0) {
        // Held by the lock file alone: the path is all there is to go by.
        if (!there) {
            return Standing::removed;
        }
        return contentIsOurs(db, writing) ? Standing::held : Standing::copiedOver;
    }
    if (there && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
        return contentIsOurs(db, writing) ? Standing::held : Standing::copiedOver;
    }
    if (held.st_nlink > 0) {
        return Standing::moved;
    }
    if (!there) {
        return Standing::removed;
    }
    return sameBytes(db, m_file) ? Standing::sameBytesElsewhere : Standing::replaced;
}

QList<quint32> DatabaseCustody::pagesInLog(sqlite3 *db)
{
    constexpr int writtenPages = 56;
    const auto shared = sharedGeneration(fileOf(db, SQLITE_FCNTL_FILE_POINTER));
    QList<quint32> pages;
    if (shared) {
        visitFramesBackward(sourceOf(fileOf(db, SQLITE_FCNTL_JOURNAL_POINTER)), shared->second,
                            [&pages](quint32 page, qint64) {
                                if (!pages.contains(page)) {
                                    pages.append(page);
                                }
                                return pages.size() < writtenPages;
                            });
    }
    return pages;
}

void DatabaseCustody::rememberFile(sqlite3 *db, const QList<quint32> &written)
{
    const auto shared = sharedGeneration(fileOf(db, SQLITE_FCNTL_FILE_POINTER));
    Base base;
    // A log emptied and begun anew: its next frames are all written against
    // the file as it is now. Frames written meanwhile leave that unknown.
    if (shared && shared->second == 0) {
        base.generation = shared->first - 1;
    }
    base.pages = pagesOf(sourceOf(fileOf(db, SQLITE_FCNTL_FILE_POINTER)), written);
    const std::lock_guard guard(m_contentMutex);
    m_base = base;
    if (base.generation) {
        replaceFileContents(recordPath(), recordText(base));
    } else {
        removeFileIfPresent(recordPath());
    }
}

bool DatabaseCustody::contentIsOurs(sqlite3 *db, bool writing)
{
    // While a checkpoint of this process writes the file a page may be read
    // half written: only a look that finds the file ours, or one made once
    // the checkpoint ended, counts.
    std::unique_lock<std::mutex> checkpoint(m_writingMutex, std::defer_lock);
    if (!writing && !checkpoint.try_lock()) {
        if (look(db, false) != Verdict::another) {
            return true;
        }
        checkpoint.lock();
    }
    return look(db, true) != Verdict::another;
}

DatabaseCustody::Verdict DatabaseCustody::look(sqlite3 *db, bool settled)
{
    sqlite3_file *file = fileOf(db, SQLITE_FCNTL_FILE_POINTER);
    const auto shared = sharedGeneration(file);
    const std::lock_guard guard(m_contentMutex);
    const Source log = sourceOf(fileOf(db, SQLITE_FCNTL_JOURNAL_POINTER));
    // An empty log too: the next one is written against what the
    // connection holds of the file.
    const Verdict verdict = shared ? compare(sourceOf(file), log, shared->first, shared->second, m_base)
                                   : Verdict::cannotTell;
    if (verdict == Verdict::cannotTell && settled) {
        // A log begun unseen (another program emptied one) has an unknown
        // start: what is there now is the start from here on.
        m_base.pages = pagesOf(sourceOf(file), m_base.pages.keys());
        m_base.generation = shared ? std::optional(shared->first - 1) : std::nullopt;
    }
    return verdict;
}

bool DatabaseCustody::sameBytes(sqlite3 *db, const QString &path)
{
    sqlite3_file *held = fileOf(db, SQLITE_FCNTL_FILE_POINTER);
    QFile other(path);
    if (!held || !other.open(QIODevice::ReadOnly) || other.size() != sizeOf(held)) {
        return false;
    }
    constexpr int chunk = 1 << 20;
    for (qint64 at = 0; at < other.size(); at += chunk) {
        const QByteArray theirs = other.read(chunk);
        if (theirs.isEmpty() || readAt(held, int(theirs.size()), at) != theirs) {
            return false;
        }
    }
    return true;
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
    if (!renamed(sharedMemoryPath(), sharedMemoryPath() + suffix)) {
        removeFileIfPresent(sharedMemoryPath());
    }
    return logPath() + suffix;
}

std::optional<QString> DatabaseCustody::setLogAside()
{
    if (!logFilesAreOurs()) {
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
