#include "DatabaseCustody.h"

#include "Model/Uuid.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <utility>

namespace obrel {

namespace {

std::filesystem::path fsPath(const QString &path)
{
    return std::filesystem::path(path.toStdU16String());
}

void removeIfPresent(const QString &path)
{
    std::error_code ignored;
    std::filesystem::remove(fsPath(path), ignored);
}

bool renamed(const QString &from, const QString &to)
{
    std::error_code failed;
    std::filesystem::rename(fsPath(from), fsPath(to), failed);
    return !failed;
}

// The record: "obrel-file checkpointing" while a checkpoint may be writing
// the file, else "obrel-file checkpointed <size> <seconds> <nanoseconds>".
struct Record {
    bool checkpointing = false;
    DatabaseCustody::FileState state;
};

std::optional<Record> readRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray text = file.read(256);
    // One of an earlier kind tells nothing of this file.
    if (!text.endsWith('\n')) {
        return std::nullopt;
    }
    const QList<QByteArray> fields = text.trimmed().split(' ');
    if (fields.size() == 2 && fields[0] == "obrel-file" && fields[1] == "checkpointing") {
        return Record{true, {}};
    }
    if (fields.size() != 5 || fields[0] != "obrel-file" || fields[1] != "checkpointed") {
        return std::nullopt;
    }
    qint64 values[3] = {};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        values[i] = fields[i + 2].toLongLong(&ok);
        if (!ok) {
            return std::nullopt;
        }
    }
    Record record;
    record.state.size = values[0];
    record.state.seconds = values[1];
    record.state.nanoseconds = values[2];
    return record;
}

QString setAsideNotice(const QString &file, const QString &kept)
{
    return QStringLiteral("The write-ahead log beside the database file %1 belonged to another copy of the file and "
                          "was not applied to it. It was kept as %2.")
        .arg(file, kept);
}

} // namespace

std::optional<DatabaseCustody::FileState> DatabaseCustody::stateOf(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        return std::nullopt;
    }
    return FileState{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), qint64(info.st_mtim.tv_sec),
                     qint64(info.st_mtim.tv_nsec)};
}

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

DatabaseCustody::~DatabaseCustody()
{
    if (!m_replayCopy.isEmpty() && m_replayCopy != m_file) {
        removeIfPresent(m_replayCopy);
    }
}

void DatabaseCustody::checkBeforeOpen(bool foundLockFile)
{
    const auto log = stateOf(logPath());
    const auto file = stateOf(m_file);
    const bool hadRecord = QFileInfo::exists(recordPath());
    bool setAside = false;
    if (log && log->size > 0) {
        const auto record = readRecord(recordPath());
        // A log without a record of ours (another program's, or one of an
        // earlier release) is replayed as SQLite would, and checked.
        if (!file || (record && !record->checkpointing && !record->state.sameBytes(*file))) {
            if (const auto kept = moveLogAside()) {
                m_notices.append(setAsideNotice(m_file, *kept));
                setAside = true;
            }
            removeIfPresent(recordPath());
        } else {
            // The file is not written until the first checkpoint; the copy is
            // kept so that a damaged result can be undone whatever happens.
            m_replayCopy = m_file + QStringLiteral(".before-replay-") + uuidLower(QUuid::createUuid());
            std::error_code failed;
            std::filesystem::copy_file(fsPath(m_file), fsPath(m_replayCopy), failed);
            if (failed) {
                removeIfPresent(m_replayCopy);
                m_replayCopy = m_file;
            }
        }
    }
    // The marks an earlier session left beside the file, without the file.
    if (!file && (hadRecord || foundLockFile || setAside)) {
        removeIfPresent(recordPath());
        // Said only by a start that makes the library: a failed one made none.
        m_newLibraryNotice = QStringLiteral("The database file %1 was no longer there. A new, empty library was "
                                            "made in its place.")
                                 .arg(m_file);
    }
}

