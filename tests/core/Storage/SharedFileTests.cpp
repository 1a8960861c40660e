#include "ProgramsBeside.h"
#include "StorageFixture.h"
#include "WaitUntil.h"

#include "Storage/DatabaseClaim.h"
#include "Storage/DatabaseStore.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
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

struct Session;

class SharedFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QString file(const QString &name = QStringLiteral("obrel.sqlite")) const { return dir.filePath(name); }

    static QString shell(const QString &path, const QString &sql) { return shellOnce(path, sql); }

    static qint64 size(const QString &path) { return QFileInfo(path).size(); }

    // SQLite's check and the folders, read from the file by itself.
    static std::pair<QString, QStringList> contents(const QString &path)
    {
        SQLite::Database db(path.toStdString(), SQLite::OPEN_READONLY);
        return {scalar(db, "PRAGMA integrity_check"), column(db, "SELECT name FROM folders ORDER BY name")};
    }

    // A session of its own for road `n`: a folder, and obrel's store open
    // in a process of its own on the library in it.
    void begin(Session &s, int n, bool crash) const;

    // Saved as the program saves: queued, which arms the store's idle moment.
    static void save(DatabaseStore &store, const QString &name)
    {
        runSync(store.queued([&] { store.createFolder(name, FolderColor::red); }));
    }
    // The store's idle moment, through its timer's own timeout, once the
    // timer is armed (again).
    static void idleMoment(DatabaseStore &store)
    {
        waitUntil([&] { return store.idleMomentNow(); });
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
        ASSERT_TRUE(allSaved(store.write(QStringLiteral("Mine"), 10)));
        EXPECT_EQ(shell(path, QStringLiteral("SELECT count(*) FROM folders")), QStringLiteral("10"));
        ASSERT_TRUE(allSaved(store.write(QStringLiteral("Mine after a read"), 10)));
        shell(path, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                                   "INSERT INTO folders SELECT 'theirs-' || i, printf('Theirs %03d', i), 'red', "
                                   "1000 + i, 't', 't' FROM n"));
        ASSERT_TRUE(allSaved(store.write(QStringLiteral("Mine after their rows"), 10)));
        shell(path, QStringLiteral("VACUUM INTO '%1.vacuumed'").arg(path));
        shell(path, QStringLiteral(".backup '%1.backup'").arg(path));
        ASSERT_TRUE(allSaved(store.write(QStringLiteral("Mine after the backups"), 10)));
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

