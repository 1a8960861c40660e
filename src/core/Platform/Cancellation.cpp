/*
 * Implements cancellation tokens whose copies share one state, a flag with a signal. cancel() sets
 * the flag and emits once. child() and orWhen() connect a new state to its sources, so
 * cancellation travels from a source to the derived token and not back.
 */
#include "Cancellation.h"

namespace obrel {

Cancellation::Cancellation() : m_state(std::make_shared<detail::CancellationState>()) {}

void Cancellation::cancel() const
{
    if (m_state->cancelled) {
        return;
    }
    // Set before the signal, so a handler sees the token cancelled and a nested cancel() returns
    // at once.
    m_state->cancelled = true;
    Q_EMIT m_state->triggered();
}

void Cancellation::throwIfCancelled() const
{
    if (m_state->cancelled) {
        throw CancelledError();
    }
}

Cancellation Cancellation::child() const
{
    Cancellation child;
    // A cancelled parent does not emit again, so a connection made now would come too late.
    if (isCancelled()) {
        child.cancel();
        return child;
    }
    // The child's state holds the connection, so it ends with the child.
    std::weak_ptr<detail::CancellationState> weakChild = child.m_state;
    QObject::connect(m_state.get(), &detail::CancellationState::triggered, child.m_state.get(), [weakChild] {
        if (auto state = weakChild.lock(); state && !state->cancelled) {
            state->cancelled = true;
            Q_EMIT state->triggered();
        }
    });
    return child;
}

Cancellation Cancellation::orWhen(const Cancellation &other) const
{
    Cancellation either = child();
    if (other.isCancelled()) {
        either.cancel();
        return either;
    }
    // Captured weakly: a shared pointer inside the connection would keep this state alive as long
    // as the state of `other`.
    std::weak_ptr<detail::CancellationState> weak = either.m_state;
    QObject::connect(other.m_state.get(), &detail::CancellationState::triggered, either.m_state.get(), [weak] {
        if (auto state = weak.lock(); state && !state->cancelled) {
            state->cancelled = true;
            Q_EMIT state->triggered();
        }
    });
    return either;
}

QMetaObject::Connection Cancellation::onCancel(const QObject *context, std::function<void()> handler) const
{
    return QObject::connect(m_state.get(), &detail::CancellationState::triggered, context, std::move(handler));
}

} // namespace obrel
