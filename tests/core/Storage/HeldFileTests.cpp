#include "FullDisk.h"
#include "ProgramsBeside.h"
#include "PermissionsEnforced.h"
#include "RunSync.h"
#include "StorageFixture.h"
#include "WaitUntil.h"

#include "Platform/StorageFailure.h"
#include "Platform/UserFacingError.h"
#include "Storage/DatabaseStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTimer>

#include <sqlite3.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

    // What a later start finds at `path`: SQLite's own check, the folders
    // (sorted) and what the start says.
    struct Reopened {
        QString integrity;
        QStringList folders;
        std::optional<QString> notice;
    };
    static Reopened reopenSaying(const QString &path)
    {
        DatabaseStore store(path);
        QStringList names;
        for (const AppFolder &folder : store.loadFolders()) {
            names.append(folder.name);
        }
        names.sort();
        return {scalar(store.connection(), "PRAGMA integrity_check"), names, store.openingNotice()};
    }
    // ext4 as a rule gives a file made just after a removal the freed
    // inode's number, but which number comes is the file system's choice:
    // the record the crashed session left beside `file` is made to name the
    // number `file` got, as it then would. Only the inode's generation
    // tells the two files apart.
    static void giveRecordedInodeNumberTo(const QString &file)
    {
        QFile lock(file + QStringLiteral("-lock"));
        ASSERT_TRUE(lock.open(QIODevice::ReadWrite));
        const QByteArray record = lock.read(256);
        unsigned long long device = 0, inode = 0, lockDevice = 0, lockInode = 0;
        unsigned int generation = 0, id = 0, counter = 0;
        ASSERT_EQ(std::sscanf(record.constData(), "%llu %llu %u %llu %llu %u %u", &device, &inode, &generation,
                              &lockDevice, &lockInode, &id, &counter),
                  7);
        struct stat now {};
        ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &now), 0);
        QByteArray renamed = QByteArray::number(device) + ' ' + QByteArray::number(quint64(now.st_ino)) + ' '
            + QByteArray::number(generation) + ' ' + QByteArray::number(lockDevice) + ' '
            + QByteArray::number(lockInode) + ' ' + QByteArray::number(id) + ' ' + QByteArray::number(counter);
        renamed = renamed.leftJustified(record.size() - 1, ' ') + '\n';
        ASSERT_TRUE(lock.seek(0));
        ASSERT_EQ(lock.write(renamed), record.size());
    }
    static std::pair<QString, QStringList> reopen(const QString &path)
    {
        auto [integrity, folders, notice] = reopenSaying(path);
        return {integrity, folders};
    }

    // Another process opens the file, writes `count` folders (one named
    // `folderName`, or "<folderName> <n>") and ends without closing
    // anything, as a crash or a kill leaves it. `opened` runs once the file
    // is open, before the writes.
    static void crashAfterWriting(const QString &path, const QString &folderName, int count = 1,
                                  const std::function<void()> &opened = {})
    {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                auto *store = new DatabaseStore(path);
                if (opened) {
                    opened();
                }
                for (const QString &name : folderNames(folderName, count)) {
                    store->createFolder(name, FolderColor::red);
                }
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    static QStringList folderNames(const QString &folderName, int count)
    {
        if (count == 1) {
            return {folderName};
        }
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names.append(folderName + QStringLiteral(" %1").arg(i, 2, 10, QLatin1Char('0')));
        }
        return names;
    }

    QTemporaryDir dir;
};

} // namespace

// A restore or a sync renames another database over the open one: the store
// stops writing, says so once, and leaves no frame of the old file's log for
// the next start to replay into the restored one.
TEST_F(HeldFileTest, AFileRenamedOverTheOpenOneIsLeftWholeForTheNextStart)
{
    auto store = std::make_unique<DatabaseStore>(live());
    store->createFolder(QStringLiteral("Before"), FolderColor::red);
    ASSERT_GT(QFileInfo(live() + QStringLiteral("-wal")).size(), 0);

    renameOver(backupWith(QStringLiteral("Restored")), live());

    // Reads of what was open go on until the first write notices.
    EXPECT_THROW(store->createFolder(QStringLiteral("After"), FolderColor::blue), DatabaseStore::ReplacedError);
    // The session's frames went into its own inode: the log beside the path
    // (left where it is, another program may open it) holds none.
    EXPECT_EQ(QFileInfo(live() + QStringLiteral("-wal")).size(), 0);
    // Every later write fails the same way; reads go on showing the session,
    // which was kept beside.
    EXPECT_EQ(store->loadFolders().size(), 1);
    EXPECT_THROW(store->createFolder(QStringLiteral("Later"), FolderColor::blue), DatabaseStore::ReplacedError);
    store.reset();

    const auto [integrity, folders] = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored")});
}

