/*
 * Exercises the credential store end to end against a real SQLite file in a temporary folder and
 * an in-memory keyring. Saving runs from the typed input through validation and sealing into one
 * table row, and reading back reverses the sealing with a wrapping key held in the keyring. The
 * tests look at both ends directly, through their own SQLite connections and the keyring's item
 * map, so a store that merely agrees with itself does not pass. Python scripts serve as the
 * independent judge of fingerprints and signed tokens.
 */
#include "Connect/AppStoreConnectJWTProvider.h"
#include "Connect/LiveAppStoreConnectCredentialStore.h"
#include "Storage/DatabaseStore.h"

#include "ConnectTestSupport.h"
#include "Python.h"
#include "RunSync.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;
using Case = AppStoreConnectError::Case;

namespace {

// This pair is the lookup key of the wrapping key in the keyring. It has to match what the
// provider writes under, or the lookups and the removal below miss the item.
const QString wrappingService = QStringLiteral("com.tesmora.quorvane.credentials");
const QString wrappingAccount = QStringLiteral("kussfr-jwikup-wxg");

// The members build on each other in declaration order: the path needs the folder, the database
// needs the path, and the store needs the database and the cipher, which reaches the keyring
// through the provider. Reordering them would hand out references to objects not yet built.
// Destruction runs backwards, so the database goes before its folder is removed. Each test gets a
// fresh set, hence an empty table and keyring.
struct CredentialFixture : ::testing::Test {
    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("obrel.sqlite"));
    DatabaseStore database{path};
    InMemorySecretStore keychain;
    KeychainCredentialWrappingKeyProvider provider{keychain};
    CredentialCipher cipher{provider};
    LiveAppStoreConnectCredentialStore store{database, cipher};

    // Valid input with deliberate padding around the fields, so that a test can tell trimmed
    // values from raw ones. Only the key file varies between calls.
    AppStoreConnectCredentialInput input(const char *keyFile = "p256.p8") const
    {
        return AppStoreConnectCredentialInput{QStringLiteral("  Team key \n"), QStringLiteral(" ISSUER-1 "),
                                              QStringLiteral("\tKEY1\n"), QString::fromUtf8(testKey(keyFile)),
                                              QStringLiteral(" AuthKey_KEY1.p8 "), std::nullopt};
    }

    int accountRows()
    {
        // A separate connection, read-only by SQLiteCpp's default, counts what was really
        // committed to the file rather than what the store reports.
        SQLite::Database db(path.toStdString());
        return db.execAndGet("SELECT COUNT(*) FROM app_store_connect_accounts").getInt();
    }

    // Returns the stored bytes unopened, or an empty array when the account has no row. The ID is
    // bound without braces, since the WHERE clause compares it as text with the form kept in the
    // table.
    QByteArray sealedColumn(const QUuid &id)
    {
        SQLite::Database db(path.toStdString());
        SQLite::Statement select(db, "SELECT encrypted_private_key FROM app_store_connect_accounts WHERE id = ?");
        select.bind(1, id.toString(QUuid::WithoutBraces).toStdString());
        if (!select.executeStep()) {
            return {};
        }
        const auto column = select.getColumn(0);
        // The blob pointer belongs to the statement, so the bytes are copied with their explicit
        // length before the statement goes away. Sealed data may contain zero bytes.
        return QByteArray(static_cast<const char *>(column.getBlob()), column.getBytes());
    }

    void writeSealedColumn(const QUuid &id, const QByteArray &value)
    {
        // Write access must be asked for here, because the default open mode would make the update
        // fail.
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        SQLite::Statement update(db, "UPDATE app_store_connect_accounts SET encrypted_private_key = ? WHERE id = ?");
        update.bind(1, value.constData(), int(value.size()));
        update.bind(2, id.toString(QUuid::WithoutBraces).toStdString());
        update.exec();
    }

