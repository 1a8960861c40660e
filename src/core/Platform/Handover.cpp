/*
 * Resumes a waiting coroutine once, on whichever comes first, the work's delivered end or a
 * cancellation; m_ended then tells await_resume() which it was.
 */
#include "Handover.h"

#include "Platform/UserFacingError.h"

#include <QObject>

namespace obrel::detail {

void Handover::end()
{
    m_ended = true;
    resume();
}

void Handover::resume()
{
    // Without a handle the end came before any suspension: await_ready() will find m_ended set, so
    // the frame never suspends.
    if (m_resumed || !m_handle) {
        return;
    }
    m_resumed = true;
    QObject::disconnect(m_cancelled);
    m_handle.resume();
}

bool HandoverWait::await_ready() const
{
    if (m_cancellation.isCancelled()) {
        m_handover->givenUp = true;
        return true;
    }
    return m_handover->m_ended;
}

void HandoverWait::await_suspend(std::coroutine_handle<> handle)
{
    m_handover->m_handle = handle;
    // The callback shares the handover instead of capturing this awaiter, which dies with the
    // coroutine's frame.
    const std::shared_ptr<Handover> handover = m_handover;
    m_handover->m_cancelled = m_cancellation.onCancel(m_home, [handover] {
        if (handover->m_ended) {
            return;
        }
        handover->givenUp = true;
        handover->resume();
    });
}

void HandoverWait::await_resume() const
{
    if (!m_handover->m_ended) {
        throw CancelledError();
    }
    if (m_handover->error) {
        std::rethrow_exception(m_handover->error);
    }
}

} // namespace obrel::detail
