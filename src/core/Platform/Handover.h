#pragma once

#include "Platform/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <QMetaObject>

#include <atomic>
#include <coroutine>
#include <exception>
#include <memory>
#include <optional>

class QObject;

namespace obrel::detail {

// What work on another thread hands back to the thread that awaits it.
// Everything but `givenUp` is touched on the awaiting thread only: the work's
// end is delivered there.
class Handover {
public:
    // On the awaiting thread, from the delivered end: resumes the awaiting
    // frame unless a cancellation resumed it already.
    void end();
    // Read by the working thread: work given up before it began is skipped.
    std::atomic<bool> givenUp{false};
    std::exception_ptr error;

private:
    friend class HandoverWait;
    void resume();
    std::coroutine_handle<> m_handle;
    QMetaObject::Connection m_cancelled;
    bool m_ended = false;
    bool m_resumed = false;
};

template <class Result>
class HandoverResult : public Handover {
public:
    std::optional<Result> value;
};

// Resumes when the work ended, or at once with CancelledError when the
// cancellation comes first: the work then ends on its own and its result is
// dropped, so a cancellation never waits for it.
class HandoverWait {
public:
    HandoverWait(std::shared_ptr<Handover> handover, Cancellation cancellation, QObject *home)
        : m_handover(std::move(handover)), m_cancellation(std::move(cancellation)), m_home(home)
    {
    }
    bool await_ready() const;
    void await_suspend(std::coroutine_handle<> handle);
    // Throws the work's failure, or CancelledError when it was given up.
    void await_resume() const;

private:
    std::shared_ptr<Handover> m_handover;
    Cancellation m_cancellation;
    QObject *m_home;
};

// The awaiting side of `handover`: its value once the work ended. Only the
// handover crosses into the frame; the work itself is never a parameter of
// a coroutine.
template <class Result>
QCoro::Task<Result> awaitHandover(std::shared_ptr<HandoverResult<Result>> handover, Cancellation cancellation,
                                  QObject *home)
{
    co_await HandoverWait(handover, std::move(cancellation), home);
    co_return std::move(*handover->value);
}

} // namespace obrel::detail
