#include "Settings/PrivateKeyFile.h"

#include "Connect/AppStoreConnectError.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace obrel;

namespace {

const QString notPEM = QStringLiteral("The App Store Connect credentials are invalid: The selected file is not a PEM private key.");

QString messageOf(const QString &path)
{
    try {
        PrivateKeyFile::read(path);
    } catch (const UserFacingError &error) {
        return error.message();
    }
    return QString();
}

} // namespace

TEST(PrivateKeyFile, TakesTheWholeTextOfAFileHoldingAP256PrivateKey)
{
    QTemporaryDir dir;
    QFile key(QStringLiteral(OBREL_TEST_DATA_DIR "/keys/p256.p8"));
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    const QByteArray text = "\n" + key.readAll() + "\n\n";
    const QString path = dir.filePath(QStringLiteral("AuthKey_ABC123.p8"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    const PrivateKeyFile read = PrivateKeyFile::read(path);
    EXPECT_EQ(read.pem, QString::fromUtf8(text));  // not trimmed
    EXPECT_EQ(read.filename, QStringLiteral("AuthKey_ABC123.p8"));
}

// A file marked as a private key that cannot sign tokens is refused as it is
// chosen, saying what is wrong with it.
TEST(PrivateKeyFile, RefusesAKeyThatCannotSignSayingWhy)
{
    QTemporaryDir dir;
    const QString garbage = dir.filePath(QStringLiteral("garbage.p8"));
    QFile file(garbage);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("-----BEGIN PRIVATE KEY-----\nnot a key at all\n-----END PRIVATE KEY-----\n");
    file.close();
    const QString invalid = QStringLiteral("The App Store Connect credentials are invalid: ");
    const std::pair<QString, QString> rows[] = {
        {garbage, notPEM},
        {QStringLiteral(OBREL_TEST_DATA_DIR "/keys/rsa.p8"), invalid + QStringLiteral("The selected private key is not a P-256 key.")},
        {QStringLiteral(OBREL_TEST_DATA_DIR "/keys/p384.p8"), invalid + QStringLiteral("The selected private key is not a P-256 key.")},
        {QStringLiteral(OBREL_TEST_DATA_DIR "/keys/p256-encrypted.p8"),
         invalid + QStringLiteral("The selected private key is protected by a pass phrase.")},
    };
    for (const auto &[path, said] : rows) {
        EXPECT_EQ(messageOf(path), said) << path.toStdString();
    }
}

TEST(PrivateKeyFile, RefusesWhatIsNotAPEMPrivateKey)
{
    QTemporaryDir dir;
    struct Row {
        const char *name;
        QByteArray content;
    };
    const Row rows[] = {
        {"lower-case.p8", "-----begin private key-----\nMIGH\n-----end private key-----\n"},
        {"public.p8", "-----BEGIN PUBLIC KEY-----\nMFkw\n-----END PUBLIC KEY-----\n"},
        {"not-utf8.p8", "-----BEGIN PRIVATE KEY-----\n\xFF\xFE\n-----END PRIVATE KEY-----\n"},
        {"empty.p8", ""},
        {"huge.p8", "-----BEGIN PRIVATE KEY-----\n" + QByteArray(PrivateKeyFile::maximumSize, 'A') +
                        "\n-----END PRIVATE KEY-----\n"},
    };
    for (const Row &row : rows) {
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.content);
        file.close();
        EXPECT_EQ(messageOf(path), notPEM) << row.name;
    }
}

TEST(PrivateKeyFile, AnUnreadableFileGivesTheSystemsDescription)
{
    QTemporaryDir dir;
    const QString message = messageOf(dir.filePath(QStringLiteral("missing.p8")));
    EXPECT_FALSE(message.isEmpty());
    EXPECT_NE(message, notPEM);
}
