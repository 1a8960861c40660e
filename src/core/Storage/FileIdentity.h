#pragma once

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

struct sqlite3;

namespace obrel {

// What the database file the store holds is, beside what SQLite knows of it:
// whether the bytes under the connection are still the file its log goes on
// from. Told from the numbers page 1 holds (the store's own, stamped by each
// of its commits: an id given afresh at each start and a commit counter, in
// `application_id` and `user_version`; SQLite's schema cookie and change
// counter), read through SQLite's own handle, from the page 1 of each commit
// in SQLite's log, and from the kernel's word on which inode is where. A
// time, a size, a sample of pages or a hash tells nothing.
// Nothing here opens or closes a descriptor of the file SQLite has open:
// closing any descriptor of a file drops every POSIX lock the process holds
// on it.
class FileIdentity {
public:
    // Page 1's numbers.
    struct Numbers {
        std::uint32_t id = 0;
        std::uint32_t counter = 0;
        std::uint32_t schema = 0;
        std::uint32_t change = 0;
        bool operator==(const Numbers &) const = default;
    };

    // How the file the store holds stands.
    enum class Standing {
        held,
        // The inode lives on under another name.
        moved,
        // The inode was unlinked and nothing is at the path.
        removed,
        // Another file is at the path.
        replaced,
        // Another inode is at the path with the very bytes of the one held:
        // the log is still its own.
        replacedByOwnCopy,
        // Another inode is at the path, not compared yet (comparing reads
        // the whole file: never on the thread that asked).
        replacedUnjudged,
        // The same inode with pages no commit explains.
        copiedOver,
    };
    // Who looks: the store's thread, which never reads a whole file, or the
    // checkpointing one or a quit, which compare a file renamed over with
    // the one held.
    enum class Look { store, checkpoint, quit };

    explicit FileIdentity(const QString &file);
    FileIdentity(const FileIdentity &) = delete;
    FileIdentity &operator=(const FileIdentity &) = delete;

    // Page 1's numbers in the file behind `db` (not through the log); none
    // when it is too short to have a header.
    static std::optional<Numbers> fileNumbers(sqlite3 *db);
    // With a connection that has just read the log a crash left, before any
    // checkpoint: whether the log goes on from the file.
    static bool logBelongs(sqlite3 *db);
    // The path the inode behind `descriptor` has now; empty when the name
    // it was opened by is gone or it is unlinked.
    static QString whereNow(int descriptor);

    // The store's connection `db` holds the file; `id` and `counter`: its
    // last commit's.
    void beginHistory(std::uint32_t id, std::uint32_t counter, sqlite3 *db);
    std::uint32_t id() const;
    // The counter the next write of the store stamps.
    std::uint32_t nextCounter() const;
    // After a commit of the store.
    void committed();
    // After a checkpoint of this process on `db` wrote the file.
    void checkpointed(sqlite3 *db);
    // The numbers of the store's last commit: else another program's were
    // committed since.
    bool isOwn(std::uint32_t id, std::uint32_t counter) const;

    // The file against what is known of it; `db`: a connection on the held
    // file, the store's for Look::store. The checkpointing thread looks
    // holding writingFile(); the store's looks again under it before it
    // finds page 1 unexplained.
    Standing standing(int descriptor, sqlite3 *db, Look look);
    // Held while a checkpoint of this process writes the file, and by each look.
    std::unique_lock<std::mutex> writingFile() { return std::unique_lock(m_writingMutex); }

    void moveTo(const QString &file) { m_file = file; }

private:
    bool pageOneExplained(sqlite3 *db, Look look);
    // Whether the inode at the path holds, byte for byte, what `db` reads
    // from the one held.
    bool pathHoldsSameBytes(sqlite3 *db) const;

    QString m_file;
    mutable std::mutex m_mutex;
    std::uint32_t m_id = 0;
    std::uint32_t m_committed = 0;
    // What the file's page 1 said when last looked at and explained.
    std::optional<Numbers> m_shown;
    // The store's connection's data_version at its last look, and the
    // store's commit counter when it last changed: another connection's
    // commit or checkpoint came after those commits, so page 1 says no less.
    std::optional<std::int64_t> m_dataVersion;
    std::uint32_t m_floor = 0;
    // The log's first salt after this process's last checkpoint.
    std::optional<std::uint32_t> m_logBegun;
    // The verdict on the inode last found at the path: (device, inode).
    std::optional<std::pair<std::uint64_t, std::uint64_t>> m_judged;
    bool m_judgedSame = false;
    std::mutex m_writingMutex;
};

} // namespace obrel
