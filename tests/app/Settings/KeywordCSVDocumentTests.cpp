/*
 * Checks how a keyword CSV document gets its default file name and how its text goes to disk and
 * back. Writing returns an empty optional on success and an error text on failure, while reading
 * has no error result and gives empty text for what it cannot use. Two helpers handle raw bytes
 * directly, so the document's own reading and writing are not checked only against each other.
 */
#include "Settings/KeywordCSVDocument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace obrel;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // EXPECT is used because gtest's ASSERT macros work only in functions that return void.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(KeywordCSVDocument, DefaultNameIsTheUTCDate)
{
    const QTimeZone fiveBehind(-5 * 3600);
    const QTimeZone farAhead(14 * 3600);
    struct Row {
        QDateTime now;
        const char *name;
    };
    // In numbers, 23:30 plus five hours is 04:30 on the 11th, and 09:00 less fourteen hours is
    // 19:00 on the 10th. The last two rows sit either side of midnight UTC at a year's end.
    const Row rows[] = {
        // 23:30 on 10 December five hours behind UTC is already the 11th in UTC.
        {QDateTime(QDate(2026, 12, 10), QTime(23, 30), fiveBehind), "obrel-keywords-2026-12-11"},
        // Early on the 11th fourteen hours ahead is still the 10th in UTC.
        {QDateTime(QDate(2026, 12, 11), QTime(9, 0), farAhead), "obrel-keywords-2026-12-10"},
        {QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC), "obrel-keywords-2026-01-01"},
        {QDateTime(QDate(2025, 12, 31), QTime(23, 59, 59, 999), Qt::UTC), "obrel-keywords-2025-12-31"},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(KeywordCSVDocument::defaultFileName(row.now), QString::fromLatin1(row.name))
            << row.now.toString(Qt::ISODate).toStdString();
    }
}

TEST(KeywordCSVDocument, WritesExactlyItsUTF8BytesAndReadsThemBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    // The text holds a two-byte letter, doubled quotes and CRLF line ends, so a wrong encoding or
    // a translated line break would change the bytes.
    const KeywordCSVDocument document{QStringLiteral("App,Notes\r\nFöcus,\"say \"\"hi\"\"\"\r\n")};
    ASSERT_EQ(document.write(path), std::nullopt);
    const QByteArray bytes = fileBytes(path);
    EXPECT_EQ(bytes, document.csv.toUtf8());
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(KeywordCSVDocument::read(path).csv, document.csv);

    // Replacing a file leaves the whole new text and no temporary file behind.
    ASSERT_EQ(KeywordCSVDocument{QStringLiteral("Keyword\r\n")}.write(path), std::nullopt);
    EXPECT_EQ(fileBytes(path), QByteArray("Keyword\r\n"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("out.csv")});
}

TEST(KeywordCSVDocument, AFailedWriteReportsAndLeavesTheOldFile)
{
    QTemporaryDir dir;
    const QString missingFolder = dir.filePath(QStringLiteral("gone/out.csv"));
    // The parent folder does not exist, and the write must fail rather than create it.
    EXPECT_NE(KeywordCSVDocument{QStringLiteral("x")}.write(missingFolder), std::nullopt);
    EXPECT_FALSE(QFile::exists(missingFolder));

    // A folder in the way: nothing is replaced.
    const QString folder = dir.filePath(QStringLiteral("taken"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("taken")));
    const std::optional<QString> error = KeywordCSVDocument{QStringLiteral("x")}.write(folder);
    ASSERT_NE(error, std::nullopt);
    EXPECT_FALSE(error->isEmpty());
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(KeywordCSVDocument, ReadingNeverFails)
{
    QTemporaryDir dir;
    const QString latin1 = dir.filePath(QStringLiteral("latin1.csv"));
    // In UTF-8 the byte E9 opens a three-byte sequence, but a comma follows, so the file does not
    // decode and the whole text is dropped.
    writeBytes(latin1, QByteArray("Caf\xE9,1\r\n"));
    const QString empty = dir.filePath(QStringLiteral("empty.csv"));
    writeBytes(empty, QByteArray());
    struct Row {
        QString path;
        QString text;
    };
    // Undecodable, empty, missing and a folder all read the same, so a caller cannot tell them
    // apart from the text.
    const Row rows[] = {
        {latin1, QString()},
        {empty, QString()},
        {dir.filePath(QStringLiteral("missing.csv")), QString()},
        {dir.path(), QString()},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(KeywordCSVDocument::read(row.path).csv, row.text) << row.path.toStdString();
    }
}
