// Two copies of one library that went on at different starts, and the
// session written back or kept beside when its file goes: obrel's store in
// processes of its own, ended by a crash, a kill or a quit, on real files.
#include "ProgramsBeside.h"
#include "StorageFixture.h"

#include "Storage/DatabaseStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>
#include <vector>

using namespace obrel;
using namespace obrel::test;

namespace {

using KeepStep = DatabaseStore::KeepStep;

const char *stepName(KeepStep step)
{
    switch (step) {
    case KeepStep::copying: return "while it copies";
    case KeepStep::copied: return "once the copy is whole";
    case KeepStep::placed: return "once the copy is renamed where it goes";
    case KeepStep::said: return "once it is said";
    }
    return "";
}

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList subtracted(QStringList from, const QStringList &what)
{
    from.removeIf([&what](const QString &name) { return what.contains(name); });
    return from;
}

class CopiesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    // The rows a log kept aside holds beyond the file it went on from (the
    // test's own copy of that file): replayed onto a copy of it.
    QStringList rowsOfLog(const QString &log, const QString &base)
    {
        const QString file = dir.filePath(QStringLiteral("replayed.sqlite"));
        for (const char *suffix : {"", "-wal", "-shm"}) {
            QFile::remove(file + QLatin1String(suffix));
        }
        EXPECT_TRUE(QFile::copy(base, file));
        EXPECT_TRUE(QFile::copy(log, file + QStringLiteral("-wal")));
        QStringList rows;
        {
            SQLite::Database db(file.toStdString(), SQLite::OPEN_READWRITE);
            EXPECT_EQ(scalar(db, "PRAGMA integrity_check"), QStringLiteral("ok")) << log.toStdString();
            rows = column(db, "SELECT name FROM folders ORDER BY name");
        }
        return subtracted(rows, contentsOf(base).folders);
    }

    QTemporaryDir dir;
};

} // namespace

