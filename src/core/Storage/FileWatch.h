#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <optional>
#include <set>
#include <utility>

struct sqlite3;

namespace obrel {

class LibraryNotices;

// What the store knows of the file it holds, from three facts only: the
// kernel's (which inode is at the path, whether ours is still linked, who
// holds locks), SQLite's word that another connection wrote (`data_version`
// on the store's connection), and the numbers the store's own commits stamp
// in page 1 (an id given afresh at each start and a commit counter, in
// `application_id` and `user_version`). Never a time, a size or a hash.
// Nothing here opens or closes a descriptor of a file SQLite has open:
// closing any descriptor of a file drops every POSIX lock the process holds
// on it.
class FileWatch {
public:
    // How the file at the path stands against the one held.
    enum class Standing {
        held,
        // Nothing is at the path: our inode was moved away or removed.
        gone,
        // Another inode is at the path.
        otherFile,
        // The same inode, with page 1's numbers neither this start's nor
        // those last seen, while no other connection wrote: bytes copied
        // over the file outside SQLite.
        copiedOver,
    };
    // Page 1's `application_id`, `user_version` and schema cookie (a copy
    // made by VACUUM INTO carries the library's numbers and a cookie one past).
    struct Numbers {
        std::uint32_t id = 0;
        std::uint32_t counter = 0;
        std::uint32_t schema = 0;
        bool operator==(const Numbers &) const = default;
        auto operator<=>(const Numbers &) const = default;
    };

    // The file a database path names: a symbolic link is followed once, so
    // the claim and the log are the real file's.
    static QString realPath(const QString &path);

    explicit FileWatch(const QString &file) : m_file(file) {}

    // With the store's connection just opened on the file (`descriptor`: the
    // claim's on it, -1 when it holds none): what the file and its log say now.
    void begin(sqlite3 *db, int descriptor);
    // This start's id, never the one the file holds at the open.
    std::uint32_t id() const { return m_id; }
    // The counter a commit stamps over `stored` (the one in the log now):
    // past both the store's own and another program's.
    std::uint32_t nextCounter(std::uint32_t stored);
    Standing look(sqlite3 *db, int descriptor);
    // Whether the inode at the path holds, byte for byte, what the one held
    // (read through SQLite's handle) holds.
    bool pathHoldsSameBytes(sqlite3 *db) const;

    // Before SQLite opens the file, with no connection of this process on it:
    // a log a crash left beside another inode than the one the crashed
    // session held (`crashedInode`), or beside no file at all, is moved aside
    // untouched and said (`setAside`). False when it had to be and could not be.
    bool keepForeignLogAside(const std::optional<std::pair<quint64, quint64>> &crashedInode,
                             LibraryNotices &notices, bool &setAside);
    // With every connection of this process on the file closed: its log,
    // when no other process has the file open, moved aside. Where it went.
    std::optional<QString> setLogAside();
    // Another process has the file open through SQLite (it holds SQLite's
    // shared lock for as long as it does, in WAL mode).
    static bool heldByAnotherProcess(int descriptor);

    const QString &file() const { return m_file; }
    QString logPath() const { return m_file + QStringLiteral("-wal"); }

private:
    std::optional<std::pair<quint64, quint64>> inodeHeld(int descriptor) const;
    // What the log says now, as another connection's commit.
    void noteLatest(sqlite3 *db);

    QString m_file;
    std::uint32_t m_id = 0;
    // The store's last commit's counter.
    std::uint32_t m_counter = 0;
    // Page 1 in the file at the last look, the ids its history has shown
    // since, and the store's connection's data_version then.
    Numbers m_seen;
    std::int64_t m_dataVersion = 0;
    // The store's first counter this start, and numbers other connections
    // committed, as the log showed them: a checkpoint may copy any of them
    // into the file later.
    std::uint32_t m_firstCounter = 0;
    std::set<Numbers> m_committedElsewhere;
    // The schema cookie of the store's own commits.
    std::uint32_t m_schema = 0;
    // The inode opened, for a claim that holds no descriptor on it.
    std::optional<std::pair<quint64, quint64>> m_opened;
};

} // namespace obrel
