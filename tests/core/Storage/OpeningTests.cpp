#include "FullDisk.h"
#include "PermissionsEnforced.h"
#include "StorageFixture.h"

#include "Platform/UserFacingError.h"
#include "Storage/DatabaseMigrator.h"
#include "Storage/DatabaseStore.h"

#include "RunSync.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// Points the user's application-data folder at a test folder.
class ApplicationSupport {
public:
    explicit ApplicationSupport(const QString &folder)
        : m_previous(qgetenv("XDG_DATA_HOME"))
        , m_hadPrevious(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
    {
        qputenv("XDG_DATA_HOME", folder.toLocal8Bit());
    }
    ~ApplicationSupport()
    {
        if (m_hadPrevious) {
            qputenv("XDG_DATA_HOME", m_previous);
        } else {
            qunsetenv("XDG_DATA_HOME");
        }
    }

private:
    QByteArray m_previous;
    bool m_hadPrevious;
};

// Name → SHA-256 of every file under a folder.
QMap<QString, QByteArray> fingerprint(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        files.insert(QDir(folder).relativeFilePath(path),
                     QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256));
    }
    return files;
}

void removeStoreFiles(const QString &path)
{
    for (const char *suffix : {"", "-wal", "-shm"}) {
        QFile::remove(path + QLatin1String(suffix));
    }
}

class OpeningTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString support() const { return dir.filePath(QStringLiteral("share")); }
    QString legacyFolder() const { return support() + QStringLiteral("/Quorvane"); }
    QString liveFile() const { return support() + QStringLiteral("/obrel/obrel.sqlite"); }

    // The earlier product's database as a process left it while running: the
    // latest transactions only in its write-ahead log.
    enum class Files { mainOnly, withWal, withWalAndShm, withShmOnly };
    void writeLegacyDatabase(Files files, int folders)
    {
        const QString staging = dir.filePath(QStringLiteral("staging.sqlite"));
        removeStoreFiles(staging);
        SQLite::Database db(staging.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL");
        DatabaseStore::makeMigrator().migrate(db, QStringLiteral("v5-app-price-publishing"));
        db.exec(std::string("DROP TABLE ") + DatabaseMigrator::registryTable);
        db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        db.exec("PRAGMA wal_autocheckpoint = 0");
        for (int i = 0; i < folders; ++i) {
            db.exec("INSERT INTO folders VALUES ('f" + std::to_string(i) + "', 'Folder " + std::to_string(i)
                    + "', 'red', " + std::to_string(i) + ", 't', 't')");
        }
        if (files == Files::mainOnly || files == Files::withShmOnly) {
            db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
        }
        ASSERT_TRUE(QDir().mkpath(legacyFolder()));
        const QString target = legacyFolder() + QStringLiteral("/Quorvane.sqlite");
        ASSERT_TRUE(QFile::copy(staging, target));
        if (files == Files::mainOnly) {
            return;
        }
        if (files == Files::withShmOnly) {
            ASSERT_TRUE(QFile::copy(staging + "-shm", target + "-shm"));
            return;
        }
        ASSERT_TRUE(QFile::copy(staging + "-wal", target + "-wal"));
        ASSERT_GT(QFileInfo(target + "-wal").size(), 0);
        if (files == Files::withWalAndShm) {
            ASSERT_TRUE(QFile::copy(staging + "-shm", target + "-shm"));
        }
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(OpeningTest, LiveStoreLivesInAPrivateFolderOfTheApplicationData)
{
    ApplicationSupport env(support());
    auto store = DatabaseStore::live();
    EXPECT_EQ(store->path(), liveFile());
    EXPECT_TRUE(QFileInfo::exists(liveFile()));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(support() + "/obrel").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(store->connection()), DatabaseStore::makeMigrator().migrationNames());

    // An existing folder is taken as it is.
    store.reset();
    ASSERT_EQ(::chmod(QFile::encodeName(support() + "/obrel").constData(), 0755), 0);
    store = DatabaseStore::live();
    ASSERT_EQ(::stat(QFile::encodeName(support() + "/obrel").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
}

TEST_F(OpeningTest, EarlierDatabaseIsCopiedWithWhatIsStillInItsLog)
{
    for (const Files files : {Files::withWalAndShm, Files::withWal, Files::mainOnly, Files::withShmOnly}) {
        SCOPED_TRACE(int(files));
        QDir(support()).removeRecursively();
        writeLegacyDatabase(files, 3);
        const auto before = fingerprint(legacyFolder());

        ApplicationSupport env(support());
        auto store = DatabaseStore::live();
        EXPECT_EQ(column(store->connection(), "SELECT name FROM folders ORDER BY sort_order"),
                  (QStringList{"Folder 0", "Folder 1", "Folder 2"}));
        EXPECT_EQ(scalar(store->connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        // Migrations 1 to 5 were recognised, the others ran.
        EXPECT_EQ(DatabaseMigrator::appliedMigrations(store->connection()), DatabaseStore::makeMigrator().migrationNames());
        EXPECT_TRUE(DatabaseMigrator::hasTable(store->connection(), "pricing_targets"));
        // The earlier files are untouched, and nothing was added beside them.
        EXPECT_EQ(fingerprint(legacyFolder()), before);
        // No half-written copy is left behind.
        EXPECT_EQ(QDir(support() + "/obrel").entryList(QDir::Files).filter(QStringLiteral(".copy-")), QStringList{});
    }
}

TEST_F(OpeningTest, ExistingLiveDatabaseIsNeverReplaced)
{
    ApplicationSupport env(support());
    {
        auto store = DatabaseStore::live();
        store->connection().exec("INSERT INTO folders VALUES ('mine', 'Mine', 'red', 0, 't', 't')");
    }
    writeLegacyDatabase(Files::withWalAndShm, 2);
    auto store = DatabaseStore::live();
    EXPECT_EQ(column(store->connection(), "SELECT id FROM folders"), QStringList{"mine"});
}

TEST_F(OpeningTest, StaleLogBesideAMissingLiveFileIsNotPairedWithTheCopy)
{
    writeLegacyDatabase(Files::withWalAndShm, 2);
    // A log of some other database where the live file's log would be.
    {
        const QString other = dir.filePath(QStringLiteral("other.sqlite"));
        SQLite::Database db(other.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec("PRAGMA journal_mode = WAL");
        db.exec("PRAGMA wal_autocheckpoint = 0");
        db.exec("CREATE TABLE folders (x); INSERT INTO folders VALUES (1)");
        ASSERT_TRUE(QDir().mkpath(support() + "/obrel"));
        ASSERT_TRUE(QFile::copy(other + "-wal", liveFile() + "-wal"));
    }
    ApplicationSupport env(support());
    auto store = DatabaseStore::live();
    EXPECT_EQ(column(store->connection(), "SELECT id FROM folders"), (QStringList{"f0", "f1"}));
    EXPECT_EQ(scalar(store->connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
}

TEST_F(OpeningTest, FailedCopyLeavesNothingAndFallsBackToTemporaryStorage)
{
    ASSERT_TRUE(QDir().mkpath(legacyFolder()));
    {
        QFile garbage(legacyFolder() + "/Quorvane.sqlite");
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
    }
    const auto before = fingerprint(legacyFolder());
    ApplicationSupport env(support());
    EXPECT_THROW(DatabaseStore::live(), StorageFailure);
    // Nothing of the copy; only the lock file of the claim taken before it,
    // which stays beside the database for good.
    EXPECT_EQ(QDir(support() + "/obrel").entryList(QDir::Files), QStringList{QStringLiteral("obrel.sqlite-lock")});
    EXPECT_EQ(fingerprint(legacyFolder()), before);

    auto opening = DatabaseStore::openLiveOrTemporary();
    ASSERT_TRUE(opening.store);
    ASSERT_TRUE(opening.errorMessage);
    EXPECT_EQ(*opening.errorMessage,
              QStringLiteral("The local database could not be opened. This session is using temporary storage: "
                             "The database file is damaged."));
    removeStoreFiles(opening.store->path());
}

TEST_F(OpeningTest, UncreatableFolderFallsBackToANewTemporaryFile)
{
    // The application-data folder is a plain file, so no folder can go in it.
    {
        QFile blocker(support());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    ApplicationSupport env(support());
    auto first = DatabaseStore::openLiveOrTemporary();
    auto second = DatabaseStore::openLiveOrTemporary();
    ASSERT_TRUE(first.store && second.store);
    ASSERT_TRUE(first.errorMessage);
    EXPECT_TRUE(first.errorMessage->startsWith(
        QStringLiteral("The local database could not be opened. This session is using temporary storage: ")))
        << first.errorMessage->toStdString();
    EXPECT_GT(first.errorMessage->size(), 82);

    const QFileInfo file(first.store->path());
    EXPECT_EQ(file.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_THAT(file.fileName().toStdString(),
                ::testing::MatchesRegex("obrel-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.sqlite"));
    EXPECT_NE(first.store->path(), second.store->path());
    EXPECT_EQ(DatabaseMigrator::appliedMigrations(first.store->connection()), DatabaseStore::makeMigrator().migrationNames());
    removeStoreFiles(first.store->path());
    removeStoreFiles(second.store->path());
}

// A database this run must not write opens nothing of it: the session falls
// back to temporary storage, the message says why, and the live file keeps
// every byte (and the next run, once the cause is gone, finds it whole).
TEST_F(OpeningTest, AnUnwritableOrNewerDatabaseFallsBackAndIsLeftUntouched)
{
    const QString prefix = QStringLiteral("The local database could not be opened. This session is using temporary storage: ");
    const QString folder = support() + QStringLiteral("/obrel");
    struct Case {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> mend;
        QString reason;
    };
    const QString readOnly = QStringLiteral(" cannot be written: the file or its folder is read-only. "
                                            "The file was left untouched.");
    const QList<Case> cases = {
        {"read-only file",
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(liveFile()).constData(), 0444), 0); },
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(liveFile()).constData(), 0644), 0); },
         QStringLiteral("The database file ") + liveFile() + readOnly},
        {"folder that forbids the log",
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0); },
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0); },
         QStringLiteral("The database file ") + liveFile() + readOnly},
        {"folder that forbids the log and holds no lock file",
         [&] {
             ASSERT_TRUE(QFile::remove(liveFile() + QStringLiteral("-lock")));
             ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
         },
         [&] { ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0); },
         QStringLiteral("The database file ") + liveFile() + readOnly},
        {"migrated by a newer version",
         [&] {
             SQLite::Database db(liveFile().toStdString(), SQLite::OPEN_READWRITE);
             db.exec(std::string("INSERT INTO ") + DatabaseMigrator::registryTable
                     + " (identifier) VALUES ('v9-keyword-priorities')");
         },
         [&] {
             SQLite::Database db(liveFile().toStdString(), SQLite::OPEN_READWRITE);
             db.exec(std::string("DELETE FROM ") + DatabaseMigrator::registryTable
                     + " WHERE identifier = 'v9-keyword-priorities'");
         },
         QStringLiteral("The database file ") + liveFile()
             + QStringLiteral(" was updated by a newer version of obrel. The file was left untouched.")},
    };
    ApplicationSupport env(support());
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        QDir(support()).removeRecursively();
        DatabaseStore::live()->createFolder(QStringLiteral("Kept"), FolderColor::red);
        row.spoil();
        const auto before = fingerprint(folder);

        DatabaseStore::Opening opening;
        {
            PermissionsEnforced permissions;
            opening = DatabaseStore::openLiveOrTemporary();
        }
        ASSERT_TRUE(opening.store);
        EXPECT_EQ(opening.errorMessage, prefix + row.reason);
        EXPECT_NE(opening.store->path(), liveFile());
        EXPECT_EQ(opening.store->loadFolders(), QList<AppFolder>{});
        removeStoreFiles(opening.store->path());
        opening.store.reset();
        EXPECT_EQ(fingerprint(folder), before);

        row.mend();
        auto live = DatabaseStore::live();
        ASSERT_EQ(live->loadFolders().size(), 1);
        EXPECT_EQ(live->loadFolders().first().name, QStringLiteral("Kept"));
    }
}

