// A second start on the database the running program has open: it hands
// over, and the running program opens the window.
#include "EndToEndFixture.h"
#include "StoredRows.h"

#include "OtherProcess.h"
#include "Storage/DatabaseClaim.h"
#include "Storage/DatabaseStore.h"

#include <QApplication>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

using namespace obrel;
using namespace obrel::test;

// The running program opens a new window, as New Window does, in front; the
// second start ends at once with success and never opens the file.
TEST_F(EndToEnd, SecondStartOpensAWindowInTheRunningProgram)
{
    road = QStringLiteral("second-start");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    runSync(model()->settle());
    // The idle moment's checkpoint would otherwise move the file under the
    // comparison: have it now, again while a read leaves part of the log.
    waitUntil([&] {
        model()->database().idleMomentNow();
        return QFileInfo(databasePath() + QStringLiteral("-wal")).size() == 0;
    });
    const auto before = storeFingerprint(databasePath());

    ASSERT_EQ(startApplication(), nullptr) << "a second start opened the database the program has open";
    std::optional<int> status;
    handOverStart(databasePath(), true, [&](int finished) { status = finished; });
    waitUntil([&] { return status.has_value(); });
    EXPECT_EQ(*status, 0);
    ASSERT_EQ(application->mainWindows().size(), 2);
    MainWindow *second = application->mainWindows().last();
    EXPECT_TRUE(second->isVisible());
    waitUntil([&] { return QApplication::activeWindow() == second; });
    EXPECT_EQ(alert(), nullptr);
    shot(QStringLiteral("second-window"), second);
    EXPECT_EQ(storeFingerprint(databasePath()), before);
}

// Another copy of the program has the database but nothing answers for it
// (it hangs, or it is not this program): the second start says so, in an
// alert and on standard error, and ends with an error, the file untouched.
TEST_F(EndToEnd, SecondStartThatCannotReachTheRunningProgram)
{
    road = QStringLiteral("second-start-unanswered");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    application.reset();
    window = nullptr;
    drainEvents();
    DatabaseClaim other(databasePath());
    ASSERT_TRUE(other.isHeld());
    const auto before = storeFingerprint(databasePath());

    ASSERT_EQ(startApplication(), nullptr);
    std::optional<int> status;
    handOverStart(databasePath(), true, [&](int finished) { status = finished; });
    waitUntil([&] { return alert() != nullptr; });
    QMessageBox *box = alert();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("obrel"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Another copy of obrel has the database ") + databasePath()
                  + QStringLiteral(" open but did not answer. The file was left untouched. Quit that copy of obrel, "
                                   "or end it if it does not respond, and open obrel again."));
    screenshot(stepName(QStringLiteral("alert")), box);
    EXPECT_FALSE(status) << "the start ended before the alert was read";
    click(visibleButton(box, QStringLiteral("OK")));
    waitUntil([&] { return status.has_value(); });
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(storeFingerprint(databasePath()), before);
}

namespace {

// Sets (or, with an empty value, unsets) an environment variable until the
// end of the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char *name, const QByteArray &value)
        : m_name(name), m_was(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name))
    {
        value.isEmpty() ? qunsetenv(name) : qputenv(name, value);
    }
    ~ScopedEnvironment() { m_was ? qputenv(m_name, m_value) : qunsetenv(m_name); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    const char *m_name;
    bool m_was;
    QByteArray m_value;
};

// Sockets in a folder.
QStringList socketsIn(const QString &folder)
{
    QStringList sockets;
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                                              QDir::NoDotAndDotDot)) {
        struct stat info {};
        if (::lstat(QFile::encodeName(entry.filePath()).constData(), &info) == 0 && S_ISSOCK(info.st_mode)) {
            sockets.append(entry.fileName());
        }
    }
    return sockets;
}

mode_t folderMode(const QString &folder)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(folder).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

} // namespace

// A start from a session without a runtime folder (a console or remote
// login) listens in a folder of the user's own under the temporary folder,
// never in the library's folder, and a later start there reaches it.
TEST_F(EndToEnd, SecondStartWithoutARuntimeFolderReachesTheRunningProgram)
{
    road = QStringLiteral("second-start-no-runtime-folder");
    ScopedEnvironment runtime("XDG_RUNTIME_DIR", {});
    start();
    drainEvents();

    const QString folder = QDir::tempPath() + QStringLiteral("/obrel-%1").arg(::geteuid());
    EXPECT_EQ(socketsIn(folder).size(), 1) << folder.toStdString();
    EXPECT_EQ(folderMode(folder), 0700u);
    EXPECT_EQ(socketsIn(QFileInfo(databasePath()).path()), QStringList());

    ASSERT_EQ(startApplication(), nullptr);
    std::optional<int> status;
    handOverStart(databasePath(), false, [&](int finished) { status = finished; });
    waitUntil([&] { return status.has_value(); });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    ASSERT_EQ(application->mainWindows().size(), 2);
    EXPECT_TRUE(application->mainWindows().last()->isVisible());
}

