#include "StorageFixture.h"

#include "Storage/DatabaseClaim.h"
#include "Storage/DatabaseStore.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace obrel;
using namespace obrel::test;

namespace {

// The program in a process of its own with its store open, told step by step
// what to do: as another program meets it.
class StoreProcess {
public:
    explicit StoreProcess(const QString &path)
    {
        int commands[2];
        int replies[2];
        if (::pipe(commands) != 0 || ::pipe(replies) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(commands[1]);
            ::close(replies[0]);
            serve(path, commands[0], replies[1]);
        }
        ::close(commands[0]);
        ::close(replies[1]);
        m_commands = commands[1];
        m_replies = replies[0];
        m_ready = m_pid > 0 && reply();
    }
    ~StoreProcess()
    {
        if (m_pid > 0) {
            crash();
        }
    }
    StoreProcess(const StoreProcess &) = delete;
    StoreProcess &operator=(const StoreProcess &) = delete;

    bool ready() const { return m_ready; }
    // Writes `count` folders "<prefix> NN", one transaction each.
    bool write(const QString &prefix, int count)
    {
        return send(QStringLiteral("write %1 %2\n").arg(count).arg(prefix).toUtf8()) && reply();
    }
    // Ends at once, closing nothing, as a crash or a kill does.
    void crash() { end("crash\n"); }
    // Closes the store as a quit does, then ends.
    void quit() { end("quit\n"); }

private:
    [[noreturn]] static void serve(const QString &path, int commands, int replies)
    {
        const auto answer = [&](bool ok) {
            const char c = ok ? 'y' : 'n';
            (void)!::write(replies, &c, 1);
        };
        DatabaseStore *store = nullptr;
        try {
            store = new DatabaseStore(path);
        } catch (...) {
            answer(false);
            ::_exit(1);
        }
        answer(true);
        FILE *in = ::fdopen(commands, "r");
        char line[512];
        while (std::fgets(line, sizeof line, in)) {
            const QString command = QString::fromUtf8(line).trimmed();
            if (command == QLatin1String("crash")) {
                ::_exit(0);
            }
            if (command == QLatin1String("quit")) {
                delete store;
                ::_exit(0);
            }
            const QStringList words = command.split(QLatin1Char(' '));
            bool ok = words.size() >= 3 && words[0] == QLatin1String("write");
            try {
                const QString prefix = words.mid(2).join(QLatin1Char(' '));
                for (int i = 0; ok && i < words[1].toInt(); ++i) {
                    store->createFolder(prefix + QStringLiteral(" %1").arg(i, 2, 10, QLatin1Char('0')),
                                        FolderColor::red);
                }
            } catch (...) {
                ok = false;
            }
            answer(ok);
        }
        ::_exit(1);
    }

    bool send(const QByteArray &text) { return ::write(m_commands, text.constData(), size_t(text.size())) == text.size(); }
    bool reply()
    {
        char c = 0;
        return ::read(m_replies, &c, 1) == 1 && c == 'y';
    }
    void end(const char *command)
    {
        send(command);
        ::close(m_commands);
        ::close(m_replies);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_commands = -1;
    int m_replies = -1;
    bool m_ready = false;
};

class SharedFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString file(const QString &name = QStringLiteral("obrel.sqlite")) const { return dir.filePath(name); }

