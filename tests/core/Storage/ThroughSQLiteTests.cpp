// What another program does to the open library through SQLite (a restore,
// the backup API writing into it, a user_version or application_id of its
// own, a reader that holds it from before the start) goes on as SQLite has
// it: saving never stops, nothing is said, every row stays. A copy of this
// start that another program edited and put over the file is told apart:
// it stays whole, the session is kept beside and said. obrel's store and the
// other programs are processes of their own, on real files; each road ends
// in a crash and in a quit, and a next start.
#include "ProgramsBeside.h"
#include "StorageFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

using namespace obrel;
using namespace obrel::test;

namespace through {

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

struct Session {
    QString folder;
    QString path;
    // The file as the idle moment left it, and a copy of it elsewhere.
    QString atIdle;
    QString copy;
    std::unique_ptr<StoreProcess> obrel;
    // Every row the path holds at the end, and every row of the session's
    // own that is to be found somewhere.
    QStringList atPath;
    QStringList mine;
    // What the store said, in order.
    QStringList said;
    // Saving stops at the next save; the session is kept beside unless
    // every row of it is in the file that took its place.
    bool stops = false;
    bool keeps = true;

    void save(const QString &prefix, int count)
    {
        const Saved saved = obrel->write(prefix, count);
        EXPECT_TRUE(allSaved(saved)) << prefix.toStdString();
        atPath += names(prefix, saved.written);
        mine += names(prefix, saved.written);
    }
    void idle() { EXPECT_TRUE(obrel->idle()); }
    // Killed, and started again: the start says nothing.
    void crashAndStart()
    {
        obrel->crash();
        obrel = std::make_unique<StoreProcess>(path);
        ASSERT_TRUE(obrel->ready());
    }
    // Rows another program commits, one transaction.
    void theirs(const QString &tag, int count, const QString &file)
    {
        shellOnce(file, theirRows(tag, count));
        if (file == path) {
            atPath += theirNames(tag, count);
        }
    }
};

// A copy of the file as it is, edited by the sqlite3 shell: rows that grow
// it (SQLite writes page 1), or a name changed in place (page 1 as it was).
void editCopy(Session &s, bool pageOne)
{
    run(QStringLiteral("cp %1 %2").arg(quoted(s.path), quoted(s.copy)));
    shellOnce(s.copy, pageOne ? theirRows(QStringLiteral("edited"), 40, 0, 2000)
                              : QStringLiteral("UPDATE folders SET name = 'Edited 00' WHERE name = 'Before 00';"));
    // Read before it is put at the path: the shared memory there is still
    // the open file's.
    s.atPath = contentsOf(s.copy).folders;
    EXPECT_EQ(contentsOf(s.copy).integrity, QStringLiteral("ok"));
}

} // namespace through

