#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

struct sqlite3;

namespace obrel {

class LibraryNotices;

// What the store knows of its database file beside SQLite, from facts only:
// the kernel's (is the inode the claim holds still linked, which inode does
// the path name, does another process hold SQLite's locks on it) and the
// numbers every write of the store stamps into the file's header: the
// library's id (application_id) and its commit counter (user_version). A
// time, a size or a sample of pages tells nothing.
// Nothing here opens or closes a descriptor of the file or its shared memory
// while a connection of this process has them open: closing any descriptor
// of a file drops every POSIX lock the process holds on it.
class DatabaseCustody {
public:
    // Where a file stands in a library's history, as its header says.
    struct Numbers {
        std::uint32_t id = 0;
        std::uint32_t counter = 0;
        // SQLite's schema cookie: a VACUUM, also into a copy, adds one.
        std::uint32_t schema = 0;
    };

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
        // Another file is at the path.
        replaced,
        // As replaced, but the file at the path is a copy of this library
        // within the log's span: the log is still its own.
        replacedByOwnCopy,
        // The same inode with another history's pages in it.
        copiedOver,
    };

    explicit DatabaseCustody(const QString &file);
    DatabaseCustody(const DatabaseCustody &) = delete;
    DatabaseCustody &operator=(const DatabaseCustody &) = delete;

    // Before SQLite opens the file, with the claim's descriptor on it.
    // Removes what earlier releases left beside it. True when a crash left
    // a log that no other process has open: SQLite replays it, and nothing
    // of it reaches the file before the first checkpoint, so the connection
    // checks first that it belongs (logBelongs).
    // What it did is said through `notices`.
    bool checkBeforeOpen(int descriptor, bool fileWasThere, bool foundLockFile, LibraryNotices &notices);
    // With a connection that has just read the log left by a crash, before
    // any checkpoint: whether its span (the numbers of its first and last
    // page 1) holds the file's numbers. A log that carries no numbers
    // cannot be told: it belongs, as SQLite has it.
    static bool logBelongs(sqlite3 *db);
    // The log does not belong; the connection is closed without a
    // checkpoint, so the file is as it was. Keeps the log aside; false
    // when it cannot be (then the log must not be opened).
    bool setReplayAside(LibraryNotices &notices);

    // Another process has the file open through SQLite (it holds SQLite's
    // shared lock for as long as it does, in WAL mode).
    static bool heldByAnotherProcess(int descriptor);
    // The path the inode behind `descriptor` has now; empty when the name
    // it was opened by is gone (the kernel does not say which other name a
    // hard link has) or it is unlinked.
    static QString whereNow(int descriptor);

    // The numbers of the file behind `db`, read through SQLite's own handle
    // (twelve bytes of page 1, not through the log); none when it is too
    // short to have a header.
    static std::optional<Numbers> fileNumbers(sqlite3 *db);

    // The history the store's connection writes: `latest` is the last
    // commit's numbers, `base` the file's when the log now beside it began.
    void beginHistory(Numbers latest, Numbers base, sqlite3 *db);
    // After the store stamped this start's id later than its open (a lock
    // was in the way): `latest` is the stamp's commit.
    void stamped(Numbers latest, sqlite3 *db);
    // The counter the next write of the store stamps.
    std::uint32_t nextCounter() const;
    // After a commit of the store on `db`.
    void committed(sqlite3 *db);
    // After a checkpoint of this process on `db` wrote the file.
    void checkpointed(sqlite3 *db);

    // The file against what the store knows of it; `db` (a connection on
    // the held file) reads its numbers. Any thread, each with its own `db`.
    // `writing`: the caller holds writingFile().
    Standing standing(int descriptor, sqlite3 *db, bool writing = false);
    // Held while a checkpoint of this process writes the file: a look at its
    // numbers that disagrees is made again once it is done.
    std::unique_lock<std::mutex> writingFile() { return std::unique_lock(m_writingMutex); }

    // Notes the log and shared memory SQLite made beside the file.
    void noteLogFiles();
    // With every connection of this process closed: moves the log and
    // shared memory aside, when they are the ones SQLite made and no other
    // process has them open. Returns where the log was kept; none when it
    // held nothing (then it is removed).
    std::optional<QString> setLogAside();
    // Likewise, removes them.
    void removeOwnLog();

    // The file now lies at `file` (moved, its log emptied and removed).
    void moveTo(const QString &file) { m_file = file; }
    const QString &file() const { return m_file; }
    QString logPath() const { return m_file + QStringLiteral("-wal"); }
    QString sharedMemoryPath() const { return m_file + QStringLiteral("-shm"); }

private:
    // The log has begun anew since it was last seen: the file then held
    // the last commit.
    void noteLog(sqlite3 *db);
    bool fits(const Numbers &file) const;
    // The schema cookie of the last commit, read through `db`.
    void noteSchema(sqlite3 *db);
    bool fileIsOurs(sqlite3 *db, bool writing);
    // The file at the path (another inode) is this library within the span.
    bool pathHoldsOwnCopy();
    // The log and shared memory at the path are the ones noted, and no
    // other process has the shared memory open.
    bool logFilesAreOurs() const;
    std::optional<QString> moveLogAside();

    QString m_file;
    std::optional<std::pair<quint64, quint64>> m_log;
    std::optional<std::pair<quint64, quint64>> m_sharedMemory;

    // The history, shared with the checkpointing thread.
    mutable std::mutex m_historyMutex;
    std::uint32_t m_id = 0;
    std::uint32_t m_committed = 0;
    std::uint32_t m_schema = 0;
    // The file holds at least this: the last commit when the log began, or
    // what a checkpoint of ours left in it.
    Numbers m_floor;
    // What the file's page 1 says after a checkpoint that copied the other
    // pages further.
    std::optional<Numbers> m_behind;
    std::optional<std::uint64_t> m_salts;
    std::mutex m_writingMutex;
};

} // namespace obrel
