/*
 * Runs one fixed set of saves against separate database files and compares, as text, what the
 * store reads back from each. The first file is left alone and its lines become the expected
 * result; in the others a Python process alters the schema after the store has opened the file and
 * before the saves run. For each file the path is the same: open, alter, save and read back,
 * close, open again, save once more, then check with SQL on the store's own connection. The lines
 * are compared in order, so nothing that differs from run to run, such as a generated id, may
 * enter them.
 */
#include "AppleApps.h"
#include "Python.h"
#include "StorageFixture.h"
#include "TestValues.h"

#include "Generation/AppMarketingContext.h"
#include "Pricing/PriceLocalizationCalculator.h"
#include "Storage/DatabaseStore.h"

#include <QTemporaryDir>

using namespace obrel;
using namespace obrel::test;

namespace {

// Another program's change to every table of the file, made by a Python
// process of its own: a column (with a default), an index, or each table
// rebuilt with its columns in reverse order (the rebuild SQLite documents:
// new table, rows copied by name, old dropped, new renamed, its indexes made
// again). Prints how many tables it changed.
const QString theirChange = QStringLiteral(R"(
import re, sqlite3, sys
path, change = sys.argv[1], sys.argv[2]
db = sqlite3.connect(path, isolation_level=None, timeout=10)
tables = [r[0] for r in db.execute(
    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'")]
def columns(table):
    return [r[1] for r in db.execute('PRAGMA table_info("%s")' % table)]
def parts(body):
    found, depth, part = [], 0, ''
    for c in body:
        depth += {'(': 1, ')': -1}.get(c, 0)
        if c == ',' and depth == 0:
            found.append(part.strip())
            part = ''
        else:
            part += c
    return found + [part.strip()]
if change == 'column':
    for t in tables:
        db.execute('ALTER TABLE "%s" ADD COLUMN their_note TEXT NOT NULL DEFAULT \'theirs\'' % t)
elif change == 'index':
    for t in tables:
        names = columns(t)
        db.execute('CREATE INDEX "their_%s" ON "%s" ("%s", "%s")' % (t, t, names[-1], names[0]))
elif change == 'rebuild':
    db.execute('PRAGMA foreign_keys = OFF')
    db.execute('BEGIN')
    constraint = re.compile(r'(UNIQUE|PRIMARY\s+KEY|FOREIGN\s+KEY|CHECK|CONSTRAINT)\b', re.I)
    for t in tables:
        sql = db.execute("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", (t,)).fetchone()[0]
        again = [r[0] for r in db.execute(
            "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND type IN ('index', 'trigger') AND sql IS NOT NULL",
            (t,))]
        body = parts(sql[sql.index('(') + 1:sql.rindex(')')])
        definitions = [p for p in body if not constraint.match(p)]
        rest = [p for p in body if constraint.match(p)]
        listed = ', '.join('"%s"' % n for n in columns(t))
        db.execute('CREATE TABLE their_new (%s)' % ', '.join(definitions[::-1] + rest))
        db.execute('INSERT INTO their_new (%s) SELECT %s FROM "%s"' % (listed, listed, t))
        db.execute('DROP TABLE "%s"' % t)
        db.execute('ALTER TABLE their_new RENAME TO "%s"' % t)
        for s in again:
            db.execute(s)
    if db.execute('PRAGMA foreign_key_check').fetchall():
        sys.exit('a foreign key broke')
    db.execute('COMMIT')
print(len(tables))
)");

// Two territories are enough for a plan with more than one price, and the United States has to
// stay among them: the saves below look up the plan's USA price and use its id for the validation,
// the override and the publish entry.
PurchasingPowerDataset dataset()
{
    PurchasingPowerDataset d;
    d.schemaVersion = 2;
    d.datasetVersion = QStringLiteral("2024-1");
    d.indicator = QStringLiteral("PA.NUS.PPPC.RF");
    d.sourceURL = QStringLiteral("https://example.com/ppp");
    d.rates = {
        PurchasingPowerRate{QStringLiteral("US"), QStringLiteral("USA"), QStringLiteral("United States"),
                            QStringLiteral("USD"), dec("1"), 2023},
        PurchasingPowerRate{QStringLiteral("DE"), QStringLiteral("DEU"), QStringLiteral("Germany"),
                            QStringLiteral("EUR"), dec("0.8"), 2024},
    };
    return d;
}

// Every kind of save the store makes, one or more of each, into every table
// it writes; then what its own reads give back, a line per thing saved.
QStringList saveEverythingAndReadBack(DatabaseStore &store, const QDateTime &now)
{
    // The steps build on each other: folder and apps come first because keywords, prices, links,
    // runs and drafts are saved under their ids. The values are fixed and `now` is passed in, so
    // two runs on different files should give equal lines.
    const Storefront us = Storefront::unitedStates();
    AppFolder folder = store.createFolder(QStringLiteral("Work"), FolderColor::green);
    folder.name = QStringLiteral("Work, renamed");
    store.updateFolder(folder);
    // Made only to be deleted, so that the delete runs against the altered table too. If the
    // delete did nothing, an extra "folder Gone" line would appear in the result.
    const AppFolder gone = store.createFolder(QStringLiteral("Gone"), FolderColor::red);
    store.deleteFolder(gone.id);

    // Serves three saves: the app that is added, a competitor in the keyword snapshot, and the
    // source of the rating snapshot.
    AppleApp found = appleApp(4242, QStringLiteral("Found"));
    found.averageRating = 4.5;
    found.ratingCount = 12;
    const TrackedApp app = store.addApp(found, ApplePlatform::iPhone, us);
    store.moveApp(app.id, folder.id);
    // This app stays outside any folder, so its line reads "none" where the moved app's line has
    // the folder's name. It is also the one linked to the account further down.
    const TrackedApp local = store.createTemporaryApp(ApplePlatform::iPhone, us);
    store.updateAppDetails(local.id, QStringLiteral("Local"), QStringLiteral("com.example.local"));
    const TrackedApp deleted = store.createTemporaryApp(ApplePlatform::iPhone, us);
    store.deleteApp(deleted.id);

    store.insertKeywords({QStringLiteral("alpha"), QStringLiteral("beta")}, app.id, us, now);
    const QList<TrackedKeyword> keywords = store.loadKeywords(app.id);
    // The order of loadKeywords is not relied on: if beta comes first, alpha is taken from index
    // 1. QList::value gives a default keyword for a missing index, so a short list does not read
    // out of bounds here.
    const TrackedKeyword alpha = keywords.value(0).text == QLatin1String("alpha") ? keywords.value(0) : keywords.value(1);
    const TrackedKeyword beta = keywords.value(0).text == QLatin1String("beta") ? keywords.value(0) : keywords.value(1);
    KeywordMetrics metrics;
    metrics.popularity = 40;
    metrics.difficulty = 30;
    // `found` is second in this list, in line with the 2 passed before it. This is the run's one
    // keyword snapshot, and the test later expects exactly one row in keyword_snapshots carrying
    // the other program's default; a second snapshot here would mean changing that number.
    store.saveKeywordSnapshot(alpha.id, metrics, 2, {appleApp(1, QStringLiteral("One")), found});
    store.updateKeywordNotes(alpha.id, QStringLiteral("noted"));
    store.deleteKeyword({beta.id});

    store.saveRatingSnapshot(app, us, now, found);
    // Saved and read back with the same `now`, so no time passes between the two as far as the
    // cache entry's age is concerned.
    store.storeCachedResponse(QStringLiteral("https://example.test/lookup"), "{}", now, 3600);

    // Nothing above creates a target explicitly, so this relies on the added app already having
    // one: first() must not be called on an empty list.
    const PricingTarget target = store.pricingTargets(app.id).first();
    const PricingPlan plan =
        store.savePricingPlan(app.id, target.id, dec("4.99"), dataset(), PriceLocalizationCalculator());
    const ApplePricePoint point{QStringLiteral("pp-usa"), QStringLiteral("USA"), dec("4.99"), QStringLiteral("USD")};
    store.replaceCachedPricePoints(target, QStringLiteral("USA"), {point});
    // Takes price 0 if it is the USA one and otherwise price 1 without a further look, so the USA
    // price must be one of the plan's first two. It is a copy made before the saves below; they
    // need only its id.
    const LocalizedPrice usa = plan.prices.value(plan.prices.value(0).appleTerritoryID == QLatin1String("USA") ? 0 : 1);
    store.markPriceValidated(usa.id, point, now);
    store.setOverridePrice(usa.id, dec("5.49"));

    const AppStoreConnectAccount account =
        store.saveAccount(QStringLiteral("Team"), QStringLiteral("issuer"), QStringLiteral("KEY1"), "sealed",
                          QStringLiteral("AuthKey_KEY1.p8"), QStringLiteral("fp"));
    store.linkApp(local.id, account.id,
                  AppStoreConnectOwnedApp{QStringLiteral("asc-1"), QStringLiteral("Owned"), QStringLiteral("com.x")});
    // No line of the result covers validation runs. A save that fails here shows only by throwing,
    // which the caller reports.
    PriceValidationRun validation;
    validation.id = QUuid::createUuid();
    validation.appID = app.id;
    validation.planID = plan.id;
    validation.totalCount = 2;
    validation.startedAt = now;
    store.insertValidationRun(validation, target.id);
    store.updateValidationRun(validation.id, PriceValidationRun::Status::succeeded, 2, std::nullopt, true);
    const AppPriceScheduleEntry entry{usa.id, QStringLiteral("USA"), QStringLiteral("United States"),
                                      QStringLiteral("USD"), dec("4.99"), QStringLiteral("pp-usa")};
    const PricePublishRun run =
        store.startPublishRun(app.id, plan.id, target, {entry}, QStringLiteral("2025-01-01"), std::nullopt);
    // The run id and territory name the item to update, so "USA" must match the territory in the
    // entry the run was started with.
    store.updatePublishItem(run.id, QStringLiteral("USA"), TerritoryPublishStatus::succeeded, QStringLiteral("res"),
                            std::nullopt);
    store.updatePublishRun(run.id, PricePublishRun::Status::succeeded, QStringLiteral("schedule"), std::nullopt);

    AppMarketingContext context = AppMarketingContext::makeDefaultContext(app, now);
    context.productIdea = QStringLiteral("An idea");
    store.saveMarketingContext(context);
    AppStorePageDraft draft;
    draft.id = QUuid::createUuid();
    draft.appID = app.id;
    draft.locale = QStringLiteral("en-US");
    draft.platform = QStringLiteral("IOS");
    draft.editable = true;
    draft.draft.title = QStringLiteral("Drafted");
    draft.remoteHash = QStringLiteral("hash");
    draft.updatedAt = now;
    store.savePageDrafts(draft, false);
    AppStorePageSnapshot snapshot;
    snapshot.platform = QStringLiteral("IOS");
    snapshot.editable = true;
    store.savePageSelection(app.id, snapshot, QStringLiteral("en-US"));
    store.insertGenerationRun(app.id, QStringLiteral("en-US"), QStringLiteral("model"), std::nullopt, now);
    // The call above records a generation run in one step; this one is started and then ended
    // under the same id, so the update of an existing row is exercised as well as the insert.
    const QUuid generation = QUuid::createUuid();
    store.startGenerationRun(generation, app.id, QStringLiteral("de-DE"), QStringLiteral("model"), now);
    store.endGenerationRun(generation, std::nullopt, now);
    store.insertMetadataPublishRun(QUuid::createUuid(), app.id, QStringLiteral("en-US"), std::nullopt, now,
                                   std::pair(QStringLiteral("info-loc"), QStringLiteral("version-loc")));

    // Only names, values and counts go into the lines. Folder ids, for example, are turned into
    // the folder's name, because ids made anew for each file would make equal results look
    // different.
    QStringList read;
    for (const AppFolder &f : store.loadFolders()) {
        read.append(QStringLiteral("folder %1 %2").arg(f.name, rawValue(f.color)));
    }
    for (const TrackedApp &a : store.loadApps()) {
        read.append(QStringLiteral("app %1 %2 in %3 rated %4")
                        .arg(a.name, a.bundleID.value_or(QStringLiteral("-")),
                             a.folderID == folder.id ? folder.name : QStringLiteral("none"))
                        .arg(a.latestRating.value_or(0)));
    }
    for (const TrackedKeyword &k : store.loadKeywords(app.id)) {
        // A missing snapshot or value prints -1, which none of the saved numbers is, so a lost
        // value cannot pass for a stored one.
        read.append(QStringLiteral("keyword %1 notes %2 popularity %3 position %4 competitors %5")
                        .arg(k.text, k.notes)
                        .arg(k.latestSnapshot ? k.latestSnapshot->estimatedPopularity.value_or(-1) : -1)
                        .arg(k.latestSnapshot ? k.latestSnapshot->position.value_or(-1) : -1)
                        .arg(k.latestSnapshot ? k.latestSnapshot->competitorCount.value_or(-1) : -1));
    }
    read.append(QStringLiteral("ratings %1").arg(store.loadRatingSnapshots(app.id).size()));
    read.append(QStringLiteral("cached %1")
                    .arg(QString::fromUtf8(store.cachedResponse(QStringLiteral("https://example.test/lookup"), now)
                                               .value_or("none"))));
    const std::optional<PricingPlan> stored = store.pricingPlan(target.id);
    // Without a stored plan the loop runs over an empty list: the price lines are then absent and
    // the comparison with the untouched file fails, with no null access on the way.
    for (const LocalizedPrice &p : stored ? stored->prices : QList<LocalizedPrice>()) {
        read.append(QStringLiteral("price %1 %2 override %3 point %4")
                        .arg(p.appleTerritoryID, p.calculatedPrice ? p.calculatedPrice->toString() : QStringLiteral("-"),
                             p.overridePrice ? p.overridePrice->toString() : QStringLiteral("-"),
                             p.applePricePointID.value_or(QStringLiteral("-"))));
    }
    read.append(QStringLiteral("points %1").arg(store.cachedPricePoints(target.id, QStringLiteral("USA"), 3600).size()));
    read.append(QStringLiteral("account %1").arg(store.currentAccount() ? store.currentAccount()->label : QString()));
    read.append(QStringLiteral("link %1").arg(store.appLink(local.id) ? store.appLink(local.id)->bundleID : QString()));
    const auto published = store.latestPublishRun(target.id);
    read.append(QStringLiteral("publish run %1 items %2 %3")
                    .arg(published ? rawValue(published->status) : QStringLiteral("none"))
                    .arg(published ? published->items.size() : 0)
                    .arg(published && !published->items.isEmpty() ? rawValue(published->items.first().status)
                                                                   : QStringLiteral("-")));
    read.append(QStringLiteral("context %1").arg(store.marketingContext(app.id) ? store.marketingContext(app.id)->productIdea
                                                                               : QString()));
    for (const AppStorePageDraft &d : store.loadPageDrafts(app.id)) {
        read.append(QStringLiteral("draft %1 %2").arg(d.locale, d.draft.title));
    }
    return read;
}

} // namespace

// Another program adds a column of its own (with a default) to every table,
// an index of its own, or rebuilds every table with its columns reordered,
// while the store has the file open: every save the store makes still works
// and stores what it stores in a file nobody touched, while the store stays
// open and after it opens the file again; their column takes its default.
TEST(TheirSchemaTest, AnotherProgramsColumnIndexOrRebuiltTableLeavesEverySaveWorking)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDateTime now = at("2025-03-04T05:06:07.000Z");
    // Returns the lines read back from a new file of the given name; an empty `change` skips the
    // Python process. It returns a value, so it can use EXPECT but not ASSERT, which needs a void
    // function. After a failure it therefore carries on with the remaining checks.
    const auto saveInto = [&](const QString &name, const QString &change) {
        const QString path = dir.filePath(name);
        // Opened before the change is made, so the tables exist for the script to alter and the
        // store's connection has to cope with a schema that changes under it.
        auto store = std::make_unique<DatabaseStore>(path);
        if (!change.isEmpty()) {
            const PythonResult result = runPython(theirChange, {}, {path, change});
            EXPECT_EQ(result.exitCode, 0) << result.errors.toStdString();
            // The script prints its table count last. If it stopped early the output is no number,
            // toInt gives 0, and this check fails along with the exit code.
            EXPECT_GT(result.output.trimmed().toInt(), 20) << "tables changed";
        }
        QStringList read;
        try {
            // If a save throws, `read` stays empty, so the comparison with the untouched file
            // fails too, while the checks after the restart still run.
            read = saveEverythingAndReadBack(*store, now);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "a save failed: " << error.what();
        }
        // Saves go on after the file is opened again.
        store.reset();
        // The old store is released first because make_unique would otherwise open the new one
        // while the old connection was still open, and the file would never really be closed in
        // between.
        store = std::make_unique<DatabaseStore>(path);
        try {
            store->createFolder(QStringLiteral("After a restart"), FolderColor::blue);
        } catch (const std::exception &error) {
            ADD_FAILURE() << "a save after a restart failed: " << error.what();
        }
        EXPECT_EQ(scalar(store->connection(), "PRAGMA integrity_check"), QStringLiteral("ok"));
        // Compares the whole list, so a folder that was lost and one that was stored twice both
        // fail.
        EXPECT_EQ(column(store->connection(), "SELECT name FROM folders WHERE name = 'After a restart'"),
                  QStringList{QStringLiteral("After a restart")});
        if (change == QLatin1String("column")) {
            // Counting rows that differ would also give 0 for an empty table, so the next check
            // asks for a row that is really there: the snapshot saved after the column was added.
            EXPECT_EQ(scalar(store->connection(), "SELECT count(*) FROM folders WHERE their_note <> 'theirs'"),
                      QStringLiteral("0"));
            EXPECT_EQ(scalar(store->connection(), "SELECT count(*) FROM keyword_snapshots WHERE their_note = 'theirs'"),
                      QStringLiteral("1"));
        }
        return read;
    };
    const QStringList untouched = saveInto(QStringLiteral("untouched.sqlite"), {});
    // The untouched run should give at least 1 folder, 2 apps, 1 keyword, 1 ratings, 1 cached, 2
    // price, 1 points, 1 account, 1 link, 1 publish, 1 context and 1 draft line, 14 together.
    // Without this floor, an empty baseline would equal other empty results.
    ASSERT_GE(untouched.size(), 14) << untouched.join(QLatin1Char('\n')).toStdString();
    // Each change gets a file of its own, so they do not add up. An INSERT that names no columns
    // would fail on the added column, and after the rebuild would put values into the wrong ones.
    for (const char *change : {"column", "index", "rebuild"}) {
        SCOPED_TRACE(change);
        EXPECT_EQ(saveInto(QStringLiteral("%1.sqlite").arg(QLatin1String(change)), QLatin1String(change)), untouched);
    }
}
