#include "Connect/AppStoreConnectError.h"
#include "Connect/CredentialCipher.h"
#include "Connect/HexByteStrings.h"
#include "Platform/Crypto.h"

#include "Python.h"
#include "RunSync.h"

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::runPython;
using obrel::test::runSync;

namespace {

const QString keyringService = QStringLiteral("com.tesmora.quorvane.credentials");
const QString keyringAccount = QStringLiteral("kussfr-jwikup-wxg");

template <class Call>
std::optional<AppStoreConnectError::Case> ascCase(Call call)
{
    try {
        call();
    } catch (const AppStoreConnectError &error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// A secret store whose add fails, as when another process added the item first.
struct AddFailingStore final : SecretStore {
    InMemorySecretStore inner;
    QCoro::Task<std::optional<QByteArray>> read(QString s, QString a, Cancellation c) override
    {
        return inner.read(s, a, c);
    }
    QCoro::Task<void> add(QString, QString, QByteArray, Cancellation) override
    {
        throw SecretStoreError(SecretStoreError::duplicateItem);
        co_return;
    }
    QCoro::Task<void> update(QString s, QString a, QByteArray d, Cancellation c) override
    {
        return inner.update(s, a, d, c);
    }
    QCoro::Task<bool> remove(QString s, QString a, Cancellation c) override { return inner.remove(s, a, c); }
};

// Whether a task ended with CancelledError (no value: not ended yet).
QCoro::Task<void> noteEnd(QCoro::Task<QByteArray> task, std::optional<bool> *cancelled)
{
    try {
        co_await std::move(task);
        *cancelled = false;
    } catch (const CancelledError &) {
        *cancelled = true;
    } catch (...) {
        *cancelled = false;
    }
}

struct CipherFixture : ::testing::Test {
    InMemorySecretStore keychain;
    KeychainCredentialWrappingKeyProvider provider{keychain};
    CredentialCipher cipher{provider};
};

} // namespace

TEST_F(CipherFixture, FirstSealMakesTheWrappingKeyAndBoxesOpenInPython)
{
    EXPECT_EQ(provider.service(), keyringService);
    EXPECT_EQ(provider.account(), keyringAccount);
    const QByteArray pem = "-----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n";
    const QByteArray box = runSync(cipher.seal(pem));
    ASSERT_EQ(keychain.items().size(), 1);
    const QByteArray key = keychain.items().value({keyringService, keyringAccount});
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(box.size(), pem.size() + 28);
    EXPECT_EQ(runSync(cipher.open(box)), pem);
    // The key is read again, never remade, on later uses.
    runSync(cipher.seal("x"));
    EXPECT_EQ(keychain.items().value({keyringService, keyringAccount}), key);

    const auto result = runPython(QStringLiteral(R"(
import sys, os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, box = (bytes.fromhex(x) for x in sys.stdin.read().split())
aes = AESGCM(key)
plaintext = aes.decrypt(box[:12], box[12:], None)
nonce = os.urandom(12)
sys.stdout.write(plaintext.hex() + ' ' + (nonce + aes.encrypt(nonce, plaintext + b'!', None)).hex())
)"),
                                  key.toHex() + ' ' + box.toHex());
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    const QList<QByteArray> parts = result.output.split(' ');
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(QByteArray::fromHex(parts[0]), pem);
    EXPECT_EQ(runSync(cipher.open(QByteArray::fromHex(parts[1]))), pem + '!');
}

TEST_F(CipherFixture, OpeningFailsOnlyAsPrivateKeyUnavailable)
{
    const QByteArray box = runSync(cipher.seal("secret key text"));
    QByteArray altered = box;
    altered[20] = char(altered[20] ^ 0x40);
    for (const QByteArray &bad : {box.left(27), altered, QByteArray()}) {
        EXPECT_EQ(ascCase([&] { runSync(cipher.open(bad)); }), AppStoreConnectError::Case::privateKeyUnavailable);
    }
    // Deleted outside the system: the next use makes a new key, under which
    // the old box no longer opens.
    const QByteArray oldKey = keychain.items().value({keyringService, keyringAccount});
    runSync(keychain.remove(keyringService, keyringAccount));
    EXPECT_EQ(ascCase([&] { runSync(cipher.open(box)); }), AppStoreConnectError::Case::privateKeyUnavailable);
    ASSERT_TRUE(keychain.items().contains({keyringService, keyringAccount}));
    EXPECT_NE(keychain.items().value({keyringService, keyringAccount}), oldKey);
}

TEST_F(CipherFixture, SecretStoreFailuresAndUnusableKeys)
{
    // A keyring that cannot be reached, or stays locked, is what sealing
    // says; opening says only that the key cannot be opened.
    for (const int status : {SecretStoreError::interactionNotAllowed, SecretStoreError::failure}) {
        keychain.failNext(status);
        EXPECT_EQ(ascCase([&] { runSync(cipher.seal("x")); }), AppStoreConnectError::Case::keyringUnavailable);
    }
    const QByteArray box = runSync(cipher.seal("x"));
    keychain.failNext(SecretStoreError::failure);
    EXPECT_EQ(ascCase([&] { runSync(cipher.open(box)); }), AppStoreConnectError::Case::privateKeyUnavailable);
    // The lookup finds nothing and the add fails: no key, no item left behind.
    AddFailingStore store;
    KeychainCredentialWrappingKeyProvider failingProvider(store);
    CredentialCipher failingCipher(failingProvider);
    EXPECT_EQ(ascCase([&] { runSync(failingCipher.seal("x")); }), AppStoreConnectError::Case::privateKeyUnavailable);
    EXPECT_TRUE(store.inner.items().isEmpty());

    // A stored key of another length is used as it is: sealing fails in the
    // library, opening as privateKeyUnavailable.
    keychain.setItem(keyringService, keyringAccount, QByteArray(16, 'k'));
    EXPECT_THROW(runSync(cipher.seal("x")), CryptoError);
    EXPECT_EQ(ascCase([&] { runSync(cipher.open(QByteArray(40, 'b'))); }), AppStoreConnectError::Case::privateKeyUnavailable);
}

// A provider ended while one use waits for the keyring and another for its
// turn: both end at once with CancelledError, and the keyring's late answer
// finds nobody to resume. A use whose own cancellation ends it leaves the
// provider working for the next.
TEST(WrappingKeyProvider, EndingItOrCancellingAUseEndsTheWaitAtOnce)
{
    InMemorySecretStore keychain;
    keychain.setItem(keyringService, keyringAccount, QByteArray(32, 'k'));
    auto provider = std::make_unique<KeychainCredentialWrappingKeyProvider>(keychain);

    keychain.holdReads();
    Cancellation cancellation;
    std::optional<bool> cancelledUse;
    auto cancelled = noteEnd(provider->wrappingKey(cancellation), &cancelledUse);
    ASSERT_EQ(keychain.heldReads(), 1);
    cancellation.cancel();
    EXPECT_EQ(cancelledUse, true);
    EXPECT_EQ(keychain.heldReads(), 0);

    std::optional<bool> first;
    std::optional<bool> second;
    auto reading = noteEnd(provider->wrappingKey(), &first);
    auto waiting = noteEnd(provider->wrappingKey(), &second);
    ASSERT_EQ(keychain.heldReads(), 1);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);

    provider.reset();
    EXPECT_EQ(first, true);
    EXPECT_EQ(second, true);
    EXPECT_EQ(keychain.heldReads(), 0);
    keychain.releaseReads();
    test::drainEvents();
}

TEST(HexByteStrings, TwoLowerCaseDigitsPerByte)
{
    const QStringList pieces = hexByteStrings(QByteArray::fromHex("0aff00"));
    EXPECT_EQ(pieces, (QStringList{QStringLiteral("0a"), QStringLiteral("ff"), QStringLiteral("00")}));
    EXPECT_EQ(hexByteStrings(Crypto::sha256("abc")).join(QString()),
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}
