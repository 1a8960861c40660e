/*
 * Builds the errors of the App Store Connect client and turns them into sentences for the user.
 * Each factory sets the case and puts its details into members shared by the cases; message()
 * picks the sentence by case and reads those members back. What m_text and m_status mean therefore
 * depends on the case: m_text may be a bundle ID, a territory or a detail from Apple. Change a
 * factory and its branch in message() together.
 */
#include "AppStoreConnectError.h"

#include "Platform/SecretStore.h"

#include <cmath>
#include <limits>

namespace obrel {

AppStoreConnectError AppStoreConnectError::invalidCredentials(QString reason)
{
    AppStoreConnectError error(Case::invalidCredentials);
    error.m_text = std::move(reason);
    return error;
}

AppStoreConnectError AppStoreConnectError::appNotFound(QString bundleID)
{
    AppStoreConnectError error(Case::appNotFound);
    error.m_text = std::move(bundleID);
    return error;
}

// The wait is stored as given; message() deals with missing, not-a-number and huge values.
AppStoreConnectError AppStoreConnectError::rateLimited(std::optional<double> retryAfterSeconds)
{
    AppStoreConnectError error(Case::rateLimited);
    error.m_retryAfter = retryAfterSeconds;
    return error;
}

// An empty optional, not an empty string, stands for no detail: message() then gives a general
// sentence, while an empty string would leave nothing after the colon.
AppStoreConnectError AppStoreConnectError::conflict(std::optional<QString> detail)
{
    AppStoreConnectError error(Case::conflict);
    error.m_text = std::move(detail);
    return error;
}

AppStoreConnectError AppStoreConnectError::server(int status)
{
    AppStoreConnectError error(Case::server);
    error.m_status = status;
    return error;
}

AppStoreConnectError AppStoreConnectError::noPricePoints(QString territory)
{
    AppStoreConnectError error(Case::noPricePoints);
    error.m_text = std::move(territory);
    return error;
}

// expected is the currency of the PPP dataset and apple the one Apple uses; swapping the two
// compiles but reverses the message.
AppStoreConnectError AppStoreConnectError::priceCurrencyMismatch(QString territory, QString expected, QString apple)
{
    AppStoreConnectError error(Case::priceCurrencyMismatch);
    error.m_text = std::move(territory);
    error.m_expected = std::move(expected);
    error.m_apple = std::move(apple);
    return error;
}

// message() returns this sentence unchanged, so it must be complete and fit to show to the user.
AppStoreConnectError AppStoreConnectError::invalidPriceSchedule(QString sentence)
{
    AppStoreConnectError error(Case::invalidPriceSchedule);
    error.m_text = std::move(sentence);
    return error;
}

AppStoreConnectError AppStoreConnectError::publishingFailed(int status, std::optional<QString> detail)
{
    AppStoreConnectError error(Case::publishingFailed);
    error.m_status = status;
    error.m_text = std::move(detail);
    return error;
}

namespace {

// Whole seconds truncated toward zero, clamped to 64 bits (no undefined
// conversion for infinite or huge values); none for not-a-number.
std::optional<qint64> clampedWholeSeconds(double seconds)
{
    // Has to come first: order comparisons with not-a-number are false, so it would pass both
    // range tests and reach the cast.
    if (std::isnan(seconds)) {
        return std::nullopt;
    }
    // 2^63 is exact as a double, whereas the largest qint64, 2^63 - 1, would round up to it; hence
    // the >= below. The next smaller double, 2^63 - 1024, fits.
    constexpr double limit = 9223372036854775808.0;  // 2^63
    if (seconds >= limit) {
        return std::numeric_limits<qint64>::max();
    }
    if (seconds <= -limit) {
        return std::numeric_limits<qint64>::min();
    }
    // Only values strictly between the limits get here, so the conversion is defined: 59.9 gives
    // 59, 0.4 gives 0 and -1.5 gives -1.
    return qint64(std::trunc(seconds));
}

} // namespace

QString AppStoreConnectError::message() const
{
    // A missing text becomes an empty string here, so the branches where its absence matters test
    // m_text itself.
    const QString text = m_text.value_or(QString());
    switch (m_case) {
    case Case::invalidCredentials: return QStringLiteral("The App Store Connect credentials are invalid: ") + text;
    case Case::appNotFound:
        return QStringLiteral("No owned App Store Connect app was found for ") + text + QLatin1Char('.');
    case Case::rateLimited: {
        // A missing wait and not-a-number both leave seconds empty and give the sentence without a
        // time; 30.7 gives "Retry in 30 seconds."
        const auto seconds = m_retryAfter ? clampedWholeSeconds(*m_retryAfter) : std::nullopt;
        if (!seconds) {
            return QStringLiteral("Apple rate-limited the request.");
        }
        return QStringLiteral("Apple rate-limited the request. Retry in %1 seconds.").arg(*seconds);
    }
    case Case::conflict:
        if (!m_text) {
            return QStringLiteral(
                "App Store Connect reported a metadata conflict. Pull the latest App Store page and try again.");
        }
        return QStringLiteral("App Store Connect rejected the metadata change: ") + text;
    case Case::server: return QStringLiteral("App Store Connect returned HTTP %1.").arg(m_status);
    case Case::noPricePoints:
        return QStringLiteral("Apple returned no price points for ") + text + QLatin1Char('.');
    case Case::priceCurrencyMismatch:
        return QStringLiteral("Publishing is blocked for ") + text + QStringLiteral(" because the PPP dataset uses ")
               + m_expected + QStringLiteral(", but Apple uses ") + m_apple
               + QStringLiteral(". Refresh the PPP dataset and validate again.");
    case Case::invalidPriceSchedule: return text;
    case Case::publishingFailed:
        if (!m_text) {
            return QStringLiteral("Apple rejected the price schedule (HTTP %1).").arg(m_status);
        }
        // The status is filled in before the detail is appended, so a "%1" inside the detail is
        // left alone. Status 409 with the detail "Invalid" ends in "(HTTP 409): Invalid".
        return QStringLiteral("Apple rejected the price schedule (HTTP %1): ").arg(m_status) + text;
    case Case::accountNotConfigured:
        return QStringLiteral("Configure App Store Connect credentials in Settings before searching by bundle ID.");
    case Case::privateKeyUnavailable:
        return QStringLiteral("The saved private key cannot be decrypted. Reconnect the account.");
    case Case::authenticationFailed:
        return QStringLiteral("Apple rejected the API key. Check the issuer ID, key ID, and .p8 file.");
    case Case::forbidden:
        return QStringLiteral("This API key does not have access to the selected app or pricing resources.");
    case Case::resourceNotFound:
        return QStringLiteral("The App Store Connect app or pricing resource no longer exists. Link the app again.");
    case Case::malformedResponse: return QStringLiteral("App Store Connect returned an unreadable response.");
    case Case::publishingTimedOut:
        return QStringLiteral("Apple did not confirm the price schedule before the request timed out. Check App Store "
                              "Connect before trying again to avoid creating a duplicate schedule.");
    case Case::subscriptionUnavailable:
        return QStringLiteral("The selected subscription is no longer available in App Store Connect. Synchronize "
                              "products and select a current subscription.");
    case Case::keyringUnavailable:
        // In this case m_status holds a SecretStoreError code, not an HTTP status. A locked
        // keyring gets its own advice; other codes fall through to the sentence that no keyring is
        // available.
        if (m_status == SecretStoreError::interactionNotAllowed) {
            return QStringLiteral("The private key could not be saved to the system's keyring: the keyring is locked "
                                  "and was not unlocked. Unlock it when it asks and save again.");
        }
        return QStringLiteral("The private key could not be saved to the system's keyring: no keyring is available. "
                              "Start a keyring that offers the Secret Service (GNOME Keyring or KWallet), unlock it "
                              "and save again.");
    }
    // Reached only when m_case matches no label above. Without a default label, a compiler can
    // warn about a new Case that has no sentence yet.
    return QString();
}

} // namespace obrel
