// What another program does to the open library through SQLite (its own
// user_version or application_id, a checkpoint in any mode, a restore, a
// script that writes and truncates the log, a reader) goes on as SQLite has
// it: saving never stops, nothing is said, every row stays. A copy put over
// the file is what the kernel or page 1 says: renamed over with the very
// bytes, joined; with other bytes, or written into the same inode with older
// numbers, saving stops, the session is kept and said. After a crash, a copy
// renamed into place gets no log; one written into the same inode gets it,
// as SQLite does (no fact tells it apart). obrel's store and the other
// programs are processes of their own, on real files; each road ends in a
// crash and in a quit, and a next start.
#include "ProgramsBeside.h"
#include "StorageFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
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
    // A backup of the library as an earlier start left it, one of this
    // session after its first saves, and a place for a copy.
    QString earlier;
    QString ofThisSession;
    QString copy;
    // The file as a checkpoint left it: what a log kept aside goes on from.
    QString atCheckpoint;
    std::unique_ptr<StoreProcess> obrel;
    // Every row the path holds at the end, and every row of the session's
    // own that is to be found somewhere.
    QStringList atPath;
    QStringList mine;
    // What the store said, word for word, in order.
    QStringList said;
    // Saving stops at the next save.
    bool stops = false;

    void save(const QString &prefix, int count)
    {
        const Saved saved = obrel->write(prefix, count);
        EXPECT_TRUE(allSaved(saved)) << prefix.toStdString();
        atPath += names(prefix, saved.written);
        mine += names(prefix, saved.written);
    }
    // What SQLite's automatic checkpoint does in the store's connection.
    void checkpoint() { EXPECT_TRUE(obrel->idle()); }
    // Rows another program commits, one transaction, after `sql`.
    void theirs(const QString &tag, int count, const QString &sql = {})
    {
        shellOnce(path, sql + theirRows(tag, count));
        atPath += theirNames(tag, count);
    }
};

QString checkpointSql(const char *mode)
{
    return mode ? QStringLiteral("PRAGMA wal_checkpoint(%1);").arg(QLatin1String(mode)) : QString();
}

// A copy of the file as it is, given rows by the sqlite3 shell; what it holds.
QStringList editedCopy(const Session &s)
{
    run(QStringLiteral("cp %1 %2").arg(quoted(s.path), quoted(s.copy)));
    shellOnce(s.copy, theirRows(QStringLiteral("edited"), 40, 0, 2000));
    const Contents copy = contentsOf(s.copy);
    EXPECT_EQ(copy.integrity, QStringLiteral("ok"));
    return copy.folders;
}

// A script with its connection open that commits a 3 KB row argv[2] times
// into argv[1] and truncates the log after every third commit.
const char *const scriptWritingAndTruncating =
    "import sqlite3, sys\n"
    "db = sqlite3.connect(sys.argv[1], timeout=30, isolation_level=None)\n"
    "for i in range(int(sys.argv[2])):\n"
    "    db.execute(\"INSERT INTO folders VALUES ('theirs-script-' || ?, 'Theirs script ' || printf('%04d', ?), "
    "'red', 0, 't', hex(randomblob(1500)))\", (i, i))\n"
    "    if i % 3 == 2:\n"
    "        db.execute('PRAGMA wal_checkpoint(TRUNCATE)').fetchall()\n"
    "db.close()\n";

} // namespace through