// Where the running program listens: the session's runtime folder when it
// is private, else the user's own folder under the temporary folder; never
// the library's folder, and never a folder someone else could reach.
TEST_F(EndToEnd, SecondStartFindsTheRunningProgramOnlyInAPrivateFolder)
{
    road = QStringLiteral("second-start-socket-folder");
    const QString tempFolder = QDir::tempPath() + QStringLiteral("/obrel-%1").arg(::geteuid());
    const QString runtimeFolder = home.filePath(QStringLiteral("runtime"));
    struct Case {
        const char *name;
        // The runtime folder's mode; 0: no runtime folder.
        mode_t runtimeMode;
        // What is found under the temporary folder beforehand: its mode (0:
        // nothing) and whether another user owns it.
        mode_t tempMode;
        bool tempOwnedByAnother;
        // Where the socket is; empty: nowhere (no later start reaches it).
        QString socketFolder;
        // A runtime folder so deep that a socket's name in it would be
        // longer than a local server takes.
        bool deepRuntime = false;
    };
    const QString deepRuntimeFolder = home.filePath(QString(100, QLatin1Char('r')));
    const QList<Case> cases{
        {"a private runtime folder", 0700, 0, false, runtimeFolder},
        {"no runtime folder", 0, 0, false, tempFolder},
        {"a runtime folder others can enter", 0755, 0, false, tempFolder},
        {"a temporary folder of the user's opened up", 0, 0777, false, QString()},
        {"a temporary folder another user made", 0, 0700, true, QString()},
        {"a private runtime folder too deep for a socket's name", 0700, 0, false, tempFolder, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tempOwnedByAnother && ::geteuid() != 0) {
            // Only the superuser can give a folder to another user.
            continue;
        }
        const QString runtimeHere = c.deepRuntime ? deepRuntimeFolder : runtimeFolder;
        QDir(runtimeHere).removeRecursively();
        QDir(tempFolder).removeRecursively();
        if (c.runtimeMode) {
            ASSERT_TRUE(QDir().mkpath(runtimeHere));
            ASSERT_EQ(::chmod(QFile::encodeName(runtimeHere).constData(), c.runtimeMode), 0);
        }
        if (c.tempMode) {
            ASSERT_TRUE(QDir().mkpath(tempFolder));
            ASSERT_EQ(::chmod(QFile::encodeName(tempFolder).constData(), c.tempMode), 0);
            if (c.tempOwnedByAnother) {
                ASSERT_EQ(::chown(QFile::encodeName(tempFolder).constData(), ::geteuid() + 1, ::getegid()), 0);
            }
        }
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", c.runtimeMode ? QFile::encodeName(runtimeHere) : QByteArray());
        start();
        drainEvents();

        EXPECT_EQ(socketsIn(QFileInfo(databasePath()).path()), QStringList());
        for (const QString &folder : {runtimeHere, tempFolder}) {
            EXPECT_EQ(socketsIn(folder).size(), folder == c.socketFolder ? 1 : 0) << folder.toStdString();
        }
        if (!c.socketFolder.isEmpty()) {
            EXPECT_EQ(folderMode(c.socketFolder), 0700u);
        }
        ASSERT_EQ(startApplication(), nullptr);
        std::optional<int> status;
        handOverStart(databasePath(), false, [&](int finished) { status = finished; });
        waitUntil([&] { return status.has_value(); });
        EXPECT_EQ(*status, c.socketFolder.isEmpty() ? 1 : 0);
        EXPECT_EQ(application->mainWindows().size(), c.socketFolder.isEmpty() ? 1 : 2);
        // Work the start began (a secret-service read) ends before the model goes.
        runSync(model()->settle());
        application.reset();
        window = nullptr;
        drainEvents();
        for (const QString &folder : {runtimeHere, tempFolder}) {
            EXPECT_EQ(socketsIn(folder), QStringList()) << "left behind at the quit: " << folder.toStdString();
        }
    }
}

