#pragma once

#include "Platform/Cancellation.h"
#include "Platform/SignalWait.h"

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

namespace obrel {

// Whose a queued write is. A quit waits for the user's changes and names
// them; the program's own writes (a cached response, a snapshot it fetches
// again) are neither waited for nor counted as the user's.
struct WriteOwner {
    bool user = true;
    // The change as the user knows it ("the notes of “focus timer”"); empty
    // when it has no name of its own.
    QString change;

    static WriteOwner program() { return {false, {}}; }
    static WriteOwner userChange(QString change) { return {true, std::move(change)}; }
};

// How the user's changes ended for one who waited for them.
struct ChangesEnded {
    enum class Outcome {
        stored,         // none is waiting any more, and none failed meanwhile
        failed,         // one failed: `change` and `reason` say which and why
        stillWaiting,   // the wait passed first; they go on waiting
    };
    Outcome outcome = Outcome::stored;
    QString change;
    QString reason;
};

namespace detail {
// One write waiting or running in a queue.
struct QueuedWrite {
    WriteOwner owner;
};

// Tells those who wait for a queue to empty.
class QueueEvents : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void emptied();
    // A write left the queue, stored or not (told from the event loop).
    void left();
    // A change of the user's could not be stored (not when cancelled).
    void changeFailed(const QString &change, const QString &reason);
};
} // namespace detail

// What is waiting or running of the writes that reach a database file, for
// those who wait for them (a quit) or count them. The store runs them in the
// order they were made, so a later write never overtakes an earlier one, and
// one still waiting can be cancelled with nothing written. The program's own
// writes are held back at their source, in their order, while one of them
// waits or runs: a change of the user's is never behind a backlog of them.
class WriteQueue {
public:
    WriteQueue();
    // Ends every write still waiting (CancelledError, nothing written): the
    // store they would write through goes with the queue.
    ~WriteQueue();
    WriteQueue(const WriteQueue &) = delete;
    WriteQueue &operator=(const WriteQueue &) = delete;

    // Runs `attempt` (one write, which the store orders behind those made
    // before it) with a token that the caller's cancellation or the queue's
    // end cancels. Throws what the attempt throws.
    QCoro::Task<void> apply(std::function<QCoro::Task<void>(Cancellation)> attempt, Cancellation cancellation,
                            WriteOwner owner = {});

    // Writes waiting or running, and the program's held back.
    qsizetype size() const { return m_state->entries.size() + qsizetype(m_state->heldBack.size()); }
    // Returns true once no write is waiting or running (those queued
    // meanwhile included), false when `wait` passes first: the writes then go
    // on waiting, for an owner that decides whether to end them.
    QCoro::Task<bool> drained(std::chrono::milliseconds wait);
    // The user's changes waiting or running, by name (empty for an unnamed
    // one), in their order.
    QStringList waitingChanges() const;
    // Returns once none of the user's changes is waiting or running (stored),
    // as soon as one fails (failed, which and why), or when `wait` passes
    // (stillWaiting). Program writes are not waited for.
    QCoro::Task<ChangesEnded> changesEnded(std::chrono::milliseconds wait);

private:
    struct State {
        QList<std::shared_ptr<detail::QueuedWrite>> entries;
        // The program's writes held back, in their order; the first is woken
        // when it may go in.
        std::deque<std::shared_ptr<Wakeup>> heldBack;
        Cancellation ended;
        std::unique_ptr<detail::QueueEvents> events = std::make_unique<detail::QueueEvents>();
    };
    // Takes `entry` off the queue.
    static void leave(const std::shared_ptr<State> &state, const std::shared_ptr<detail::QueuedWrite> &entry);
    // Returns once the program's write may go in after those held back
    // before it; CancelledError when `cancellation` ends the wait first.
    static QCoro::Task<void> programsTurn(std::shared_ptr<State> state, Cancellation cancellation);
    // Whether another of the program's writes may go in.
    static bool hasRoom(const State &state);
    // Wakes the first write held back when there is room for it.
    static void admitNext(const std::shared_ptr<State> &state);
    static bool isEmpty(const State &state) { return state.entries.isEmpty() && state.heldBack.empty(); }

    std::shared_ptr<State> m_state;
};

} // namespace obrel