// The library here goes on at one start while a copy of it goes on at
// another (edited on a second machine, or elsewhere, a little or a lot); the
// copy then comes back: renamed over the open library, copied over it in
// place, or put back after a crash. The copy is never taken for this
// history: it stays whole with exactly its rows, and this session's rows are
// kept beside, said. A backup taken within this start goes on as the same
// history. The library removed, or another renamed over it, while open: a
// kill at every step of writing the session back or keeping it beside
// leaves every committed row findable, and the next start says where.
// Every road ends in a crash and in a quit.
TEST_F(CopiesTest, EveryRoadOfTwoCopiesOrAWriteBackKeepsEveryRowAndSaysWhere)
{
    // Where the other copy comes from.
    enum class Source {
        none,
        // Copied before this start and edited at another: a few folders, or
        // as many commits as this session made before its idle moment, or a
        // few and a great many rows besides.
        divergedSmall,
        divergedEqualCounter,
        divergedLarge,
        // Copied from this start's file after its idle moment.
        backupOfThisStart,
        // Copied one commit before the start before this one ended.
        olderBackup,
        // Another library.
        another,
    };
    enum class Event {
        renamedOver,
        copiedInPlace,
        // This start crashes with its log beside the file; then the copy is
        // copied or renamed over the file.
        putBackAfterCrash,
        renamedBackAfterCrash,
        crash,
        removed,
    };
    // What the path holds at the end, beside the next start's rows.
    enum class AtPath { theCopy, everything, nothingElse };
    struct Road {
        QString name;
        Source source;
        Event event;
        AtPath atPath;
        // What the next start says; empty: nothing.
        QStringList nextStartSays = {};
        std::optional<KeepStep> killAt = std::nullopt;
        // A reader holds the file as this start begins: its first
        // checkpoint is stopped.
        bool readerAtStart = false;
        // The session's rows up to its idle moment lay only in the bytes
        // the copy overwrote or in the file that went (the user's doing):
        // only the log's are still to be found.
        bool onlyTheLogsRows = false;
    };
    const QString logAside = QStringLiteral("belonged to another copy of the file and was not applied to it");
    std::vector<Road> roads{
        {QStringLiteral("a copy edited a little at another start, renamed over the open library"), Source::divergedSmall,
         Event::renamedOver, AtPath::theCopy},
        {QStringLiteral("a copy edited a lot at another start, renamed over the open library"), Source::divergedLarge,
         Event::renamedOver, AtPath::theCopy},
        {QStringLiteral("a copy edited a little at another start, copied over the open library in place"),
         Source::divergedSmall, Event::copiedInPlace, AtPath::theCopy, {}, std::nullopt, false, true},
        {QStringLiteral("a copy edited a lot at another start, copied over the open library in place"),
         Source::divergedLarge, Event::copiedInPlace, AtPath::theCopy, {}, std::nullopt, false, true},
        {QStringLiteral("a copy with as many commits as this start before its idle moment, renamed over it"),
         Source::divergedEqualCounter, Event::renamedOver, AtPath::theCopy},
        {QStringLiteral("a copy with as many commits as this start before its idle moment, copied over it in place"),
         Source::divergedEqualCounter, Event::copiedInPlace, AtPath::theCopy, {}, std::nullopt, false, true},
        // Copied back into the same inode after a crash: page 1 bears
        // another stamp than the one the crashed start recorded after its
        // last checkpoint, so its log is kept aside untouched and said, and
        // the copy opens as it is. The session's rows up to its idle moment
        // lay in the bytes the copy overwrote (the user's doing).
        {QStringLiteral("a copy edited a little at another start, copied back after a crash"), Source::divergedSmall,
         Event::putBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, false, true},
        {QStringLiteral("a copy edited a lot at another start, renamed back after a crash"), Source::divergedLarge,
         Event::renamedBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, false, true},
        // No checkpoint of the crashed start passed the reader: every row of
        // it is in the log kept aside.
        {QStringLiteral("a copy edited at another start, copied back after a crash of a start whose first checkpoint "
                        "a reader stopped"),
         Source::divergedSmall, Event::putBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, true},
        {QStringLiteral("a backup one commit older than this start, copied back after a crash of a start whose "
                        "first checkpoint a reader stopped"),
         Source::olderBackup, Event::putBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, true},
        {QStringLiteral("a crash of a start whose first checkpoint a reader stopped"), Source::none, Event::crash,
         AtPath::everything, {}, std::nullopt, true},
        {QStringLiteral("a backup of this start copied over the open library in place"), Source::backupOfThisStart,
         Event::copiedInPlace, AtPath::everything},
        {QStringLiteral("a backup of this start renamed over the open library"), Source::backupOfThisStart,
         Event::renamedOver, AtPath::everything},
        {QStringLiteral("a backup of this start copied back after a crash"), Source::backupOfThisStart,
         Event::putBackAfterCrash, AtPath::everything},
    };
    for (const KeepStep step :
         {KeepStep::copying, KeepStep::copied, KeepStep::placed, KeepStep::said}) {
        const bool cutOff = step == KeepStep::copying;
        QStringList says;
        if (cutOff) {
            says = {logAside, QStringLiteral("A new, empty library was made")};
        } else if (step == KeepStep::copied) {
            says = {QStringLiteral("The library it had written was put in its place.")};
        } else {
            // Killed once said, before the event loop told it: the next
            // start says it.
            says = {QStringLiteral("The library was written back to it.")};
        }
        roads.push_back({QStringLiteral("the library removed, a kill ") + QLatin1String(stepName(step)),
                         Source::none, Event::removed, cutOff ? AtPath::nothingElse : AtPath::everything, says, step,
                         false, cutOff});
        says.clear();
        if (cutOff || step == KeepStep::copied || step == KeepStep::placed) {
            says.append(logAside);
        }
        if (step == KeepStep::copied) {
            says.append(QStringLiteral("The copy was kept as"));
        } else if (step == KeepStep::placed || step == KeepStep::said) {
            says.append(QStringLiteral("The changes of that session were kept as"));
        }
        roads.push_back({QStringLiteral("another library renamed over the open one, a kill ") +
                             QLatin1String(stepName(step)),
                         Source::another, Event::renamedOver, AtPath::theCopy, says, step, false, cutOff});
    }

    int n = 0;
    for (const Road &road : roads) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(road.name.toStdString() + (crash ? ", ending in a crash" : ", ending in a quit"));
            const QString folder = dir.filePath(QStringLiteral("road-%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + QStringLiteral("/obrel.sqlite");
            const QString copy = dir.filePath(QStringLiteral("road-%1-elsewhere.sqlite").arg(n));
            const QString floor = dir.filePath(QStringLiteral("road-%1-at-the-idle-moment.sqlite").arg(n));
            // A library that an earlier start left.
            const QStringList before = names(QStringLiteral("Before"), 5);
            {
                DatabaseStore earlier(path);
                for (const QString &name : before) {
                    if (road.source == Source::olderBackup && name == before.last()) {
                        earlier.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
                        run(QStringLiteral("cp %1 %2").arg(quoted(path), quoted(copy)));
                    }
                    earlier.createFolder(name, FolderColor::green);
                }
            }
            if (road.source == Source::divergedSmall || road.source == Source::divergedEqualCounter
                || road.source == Source::divergedLarge) {
                run(QStringLiteral("cp %1 %2").arg(quoted(path), quoted(copy)));
            }

            std::unique_ptr<SQLiteProcess> reader;
            if (road.readerAtStart) {
                reader = std::make_unique<SQLiteProcess>(path);
                EXPECT_EQ(reader->run(QStringLiteral("BEGIN; SELECT count(*) FROM folders;")), QStringLiteral("5"));
            }
            auto obrel = std::make_unique<StoreProcess>(path, road.killAt);
            ASSERT_TRUE(obrel->ready());
            QStringList mine;
            QStringList said;
            const auto save = [&](StoreProcess &store, const QString &prefix, int count) {
                const Saved saved = store.write(prefix, count);
                EXPECT_TRUE(allSaved(saved)) << prefix.toStdString();
                mine += names(prefix, saved.written);
            };
            save(*obrel, QStringLiteral("Mine first"), 4);
            ASSERT_TRUE(obrel->idle());
            run(QStringLiteral("cp %1 %2").arg(quoted(path), quoted(floor)));
            const QStringList sinceIdle = names(QStringLiteral("Mine since the idle moment"), 4);
            if (road.source != Source::divergedEqualCounter) {
                save(*obrel, QStringLiteral("Mine since the idle moment"), 4);
            }
            if (reader) {
                reader->run(QStringLiteral("COMMIT;"));
                reader->quit();
                reader.reset();
                save(*obrel, QStringLiteral("Mine after the reader"), 1);
            }

            // The other copy goes on at a start of its own.
            switch (road.source) {
            case Source::none:
            case Source::olderBackup:
                break;
            case Source::divergedSmall:
            case Source::divergedEqualCounter:
            case Source::divergedLarge: {
                DatabaseStore elsewhere(copy);
                const int commits = road.source == Source::divergedEqualCounter ? 4 : 6;
                for (const QString &name : names(QStringLiteral("Theirs"), commits)) {
                    elsewhere.createFolder(name, FolderColor::blue);
                }
                if (road.source == Source::divergedLarge) {
                    elsewhere.connection().exec(theirRows(QStringLiteral("large"), 1200, 0, 2000).toStdString());
                }
                break;
            }
            case Source::backupOfThisStart:
                run(QStringLiteral("cp %1 %2").arg(quoted(floor), quoted(copy)));
                break;
            case Source::another: {
                DatabaseStore another(copy);
                for (const QString &name : names(QStringLiteral("Another's"), 3)) {
                    another.createFolder(name, FolderColor::blue);
                }
                break;
            }
            }
            const QStringList copysRows = road.source == Source::none ? QStringList() : contentsOf(copy).folders;

            const QString renameCopyOver = QStringLiteral("cp %1 %2.sync && mv %2.sync %2").arg(quoted(copy), quoted(path));
            switch (road.event) {
            case Event::renamedOver:
                run(renameCopyOver);
                break;
            case Event::copiedInPlace:
                run(QStringLiteral("cp %1 %2").arg(quoted(copy), quoted(path)));
                break;
            case Event::putBackAfterCrash:
                obrel->crash();
                run(QStringLiteral("cp %1 %2").arg(quoted(copy), quoted(path)));
                break;
            case Event::renamedBackAfterCrash:
                obrel->crash();
                run(renameCopyOver);
                break;
            case Event::crash:
                obrel->crash();
                break;
            case Event::removed:
                ASSERT_TRUE(QFile::remove(path));
                break;
            }
            if (obrel->running()) {
                const Saved last = obrel->write(QStringLiteral("Mine last"), 1);
                if (road.killAt) {
                    EXPECT_EQ(last.message, QStringLiteral("the store process is gone"))
                        << ::testing::PrintToString(last);
                    obrel->crash();
                } else if (road.atPath == AtPath::everything) {
                    EXPECT_TRUE(allSaved(last));
                    mine += names(QStringLiteral("Mine last"), last.written);
                    EXPECT_EQ(obrel->stopped(), 0);
                } else {
                    EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
                    EXPECT_EQ(last.written, 0);
                    EXPECT_EQ(obrel->stopped(), 1);
                    said.append(last.message);
                }
            }
            if (obrel->running()) {
                const QStringList notices = obrel->notices();
                EXPECT_EQ(notices, QStringList{});
                said += notices;
                obrel->end(crash);
            }
            obrel.reset();

            // The next start says what it found, saves and ends the same way.
            StoreProcess next(path);
            ASSERT_TRUE(next.ready());
            const QStringList nextSaid = next.notices();
            said += nextSaid;
            save(next, QStringLiteral("Mine at the next start"), 3);
            const QStringList atNextStart = names(QStringLiteral("Mine at the next start"), 3);
            next.end(crash);
            // Killed once it was said: the event loop may or may not have
            // told it before the kill; said by the session, it is not said again.
            const bool toldBeforeTheKill = road.killAt == KeepStep::said && nextSaid.isEmpty();
            if (road.nextStartSays.isEmpty() || toldBeforeTheKill) {
                EXPECT_EQ(nextSaid, QStringList{});
            } else {
                EXPECT_EQ(nextSaid.size(), 1) << nextSaid.join(QLatin1Char('\n')).toStdString();
                for (const QString &words : road.nextStartSays) {
                    EXPECT_TRUE(nextSaid.join(QLatin1Char(' ')).contains(words))
                        << "not said: " << words.toStdString() << "\nsaid: " << nextSaid.join(QLatin1Char('\n')).toStdString();
                }
            }

            // The path: whole, with exactly what it should hold.
            QStringList found;
            {
                DatabaseStore reopened(path);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                found = column(reopened.connection(), "SELECT name FROM folders ORDER BY name");
                EXPECT_EQ(reopened.openingNotice(), std::nullopt);
            }
            // `mine` holds the next start's rows too.
            QStringList expected = atNextStart;
            if (road.atPath == AtPath::theCopy) {
                expected += copysRows;
            } else if (road.atPath == AtPath::everything) {
                expected = before + mine;
            }
            EXPECT_EQ(sorted(found), sorted(QStringList(expected))) << "at the path";

            // Every row the session was told was saved is findable: at the
            // path, in a file kept beside it, or in a log kept aside; each
            // place is said.
            const QString allSaid = said.join(QLatin1Char('\n'));
            QStringList findable = found;
            for (const QString &name :
                 QDir(folder).entryList({QStringLiteral("obrel (changes kept *).sqlite")}, QDir::Files)) {
                const Contents kept = contentsOf(folder + QLatin1Char('/') + name);
                EXPECT_EQ(kept.integrity, QStringLiteral("ok")) << name.toStdString();
                findable += kept.folders;
                if (road.killAt != KeepStep::said) {
                    EXPECT_TRUE(allSaid.contains(folder + QLatin1Char('/') + name))
                        << name.toStdString() << " is not said: " << allSaid.toStdString();
                }
            }
            for (const QString &name : QDir(folder).entryList({QStringLiteral("obrel.sqlite-wal.replaced-*")}, QDir::Files)) {
                findable += rowsOfLog(folder + QLatin1Char('/') + name, floor);
                EXPECT_TRUE(allSaid.contains(folder + QLatin1Char('/') + name))
                    << name.toStdString() << " is not said: " << allSaid.toStdString();
            }
            QStringList required = mine;
            if (road.onlyTheLogsRows) {
                required = subtracted(required, names(QStringLiteral("Mine first"), 4));
            }
            EXPECT_EQ(subtracted(required, findable), QStringList{}) << "not to be found";
            // Nothing of a write-back is left to pile up.
            EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.partial-*")}, QDir::Files | QDir::Hidden), QStringList{});
        }
    }
}

