#include "WriteQueue.h"

#include "Platform/Clock.h"
#include "Platform/StorageFailure.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>

namespace obrel {

WriteQueue::WriteQueue() : m_state(std::make_shared<State>()) {}

WriteQueue::~WriteQueue()
{
    m_state->ended.cancel();
}

void WriteQueue::leave(const std::shared_ptr<State> &state, const std::shared_ptr<detail::QueuedWrite> &entry)
{
    const bool wasHead = !state->entries.isEmpty() && state->entries.first() == entry;
    if (!state->entries.removeOne(entry)) {
        return;
    }
    if (state->entries.isEmpty()) {
        Q_EMIT state->events->emptied();
        return;
    }
    if (wasHead) {
        // Queued: the next write runs from the event loop, after this one's
        // caller has gone on with what it wrote.
        QPointer<detail::QueuedWrite> next(state->entries.first().get());
        QMetaObject::invokeMethod(
            next.data(), [next] { if (next) Q_EMIT next->turn(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<bool> WriteQueue::drained(std::chrono::milliseconds wait)
{
    // The state outlives the queue: ending the queue ends its writes, which
    // empties it.
    const std::shared_ptr<State> state = m_state;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!state->entries.isEmpty()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            co_return false;
        }
        co_await qCoro(state->events.get(), &detail::QueueEvents::emptied, left);
    }
    co_return true;
}

QCoro::Task<void> WriteQueue::apply(std::function<void()> attempt, std::chrono::milliseconds lockWait,
                                    Cancellation callerCancellation)
{
    callerCancellation.throwIfCancelled();
    // The state, not the queue: a write still waiting when the store ends
    // only has to find out it was cancelled.
    const std::shared_ptr<State> state = m_state;
    state->ended.throwIfCancelled();
    const auto entry = std::make_shared<detail::QueuedWrite>();
    entry->deadline = std::chrono::steady_clock::now() + lockWait;
    // Ended by the caller or by the queue's end, whichever comes first.
    const Cancellation cancellation = callerCancellation.child();
    state->ended.onCancel(entry.get(), [cancellation] { cancellation.cancel(); });
    state->entries.append(entry);
    // However this frame ends (a failure, a cancellation, or destroyed while
    // suspended), the entry leaves the queue and wakes the next one.
    const std::unique_ptr<void, std::function<void(void *)>> leaving(
        entry.get(), [state, entry](void *) { leave(state, entry); });

    while (state->entries.first() != entry) {
        // A cancellation that leaves the head a moment early only means one
        // more check; the loop asks again.
        const auto woken = cancellation.onCancel(entry.get(), [raw = entry.get()] { Q_EMIT raw->turn(); });
        co_await qCoro(entry.get(), &detail::QueuedWrite::turn);
        QObject::disconnect(woken);
        cancellation.throwIfCancelled();
    }

    for (;;) {
        try {
            state->applying = true;
            attempt();
            state->applying = false;
            co_return;
        } catch (const std::exception &error) {
            state->applying = false;
            if (!isDatabaseLocked(error) || std::chrono::steady_clock::now() >= entry->deadline) {
                throw;
            }
        } catch (...) {
            state->applying = false;
            throw;
        }
        co_await SystemClock::shared().sleep(retryInterval, cancellation);
    }
}

} // namespace obrel
