#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <mutex>
#include <optional>
#include <utility>

struct sqlite3;

namespace obrel {

// What the store knows of its database file beside SQLite, from facts only:
// the kernel's (is the inode the claim holds still linked, which inode does
// the path name, does another process hold SQLite's locks on it) and bytes
// read through SQLite's own file handles. A time or a size tells nothing.
// Nothing here opens or closes a descriptor of the file or its shared memory
// while a connection of this process has them open: closing any descriptor
// of a file drops every POSIX lock the process holds on it.
class DatabaseCustody {
public:
    // The file a database path names: a symbolic link is followed once, so
    // the claim and the log are the real file's.
    static QString realPath(const QString &path);

    // How the file the store holds stands.
    enum class Standing {
        held,
        // The inode lives on under another name.
        moved,
        // The inode was unlinked and nothing is at the path.
        removed,
        // The inode was unlinked and another file is at the path.
        replaced,
        // As replaced, but the file at the path holds the same bytes (a copy
        // renamed into place): the log is still its own.
        sameBytesElsewhere,
        // The same inode with another file's pages in it.
        copiedOver,
    };

    explicit DatabaseCustody(const QString &file);
    DatabaseCustody(const DatabaseCustody &) = delete;
    DatabaseCustody &operator=(const DatabaseCustody &) = delete;

    // Before SQLite opens the file, with the claim's descriptor on it.
    // Removes what earlier releases left beside it. True when a crash left
    // a log that no other process has open: SQLite replays it, and nothing
    // of it reaches the file before the first checkpoint, so the connection
    // checks the result first (see setReplayAside).
    bool checkBeforeOpen(int descriptor, bool fileWasThere, bool foundLockFile);
    // The replayed file was found damaged; the connection is closed without
    // a checkpoint, so the file is as it was. Keeps the log aside; false
    // when it cannot be (then the log must not be opened).
    bool setReplayAside();
    // What opening found, with what an earlier start that could not open
    // the file found: said once.
    std::optional<QString> takeNotices();
    // Opening failed after checkBeforeOpen: the next start that opens says it.
    void keepNoticesForNextStart();

    // Another process has the file open through SQLite (it holds SQLite's
    // shared lock for as long as it does, in WAL mode).
    static bool heldByAnotherProcess(int descriptor);
    // The path the inode behind `descriptor` has now; empty when unlinked.
    static QString whereNow(int descriptor);

    // The file against what the store knows of it; `db` (a connection on
    // the held file) reads its content. Any thread, each with its own `db`.
    // `writing`: the caller holds writingFile().
    Standing standing(int descriptor, sqlite3 *db, bool writing = false);
    // The pages the log holds, before a checkpoint writes them.
    static QList<quint32> pagesInLog(sqlite3 *db);
    // After a checkpoint of `db` emptied the log: what the file holds now is
    // what the next log is written against. Recorded beside the file, so a
    // start after a crash tells the log's own file from another by content.
    void rememberFile(sqlite3 *db, const QList<quint32> &written);
    // Held while a checkpoint of this process writes the file: the file is
    // not read for its content meanwhile.
    std::unique_lock<std::mutex> writingFile() { return std::unique_lock(m_writingMutex); }

    // Notes the log and shared memory SQLite made beside the file.
    void noteLogFiles();
    // With every connection of this process closed: moves the log and
    // shared memory aside, when they are the ones SQLite made and no other
    // process has them open. Returns where the log was kept.
    std::optional<QString> setLogAside();
    // Likewise, removes them.
    void removeOwnLog();

    // The file now lies at `file` (moved, its log emptied and removed).
    void moveTo(const QString &file) { m_file = file; }
    const QString &file() const { return m_file; }
    QString logPath() const { return m_file + QStringLiteral("-wal"); }
    QString sharedMemoryPath() const { return m_file + QStringLiteral("-shm"); }
    QString noticePath() const { return m_file + QStringLiteral("-notice"); }

    // "<file>-wal-owner".
    QString recordPath() const { return m_file + QStringLiteral("-wal-owner"); }

    // What the file held when the log of a generation began (SQLite's salt
    // of the log before it): page number -> hash.
    struct Base {
        std::optional<quint32> generation;
        QMap<quint32, QByteArray> pages;
    };
    enum class Verdict { same, cannotTell, another };

private:
    // Whether the log left by a crash was written against the file as it is.
    Verdict logBelongs() const;
    // The file's content is still the one SQLite's checkpoints left.
    bool contentIsOurs(sqlite3 *db, bool writing);
    // `settled`: no checkpoint writes the file meanwhile.
    Verdict look(sqlite3 *db, bool settled);
    static bool sameBytes(sqlite3 *db, const QString &path);
    // The log and shared memory at the path are the ones noted, and no
    // other process has the shared memory open.
    bool logFilesAreOurs() const;
    std::optional<QString> moveLogAside();

    QString m_file;
    std::optional<std::pair<quint64, quint64>> m_log;
    std::optional<std::pair<quint64, quint64>> m_sharedMemory;
    std::mutex m_contentMutex;
    Base m_base;
    std::mutex m_writingMutex;
    QStringList m_notices;
    QString m_newLibraryNotice;
};

} // namespace obrel