TEST(ThroughSQLiteTest, WhatCameThroughSQLiteGoesOnAndACopyIsWhatAFactSays)
{
    using through::Session;
    struct Road {
        QString name;
        std::function<void(Session &)> act;
    };
    std::vector<Road> roads;
    const char *modes[] = {nullptr, "PASSIVE", "RESTART", "TRUNCATE"};
    const auto modeName = [](const char *mode) {
        return mode ? QStringLiteral("a %1 checkpoint").arg(QLatin1String(mode)) : QStringLiteral("no checkpoint");
    };

    // Another program's page 1 numbers, whatever they are (below the
    // store's counter, above it, an id of its own), then any checkpoint,
    // then rows of its own.
    const std::pair<const char *, int> numbers[] = {
        {"user_version", 0}, {"user_version", 1}, {"user_version", 5}, {"user_version", 4242}, {"application_id", 4242}};
    for (const auto &[pragma, value] : numbers) {
        for (const char *mode : modes) {
            roads.push_back({QStringLiteral("another program's %1 = %2, %3, then its rows")
                                 .arg(QLatin1String(pragma))
                                 .arg(value)
                                 .arg(modeName(mode)),
                             [=](Session &s) {
                                 s.save(QStringLiteral("Mine before theirs"), 2);
                                 s.theirs(QStringLiteral("rows"), 2,
                                          QStringLiteral("PRAGMA %1 = %2; ").arg(QLatin1String(pragma)).arg(value)
                                              + through::checkpointSql(mode));
                                 s.save(QStringLiteral("Mine after theirs"), 2);
                             }});
        }
    }
    // SQLite's own .restore of a backup into the open library: the rows
    // saved since are undone, as the user asked.
    for (const bool ofThisSession : {true, false}) {
        for (const char *mode : modes) {
            roads.push_back({QStringLiteral(".restore of a backup of %1, then %2")
                                 .arg(ofThisSession ? QStringLiteral("this session") : QStringLiteral("an earlier start"),
                                      modeName(mode)),
                             [=](Session &s) {
                                 s.save(QStringLiteral("Mine undone by the restore"), 2);
                                 const QString backup = ofThisSession ? s.ofThisSession : s.earlier;
                                 shellOnce(s.path, QStringLiteral(".restore %1").arg(quoted(backup)));
                                 if (mode) {
                                     shellOnce(s.path, through::checkpointSql(mode));
                                 }
                                 s.atPath = contentsOf(backup).folders;
                                 s.mine.removeIf([&](const QString &name) { return !s.atPath.contains(name); });
                                 s.save(QStringLiteral("Mine after the restore"), 2);
                             }});
        }
    }
    roads.push_back({QStringLiteral("a script with its connection open writing and truncating the log while obrel saves"),
                     [](Session &s) {
                         constexpr int rows = 60;
                         QProcess script;
                         script.start(QStringLiteral("python3"),
                                      {QStringLiteral("-c"), QString::fromLatin1(through::scriptWritingAndTruncating),
                                       s.path, QString::number(rows)});
                         ASSERT_TRUE(script.waitForStarted());
                         s.save(QStringLiteral("Mine while it writes"), 40);
                         ASSERT_TRUE(script.waitForFinished(120'000));
                         EXPECT_EQ(script.exitCode(), 0) << script.readAllStandardError().toStdString();
                         s.atPath += theirNames(QStringLiteral("script"), rows);
                         s.save(QStringLiteral("Mine after it"), 2);
                     }});
    roads.push_back({QStringLiteral("a reader holding a read transaction across saves and a checkpoint"), [](Session &s) {
                         SQLiteProcess reader(s.path);
                         EXPECT_EQ(reader.run(QStringLiteral("BEGIN; SELECT count(*) FROM folders;")),
                                   QStringLiteral("9"));
                         s.save(QStringLiteral("Mine while it reads"), 3);
                         s.checkpoint();
                         s.save(QStringLiteral("Mine while it reads on"), 3);
                         EXPECT_EQ(reader.run(QStringLiteral("SELECT count(*) FROM folders; COMMIT;")),
                                   QStringLiteral("9"));
                         reader.quit();
                         s.checkpoint();
                         s.save(QStringLiteral("Mine after the reader"), 2);
                     }});
    roads.push_back({QStringLiteral("a copy with the very bytes renamed over the open library"), [](Session &s) {
                         s.save(QStringLiteral("Mine before"), 2);
                         s.checkpoint();
                         run(QStringLiteral("cp -p %1 %1.sync && mv %1.sync %1").arg(quoted(s.path)));
                         s.save(QStringLiteral("Mine after"), 2);
                     }});
    roads.push_back({QStringLiteral("an edited copy renamed over the open library"), [](Session &s) {
                         s.save(QStringLiteral("Mine before the copy"), 2);
                         s.atPath = through::editedCopy(s);
                         run(QStringLiteral("mv %1 %2").arg(quoted(s.copy), quoted(s.path)));
                         s.stops = true;
                     }});
    // Written into the same inode with page 1 as this start stamped it
    // before the store's later commits and checkpoint: bytes copied over
    // the file outside SQLite.
    roads.push_back({QStringLiteral("an edited copy written over the open library in place"), [](Session &s) {
                         const QStringList copyRows = through::editedCopy(s);
                         s.save(QStringLiteral("Mine after the copy was made"), 2);
                         s.checkpoint();
                         run(QStringLiteral("cp %1 %2").arg(quoted(s.path), quoted(s.atCheckpoint)));
                         // Looked at: page 1 as the checkpoint left it is what the store last saw.
                         s.save(QStringLiteral("Mine after the checkpoint"), 1);
                         run(QStringLiteral("cp %1 %2").arg(quoted(s.copy), quoted(s.path)));
                         s.atPath = copyRows;
                         s.stops = true;
                     }});
    // After a crash, a backup of this session put in the file's place with
    // the crash's log beside it.
    for (const bool byRename : {true, false}) {
        roads.push_back(
            {QStringLiteral("a backup put back after a crash by %1").arg(byRename ? QStringLiteral("rename")
                                                                                 : QStringLiteral("cp")),
             [=](Session &s) {
                 s.save(QStringLiteral("Mine before the crash"), 3);
                 s.obrel->crash();
                 ASSERT_GT(QFileInfo(s.path + QStringLiteral("-wal")).size(), 0);
                 run(QString::fromLatin1(byRename ? "cp %1 %2.t && mv %2.t %2" : "cp %1 %2")
                         .arg(quoted(s.ofThisSession), quoted(s.path)));
                 s.obrel = std::make_unique<StoreProcess>(s.path);
                 ASSERT_TRUE(s.obrel->ready());
                 if (byRename) {
                     // Another inode than the crashed session held: its log
                     // is kept aside, untouched, and said.
                     const QStringList aside =
                         QDir(s.folder).entryList({QStringLiteral("obrel.sqlite-wal.replaced-*")}, QDir::Files);
                     ASSERT_EQ(aside.size(), 1);
                     s.said.append(QStringLiteral("The write-ahead log beside the database file %1 belonged to "
                                                  "another copy of the file and was not applied to it. It was kept "
                                                  "as %2.")
                                       .arg(s.path, s.folder + QLatin1Char('/') + aside.first()));
                     s.atPath = contentsOf(s.ofThisSession).folders;
                 }
                 // By cp, the same inode: no fact tells the backup from the
                 // file the log was written over, and SQLite replays the log
                 // into it, as it would without obrel. The backup holds the
                 // pages the log went on from (the store checkpointed just
                 // before it was made), so the user finds the crashed
                 // session's rows; a copy of any other moment would get the
                 // log's pages over pages it does not go with.
                 s.save(QStringLiteral("Mine after the start"), 2);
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
            const QString beside = dir.filePath(QStringLiteral("road-%1-").arg(n));
            s.earlier = beside + QStringLiteral("earlier.sqlite");
            s.ofThisSession = beside + QStringLiteral("this-session.sqlite");
            s.copy = beside + QStringLiteral("copy.sqlite");
            s.atCheckpoint = beside + QStringLiteral("at-the-checkpoint.sqlite");
            {
                DatabaseStore earlier(s.path);
                for (const QString &name : names(QStringLiteral("Before"), 5)) {
                    earlier.createFolder(name, FolderColor::green);
                }
            }
            run(QStringLiteral("cp %1 %2").arg(quoted(s.path), quoted(s.earlier)));
            s.atPath = names(QStringLiteral("Before"), 5);
            s.obrel = std::make_unique<StoreProcess>(s.path);
            ASSERT_TRUE(s.obrel->ready());
            s.save(QStringLiteral("Mine first"), 4);
            s.checkpoint();
            run(QStringLiteral("cp %1 %2").arg(quoted(s.path), quoted(s.atCheckpoint)));
            shellOnce(s.path, QStringLiteral(".backup %1").arg(quoted(s.ofThisSession)));
            road.act(s);
            if (::testing::Test::HasFatalFailure()) {
                return;
            }

            const Saved last = s.obrel->write(QStringLiteral("Mine last"), 1);
            std::optional<QString> kept;
            if (s.stops) {
                EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
                EXPECT_EQ(last.written, 0);
                EXPECT_EQ(s.obrel->stopped(), 1);
                kept = last.keptAs;
                EXPECT_TRUE(kept.has_value());
                const QString stopped =
                    QStringLiteral("The database file %1 was replaced or removed by another program while obrel was "
                                   "using it. Nothing more is saved to it; quit and reopen obrel to use the file now "
                                   "in its place.")
                        .arg(s.path);
                // Written into the same inode, only the log is left of the
                // session: what was already in the file went with it.
                const bool logOnly = kept.value_or(QString()).contains(QStringLiteral("-wal.replaced-"));
                const QString keptWords =
                    logOnly ? QStringLiteral(" The changes of this session already in the file are lost with it. "
                                             "Those saved since were kept as %1: a write-ahead log of the pages they "
                                             "changed, not a library that can be opened.")
                            : QStringLiteral(" The changes of this session were kept as %1.");
                EXPECT_EQ(last.message, stopped + keptWords.arg(kept.value_or(QString())));
                if (!logOnly) {
                    EXPECT_TRUE(QFileInfo(kept.value_or(QString())).fileName().startsWith(
                        QStringLiteral("obrel (changes kept ")))
                        << kept.value_or(QString()).toStdString();
                }
            } else {
                EXPECT_TRUE(allSaved(last));
                s.atPath += names(QStringLiteral("Mine last"), last.written);
                s.mine += names(QStringLiteral("Mine last"), last.written);
                EXPECT_EQ(s.obrel->stopped(), 0);
            }
            EXPECT_EQ(s.obrel->notices(), s.said);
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
            // place kept beside, which was said; nothing else lies beside.
            QStringList keptBeside =
                QDir(s.folder).entryList({QStringLiteral("*changes kept*"), QStringLiteral("*-wal.replaced-*")}, QDir::Files);
            if (kept) {
                EXPECT_EQ(keptBeside, QStringList{QFileInfo(*kept).fileName()});
            }
            for (const QString &name : keptBeside) {
                const QString path = s.folder + QLatin1Char('/') + name;
                if (name.contains(QLatin1String("-wal.replaced-"))) {
                    // A log kept aside: its rows over the file it went on from.
                    const QString replayed = beside + QStringLiteral("replayed.sqlite");
                    QFile::remove(replayed);
                    ASSERT_TRUE(QFile::copy(s.atCheckpoint, replayed));
                    ASSERT_TRUE(QFile::copy(path, replayed + QStringLiteral("-wal")));
                    const Contents log = contentsOf(replayed);
                    EXPECT_EQ(log.integrity, QStringLiteral("ok"));
                    findable += log.folders;
                } else {
                    const Contents session = contentsOf(path);
                    EXPECT_EQ(session.integrity, QStringLiteral("ok"));
                    findable += session.folders;
                }
            }
            for (const QString &name : s.mine) {
                EXPECT_TRUE(findable.contains(name)) << name.toStdString() << " is lost";
            }
            QStringList left = listing(s.folder);
            left.removeIf([&](const QString &name) {
                return name == QLatin1String("obrel.sqlite") || name == QLatin1String("obrel.sqlite-lock")
                       || std::any_of(keptBeside.cbegin(), keptBeside.cend(),
                                      [&](const QString &kept) { return name.startsWith(kept); });
            });
            EXPECT_EQ(left, QStringList{});
        }
    }
}
