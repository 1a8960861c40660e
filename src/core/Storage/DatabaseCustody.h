#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

struct sqlite3;

namespace obrel {

class LibraryNotices;

// The log and shared memory SQLite keeps beside the database file, and what
// a crash left of them, from facts only (what the file itself is:
// FileIdentity; what a start finds beside it: StartFindings).
// Nothing here opens or closes a descriptor of the file or its shared memory
// while a connection of this process has them open: closing any descriptor
// of a file drops every POSIX lock the process holds on it.
class DatabaseCustody {
public:
    // The file a database path names: a symbolic link is followed once, so
    // the claim and the log are the real file's.
    static QString realPath(const QString &path);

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
    // The log does not belong; the connection is closed without a
    // checkpoint, so the file is as it was. Keeps the log aside; false
    // when it cannot be (then the log must not be opened).
    bool setReplayAside(LibraryNotices &notices);

    // Another process has the file open through SQLite (it holds SQLite's
    // shared lock for as long as it does, in WAL mode).
    static bool heldByAnotherProcess(int descriptor);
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
    // The log and shared memory at the path are the ones noted, and no
    // other process has the shared memory open.
    bool logFilesAreOurs() const;
    std::optional<QString> moveLogAside();

    QString m_file;
    std::optional<std::pair<quint64, quint64>> m_log;
    std::optional<std::pair<quint64, quint64>> m_sharedMemory;
};

} // namespace obrel
