// Keyword list read and same-day snapshot save on a realistic library: 200
// keywords with 30 days of snapshots of 200 competitors each. Each store
// operation is paired with the bare SQLite statements that touch the same
// rows; the ratio of the two is the figure of interest.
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
constexpr int competitorCount = 200;

QList<AppleApp> searchResults(int seed)
{
    QList<AppleApp> results;
    for (int i = 1; i <= competitorCount; ++i) {
        AppleApp app;
        app.trackID = 100000 + seed * 7 + i;
        app.name = QStringLiteral("Competitor %1").arg(i);
        app.sellerName = QStringLiteral("Seller %1").arg(i % 37);
        app.artworkURL100 = QStringLiteral("https://is1-ssl.example.com/image/thumb/%1/100x100bb.jpg").arg(i);
        app.storeURL = QStringLiteral("https://apps.example.com/us/app/id%1").arg(app.trackID);
        app.averageRating = 4.2;
        app.ratingCount = 1000 + i;
        app.primaryGenreName = QStringLiteral("Productivity");
        app.formattedPrice = QStringLiteral("Free");
        app.releaseDate = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        app.currentVersionReleaseDate = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
        results.append(app);
    }
    return results;
}

KeywordMetrics metrics()
{
    KeywordMetrics m;
    m.popularity = 40;
    m.difficulty = 55;
    m.opportunity = 30;
    m.classification = QStringLiteral("Competitive");
    m.difficultyBreakdown.insert(QStringLiteral("reviews"), 0.4);
    m.difficultyBreakdown.insert(QStringLiteral("titles"), 0.6);
    return m;
}

struct Library {
    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC)};
    std::unique_ptr<DatabaseStore> store;
    QUuid appID;
    QList<QUuid> keywordIDs;
    QList<AppleApp> results = searchResults(1);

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
                store->saveKeywordSnapshot(keyword, metrics(), 12, results);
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
    const KeywordMetrics m = metrics();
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
    sqlite3_stmt *select = prepare(db, "SELECT id FROM keyword_snapshots WHERE keyword_id = ? AND snapshot_day = ?");
    sqlite3_stmt *remove = prepare(db, "DELETE FROM keyword_snapshots WHERE id = ?");
    sqlite3_stmt *insertSnapshot = prepare(
        db, "INSERT INTO keyword_snapshots\n(id, keyword_id, snapshot_day, captured_at, estimated_popularity,\n"
            "estimated_difficulty, opportunity, classification, position,\n scoring_version, breakdown_json, "
            "ranking_tiers_json)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt *insertCompetitor = prepare(
        db, "INSERT INTO ranked_competitors\n(id, snapshot_id, track_id, position, name, seller_name, icon_url, "
            "store_url,\n average_rating, rating_count, genre_name, formatted_price, release_date,\n "
            "current_version_release_date)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // The competitor texts, converted once as a caller of the bare API would hold them.
    struct Row {
        std::string name, seller, icon, store, genre, price, released, current;
        int64_t trackID, ratingCount;
        double rating;
    };
    std::vector<Row> rows;
    for (const AppleApp &app : library.results) {
        rows.push_back(Row{app.name.toStdString(), app.sellerName->toStdString(), app.artworkURL100->toStdString(),
                           app.storeURL->toStdString(), app.primaryGenreName->toStdString(),
                           app.formattedPrice->toStdString(), formatInstant(*app.releaseDate).toStdString(),
                           formatInstant(*app.currentVersionReleaseDate).toStdString(), app.trackID, *app.ratingCount,
                           *app.averageRating});
    }
    for (auto _ : state) {
        const std::string snapshotID = uuidLower(QUuid::createUuid()).toStdString();
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        bindText(select, 1, keyword);
        bindText(select, 2, day);
        if (sqlite3_step(select) == SQLITE_ROW) {
            const std::string old(reinterpret_cast<const char *>(sqlite3_column_text(select, 0)));
            bindText(remove, 1, old);
            sqlite3_step(remove);
            sqlite3_reset(remove);
        }
        sqlite3_reset(select);
        bindText(insertSnapshot, 1, snapshotID);
        bindText(insertSnapshot, 2, keyword);
        bindText(insertSnapshot, 3, day);
        bindText(insertSnapshot, 4, captured);
        sqlite3_bind_int64(insertSnapshot, 5, 40);
        sqlite3_bind_int64(insertSnapshot, 6, 55);
        sqlite3_bind_int64(insertSnapshot, 7, 30);
        bindText(insertSnapshot, 8, "Competitive");
        sqlite3_bind_int64(insertSnapshot, 9, 12);
        sqlite3_bind_int64(insertSnapshot, 10, 2);
        bindText(insertSnapshot, 11, "{\"reviews\":0.4,\"titles\":0.6}");
        bindText(insertSnapshot, 12, "[]");
        sqlite3_step(insertSnapshot);
        sqlite3_reset(insertSnapshot);
        int position = 0;
        for (const Row &row : rows) {
            bindText(insertCompetitor, 1, uuidLower(QUuid::createUuid()).toStdString());
            bindText(insertCompetitor, 2, snapshotID);
            sqlite3_bind_int64(insertCompetitor, 3, row.trackID);
            sqlite3_bind_int64(insertCompetitor, 4, ++position);
            bindText(insertCompetitor, 5, row.name);
            bindText(insertCompetitor, 6, row.seller);
            bindText(insertCompetitor, 7, row.icon);
            bindText(insertCompetitor, 8, row.store);
            sqlite3_bind_double(insertCompetitor, 9, row.rating);
            sqlite3_bind_int64(insertCompetitor, 10, row.ratingCount);
            bindText(insertCompetitor, 11, row.genre);
            bindText(insertCompetitor, 12, row.price);
            bindText(insertCompetitor, 13, row.released);
            bindText(insertCompetitor, 14, row.current);
            sqlite3_step(insertCompetitor);
            sqlite3_reset(insertCompetitor);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    for (sqlite3_stmt *statement : {select, remove, insertSnapshot, insertCompetitor}) {
        sqlite3_finalize(statement);
    }
}
BENCHMARK(BM_SaveSnapshotSameDay_BareSql)->Unit(benchmark::kMillisecond);