// The live file another process has open is that process's: this start
// neither opens it nor begins an empty session on temporary storage in its
// place, and the claim taken at the program's start says so before anything
// is opened. Once that process is killed, the file is this one's.
TEST_F(OpeningTest, ALiveFileAnotherProcessHasOpenIsNeitherOpenedNorReplacedByTemporaryStorage)
{
    ApplicationSupport env(support());
    DatabaseStore::live()->createFolder(QStringLiteral("Kept"), FolderColor::red);
    OtherProcess other(openStore(liveFile()));
    ASSERT_TRUE(other.ready());
    const auto before = fingerprint(support());

    EXPECT_TRUE(DatabaseStore::claimLive()->heldElsewhere());
    try {
        DatabaseStore::openLiveOrTemporary();
        ADD_FAILURE() << "the session opened although another process has the file";
    } catch (const DatabaseStore::OpenError &error) {
        EXPECT_EQ(error.which(), DatabaseStore::OpenError::Case::claimed);
    }
    EXPECT_THROW(DatabaseStore::live(), DatabaseStore::OpenError);
    EXPECT_EQ(fingerprint(support()), before);

    other.kill();
    auto claim = DatabaseStore::claimLive();
    ASSERT_TRUE(claim->isHeld());
    auto opening = DatabaseStore::openLiveOrTemporary(std::move(claim));
    ASSERT_TRUE(opening.store);
    EXPECT_EQ(opening.errorMessage, std::nullopt);
    EXPECT_EQ(opening.store->path(), liveFile());
    ASSERT_EQ(opening.store->loadFolders().size(), 1);
    // Held by this store now: a claim taken meanwhile finds it held.
    EXPECT_TRUE(DatabaseStore::claimLive()->heldElsewhere());
}

