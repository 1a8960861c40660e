#pragma once

#include "Storage/DatabaseClaim.h"

#include <QString>

#include <compare>
#include <cstdint>
#include <optional>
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
        // The same inode, with page 1's numbers out of order (a stamp that
        // went back, another start's, the start's own once the file moved
        // past it) while no other connection wrote: bytes copied over the
        // file outside SQLite.
        copiedOver,
    };
    // Page 1's `application_id`, `user_version` and schema cookie (a copy
    // made by VACUUM INTO carries the library's numbers and a cookie one past).
    struct Numbers {
        std::uint32_t id = 0;
        std::uint32_t counter = 0;
        std::uint32_t schema = 0;
        bool operator==(const Numbers &) const = default;
        DatabaseClaim::Stamp stamp() const { return {id, counter}; }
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
    // Page 1 in the file as the last look found it.
    const Numbers &seen() const { return m_seen; }
    // After a checkpoint of the store's connection: page 1 in the file now,
    // as that checkpoint left it, is the one last seen there.
    std::optional<Numbers> checkpointed(sqlite3 *db);
    // This start holds rows the file at the path may not: the store
    // committed, another connection did, or the log held commits the file
    // did not at the open.
    bool changed() const { return m_changed; }
    // Whether the file now at the path may be joined: no other process holds
    // it (its own locks) and it holds, byte for byte, what the one held
    // (read through SQLite's handle) holds.
    bool mayJoinPath(sqlite3 *db) const;
    // The file at the path is a library some start of this program stamped
    // (an SQLite file whose page 1 bears an id): another copy of the library,
    // not another program's file.
    bool pathBearsAStamp() const;

    // Before SQLite opens the file, with no connection of this process on it:
    // a log a crash left is replayed only into the file it follows (the
    // inode the crashed session held, page 1 with the stamp it recorded
    // after its last checkpoint or a later one of that start); beside any
    // other file, or none, it is moved aside untouched and said (`setAside`).
    // False when it had to be and could not be.
    bool keepForeignLogAside(const std::optional<DatabaseClaim::HeldFile> &crashed, LibraryNotices &notices,
                             bool &setAside);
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
    // Page 1's numbers follow those last seen in the file: the same stamp,
    // the one another connection committed last, or a later one of this
    // start; the schema cookie never goes back.
    bool follows(const Numbers &numbers) const;
    void seeFile(const Numbers &numbers);

    QString m_file;
    std::uint32_t m_id = 0;
    // The store's last commit's counter, or above another program's.
    std::uint32_t m_counter = 0;
    // The store's first counter this start.
    std::uint32_t m_firstCounter = 0;
    bool m_changed = false;
    // Page 1 in the file at the last look, and the store's connection's
    // data_version then.
    Numbers m_seen;
    std::int64_t m_dataVersion = 0;
    // What another connection committed last, as the log showed it when
    // data_version moved (a checkpoint may copy it into the file later),
    // until the file shows a stamp of the store's committed after it
    // (m_latestBefore: the counter then).
    std::optional<Numbers> m_latest;
    std::uint32_t m_latestBefore = 0;
    // The schema cookie of the latest commit.
    std::uint32_t m_schema = 0;
    // The inode opened, for a claim that holds no descriptor on it.
    std::optional<std::pair<quint64, quint64>> m_opened;
};

} // namespace obrel