    // The sqlite3 shell on `path`, as a user runs it; its output.
    static QString shell(const QString &path, const QString &sql)
    {
        QProcess process;
        process.start(QStringLiteral("sqlite3"), {QStringLiteral("-cmd"), QStringLiteral(".timeout 10000"), path, sql});
        EXPECT_TRUE(process.waitForFinished(60'000)) << "the sqlite3 shell (scripts/setup installs it) did not run";
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    static void run(const QString &command)
    {
        ASSERT_EQ(std::system(command.toLocal8Bit().constData()), 0) << command.toStdString();
    }

    static qint64 size(const QString &path) { return QFileInfo(path).size(); }

    // SQLite's check and the folders, read from the file by itself.
    static std::pair<QString, QStringList> contents(const QString &path)
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        return {scalar(db, "PRAGMA integrity_check"), column(db, "SELECT name FROM folders ORDER BY name")};
    }

    // Returns once the store's idle checkpoint has run.
    static void awaitIdleCheckpoint(DatabaseStore &store)
    {
        QEventLoop loop;
        QObject::connect(&store.checkpointer(), &Checkpointer::checkpointed, &loop, [&] { loop.exit(0); });
        QTimer::singleShot(20'000, &loop, [&] { loop.exit(1); });
        ASSERT_EQ(loop.exec(), 0) << "no idle checkpoint";
    }

    static QStringList names(const QString &prefix, int count)
    {
        QStringList result;
        for (int i = 0; i < count; ++i) {
            result.append(prefix + QStringLiteral(" %1").arg(i, 2, 10, QLatin1Char('0')));
        }
        return result;
    }

    QTemporaryDir dir;
};

} // namespace

// The sqlite3 shell reads the open file, writes 200 rows into it, makes a
// VACUUM INTO and a .backup copy and closes each time, while the program
// writes before and after: every row of both survives the program's crash
// and its quit, and the file is whole.
TEST_F(SharedFileTest, AnotherSQLiteProgramUsingTheOpenFileLosesNothing)
{
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "crash" : "quit");
        const QString path = file(crash ? QStringLiteral("crash.sqlite") : QStringLiteral("quit.sqlite"));
        StoreProcess store(path);
        ASSERT_TRUE(store.ready());
        ASSERT_TRUE(store.write(QStringLiteral("Mine"), 10));
        EXPECT_EQ(shell(path, QStringLiteral("SELECT count(*) FROM folders")), QStringLiteral("10"));
        ASSERT_TRUE(store.write(QStringLiteral("Mine after a read"), 10));
        shell(path, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                                   "INSERT INTO folders SELECT 'theirs-' || i, printf('Theirs %03d', i), 'red', "
                                   "1000 + i, 't', 't' FROM n"));
        ASSERT_TRUE(store.write(QStringLiteral("Mine after their rows"), 10));
        shell(path, QStringLiteral("VACUUM INTO '%1.vacuumed'").arg(path));
        shell(path, QStringLiteral(".backup '%1.backup'").arg(path));
        ASSERT_TRUE(store.write(QStringLiteral("Mine after the backups"), 10));
        if (crash) {
            store.crash();
        } else {
            store.quit();
            EXPECT_LE(size(path + QStringLiteral("-wal")), 0);
        }

        DatabaseStore reopened(path);
        EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        EXPECT_EQ(count(reopened.connection(), "folders WHERE name LIKE 'Theirs %'"), 200);
        QStringList mine;
        for (const char *prefix : {"Mine", "Mine after a read", "Mine after the backups", "Mine after their rows"}) {
            mine += names(QString::fromLatin1(prefix), 10);
        }
        EXPECT_EQ(column(reopened.connection(), "SELECT name FROM folders WHERE name LIKE 'Mine%' ORDER BY name"),
                  mine);
        EXPECT_EQ(reopened.openingNotice(), std::nullopt);
        // The backups are whole too.
        for (const char *suffix : {".vacuumed", ".backup"}) {
            const auto [integrity, folders] = contents(path + QLatin1String(suffix));
            EXPECT_EQ(integrity, QStringLiteral("ok"));
            EXPECT_EQ(folders.size(), 230);
        }
    }
}

