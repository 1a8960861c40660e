#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace obrel {

class DatabaseCustody;

// Checkpoints on a connection of its own, off the thread that writes: the
// log goes into the file without holding the writer's thread, passively (it
// never takes SQLite's writer lock, so it never holds a write up nor waits
// for one); a truncating one then empties the log. Before each, the file's
// numbers are checked to be still the history held, so a checkpoint never
// writes into a file copied over it.
class Checkpointer : public QObject {
    Q_OBJECT
public:
    enum class Mode { passive, truncate };
    // Frames in the log after which a commit asks for a checkpoint: SQLite's
    // own automatic checkpoint.
    static constexpr int restartFrames = 1000;

    Checkpointer() = default;
    ~Checkpointer() override;

    // Opens the connection on `file`, just opened by the store;
    // `descriptor`: the claim's on it. False when it cannot be opened.
    bool attach(const QString &file, int descriptor, DatabaseCustody &custody);
    // Waits for a checkpoint under way and closes the connection, never
    // checkpointing at the close.
    void detach();
    bool isAttached() const { return m_db != nullptr; }

    // Asks for a checkpoint; returns at once. Requests not begun yet merge.
    void request(Mode mode);
    // Held by the store around each of its writes: emptying the log takes
    // SQLite's writer lock, and gives up where a write of ours is under way
    // rather than make it meet a lock it would wait for only briefly.
    std::unique_lock<std::mutex> writing() { return std::unique_lock(m_writerMutex); }
    // While a checkpoint that saves keep outrunning makes one more short
    // pass: queued saves wait for it (they try again, the thread is never
    // held), so the log begins anew at the next one, as after SQLite's own.
    bool holdingSaves() const { return m_holdingSaves; }

signals:
    // On the thread that made the checkpointer, after each checkpoint (of
    // the mode asked for): `emptied` when the whole log reached the file
    // (and, truncating, the log was emptied and the file recorded);
    // `refused` when the file is no longer the one held and nothing was written.
    void checkpointed(obrel::Checkpointer::Mode mode, bool emptied, bool refused);

private:
    void run();
    bool checkpoint(Mode mode, bool &refused);

    sqlite3 *m_db = nullptr;
    int m_descriptor = -1;
    DatabaseCustody *m_custody = nullptr;
    std::mutex m_mutex;
    std::mutex m_writerMutex;
    std::atomic<bool> m_holdingSaves{false};
    std::condition_variable m_wake;
    bool m_passive = false;
    bool m_truncate = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace obrel
