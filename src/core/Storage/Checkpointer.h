#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

namespace obrel {

class FileIdentity;

// Checkpoints on a connection of its own, off the thread that writes: the
// log goes into the file passively (it never takes SQLite's writer lock, so
// it never holds a write up nor waits for one), pass after pass until the
// whole log is in the file, so the next write begins the log anew as after
// SQLite's own automatic checkpoint. A truncating one then empties the log.
// Before each pass the file's numbers are checked to be still the history
// held, so a checkpoint never writes into a file copied over it.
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
    bool attach(const QString &file, int descriptor, FileIdentity &identity);
    // Waits for a checkpoint under way and closes the connection, never
    // checkpointing at the close.
    void detach();
    bool isAttached() const { return m_db != nullptr; }

    // Asks for a checkpoint; returns at once. Requests not begun yet merge.
    void request(Mode mode);
    // Held by the store around each of its writes. Emptying the log takes
    // SQLite's writer lock; it is taken only under this, and only once the
    // whole log is in the file, so it never copies nor syncs meanwhile.
    std::unique_lock<std::mutex> writing() { return std::unique_lock(m_writerMutex); }
    // The automatic checkpoint was asked for and has not ended: once its
    // pass ends the whole log may be in the file.
    bool checkpointing() const { return m_checkpointing; }

signals:
    // On the thread that made the checkpointer, after each checkpoint (of
    // the mode asked for): `emptied` when the whole log reached the file
    // (and, truncating, the log was emptied and the file recorded);
    // `refused` when the file is no longer the one held and nothing was written.
    void checkpointed(obrel::Checkpointer::Mode mode, bool emptied, bool refused);
    // On that thread, after each pass of the automatic checkpoint and at its end.
    void passEnded();

private:
    void run();
    bool checkpoint(Mode mode, bool &refused);
    // One passive pass; false when the file is no longer the one held.
    bool pass(int &logFrames, int &copied);
    bool stopping();

    sqlite3 *m_db = nullptr;
    int m_descriptor = -1;
    FileIdentity *m_identity = nullptr;
    std::mutex m_mutex;
    std::mutex m_writerMutex;
    std::atomic<bool> m_checkpointing{false};
    std::condition_variable m_wake;
    bool m_passive = false;
    bool m_truncate = false;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace obrel
