/*
 * Runs a piece of work as a coroutine that owns its own handle, keeps the exception it ended with,
 * and announces the end to those waiting in join.
 */
#include "TaskHandle.h"

namespace obrel {

std::shared_ptr<TaskHandle> TaskHandle::create()
{
    return std::shared_ptr<TaskHandle>(new TaskHandle());
}

std::shared_ptr<TaskHandle> TaskHandle::start(Work work)
{
    auto handle = create();
    handle->run(std::move(work));
    return handle;
}

void TaskHandle::run(Work work)
{
    if (m_started) {
        return;
    }
    m_started = true;
    // The coroutine keeps the handle alive until the work ends.
    drive(shared_from_this(), std::move(work));
}

QCoro::Task<void> TaskHandle::drive(std::shared_ptr<TaskHandle> self, Work work)
{
    try {
        co_await work(self->m_cancellation);
    } catch (...) {
        // Kept rather than rethrown, so finished is emitted after a failure too.
        self->m_failure = std::current_exception();
    }
    // Set before the signal, so a slot that asks isFinished or calls join sees the end.
    self->m_finished = true;
    Q_EMIT self->finished();
}

QCoro::Task<void> TaskHandle::join()
{
    if (m_finished) {
        co_return;
    }
    co_await qCoro(this, &TaskHandle::finished);
}

} // namespace obrel
