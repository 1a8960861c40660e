#include "Platform/KeychainSecretStore.h"

#include "RunSync.h"

#include <QUuid>

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::runSync;

namespace {

int statusOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const SecretStoreError &error) {
        return error.status();
    }
    return 0;
}

} // namespace

// Runs against a real Secret Service: the test entry "platform_secret_service"
// starts gnome-keyring-daemon in a private D-Bus session and sets the variable.
TEST(KeychainSecretStore, ReadsAddsUpdatesAndDeletesItems)
{
    if (qEnvironmentVariable("OBREL_SECRET_SERVICE_TEST") != QLatin1String("1")) {
        GTEST_SKIP() << "needs the secret service session of the platform_secret_service test";
    }
    KeychainSecretStore store;
    const QString service = QStringLiteral("org.obrel.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString account = QStringLiteral("wrapping-key");
    const QByteArray first("\x00\x01\xfe\xff key bytes", 15);
    const QByteArray second = QByteArray(32, '\x7f');

    EXPECT_EQ(runSync(store.read(service, account)), std::nullopt);
    EXPECT_EQ(statusOf([&] { runSync(store.update(service, account, first)); }), SecretStoreError::itemNotFound);
    EXPECT_FALSE(runSync(store.remove(service, account)));

    runSync(store.add(service, account, first));
    EXPECT_EQ(runSync(store.read(service, account)), first);
    EXPECT_EQ(runSync(store.read(service, QStringLiteral("other account"))), std::nullopt);
    EXPECT_EQ(statusOf([&] { runSync(store.add(service, account, second)); }), SecretStoreError::duplicateItem);
    EXPECT_EQ(runSync(store.read(service, account)), first);

    runSync(store.update(service, account, second));
    EXPECT_EQ(runSync(store.read(service, account)), second);
    // A second store object sees the same item: it lives in the service, not in us.
    EXPECT_EQ(runSync(KeychainSecretStore().read(service, account)), second);

    EXPECT_TRUE(runSync(store.remove(service, account)));
    EXPECT_EQ(runSync(store.read(service, account)), std::nullopt);
    EXPECT_FALSE(runSync(store.remove(service, account)));
}

// Without any secret service the store fails; it never falls back to a file.
TEST(KeychainSecretStore, FailsWithoutASecretService)
{
    if (qEnvironmentVariable("OBREL_NO_SECRET_SERVICE_TEST") != QLatin1String("1")) {
        GTEST_SKIP();
    }
    KeychainSecretStore store;
    EXPECT_NE(statusOf([&] { runSync(store.add(QStringLiteral("org.obrel.test"), QStringLiteral("a"), "x")); }), 0);
}
