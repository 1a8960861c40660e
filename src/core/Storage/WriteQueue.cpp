#include "WriteQueue.h"

#include "Platform/Clock.h"
#include "Platform/StorageFailure.h"

#include <qcoro/qcorosignal.h>

#include <QPointer>

namespace obrel {

WriteQueue::WriteQueue() : m_state(std::make_shared<State>()) {}

void WriteQueue::leave(const std::shared_ptr<State> &state, const std::shared_ptr<detail::QueuedWrite> &entry)
{
    const bool wasHead = !state->entries.isEmpty() && state->entries.first() == entry;
    state->entries.removeOne(entry);
    if (wasHead && !state->entries.isEmpty()) {
        // Queued: the next write runs from the event loop, after this one's
        // caller has gone on with what it wrote.
        QPointer<detail::QueuedWrite> next(state->entries.first().get());
        QMetaObject::invokeMethod(
            next.data(), [next] { if (next) Q_EMIT next->turn(); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> WriteQueue::apply(std::function<void()> attempt, std::chrono::milliseconds lockWait,
                                    Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    // The state, not the queue: a write still waiting when the store ends
    // only has to find out it was cancelled.
    const std::shared_ptr<State> state = m_state;
    const auto entry = std::make_shared<detail::QueuedWrite>();
    entry->deadline = std::chrono::steady_clock::now() + lockWait;
    state->entries.append(entry);

    while (state->entries.first() != entry) {
        // A cancellation that leaves the head a moment early only means one
        // more check; the loop asks again.
        const auto woken = cancellation.onCancel(entry.get(), [raw = entry.get()] { Q_EMIT raw->turn(); });
        co_await qCoro(entry.get(), &detail::QueuedWrite::turn);
        QObject::disconnect(woken);
        if (cancellation.isCancelled()) {
            leave(state, entry);
            cancellation.throwIfCancelled();
        }
    }

    for (;;) {
        try {
            state->applying = true;
            attempt();
            state->applying = false;
            leave(state, entry);
            co_return;
        } catch (const std::exception &error) {
            state->applying = false;
            if (!isDatabaseLocked(error) || std::chrono::steady_clock::now() >= entry->deadline) {
                leave(state, entry);
                throw;
            }
        } catch (...) {
            state->applying = false;
            leave(state, entry);
            throw;
        }
        try {
            co_await SystemClock::shared().sleep(retryInterval, cancellation);
        } catch (...) {
            leave(state, entry);
            throw;
        }
    }
}

} // namespace obrel