void DatabaseCustody::replayChecked(bool whole)
{
    const QString copy = std::exchange(m_replayCopy, QString());
    if (whole) {
        if (copy != m_file) {
            removeIfPresent(copy);
        }
        return;
    }
    const auto kept = moveLogAside();
    if (copy != m_file) {
        renamed(copy, m_file);
    }
    removeIfPresent(recordPath());
    if (kept) {
        m_notices.append(QStringLiteral("The write-ahead log beside the database file %1 would have damaged it and "
                                        "was not applied to it. It was kept as %2.")
                             .arg(m_file, *kept));
    }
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
        removeIfPresent(noticePath());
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

void DatabaseCustody::writeRecord(const QByteArray &text)
{
    // Renamed into place, so never torn however the process ends; not
    // synced: it is written around every checkpoint, and a record lost with
    // the power only sets a log aside.
    const QString partial = recordPath() + QStringLiteral(".partial");
    QFile record(partial);
    const bool written = record.open(QIODevice::WriteOnly | QIODevice::Truncate) && record.write(text) == text.size()
        && record.flush();
    record.close();
    if (!written || !renamed(partial, recordPath())) {
        removeIfPresent(partial);
        // Without a record a log is replayed and checked.
        removeIfPresent(recordPath());
    }
}

void DatabaseCustody::checkpointStarting()
{
    writeRecord("obrel-file checkpointing\n");
}

void DatabaseCustody::held(qint64 dataVersion)
{
    m_expected.reset();
    checkpointed(dataVersion);
}

void DatabaseCustody::checkpointed(std::optional<qint64> dataVersion)
{
    if (dataVersion) {
        m_dataVersion = *dataVersion;
    }
    const auto now = stateOf(m_file);
    if (!now) {
        return;
    }
    // Another inode at the path is not the file SQLite checkpointed into.
    if (m_expected && !now->sameFile(*m_expected)) {
        return;
    }
    m_expected = now;
    writeRecord("obrel-file checkpointed " + QByteArray::number(now->size) + ' ' + QByteArray::number(now->seconds)
                + ' ' + QByteArray::number(now->nanoseconds) + '\n');
}

DatabaseCustody::Standing DatabaseCustody::standing(qint64 dataVersion)
{
    errno = 0;
    const auto now = stateOf(m_file);
    if (!now) {
        // Only a file that is gone counts; a folder we may not look into
        // says nothing about it.
        return errno == ENOENT || errno == ENOTDIR ? Standing::removed : Standing::held;
    }
    if (!m_expected) {
        return Standing::held;
    }
    if (!now->sameFile(*m_expected)) {
        return now->sameBytes(*m_expected) ? Standing::sameBytesElsewhere : Standing::replaced;
    }
    if (now->sameBytes(*m_expected)) {
        m_dataVersion = dataVersion;
        return Standing::held;
    }
    if (dataVersion != m_dataVersion) {
        checkpointed(dataVersion);
        return Standing::held;
    }
    return Standing::copiedOver;
}

void DatabaseCustody::noteLogFiles()
{
    m_log = stateOf(logPath());
    m_sharedMemory = stateOf(sharedMemoryPath());
}

std::optional<QString> DatabaseCustody::moveLogAside()
{
    const QString suffix = QStringLiteral(".replaced-") + uuidLower(QUuid::createUuid());
    if (!renamed(logPath(), logPath() + suffix)) {
        return std::nullopt;
    }
    if (!renamed(sharedMemoryPath(), sharedMemoryPath() + suffix)) {
        removeIfPresent(sharedMemoryPath());
    }
    return logPath() + suffix;
}

std::optional<QString> DatabaseCustody::setLogAside()
{
    const auto log = stateOf(logPath());
    if (!m_log || !log || !log->sameFile(*m_log)) {
        return std::nullopt;
    }
    const auto sharedMemory = stateOf(sharedMemoryPath());
    const QString suffix = QStringLiteral(".replaced-") + uuidLower(QUuid::createUuid());
    if (!renamed(logPath(), logPath() + suffix)) {
        return std::nullopt;
    }
    if (m_sharedMemory && sharedMemory && sharedMemory->sameFile(*m_sharedMemory)) {
        renamed(sharedMemoryPath(), sharedMemoryPath() + suffix);
    }
    removeIfPresent(recordPath());
    return logPath() + suffix;
}

void DatabaseCustody::removeOwnLog()
{
    const auto log = stateOf(logPath());
    if (m_log && log && log->sameFile(*m_log)) {
        removeIfPresent(logPath());
    }
    const auto sharedMemory = stateOf(sharedMemoryPath());
    if (m_sharedMemory && sharedMemory && sharedMemory->sameFile(*m_sharedMemory)) {
        removeIfPresent(sharedMemoryPath());
    }
    removeIfPresent(recordPath());
}

void DatabaseCustody::closed()
{
    if (!QFileInfo::exists(logPath())) {
        removeIfPresent(recordPath());
    }
}

} // namespace obrel
