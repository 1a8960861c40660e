#pragma once

#include <QString>

namespace obrel {

// One process per database: the process that opens a database claims it for
// its whole life with an exclusive lock (flock) on the "-lock" file beside
// it. The kernel drops the lock when the process ends, however it ends (a
// quit, a crash, a SIGKILL), so no claim is ever left stale. Each claim has a
// descriptor of its own: a second claim on the same file is refused also
// within one process.
class DatabaseClaim {
public:
    // Tries once, without waiting, to claim the database at `databasePath`;
    // creates its lock file when missing. The database itself is not touched.
    explicit DatabaseClaim(const QString &databasePath);
    // Lets the database go.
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

    // "<database>-lock".
    static QString lockPath(const QString &databasePath);

private:
    QString m_databasePath;
    int m_fd = -1;
    bool m_heldElsewhere = false;
    bool m_foundLockFile = false;
    int m_error = 0;
};

} // namespace obrel
