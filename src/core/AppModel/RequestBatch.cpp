#include "RequestBatch.h"

#include "Platform/HttpTransport.h"

namespace obrel {

bool RequestBatch::keepToTell(const std::exception_ptr &failure)
{
    if (m_first || !failure) {
        return false;
    }
    m_first = failure;
    return true;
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
    m_unansweredInARow = unanswered ? m_unansweredInARow + 1 : 0;
    if (m_unansweredInARow >= unreachableItemsInARow) {
        m_unreachable = failure;
    }
}

bool RequestBatch::isUnreachable(const std::exception &error)
{
    const auto *transport = dynamic_cast<const HttpTransportError *>(&error);
    if (!transport) {
        return false;
    }
    using Kind = HttpTransportError::Kind;
    const Kind kind = transport->kind();
    return kind == Kind::TimedOut || kind == Kind::CannotFindHost || kind == Kind::CannotConnect
           || kind == Kind::ConnectionLost;
}

} // namespace obrel
