/*
 * Builds the errors that carry a detail and turns each case into a sentence for the user. Each
 * factory here starts from the private constructor and fills the one member its case uses; message
 * then switches on the case and reads at most that member.
 */
#include "OpenAIServiceError.h"

#include <cmath>

namespace obrel {

OpenAIServiceError OpenAIServiceError::rateLimited(std::optional<double> retryAfterSeconds)
{
    OpenAIServiceError error(Case::rateLimited);
    error.m_retryAfter = retryAfterSeconds;
    return error;
}

OpenAIServiceError OpenAIServiceError::server(int status)
{
    OpenAIServiceError error(Case::server);
    error.m_status = status;
    return error;
}

OpenAIServiceError OpenAIServiceError::refused(QString refusal)
{
    OpenAIServiceError error(Case::refused);
    error.m_text = std::move(refusal);
    return error;
}

OpenAIServiceError OpenAIServiceError::keychain(std::int32_t status)
{
    OpenAIServiceError error(Case::keychain);
    // The same member holds the HTTP status of a server error, so a reader must check errorCase
    // first.
    error.m_status = status;
    return error;
}

namespace {

// Whole seconds of a delay, or none when the delay cannot be shown as a
// 64-bit integer (not finite, or out of range).
std::optional<qint64> wholeSeconds(std::optional<double> seconds)
{
    // NaN must be turned away here, as it would pass both range comparisons below and reach the
    // integer cast, which is undefined for it.
    if (!seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    // Truncation goes toward zero: 2.9 becomes 2 and -0.5 becomes 0. The lower bound is inclusive
    // since -2^63 fits a qint64.
    const double whole = std::trunc(*seconds);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) {
        return std::nullopt;
    }
    return qint64(whole);
}

} // namespace

QString OpenAIServiceError::message() const
{
    switch (m_case) {
    case Case::rateLimited:
        if (const auto whole = wholeSeconds(m_retryAfter)) {
            return QStringLiteral("Open AI rate-limited the request. Retry in %1 seconds.").arg(*whole);
        }
        // Reached without a delay or with one wholeSeconds cannot convert, such as infinity.
        return QStringLiteral("Open AI rate-limited the request.");
    case Case::server:
        return QStringLiteral("Open AI returned HTTP %1.").arg(m_status);
    case Case::refused:
        return QStringLiteral("Open AI could not generate this metadata: ") + m_text;
    case Case::keychain:
        return QStringLiteral("The Open AI secret key could not be accessed in Keychain.");
    case Case::missingKey:
        return QStringLiteral("Add an Open AI secret key in Settings to use optimization and localization.");
    case Case::invalidCredentialFormat:
        return QStringLiteral("Enter an OpenAI API key or access token without spaces or line breaks.");
    case Case::authenticationFailed:
        return QStringLiteral("OpenAI rejected this credential. Confirm it is an active Platform API key or access "
                              "token with API access, then try again.");
    case Case::forbidden:
        return QStringLiteral("This Open AI key cannot use the selected model.");
    case Case::malformedResponse:
        return QStringLiteral("Open AI returned an unreadable metadata package.");
    }
    // The switch has no default, so a compiler can warn when a new case is left out; this return
    // serves only a value outside the enumerators.
    return {};
}

} // namespace obrel