// Quitting before any write noticed leaves no frame of the old file's log
// behind, and the session's rows kept beside it. The file removed while open:
// the next save succeeds, the session's rows are written back to the path,
// said once, and saving goes on there.
TEST_F(HeldFileTest, QuittingLeavesNoLogOfTheOldFileBehindAndARemovedFileIsWrittenBack)
{
    {
        auto store = std::make_unique<DatabaseStore>(live());
        store->createFolder(QStringLiteral("Before"), FolderColor::red);
        renameOver(backupWith(QStringLiteral("Restored")), live());
    }
    EXPECT_EQ(QFileInfo(live() + QStringLiteral("-wal")).size(), 0);
    auto [integrity, folders] = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored")});
    const QStringList kept = QDir(dir.path()).entryList({QStringLiteral("*changes kept*")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << listing(dir.path()).join(QLatin1Char(' ')).toStdString();
    std::tie(integrity, folders) = reopen(dir.filePath(kept.first()));
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Before")});

    // Removed while open, the library is written back with the session in
    // it, saving goes on there, and that is said once.
    auto store = std::make_unique<DatabaseStore>(live());
    QStringList notices;
    store->setNoticeHandler([&](const QString &notice) { notices.append(notice); });
    int stopped = 0;
    store->setStoppedHandler([&](const DatabaseStore::ReplacedError &) { ++stopped; });
    store->createFolder(QStringLiteral("Mine"), FolderColor::red);
    ASSERT_TRUE(QFile::remove(live()));
    EXPECT_NO_THROW(store->createFolder(QStringLiteral("After"), FolderColor::blue));
    // Written back at once, not at the end.
    EXPECT_TRUE(QFileInfo::exists(live()));
    EXPECT_NO_THROW(store->createFolder(QStringLiteral("Later"), FolderColor::blue));
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, QStringList{QStringLiteral("The database file %1 was removed by another program while obrel "
                                                  "was using it. The library was written back to it, and obrel goes "
                                                  "on saving there.")
                                       .arg(live())});
    EXPECT_EQ(stopped, 0);
    store.reset();
    EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral("-wal")));
    EXPECT_FALSE(QFileInfo::exists(live() + QStringLiteral("-shm")));
    const auto first = reopenSaying(live());
    EXPECT_EQ(first.integrity, QStringLiteral("ok"));
    EXPECT_EQ(first.folders, (QStringList{QStringLiteral("After"), QStringLiteral("Later"), QStringLiteral("Mine"),
                                          QStringLiteral("Restored")}));
    EXPECT_EQ(first.notice, std::nullopt);

    // Removed while closed, the next start says once that the library is a new one.
    ASSERT_TRUE(QFile::remove(live()));
    const auto made = reopenSaying(live());
    EXPECT_EQ(made.integrity, QStringLiteral("ok"));
    EXPECT_EQ(made.folders, QStringList{});
    EXPECT_EQ(made.notice, QStringLiteral("The database file %1 was no longer there. A new, empty library was made "
                                          "in its place.")
                               .arg(live()));
    EXPECT_EQ(reopenSaying(live()).notice, std::nullopt);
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

    // A log that came with the restored file (and with what the store
    // recorded beside it) is that file's own.
    crashAfterWriting(live(), QStringLiteral("Of the replaced file"));
    const QString staging = dir.filePath(QStringLiteral("staging.sqlite"));
    crashAfterWriting(staging, QStringLiteral("Restored with its log"));
    renameOver(staging + QStringLiteral("-wal"), live() + QStringLiteral("-wal"));
    // And whatever the store keeps beside the file.
    for (const QString &name : listing(dir.path()).filter(QRegularExpression(QStringLiteral("^staging\\.sqlite-")))) {
        if (!name.endsWith(QLatin1String("-wal")) && !name.endsWith(QLatin1String("-shm"))) {
            renameOver(dir.filePath(name), live() + name.mid(int(qstrlen("staging.sqlite"))));
        }
    }
    renameOver(staging, live());
    std::tie(integrity, folders) = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored with its log")});
}

