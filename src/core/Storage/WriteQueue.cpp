#include "WriteQueue.h"

#include "Platform/SignalWait.h"
#include "Platform/StorageFailure.h"
#include "Platform/UserFacingError.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace obrel {

namespace {

// How many of the program's own writes wait or run at most: a change of the
// user's made meanwhile waits for no more than the one under way.
constexpr qsizetype programWritesQueued = 1;

// Returns, from the event loop, at the next `signal` of `events` or once
// `wait` has passed. Two emissions in one turn resume it once: a queued
// qCoro wait would be resumed again, into its freed frame.
QCoro::Task<void> nextEvent(detail::QueueEvents *events, void (detail::QueueEvents::*signal)(),
                            std::chrono::milliseconds wait)
{
    Wakeup wakeup;
    QObject::connect(events, signal, &wakeup, &Wakeup::fired);
    QTimer::singleShot(wait, Qt::PreciseTimer, &wakeup, &Wakeup::fired);
    co_await SignalWait(&wakeup, &Wakeup::fired, Cancellation(), Qt::QueuedConnection);
}

} // namespace

WriteQueue::WriteQueue() : m_state(std::make_shared<State>()) {}

WriteQueue::~WriteQueue()
{
    m_state->ended.cancel();
}

void WriteQueue::leave(const std::shared_ptr<State> &state, const std::shared_ptr<detail::QueuedWrite> &entry)
{
    if (!state->entries.removeOne(entry)) {
        return;
    }
    // From the event loop: the write may be leaving while its failure unwinds.
    QPointer<detail::QueueEvents> events(state->events.get());
    QMetaObject::invokeMethod(
        events.data(), [events] { if (events) Q_EMIT events->left(); }, Qt::QueuedConnection);
    if (!entry->owner.user) {
        admitNext(state);
    }
    if (isEmpty(*state)) {
        Q_EMIT state->events->emptied();
    }
}

bool WriteQueue::hasRoom(const State &state)
{
    return std::count_if(state.entries.cbegin(), state.entries.cend(),
                         [](const auto &entry) { return !entry->owner.user; })
        < programWritesQueued;
}

void WriteQueue::admitNext(const std::shared_ptr<State> &state)
{
    if (!state->heldBack.empty() && hasRoom(*state)) {
        Q_EMIT state->heldBack.front()->fired();
    }
}

QCoro::Task<void> WriteQueue::programsTurn(std::shared_ptr<State> state, Cancellation cancellation)
{
    const auto turn = std::make_shared<Wakeup>();
    state->heldBack.push_back(turn);
    bool admitted = false;
    // Gone from the line however this ends; given up, the next may go in.
    const std::unique_ptr<void, std::function<void(void *)>> leaving(turn.get(), [state, turn, &admitted](void *) {
        const auto found = std::find(state->heldBack.begin(), state->heldBack.end(), turn);
        if (found != state->heldBack.end()) {
            state->heldBack.erase(found);
        }
        if (!admitted) {
            admitNext(state);
            if (isEmpty(*state)) {
                Q_EMIT state->events->emptied();
            }
        }
    });
    while (state->heldBack.front() != turn || !hasRoom(*state)) {
        co_await SignalWait(turn.get(), &Wakeup::fired, cancellation, Qt::QueuedConnection);
    }
    admitted = true;
}

QCoro::Task<bool> WriteQueue::drained(std::chrono::milliseconds wait)
{
    // The state outlives the queue: ending the queue ends its writes, which
    // empties it.
    const std::shared_ptr<State> state = m_state;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!isEmpty(*state)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            co_return false;
        }
        co_await nextEvent(state->events.get(), &detail::QueueEvents::emptied, left);
    }
    co_return true;
}

QStringList WriteQueue::waitingChanges() const
{
    QStringList changes;
    for (const auto &entry : std::as_const(m_state->entries)) {
        if (entry->owner.user) {
            changes.append(entry->owner.change);
        }
    }
    return changes;
}

QCoro::Task<ChangesEnded> WriteQueue::changesEnded(std::chrono::milliseconds wait)
{
    const std::shared_ptr<State> state = m_state;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Shared with the handler, which may outlive this frame if it is destroyed.
    const auto failure = std::make_shared<std::optional<ChangesEnded>>();
    const QMetaObject::Connection heard = QObject::connect(
        state->events.get(), &detail::QueueEvents::changeFailed, state->events.get(),
        [failure](const QString &change, const QString &reason) {
            if (!*failure) {
                *failure = ChangesEnded{ChangesEnded::Outcome::failed, change, reason};
            }
        });
    const std::unique_ptr<void, std::function<void(void *)>> stopHearing(
        state.get(), [heard](void *) { QObject::disconnect(heard); });
    const auto userChangeWaits = [&state] {
        return std::any_of(state->entries.cbegin(), state->entries.cend(),
                           [](const auto &entry) { return entry->owner.user; });
    };
    while (!*failure && userChangeWaits()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= std::chrono::milliseconds::zero()) {
            co_return ChangesEnded{ChangesEnded::Outcome::stillWaiting, {}, {}};
        }
        co_await nextEvent(state->events.get(), &detail::QueueEvents::left, left);
    }
    if (*failure) {
        co_return **failure;
    }
    co_return ChangesEnded{};
}

QCoro::Task<void> WriteQueue::apply(std::function<QCoro::Task<void>(Cancellation)> attempt,
                                    Cancellation callerCancellation,
                                    WriteOwner owner)
{
    callerCancellation.throwIfCancelled();
    // The state, not the queue: a write still waiting when the store ends
    // only has to find out it was cancelled.
    const std::shared_ptr<State> state = m_state;
    state->ended.throwIfCancelled();
    const auto entry = std::make_shared<detail::QueuedWrite>(detail::QueuedWrite{std::move(owner)});
    // Ended by the caller or by the queue's end, whichever comes first.
    const Cancellation cancellation = callerCancellation.child();
    const QMetaObject::Connection ending =
        state->ended.onCancel(state->events.get(), [cancellation] { cancellation.cancel(); });
    if (!entry->owner.user) {
        try {
            co_await programsTurn(state, cancellation);
        } catch (...) {
            QObject::disconnect(ending);
            throw;
        }
    }
    state->entries.append(entry);
    if (!entry->owner.user) {
        admitNext(state);
    }
    // However this frame ends (a failure, a cancellation, or destroyed while
    // suspended), the entry leaves the queue.
    const std::unique_ptr<void, std::function<void(void *)>> leaving(entry.get(), [state, entry, ending](void *) {
        QObject::disconnect(ending);
        leave(state, entry);
    });
    try {
        co_await attempt(cancellation);
    } catch (const std::exception &error) {
        // A change of the user's that ends unstored is told to those waiting
        // for the changes (a quit) before it leaves the queue.
        if (entry->owner.user && !dynamic_cast<const CancelledError *>(&error)) {
            Q_EMIT state->events->changeFailed(entry->owner.change, errorDescription(error));
        }
        throw;
    }
}

} // namespace obrel
