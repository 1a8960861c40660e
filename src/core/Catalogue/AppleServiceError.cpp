/*
 * Gives each error case its sentence for the user and compares errors by case first. Only the
 * payload belonging to that case is compared after that.
 */
#include "AppleServiceError.h"

namespace obrel {

QString AppleServiceError::message() const
{
    switch (m_case) {
    case Case::HttpStatus: return QStringLiteral("The App Store returned HTTP %1.").arg(m_status);
    case Case::RateLimited: return QStringLiteral("Apple is temporarily rate limiting requests.");
    case Case::InvalidRequest: return QStringLiteral("The App Store request could not be created.");
    case Case::InvalidResponse: return QStringLiteral("The App Store returned an invalid response.");
    case Case::Unavailable: return QStringLiteral("App Store search is temporarily unavailable.");
    }
    return {};
}

bool AppleServiceError::operator==(const AppleServiceError &other) const
{
    if (m_case != other.m_case) {
        return false;
    }
    switch (m_case) {
    case Case::HttpStatus: return m_status == other.m_status;
    case Case::RateLimited:
        if (m_retryAfter.has_value() != other.m_retryAfter.has_value()) {
            return false;
        }
        // Both values are present or both absent here, so testing one is enough; two absent ones
        // are equal.
        return !m_retryAfter || *m_retryAfter == *other.m_retryAfter;
    // The remaining cases carry no payload, so the same case means equal.
    default: return true;
    }
}

} // namespace obrel