// A crash leaves 50 committed folders only in the log; then the file is
// restored, synced, moved or copied the ways users and their tools do it.
// Each start replays the log into the file it was written for (the same
// bytes as at the store's last checkpoint, wherever they now lie), and only
// there; a log set aside is said once, naming where it was kept.
TEST_F(HeldFileTest, AfterACrashTheLogGoesOnlyIntoTheFileItWasWrittenFor)
{
    enum class Said { nothing, logSetAside, newLibrary };
    struct Road {
        const char *name;
        // Run by the crashing session once the file is open, before its writes.
        std::function<void(const QString &file)> whileOpen;
        // Run on the folder after the crash; returns the file to reopen.
        std::function<QString(const QString &folder, const QString &file)> act;
        QStringList folders;
        Said said;
    };
    const QStringList before{QStringLiteral("Before")};
    const QStringList mine = before + folderNames(QStringLiteral("Mine"), 50);
    const QStringList theirs = folderNames(QStringLiteral("Theirs"), 50);
    const QString backup = backupWith(QStringLiteral("Restored"));
    // What the previous release made: a library with generation 0 in its header.
    const QString previous = dir.filePath(QStringLiteral("previous.sqlite"));
    DatabaseStore(previous).createFolder(QStringLiteral("Previous"), FolderColor::green);
    run(QStringLiteral("sqlite3 %1 'PRAGMA application_id = 0'").arg(quoted(previous)));
    // Copied beside and renamed into place, as a restore or a sync does:
    // another inode than the one the crashed session held.
    const auto copyOver = [](const QString &from) {
        return [from](const QString &, const QString &file) {
            run(QStringLiteral("cp %1 %2.sync && mv %2.sync %2").arg(quoted(from), quoted(file)));
            return file;
        };
    };
    const Road roads[] = {
        {"another library copied over it", {}, copyOver(backup), {QStringLiteral("Restored")}, Said::logSetAside},
        // Written into the very inode the crashed session held: page 1
        // bears another stamp than the one recorded after the crashed
        // start's last checkpoint.
        {"another library written over it in place", {},
         [&](const QString &, const QString &file) {
             run(QStringLiteral("cp %1 %2").arg(quoted(backup), quoted(file)));
             return file;
         },
         {QStringLiteral("Restored")}, Said::logSetAside},
        // Removed, then copied back: the file system may give the new file
        // the freed inode's number (ext4 does, as a rule); its generation
        // tells it apart.
        {"the same bytes removed and copied back", {},
         [&](const QString &folder, const QString &file) {
             run(QStringLiteral("cp %1 %2/kept.sqlite && rm %1 && cp %2/kept.sqlite %1").arg(quoted(file), quoted(folder)));
             return file;
         },
         before, Said::logSetAside},
        {"the same bytes removed and copied back under the freed inode's number", {},
         [&](const QString &folder, const QString &file) {
             run(QStringLiteral("cp %1 %2/kept.sqlite && rm %1 && cp %2/kept.sqlite %1").arg(quoted(file), quoted(folder)));
             giveRecordedInodeNumberTo(file);
             return file;
         },
         before, Said::logSetAside},
        {"a previous-release library copied over it", {}, copyOver(previous), {QStringLiteral("Previous")},
         Said::logSetAside},
        {"a VACUUM INTO backup of the same library copied over it",
         [&](const QString &file) {
             run(QStringLiteral("sqlite3 %1 \"VACUUM INTO '%2.backup'\"").arg(quoted(file), file));
         },
         [&](const QString &, const QString &file) {
             run(QStringLiteral("mv %1.backup %1").arg(quoted(file)));
             return file;
         },
         before, Said::logSetAside},
        // Made when the log began: the same bytes the log was written against.
        {"a cp backup of the same library, made as the log began, copied over it",
         [&](const QString &file) { run(QStringLiteral("cp %1 %1.backup").arg(quoted(file))); },
         [&](const QString &, const QString &file) {
             run(QStringLiteral("cp %1.backup %1").arg(quoted(file)));
             return file;
         },
         mine, Said::nothing},
        // Another inode than the crashed session held: the kernel's word
        // decides, whatever the bytes; the log is kept aside and said.
        {"the same bytes under a new inode", {},
         [&](const QString &, const QString &file) {
             run(QStringLiteral("cp -p %1 %1.sync && mv %1.sync %1").arg(quoted(file)));
             return file;
         },
         before, Said::logSetAside},
        {"a backup renamed over it", {},
         [&](const QString &, const QString &file) {
             QFile::remove(dir.filePath(QStringLiteral("renamed.sqlite")));
             EXPECT_TRUE(QFile::copy(backup, dir.filePath(QStringLiteral("renamed.sqlite"))));
             renameOver(dir.filePath(QStringLiteral("renamed.sqlite")), file);
             return file;
         },
         {QStringLiteral("Restored")}, Said::logSetAside},
        {"the file deleted", {},
         [&](const QString &, const QString &file) {
             EXPECT_TRUE(QFile::remove(file));
             return file;
         },
         {}, Said::newLibrary},
        {"the folder copied elsewhere", {},
         [&](const QString &folder, const QString &) {
             run(QStringLiteral("cp -a %1 %1.copy").arg(quoted(folder)));
             return folder + QStringLiteral(".copy/obrel.sqlite");
         },
         mine, Said::nothing},
        {"the folder copied elsewhere with rsync", {},
         [&](const QString &folder, const QString &) {
             run(QStringLiteral("rsync -a -I %1/ %1.synced/").arg(quoted(folder)));
             return folder + QStringLiteral(".synced/obrel.sqlite");
         },
         mine, Said::nothing},
        {"the folder restored with rsync from one that crashed too", {},
         [&](const QString &folder, const QString &) {
             const QString other = folder + QStringLiteral(".other");
             EXPECT_TRUE(QDir().mkpath(other));
             crashAfterWriting(other + QStringLiteral("/obrel.sqlite"), QStringLiteral("Theirs"), 50);
             // Without -I, rsync skips a file of the same size and second.
             run(QStringLiteral("rsync -a -I --delete %1/ %2/").arg(quoted(other), quoted(folder)));
             return folder + QStringLiteral("/obrel.sqlite");
         },
         theirs, Said::nothing},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        const QString folder = dir.filePath(QString::fromLatin1(road.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/obrel.sqlite");
        DatabaseStore(file).createFolder(QStringLiteral("Before"), FolderColor::red);
        crashAfterWriting(file, QStringLiteral("Mine"), 50, road.whileOpen ? [&] { road.whileOpen(file); }
                                                                          : std::function<void()>());
        ASSERT_GT(QFileInfo(file + QStringLiteral("-wal")).size(), 0);

        const QString reopened = road.act(folder, file);
        const auto [integrity, folders, notice] = reopenSaying(reopened);
        EXPECT_EQ(integrity, QStringLiteral("ok"));
        EXPECT_EQ(folders, road.folders);
        const QStringList aside = QDir(folder).entryList({QStringLiteral("obrel.sqlite-wal.replaced-*")}, QDir::Files);
        switch (road.said) {
        case Said::nothing:
            EXPECT_EQ(notice, std::nullopt);
            EXPECT_EQ(aside, QStringList{});
            break;
        case Said::logSetAside:
            ASSERT_EQ(aside.size(), 1);
            // SQLite rebuilds shared memory from a log: none is kept beside it.
            EXPECT_EQ(QDir(folder).entryList({QStringLiteral("obrel.sqlite-shm*")}, QDir::Files), QStringList{});
            EXPECT_EQ(notice, QStringLiteral("The write-ahead log beside the database file %1 belonged to another "
                                             "copy of the file and was not applied to it. It was kept as %2.")
                                  .arg(file, folder + QLatin1Char('/') + aside.first()));
            break;
        case Said::newLibrary:
            ASSERT_EQ(aside.size(), 1);
            EXPECT_EQ(notice, QStringLiteral("The write-ahead log beside the database file %1 belonged to another "
                                             "copy of the file and was not applied to it. It was kept as %2. The "
                                             "database file %1 was no longer there. A new, empty library was made "
                                             "in its place.")
                                  .arg(file, folder + QLatin1Char('/') + aside.value(0)));
            break;
        }
        // Nothing of a replay's safety copy is left.
        EXPECT_EQ(QDir(QFileInfo(reopened).path()).entryList({QStringLiteral("*.before-replay-*")}), QStringList{});
        // Said once: the next start is quiet and finds the same.
        const auto again = reopenSaying(reopened);
        EXPECT_EQ(again.notice, std::nullopt);
        EXPECT_EQ(again.folders, road.folders);
    }
}

// A log set aside at a start that then cannot open the file (read-only, say)
// is said at the next start that opens it.
TEST_F(HeldFileTest, ALogSetAsideAtAFailedStartIsSaidAtTheNextThatOpens)
{
    crashAfterWriting(live(), QStringLiteral("Mine"), 50);
    run(QStringLiteral("mv %1 %2").arg(quoted(backupWith(QStringLiteral("Restored"))), quoted(live())));
    ASSERT_EQ(::chmod(QFile::encodeName(live()).constData(), 0444), 0);
    {
        PermissionsEnforced permissions;
        EXPECT_THROW(DatabaseStore{live()}, DatabaseStore::OpenError);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(live()).constData(), 0644), 0);

    const auto first = reopenSaying(live());
    EXPECT_EQ(first.integrity, QStringLiteral("ok"));
    EXPECT_EQ(first.folders, QStringList{QStringLiteral("Restored")});
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("obrel.sqlite-wal.replaced-*")}, QDir::Files);
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(first.notice, QStringLiteral("The write-ahead log beside the database file %1 belonged to another copy "
                                           "of the file and was not applied to it. It was kept as %2.")
                                .arg(live(), dir.filePath(aside.first())));
    EXPECT_EQ(reopenSaying(live()).notice, std::nullopt);
}