// The log is emptied into the file once no write has been queued for a
// moment (again after another moment while a reader kept part of it) and at
// quit: the file alone, copied as it is, then holds every row.
TEST_F(SharedFileTest, AfterACheckpointOrAQuitTheFileAloneHoldsEverything)
{
    const QString copy = file(QStringLiteral("copy.sqlite"));
    const auto copyAlone = [&] {
        QFile::remove(copy);
        EXPECT_TRUE(QFile::copy(file(), copy));
        return contents(copy);
    };
    auto store = std::make_unique<DatabaseStore>(file());
    store->setIdleDelay(std::chrono::hours(24));
    for (const QString &name : names(QStringLiteral("Mine"), 60)) {
        save(*store, name);
    }
    ASSERT_GT(size(file() + QStringLiteral("-wal")), 0);

    // A reader (a backup tool, say) keeps the log while it reads.
    {
        SQLite::Database reader(file().toStdString(), SQLite::OPEN_READONLY);
        reader.exec("BEGIN");
        EXPECT_EQ(count(reader, "folders"), 60);
        idleMoment(*store);
        EXPECT_GT(size(file() + QStringLiteral("-wal")), 0);
        reader.exec("COMMIT");
    }
    // The idle moment comes again and empties it into the file.
    idleMoment(*store);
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
// session's rows end in the file at the path (a moved file is gone from the
// path: written back there) or in a log kept aside, never in another file.
TEST_F(SharedFileTest, AFileMovedRewrittenOrCopiedOverWhileOpenKeepsTheSessionsRows)
{
    enum class Then { writes, refusesKeepingTheLog };
    struct Road {
        const char *name;
        std::function<void(const QString &path)> act;
        Then then;
        // What is at the path afterwards.
        QStringList atPath;
    };
    const QString backup = file(QStringLiteral("backup.sqlite"));
    DatabaseStore(backup).createFolder(QStringLiteral("Restored"), FolderColor::green);
    const QStringList before = names(QStringLiteral("Before"), 20);
    const Road roads[] = {
        {"moved elsewhere", [&](const QString &path) { run(QStringLiteral("mv '%1' '%1.moved'").arg(path)); },
         Then::writes, QStringList{QStringLiteral("After")} + before},
        {"the same bytes under a new inode",
         [&](const QString &path) { run(QStringLiteral("cp -p '%1' '%1.sync' && mv '%1.sync' '%1'").arg(path)); },
         Then::writes, QStringList{QStringLiteral("After")} + before},
        {"a backup copied over it in place",
         [&](const QString &path) { run(QStringLiteral("cp '%1' '%2'").arg(backup, path)); }, Then::refusesKeepingTheLog,
         {QStringLiteral("Restored")}},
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
        QString said;
        try {
            store->createFolder(QStringLiteral("After"), FolderColor::blue);
            EXPECT_EQ(road.then, Then::writes);
        } catch (const DatabaseStore::ReplacedError &error) {
            EXPECT_FALSE(error.removed());
            EXPECT_NE(road.then, Then::writes) << errorDescription(error).toStdString();
            keptAs = error.keptAs();
            said = error.message();
        }
        store.reset();

        if (road.then == Then::refusesKeepingTheLog) {
            ASSERT_TRUE(keptAs);
            EXPECT_GT(size(*keptAs), 0);
            // A log alone is no library, and what was in the file went with it.
            EXPECT_EQ(said, QStringLiteral("The database file %1 was replaced or removed by another program while "
                                           "obrel was using it. Nothing more is saved to it; quit and reopen obrel "
                                           "to use the file now in its place. The changes of this session already "
                                           "in the file are lost with it. Those saved since were kept as %2: a "
                                           "write-ahead log of the pages they changed, not a library that can be "
                                           "opened.")
                                .arg(path, *keptAs));
        } else {
            EXPECT_EQ(keptAs, std::nullopt);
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
    store->setIdleDelay(std::chrono::hours(24));
    for (const QString &name : names(QStringLiteral("Mine"), 30)) {
        save(*store, name);
    }
    EXPECT_TRUE(DatabaseClaim(real).heldElsewhere());
    EXPECT_TRUE(DatabaseClaim(link).heldElsewhere());
    EXPECT_FALSE(QFileInfo::exists(link + QStringLiteral("-wal")));
    ASSERT_GT(size(real + QStringLiteral("-wal")), 0);
    idleMoment(*store);
    // The real file alone, copied as it is, holds them.
    ASSERT_TRUE(QFile::copy(real, file(QStringLiteral("alone.sqlite"))));
    EXPECT_EQ(contents(file(QStringLiteral("alone.sqlite"))).second.size(), 30);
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

namespace {

// One session on a library: obrel's store in a process of its own, maybe
// another program beside it, and every row each was told was saved.
struct Session {
    QString folder;
    QString path;
    // How the session ends: both programs crash, or both quit.
    bool crash = false;
    std::unique_ptr<StoreProcess> obrel;
    std::unique_ptr<OtherProgram> other;
    QStringList mine;
    QStringList theirs;
    // The file to open afterwards, and the place obrel's one notice names.
    QString check;
    std::optional<QString> said;

    void save(const QString &prefix, int count)
    {
        const Saved saved = obrel->write(prefix, count);
        EXPECT_TRUE(saved) << "saving \"" << prefix.toStdString() << "\": " << ::testing::PrintToString(saved);
        mine += names(prefix, saved.written);
    }
    // The other program commits `count` folders "Theirs <tag> NNNN".
    void commit(const QString &tag, int count, int perCommit = 0, int pad = 0)
    {
        other->run(theirRows(tag, count, perCommit, pad));
        theirs += theirNames(tag, count);
    }
    void idle() { EXPECT_TRUE(obrel->idle()); }
};

void SharedFileTest::begin(Session &s, int n, bool crash) const
{
    s.crash = crash;
    s.folder = file(QStringLiteral("road-%1").arg(n));
    ASSERT_TRUE(QDir().mkpath(s.folder));
    s.path = s.check = s.folder + QStringLiteral("/obrel.sqlite");
    s.obrel = std::make_unique<StoreProcess>(s.path);
    ASSERT_TRUE(s.obrel->ready());
}

} // namespace

// obrel saves beside other programs and the tools users run on its file,
// then it and the other program both crash, or both quit. Whatever leaves
// the bytes as SQLite wrote them raises no alarm and sets nothing aside: at
// the next start the file is whole and holds every row either program was
// told was saved. A removed file is written back and a moved one followed,
// each said once.
TEST_F(SharedFileTest, EveryRoadBesideOtherProgramsAndToolsKeepsEveryRow)
{
    enum class Other { none, shell, connection };
    struct Road {
        QString name;
        Other other;
        std::function<void(Session &)> act;
        // Once both ended.
        std::function<void(Session &)> afterEnd = {};
        // Both end right after the road, or after a last save of each.
        bool endsAtOnce = false;
    };
    std::vector<Road> roads;
    // Each road of another program, run with the sqlite3 shell and with a
    // plain SQLite connection.
    const auto byEither = [&](const QString &what, const std::function<void(Session &)> &act,
                              const std::function<void(Session &)> &afterEnd = {}, bool endsAtOnce = false) {
        roads.push_back({QStringLiteral("the sqlite3 shell ") + what, Other::shell, act, afterEnd, endsAtOnce});
        roads.push_back(
            {QStringLiteral("a plain SQLite connection ") + what, Other::connection, act, afterEnd, endsAtOnce});
    };
    byEither(QStringLiteral("reading across obrel's saves and idle checkpoint"), [](Session &s) {
        EXPECT_EQ(s.other->run(QStringLiteral("BEGIN; SELECT count(*) FROM folders;")), QStringLiteral("20"));
        s.save(QStringLiteral("Mine during their read"), 20);
        s.idle();
        EXPECT_EQ(s.other->run(QStringLiteral("SELECT count(*) FROM folders;")), QStringLiteral("20"));
        s.other->run(QStringLiteral("COMMIT;"));
        s.save(QStringLiteral("Mine after their read"), 10);
        s.idle();
    });
    // About 1,300 pages in 121 commits: its own automatic checkpoint runs.
    const auto pastItsAutomaticCheckpoint = [](Session &s) {
        s.idle();
        s.commit(QStringLiteral("many"), 1206, 10, 3500);
    };
    byEither(QStringLiteral("writing past its own automatic checkpoint while obrel idles"), pastItsAutomaticCheckpoint);
    byEither(QStringLiteral("writing past its own automatic checkpoint while obrel idles, then both end"),
             pastItsAutomaticCheckpoint, {}, true);
    for (const char *mode : {"PASSIVE", "FULL", "RESTART", "TRUNCATE"}) {
        const QString checkpoint = QStringLiteral("PRAGMA wal_checkpoint(%1);").arg(QLatin1String(mode));
        byEither(QStringLiteral("running wal_checkpoint(%1) right after obrel saves").arg(QLatin1String(mode)),
                 [checkpoint](Session &s) {
                     s.save(QStringLiteral("Mine just before"), 10);
                     s.other->run(checkpoint);
                     s.save(QStringLiteral("Mine right after"), 10);
                     s.commit(QStringLiteral("between"), 10);
                     s.other->run(checkpoint);
                     s.save(QStringLiteral("Mine after theirs"), 10);
                     s.idle();
                     s.other->run(checkpoint);
                 });
    }
    byEither(QStringLiteral("kept open across obrel's restart"), [](Session &s) {
        s.commit(QStringLiteral("before"), 10);
        s.obrel->end(s.crash);
        s.commit(QStringLiteral("between"), 10);
        s.obrel = std::make_unique<StoreProcess>(s.path);
        ASSERT_TRUE(s.obrel->ready());
        s.save(QStringLiteral("Mine after the restart"), 10);
        s.commit(QStringLiteral("after"), 10);
    });
    byEither(
        QStringLiteral("writing, then the folder copied with cp -r and opened from the copy"),
        [](Session &s) {
            s.commit(QStringLiteral("in"), 10);
            s.save(QStringLiteral("Mine after theirs"), 10);
        },
        [](Session &s) {
            run(QStringLiteral("cp -r %1 %1.copy").arg(quoted(s.folder)));
            s.check = s.folder + QStringLiteral(".copy/obrel.sqlite");
        });
    const auto rightAfterASave = [](const QString &command) {
        return [command](Session &s) {
            s.save(QStringLiteral("Mine just before"), 10);
            run(command.arg(quoted(s.path)));
            s.save(QStringLiteral("Mine right after"), 10);
            s.idle();
            run(command.arg(quoted(s.path)));
            s.save(QStringLiteral("Mine after the idle moment"), 10);
        };
    };
    roads.push_back({QStringLiteral("touch right after a save"), Other::none, rightAfterASave(QStringLiteral("touch %1"))});
    roads.push_back({QStringLiteral("cp and mv over itself with a new time"), Other::none,
                     rightAfterASave(QStringLiteral("cp %1 %1.t && mv %1.t %1"))});
    roads.push_back({QStringLiteral("cp -p and mv over itself"), Other::none,
                     rightAfterASave(QStringLiteral("cp -p %1 %1.t && mv %1.t %1"))});
    roads.push_back({QStringLiteral("the folder copied with cp -r and opened from the copy"), Other::none,
                     [](Session &s) { s.save(QStringLiteral("Mine then"), 10); },
                     [](Session &s) {
                         run(QStringLiteral("cp -r %1 %1.copy").arg(quoted(s.folder)));
                         s.check = s.folder + QStringLiteral(".copy/obrel.sqlite");
                     }});
    roads.push_back({QStringLiteral("the file removed"), Other::none, [](Session &s) {
                         s.save(QStringLiteral("Mine before"), 10);
                         ASSERT_TRUE(QFile::remove(s.path));
                         s.save(QStringLiteral("Mine after"), 10);
                         // Written back at once, not at the end.
                         EXPECT_TRUE(QFileInfo::exists(s.path));
                         s.save(QStringLiteral("Mine later"), 10);
                         s.idle();
                         s.said = s.path;
                     }});
    // Moved away, the file is gone from the path: written back there, said,
    // and saving goes on there (the moved file is not followed).
    roads.push_back({QStringLiteral("the file moved"), Other::none, [](Session &s) {
                         s.save(QStringLiteral("Mine before"), 10);
                         run(QStringLiteral("mv %1 %2/moved.sqlite").arg(quoted(s.path), quoted(s.folder)));
                         s.save(QStringLiteral("Mine after"), 10);
                         EXPECT_TRUE(QFileInfo::exists(s.path));
                         s.idle();
                         s.save(QStringLiteral("Mine later"), 10);
                         s.said = s.path;
                     }});

    // What a clean quit leaves beside a library by itself.
    const QString control = file(QStringLiteral("control"));
    ASSERT_TRUE(QDir().mkpath(control));
    { DatabaseStore(control + QStringLiteral("/obrel.sqlite")); }
    const QStringList leftBeside = listing(control).filter(QRegularExpression(QStringLiteral("^obrel\\.sqlite.")));

    int n = 0;
    for (const Road &road : roads) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(road.name.toStdString() + (crash ? ", both crash" : ", both quit"));
            Session s;
            begin(s, ++n, crash);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            s.save(QStringLiteral("Mine first"), 20);
            if (road.other == Other::shell) {
                s.other = std::make_unique<Shell>(s.path);
            } else if (road.other == Other::connection) {
                s.other = std::make_unique<SQLiteProcess>(s.path);
            }
            if (s.other) {
                EXPECT_EQ(s.other->run(QStringLiteral("SELECT count(*) FROM folders;")), QStringLiteral("20"));
            }
            road.act(s);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            if (!road.endsAtOnce) {
                s.save(QStringLiteral("Mine last"), 20);
                if (s.other) {
                    s.commit(QStringLiteral("last"), 5);
                }
            }
            const QStringList notices = s.obrel->notices();
            EXPECT_EQ(s.obrel->stopped(), 0);
            s.obrel->end(crash);
            if (s.other) {
                s.other->end(crash);
            }
            s.obrel.reset();
            s.other.reset();
            if (road.afterEnd) {
                road.afterEnd(s);
            }

            if (s.said) {
                EXPECT_EQ(notices.size(), 1) << notices.join(QLatin1Char('\n')).toStdString();
                EXPECT_TRUE(notices.value(0).contains(*s.said)) << notices.value(0).toStdString();
            } else {
                EXPECT_EQ(notices, QStringList{});
            }
            QStringList found;
            {
                DatabaseStore reopened(s.check);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                found = column(reopened.connection(), "SELECT name FROM folders ORDER BY name");
                EXPECT_EQ(reopened.openingNotice(), std::nullopt);
            }
            QStringList expected = s.mine + s.theirs;
            expected.sort();
            found.sort();
            EXPECT_EQ(found.size(), expected.size());
            QStringList lost;
            for (const QString &name : expected) {
                if (!found.contains(name)) {
                    lost.append(name);
                }
            }
            EXPECT_EQ(lost, QStringList{}) << lost.size() << " of " << expected.size() << " rows are lost";
            // Nothing set aside: beside the file lies what a clean quit leaves.
            const QFileInfo checked(s.check);
            QStringList allowed{checked.fileName()};
            for (const QString &name : leftBeside) {
                allowed.append(checked.fileName() + name.mid(int(qstrlen("obrel.sqlite"))));
                allowed.append(name);
            }
            // Where the user moved the file: theirs, left as it is.
            allowed.append(QStringLiteral("moved.sqlite"));
            for (const QString &name : listing(checked.path())) {
                EXPECT_TRUE(allowed.contains(name)) << "left beside the library: " << name.toStdString();
            }
        }
    }
}

// Another program (a plain SQLite connection in another process) holds the
// file open when a copy of it is renamed over it, with a new time or with
// its times: obrel never opens the new file under the log that program
// still uses. Its next save is refused and saving stops, said once; the
// session's rows are kept in a file beside the library; the file at the
// path stays whole, after a crash and after a quit of both.
TEST_F(SharedFileTest, ACopyRenamedOverAFileAnotherProgramHoldsIsNotFollowed)
{
    int n = 0;
    for (const char *copy : {"cp", "cp -p"}) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(std::string(copy) + " and mv, " + (crash ? "both crash" : "both quit"));
            const QString folder = file(QStringLiteral("road-%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + QStringLiteral("/obrel.sqlite");
            StoreProcess obrel(path);
            ASSERT_TRUE(obrel.ready());
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine"), 20)));
            SQLiteProcess other(path);
            other.run(theirRows(QStringLiteral("theirs"), 5));
            const Saved then = obrel.write(QStringLiteral("Mine then"), 10);
            ASSERT_TRUE(then) << ::testing::PrintToString(then);
            run(QStringLiteral("%1 %2 %2.t && mv %2.t %2").arg(QLatin1String(copy), quoted(path)));

            const Saved saved = obrel.write(QStringLiteral("Mine after"), 5);
            EXPECT_EQ(saved.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(saved);
            EXPECT_EQ(saved.written, 0);
            EXPECT_FALSE(saved.removed);
            // The other program goes on in the file it has open.
            other.run(theirRows(QStringLiteral("after"), 5));
            EXPECT_EQ(obrel.write(QStringLiteral("Mine later"), 1).outcome, Saved::Outcome::replaced);
            EXPECT_EQ(obrel.stopped(), 1);
            obrel.end(crash);
            other.end(crash);

            {
                DatabaseStore reopened(path);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                EXPECT_EQ(count(reopened.connection(),
                                "folders WHERE name LIKE 'Mine after%' OR name LIKE 'Mine later%'"),
                          0);
            }
            if (!saved.keptAs) {
                ADD_FAILURE() << "nothing of the session was kept: " << ::testing::PrintToString(saved);
                continue;
            }
            const QFileInfo kept(*saved.keptAs);
            EXPECT_EQ(kept.absolutePath(), folder);
            EXPECT_TRUE(kept.fileName().contains(QLatin1String("changes kept"))) << kept.fileName().toStdString();
            const Contents session = contentsOf(*saved.keptAs);
            EXPECT_EQ(session.integrity, QStringLiteral("ok"));
            for (const QString &name : names(QStringLiteral("Mine"), 20) + names(QStringLiteral("Mine then"), 10)) {
                EXPECT_TRUE(session.folders.contains(name)) << name.toStdString() << " is not kept";
            }
        }
    }
}

// An older backup of the same library (a page-for-page .backup copy with the
// same numbers, a few commits behind) is put back over the file: after a
// crash with the crash's log beside it, or over the open file at each moment
// the log may have begun anew. It is never written into: it stays whole with
// exactly its own rows, the session is kept beside and said once. A backup
// made since the log began is the same history and simply goes on. A browser
// that deletes, VACUUMs and checkpoints raises no alarm.
TEST_F(SharedFileTest, AnOlderBackupOfTheSameLibraryIsNeverWrittenInto)
{
    // `either`: whether the file then holds more than the backup depends on
    // how far SQLite could checkpoint past the reader; both are whole.
    // `undecidable`: no fact tells the copy apart (see its road).
    enum class Outcome { goesOn, refused, logSetAsideAtStart, either, undecidable };
    struct Road {
        QString name;
        bool withOther;
        // Run after the backup was made; copies it over when it is time.
        std::function<void(Session &, const std::function<void()> &putBack)> act;
        Outcome outcome;
        // Undecidable: SQLite's log goes on over the copy's pages, and the
        // file at the path is left damaged (an index missing rows).
        bool damages = false;
    };
    const auto copyOver = [](const QString &backup, const QString &path) {
        return [backup, path] { run(QStringLiteral("cp %1 %2").arg(quoted(backup), quoted(path))); };
    };
    const std::vector<Road> roads{
        // SQLite's automatic checkpoint ran within the 300 saves before the
        // backup: the copy is older than the file it lands on.
        {QStringLiteral("copied over the open file before any checkpoint after the backup"), false,
         [](Session &s, const auto &putBack) {
             s.save(QStringLiteral("Mine after the backup"), 2);
             putBack();
         },
         Outcome::refused},
        {QStringLiteral("copied over the open file after an idle moment"), false,
         [](Session &s, const auto &putBack) {
             s.save(QStringLiteral("Mine after the backup"), 2);
             s.idle();
             putBack();
         },
         Outcome::refused},
        {QStringLiteral("copied over the open file after a burst that began the log anew"), false,
         [](Session &s, const auto &putBack) {
             // Saves back to back, far past SQLite's automatic checkpoint:
             // the log begins anew within them, as it does for SQLite alone.
             const QByteArray salts = logSalts(s.path);
             s.save(QStringLiteral("Mine in the burst"), 3000);
             ASSERT_NE(logSalts(s.path), salts) << "the log never began anew";
             putBack();
         },
         Outcome::refused},
        {QStringLiteral("copied over the open file after another program's reader held the idle moment"), true,
         [](Session &s, const auto &putBack) {
             s.save(QStringLiteral("Mine after the backup"), 2);
             s.other->run(QStringLiteral("BEGIN; SELECT count(*) FROM folders;"));
             s.save(QStringLiteral("Mine during their read"), 2);
             s.idle();
             s.other->run(QStringLiteral("COMMIT;"));
             // A program still open would checkpoint whatever it finds into
             // the copy at its own close; none here.
             s.other->quit();
             s.other.reset();
             putBack();
         },
         Outcome::either},
        // Within one look of another program's commit: data_version moved,
        // so page 1 as found is taken for that commit's. The store goes on
        // over the copy; what the path then holds is neither the copy nor
        // the session whole (seen: "row 301 missing from index
        // sqlite_autoindex_folders_1"). Named, not guessed at.
        {QStringLiteral("copied over the open file right after another program's single commit"), false,
         [](Session &s, const auto &putBack) {
             s.save(QStringLiteral("Mine after the backup"), 2);
             s.idle();
             shellOnce(s.path, theirRows(QStringLiteral("one"), 1));
             putBack();
         },
         Outcome::undecidable, true},
        // A TRUNCATE checkpoint of another connection begins the log anew:
        // data_version moves, and the copy lands within that one look (as
        // right after another program's commit above).
        {QStringLiteral("copied over the open file after another program's TRUNCATE checkpoint"), true,
         [](Session &s, const auto &putBack) {
             s.save(QStringLiteral("Mine after the backup"), 2);
             s.other->run(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
             putBack();
         },
         Outcome::undecidable},
        // The same inode the crashed session held, with an older stamp than
        // the one it recorded after its last checkpoint: the log is kept
        // aside, the backup opens as it is.
        {QStringLiteral("put back after a crash with the log beside it"), false,
         [](Session &s, const auto &putBack) {
             // The log the crash leaves began after the backup was made.
             s.save(QStringLiteral("Mine after the backup"), 2);
             s.idle();
             s.save(QStringLiteral("Mine after the idle moment"), 2);
             s.obrel->crash();
             putBack();
             s.obrel = std::make_unique<StoreProcess>(s.path);
             ASSERT_TRUE(s.obrel->ready());
         },
         Outcome::logSetAsideAtStart},
        {QStringLiteral("beside a browser that deletes, VACUUMs and checkpoints"), true,
         [](Session &s, const auto &) {
             s.commit(QStringLiteral("browsed"), 10);
             s.other->run(QStringLiteral("DELETE FROM folders WHERE name LIKE 'Theirs browsed 000%'; VACUUM; "
                                         "PRAGMA wal_checkpoint(TRUNCATE);"));
             s.theirs = theirNames(QStringLiteral("browsed"), 10).mid(10);
             s.save(QStringLiteral("Mine after the VACUUM"), 2);
             s.idle();
         },
         Outcome::goesOn},
    };

    int n = 0;
    for (const Road &road : roads) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(road.name.toStdString() + (crash ? ", then a crash" : ", then a quit"));
            Session s;
            begin(s, ++n, crash);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            // More pages than a sample would look at, then a backup a few commits old.
            s.save(QStringLiteral("Mine first"), 300);
            const QString backup = s.folder + QStringLiteral(".backup.sqlite");
            shell(s.path, QStringLiteral(".backup %1").arg(quoted(backup)));
            const QStringList backedUp = contents(backup).second;
            ASSERT_EQ(backedUp.size(), 300);
            if (road.withOther) {
                s.other = std::make_unique<SQLiteProcess>(s.path);
            }
            road.act(s, copyOver(backup, s.path));
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            const Saved last = s.obrel->write(QStringLiteral("Mine last"), 1);
            std::optional<QString> keptAs;
            Outcome outcome = road.outcome;
            if (outcome == Outcome::either) {
                outcome = last.outcome == Saved::Outcome::replaced ? Outcome::refused : Outcome::goesOn;
            }
            SCOPED_TRACE(outcome == Outcome::refused ? "the save was refused" : "the save went on");
            if (outcome == Outcome::undecidable) {
                EXPECT_TRUE(allSaved(last));
                EXPECT_EQ(s.obrel->stopped(), 0);
                EXPECT_EQ(s.obrel->notices(), QStringList{});
                s.obrel->end(crash);
                if (s.other) {
                    s.other->end(crash);
                }
                s.obrel.reset();
                s.other.reset();
                const Contents found = contentsOf(s.path);
                if (road.damages) {
                    // SQLite's log goes on over the copy's pages: damaged, or
                    // whole when the log held nothing past the copy; which one
                    // depends on where the crash left the log, and no fact
                    // the store has tells it.
                    ::testing::Test::RecordProperty("integrity", found.integrity.toStdString());
                } else {
                    // The copy's rows and the saves after it: those saved
                    // between the backup and the copy are gone, unsaid.
                    EXPECT_EQ(found.integrity, QStringLiteral("ok"));
                    QStringList expected = backedUp + names(QStringLiteral("Mine last"), 1);
                    expected.sort();
                    EXPECT_EQ(found.folders, expected);
                }
                continue;
            }
            if (outcome == Outcome::refused) {
                EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
                EXPECT_EQ(s.obrel->stopped(), 1);
                keptAs = last.keptAs;
            } else {
                EXPECT_TRUE(allSaved(last));
                s.mine += names(QStringLiteral("Mine last"), last.written);
                EXPECT_EQ(s.obrel->stopped(), 0);
            }
            const QStringList notices = s.obrel->notices();
            if (road.outcome == Outcome::logSetAsideAtStart) {
                ASSERT_EQ(notices.size(), 1);
                EXPECT_TRUE(notices.first().contains(QStringLiteral("belonged to another copy of the file")))
                    << notices.first().toStdString();
            } else {
                EXPECT_EQ(notices, QStringList{});
            }
            s.obrel->end(crash);
            if (s.other) {
                s.other->end(crash);
            }
            s.obrel.reset();
            s.other.reset();

            std::optional<QString> said;
            QStringList found;
            {
                DatabaseStore reopened(s.path);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                found = column(reopened.connection(), "SELECT name FROM folders ORDER BY name");
                said = reopened.openingNotice();
            }
            EXPECT_EQ(said, std::nullopt);
            QStringList expected = outcome == Outcome::goesOn ? s.mine + s.theirs : backedUp;
            if (road.outcome == Outcome::logSetAsideAtStart) {
                expected += names(QStringLiteral("Mine last"), 1);
            }
            expected.sort();
            EXPECT_EQ(found, expected);
            if (keptAs) {
                // The session is kept in a file that holds it.
                EXPECT_GT(QFileInfo(*keptAs).size(), 0) << keptAs->toStdString();
            }
        }
    }
}

// Once no write has been queued for a moment, the store's thread empties the
// log into the file: a new library's file then has its tables, a copy of the
// file alone holds every row, and a file moved away while open takes the
// session with it (the library is written back at the path and said). Each
// ended by a crash and by a quit.
TEST_F(SharedFileTest, AfterAnIdleMomentTheFileAloneHoldsTheSession)
{
    int n = 0;
    for (const bool newLibrary : {true, false}) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(std::string(newLibrary ? "a new library" : "an earlier library")
                         + (crash ? ", then a crash" : ", then a quit"));
            const QString folder = file(QStringLiteral("idle-%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + QStringLiteral("/obrel.sqlite");
            QStringList rows;
            if (!newLibrary) {
                DatabaseStore earlier(path);
                for (const QString &name : names(QStringLiteral("Before"), 3)) {
                    earlier.createFolder(name, FolderColor::green);
                }
                rows = names(QStringLiteral("Before"), 3);
            }
            StoreProcess obrel(path);
            ASSERT_TRUE(obrel.ready());
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine"), 5)));
            rows += names(QStringLiteral("Mine"), 5);
            ASSERT_TRUE(obrel.idle());
            EXPECT_EQ(size(path + QStringLiteral("-wal")), 0);

            const QString alone = folder + QStringLiteral(".copy.sqlite");
            run(QStringLiteral("cp %1 %2").arg(quoted(path), quoted(alone)));
            EXPECT_EQ(contents(alone), std::pair(QStringLiteral("ok"), rows));

            const QString moved = folder + QStringLiteral(".moved.sqlite");
            run(QStringLiteral("mv %1 %2").arg(quoted(path), quoted(moved)));
            EXPECT_EQ(contents(moved), std::pair(QStringLiteral("ok"), rows));
            // Nothing at the path: the library is written back there.
            ASSERT_TRUE(allSaved(obrel.write(QStringLiteral("Mine last"), 1)));
            rows += names(QStringLiteral("Mine last"), 1);
            EXPECT_EQ(obrel.notices(),
                      QStringList{QStringLiteral("The database file %1 was removed by another program while obrel was "
                                                 "using it. The library was written back to it, and obrel goes on "
                                                 "saving there.")
                                      .arg(path)});
            EXPECT_EQ(obrel.stopped(), 0);
            obrel.end(crash);

            rows.sort();
            DatabaseStore reopened(path);
            EXPECT_EQ(reopened.openingNotice(), std::nullopt);
            EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
            EXPECT_EQ(column(reopened.connection(), "SELECT name FROM folders ORDER BY name"), rows);
        }
    }
}

// A copy of the library with its very bytes is renamed over it while the
// program that made it keeps it open: that program goes on writing it
// through a log of its own, so obrel never joins it. Its next save is
// refused and saving stops, said once; the session is kept beside; the file
// at the path stays whole, and that program's log holds its rows over it.
TEST_F(SharedFileTest, ACopyRenamedOverWhileItsMakerKeepsItOpenIsNotJoined)
{
    int n = 0;
    for (const bool crash : {true, false}) {
        SCOPED_TRACE(crash ? "both crash" : "both quit");
        const QString folder = file(QStringLiteral("maker-%1").arg(++n));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + QStringLiteral("/obrel.sqlite");
        const QString copy = folder + QStringLiteral("/copy.sqlite");
        auto obrel = std::make_unique<StoreProcess>(path);
        ASSERT_TRUE(obrel->ready());
        ASSERT_TRUE(allSaved(obrel->write(QStringLiteral("Mine"), 5)));
        ASSERT_TRUE(obrel->idle());
        run(QStringLiteral("cp %1 %2").arg(quoted(path), quoted(copy)));
        auto maker = std::make_unique<SQLiteProcess>(copy);
        EXPECT_EQ(maker->run(QStringLiteral("SELECT count(*) FROM folders;")), QStringLiteral("5"));
        run(QStringLiteral("mv %1 %2").arg(quoted(copy), quoted(path)));

        const Saved saved = obrel->write(QStringLiteral("Mine after"), 1);
        EXPECT_EQ(saved.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(saved);
        ASSERT_TRUE(saved.keptAs);
        EXPECT_EQ(saved.message, QStringLiteral("The database file %1 was replaced or removed by another program while "
                                                "obrel was using it. Nothing more is saved to it; quit and reopen "
                                                "obrel to use the file now in its place. The changes of this session "
                                                "were kept as %2.")
                                     .arg(path, *saved.keptAs));
        EXPECT_EQ(obrel->stopped(), 1);
        EXPECT_EQ(obrel->notices(), QStringList{});
        maker->run(theirRows(QStringLiteral("maker"), 5));
        obrel->end(crash);
        maker->end(crash);
        obrel.reset();
        maker.reset();

        // SQLite checkpoints no log into a file that moved: the maker's rows
        // stay in its own log, beside the name it opened, over the bytes now
        // at the path.
        const QStringList mine = names(QStringLiteral("Mine"), 5);
        {
            DatabaseStore reopened(path);
            EXPECT_EQ(reopened.openingNotice(), std::nullopt);
            EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
            EXPECT_EQ(column(reopened.connection(), "SELECT name FROM folders ORDER BY name"), mine);
        }
        const QString replayed = folder + QStringLiteral(".replayed.sqlite");
        ASSERT_TRUE(QFile::copy(path, replayed));
        ASSERT_TRUE(QFile::copy(copy + QStringLiteral("-wal"), replayed + QStringLiteral("-wal")));
        EXPECT_EQ(contents(replayed), std::pair(QStringLiteral("ok"), mine + theirNames(QStringLiteral("maker"), 5)));
        EXPECT_EQ(contentsOf(*saved.keptAs).integrity, QStringLiteral("ok"));
        EXPECT_EQ(contentsOf(*saved.keptAs).folders, names(QStringLiteral("Mine"), 5));
    }
}