TEST(ThroughSQLiteTest, WhatCameThroughSQLiteGoesOnAndAnEditedCopyIsToldApart)
{
    using through::Session;
    using through::editCopy;
    struct Road {
        QString name;
        std::function<void(Session &)> act;
        // A reader holds the library as the start begins.
        bool readerAtStart = false;
    };
    // The backup API writing the file as it was at the idle moment into the
    // open library: the rows saved since are undone, as the user asked.
    const auto restoreIdle = [](Session &s, const QString &how) {
        s.save(QStringLiteral("Mine undone by the restore"), 2);
        s.atPath = contentsOf(s.atIdle).folders;
        s.mine.removeIf([](const QString &name) { return name.startsWith(QLatin1String("Mine undone")); });
        if (how == QLatin1String("restore")) {
            shellOnce(s.path, QStringLiteral(".restore %1").arg(quoted(s.atIdle)));
        } else {
            shellOnce(s.atIdle, QStringLiteral(".backup %1").arg(quoted(s.path)));
        }
    };
    const auto header = [](const char *pragma) {
        return [pragma](Session &s) { shellOnce(s.path, QStringLiteral("PRAGMA %1 = 4242;").arg(QLatin1String(pragma))); };
    };
    std::vector<Road> roads{
        {QStringLiteral(".restore into the open library, then the idle moment"),
         [&](Session &s) {
             restoreIdle(s, QStringLiteral("restore"));
             s.idle();
             s.save(QStringLiteral("Mine after the restore"), 2);
             s.idle();
         }},
        {QStringLiteral(".restore into the open library, then a crash"),
         [&](Session &s) {
             restoreIdle(s, QStringLiteral("restore"));
             s.save(QStringLiteral("Mine after the restore"), 2);
             s.crashAndStart();
         }},
        {QStringLiteral(".restore into the open library as the log's only commit, then a crash"),
         [&](Session &s) {
             restoreIdle(s, QStringLiteral("restore"));
             s.crashAndStart();
         }},
        {QStringLiteral(".restore into the open library while a reader reads, then the idle moment"),
         [&](Session &s) {
             SQLiteProcess reader(s.path);
             EXPECT_EQ(reader.run(QStringLiteral("BEGIN; SELECT count(*) FROM folders;")), QStringLiteral("9"));
             restoreIdle(s, QStringLiteral("restore"));
             s.save(QStringLiteral("Mine after the restore"), 2);
             s.idle();
             EXPECT_EQ(reader.run(QStringLiteral("SELECT count(*) FROM folders; COMMIT;")), QStringLiteral("9"));
             reader.quit();
             s.idle();
             s.save(QStringLiteral("Mine after the reader"), 1);
         }},
        {QStringLiteral("another process's backup API into the open library, then the idle moment"),
         [&](Session &s) {
             restoreIdle(s, QStringLiteral("backup"));
             s.idle();
             s.save(QStringLiteral("Mine after the restore"), 2);
         }},
        {QStringLiteral("another process's backup API into the open library, then a crash"),
         [&](Session &s) {
             restoreIdle(s, QStringLiteral("backup"));
             s.save(QStringLiteral("Mine after the restore"), 2);
             s.crashAndStart();
         }},
        {QStringLiteral("another program's rows, user_version and checkpoint, then a save"),
         [&](Session &s) {
             s.theirs(QStringLiteral("rows"), 3, s.path);
             shellOnce(s.path, QStringLiteral("PRAGMA user_version = 4242; PRAGMA wal_checkpoint;"));
             s.save(QStringLiteral("Mine after theirs"), 2);
             s.idle();
         }},
        {QStringLiteral("a reader that held the library at the start reads again after two idle moments"),
         [&](Session &s) {
             s.save(QStringLiteral("Mine while it reads"), 2);
             s.idle();
             s.save(QStringLiteral("Mine while it reads on"), 1);
             s.idle();
         },
         true},
        {QStringLiteral("a copy of this start given rows by sqlite3, renamed over the open library"),
         [&](Session &s) {
             editCopy(s, true);
             run(QStringLiteral("mv %1 %2").arg(quoted(s.copy), quoted(s.path)));
             s.stops = true;
         }},
        {QStringLiteral("a copy of this start with a name changed by sqlite3, renamed over the open library"),
         [&](Session &s) {
             editCopy(s, false);
             run(QStringLiteral("mv %1 %2").arg(quoted(s.copy), quoted(s.path)));
             // The file at the path is compared off the store's thread; the
             // save meanwhile goes into the session's log, kept with it.
             const Saved saved = s.obrel->write(QStringLiteral("Mine as it is compared"), 1);
             s.mine += names(QStringLiteral("Mine as it is compared"), saved.written);
             s.idle();
             s.stops = true;
         }},
        {QStringLiteral("a copy of this start given rows by sqlite3, copied over the open library in place"),
         [&](Session &s) {
             s.save(QStringLiteral("Mine before the copy"), 2);
             editCopy(s, true);
             run(QStringLiteral("cp %1 %2").arg(quoted(s.copy), quoted(s.path)));
             s.stops = true;
         }},
    };

    // Another program commits (new numbers, or rows) and checkpoints, then
    // begins the log anew with a further commit (rows, with no page 1 in the
    // new log, or new numbers, with one).
    const auto theirLogAnew = [](Session &s, bool numbersFirst, const QString &tag) {
        const QString numbers = QStringLiteral("PRAGMA user_version = 4242;");
        const QString rows = theirRows(tag, 3);
        const QByteArray salts = logSalts(s.path);
        shellOnce(s.path, (numbersFirst ? numbers : rows) + QStringLiteral(" PRAGMA wal_checkpoint;"));
        shellOnce(s.path, numbersFirst ? rows : numbers);
        ASSERT_NE(logSalts(s.path), salts) << "the log never began anew";
    };
    // All before the store looks again: page 1 came through SQLite.
    for (const bool numbersFirst : {true, false}) {
        roads.push_back(
            {QStringLiteral("another program's %1, its checkpoint, then its %2 beginning the log anew")
                 .arg(numbersFirst ? QStringLiteral("user_version") : QStringLiteral("rows"),
                      numbersFirst ? QStringLiteral("rows") : QStringLiteral("user_version")),
             [=](Session &s) {
                 s.save(QStringLiteral("Mine before theirs"), 2);
                 theirLogAnew(s, numbersFirst, QStringLiteral("checkpointed"));
                 s.atPath += theirNames(QStringLiteral("checkpointed"), 3);
                 s.save(QStringLiteral("Mine after theirs"), 2);
                 s.idle();
                 s.save(QStringLiteral("Mine after the idle moment"), 1);
             }});
    }
    // A copy of this start given rows by sqlite3, copied over the open
    // library in place before the store looks: made before the store's last
    // saves, then another program began the log anew; or after them, then
    // another program began the log anew on page 1, or nothing more.
    enum class Then { theirLogAnew, theirLogAnewOnPageOne, nothing };
    for (const auto &[afterMine, then] : {std::pair{false, Then::theirLogAnew},
                                          std::pair{true, Then::theirLogAnewOnPageOne},
                                          std::pair{true, Then::nothing}}) {
        roads.push_back(
            {QStringLiteral("a copy of this start given rows by sqlite3 %1 the last save, copied over the open library "
                            "in place %2")
                 .arg(afterMine ? QStringLiteral("after") : QStringLiteral("before"),
                      then == Then::nothing ? QStringLiteral("with nothing else")
                                            : QStringLiteral("after another program began the log anew")),
             [=](Session &s) {
                 if (!afterMine) {
                     s.save(QStringLiteral("Mine before the copy"), 2);
                 }
                 editCopy(s, true);
                 if (then != Then::nothing) {
                     theirLogAnew(s, then == Then::theirLogAnew, QStringLiteral("over the copy"));
                 }
                 run(QStringLiteral("cp %1 %2").arg(quoted(s.copy), quoted(s.path)));
                 s.stops = true;
                 s.keeps = then != Then::nothing;
             }});
    }

    for (const char *pragma : {"user_version", "application_id"}) {
        const QString theirs = QStringLiteral("another program's ") + QLatin1String(pragma);
        roads.push_back({theirs + QStringLiteral(" as the log's first commit, then a crash"), [&, pragma](Session &s) {
                             header(pragma)(s);
                             s.crashAndStart();
                         }});
        roads.push_back({theirs + QStringLiteral(" as the log's first commit, a save, then a crash"),
                         [&, pragma](Session &s) {
                             header(pragma)(s);
                             s.save(QStringLiteral("Mine after theirs"), 2);
                             s.crashAndStart();
                         }});
        roads.push_back({theirs + QStringLiteral(" after a save, then the idle moment"), [&, pragma](Session &s) {
                             s.save(QStringLiteral("Mine before theirs"), 2);
                             header(pragma)(s);
                             s.idle();
                             s.save(QStringLiteral("Mine after theirs"), 2);
                             s.idle();
                         }});
    }

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int n = 0;
    for (const Road &road : roads) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(road.name.toStdString() + (crash ? ", ending in a crash" : ", ending in a quit"));
            Session s;
            s.folder = dir.filePath(QStringLiteral("road-%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(s.folder));
            s.path = s.folder + QStringLiteral("/obrel.sqlite");
            s.atIdle = dir.filePath(QStringLiteral("road-%1-at-the-idle-moment.sqlite").arg(n));
            s.copy = dir.filePath(QStringLiteral("road-%1-copy.sqlite").arg(n));
            {
                DatabaseStore earlier(s.path);
                for (const QString &name : names(QStringLiteral("Before"), 5)) {
                    earlier.createFolder(name, FolderColor::green);
                }
            }
            s.atPath = names(QStringLiteral("Before"), 5);
            std::unique_ptr<SQLiteProcess> reader;
            if (road.readerAtStart) {
                reader = std::make_unique<SQLiteProcess>(s.path);
                EXPECT_EQ(reader->run(QStringLiteral("BEGIN; SELECT count(*) FROM folders;")), QStringLiteral("5"));
            }
            s.obrel = std::make_unique<StoreProcess>(s.path);
            ASSERT_TRUE(s.obrel->ready());
            s.save(QStringLiteral("Mine first"), 4);
            s.idle();
            run(QStringLiteral("cp %1 %2").arg(quoted(s.path), quoted(s.atIdle)));
            road.act(s);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }
            if (reader) {
                EXPECT_EQ(reader->run(QStringLiteral("SELECT count(*) FROM folders; COMMIT;")), QStringLiteral("5"));
                reader->quit();
                reader.reset();
                s.save(QStringLiteral("Mine after the reader"), 1);
                s.idle();
            }

            const Saved last = s.obrel->write(QStringLiteral("Mine last"), 1);
            std::optional<QString> kept;
            if (s.stops) {
                EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
                EXPECT_EQ(last.written, 0);
                EXPECT_EQ(s.obrel->stopped(), 1);
                kept = last.keptAs;
                EXPECT_EQ(kept.has_value(), s.keeps);
                const QString stopped =
                    QStringLiteral("The database file %1 was replaced or removed by another program while obrel was "
                                   "using it. Nothing more is saved to it; quit and reopen obrel to use the file now "
                                   "in its place.")
                        .arg(s.path);
                // Copied over in place, only the log is left of the session:
                // what was already in the file went with it.
                const bool logOnly = kept.value_or(QString()).contains(QStringLiteral("-wal.replaced-"));
                const QString keptWords =
                    logOnly ? QStringLiteral(" The changes of this session already in the file are lost with it. "
                                             "Those saved since were kept as %1: a write-ahead log of the pages they "
                                             "changed, not a library that can be opened.")
                            : QStringLiteral(" The changes of this session were kept as %1.");
                EXPECT_EQ(last.message, s.keeps ? stopped + keptWords.arg(kept.value_or(QString())) : stopped);
            } else {
                EXPECT_TRUE(allSaved(last));
                s.atPath += names(QStringLiteral("Mine last"), last.written);
                s.mine += names(QStringLiteral("Mine last"), last.written);
                EXPECT_EQ(s.obrel->stopped(), 0);
            }
            EXPECT_EQ(s.obrel->notices(), QStringList{});
            s.obrel->end(crash);
            s.obrel.reset();

            // The next start says nothing, saves and ends the same way.
            StoreProcess next(s.path);
            ASSERT_TRUE(next.ready());
            EXPECT_EQ(next.notices(), QStringList{});
            const Saved atNext = next.write(QStringLiteral("Mine at the next start"), 3);
            EXPECT_TRUE(allSaved(atNext));
            s.atPath += names(QStringLiteral("Mine at the next start"), atNext.written);
            next.end(crash);

            // The path: whole, with exactly what it should hold.
            QStringList findable;
            {
                DatabaseStore reopened(s.path);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                findable = column(reopened.connection(), "SELECT name FROM folders ORDER BY name");
                EXPECT_EQ(findable, through::sorted(s.atPath));
                EXPECT_EQ(reopened.openingNotice(), std::nullopt);
            }
            // Every row of the session's own is at the path or in the one
            // place kept beside, which was said (reading it here leaves its
            // log beside it); nothing else lies beside.
            if (kept) {
                if (kept->contains(QLatin1String("-wal.replaced-"))) {
                    // A log kept aside: its rows over the file it went on from.
                    const QString replayed = dir.filePath(QStringLiteral("road-%1-replayed.sqlite").arg(n));
                    ASSERT_TRUE(QFile::copy(s.atIdle, replayed));
                    ASSERT_TRUE(QFile::copy(*kept, replayed + QStringLiteral("-wal")));
                    const Contents log = contentsOf(replayed);
                    EXPECT_EQ(log.integrity, QStringLiteral("ok"));
                    findable += log.folders;
                } else {
                    const Contents session = contentsOf(*kept);
                    EXPECT_EQ(session.integrity, QStringLiteral("ok"));
                    findable += session.folders;
                }
            }
            for (const QString &name : s.mine) {
                EXPECT_TRUE(findable.contains(name)) << name.toStdString() << " is lost";
            }
            QStringList beside = listing(s.folder);
            beside.removeIf([&](const QString &name) {
                return name == QLatin1String("obrel.sqlite") || name == QLatin1String("obrel.sqlite-lock")
                       || (kept && name.startsWith(QFileInfo(*kept).fileName()));
            });
            EXPECT_EQ(beside, QStringList{});
        }
    }
}
