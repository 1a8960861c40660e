#include "Platform/Crypto.h"

#include "Python.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::runPython;

namespace {

QByteArray keyFile(const char *name)
{
    QFile file(QStringLiteral(OBREL_TEST_DATA_DIR "/keys/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing test key ") + name);
    }
    return file.readAll();
}

// The same PEM text with its base64 body on one line, CRLF line ends and
// blank lines around it.
QByteArray rewrapped(const QByteArray &pem)
{
    QList<QByteArray> lines = pem.trimmed().split('\n');
    QByteArray body;
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        body += lines[i].trimmed();
    }
    return "\r\n\r\n" + lines.first() + "\r\n" + body + "\r\n" + lines.last() + "\r\n\r\n";
}

} // namespace

TEST(P256SigningKey, AcceptsOnlyUnencryptedP256PrivateKeys)
{
    struct Case {
        const char *file;
        std::optional<CryptoError::Case> refusal;
    };
    const Case cases[] = {
        {"p256.p8", std::nullopt},
        {"p256-sec1.pem", std::nullopt},
        {"p256-encrypted.p8", CryptoError::Case::encryptedKey},
        {"p256-encrypted-sec1.pem", CryptoError::Case::encryptedKey},
        {"p384.p8", CryptoError::Case::unsupportedKey},
        {"rsa.p8", CryptoError::Case::unsupportedKey},
        {"ed25519.p8", CryptoError::Case::unsupportedKey},
        {"p256-public.pem", CryptoError::Case::notPrivateKey},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        if (!c.refusal) {
            EXPECT_NO_THROW(P256SigningKey::fromPem(keyFile(c.file)));
            continue;
        }
        try {
            P256SigningKey::fromPem(keyFile(c.file));
            ADD_FAILURE() << "accepted";
        } catch (const CryptoError &error) {
            EXPECT_EQ(error.errorCase(), *c.refusal);
        }
    }
    for (const QByteArray &text : {QByteArray(), QByteArray("not a key"),
                                   QByteArray("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")}) {
        try {
            P256SigningKey::fromPem(text);
            ADD_FAILURE() << "accepted " << text.toStdString();
        } catch (const CryptoError &error) {
            EXPECT_EQ(error.errorCase(), CryptoError::Case::notPrivateKey);
        }
    }
}

TEST(P256SigningKey, PublicKeyIsTheSameDerWhateverTheKeyFileForm)
{
    const QByteArray expected = runPython(QStringLiteral(R"(
import sys
from cryptography.hazmat.primitives import serialization as s
key = s.load_pem_private_key(sys.stdin.buffer.read(), None)
sys.stdout.write(key.public_key().public_bytes(s.Encoding.DER, s.PublicFormat.SubjectPublicKeyInfo).hex())
)"),
                                                keyFile("p256.p8"))
                                    .output;
    ASSERT_EQ(expected.size(), 182);  // 91 bytes: SPKI of an uncompressed P-256 point
    for (const QByteArray &pem : {keyFile("p256.p8"), keyFile("p256-sec1.pem"), rewrapped(keyFile("p256.p8"))}) {
        EXPECT_EQ(P256SigningKey::fromPem(pem).publicKeyDer().toHex(), expected);
    }
    EXPECT_NE(P256SigningKey::fromPem(keyFile("p256-other.p8")).publicKeyDer().toHex(), expected);
}

TEST(P256SigningKey, Es256SignaturesAreRawAndVerifyIndependently)
{
    const P256SigningKey key = P256SigningKey::fromPem(keyFile("p256.p8"));
    QByteArray lines;
    for (const QByteArray &message : {QByteArray("header.claims"), QByteArray(), QByteArray(1000, 'x')}) {
        const QByteArray signature = key.signEs256(message);
        ASSERT_EQ(signature.size(), 64);
        lines += message.toHex() + ' ' + signature.toHex() + '\n';
    }
    const auto result = runPython(QStringLiteral(R"(
import sys
from cryptography.hazmat.primitives import hashes, serialization as s
from cryptography.hazmat.primitives.asymmetric import ec, utils
public = s.load_pem_public_key(open(sys.argv[1], 'rb').read())
for line in sys.stdin.read().split('\n'):
    if not line:
        continue
    message, signature = (bytes.fromhex(part) for part in line.split(' '))
    r, s_ = int.from_bytes(signature[:32], 'big'), int.from_bytes(signature[32:], 'big')
    public.verify(utils.encode_dss_signature(r, s_), message, ec.ECDSA(hashes.SHA256()))
print('ok')
)"),
                                  lines, {QStringLiteral(OBREL_TEST_DATA_DIR "/keys/p256-public.pem")});
    EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(result.output.trimmed(), "ok");
}

TEST(Crypto, Sha256AndRandomBytes)
{
    EXPECT_EQ(Crypto::sha256("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Crypto::sha256({}).toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Crypto::randomBytes(32).size(), 32);
    EXPECT_NE(Crypto::randomBytes(32), Crypto::randomBytes(32));
}

TEST(Crypto, AesGcmBoxesOpenInBothImplementations)
{
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray plaintext = "-----BEGIN PRIVATE KEY-----\nü\n-----END PRIVATE KEY-----\n";
    const QByteArray ours = Crypto::sealAesGcm(key, plaintext);
    ASSERT_EQ(ours.size(), plaintext.size() + 28);
    EXPECT_NE(Crypto::sealAesGcm(key, plaintext).left(12), ours.left(12));  // fresh nonce each time

    const auto result = runPython(QStringLiteral(R"(
import sys, os
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key, box, plaintext = (bytes.fromhex(x) for x in sys.stdin.read().split())
aes = AESGCM(key)
assert aes.decrypt(box[:12], box[12:], None) == plaintext
nonce = os.urandom(12)
sys.stdout.write((nonce + aes.encrypt(nonce, plaintext, None)).hex())
)"),
                                  key.toHex() + ' ' + ours.toHex() + ' ' + plaintext.toHex());
    ASSERT_EQ(result.exitCode, 0) << result.errors.toStdString();
    EXPECT_EQ(Crypto::openAesGcm(key, QByteArray::fromHex(result.output)), plaintext);
    EXPECT_EQ(Crypto::openAesGcm(key, Crypto::sealAesGcm(key, {})), QByteArray());
}

TEST(Crypto, AesGcmRefusesAlteredShortOrForeignBoxes)
{
    const QByteArray key = Crypto::randomBytes(32);
    const QByteArray box = Crypto::sealAesGcm(key, "secret");
    QList<std::pair<const char *, QByteArray>> bad;
    for (qsizetype i : {qsizetype(0), qsizetype(12), box.size() - 1}) {
        QByteArray altered = box;
        altered[i] = char(altered[i] ^ 0x01);
        bad.append({"altered", altered});
    }
    bad.append({"27 bytes", box.left(27)});
    bad.append({"empty", QByteArray()});
    for (const auto &[what, data] : bad) {
        try {
            Crypto::openAesGcm(key, data);
            ADD_FAILURE() << what;
        } catch (const CryptoError &error) {
            EXPECT_EQ(error.errorCase(), CryptoError::Case::authenticationFailed) << what;
        }
    }
    EXPECT_THROW(Crypto::openAesGcm(Crypto::randomBytes(32), box), CryptoError);
    try {
        Crypto::sealAesGcm(Crypto::randomBytes(16), "secret");
        ADD_FAILURE() << "a 128-bit key sealed";
    } catch (const CryptoError &error) {
        EXPECT_EQ(error.errorCase(), CryptoError::Case::invalidKeyLength);
    }
}
