#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace obrel {

// One process per database: the process that opens a database claims it for
// its whole life with an exclusive lock (flock) on the "-lock" file beside
// it, and, once the database file is there, with a lock of its own on that
// file (an open-file-description lock on a byte SQLite never locks), so that
// another program removing the "-lock" file lets no second copy in. The
// kernel drops both when the process ends, however it ends (a quit, a crash,
// a SIGKILL), so no claim is ever left stale. Each claim has descriptors of
// its own: a second claim on the same file is refused also within one
// process. A database path that is a symbolic link is claimed as the file it
// leads to.
class DatabaseClaim {
public:
    // Tries once, without waiting, to claim the database at `databasePath`;
    // creates its lock file when missing. The database itself is only
    // locked, never read.
    explicit DatabaseClaim(const QString &databasePath);
    // Lets the database go. Only after SQLite has closed the file: closing a
    // descriptor of it drops every POSIX lock of the process on it.
    ~DatabaseClaim();
    DatabaseClaim(const DatabaseClaim &) = delete;
    DatabaseClaim &operator=(const DatabaseClaim &) = delete;

    // This claim holds the database.
    bool isHeld() const { return m_fd >= 0; }
    // Another process (or another claim) holds it.
    bool heldElsewhere() const { return m_heldElsewhere; }
    // The path as given.
    const QString &databasePath() const { return m_databasePath; }
    // The lock file was there before this claim: an earlier session had the
    // file open.
    bool foundLockFile() const { return m_foundLockFile; }
    // The system error number when the lock file could not be opened or
    // locked, else 0.
    int error() const { return m_error; }

    // Before SQLite opens the file at `realPath` (made empty when missing):
    // locks it too. False when another claim holds it; the claim then
    // holds nothing. Another program's lock over the whole file is no
    // claim: the file is then held by the lock file alone. A file that
    // cannot be opened for writing is left to opening, which says why.
    bool holdDatabaseFile(const QString &realPath);

    // The descriptor held on the database file for the claim's life (-1
    // when the lock file alone holds it): the store asks the kernel through it.
    int databaseDescriptor() const { return m_databaseFd; }

    // "<database>-lock".
    static QString lockPath(const QString &databasePath);

    // A file as the kernel names it: device, inode and the inode's
    // generation (0 where the file system keeps none), which tells a freed
    // inode's number given to a new file.
    struct Inode {
        quint64 device = 0;
        quint64 inode = 0;
        quint32 generation = 0;
        bool operator==(const Inode &) const = default;
    };
    static std::optional<Inode> inodeOf(int fd);
    // The id and counter page 1 bore after the store's last checkpoint.
    using Stamp = std::pair<std::uint32_t, std::uint32_t>;
    struct HeldFile {
        Inode file;
        // None in a record of an older version.
        std::optional<Stamp> stamp;
    };
    // The file the claim before this one held, when that claim's process
    // ended without letting the file go: a crash, a kill.
    const std::optional<HeldFile> &crashedHolder() const { return m_crashedHolder; }
    // Kept in the lock file while the store holds the file: a start after a
    // crash tells by it whether the file at the path is the one the crashed
    // session's log belongs to. Written with no sync of its own: a record
    // the disk lost is an older one, and page 1 with a later stamp of the
    // same start follows it.
    void recordHeldFile(const Stamp &stamp);
    // The file was closed whole: the next claim finds no holder to judge by.
    void forgetHeldFile();

private:
    void release();

    QString m_databasePath;
    int m_fd = -1;
    int m_databaseFd = -1;
    bool m_heldElsewhere = false;
    bool m_foundLockFile = false;
    int m_error = 0;
    std::optional<HeldFile> m_crashedHolder;
};

} // namespace obrel
