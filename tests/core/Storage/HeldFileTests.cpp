#include "FullDisk.h"
#include "PermissionsEnforced.h"
#include "RunSync.h"
#include "StorageFixture.h"

#include "Platform/StorageFailure.h"
#include "Platform/UserFacingError.h"
#include "Storage/DatabaseStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sqlite3.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

using namespace obrel;
using namespace obrel::test;

namespace {

class HeldFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString live() const { return dir.filePath(QStringLiteral("obrel.sqlite")); }

    // A whole database elsewhere with one folder, as a backup holds it.
    QString backupWith(const QString &folderName)
    {
        const QString path = dir.filePath(QStringLiteral("backup.sqlite"));
        DatabaseStore(path).createFolder(folderName, FolderColor::green);
        EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("-wal")));
        return path;
    }

    static void renameOver(const QString &from, const QString &to)
    {
        ASSERT_EQ(std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()), 0);
    }

    // What a later start finds at `path`: SQLite's own check and the folders.
    static std::pair<QString, QStringList> reopen(const QString &path)
    {
        DatabaseStore store(path);
        QStringList names;
        for (const AppFolder &folder : store.loadFolders()) {
            names.append(folder.name);
        }
        return {scalar(store.connection(), "PRAGMA integrity_check"), names};
    }

    // Another process opens the file, writes a folder and ends without
    // closing anything, as a crash or a kill leaves it.
    static void crashAfterWriting(const QString &path, const QString &folderName)
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                auto *store = new DatabaseStore(path);
                store->createFolder(folderName, FolderColor::red);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    QTemporaryDir dir;
};

} // namespace

// A restore or a sync renames another database over the open one: the store
// stops writing, says so once, and leaves nothing of the old file's log for
// the next start to replay into the restored one.
TEST_F(HeldFileTest, AFileRenamedOverTheOpenOneIsLeftWholeForTheNextStart)
{
    auto store = std::make_unique<DatabaseStore>(live());
    store->createFolder(QStringLiteral("Before"), FolderColor::red);
    ASSERT_GT(QFileInfo(live() + QStringLiteral("-wal")).size(), 0);

    renameOver(backupWith(QStringLiteral("Restored")), live());

    // Reads of what was open go on until the first write notices.
    EXPECT_THROW(store->createFolder(QStringLiteral("After"), FolderColor::blue), DatabaseStore::ReplacedError);
    EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral("-shm")));
    // Every later operation fails the same way, reads included: nothing of
    // the old file passes for the new one.
    EXPECT_THROW(store->loadFolders(), DatabaseStore::ReplacedError);
    EXPECT_THROW(store->createFolder(QStringLiteral("Later"), FolderColor::blue), DatabaseStore::ReplacedError);
    store.reset();

    const auto [integrity, folders] = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored")});
}

// Quitting before any write noticed, or the file removed: the same.
TEST_F(HeldFileTest, QuittingOrRemovingLeavesNoLogOfTheOldFileBehind)
{
    {
        auto store = std::make_unique<DatabaseStore>(live());
        store->createFolder(QStringLiteral("Before"), FolderColor::red);
        renameOver(backupWith(QStringLiteral("Restored")), live());
    }
    EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral("-wal")));
    auto [integrity, folders] = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored")});

    auto store = std::make_unique<DatabaseStore>(live());
    store->createFolder(QStringLiteral("Mine"), FolderColor::red);
    ASSERT_TRUE(QFile::remove(live()));
    EXPECT_THROW(store->createFolder(QStringLiteral("Lost"), FolderColor::blue), DatabaseStore::ReplacedError);
    store.reset();
    EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral("-shm")));
    std::tie(integrity, folders) = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{});
}

