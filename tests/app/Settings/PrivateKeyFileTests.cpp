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

TEST(PrivateKeyFile, TakesTheWholeTextOfAFileMarkedAsAPrivateKey)
{
    QTemporaryDir dir;
    const QByteArray text = "  -----BEGIN PRIVATE KEY-----\nMIGH\n-----END PRIVATE KEY-----\n\n";
    const QString path = dir.filePath(QStringLiteral("AuthKey_ABC123.p8"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    file.close();

    const PrivateKeyFile key = PrivateKeyFile::read(path);
    EXPECT_EQ(key.pem, QString::fromUtf8(text));  // not trimmed
    EXPECT_EQ(key.filename, QStringLiteral("AuthKey_ABC123.p8"));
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
