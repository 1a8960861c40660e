#pragma once

#include "UserFacingError.h"

#include <QObject>

#include <functional>
#include <memory>

namespace obrel {

namespace detail {
class CancellationState : public QObject {
    Q_OBJECT
public:
    bool cancelled = false;
Q_SIGNALS:
    void triggered();
};
} // namespace detail

// A cancellation token passed down every await chain. Copies share one state;
// a default-constructed token is live until someone cancels it.
class Cancellation {
public:
    Cancellation();

    void cancel() const;
    bool isCancelled() const { return m_state->cancelled; }
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const;

    // A token that is cancelled when this one is (and can be cancelled alone).
    Cancellation child() const;
    // A token that is cancelled when this one or `other` is.
    Cancellation orWhen(const Cancellation &other) const;

    // Calls `handler` (in `context`'s thread, while `context` lives) when cancelled.
    QMetaObject::Connection onCancel(const QObject *context, std::function<void()> handler) const;

    detail::CancellationState *state() const { return m_state.get(); }

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace obrel