// A claim that cannot be taken for another reason than another copy (here
// a folder stands where the lock file goes) opens nothing without it: the
// session says why and uses temporary storage, as for an unreadable file.
TEST_F(OpeningTest, AClaimThatCannotBeTakenFallsBackToTemporaryStorage)
{
    ApplicationSupport env(support());
    DatabaseStore::live()->createFolder(QStringLiteral("Kept"), FolderColor::red);
    ASSERT_TRUE(QFile::remove(DatabaseClaim::lockPath(liveFile())));
    ASSERT_TRUE(QDir().mkpath(DatabaseClaim::lockPath(liveFile())));

    auto opening = DatabaseStore::openLiveOrTemporary(DatabaseStore::claimLive());
    ASSERT_TRUE(opening.store);
    EXPECT_NE(opening.store->path(), liveFile());
    EXPECT_EQ(opening.errorMessage,
              QStringLiteral("The local database could not be opened. This session is using temporary storage: "
                             "The database file %1 could not be locked against another copy of obrel (Is a "
                             "directory). The file was left untouched.")
                  .arg(liveFile()));
    removeStoreFiles(opening.store->path());
}

// Another program (a backup tool, the sqlite3 shell) holding the write lock
// for a moment delays a write instead of failing it (waited out between
// attempts, so the calling thread is not held meanwhile).
TEST_F(OpeningTest, AWriteWaitsForAnotherProgramsLock)
{
    const QString path = dir.filePath(QStringLiteral("locked.sqlite"));
    DatabaseStore store(path);
    std::promise<void> locked;
    std::thread other([&] {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READWRITE);
        db.exec("BEGIN EXCLUSIVE");
        db.exec("INSERT INTO folders VALUES ('f0', 'Theirs', 'red', 0, 't', 't')");
        locked.set_value();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        db.exec("COMMIT");
    });
    locked.get_future().wait();
    EXPECT_NO_THROW(
        runSync(store.queued([&] { store.createFolder(QStringLiteral("Mine"), FolderColor::blue); }, {})));
    other.join();
    EXPECT_EQ(column(store.connection(), "SELECT name FROM folders ORDER BY name"),
              (QStringList{QStringLiteral("Mine"), QStringLiteral("Theirs")}));
}

TEST(StoreError, MessagesAreTheUsersSentences)
{
    EXPECT_EQ(DatabaseStore::StoreError(DatabaseStore::StoreError::Case::applicationSupportUnavailable).message(),
              QStringLiteral("Application Support is unavailable."));
    EXPECT_EQ(DatabaseStore::StoreError(DatabaseStore::StoreError::Case::appNotFound).message(),
              QStringLiteral("The selected app no longer exists."));
}

// A start that cannot open the live file says the system's reason in the
// storage sentences; a reason none of them names is said as the file that
// could not be opened, not as a folder that cannot be written.
TEST_F(OpeningTest, AStartThatCannotOpenTheFileSaysWhy)
{
    ApplicationSupport env(support());
    DatabaseStore::live().reset();
    {
        // The disk is full: the log cannot be started.
        FullDisk disk;
        ASSERT_TRUE(disk.isActive());
        try {
            DatabaseStore::live();
            ADD_FAILURE() << "opened on a full disk";
        } catch (const std::exception &error) {
            EXPECT_EQ(errorDescription(error), QStringLiteral("There is no space left on the disk."));
        }
    }
    // Another cause: the file's name leads round in a circle.
    removeStoreFiles(liveFile());
    QFile::remove(liveFile() + QStringLiteral("-wal-owner"));
    ASSERT_TRUE(QFile::link(liveFile(), liveFile()));
    auto opening = DatabaseStore::openLiveOrTemporary();
    ASSERT_TRUE(opening.store);
    EXPECT_EQ(opening.errorMessage,
              QStringLiteral("The local database could not be opened. This session is using temporary storage: "
                             "The database file %1 could not be opened.")
                  .arg(liveFile()));
}

// A session on temporary storage leaves nothing in the temporary folder.
TEST_F(OpeningTest, TemporaryStorageIsRemovedAtQuit)
{
    const QString temporaryFolder = dir.filePath(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(temporaryFolder));
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", temporaryFolder.toLocal8Bit());
    {
        auto store = DatabaseStore::temporary();
        qputenv("TMPDIR", previous);
        store->createFolder(QStringLiteral("Scratch"), FolderColor::red);
        EXPECT_FALSE(QDir(temporaryFolder).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }
    EXPECT_EQ(QDir(temporaryFolder).entryList(QDir::Files | QDir::Hidden), QStringList{});
}