// The one case the file's contents cannot tell apart: an older copy of the
// file from the same session put back after the crash with its times. The
// file is not written between checkpoints, so that copy is byte for byte the
// file the log was written for, and replaying it is right.
TEST_F(HeldFileTest, AnOlderCopyFromTheCrashedSessionGetsItsLogReplayed)
{
    const QString early = dir.filePath(QStringLiteral("early.sqlite"));
    crashAfterWriting(live(), QStringLiteral("Mine"), 50,
                      [&] { run(QStringLiteral("cp -p %1 %2").arg(quoted(live()), quoted(early))); });
    ASSERT_TRUE(QFileInfo::exists(early));
    run(QStringLiteral("cp -p %1 %2").arg(quoted(early), quoted(live())));
    const auto [integrity, folders, notice] = reopenSaying(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, folderNames(QStringLiteral("Mine"), 50));
    EXPECT_EQ(notice, std::nullopt);
}

// A backup copied over the open file keeps its inode: the next write
// notices the other bytes and writes nothing into them.
TEST_F(HeldFileTest, AFileCopiedOverTheOpenOneInPlaceIsNoticedBeforeItIsWritten)
{
    auto store = std::make_unique<DatabaseStore>(live());
    store->createFolder(QStringLiteral("Before"), FolderColor::red);
    const auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(live()).constData(), &info), 0);
        return info.st_ino;
    };
    const auto before = inode();
    run(QStringLiteral("cp %1 %2").arg(quoted(backupWith(QStringLiteral("Restored"))), quoted(live())));
    ASSERT_EQ(inode(), before);
    // A read of pages the copy changed (SQLite's cache let go of them, as it
    // does under memory pressure) says what happened, never that the file is
    // damaged.
    sqlite3_db_release_memory(store->connection().getHandle());
    try {
        for (int i = 0; i < 3; ++i) {
            store->loadFolders();
            store->loadApps();
        }
    } catch (const DatabaseStore::ReplacedError &) {
    } catch (const std::exception &error) {
        ADD_FAILURE() << errorDescription(error).toStdString();
    }

    std::optional<QString> keptAs;
    try {
        store->createFolder(QStringLiteral("After"), FolderColor::blue);
        ADD_FAILURE() << "wrote into the copied file";
    } catch (const DatabaseStore::ReplacedError &error) {
        EXPECT_FALSE(error.removed());
        keptAs = error.keptAs();
    }
    store.reset();
    const auto [integrity, folders] = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored")});
    // The session's log was kept aside, not written into the copy.
    ASSERT_TRUE(keptAs);
    EXPECT_GT(QFileInfo(*keptAs).size(), 0);
}

TEST_F(HeldFileTest, TheReplacedFileMessageSaysWhatHappenedAndWhatToDo)
{
    EXPECT_EQ(DatabaseStore::ReplacedError(live()).message(),
              QStringLiteral("The database file ") + live()
                  + QStringLiteral(" was replaced or removed by another program while obrel was using it. Nothing "
                                   "more is saved to it; quit and reopen obrel to use the file now in its place."));
    // Removed, there is no file in its place to use.
    EXPECT_EQ(DatabaseStore::ReplacedError(live(), true).message(),
              QStringLiteral("The database file ") + live()
                  + QStringLiteral(" was removed by another program while obrel was using it. Nothing more is "
                                   "saved to it."));
}