    // Runs the task and hands back its error, or nullopt when it finishes normally; the key text
    // itself is dropped. Exceptions of other types pass through and fail the test.
    std::optional<AppStoreConnectError> failure(QCoro::Task<QString> task)
    {
        try {
            runSync(std::move(task));
        } catch (const AppStoreConnectError &error) {
            return error;
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(CredentialFixture, SavesTrimmedFieldsAndASealedKeyThatReadsBackByteForByte)
{
    const auto saved = runSync(store.saveCredentials(input()));
    EXPECT_EQ(saved.label, QStringLiteral("Team key"));
    EXPECT_EQ(saved.issuerID, QStringLiteral("ISSUER-1"));
    EXPECT_EQ(saved.keyID, QStringLiteral("KEY1"));
    // Unlike the label and the two IDs, the file name keeps its surrounding spaces.
    EXPECT_EQ(saved.privateKeyFilename, QStringLiteral(" AuthKey_KEY1.p8 "));
    EXPECT_EQ(saved.verificationStatus, AppStoreConnectVerificationStatus::unverified);
    // The first save made the 32-byte wrapping key.
    EXPECT_EQ(keychain.items().value({wrappingService, wrappingAccount}).size(), 32);

    // Nothing of the key lies in the database in plain text.
    const QByteArray pem = testKey("p256.p8");
    const QByteArray sealed = sealedColumn(saved.id);
    // Sealing adds a fixed 28 bytes to the plain text, which the truncated value in the read-back
    // test relies on.
    EXPECT_EQ(sealed.size(), pem.size() + 28);
    EXPECT_FALSE(sealed.contains("PRIVATE KEY"));
    EXPECT_EQ(runSync(store.privateKeyPEM(saved.id)), QString::fromUtf8(pem));  // trailing line break kept

    // The fingerprint: SHA-256 of the public key's DER, first 16 hex digits,
    // the same as an independent implementation computes.
    const auto python = runPython(QStringLiteral(R"(
import sys, hashlib
from cryptography.hazmat.primitives import serialization as s
key = s.load_pem_private_key(sys.stdin.buffer.read(), None)
der = key.public_key().public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo)
sys.stdout.write(hashlib.sha256(der).hexdigest()[:16])
)"),
                                  pem);
    EXPECT_EQ(saved.privateKeyFingerprint, QString::fromLatin1(python.output));
    // The same key written as SEC 1 has the same fingerprint; another key not.
    EXPECT_EQ(LiveAppStoreConnectCredentialStore::fingerprint(testKey("p256-sec1.pem")), saved.privateKeyFingerprint);
    EXPECT_NE(LiveAppStoreConnectCredentialStore::fingerprint(testKey("p256-other.p8")), saved.privateKeyFingerprint);

    // A blank label becomes the default one; saving again keeps the account.
    auto blank = input();
    // Only whitespace, so trimming leaves nothing and the default label steps in.
    blank.label = QStringLiteral(" \n ");
    const auto again = runSync(store.saveCredentials(blank));
    EXPECT_EQ(again.label, QStringLiteral("App Store Connect"));
    EXPECT_EQ(again.id, saved.id);
    EXPECT_EQ(accountRows(), 1);
}

TEST_F(CredentialFixture, RefusesMissingIdsAndUnusableKeysBeforeWritingAnything)
{
    struct Row {
        const char *what;
        QString issuer;
        QString keyID;
        const char *keyFile;  // nullptr: a text that is no key at all
        const char *message;
    };
    // The first row breaks two rules at once and expects the message about the IDs, which pins the
    // order: IDs are checked before the key is parsed. A public key gets the same message as plain
    // text, while encrypted and non-P-256 keys have their own.
    const Row rows[] = {
        {"blank issuer, invalid key too", QStringLiteral("   "), QStringLiteral("KEY1"), nullptr,
         "The App Store Connect credentials are invalid: Issuer ID and Key ID are required."},
        {"blank key ID", QStringLiteral("ISSUER"), QStringLiteral("\n"), "p256.p8",
         "The App Store Connect credentials are invalid: Issuer ID and Key ID are required."},
        {"not a key", QStringLiteral("ISSUER"), QStringLiteral("KEY1"), nullptr,
         "The App Store Connect credentials are invalid: The selected file is not a PEM private key."},
        {"a public key", QStringLiteral("ISSUER"), QStringLiteral("KEY1"), "p256-public.pem",
         "The App Store Connect credentials are invalid: The selected file is not a PEM private key."},
        {"an encrypted key", QStringLiteral("ISSUER"), QStringLiteral("KEY1"), "p256-encrypted.p8",
         "The App Store Connect credentials are invalid: The selected private key is protected by a pass phrase."},
        {"a P-384 key", QStringLiteral("ISSUER"), QStringLiteral("KEY1"), "p384.p8",
         "The App Store Connect credentials are invalid: The selected private key is not a P-256 key."},
        {"an RSA key", QStringLiteral("ISSUER"), QStringLiteral("KEY1"), "rsa.p8",
         "The App Store Connect credentials are invalid: The selected private key is not a P-256 key."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        auto entered = input();
        entered.issuerID = row.issuer;
        entered.keyID = row.keyID;
        // Rows without a key file use "hello", which has no PEM structure at all.
        entered.privateKeyPEM = row.keyFile ? QString::fromUtf8(testKey(row.keyFile)) : QStringLiteral("hello");
        try {
            runSync(store.saveCredentials(entered));
            ADD_FAILURE() << "saved";
        } catch (const AppStoreConnectError &error) {
            EXPECT_EQ(error.errorCase(), Case::invalidCredentials);
            EXPECT_EQ(error.message(), QString::fromUtf8(row.message));
        }
    }
    // The empty keyring matters as much as the empty table: a refused input must be turned down
    // before sealing, since the first sealing would create the wrapping key.
    EXPECT_EQ(accountRows(), 0);
    EXPECT_TRUE(keychain.items().isEmpty());

    // A refused key leaves an account saved earlier as it was.
    const auto saved = runSync(store.saveCredentials(input()));
    const QByteArray sealed = sealedColumn(saved.id);
    // The input differs from the saved one only in its key, so an unchanged sealed column and
    // account show that the refusal came before any update.
    EXPECT_THROW(runSync(store.saveCredentials(input("p256-encrypted.p8"))), AppStoreConnectError);
    EXPECT_EQ(sealedColumn(saved.id), sealed);
    EXPECT_EQ(database.currentAccount(), saved);
}

// Without a keyring, or with a locked one whose prompt was cancelled,
// saving says so and how to get one; nothing is stored, an earlier account
// stays as it was.
TEST_F(CredentialFixture, AKeyringThatCannotBeUsedIsWhatSavingSays)
{
    const struct {
        int status;
        const char *message;
    } cases[] = {
        {SecretStoreError::failure,
         "The private key could not be saved to the system's keyring: no keyring is available. Start a keyring that "
         "offers the Secret Service (GNOME Keyring or KWallet), unlock it and save again."},
        {SecretStoreError::interactionNotAllowed,
         "The private key could not be saved to the system's keyring: the keyring is locked and was not unlocked. "
         "Unlock it when it asks and save again."},
    };
    for (const auto &each : cases) {
        SCOPED_TRACE(each.status);
        // Each armed failure has to be used up by the save that follows it, because the save after
        // the loop expects a working keyring.
        keychain.failNext(each.status);
        try {
            runSync(store.saveCredentials(input()));
            ADD_FAILURE() << "saved without a keyring";
        } catch (const AppStoreConnectError &error) {
            EXPECT_EQ(error.errorCase(), Case::keyringUnavailable);
            EXPECT_EQ(errorDescription(error), QString::fromUtf8(each.message));
        }
        EXPECT_EQ(accountRows(), 0);
        EXPECT_TRUE(keychain.items().isEmpty());
    }
    const AppStoreConnectAccount saved = runSync(store.saveCredentials(input()));
    keychain.failNext(SecretStoreError::failure);
    // A different key is offered on purpose. Had it been stored despite the failure, reading back
    // would return it instead of the first one.
    EXPECT_THROW(runSync(store.saveCredentials(input("p256-other.p8"))), AppStoreConnectError);
    EXPECT_EQ(accountRows(), 1);
    EXPECT_EQ(runSync(store.privateKeyPEM(saved.id)), QString::fromUtf8(testKey("p256.p8")));
}

TEST_F(CredentialFixture, ReadingBackFailsAsPrivateKeyUnavailable)
{
    // A random ID has no row, and that is reported with the same case as a key that cannot be
    // opened.
    EXPECT_EQ(failure(store.privateKeyPEM(QUuid::createUuid()))->errorCase(), Case::privateKeyUnavailable);

    const auto saved = runSync(store.saveCredentials(input()));
    const QByteArray sealed = sealedColumn(saved.id);
    QByteArray altered = sealed;
    // One flipped bit keeps the length intact, so only an integrity check in the cipher can notice
    // it.
    altered[40] = char(altered[40] ^ 0x01);
    // Three kinds of damage: 27 bytes, one fewer than sealing alone adds; the right length with a
    // changed bit; and an empty value.
    for (const QByteArray &bad : {sealed.left(27), altered, QByteArray()}) {
        writeSealedColumn(saved.id, bad);
        EXPECT_EQ(failure(store.privateKeyPEM(saved.id))->errorCase(), Case::privateKeyUnavailable);
    }
    // Bytes that open but are not UTF-8.
    writeSealedColumn(saved.id, runSync(cipher.seal(QByteArray("\xff\xfe key", 6))));
    EXPECT_EQ(failure(store.privateKeyPEM(saved.id))->errorCase(), Case::privateKeyUnavailable);

    // The wrapping key deleted outside the system: unavailable, and a new key
    // is made; saving again seals under it.
    writeSealedColumn(saved.id, sealed);
    runSync(keychain.remove(wrappingService, wrappingAccount));
    // This read itself puts a new wrapping key in the keyring, as the next check shows. The old
    // sealed bytes still cannot be opened with it, so the private key has to be entered again.
    EXPECT_EQ(failure(store.privateKeyPEM(saved.id))->errorCase(), Case::privateKeyUnavailable);
    EXPECT_TRUE(keychain.items().contains({wrappingService, wrappingAccount}));
    runSync(store.saveCredentials(input()));
    // Reading by the earlier ID also shows that the second save updated the same account.
    EXPECT_EQ(runSync(store.privateKeyPEM(saved.id)), QString::fromUtf8(testKey("p256.p8")));

    runSync(store.deleteCredentials(saved.id));
    EXPECT_EQ(accountRows(), 0);
    EXPECT_EQ(failure(store.privateKeyPEM(saved.id))->errorCase(), Case::privateKeyUnavailable);
    EXPECT_TRUE(keychain.items().contains({wrappingService, wrappingAccount}));  // the wrapping key stays
}

TEST_F(CredentialFixture, TokensAreSignedWithTheSavedKey)
{
    const auto account = runSync(store.saveCredentials(input()));
    // The provider gets the store, not the key, so signing depends on the sealed key being read
    // back and opened.
    AppStoreConnectJWTProvider tokens(store);
    const QString token = runSync(tokens.token(account));
    // Decoding checks the ES256 signature against the matching public key and the audience. The
    // claims are compared with the trimmed IDs, "ISSUER-1" and "KEY1", although the input was
    // padded. A failed check raises in Python, which gives a nonzero exit code and puts the reason
    // in the error output.
    const auto result = runPython(QStringLiteral(R"(
import sys, jwt
claims = jwt.decode(sys.argv[1], open(sys.argv[2], 'rb').read(), algorithms=['ES256'], audience='appstoreconnect-v1')
assert claims['iss'] == 'ISSUER-1' and jwt.get_unverified_header(sys.argv[1])['kid'] == 'KEY1'
)"),
                                  {}, {token, testKeyPath("p256-public.pem")});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
}
