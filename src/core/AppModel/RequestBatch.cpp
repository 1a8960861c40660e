#include "RequestBatch.h"

#include "Platform/HttpTransport.h"

namespace obrel {

bool RequestBatch::firstShowing(const QString &message)
{
    if (m_shown.contains(message)) {
        return false;
    }
    m_shown.insert(message);
    return true;
}

void RequestBatch::noteFailure(const std::exception_ptr &failure)
{
    if (m_unreachable || !failure) {
        return;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        if (isUnreachable(error)) {
            m_unreachable = failure;
        }
    } catch (...) {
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
