#pragma once

#include "Cancellation.h"

#include <QList>
#include <QObject>

#include <coroutine>
#include <memory>

namespace obrel {

// A signal of its own to wait for: fired by a timer, another object's signal,
// a manual clock's advance or a cancellation.
class Wakeup : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void fired();
};

// Waits for one emission of `signal` from `sender`, or for `cancellation`,
// whichever comes first, and throws CancelledError when it was the
// cancellation. A cancellation resumes the waiter at once, inside cancel(),
// so an owner that cancels in its destructor sees the wait unwind there,
// while the owner still lives, rather than later into freed memory. The
// signal resumes it directly, or from the event loop with
// Qt::QueuedConnection (then only while `sender` lives).
template <class Sender, class Signal>
class SignalWait {
public:
    SignalWait(Sender *sender, Signal signal, Cancellation cancellation,
               Qt::ConnectionType type = Qt::DirectConnection)
        : m_sender(sender), m_signal(signal), m_cancellation(std::move(cancellation)), m_type(type)
    {
    }
    SignalWait(SignalWait &&) = default;
    SignalWait &operator=(SignalWait &&) = delete;
    // A frame destroyed while it waits is never resumed.
    ~SignalWait()
    {
        if (m_waiting) {
            m_waiting->end();
        }
    }

    bool await_ready() const { return m_cancellation.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiting->handle = handle;
        const std::shared_ptr<Waiting> waiting = m_waiting;
        waiting->connections.append(
            QObject::connect(m_sender, m_signal, m_sender, [waiting] { waiting->resume(); }, m_type));
        waiting->connections.append(
            m_cancellation.onCancel(m_cancellation.state(), [waiting] { waiting->resume(); }));
    }

    void await_resume() const { m_cancellation.throwIfCancelled(); }

private:
    struct Waiting {
        std::coroutine_handle<> handle;
        QList<QMetaObject::Connection> connections;

        void end()
        {
            for (const QMetaObject::Connection &connection : std::as_const(connections)) {
                QObject::disconnect(connection);
            }
            connections.clear();
            handle = {};
        }
        void resume()
        {
            const std::coroutine_handle<> waiter = handle;
            end();
            if (waiter) {
                waiter.resume();
            }
        }
    };

    Sender *m_sender;
    Signal m_signal;
    Cancellation m_cancellation;
    Qt::ConnectionType m_type;
    std::shared_ptr<Waiting> m_waiting = std::make_shared<Waiting>();
};

} // namespace obrel