// The log is emptied into the file once the program has been idle a moment
// (as soon as no reader keeps part of it) and at quit: the file alone, copied
// as it is, then holds every row.
TEST_F(SharedFileTest, AfterAnIdleMomentOrAQuitTheFileAloneHoldsEverything)
{
    const QString copy = file(QStringLiteral("copy.sqlite"));
    const auto copyAlone = [&] {
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(file(), copy));
        return contents(copy);
    };
    auto store = std::make_unique<DatabaseStore>(file());
    store->setIdleCheckpointDelay(std::chrono::milliseconds(20));
    for (const QString &name : names(QStringLiteral("Mine"), 60)) {
        store->createFolder(name, FolderColor::red);
    }
    ASSERT_GT(size(file() + QStringLiteral("-wal")), 0);

    // A reader (a backup tool, say) keeps the log while it reads.
    {
        SQLite::Database reader(file().toStdString(), SQLite::OPEN_READONLY);
        reader.exec("BEGIN");
        EXPECT_EQ(count(reader, "folders"), 60);
        awaitIdleCheckpoint(*store);
        EXPECT_GT(size(file() + QStringLiteral("-wal")), 0);
        reader.exec("COMMIT");
    }
    // The next idle moment empties it.
    awaitIdleCheckpoint(*store);
    EXPECT_EQ(size(file() + QStringLiteral("-wal")), 0);
    auto [integrity, folders] = copyAlone();
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, names(QStringLiteral("Mine"), 60));

    store->createFolder(QStringLiteral("Last"), FolderColor::blue);
    store.reset();
    EXPECT_LE(size(file() + QStringLiteral("-wal")), 0);
    std::tie(integrity, folders) = copyAlone();
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders, QStringList{QStringLiteral("Last")} + names(QStringLiteral("Mine"), 60));
}

// The file moved, rewritten with the same bytes under a new inode, or copied
// over in place while the store runs: noticed before the next write; the
// session's rows end in the file they belong to (where it moved to, too) or
// in a log kept aside, never in another file.
TEST_F(SharedFileTest, AFileMovedRewrittenOrCopiedOverWhileOpenKeepsTheSessionsRows)
{
    enum class Then { writes, refusesAsRemoved, refusesKeepingTheLog };
    struct Road {
        const char *name;
        std::function<void(const QString &path)> act;
        Then then;
        // Where the session's rows are afterwards, and what is at the path.
        QString rowsIn;
        QStringList atPath;
    };
    const QString backup = file(QStringLiteral("backup.sqlite"));
    DatabaseStore(backup).createFolder(QStringLiteral("Restored"), FolderColor::green);
    const QStringList before = names(QStringLiteral("Before"), 20);
    const Road roads[] = {
        {"moved elsewhere", [&](const QString &path) { run(QStringLiteral("mv '%1' '%1.moved'").arg(path)); },
         Then::writes, QStringLiteral(".moved"), {}},
        {"the same bytes under a new inode",
         [&](const QString &path) { run(QStringLiteral("cp -p '%1' '%1.sync' && mv '%1.sync' '%1'").arg(path)); },
         Then::writes, QString(), QStringList{QStringLiteral("After")} + before},
        {"a backup copied over it in place",
         [&](const QString &path) { run(QStringLiteral("cp '%1' '%2'").arg(backup, path)); }, Then::refusesKeepingTheLog,
         QString(), {QStringLiteral("Restored")}},
    };
    int n = 0;
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        const QString path = file(QStringLiteral("road-%1.sqlite").arg(++n));
        auto store = std::make_unique<DatabaseStore>(path);
        for (const QString &name : before) {
            store->createFolder(name, FolderColor::red);
        }
        ASSERT_GT(size(path + QStringLiteral("-wal")), 0);
        road.act(path);

        std::optional<QString> keptAs;
        try {
            store->createFolder(QStringLiteral("After"), FolderColor::blue);
            EXPECT_EQ(road.then, Then::writes);
        } catch (const DatabaseStore::ReplacedError &error) {
            EXPECT_EQ(error.removed(), road.then == Then::refusesAsRemoved);
            EXPECT_NE(road.then, Then::writes) << errorDescription(error).toStdString();
            keptAs = error.keptAs();
        }
        store.reset();

        if (road.then == Then::refusesKeepingTheLog) {
            ASSERT_TRUE(keptAs);
            EXPECT_GT(size(*keptAs), 0);
            EXPECT_EQ(DatabaseStore::ReplacedError(path, false, keptAs).message(),
                      QStringLiteral("The database file %1 was replaced or removed by another program while obrel "
                                     "was using it. Nothing more is saved to it; quit and reopen obrel to use the "
                                     "file now in its place. The changes of this session were kept as %2.")
                          .arg(path, *keptAs));
        } else {
            EXPECT_EQ(keptAs, std::nullopt);
        }
        if (!road.rowsIn.isEmpty()) {
            // The moved file has the session's rows by itself, the one
            // written after the move too.
            const auto [integrity, folders] = contents(path + road.rowsIn);
            EXPECT_EQ(integrity, QStringLiteral("ok"));
            EXPECT_EQ(folders, QStringList{QStringLiteral("After")} + before);
        }
        DatabaseStore reopened(path);
        EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        EXPECT_EQ(column(reopened.connection(), "SELECT name FROM folders ORDER BY name"), road.atPath);
    }
}