// A second start through a symbolic link to the library (its folder or the
// file itself) is a start on the same library: it reaches the running copy.
TEST_F(EndToEnd, SecondStartThroughASymbolicLinkReachesTheRunningProgram)
{
    road = QStringLiteral("second-start-link");
    start();
    drainEvents();
    const QString share = home.filePath(QStringLiteral(".local/share"));
    struct Case {
        const char *name;
        // Makes the link; returns the data folder the second start uses.
        std::function<QString()> link;
    };
    const QList<Case> cases{
        {"a link to the data folder",
         [&] {
             const QString linked = home.filePath(QStringLiteral("linked-share"));
             EXPECT_TRUE(QFile::link(share, linked));
             return linked;
         }},
        {"a link to the database file",
         [&] {
             const QString other = home.filePath(QStringLiteral("other-share"));
             EXPECT_TRUE(QDir().mkpath(other + QStringLiteral("/obrel")));
             EXPECT_TRUE(QFile::link(databasePath(), other + QStringLiteral("/obrel/obrel.sqlite")));
             return other;
         }},
    };
    qsizetype windows = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment data("XDG_DATA_HOME", QFile::encodeName(c.link()));
        ASSERT_NE(DatabaseStore::liveFilePath(), databasePath());
        ASSERT_EQ(startApplication(), nullptr) << "the start through a link opened the library a second time";
        std::optional<int> status;
        handOverStart(DatabaseStore::liveFilePath(), false, [&](int finished) { status = finished; });
        waitUntil([&] { return status.has_value(); });
        EXPECT_EQ(*status, 0);
        EXPECT_EQ(application->mainWindows().size(), ++windows);
    }
}

// A start whose library could not be opened (here: not a database) works on
// temporary storage and lets the library go: it answers no later start,
// which then opens the library itself.
TEST_F(EndToEnd, SecondStartAfterAFallBackToTemporaryStorageOpensTheLibraryItself)
{
    road = QStringLiteral("second-start-temporary");
    QDir().mkpath(QFileInfo(databasePath()).path());
    {
        QFile garbage(databasePath());
        ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
        garbage.write(QByteArray(8192, 'x'));
    }
    start();
    ASSERT_TRUE(model()->errorMessage());
    EXPECT_TRUE(model()->errorMessage()->startsWith(QStringLiteral("The local database could not be opened. This "
                                                                   "session is using temporary storage")))
        << model()->errorMessage()->toStdString();
    EXPECT_NE(model()->database().path(), databasePath());

    EXPECT_TRUE(DatabaseClaim(databasePath()).isHeld()) << "the library is still claimed";
    std::optional<int> status;
    handOverStart(databasePath(), false, [&](int finished) { status = finished; });
    waitUntil([&] { return status.has_value(); });
    EXPECT_EQ(*status, handOverDatabaseFree);
    EXPECT_EQ(application->mainWindows().size(), 1) << "the start on temporary storage answered a hand-over";
    auto second = startApplication();
    EXPECT_NE(second, nullptr);
    second.reset();
    drainEvents();
}

// Another program's lock over the whole database file is not another copy of
// obrel: the start opens the library (or, where the lock keeps SQLite out,
// says that another program is using it) instead of handing over to no one.
TEST_F(EndToEnd, SecondStartIsNeverAskedOfAnotherProgramsLock)
{
    road = QStringLiteral("second-start-other-lock");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    runSync(model()->settle());
    application.reset();
    window = nullptr;
    drainEvents();
    const QByteArray file = QFile::encodeName(databasePath());
    struct Case {
        const char *name;
        std::function<bool()> lock;
        // The lock keeps SQLite out of the file.
        bool shutOut;
    };
    const auto fcntlLock = [file](short type) {
        return [file, type] {
            const int fd = ::open(file.constData(), type == F_RDLCK ? O_RDONLY : O_RDWR);
            struct flock lock {};
            lock.l_type = type;
            lock.l_whence = SEEK_SET;
            return fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0;
        };
    };
    const QList<Case> cases{
        {"a shared lock over the whole file", fcntlLock(F_RDLCK), false},
        {"an exclusive flock", [file] {
             const int fd = ::open(file.constData(), O_RDONLY);
             return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
         }, false},
        {"an exclusive lock over the whole file", fcntlLock(F_WRLCK), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OtherProcess other(c.lock);
        ASSERT_TRUE(other.ready());
        start();
        ASSERT_NE(application, nullptr);
        const QString said = model()->errorMessage().value_or(QString());
        EXPECT_FALSE(said.contains(QStringLiteral("another copy of obrel"), Qt::CaseInsensitive)) << said.toStdString();
        if (c.shutOut) {
            EXPECT_TRUE(said.contains(QStringLiteral("another program is using the database"), Qt::CaseInsensitive)) << said.toStdString();
        } else {
            EXPECT_EQ(said, QString());
            EXPECT_EQ(model()->database().path(), databasePath());
            EXPECT_EQ(model()->apps().size(), 1);
        }
        shot(QStringLiteral("opened"));
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        // Work the start began (a secret-service read) ends before the model goes.
        runSync(model()->settle());
        application.reset();
        window = nullptr;
        drainEvents();
        other.kill();
    }
}
