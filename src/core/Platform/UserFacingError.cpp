#include "UserFacingError.h"

#include "HttpTransport.h"
#include "Model/Json.h"

#include <SQLiteCpp/Exception.h>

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
    if (const auto *transport = dynamic_cast<const HttpTransportError *>(&error)) {
        return transport->description();
    }
    if (dynamic_cast<const JsonDecodeError *>(&error)) {
        return QStringLiteral("The data couldn’t be read because it isn’t in the correct format.");
    }
    if (dynamic_cast<const JsonEncodeError *>(&error)) {
        return QStringLiteral("The data couldn’t be written because it isn’t in the correct format.");
    }
    // The database's description of its failure is what the user reads of a
    // database error.
    if (dynamic_cast<const SQLite::Exception *>(&error)) {
        return QString::fromUtf8(error.what());
    }
    return QStringLiteral("An unexpected error occurred.");
}

} // namespace obrel
