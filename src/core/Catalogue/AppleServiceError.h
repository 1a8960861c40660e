#pragma once

#include "Platform/UserFacingError.h"

#include <QtGlobal>

#include <optional>

namespace obrel {

// The one error of the public App Store client.
class AppleServiceError : public UserFacingError {
public:
    enum class Case { HttpStatus, RateLimited, InvalidRequest, InvalidResponse, Unavailable };

    static AppleServiceError httpStatus(qint64 status) { return AppleServiceError(Case::HttpStatus, status, {}); }
    static AppleServiceError rateLimited(std::optional<double> retryAfter)
    {
        return AppleServiceError(Case::RateLimited, 0, retryAfter);
    }
    static AppleServiceError invalidRequest() { return AppleServiceError(Case::InvalidRequest, 0, {}); }
    static AppleServiceError invalidResponse() { return AppleServiceError(Case::InvalidResponse, 0, {}); }
    static AppleServiceError unavailable() { return AppleServiceError(Case::Unavailable, 0, {}); }

    Case errorCase() const { return m_case; }
    // The status of HttpStatus (0 otherwise).
    qint64 status() const { return m_status; }
    // The Retry-After seconds of RateLimited, when the reply gave them.
    std::optional<double> retryAfter() const { return m_retryAfter; }

    QString message() const override;

    // Same case and equal payloads; retry-after values compare as doubles.
    bool operator==(const AppleServiceError &other) const;

private:
    AppleServiceError(Case errorCase, qint64 status, std::optional<double> retryAfter)
        : m_case(errorCase), m_status(status), m_retryAfter(retryAfter)
    {
    }

    Case m_case;
    qint64 m_status;
    std::optional<double> m_retryAfter;
};

} // namespace obrel