// After a crash the log beside the file is replayed when it is the file's
// own, and set aside when this program wrote it for a file since replaced.
TEST_F(HeldFileTest, ALogLeftByACrashIsReplayedOnlyIntoItsOwnFile)
{
    crashAfterWriting(live(), QStringLiteral("Kept"));
    ASSERT_GT(QFileInfo(live() + QStringLiteral("-wal")).size(), 0);
    auto [integrity, folders] = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Kept")});

    crashAfterWriting(live(), QStringLiteral("Of the replaced file"));
    ASSERT_GT(QFileInfo(live() + QStringLiteral("-wal")).size(), 0);
    renameOver(backupWith(QStringLiteral("Restored")), live());
    std::tie(integrity, folders) = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored")});
    // Set aside, not deleted.
    EXPECT_EQ(QDir(dir.path()).entryList({QStringLiteral("obrel.sqlite-wal.replaced-*")}, QDir::Files).size(), 1);

    // A log that came with the restored file is that file's own.
    crashAfterWriting(live(), QStringLiteral("Of the replaced file"));
    const QString staging = dir.filePath(QStringLiteral("staging.sqlite"));
    crashAfterWriting(staging, QStringLiteral("Restored with its log"));
    renameOver(staging + QStringLiteral("-wal"), live() + QStringLiteral("-wal"));
    renameOver(staging, live());
    std::tie(integrity, folders) = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored with its log")});
}

TEST_F(HeldFileTest, TheReplacedFileMessageSaysWhatHappenedAndWhatToDo)
{
    EXPECT_EQ(DatabaseStore::ReplacedError(live()).message(),
              QStringLiteral("The database file ") + live()
                  + QStringLiteral(" was replaced or removed by another program while obrel was using it. Nothing "
                                   "more is saved to it; quit and reopen obrel to use the file now in its place."));
}

// Another program (a backup tool, the sqlite3 shell) holding the write lock:
// one attempt holds the calling thread for a moment only, and the wait
// between attempts runs the event loop; a lock that outlasts the wait is
// said in the user's words.
TEST_F(HeldFileTest, AWriteWaitsOutAnotherProgramsLockWithoutHoldingTheThread)
{
    DatabaseStore store(live());
    SQLite::Database other(live().toStdString(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO folders VALUES ('f0', 'Theirs', 'red', 0, 't', 't')");

    try {
        store.createFolder(QStringLiteral("Refused"), FolderColor::blue);
        ADD_FAILURE() << "wrote under another program's lock";
    } catch (const std::exception &error) {
        EXPECT_TRUE(isDatabaseLocked(error));
        EXPECT_EQ(errorDescription(error),
                  QStringLiteral("The change could not be saved: another program is using the database."));
    }

    // The other program commits from the event loop, which runs only while
    // the write waits without holding the thread.
    int turnsWhileWaiting = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++turnsWhileWaiting == 3) {
            other.exec("COMMIT");
        }
    });
    ticker.start(10);
    runSync(store.queued([&] { store.createFolder(QStringLiteral("Mine"), FolderColor::blue); }, {}));
    ticker.stop();
    EXPECT_GE(turnsWhileWaiting, 3);
    EXPECT_EQ(column(store.connection(), "SELECT name FROM folders ORDER BY name"),
              (QStringList{QStringLiteral("Mine"), QStringLiteral("Theirs")}));

    // A lock that outlasts the wait fails the write, in the user's words.
    store.setLockWait(std::chrono::milliseconds(300));
    other.exec("BEGIN IMMEDIATE");
    try {
        runSync(store.queued([&] { store.createFolder(QStringLiteral("Late"), FolderColor::blue); }, {}));
        ADD_FAILURE() << "wrote under another program's lock";
    } catch (const std::exception &error) {
        EXPECT_EQ(errorDescription(error),
                  QStringLiteral("The change could not be saved: another program is using the database."));
    }
    other.exec("ROLLBACK");
    EXPECT_EQ(count(store.connection(), "folders"), 2);

    // Other failures are not waited on.
    int attempts = 0;
    EXPECT_THROW(runSync(store.queued([&] {
                                          ++attempts;
                                          store.connection().exec("INSERT INTO no_such_table VALUES (1)");
                                      },
                                      {})),
                 SQLite::Exception);
    EXPECT_EQ(attempts, 1);
}