// A database reached through a symbolic link is the file it leads to: its
// log, its claim and its checkpoints are that file's.
TEST_F(SharedFileTest, ADatabaseBehindASymbolicLinkIsHeldAsTheRealFile)
{
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("real"))));
    ASSERT_TRUE(QDir().mkpath(file(QStringLiteral("link"))));
    const QString real = file(QStringLiteral("real/obrel.sqlite"));
    const QString link = file(QStringLiteral("link/obrel.sqlite"));
    ASSERT_TRUE(QFile::link(real, link));
    auto store = std::make_unique<DatabaseStore>(link);
    store->setIdleCheckpointDelay(std::chrono::milliseconds(20));
    for (const QString &name : names(QStringLiteral("Mine"), 30)) {
        store->createFolder(name, FolderColor::red);
    }
    EXPECT_TRUE(DatabaseClaim(real).heldElsewhere());
    EXPECT_TRUE(DatabaseClaim(link).heldElsewhere());
    EXPECT_FALSE(QFileInfo::exists(link + QStringLiteral("-wal")));
    ASSERT_GT(size(real + QStringLiteral("-wal")), 0);
    awaitIdleCheckpoint(*store);
    EXPECT_EQ(size(real + QStringLiteral("-wal")), 0);
    store->createFolder(QStringLiteral("Last"), FolderColor::blue);
    store.reset();
    EXPECT_LE(size(real + QStringLiteral("-wal")), 0);
    const auto [integrity, folders] = contents(real);
    EXPECT_EQ(integrity, QStringLiteral("ok"));
    EXPECT_EQ(folders.size(), 31);
}

// Another program removing the claim's lock file lets no second copy in:
// the file itself is still claimed.
TEST_F(SharedFileTest, ALockFileRemovedWhileOpenLetsNoSecondCopyIn)
{
    OtherProcess other(openStore(file(), [](DatabaseStore &store) {
        store.createFolder(QStringLiteral("Theirs"), FolderColor::red);
    }));
    ASSERT_TRUE(other.ready());
    ASSERT_TRUE(QFile::remove(DatabaseClaim::lockPath(file())));

    EXPECT_TRUE(DatabaseClaim(file()).heldElsewhere());
    try {
        DatabaseStore second(file());
        ADD_FAILURE() << "a second store opened the claimed file";
    } catch (const DatabaseStore::OpenError &error) {
        EXPECT_EQ(error.which(), DatabaseStore::OpenError::Case::claimed);
    }
    other.kill();
    DatabaseStore mine(file());
    EXPECT_EQ(column(mine.connection(), "SELECT name FROM folders"), QStringList{QStringLiteral("Theirs")});
}
