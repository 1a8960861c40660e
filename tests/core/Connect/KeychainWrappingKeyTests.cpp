#include "Connect/AppStoreConnectError.h"
#include "Connect/CredentialCipher.h"
#include "Platform/KeychainSecretStore.h"

#include "RunSync.h"
#include "Platform/WhenAll.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::runSync;

namespace {

QCoro::Task<std::pair<QByteArray, QByteArray>> sealTwice(CredentialCipher &first, CredentialCipher &second)
{
    // Both start before either finishes: two first uses at once.
    co_return co_await whenAll(first.seal("one"), second.seal("two"));
}

} // namespace

// Runs in the Secret Service session of the platform_secret_service test.
TEST(KeychainWrappingKey, TwoFirstUsesAtOnceShareOneKey)
{
    if (qEnvironmentVariable("OBREL_SECRET_SERVICE_TEST") != QLatin1String("1")) {
        GTEST_SKIP() << "needs the secret service session of the platform_secret_service test";
    }
    KeychainSecretStore keychain;
    const QString service = QStringLiteral("org.obrel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainCredentialWrappingKeyProvider provider(keychain, service, QStringLiteral("wrapping"));
    CredentialCipher first(provider);
    CredentialCipher second(provider);
    const auto [a, b] = runSync(sealTwice(first, second));
    const auto key = runSync(keychain.read(service, QStringLiteral("wrapping")));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->size(), 32);
    EXPECT_EQ(runSync(first.open(a)), "one");
    EXPECT_EQ(runSync(first.open(b)), "two");
    runSync(keychain.remove(service, QStringLiteral("wrapping")));
}

// Runs with no Secret Service at all (the same test's first step): sealing,
// the first step of saving a key, says that the keyring is missing.
TEST(KeychainWrappingKey, SealingWithoutASecretServiceSaysTheKeyringIsMissing)
{
    if (qEnvironmentVariable("OBREL_NO_SECRET_SERVICE_TEST") != QLatin1String("1")) {
        GTEST_SKIP() << "needs the platform_secret_service test's run without a service";
    }
    KeychainSecretStore keychain;
    const QString service = QStringLiteral("org.obrel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainCredentialWrappingKeyProvider provider(keychain, service, QStringLiteral("wrapping"));
    CredentialCipher cipher(provider);
    try {
        runSync(cipher.seal("key"));
        ADD_FAILURE() << "sealed without a secret service";
    } catch (const AppStoreConnectError &error) {
        EXPECT_EQ(error.errorCase(), AppStoreConnectError::Case::keyringUnavailable);
        EXPECT_TRUE(error.message().contains(QStringLiteral("no keyring is available"))) << error.message().toStdString();
    }
}
