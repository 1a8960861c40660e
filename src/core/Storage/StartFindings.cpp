#include "StartFindings.h"

#include "Storage/FileSystemPaths.h"
#include "Storage/LibraryNotices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <sys/stat.h>

#include <cerrno>

namespace obrel {

namespace {

// How a write-back's copy was left. SQLite opens it as it opens any file: a
// copy cut off mid-way is rolled back to what it held before, nothing.
enum class WrittenCopy { unfinished, whole, notALibrary };

WrittenCopy judgeCopy(const QString &path)
{
    sqlite3 *db = nullptr;
    WrittenCopy copy = WrittenCopy::notALibrary;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 0);
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW) {
            copy = sqlite3_column_int64(statement, 0) == 0 ? WrittenCopy::unfinished : WrittenCopy::whole;
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return copy;
}

} // namespace

QString StartFindings::keptChangesPath(const QString &file)
{
    return keptPath(file, QStringLiteral("changes kept"));
}

QString StartFindings::keptPath(const QString &file, const QString &what)
{
    const QFileInfo info(file);
    // A name for people to find it by: the time in it decides nothing.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    QString kept;
    for (int n = 1; kept.isEmpty() || QFileInfo::exists(kept); ++n) {
        const QString count = n == 1 ? QString() : QStringLiteral(" %1").arg(n);
        kept = info.dir().filePath(
            QStringLiteral("%1 (%2 %3%4).%5").arg(info.completeBaseName(), what, stamp, count, info.suffix()));
    }
    return kept;
}

bool StartFindings::takeUpWriteBacks(const QString &file, LibraryNotices &notices)
{
    const QFileInfo info(file);
    QStringList names = QDir(info.path()).entryList({info.fileName() + QStringLiteral(".partial-*")},
                                                    QDir::Files | QDir::Hidden | QDir::System);
    names.removeIf([](const QString &name) {
        return name.endsWith(QLatin1String("-journal")) || name.endsWith(QLatin1String("-wal"))
               || name.endsWith(QLatin1String("-shm"));
    });
    bool keptAny = false;
    for (const QString &name : std::as_const(names)) {
        const QString path = info.dir().filePath(name);
        // Found here, it is said as what it is, not as its step was to be said.
        LibraryNotices::dropPendingFor(file, path);
        const WrittenCopy copy = judgeCopy(path);
        removeFileIfPresent(path + QStringLiteral("-journal"));
        if (copy == WrittenCopy::unfinished) {
            // Cut off before it held anything.
            removeFileIfPresent(path);
            continue;
        }
        struct stat there {};
        errno = 0;
        const bool nothingThere = ::lstat(QFile::encodeName(file).constData(), &there) != 0 && errno == ENOENT;
        if (copy == WrittenCopy::whole && nothingThere && renamedFile(path, file)) {
            notices.add(LibraryNotices::writeBackPutInPlace(file));
            continue;
        }
        const QString kept = copy == WrittenCopy::whole ? keptChangesPath(file)
                                                        : keptPath(file, QStringLiteral("not a library"));
        if (!renamedFile(path, kept)) {
            continue;
        }
        keptAny = true;
        notices.add(copy == WrittenCopy::whole ? LibraryNotices::writeBackKept(file, kept)
                                               : LibraryNotices::notACopy(path, file, kept));
    }
    return keptAny;
}

} // namespace obrel
