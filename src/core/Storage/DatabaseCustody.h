#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace obrel {

// What the store keeps of its database file beside SQLite. While SQLite has
// the file open, the file, its log and their locks are SQLite's: nothing here
// opens, reads or closes them then (closing any descriptor of a file drops
// every POSIX lock the process holds on it); the file is known by `stat`
// alone. What it knew of the file at its last checkpoint is recorded beside
// it ("<file>-wal-owner"), so a start after a crash replays a log only into
// the file it was written for: the file holds the same bytes as then, which
// copies made with the log keep (their size and modification time), and a
// restored backup or another library does not.
class DatabaseCustody {
public:
    // What `stat` tells of a file.
    struct FileState {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 seconds = 0;
        qint64 nanoseconds = 0;
        bool sameFile(const FileState &other) const { return device == other.device && inode == other.inode; }
        // Unchanged since: SQLite writes the file only at checkpoints, and a
        // copy that keeps times and size keeps the bytes.
        bool sameBytes(const FileState &other) const
        {
            return size == other.size && seconds == other.seconds && nanoseconds == other.nanoseconds;
        }
    };
    static std::optional<FileState> stateOf(const QString &path);

    // The file a database path names: a symbolic link is followed once, so
    // the claim, the log and its record are the real file's.
    static QString realPath(const QString &path);

    // How the file at the path stands before a write.
    enum class Standing {
        held,
        // Nothing at the path any more.
        removed,
        // Another file at the path (renamed over, or the file moved away).
        replaced,
        // The same bytes under a new inode (copied with its times, renamed
        // into place): the log is still this file's.
        sameBytesElsewhere,
        // The same inode with other bytes: copied over in place.
        copiedOver,
    };

    explicit DatabaseCustody(const QString &file);
    // Removes a copy kept for a replay that never was checked.
    ~DatabaseCustody();
    DatabaseCustody(const DatabaseCustody &) = delete;
    DatabaseCustody &operator=(const DatabaseCustody &) = delete;

    // Before SQLite opens the file: a log left by a crash that is not the
    // file's own is moved aside (never deleted); one that is, is replayed by
    // SQLite, with a copy of the file kept until replayChecked.
    // `foundLockFile`: an earlier session left its claim's lock file.
    void checkBeforeOpen(bool foundLockFile);
    bool isReplaying() const { return !m_replayCopy.isEmpty(); }
    // After SQLite read the replayed file through. `whole` false: the
    // connection is closed without a checkpoint; the file is put back as it
    // was and the log kept aside.
    void replayChecked(bool whole);
    // What opening found, with what an earlier start that could not open
    // the file found: said once.
    std::optional<QString> takeNotices();
    // Opening failed after checkBeforeOpen: the next start that opens says it.
    void keepNoticesForNextStart();

    // Around each checkpoint: the record says what the file is after it.
    void checkpointStarting();
    // `dataVersion`: SQLite's data version as the connection sees it now
    // (unchanged by the store's own commits).
    void checkpointed(std::optional<qint64> dataVersion = std::nullopt);
    // The file at the path, opened anew, is the one held from now on.
    void held(qint64 dataVersion);
    // The file at the path against what the store knows of it. Another
    // program's commit (its data version changed) may have checkpointed its
    // pages into the file: that is SQLite's own doing, and noted.
    Standing standing(qint64 dataVersion);
    // Notes the log and shared memory SQLite made beside the file.
    void noteLogFiles();
    // With the connection closed without a checkpoint: moves the log and the
    // shared memory this store left beside the path aside. Returns where the
    // log was kept; none when there was nothing of it.
    std::optional<QString> setLogAside();
    // Removes the log and shared memory this store left beside the path
    // (only when they are still the ones SQLite made), and the record.
    void removeOwnLog();
    // After a clean close: no log, no record.
    void closed();

    const QString &file() const { return m_file; }
    QString logPath() const { return m_file + QStringLiteral("-wal"); }
    QString sharedMemoryPath() const { return m_file + QStringLiteral("-shm"); }
    QString recordPath() const { return m_file + QStringLiteral("-wal-owner"); }
    QString noticePath() const { return m_file + QStringLiteral("-notice"); }

private:
    void writeRecord(const QByteArray &text);
    // Moves the log and shared memory aside under one suffix; the log's new name.
    std::optional<QString> moveLogAside();

    QString m_file;
    std::optional<FileState> m_expected;
    std::optional<FileState> m_log;
    std::optional<FileState> m_sharedMemory;
    qint64 m_dataVersion = -1;
    QString m_replayCopy;
    // Logs set aside: said once, by whichever start first opens the file.
    QStringList m_notices;
    QString m_newLibraryNotice;
};

} // namespace obrel
