// Keyword list read and same-day snapshot save on a realistic library: 200
// keywords with 30 days of snapshots of 200 competitors each. Each store
// operation is paired with the bare SQLite statements that touch the same
// rows; the ratio of the two is the figure of interest.
#include "BareSnapshotSave.h"
#include "SnapshotData.h"
#include "Model/Instant.h"
#include "Model/Uuid.h"
#include "Platform/Clock.h"
#include "Storage/DatabaseStore.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include <memory>
#include <string>

using namespace obrel;

namespace {

constexpr int keywordCount = 200;
constexpr int dayCount = 30;

struct Library {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC)};
    std::unique_ptr<DatabaseStore> store;
    QUuid appID;
    QList<QUuid> keywordIDs;
    QList<AppleApp> results = bench::snapshotCompetitors(100008);

    Library()
    {
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("bench.sqlite")), clock);
        // Only the set-up trades durability for speed.
        store->connection().exec("PRAGMA synchronous = OFF");
        const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        appID = app.id;
        QList<QString> texts;
        for (int i = 0; i < keywordCount; ++i) {
            texts.append(QStringLiteral("keyword %1").arg(i));
        }
        store->insertKeywords(texts, appID, app.storefront, clock.now());
        for (const TrackedKeyword &keyword : store->loadKeywords(appID)) {
            keywordIDs.append(keyword.id);
        }
        for (int day = 0; day < dayCount; ++day) {
            for (const QUuid &keyword : keywordIDs) {
                store->saveKeywordSnapshot(keyword, bench::snapshotMetrics(), 12, results);
            }
            clock.advance(std::chrono::hours(24));
        }
        store->connection().exec("PRAGMA synchronous = FULL");
        store->connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }

    static Library &shared()
    {
        static Library library;
        return library;
    }
};

// Steps a statement to its end, reading every column of every row.
int64_t drain(sqlite3_stmt *statement)
{
    int64_t touched = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        for (int i = 0, n = sqlite3_column_count(statement); i < n; ++i) {
            if (sqlite3_column_type(statement, i) == SQLITE_TEXT) {
                touched += sqlite3_column_bytes(statement, i);
            } else {
                touched += sqlite3_column_int64(statement, i);
            }
        }
    }
    sqlite3_reset(statement);
    return touched;
}

sqlite3_stmt *prepare(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    return statement;
}

void bindText(sqlite3_stmt *statement, int index, const std::string &text)
{
    sqlite3_bind_text(statement, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}

} // namespace

static void BM_LoadKeywords_Store(benchmark::State &state)
{
    Library &library = Library::shared();
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.store->loadKeywords(library.appID));
    }
}
BENCHMARK(BM_LoadKeywords_Store)->Unit(benchmark::kMillisecond);

static void BM_LoadKeywords_BareSql(benchmark::State &state)
{
    Library &library = Library::shared();
    sqlite3 *db = library.store->connection().getHandle();
    const std::string app = uuidLower(library.appID).toStdString();
    sqlite3_stmt *keywords = prepare(db, "SELECT * FROM keywords WHERE app_id = ? ORDER BY created_at DESC");
    sqlite3_stmt *snapshots = prepare(
        db, "SELECT snapshot.* FROM keyword_snapshots snapshot\nJOIN keywords keyword ON keyword.id = "
            "snapshot.keyword_id\nWHERE keyword.app_id = ?\n  AND snapshot.id = (\n    SELECT candidate.id FROM "
            "keyword_snapshots candidate\n    WHERE candidate.keyword_id = snapshot.keyword_id\n    ORDER BY "
            "candidate.captured_at DESC LIMIT 1\n  )");
    sqlite3_stmt *competitors = prepare(
        db, "SELECT competitor.*,\n    (SELECT COUNT(*) FROM ranked_competitors total\n     WHERE total.snapshot_id = "
            "competitor.snapshot_id) AS competitor_count\nFROM ranked_competitors competitor\nJOIN keyword_snapshots "
            "snapshot ON snapshot.id = competitor.snapshot_id\nJOIN keywords keyword ON keyword.id = "
            "snapshot.keyword_id\nWHERE keyword.app_id = ?\n  AND competitor.position <= 5\n  AND snapshot.id = (\n    "
            "SELECT candidate.id FROM keyword_snapshots candidate\n    WHERE candidate.keyword_id = "
            "snapshot.keyword_id\n    ORDER BY candidate.captured_at DESC LIMIT 1\n  )\nORDER BY "
            "competitor.snapshot_id, competitor.position");
    for (sqlite3_stmt *statement : {keywords, snapshots, competitors}) {
        bindText(statement, 1, app);
    }
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(drain(keywords) + drain(snapshots) + drain(competitors));
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    for (sqlite3_stmt *statement : {keywords, snapshots, competitors}) {
        sqlite3_finalize(statement);
    }
}
BENCHMARK(BM_LoadKeywords_BareSql)->Unit(benchmark::kMillisecond);

static void BM_SaveSnapshotSameDay_Store(benchmark::State &state)
{
    Library &library = Library::shared();
    const QUuid keyword = library.keywordIDs.first();
    const KeywordMetrics m = bench::snapshotMetrics();
    for (auto _ : state) {
        benchmark::DoNotOptimize(library.store->saveKeywordSnapshot(keyword, m, 12, library.results));
    }
}
BENCHMARK(BM_SaveSnapshotSameDay_Store)->Unit(benchmark::kMillisecond);

static void BM_SaveSnapshotSameDay_BareSql(benchmark::State &state)
{
    Library &library = Library::shared();
    sqlite3 *db = library.store->connection().getHandle();
    const std::string keyword = uuidLower(library.keywordIDs.last()).toStdString();
    const std::string day = dayKey(library.clock.now()).toStdString();
    const std::string captured = formatInstant(library.clock.now()).toStdString();
    bench::BareSnapshotSave bare(db, library.results);
    for (auto _ : state) {
        bare.save(keyword, day, captured);
    }
}
BENCHMARK(BM_SaveSnapshotSameDay_BareSql)->Unit(benchmark::kMillisecond);