// What a start finds beside the library, and what a session that cannot keep
// the file says, word for word, with every place that holds rows named:
// another machine's copy renamed or copied over a start that only looked
// (nothing to keep), or renamed over one that replayed a crash's log (kept),
// or another program's file (the library kept as it was found, also when a
// save then meets it); two write-backs left by kills (the later history goes
// in place); noise or another program's file under a write-back's name (not
// called a copy); a damaged write-back with nothing at the path (the new
// library said); a kill before and just after the session's copy is renamed
// beside; a copy put over the open library in place, with a save after it or
// none (the log alone kept, and said as such); a folder put in the library's
// place. Each road ends once in a crash and once in a quit: the session's,
// where one runs to its end, and the next start's.
TEST_F(CopiesTest, WhatAStartFindsBesideTheLibraryIsSaidAsWhatItIs)
{
    // What the road leaves for the next start to find.
    struct Left {
        // The rows the path holds before the next start adds its own.
        QStringList atPath = {};
        // Rows a "changes kept" file holds; none: damaged.
        std::vector<std::optional<QStringList>> kept = {};
        // A log set aside and the rows it holds over the file at `floor`.
        std::optional<QStringList> logRows = {};
        // The bytes of a file that is no library, kept under a name that says so.
        std::optional<QByteArray> notALibrary = {};
        // What the session said (a refused save).
        QStringList said = {};
        // Another program's file kept under the copies' name, byte for byte.
        std::optional<QByteArray> keptAsACopy = {};
    };
    struct Files {
        QString folder;
        QString path;
        QString copy;
        QString floor;
        // The names of the files found at the end (the kept ones, in the
        // order the next start names them).
        QString kept(int i) const
        {
            QStringList found = QDir(folder).entryList({QStringLiteral("obrel (changes kept *).sqlite")}, QDir::Files);
            return folder + QLatin1Char('/') + found.value(i);
        }
        QString one(const QString &pattern) const
        {
            const QStringList found = QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
            EXPECT_EQ(found.size(), 1) << pattern.toStdString();
            return folder + QLatin1Char('/') + found.value(0);
        }
        QString partial(const char *id) const { return path + QStringLiteral(".partial-") + QLatin1String(id); }
        // The log set aside; empty: none.
        QString logAside() const
        {
            const QString found =
                QDir(folder).entryList({QStringLiteral("obrel.sqlite-wal.replaced-*")}, QDir::Files).value(0);
            return found.isEmpty() ? found : folder + QLatin1Char('/') + found;
        }
    };
    struct Road {
        QString name;
        std::function<Left(const Files &, bool crash)> act;
        // What the next start says, once the road has left its files.
        std::function<QString(const Files &, bool crash)> nextStartSays;
        // What the session says when saving stops.
        std::function<QString(const Files &)> sessionSays = {};
    };
    const QStringList before = names(QStringLiteral("Before"), 5);
    const auto earlierLibrary = [&](const QString &path) {
        DatabaseStore earlier(path);
        for (const QString &name : before) {
            earlier.createFolder(name, FolderColor::green);
        }
    };
    const auto goOn = [](const QString &path, const QString &prefix, int count) {
        DatabaseStore elsewhere(path);
        for (const QString &name : names(prefix, count)) {
            elsewhere.createFolder(name, FolderColor::blue);
        }
    };
    const auto renameOver = [](const QString &from, const QString &to) {
        run(QStringLiteral("cp %1 %2.sync && mv %2.sync %2").arg(quoted(from), quoted(to)));
    };
    const auto writeFile = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    };
    const QString replacedBy = QStringLiteral("The database file %1 was replaced or removed by another program while "
                                              "obrel was using it. Nothing more is saved to it; quit and reopen obrel "
                                              "to use the file now in its place.");
    const auto notACopySaid = [](const Files &f, bool) {
        return QStringLiteral("The file %1 beside the database file %2 is not a copy of the library. It was kept as "
                              "%3.")
            .arg(f.partial("found"), f.path, f.one(QStringLiteral("obrel (not a library *).sqlite")));
    };
    // Another library renamed over the open one; the session, killed at
    // `step` of keeping itself beside, leaves its log and its copy.
    const auto killedWhileKeeping = [&](KeepStep step) {
        return [&, step](const Files &f, bool) {
            earlierLibrary(f.path);
            goOn(f.copy, QStringLiteral("Another's"), 3);
            StoreProcess obrel(f.path, step);
            EXPECT_TRUE(obrel.ready());
            EXPECT_TRUE(allSaved(obrel.write(QStringLiteral("Mine first"), 4)));
            EXPECT_TRUE(obrel.idle());
            run(QStringLiteral("cp %1 %2").arg(quoted(f.path), quoted(f.floor)));
            EXPECT_TRUE(allSaved(obrel.write(QStringLiteral("Mine since"), 2)));
            renameOver(f.copy, f.path);
            EXPECT_EQ(obrel.write(QStringLiteral("Mine last"), 1).message, QStringLiteral("the store process is gone"));
            obrel.crash();
            const QStringList mine = names(QStringLiteral("Mine first"), 4) + names(QStringLiteral("Mine since"), 2);
            return Left{names(QStringLiteral("Another's"), 3), {before + mine}, names(QStringLiteral("Mine since"), 2)};
        };
    };
    // Another machine's copy arrives, renamed over the library or copied
    // in place, while a start that changes nothing has it open; that start
    // may have replayed what an earlier one left at a crash.
    const auto overAStartThatOnlyLooked = [&](bool inPlace, bool afterACrash) {
        return [&, inPlace, afterACrash](const Files &f, bool crash) {
            earlierLibrary(f.path);
            run(QStringLiteral("cp %1 %2").arg(quoted(f.path), quoted(f.copy)));
            goOn(f.copy, QStringLiteral("Theirs"), 3);
            if (afterACrash) {
                run(QStringLiteral("cp %1 %2").arg(quoted(f.path), quoted(f.floor)));
                StoreProcess crashed(f.path);
                EXPECT_TRUE(crashed.ready());
                EXPECT_TRUE(allSaved(crashed.write(QStringLiteral("Mine"), 2)));
                crashed.crash();
            }
            StoreProcess obrel(f.path);
            EXPECT_TRUE(obrel.ready());
            if (inPlace) {
                run(QStringLiteral("cp %1 %2").arg(quoted(f.copy), quoted(f.path)));
            } else {
                renameOver(f.copy, f.path);
            }
            obrel.end(crash);
            // Ended by a crash, the start never learns of the copy; the
            // crash's log, never checkpointed (the start only read), stays
            // beside the path: the next start keeps it aside.
            // Ended by a quit, a session that holds rows of its own (the
            // crash's it replayed) is kept beside; one that changed nothing
            // keeps nothing and says nothing.
            std::vector<std::optional<QStringList>> kept;
            if (afterACrash && !crash) {
                kept.push_back(before + names(QStringLiteral("Mine"), 2));
            }
            std::optional<QStringList> logRows;
            if (afterACrash && crash) {
                logRows = names(QStringLiteral("Mine"), 2);
            }
            return Left{before + names(QStringLiteral("Theirs"), 3), kept, logRows};
        };
    };
    // A copy edited at another start copied over the open library in place,
    // after the session's idle moment and a few saves since; a save after it
    // or none.
    const auto copiedInPlace = [&](bool saveAfter) {
        return [&, saveAfter](const Files &f, bool crash) {
            earlierLibrary(f.path);
            run(QStringLiteral("cp %1 %2").arg(quoted(f.path), quoted(f.copy)));
            goOn(f.copy, QStringLiteral("Theirs"), 6);
            StoreProcess obrel(f.path);
            EXPECT_TRUE(obrel.ready());
            EXPECT_TRUE(allSaved(obrel.write(QStringLiteral("Mine first"), 4)));
            EXPECT_TRUE(obrel.idle());
            run(QStringLiteral("cp %1 %2").arg(quoted(f.path), quoted(f.floor)));
            EXPECT_TRUE(allSaved(obrel.write(QStringLiteral("Mine since"), 2)));
            run(QStringLiteral("cp %1 %2").arg(quoted(f.copy), quoted(f.path)));
            QStringList said;
            if (saveAfter) {
                const Saved last = obrel.write(QStringLiteral("Mine last"), 1);
                EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
                EXPECT_EQ(obrel.notices(), QStringList{});
                said.append(last.message);
            }
            obrel.end(crash);
            // Crashed before it learnt of the copy, or told: the copy opens
            // as it is, the log kept aside.
            return Left{before + names(QStringLiteral("Theirs"), 6), {}, names(QStringLiteral("Mine since"), 2),
                        std::nullopt, said};
        };
    };
    // Another program's file renamed over the library a start that changes
    // nothing has open, and then taken away by its owner: no start could
    // open it.
    const auto notALibraryOver = [&](bool saveAfter) {
        return [&, saveAfter](const Files &f, bool crash) {
            earlierLibrary(f.path);
            shellOnce(f.copy, QStringLiteral("CREATE TABLE folders (name TEXT); INSERT INTO folders VALUES ('Not "
                                             "obrel''s');"));
            StoreProcess obrel(f.path);
            EXPECT_TRUE(obrel.ready());
            renameOver(f.copy, f.path);
            QStringList said;
            if (saveAfter) {
                const Saved last = obrel.write(QStringLiteral("Mine"), 1);
                EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
                said.append(last.message);
            }
            obrel.end(crash);
            run(QStringLiteral("mv %1 %1.theirs").arg(quoted(f.path)));
            // Ended by a crash before any save, the start never learns of it.
            std::vector<std::optional<QStringList>> kept;
            if (saveAfter || !crash) {
                kept.push_back(before);
            }
            return Left{{}, kept, std::nullopt, std::nullopt, said};
        };
    };
    const std::vector<Road> roads{
        {QStringLiteral("another machine's copy renamed over a start that only looked"),
         overAStartThatOnlyLooked(false, false), [](const Files &, bool) { return QString(); }},
        {QStringLiteral("another machine's copy copied in place over a start that only looked"),
         overAStartThatOnlyLooked(true, false), [](const Files &, bool) { return QString(); }},
        {QStringLiteral("another machine's copy renamed over a start that only replayed a crash's log"),
         overAStartThatOnlyLooked(false, true),
         [](const Files &f, bool crash) {
             return crash ? QStringLiteral("The write-ahead log beside the database file %1 belonged to another copy "
                                           "of the file and was not applied to it. It was kept as %2.")
                                .arg(f.path, f.logAside())
                          : QStringLiteral("The database file %1 was replaced or removed by another program while "
                                           "obrel was using it. The changes of that session were kept as %2.")
                                .arg(f.path, f.kept(0));
         }},
        {QStringLiteral("another program's file renamed over a start that only looked"), notALibraryOver(false),
         [](const Files &f, bool crash) {
             const QString made = QStringLiteral("The database file %1 was no longer there. A new, empty library was "
                                                 "made in its place.")
                                      .arg(f.path);
             return crash ? made
                          : QStringLiteral("The database file %1 was replaced or removed by another program while "
                                           "obrel was using it. The changes of that session were kept as %2. ")
                                    .arg(f.path, f.kept(0))
                                + made;
         }},
        {QStringLiteral("another program's file renamed over a start that only looked, then a save"),
         notALibraryOver(true),
         [](const Files &f, bool) {
             return QStringLiteral("The database file %1 was no longer there. A new, empty library was made in its "
                                   "place.")
                 .arg(f.path);
         },
         [&](const Files &f) {
             return replacedBy.arg(f.path)
                 + QStringLiteral(" The changes of this session were kept as %1.").arg(f.kept(0));
         }},
        // Page 1's numbers judge nothing: the first found by name goes in
        // place, the other is kept beside and said.
        {QStringLiteral("two write-backs left by kills, the older one's name sorting first"),
         [&](const Files &f, bool) {
             earlierLibrary(f.path);
             run(QStringLiteral("cp %1 %2").arg(quoted(f.path), quoted(f.copy)));
             goOn(f.path, QStringLiteral("Later"), 2);
             run(QStringLiteral("mv %1 %2").arg(quoted(f.path), quoted(f.partial("ffff"))));
             run(QStringLiteral("mv %1 %2").arg(quoted(f.copy), quoted(f.partial("0000"))));
             return Left{before, {before + names(QStringLiteral("Later"), 2)}};
         },
         [](const Files &f, bool) {
             return QStringLiteral("The database file %1 was not there, and obrel had been ended while it wrote the "
                                   "library back to it. The library it had written was put in its place. obrel had "
                                   "been ended while it kept a copy of the library beside the database file %1. The "
                                   "copy was kept as %2.")
                 .arg(f.path, f.kept(0));
         }},
        {QStringLiteral("noise under a write-back's name"),
         [&](const Files &f, bool) {
             earlierLibrary(f.path);
             QByteArray noise(8192, Qt::Uninitialized);
             for (qsizetype i = 0; i < noise.size(); ++i) {
                 noise[i] = char((i * 7919 + 13) % 251);
             }
             writeFile(f.partial("found"), noise);
             return Left{before, {}, std::nullopt, noise};
         },
         notACopySaid},
        {QStringLiteral("another program's SQLite file under a write-back's name"),
         [&](const Files &f, bool) {
             earlierLibrary(f.path);
             shellOnce(f.copy, QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
             QFile theirs(f.copy);
             EXPECT_TRUE(theirs.open(QIODevice::ReadOnly));
             const QByteArray bytes = theirs.readAll();
             run(QStringLiteral("mv %1 %2").arg(quoted(f.copy), quoted(f.partial("found"))));
             // Any SQLite file there is taken for a copy of the library: kept
             // whole under the copies' name, and said as one.
             return Left{before, {}, std::nullopt, std::nullopt, {}, bytes};
         },
         [](const Files &f, bool) {
             return QStringLiteral("obrel had been ended while it kept a copy of the library beside the database "
                                   "file %1. The copy was kept as %2.")
                 .arg(f.path, f.kept(0));
         }},
        {QStringLiteral("a damaged write-back, with nothing at the path, nor its lock file"),
         [&](const Files &f, bool) {
             earlierLibrary(f.path);
             goOn(f.path, QStringLiteral("Later"), 40);
             const QString partial = f.partial("damaged");
             run(QStringLiteral("cp %1 %2").arg(quoted(f.path), quoted(partial)));
             // Every page after the first is overwritten: the header still names the library.
             QFile file(partial);
             EXPECT_TRUE(file.open(QIODevice::ReadWrite));
             const qint64 pageSize = 4096;
             EXPECT_TRUE(file.seek(pageSize));
             file.write(QByteArray(file.size() - pageSize, '\x5a'));
             file.close();
             for (const char *suffix : {"", "-wal", "-shm", "-lock"}) {
                 QFile::remove(f.path + QLatin1String(suffix));
             }
             EXPECT_TRUE(file.open(QIODevice::ReadOnly));
             const QByteArray bytes = file.readAll();
             // SQLite cannot open it as a database: kept, byte for byte, as no library.
             return Left{{}, {}, std::nullopt, bytes};
         },
         [](const Files &f, bool) {
             return QStringLiteral("The file %1 beside the database file %2 is not a copy of the library. It was "
                                   "kept as %3. The database file %2 was no longer there. A new, empty library was "
                                   "made in its place.")
                 .arg(f.partial("damaged"), f.path, f.one(QStringLiteral("obrel (not a library *).sqlite")));
         }},
        {QStringLiteral("another library renamed over the open one, a kill once the session's copy is whole"),
         killedWhileKeeping(KeepStep::copied),
         [](const Files &f, bool) {
             // The copy was found before it was renamed: said as found.
             return QStringLiteral("obrel had been ended while it kept a copy of the library beside the database "
                                   "file %1. The copy was kept as %2. The write-ahead log beside the database file "
                                   "%1 belonged to another copy of the file and was not applied to it. It was kept "
                                   "as %3.")
                 .arg(f.path, f.kept(0), f.one(QStringLiteral("obrel.sqlite-wal.replaced-*")));
         }},
        {QStringLiteral("another library renamed over the open one, a kill just after the session is renamed beside"),
         killedWhileKeeping(KeepStep::placed),
         [](const Files &f, bool) {
             return QStringLiteral("The database file %1 was replaced or removed by another program while obrel was "
                                   "using it. The changes of that session were kept as %2. The write-ahead log "
                                   "beside the database file %1 belonged to another copy of the file and was not "
                                   "applied to it. It was kept as %3.")
                 .arg(f.path, f.kept(0), f.one(QStringLiteral("obrel.sqlite-wal.replaced-*")));
         }},
        {QStringLiteral("a copy edited at another start, copied over the open library in place"),
         copiedInPlace(true),
         [](const Files &, bool) { return QString(); },
         [&](const Files &f) {
             // What was in the file is gone; the log alone is no library.
             return replacedBy.arg(f.path)
                 + QStringLiteral(" The changes of this session already in the file are lost with it. Those saved "
                                  "since were kept as %1: a write-ahead log of the pages they changed, not a library "
                                  "that can be opened.")
                       .arg(f.logAside());
         }},
        {QStringLiteral("a copy edited at another start, copied over the open library in place, with no save after"),
         copiedInPlace(false),
         [](const Files &f, bool crash) {
             // Crashed, the session never learnt of it; the copy lies in the
             // inode the crash's log was written over, with another stamp
             // than the one recorded at the idle moment.
             return crash ? QStringLiteral("The write-ahead log beside the database file %1 belonged to another copy "
                                           "of the file and was not applied to it. It was kept as %2.")
                                .arg(f.path, f.logAside())
                          : QStringLiteral("The database file %1 was replaced or removed by another program while "
                                           "obrel was using it. The changes of that session already in the file are "
                                           "lost with it. Those saved since were kept as %2: a write-ahead log of the "
                                           "pages they changed, not a library that can be opened.")
                                .arg(f.path, f.logAside());
         }},
        {QStringLiteral("a folder put where the open library was, then taken away"),
         [&](const Files &f, bool crash) {
             earlierLibrary(f.path);
             StoreProcess obrel(f.path);
             EXPECT_TRUE(obrel.ready());
             EXPECT_TRUE(allSaved(obrel.write(QStringLiteral("Mine"), 2)));
             run(QStringLiteral("rm %1 && mkdir %1").arg(quoted(f.path)));
             const Saved last = obrel.write(QStringLiteral("Mine last"), 1);
             EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
             obrel.end(crash);
             run(QStringLiteral("rmdir %1").arg(quoted(f.path)));
             return Left{{}, {before + names(QStringLiteral("Mine"), 2)}, std::nullopt, std::nullopt, {last.message}};
         },
         [](const Files &f, bool) {
             return QStringLiteral("The database file %1 was no longer there. A new, empty library was made in its "
                                   "place.")
                 .arg(f.path);
         },
         [&](const Files &f) {
             return replacedBy.arg(f.path) + QStringLiteral(" The changes of this session were kept as %1.").arg(f.kept(0));
         }},
    };

    int n = 0;
    for (const Road &road : roads) {
        for (const bool crash : {true, false}) {
            SCOPED_TRACE(road.name.toStdString() + (crash ? ", ending in a crash" : ", ending in a quit"));
            Files f;
            f.folder = dir.filePath(QStringLiteral("found-%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(f.folder));
            f.path = f.folder + QStringLiteral("/obrel.sqlite");
            f.copy = dir.filePath(QStringLiteral("found-%1-elsewhere.sqlite").arg(n));
            f.floor = dir.filePath(QStringLiteral("found-%1-at-the-idle-moment.sqlite").arg(n));
            const Left left = road.act(f, crash);
            EXPECT_EQ(left.said, road.sessionSays ? QStringList{road.sessionSays(f)} : QStringList{});

            // The next start says what it found, saves and ends the same way.
            QStringList atNextStart;
            {
                StoreProcess next(f.path);
                ASSERT_TRUE(next.ready());
                const QString said = road.nextStartSays(f, crash);
                EXPECT_EQ(next.notices(), said.isEmpty() ? QStringList{} : QStringList{said});
                const Saved saved = next.write(QStringLiteral("Mine at the next start"), 3);
                EXPECT_TRUE(allSaved(saved));
                atNextStart = names(QStringLiteral("Mine at the next start"), saved.written);
                next.end(crash);
            }

            // Every row of every copy, each copy whole.
            {
                DatabaseStore reopened(f.path);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                EXPECT_EQ(column(reopened.connection(), "SELECT name FROM folders ORDER BY name"),
                          sorted(left.atPath + atNextStart));
                EXPECT_EQ(reopened.openingNotice(), std::nullopt);
            }
            const QStringList kept = QDir(f.folder).entryList({QStringLiteral("obrel (changes kept *).sqlite")},
                                                              QDir::Files);
            ASSERT_EQ(kept.size(), qsizetype(left.kept.size()) + (left.keptAsACopy ? 1 : 0))
                << kept.join(QLatin1Char(' ')).toStdString();
            for (qsizetype i = 0; i < qsizetype(left.kept.size()); ++i) {
                const QString keptPath = f.folder + QLatin1Char('/') + kept[i];
                if (const auto &rows = left.kept[size_t(i)]) {
                    const Contents contents = contentsOf(keptPath);
                    EXPECT_EQ(contents.integrity, QStringLiteral("ok"));
                    EXPECT_EQ(contents.folders, sorted(*rows));
                } else {
                    SQLite::Database damaged(keptPath.toStdString(), SQLite::OPEN_READONLY);
                    EXPECT_ANY_THROW(scalar(damaged, "PRAGMA integrity_check"));
                }
            }
            EXPECT_EQ(f.logAside().isEmpty(), !left.logRows);
            if (left.logRows) {
                EXPECT_EQ(sorted(rowsOfLog(f.logAside(), f.floor)), sorted(*left.logRows));
            }
            if (left.keptAsACopy) {
                QFile file(f.kept(0));
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), *left.keptAsACopy);
            }
            const QStringList notALibrary =
                QDir(f.folder).entryList({QStringLiteral("obrel (not a library *).sqlite")}, QDir::Files);
            ASSERT_EQ(notALibrary.size(), left.notALibrary ? 1 : 0);
            if (left.notALibrary) {
                QFile file(f.folder + QLatin1Char('/') + notALibrary.first());
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), *left.notALibrary);
            }
            EXPECT_EQ(QDir(f.folder).entryList({QStringLiteral("*.partial-*")}, QDir::Files | QDir::Hidden),
                      QStringList{});
        }
    }
}

