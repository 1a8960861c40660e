#include "UserFacingError.h"

namespace obrel {

const char *UserFacingError::what() const noexcept
{
    try {
        m_what = message().toUtf8();
    } catch (...) {
        return "error";
    }
    return m_what.constData();
}

QString errorDescription(const std::exception &error)
{
    if (const auto *userFacing = dynamic_cast<const UserFacingError *>(&error)) {
        return userFacing->message();
    }
    return QString::fromUtf8(error.what());
}

} // namespace obrel
