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
    case KeepStep::logRemoved: return "once the old log is gone";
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
        {QStringLiteral("a copy edited a little at another start, copied back after a crash"), Source::divergedSmall,
         Event::putBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, false, true},
        {QStringLiteral("a copy edited a lot at another start, renamed back after a crash"), Source::divergedLarge,
         Event::renamedBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, false, true},
        {QStringLiteral("a copy edited at another start, copied back after a crash of a start whose first checkpoint "
                        "a reader stopped"),
         Source::divergedSmall, Event::putBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, true, true},
        {QStringLiteral("a backup one commit older than this start, copied back after a crash of a start whose "
                        "first checkpoint a reader stopped"),
         Source::olderBackup, Event::putBackAfterCrash, AtPath::theCopy, {logAside}, std::nullopt, true, true},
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
         {KeepStep::copying, KeepStep::copied, KeepStep::placed, KeepStep::logRemoved, KeepStep::said}) {
        const bool cutOff = step == KeepStep::copying;
        QStringList says;
        if (cutOff) {
            says = {logAside, QStringLiteral("A new, empty library was made")};
        } else if (step == KeepStep::copied) {
            says = {QStringLiteral("The library it had written was put in its place.")};
        } else if (step != KeepStep::said) {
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
        } else if (step == KeepStep::placed || step == KeepStep::logRemoved) {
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
            if (road.nextStartSays.isEmpty()) {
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
