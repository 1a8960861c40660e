#include "StartFindings.h"

#include "Storage/DatabaseCustody.h"
#include "Storage/FileIdentity.h"
#include "Storage/FileSystemPaths.h"
#include "Storage/LibraryNotices.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace obrel {

namespace {

// How a write-back's copy was left.
struct WrittenCopy {
    enum class State {
        unfinished,
        whole,
        // A library of obrel's (its header carries an id) that SQLite finds damaged.
        damaged,
        // Not a file SQLite can read, or another program's (no id).
        notALibrary,
    } state = State::unfinished;
    FileIdentity::Numbers numbers;
};

// SQLite opens the copy as it opens any file (a copy cut off mid-way is
// rolled back to what it held before: nothing) and checks it.
WrittenCopy judgeCopy(const QString &path)
{
    WrittenCopy copy;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        // Kept, never judged empty.
        copy.state = WrittenCopy::State::notALibrary;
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
    const auto id = single("PRAGMA application_id");
    if (pages && pages->toLongLong() == 0) {
        copy.state = WrittenCopy::State::unfinished;
    } else if (!id || id->toLongLong() == 0) {
        copy.state = WrittenCopy::State::notALibrary;
    } else if (single("PRAGMA integrity_check") == QStringLiteral("ok")) {
        copy.state = WrittenCopy::State::whole;
        copy.numbers = {std::uint32_t(id->toLongLong()),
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
    std::vector<std::pair<QString, WrittenCopy>> copies;
    for (const QString &name : std::as_const(names)) {
        const QString path = info.dir().filePath(name);
        // Found here, it is said as what it is, not as its step was to be said.
        LibraryNotices::dropPendingFor(file, path);
        const WrittenCopy copy = judgeCopy(path);
        // Cut off before it held anything: the one leftover removed.
        removeCopyFiles(path, copy.state == WrittenCopy::State::unfinished);
        if (copy.state != WrittenCopy::State::unfinished) {
            copies.emplace_back(path, copy);
        }
    }
    // Of the session's own copies, the latest in the library's history goes
    // where nothing is.
    const auto latest = std::max_element(copies.begin(), copies.end(), [](const auto &a, const auto &b) {
        const bool aWhole = a.second.state == WrittenCopy::State::whole;
        const bool bWhole = b.second.state == WrittenCopy::State::whole;
        return aWhole != bWhole ? bWhole : a.second.numbers.counter < b.second.numbers.counter;
    });
    struct stat there {};
    errno = 0;
    const bool nothingThere = ::lstat(QFile::encodeName(file).constData(), &there) != 0 && errno == ENOENT;
    if (latest != copies.end() && latest->second.state == WrittenCopy::State::whole && nothingThere
        && renamedFile(latest->first, file)) {
        notices.add(LibraryNotices::writeBackPutInPlace(file));
        copies.erase(latest);
    }
    for (const auto &[path, copy] : copies) {
        const bool library = copy.state == WrittenCopy::State::whole || copy.state == WrittenCopy::State::damaged;
        const QString kept = library ? keptChangesPath(file) : keptPath(file, QStringLiteral("not a library"));
        if (!renamedFile(path, kept)) {
            continue;
        }
        switch (copy.state) {
        case WrittenCopy::State::whole:
            notices.add(LibraryNotices::writeBackKept(file, kept));
            break;
        case WrittenCopy::State::damaged:
            notices.add(LibraryNotices::writeBackDamaged(file, kept));
            break;
        case WrittenCopy::State::notALibrary:
        case WrittenCopy::State::unfinished:
            notices.add(LibraryNotices::notACopy(path, file, kept));
            break;
        }
    }
    return !copies.empty();
}

} // namespace obrel