// What the user reads of a write the disk or the folder refuses.
TEST_F(HeldFileTest, StoreFailuresSayWhatHappened)
{
    DatabaseStore store(live());
    store.createFolder(QStringLiteral("First"), FolderColor::red);
    {
        // The log cannot grow.
        FullDisk disk(QFileInfo(live() + QStringLiteral("-wal")).size());
        ASSERT_TRUE(disk.isActive());
        try {
            for (int i = 0; i < 50; ++i) {
                store.createFolder(QStringLiteral("Folder %1").arg(i), FolderColor::red);
            }
            ADD_FAILURE() << "the disk took every write";
        } catch (const SQLite::Exception &error) {
            EXPECT_EQ(errorDescription(error),
                      QStringLiteral("The change could not be saved: there is no space left on the disk."));
        }
    }

    const struct {
        int resultCode;
        int systemErrno;
        const char *message;
    } rows[] = {
        {SQLITE_FULL, 0, "The change could not be saved: there is no space left on the disk."},
        {SQLITE_IOERR_WRITE, ENOSPC, "The change could not be saved: there is no space left on the disk."},
        {SQLITE_IOERR_FSYNC, EDQUOT, "The change could not be saved: there is no space left on the disk."},
        {SQLITE_IOERR_WRITE, EACCES, "The change could not be saved: the folder /data cannot be written."},
        {SQLITE_READONLY, 0, "The change could not be saved: the folder /data cannot be written."},
        {SQLITE_CANTOPEN, EROFS, "The change could not be saved: the folder /data cannot be written."},
        {SQLITE_BUSY, 0, "The change could not be saved: another program is using the database."},
        // Anything else is the database's own description.
        {SQLITE_IOERR_WRITE, EIO, "disk I/O error"},
        {SQLITE_CONSTRAINT_UNIQUE, 0, "UNIQUE constraint failed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        const SQLite::Exception raw(row.message, row.resultCode);
        const DatabaseFailure failure(raw, row.systemErrno, QStringLiteral("/data"),
                                      QStringLiteral("The change could not be saved"));
        EXPECT_EQ(errorDescription(failure), QString::fromUtf8(row.message));
    }
    // Said without a lead where no store operation stands behind it.
    EXPECT_EQ(StorageFailure(StorageFailure::Case::notWritable, QStringLiteral("/home/me")).message(),
              QStringLiteral("The folder /home/me cannot be written."));
}

// An application-data folder that cannot be written (an unwritable home)
// falls back to temporary storage and says why.
TEST_F(HeldFileTest, AnUnwritableApplicationFolderIsSaidInTheUsersWords)
{
    const QString support = dir.filePath(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(support));
    ASSERT_TRUE(QFile::setPermissions(support, QFile::ReadOwner | QFile::ExeOwner));
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const bool hadPrevious = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", support.toLocal8Bit());
    DatabaseStore::Opening opening;
    {
        PermissionsEnforced permissions;
        opening = DatabaseStore::openLiveOrTemporary();
    }
    if (hadPrevious) {
        qputenv("XDG_DATA_HOME", previous);
    } else {
        qunsetenv("XDG_DATA_HOME");
    }
    ASSERT_TRUE(QFile::setPermissions(support, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    ASSERT_TRUE(opening.store);
    EXPECT_EQ(opening.errorMessage,
              QStringLiteral("The local database could not be opened. This session is using temporary storage: "
                             "The folder ")
                  + support + QStringLiteral("/obrel cannot be written."));
    const QString temporary = opening.store->path();
    opening.store.reset();
    for (const char *suffix : {"", "-wal", "-shm"}) {
        QFile::remove(temporary + QLatin1String(suffix));
    }
}
