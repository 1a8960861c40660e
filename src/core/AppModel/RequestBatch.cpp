/*
 * Decides which failure of a batch is told to the user and when the service counts as gone.
 * Outcomes come in through noteOutcome, which sets the failure that ends the batch; keepToTell
 * claims the first failure, and failureToTell covers the end when nothing was claimed.
 */
#include "RequestBatch.h"

#include "Platform/HttpTransport.h"

#include <utility>

namespace obrel {

RequestBatch::RequestBatch(std::shared_ptr<Shared> shared) : m_shared(std::move(shared))
{
    if (m_shared) {
        ++m_shared->running;
    }
}

RequestBatch::~RequestBatch()
{
    // The last batch to end clears the flag, so a later group may tell of an unanswered service
    // again.
    if (m_shared && --m_shared->running == 0) {
        m_shared->toldUnanswered = false;
    }
}

bool RequestBatch::isUnanswered(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return isUnreachable(error);
    } catch (...) {
        return false;
    }
}

bool RequestBatch::keepToTell(const std::exception_ptr &failure)
{
    if (m_first || !failure) {
        return false;
    }
    m_first = failure;
    if (m_shared && isUnanswered(failure)) {
        return !std::exchange(m_shared->toldUnanswered, true);
    }
    return true;
}

std::exception_ptr RequestBatch::failureToTell() const
{
    if (m_first || !m_unreachable) {
        return nullptr;
    }
    // This sets the shared flag although the method is const, so with shared state a second call
    // returns null.
    if (m_shared && std::exchange(m_shared->toldUnanswered, true)) {
        return nullptr;
    }
    return m_unreachable;
}

void RequestBatch::noteOutcome(const std::exception_ptr &failure)
{
    if (m_unreachable) {
        return;
    }
    bool unanswered = false;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            unanswered = isUnreachable(error);
        } catch (...) {
        }
    }
    // Two time-outs, an HTTP failure and a time-out count 1, 2, 0, 1; only a third in a row ends
    // the batch.
    m_unansweredInARow = unanswered ? m_unansweredInARow + 1 : 0;
    if (m_unansweredInARow >= unreachableItemsInARow) {
        m_unreachable = failure;
    }
}

bool RequestBatch::isUnreachable(const std::exception &error)
{
    const auto *transport = dynamic_cast<const HttpTransportError *>(&error);
    return transport && transport->isUnanswered();
}

} // namespace obrel