// A read awaited off the calling thread has a connection of its own: it is
// answered, with what was committed, while a write waits out another
// program's lock on the store's thread.
TEST_F(HeldFileTest, AnAwaitedReadIsAnsweredWhileAWriteWaitsForAnotherProgramsLock)
{
    DatabaseStore store(live());
    store.createFolder(QStringLiteral("Before"), FolderColor::blue);
    SQLite::Database other(live().toStdString(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN IMMEDIATE");
    other.exec("INSERT INTO folders VALUES ('f0', 'Theirs', 'red', 0, 't', 't')");
    bool written = false;
    auto write = [](DatabaseStore *store, bool *written) -> QCoro::Task<void> {
        co_await store->queued([store] { store->createFolder(QStringLiteral("Waiting"), FolderColor::blue); }, {});
        *written = true;
    }(&store, &written);
    const auto names = [&store] {
        return store.awaitedRead([&store] {
            QStringList names;
            for (const AppFolder &folder : store.loadFolders()) {
                names.append(folder.name);
            }
            names.sort();
            return names;
        });
    };

    EXPECT_EQ(runSync(names()), QStringList{QStringLiteral("Before")});
    EXPECT_FALSE(written);

    other.exec("COMMIT");
    runSync(std::move(write));
    // (Their row's made-up id and dates read as no folder.)
    EXPECT_EQ(runSync(names()), (QStringList{QStringLiteral("Before"), QStringLiteral("Waiting")}));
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
        {SQLITE_IOERR_WRITE, EIO, "The change could not be saved: the disk reported an error."},
        {SQLITE_IOERR_READ, 0, "The change could not be saved: the disk reported an error."},
        {SQLITE_CORRUPT, 0, "The change could not be saved: the database file is damaged."},
        {SQLITE_NOTADB, 0, "The change could not be saved: the database file is damaged."},
        // The database's own text is never shown.
        {SQLITE_CONSTRAINT_UNIQUE, 0, "An unexpected error occurred."},
        {SQLITE_ERROR, 0, "An unexpected error occurred."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.message);
        const SQLite::Exception raw("the database's own text", row.resultCode);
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

namespace {

// The inode at `path`; 0 when there is nothing.
ino_t inodeOf(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
}

// The store started on `file` in a process of its own, killed at the
// `changes`-th change it makes to the file's folder (as inotify reports
// them). True when the kill came before the start was done.
bool killDuringStart(const QString &file, int changes)
{
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(QFileInfo(file).path()).constData(),
                                         IN_CREATE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE | IN_ATTRIB)
                         < 0) {
        ADD_FAILURE() << "no inotify";
        return false;
    }
    int done[2];
    if (::pipe(done) != 0) {
        ::close(watch);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(done[0]);
        try {
            new DatabaseStore(file);
        } catch (...) {
            ::_exit(1);
        }
        (void)!::write(done[1], "r", 1);
        for (;;) {
            ::pause();
        }
    }
    ::close(done[1]);
    bool midway = false;
    int seen = 0;
    pollfd fds[] = {{watch, POLLIN, 0}, {done[0], POLLIN, 0}};
    while (child > 0 && ::poll(fds, 2, -1) > 0) {
        if (fds[1].revents != 0) {
            break;
        }
        alignas(inotify_event) char events[8192];
        const ssize_t n = ::read(watch, events, sizeof events);
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(events + at);
            ++seen;
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        if (seen >= changes) {
            midway = true;
            break;
        }
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(done[0]);
    ::close(watch);
    return midway;
}

} // namespace

// Another library put in the open one's place: renamed over it, or copied
// over it in place. The next save is refused and saving stops, said once;
// the library now at the path is never written into and opens whole with
// exactly its own rows, after obrel's crash and after its quit; the
// session's changes are kept beside it.
// Copied over in place right after another program's commit, no fact tells
// the copy from that commit (data_version moved, page 1 is whatever the
// file now holds): the store goes on, its next commits and SQLite's
// checkpoint put the session's pages over the copy, and the user finds the
// session's library whole, the copy's rows gone, nothing said.
TEST_F(HeldFileTest, AnotherLibraryInTheOpenOnesPlaceIsLeftWholeAndTheSessionKeptBeside)
{
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    {
        DatabaseStore library(other);
        for (const QString &name : names(QStringLiteral("Other"), 5)) {
            library.createFolder(name, FolderColor::green);
        }
    }
    struct Road {
        const char *name;
        std::function<void(const QString &path)> act;
        // The file kept beside holds the session's rows by itself.
        bool keptWhole;
        // No fact tells the copy apart: the session goes on over it.
        bool undecidable = false;
    };
    const Road roads[] = {
        {"another library renamed over it",
         [&](const QString &path) {
             run(QStringLiteral("cp -p %1 %2.other && mv %2.other %2").arg(quoted(other), quoted(path)));
         },
         true},
        {"another library copied over it in place",
         [&](const QString &path) { run(QStringLiteral("cp %1 %2").arg(quoted(other), quoted(path))); }, false},
        {"another library copied over it in place right after another program's commit",
         [&](const QString &path) {
             shellOnce(path, theirRows(QStringLiteral("just before"), 3));
             run(QStringLiteral("cp %1 %2").arg(quoted(other), quoted(path)));
         },
         false, true},
    };
    int n = 0;
    for (const Road &road : roads) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(std::string(road.name) + (crash ? ", obrel crashes" : ", obrel quits"));
            const QString folder = dir.filePath(QStringLiteral("road-%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + QStringLiteral("/obrel.sqlite");
            StoreProcess obrel(path);
            ASSERT_TRUE(obrel.ready());
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine"), 20)));
            ASSERT_TRUE(obrel.idle());
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine then"), 10)));
            const QStringList mine = names(QStringLiteral("Mine"), 20) + names(QStringLiteral("Mine then"), 10);
            road.act(path);

            if (road.undecidable) {
                EXPECT_TRUE(allSaved(obrel.write(QStringLiteral("Mine after"), 5)));
                EXPECT_TRUE(allSaved(obrel.write(QStringLiteral("Mine later"), 1)));
                EXPECT_EQ(obrel.stopped(), 0);
                EXPECT_EQ(obrel.notices(), QStringList{});
                obrel.end(crash);
                DatabaseStore reopened(path);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                QStringList session = mine + names(QStringLiteral("Mine after"), 5)
                    + names(QStringLiteral("Mine later"), 1) + theirNames(QStringLiteral("just before"), 3);
                session.sort();
                EXPECT_EQ(column(reopened.connection(), "SELECT name FROM folders ORDER BY name"), session);
                EXPECT_EQ(reopened.openingNotice(), std::nullopt);
                continue;
            }
            const Saved saved = obrel.write(QStringLiteral("Mine after"), 5);
            EXPECT_EQ(saved.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(saved);
            EXPECT_EQ(saved.written, 0);
            EXPECT_FALSE(saved.removed);
            // Each later edit is refused too; saving stopped is said once.
            EXPECT_EQ(obrel.write(QStringLiteral("Mine later"), 1).outcome, Saved::Outcome::replaced);
            EXPECT_EQ(obrel.stopped(), 1);
            obrel.end(crash);

            // What any program now finds at the path, then obrel's next start.
            Contents found = contentsOf(path);
            EXPECT_EQ(found.integrity, QStringLiteral("ok"));
            EXPECT_EQ(found.folders, names(QStringLiteral("Other"), 5));
            found = [&] {
                DatabaseStore reopened(path);
                return Contents{scalar(reopened.connection(), "PRAGMA integrity_check"),
                                column(reopened.connection(), "SELECT name FROM folders ORDER BY name")};
            }();
            EXPECT_EQ(found.integrity, QStringLiteral("ok"));
            EXPECT_EQ(found.folders, names(QStringLiteral("Other"), 5));

            if (!saved.keptAs) {
                ADD_FAILURE() << "nothing of the session was kept: " << ::testing::PrintToString(saved);
                continue;
            }
            const QFileInfo kept(*saved.keptAs);
            EXPECT_EQ(kept.absolutePath(), folder);
            if (road.keptWhole) {
                // A log kept aside may be empty: an idle checkpoint before
                // the copy had put the whole session into the file it replaced.
                EXPECT_GT(kept.size(), 0);
                EXPECT_TRUE(kept.fileName().contains(QLatin1String("changes kept"))) << kept.fileName().toStdString();
                const Contents session = contentsOf(*saved.keptAs);
                EXPECT_EQ(session.integrity, QStringLiteral("ok"));
                for (const QString &name : mine) {
                    EXPECT_TRUE(session.folders.contains(name)) << name.toStdString() << " is not kept";
                }
            }
        }
    }
}

// A log a crash left that is the file's own is replayed whatever the
// file's times say, wherever it was copied with its log, and whatever the
// store's own records beside it say (a power cut may put back an older one):
// every committed row is kept and nothing is said.
TEST_F(HeldFileTest, ALogThatIsTheFilesOwnIsReplayedAfterACrash)
{
    struct Road {
        const char *name;
        // Run on the folder after the crash; returns the file to open.
        std::function<QString(const QString &folder, const QString &file)> act;
    };
    // What the store kept beside the file after its first idle checkpoint.
    QMap<QString, QByteArray> earlier;
    const Road roads[] = {
        {"as the crash left it", [](const QString &, const QString &file) { return file; }},
        {"the file touched",
         [&](const QString &, const QString &file) {
             run(QStringLiteral("touch %1").arg(quoted(file)));
             return file;
         }},
        {"the file and its log copied elsewhere with new times",
         [&](const QString &folder, const QString &file) {
             const QString copy = folder + QStringLiteral(".copy");
             EXPECT_TRUE(QDir().mkpath(copy));
             run(QStringLiteral("cp %1 %2/obrel.sqlite && cp %1-wal %2/obrel.sqlite-wal").arg(quoted(file), quoted(copy)));
             return copy + QStringLiteral("/obrel.sqlite");
         }},
        {"the store's records beside the file put back as before its last checkpoints (a power cut)",
         [&](const QString &folder, const QString &file) {
             for (auto record = earlier.cbegin(); record != earlier.cend(); ++record) {
                 QFile put(folder + QLatin1Char('/') + record.key());
                 EXPECT_TRUE(put.open(QIODevice::WriteOnly | QIODevice::Truncate));
                 put.write(record.value());
             }
             return file;
         }},
    };
    int n = 0;
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        const QString folder = dir.filePath(QStringLiteral("road-%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/obrel.sqlite");
        {
            StoreProcess obrel(file);
            ASSERT_TRUE(obrel.ready());
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Before"), 20)));
            ASSERT_TRUE(obrel.idle());
            earlier.clear();
            for (const QString &name : listing(folder)) {
                if (name != QLatin1String("obrel.sqlite") && !name.endsWith(QLatin1String("-wal"))
                    && !name.endsWith(QLatin1String("-shm"))) {
                    QFile record(folder + QLatin1Char('/') + name);
                    EXPECT_TRUE(record.open(QIODevice::ReadOnly));
                    earlier.insert(name, record.readAll());
                }
            }
            // Past SQLite's automatic checkpoint, then a few rows in the log only.
            ASSERT_TRUE(obrel.fill(1100));
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine"), 30)));
            obrel.crash();
        }
        ASSERT_GT(QFileInfo(file + QStringLiteral("-wal")).size(), 0);

        const QString reopened = road.act(folder, file);
        DatabaseStore store(reopened);
        EXPECT_EQ(scalar(store.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        EXPECT_EQ(column(store.connection(), "SELECT name FROM folders ORDER BY name"),
                  names(QStringLiteral("Before"), 20) + names(QStringLiteral("Mine"), 30));
        EXPECT_EQ(count(store.connection(), "bulk"), 1100);
        EXPECT_EQ(store.openingNotice(), std::nullopt);
    }
}

// obrel started after a crash while another program (a database browser)
// has the library open and has written a few MB: the browser's live log is
// never renamed or removed, and after both end, in a crash or a quit, the
// file is whole with both programs' rows.
TEST_F(HeldFileTest, AStartAfterACrashLeavesTheLogOfAProgramHoldingTheFileInPlace)
{
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "both crash" : "both quit");
        const QString folder = dir.filePath(crash ? QStringLiteral("crash") : QStringLiteral("quit"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = folder + QStringLiteral("/obrel.sqlite");
        {
            StoreProcess obrel(file);
            ASSERT_TRUE(obrel.ready());
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine"), 20)));
            obrel.crash();
        }
        SQLiteProcess browser(file);
        browser.run(theirRows(QStringLiteral("browsed"), 1000, 50, 3500));
        const ino_t log = inodeOf(file + QStringLiteral("-wal"));
        ASSERT_NE(log, ino_t(0));
        const QStringList logFiles = QDir(folder).entryList({QStringLiteral("*-wal*"), QStringLiteral("*-shm*")});

        StoreProcess obrel(file);
        ASSERT_TRUE(obrel.ready());
        EXPECT_EQ(inodeOf(file + QStringLiteral("-wal")), log);
        ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine after the start"), 20)));
        browser.run(theirRows(QStringLiteral("after"), 10));
        EXPECT_EQ(inodeOf(file + QStringLiteral("-wal")), log);
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*-wal*"), QStringLiteral("*-shm*")}), logFiles);
        obrel.end(crash);
        browser.end(crash);

        DatabaseStore store(file);
        EXPECT_EQ(scalar(store.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        QStringList expected = names(QStringLiteral("Mine"), 20) + names(QStringLiteral("Mine after the start"), 20)
            + theirNames(QStringLiteral("browsed"), 1000) + theirNames(QStringLiteral("after"), 10);
        expected.sort();
        EXPECT_EQ(column(store.connection(), "SELECT name FROM folders ORDER BY name"), expected);
    }
}

// A start after a crash killed at its first changes to the folder, three
// times over, leaves nothing that piles up: the folder holds the same files
// after each kill, and once a start is let finish, what a clean quit leaves.
TEST_F(HeldFileTest, KillsDuringAStartAfterACrashLeaveNothingThatPilesUp)
{
    const QString control = dir.filePath(QStringLiteral("control"));
    ASSERT_TRUE(QDir().mkpath(control));
    { DatabaseStore(control + QStringLiteral("/obrel.sqlite")); }
    const QStringList clean = listing(control);

    const QString folder = dir.filePath(QStringLiteral("library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = folder + QStringLiteral("/obrel.sqlite");
    {
        StoreProcess obrel(file);
        ASSERT_TRUE(obrel.ready());
        ASSERT_TRUE(obrel.fill(5000));
        obrel.quit();
    }
    {
        // About 3 MB in the log, short of the automatic checkpoint.
        StoreProcess obrel(file);
        ASSERT_TRUE(obrel.ready());
        ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine"), 20)));
        ASSERT_TRUE(obrel.fill(700));
        obrel.crash();
    }
    ASSERT_GT(QFileInfo(file + QStringLiteral("-wal")).size(), 2'000'000);
    const QStringList before = listing(folder);
    QStringList afterFirst;
    int midway = 0;
    for (const int changes : {1, 2, 3}) {
        midway += killDuringStart(file, changes) ? 1 : 0;
        if (afterFirst.isEmpty()) {
            afterFirst = listing(folder);
        } else {
            EXPECT_EQ(listing(folder), afterFirst) << "before the kills: " << before.join(QLatin1Char(' ')).toStdString();
        }
    }
    RecordProperty("kills_before_the_start_was_done", midway);

    {
        DatabaseStore store(file);
        EXPECT_EQ(scalar(store.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        EXPECT_EQ(column(store.connection(), "SELECT name FROM folders ORDER BY name"), names(QStringLiteral("Mine"), 20));
        EXPECT_EQ(count(store.connection(), "bulk"), 5700);
    }
    EXPECT_EQ(listing(folder), clean) << "before the kills: " << before.join(QLatin1Char(' ')).toStdString()
                                      << "; after them: " << afterFirst.join(QLatin1Char(' ')).toStdString();
}

// The store by itself, checkpoints in its own connection falling between
// saves again and again: no save is refused, none is taken for a file copied
// over, and every one is in the file.
TEST_F(HeldFileTest, SavesAroundTheStoresOwnCheckpointsAreNeverRefused)
{
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const QString path = dir.filePath(QStringLiteral("round-%1.sqlite").arg(round));
        auto store = std::make_unique<DatabaseStore>(path);
        QStringList saved;
        try {
            for (int i = 0; i < 150; ++i) {
                const QString name = QStringLiteral("Mine %1").arg(i, 3, 10, QLatin1Char('0'));
                // Queued as the windows save, and straight, as a write made
                // beside an empty queue is: neither waits long for a lock.
                if (i % 2 == 0) {
                    runSync(store->queued([&] { store->createFolder(name, FolderColor::red); }, {}));
                } else {
                    store->createFolder(name, FolderColor::red);
                }
                saved.append(name);
                if (i % 7 == 0) {
                    // A checkpoint in the store's own connection, as SQLite's
                    // automatic one makes it, between saves.
                    store->connection().exec("PRAGMA wal_checkpoint(PASSIVE)");
                }
            }
        } catch (const std::exception &error) {
            ADD_FAILURE() << "save " << saved.size() << " refused: " << errorDescription(error).toStdString();
        }
        store.reset();
        const auto [integrity, folders] = reopen(path);
        EXPECT_EQ(integrity, QStringLiteral("ok"));
        EXPECT_EQ(folders, saved);
        EXPECT_EQ(saved.size(), 150);
    }
}

// After a crash another library is renamed over the file, in a folder that
// cannot be written: the crash's log cannot be set aside, and it is never
// replayed into the copy. The start says why; once the folder can be
// written, the next start sets the log aside and the copy is whole.
TEST_F(HeldFileTest, AFolderThatCannotBeWrittenNeverReplaysALogThatDoesNotBelong)
{
    crashAfterWriting(live(), QStringLiteral("Mine"), 50);
    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    for (int i = 0; i < 30; ++i) {
        DatabaseStore(other).createFolder(QStringLiteral("Theirs %1").arg(i, 2, 10, QLatin1Char('0')), FolderColor::blue);
    }
    run(QStringLiteral("mv %1 %2").arg(quoted(other), quoted(live())));
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0555), 0);
    {
        PermissionsEnforced permissions;
        try {
            DatabaseStore store(live());
            ADD_FAILURE() << "opened with a log that does not belong";
        } catch (const DatabaseStore::OpenError &error) {
            EXPECT_EQ(error.which(), DatabaseStore::OpenError::Case::foreignLog);
            EXPECT_EQ(error.message(), QStringLiteral("The write-ahead log beside the database file %1 belongs to "
                                                      "another copy of the file, and it could not be set aside: the "
                                                      "folder cannot be written. The file was left untouched.")
                                           .arg(live()));
        }
    }
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    EXPECT_EQ(contentsOf(live()).integrity, QStringLiteral("ok"));
    const auto reopened = reopenSaying(live());
    EXPECT_EQ(reopened.integrity, QStringLiteral("ok"));
    EXPECT_EQ(reopened.folders.size(), 30);
    EXPECT_TRUE(reopened.folders.filter(QStringLiteral("Mine")).isEmpty());
    EXPECT_TRUE(reopened.notice && reopened.notice->contains(QStringLiteral("belonged to another copy")));
}

// The library has a second name (a hard link); a copy is renamed over the
// name the store opened. The inode lives on under the other name, which the
// kernel does not give: that is no move. The kernel's "(deleted)" is never
// taken for a path, and nothing is made under it.
TEST_F(HeldFileTest, AHardLinksOtherNameIsNotAMove)
{
    auto store = std::make_unique<DatabaseStore>(live());
    QStringList stopped;
    store->setStoppedHandler([&](const DatabaseStore::ReplacedError &error) { stopped.append(error.message()); });
    store->createFolder(QStringLiteral("Before"), FolderColor::red);
    const QString second = dir.filePath(QStringLiteral("second-name.sqlite"));
    ASSERT_EQ(::link(QFile::encodeName(live()).constData(), QFile::encodeName(second).constData()), 0);
    const QString copy = dir.filePath(QStringLiteral("copy.sqlite"));
    DatabaseStore(copy).createFolder(QStringLiteral("The copy's"), FolderColor::green);
    renameOver(copy, live());

    EXPECT_THROW(store->createFolder(QStringLiteral("After"), FolderColor::blue), DatabaseStore::ReplacedError);
    // Told from the event loop.
    QCoreApplication::processEvents();
    ASSERT_EQ(stopped.size(), 1);
    EXPECT_FALSE(stopped.first().contains(QStringLiteral("deleted"))) << stopped.first().toStdString();
    store.reset();
    for (const QString &name : listing(dir.path())) {
        EXPECT_FALSE(name.contains(QStringLiteral("deleted"))) << name.toStdString();
    }
    EXPECT_EQ(reopen(live()).second, QStringList{QStringLiteral("The copy's")});
}

// Another program holds the whole file (SQLite's exclusive locking mode)
// when obrel starts: the start says so, not that a change was lost.
TEST_F(HeldFileTest, AStartBlockedByAnotherProgramsLockSaysSo)
{
    { DatabaseStore(live()).createFolder(QStringLiteral("Kept"), FolderColor::red); }
    SQLiteProcess other(live());
    other.run(QStringLiteral("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM folders;"));
    try {
        DatabaseStore store(live());
        ADD_FAILURE() << "opened a file another program holds whole";
    } catch (const std::exception &error) {
        EXPECT_EQ(errorDescription(error),
                  QStringLiteral("The database could not be opened: another program is using the database."));
    }
    other.quit();
    EXPECT_EQ(reopen(live()).second, QStringList{QStringLiteral("Kept")});
}

// A VACUUM INTO copy has pages of its own. Made of the library as it is now
// and copied over the open file, its id and counter are the library's: its
// schema cookie, one past, tells it, and nothing of the log goes into it.
TEST_F(HeldFileTest, AVacuumIntoCopyOfTheOpenLibraryIsNeverWrittenInto)
{
    auto store = std::make_unique<DatabaseStore>(live());
    for (int i = 0; i < 40; ++i) {
        store->createFolder(QStringLiteral("Mine %1").arg(i, 2, 10, QLatin1Char('0')), FolderColor::red);
    }
    for (const AppFolder &folder : store->loadFolders()) {
        if (folder.name.endsWith(QLatin1Char('0')) || folder.name.endsWith(QLatin1Char('5'))) {
            store->deleteFolder(folder.id);
        }
    }
    const QString copy = dir.filePath(QStringLiteral("vacuumed.sqlite"));
    run(QStringLiteral("sqlite3 %1 \"VACUUM INTO '%2'\"").arg(quoted(live()), copy));
    const QStringList copied = contentsOf(copy).folders;
    ASSERT_EQ(copied.size(), 32);
    run(QStringLiteral("cp %1 %2").arg(quoted(copy), quoted(live())));
    EXPECT_THROW(store->createFolder(QStringLiteral("After"), FolderColor::blue), DatabaseStore::ReplacedError);
    store.reset();
    const auto [integrity, folders] = reopen(live());
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, copied);
}