namespace {

// The counter page 1 bears in the file itself (the log aside).
quint32 counterOnFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(60)) {
        return 0;
    }
    const QByteArray bytes = file.read(4);
    return bytes.size() == 4 ? quint32(quint8(bytes[0])) << 24 | quint32(quint8(bytes[1])) << 16
                                   | quint32(quint8(bytes[2])) << 8 | quint32(quint8(bytes[3]))
                             : 0;
}

} // namespace

// A copy of the file alone, taken while obrel has it open (before any
// checkpoint, after the idle moment's, after SQLite's own), unedited or
// edited by the sqlite3 shell, put back by the tools users run while obrel
// runs, after its quit or after a kill. Once the file went on past the
// copy, the copy is never taken for the open library: saving stops and
// what the session still holds is kept beside and said; after a quit the
// copy is the library; after a kill the crash's log is kept aside, said.
// Every file is whole and every row is where the words say.
TEST_F(CopiesTest, ACopyOfTheFileAlonePutBackIsNeverTakenForTheOpenLibrary)
{
    enum class Taken { beforeAnyCheckpoint, afterTheIdleCheckpoint, afterSQLitesCheckpoint };
    enum class Tool { cp, rmAndCp, rsyncInPlace, mv };
    enum class When { running, afterAQuit, afterAKill };
    struct Road {
        Taken taken;
        bool edited;
        Tool tool;
        When when;
        // Saves after the last idle moment, in the log alone.
        int inTheLog = 2;
    };
    const std::vector<Road> roads{
        {Taken::beforeAnyCheckpoint, false, Tool::cp, When::running},
        {Taken::beforeAnyCheckpoint, true, Tool::cp, When::running},
        {Taken::afterTheIdleCheckpoint, false, Tool::cp, When::running},
        {Taken::afterTheIdleCheckpoint, false, Tool::cp, When::running, 0},
        {Taken::afterTheIdleCheckpoint, true, Tool::rsyncInPlace, When::running},
        {Taken::afterSQLitesCheckpoint, false, Tool::cp, When::running},
        {Taken::afterSQLitesCheckpoint, true, Tool::rmAndCp, When::running},
        {Taken::afterTheIdleCheckpoint, false, Tool::mv, When::running},
        {Taken::beforeAnyCheckpoint, false, Tool::cp, When::afterAQuit},
        {Taken::afterTheIdleCheckpoint, true, Tool::mv, When::afterAQuit},
        {Taken::beforeAnyCheckpoint, false, Tool::cp, When::afterAKill},
        {Taken::afterTheIdleCheckpoint, true, Tool::cp, When::afterAKill},
        {Taken::afterSQLitesCheckpoint, false, Tool::rmAndCp, When::afterAKill},
        {Taken::afterTheIdleCheckpoint, false, Tool::rsyncInPlace, When::afterAKill},
    };
    const char *takenNames[] = {"before any checkpoint", "after the idle checkpoint", "after SQLite's checkpoint"};
    const char *toolNames[] = {"cp", "rm and cp", "rsync --inplace", "mv"};
    const char *whenNames[] = {"while obrel runs", "after a quit", "after a kill"};
    int n = 0;
    for (const Road &road : roads) {
        for (const bool crash : {true, false}) {
            if (road.when != When::running && !crash) {
                // The road itself ends the session.
                continue;
            }
            SCOPED_TRACE(QStringLiteral("a copy taken %1, %2, put back with %3 %4%5, %6 saves in the log")
                             .arg(QLatin1String(takenNames[int(road.taken)]),
                                  road.edited ? QStringLiteral("edited") : QStringLiteral("unedited"),
                                  QLatin1String(toolNames[int(road.tool)]), QLatin1String(whenNames[int(road.when)]),
                                  road.when != When::running ? QString()
                                      : crash                ? QStringLiteral(", then a crash")
                                                             : QStringLiteral(", then a quit"))
                             .arg(road.inTheLog)
                             .toStdString());
            const QString folder = dir.filePath(QStringLiteral("put-back-%1").arg(++n));
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + QStringLiteral("/obrel.sqlite");
            const QString copy = dir.filePath(QStringLiteral("put-back-%1-copy.sqlite").arg(n));
            const QString floor = dir.filePath(QStringLiteral("put-back-%1-floor.sqlite").arg(n));
            const QStringList before = names(QStringLiteral("Before"), 3);
            {
                DatabaseStore earlier(path);
                for (const QString &name : before) {
                    earlier.createFolder(name, FolderColor::green);
                }
            }
            auto obrel = std::make_unique<StoreProcess>(path);
            ASSERT_TRUE(obrel->ready());
            QStringList mine;
            const auto save = [&](const QString &prefix, int count) {
                const Saved saved = obrel->write(prefix, count);
                EXPECT_TRUE(allSaved(saved)) << prefix.toStdString();
                mine += names(prefix, saved.written);
            };
            save(QStringLiteral("Mine first"), 3);
            switch (road.taken) {
            case Taken::beforeAnyCheckpoint:
                break;
            case Taken::afterTheIdleCheckpoint:
                ASSERT_TRUE(obrel->idle());
                break;
            case Taken::afterSQLitesCheckpoint: {
                // Saves until SQLite's own threshold moves page 1 in the file.
                const quint32 counter = counterOnFile(path);
                for (int burst = 0; burst < 40 && counterOnFile(path) == counter; ++burst) {
                    save(QStringLiteral("Mine in burst %1").arg(burst), 25);
                }
                ASSERT_NE(counterOnFile(path), counter) << "SQLite's checkpoint never ran";
                break;
            }
            }
            run(QStringLiteral("cp %1 %2").arg(quoted(path), quoted(copy)));
            if (road.edited) {
                shellOnce(copy, theirRows(QStringLiteral("edited"), 30));
            }
            const QStringList copysRows = contentsOf(copy).folders;
            // The file goes on past the copy; the last saves lie in the log alone.
            save(QStringLiteral("Mine since"), 3);
            ASSERT_TRUE(obrel->idle());
            run(QStringLiteral("cp %1 %2").arg(quoted(path), quoted(floor)));
            const QStringList inTheLog = names(QStringLiteral("Mine in the log"), road.inTheLog);
            save(QStringLiteral("Mine in the log"), road.inTheLog);

            const auto putBack = [&] {
                switch (road.tool) {
                case Tool::cp:
                    run(QStringLiteral("cp %1 %2").arg(quoted(copy), quoted(path)));
                    break;
                case Tool::rmAndCp:
                    run(QStringLiteral("rm %2 && cp %1 %2").arg(quoted(copy), quoted(path)));
                    break;
                case Tool::rsyncInPlace:
                    run(QStringLiteral("rsync -I --inplace %1 %2").arg(quoted(copy), quoted(path)));
                    break;
                case Tool::mv:
                    run(QStringLiteral("mv %1 %2").arg(quoted(copy), quoted(path)));
                    break;
                }
            };
            const bool inPlace = road.tool == Tool::cp || road.tool == Tool::rsyncInPlace;
            const auto logAside = [&] {
                const QString found =
                    QDir(folder).entryList({QStringLiteral("obrel.sqlite-wal.replaced-*")}, QDir::Files).value(0);
                return found.isEmpty() ? found : folder + QLatin1Char('/') + found;
            };
            const auto keptFiles = [&] {
                return QDir(folder).entryList({QStringLiteral("obrel (changes kept *).sqlite")}, QDir::Files);
            };
            switch (road.when) {
            case When::running: {
                putBack();
                const Saved last = obrel->write(QStringLiteral("Mine last"), 1);
                EXPECT_EQ(last.outcome, Saved::Outcome::replaced) << ::testing::PrintToString(last);
                EXPECT_EQ(obrel->stopped(), 1);
                EXPECT_EQ(obrel->notices(), QStringList{});
                const QString stopped = QStringLiteral("The database file %1 was replaced or removed by another "
                                                       "program while obrel was using it. Nothing more is saved to "
                                                       "it; quit and reopen obrel to use the file now in its place.")
                                            .arg(path);
                if (inPlace && inTheLog.isEmpty()) {
                    EXPECT_EQ(last.message,
                              stopped + QStringLiteral(" The changes of this session already in the file are lost with it."));
                } else if (inPlace) {
                    // The pages the copy overwrote are gone; the log holds the rest.
                    EXPECT_EQ(last.message,
                              stopped
                                  + QStringLiteral(" The changes of this session already in the file are lost with "
                                                   "it. Those saved since were kept as %1: a write-ahead log of the "
                                                   "pages they changed, not a library that can be opened.")
                                        .arg(logAside()));
                } else {
                    ASSERT_EQ(keptFiles().size(), 1);
                    EXPECT_EQ(last.message, stopped
                                                + QStringLiteral(" The changes of this session were kept as %1.")
                                                      .arg(folder + QLatin1Char('/') + keptFiles().first()));
                }
                obrel->end(crash);
                break;
            }
            case When::afterAQuit:
                obrel->quit();
                putBack();
                break;
            case When::afterAKill:
                obrel->crash();
                putBack();
                break;
            }
            obrel.reset();

            // The next start: the copy, whole, is the library.
            {
                DatabaseStore reopened(path);
                EXPECT_EQ(scalar(reopened.connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
                EXPECT_EQ(column(reopened.connection(), "SELECT name FROM folders ORDER BY name"), sorted(copysRows));
                if (road.when == When::afterAKill) {
                    EXPECT_EQ(reopened.openingNotice(),
                              QStringLiteral("The write-ahead log beside the database file %1 belonged to another "
                                             "copy of the file and was not applied to it. It was kept as %2.")
                                  .arg(path, logAside()));
                } else {
                    EXPECT_EQ(reopened.openingNotice(), std::nullopt);
                }
            }
            // Every row of the session is where the words said.
            if (road.when == When::afterAQuit || (inPlace && inTheLog.isEmpty())) {
                EXPECT_EQ(logAside(), QString());
                EXPECT_EQ(keptFiles(), QStringList{});
            } else if (road.when == When::afterAKill || inPlace) {
                EXPECT_EQ(keptFiles(), QStringList{});
                ASSERT_FALSE(logAside().isEmpty());
                EXPECT_EQ(sorted(rowsOfLog(logAside(), floor)), inTheLog);
            } else {
                EXPECT_EQ(logAside(), QString());
                ASSERT_EQ(keptFiles().size(), 1);
                const Contents kept = contentsOf(folder + QLatin1Char('/') + keptFiles().first());
                EXPECT_EQ(kept.integrity, QStringLiteral("ok"));
                EXPECT_EQ(kept.folders, sorted(before + mine));
            }
        }
    }
}
