#include "FullDisk.h"

#include "Storage/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::FullDisk;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

TEST(FileReplacement, ReplacesTheWholeFileAndLeavesNothingBeside)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.json"));
    for (const QByteArray &bytes : {QByteArray(2517, 'a'), QByteArray("b"), QByteArray(), QByteArray(3 << 20, 'c')}) {
        ASSERT_EQ(replaceFileContents(path, bytes), std::nullopt);
        EXPECT_EQ(fileBytes(path), bytes);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data.json")});
    }
}

// A disk that refuses part or all of the new bytes, whether they sat in a
// buffer (small) or went straight to the file (large): the old file is kept
// whole, no temporary file stays behind, and the failure is described.
TEST(FileReplacement, ARefusedWriteKeepsTheOldFileAndSaysWhy)
{
    struct Case {
        const char *name;
        rlim_t room;
        qsizetype size;
    };
    const Case cases[] = {
        {"small, nothing fits", 0, 2517},
        {"small, part fits", 1000, 2517},
        {"large, nothing fits", 0, 4 << 20},
        {"large, part fits", 1 << 20, 4 << 20},
    };
    const QByteArray old(2517, 'o');
    for (const Case &row : cases) {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("data.json"));
        ASSERT_EQ(replaceFileContents(path, old), std::nullopt);

        std::optional<QString> error;
        {
            FullDisk disk(row.room);
            ASSERT_TRUE(disk.isActive());
            error = replaceFileContents(path, QByteArray(row.size, 'n'));
        }
        ASSERT_NE(error, std::nullopt) << row.name;
        EXPECT_FALSE(error->isEmpty()) << row.name;
        EXPECT_EQ(fileBytes(path), old) << row.name;
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("data.json")})
            << row.name;
    }

    // A new file that cannot be written is not created at all.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("new.csv"));
    {
        FullDisk disk;
        EXPECT_NE(replaceFileContents(path, "Keyword\r\n"), std::nullopt);
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}
