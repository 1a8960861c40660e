/*
 * Fixes the exact text of App Store Connect errors, which are built through named factory
 * functions and read back through both message() and errorDescription. A table covers the ordinary
 * texts and payloads, and a second test covers retry times too large for a 64-bit integer or not
 * numbers at all. An absent payload and an empty one are different inputs throughout: the first
 * selects other wording, the second is inserted as it is.
 */
#include "Connect/AppStoreConnectError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace obrel;
using E = AppStoreConnectError;

TEST(AppStoreConnectError, MessagesAreExact)
{
    // Retry times are cut toward zero, not rounded: 2.9 gives 2 and -1.5 gives -1. Zero and
    // negative values are still printed, and 1 keeps the plural "seconds". For conflict, nullopt
    // gives the advice to pull the latest page, while an empty string gives the rejection prefix
    // with nothing after the colon and space. An invalidPriceSchedule has no prefix, so its
    // payload is the whole message and an empty payload gives an empty text.
    const std::pair<E, const char *> cases[] = {
        {E::invalidCredentials(QStringLiteral("Issuer ID and Key ID are required.")),
         "The App Store Connect credentials are invalid: Issuer ID and Key ID are required."},
        {E::invalidCredentials(QString()), "The App Store Connect credentials are invalid: "},
        {E::appNotFound(QStringLiteral("com.example.app")),
         "No owned App Store Connect app was found for com.example.app."},
        {E::rateLimited(std::nullopt), "Apple rate-limited the request."},
        {E::rateLimited(30), "Apple rate-limited the request. Retry in 30 seconds."},
        {E::rateLimited(2.9), "Apple rate-limited the request. Retry in 2 seconds."},
        {E::rateLimited(0), "Apple rate-limited the request. Retry in 0 seconds."},
        {E::rateLimited(1), "Apple rate-limited the request. Retry in 1 seconds."},
        {E::rateLimited(-1.5), "Apple rate-limited the request. Retry in -1 seconds."},
        {E::conflict(std::nullopt),
         "App Store Connect reported a metadata conflict. Pull the latest App Store page and try again."},
        {E::conflict(QString()), "App Store Connect rejected the metadata change: "},
        {E::conflict(QStringLiteral("Version locked")), "App Store Connect rejected the metadata change: Version locked"},
        {E::server(500), "App Store Connect returned HTTP 500."},
        {E::server(-7), "App Store Connect returned HTTP -7."},
        {E::noPricePoints(QStringLiteral("USA")), "Apple returned no price points for USA."},
        {E::priceCurrencyMismatch(QStringLiteral("HRV"), QStringLiteral("HRK"), QStringLiteral("EUR, USD")),
         "Publishing is blocked for HRV because the PPP dataset uses HRK, but Apple uses EUR, USD. Refresh the PPP "
         "dataset and validate again."},
        {E::invalidPriceSchedule(QString()), ""},
        {E::invalidPriceSchedule(QStringLiteral("Choose a base territory before publishing.")),
         "Choose a base territory before publishing."},
        {E::publishingFailed(422, std::nullopt), "Apple rejected the price schedule (HTTP 422)."},
        {E::publishingFailed(422, QStringLiteral("Invalid: bad")), "Apple rejected the price schedule (HTTP 422): Invalid: bad"},
        {E::publishingFailed(422, QString()), "Apple rejected the price schedule (HTTP 422): "},
        {E::accountNotConfigured(), "Configure App Store Connect credentials in Settings before searching by bundle ID."},
        {E::privateKeyUnavailable(), "The saved private key cannot be decrypted. Reconnect the account."},
        {E::authenticationFailed(), "Apple rejected the API key. Check the issuer ID, key ID, and .p8 file."},
        {E::forbidden(), "This API key does not have access to the selected app or pricing resources."},
        {E::resourceNotFound(), "The App Store Connect app or pricing resource no longer exists. Link the app again."},
        {E::malformedResponse(), "App Store Connect returned an unreadable response."},
        {E::publishingTimedOut(),
         "Apple did not confirm the price schedule before the request timed out. Check App Store Connect before trying "
         "again to avoid creating a duplicate schedule."},
        {E::subscriptionUnavailable(),
         "The selected subscription is no longer available in App Store Connect. Synchronize products and select a "
         "current subscription."},
    };
    for (const auto &[error, expected] : cases) {
        EXPECT_EQ(error.message(), QString::fromUtf8(expected));
        // The free function must agree with the member for each row, so callers may use either.
        EXPECT_EQ(errorDescription(error), QString::fromUtf8(expected));
    }
    // Payload texts are inserted as they are, "%1" included.
    EXPECT_EQ(E::appNotFound(QStringLiteral("%1")).message(), QStringLiteral("No owned App Store Connect app was found for %1."));
}

// In C++, converting a double to an integer type that can't hold it is undefined behaviour, so the
// message code has to deal with such values before it converts them.
TEST(AppStoreConnectError, RetryTimesOutsideSixtyFourBitsStillGiveAMessage)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Infinity and 1e300 both lie above the 64-bit range and are held at its top,
    // 9223372036854775807. Negative infinity below is held at the bottom, -9223372036854775808.
    EXPECT_EQ(E::rateLimited(inf).message(), QStringLiteral("Apple rate-limited the request. Retry in 9223372036854775807 seconds."));
    EXPECT_EQ(E::rateLimited(1e300).message(), QStringLiteral("Apple rate-limited the request. Retry in 9223372036854775807 seconds."));
    EXPECT_EQ(E::rateLimited(-inf).message(), QStringLiteral("Apple rate-limited the request. Retry in -9223372036854775808 seconds."));
    // NaN has no nearest limit to fall back on, so it is treated like an absent retry time and
    // gives the same sentence as nullopt.
    EXPECT_EQ(E::rateLimited(std::nan("")).message(), QStringLiteral("Apple rate-limited the request."));
}
