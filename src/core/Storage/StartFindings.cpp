#include "StartFindings.h"

#include "Storage/DatabaseCustody.h"
#include "Storage/FileSystemPaths.h"
#include "Storage/LibraryNotices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>
#include <optional>

namespace obrel {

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

QString StartFindings::keptChangesPath(const QString &file)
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

void StartFindings::takeUpWriteBacks(const QString &file, LibraryNotices &notices)
{
    const QFileInfo info(file);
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
        const bool nothingThere = ::lstat(QFile::encodeName(file).constData(), &there) != 0 && errno == ENOENT;
        if (session && nothingThere && renamedFile(path, file)) {
            notices.add(LibraryNotices::writeBackPutInPlace(file));
            continue;
        }
        const QString kept = keptChangesPath(file);
        if (renamedFile(path, kept)) {
            notices.add(LibraryNotices::writeBackKept(file, kept));
        }
    }
}

} // namespace obrel
