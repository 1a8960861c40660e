/*
 * Keeps the tracked keywords of an app in the database, together with ranking snapshots and the
 * competitors found under each snapshot. Rows hang together by id: a keyword belongs to an app, a
 * snapshot to a keyword and a ranked competitor to a snapshot. Saving a snapshot replaces the one
 * already stored for the same keyword and day. Loading attaches the snapshot with the latest
 * capture time to its keyword, with a short competitor list when a whole app is loaded and the
 * full list when one keyword is. Database work runs inside the lambdas passed to read and write,
 * and the row readers at the top turn result columns into the structs handed back.
 */
#include "DatabaseStore.h"

#include "StoredValues.h"

#include <SQLiteCpp/Statement.h>

#include <QHash>

namespace obrel {

namespace {

// Counts entered texts, not inserted rows: blank and duplicate entries use up places too, and
// entries after the hundredth are dropped without an error.
constexpr int maximumKeywordsPerBatch = 100;
// Written into each new snapshot, so that a stored row shows which scoring its numbers came from.
constexpr int scoringVersion = 2;
// Length of the competitor list returned after saving. The query in loadKeywords has the same
// limit as a literal 5 in its SQL, so the two must change together.
constexpr int listedCompetitors = 5;

// Runs of white space become one space, letters lower case.
QString normalizedKeyword(const QString &trimmed)
{
    QString joined;
    joined.reserve(trimmed.size());
    bool pendingSpace = false;
    for (const QChar c : trimmed) {
        if (c.isSpace()) {
            // Stays false until a first letter is kept, so leading white space vanishes. A space
            // is only written once another character follows, so trailing white space vanishes
            // too: " Photo \t Editor " gives "photo editor".
            pendingSpace = !joined.isEmpty();
            continue;
        }
        if (pendingSpace) {
            joined.append(QLatin1Char(' '));
            pendingSpace = false;
        }
        joined.append(c);
    }
    return joined.toLower();
}

// Fills in the keyword's own columns only. The snapshot lives in another table, so latestSnapshot
// starts empty and loadKeywords or loadKeyword sets it afterwards.
TrackedKeyword readKeyword(const SQLite::Statement &row)
{
    return TrackedKeyword{
        .id = sql::uuid(row, "id"),
        .appID = sql::uuid(row, "app_id"),
        .text = sql::text(row, "text"),
        .normalizedText = sql::text(row, "normalized_text"),
        .notes = sql::text(row, "notes"),
        .storefront = sql::storefront(row, "storefront"),
        .createdAt = sql::instant(row, "created_at"),
        .updatedAt = sql::instant(row, "updated_at"),
        .latestSnapshot = std::nullopt,
    };
}

// Keeps a missing value distinct from zero while narrowing the database integer to int. The cast
// has no range check, so the column must hold values that fit.
std::optional<int> optionalSmallInteger(const SQLite::Statement &row, const char *column)
{
    const auto value = sql::optionalInteger(row, column);
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

// Reads only the snapshot row. Competitors and their count come from the caller, because the list
// may be cut short while the count covers more than the list. Ranking tiers that cannot be decoded
// become an empty list, so they don't cost the caller the rest of the snapshot.
KeywordSnapshot readSnapshot(const SQLite::Statement &row, QList<RankedCompetitor> competitors,
                             std::optional<int> competitorCount)
{
    return KeywordSnapshot{
        .id = sql::uuid(row, "id"),
        .keywordID = sql::uuid(row, "keyword_id"),
        .snapshotDay = sql::text(row, "snapshot_day"),
        .capturedAt = sql::instant(row, "captured_at"),
        .estimatedPopularity = optionalSmallInteger(row, "estimated_popularity"),
        .estimatedDifficulty = optionalSmallInteger(row, "estimated_difficulty"),
        .opportunity = optionalSmallInteger(row, "opportunity"),
        .classification = sql::optionalText(row, "classification"),
        .position = optionalSmallInteger(row, "position"),
        .scoringVersion = int(sql::integer(row, "scoring_version")),
        .breakdownJSON = sql::text(row, "breakdown_json"),
        .rankingTiers = decodeRankingTiers(sql::optionalText(row, "ranking_tiers_json").value_or(QString()))
                            .value_or(QList<RankingTier>()),
        .competitors = std::move(competitors),
        .competitorCount = competitorCount,
    };
}

RankedCompetitor readCompetitor(const SQLite::Statement &row)
{
    return RankedCompetitor{
        .id = sql::uuid(row, "id"),
        .snapshotID = sql::uuid(row, "snapshot_id"),
        .trackID = sql::integer(row, "track_id"),
        .position = int(sql::integer(row, "position")),
        .name = sql::text(row, "name"),
        .sellerName = sql::optionalText(row, "seller_name"),
        .iconURL = sql::optionalUrl(row, "icon_url"),
        .storeURL = sql::optionalUrl(row, "store_url"),
        .averageRating = sql::optionalReal(row, "average_rating"),
        .ratingCount = sql::optionalInteger(row, "rating_count"),
        .genreName = sql::optionalText(row, "genre_name"),
        .formattedPrice = sql::optionalText(row, "formatted_price"),
        .releaseDate = sql::optionalInstant(row, "release_date"),
        .currentVersionReleaseDate = sql::optionalInstant(row, "current_version_release_date"),
    };
}

// In-memory counterpart of readCompetitor, used to answer a save without querying the rows again.
// The position is passed in because a search result does not carry its rank; callers count from 1.
RankedCompetitor competitorFromResult(const AppleApp &result, const QUuid &snapshotID, int position)
{
    return RankedCompetitor{
        .id = QUuid::createUuid(),
        .snapshotID = snapshotID,
        .trackID = result.trackID,
        .position = position,
        .name = result.name,
        .sellerName = result.sellerName,
        .iconURL = result.artworkURL100,
        .storeURL = result.storeURL,
        .averageRating = result.averageRating,
        .ratingCount = result.ratingCount,
        .genreName = result.primaryGenreName,
        .formattedPrice = result.formattedPrice,
        .releaseDate = result.releaseDate,
        .currentVersionReleaseDate = result.currentVersionReleaseDate,
    };
}

} // namespace

// Returns how many keywords were really added, by summing the changed rows of each insert; a
// skipped duplicate adds 0. For an app with no keywords yet, "Chess", " chess " and a blank entry
// return 1.
int DatabaseStore::insertKeywords(const QList<QString> &texts, const QUuid &appID, const Storefront &storefront,
                                  const QDateTime &createdAt)
{
    const About about(*this, aboutApp(appID));
    return write([&] {
        // A text the app already tracks in the storefront (or a repeat within
        // the batch) is skipped without failing the statement.
        SQLite::Statement insert(db(), "INSERT INTO keywords\n(id, app_id, text, normalized_text, notes, storefront, "
                                       "created_at, updated_at)\nVALUES (?, ?, ?, ?, '', ?, ?, ?)\n"
                                       "ON CONFLICT(app_id, normalized_text, storefront) DO NOTHING");
        int inserted = 0;
        for (const QString &entered : texts.first(std::min<qsizetype>(texts.size(), maximumKeywordsPerBatch))) {
            // The trimmed text keeps the spelling as entered, while the normalized form decides
            // what counts as a duplicate. Changing the normalization would therefore let new
            // entries stand beside older rows stored under the previous form.
            const QString text = entered.trimmed();
            const QString normalized = normalizedKeyword(text);
            if (normalized.isEmpty()) {
                continue;
            }
            // One prepared statement serves the whole batch, so each round needs fresh bindings
            // before it runs. Both time columns start out with the same value.
            sql::rebind(insert, QUuid::createUuid(), appID, text, normalized, storefront, createdAt, createdAt);
            inserted += insert.exec();
        }
        return inserted;
    });
}

// Also moves updated_at forward. An id that matches no keyword changes no row and is not reported.
void DatabaseStore::updateKeywordNotes(const QUuid &keywordID, const QString &notes)
{
    const About about(*this, aboutKeyword(keywordID));
    write([&] {
        SQLite::Statement update(db(), "UPDATE keywords SET notes = ?, updated_at = ? WHERE id = ?");
        sql::bindAll(update, notes, now(), keywordID);
        update.exec();
    });
}

// Takes a whole list and runs all deletions within one write call. Ids without a matching row are
// passed over, and an empty list deletes nothing.
void DatabaseStore::deleteKeyword(const QList<QUuid> &keywordIDs)
{
    write([&] {
        SQLite::Statement remove(db(), "DELETE FROM keywords WHERE id = ?");
        for (const QUuid &id : keywordIDs) {
            sql::rebind(remove, id);
            remove.exec();
        }
    });
}

// Loads an app's keywords, newest first, using three queries however many keywords there are, then
// joins the results in memory through two hash tables.
QList<TrackedKeyword> DatabaseStore::loadKeywords(const QUuid &appID)
{
    return read([&] {
        SQLite::Statement selectKeywords(db(), "SELECT * FROM keywords WHERE app_id = ? ORDER BY created_at DESC");
        sql::bindAll(selectKeywords, appID);
        QList<TrackedKeyword> keywords = sql::readRows(selectKeywords, readKeyword);
        if (keywords.isEmpty()) {
            return keywords;
        }

        // The inner query picks the snapshot with the latest captured_at for each keyword. The
        // competitor query below repeats the same condition; if the two differed, competitors
        // would be grouped under snapshots that are not the ones loaded here.
        SQLite::Statement selectSnapshots(
            db(), "SELECT snapshot.* FROM keyword_snapshots snapshot\nJOIN keywords keyword ON keyword.id = "
                  "snapshot.keyword_id\nWHERE keyword.app_id = ?\n  AND snapshot.id = (\n    SELECT candidate.id FROM "
                  "keyword_snapshots candidate\n    WHERE candidate.keyword_id = snapshot.keyword_id\n    ORDER BY "
                  "candidate.captured_at DESC LIMIT 1\n  )");
        sql::bindAll(selectSnapshots, appID);

        // The position filter limits the rows but not the count, which the subquery takes over the
        // entire snapshot. With 40 stored competitors at positions 1 to 40, five rows come back
        // and each carries a competitor_count of 40.
        SQLite::Statement selectCompetitors(
            db(), "SELECT competitor.*,\n    (SELECT COUNT(*) FROM ranked_competitors total\n     WHERE "
                  "total.snapshot_id = competitor.snapshot_id) AS competitor_count\nFROM ranked_competitors "
                  "competitor\nJOIN keyword_snapshots snapshot ON snapshot.id = competitor.snapshot_id\nJOIN keywords "
                  "keyword ON keyword.id = snapshot.keyword_id\nWHERE keyword.app_id = ?\n  AND competitor.position "
                  "<= 5\n  AND snapshot.id = (\n    SELECT candidate.id FROM keyword_snapshots candidate\n    WHERE "
                  "candidate.keyword_id = snapshot.keyword_id\n    ORDER BY candidate.captured_at DESC LIMIT 1\n  "
                  ")\nORDER BY competitor.snapshot_id, competitor.position");
        sql::bindAll(selectCompetitors, appID);

        // The top competitors grouped by the text of their snapshot id.
        struct Group {
            std::optional<qint64> count;
            QList<RankedCompetitor> competitors;
        };
        QHash<QString, Group> groups;
        while (selectCompetitors.executeStep()) {
            const QString snapshotID = sql::optionalText(selectCompetitors, "snapshot_id").value_or(QString());
            auto it = groups.find(snapshotID);
            if (it == groups.end()) {
                // The count is the same on each row of a snapshot, so taking it from the first one
                // is enough.
                it = groups.insert(snapshotID, Group{sql::optionalInteger(selectCompetitors, "competitor_count"), {}});
            }
            // An unreadable competitor is left out of the list, but the total still includes it.
            try {
                it->competitors.append(readCompetitor(selectCompetitors));
            } catch (const sql::UnreadableRow &) {
            }
        }

        // Keyed by keyword id so that the final loop can match snapshots to keywords without
        // depending on the row order of the query.
        QHash<QUuid, KeywordSnapshot> latest;
        while (selectSnapshots.executeStep()) {
            try {
                const QUuid keywordID = sql::uuid(selectSnapshots, "keyword_id");
                const QString snapshotID = sql::text(selectSnapshots, "id");
                // A snapshot without competitor rows has no group, so this yields an empty list
                // and no count. In that case loadKeyword reports a count of 0 instead.
                const Group group = groups.value(snapshotID);
                const std::optional<int> count =
                    group.count ? std::optional<int>(int(*group.count)) : std::nullopt;
                // If the snapshot cannot be read, nothing is inserted and the keyword is returned
                // without one; no older snapshot takes its place.
                latest.insert(keywordID, readSnapshot(selectSnapshots, group.competitors, count));
            } catch (const sql::UnreadableRow &) {
            }
        }
        for (TrackedKeyword &keyword : keywords) {
            const auto it = latest.constFind(keyword.id);
            if (it != latest.constEnd()) {
                keyword.latestSnapshot = *it;
            }
        }
        return keywords;
    });
}

bool DatabaseStore::hasKeyword(const QUuid &keywordID)
{
    return read([&] {
        Prepared select = prepared("SELECT 1 FROM keywords WHERE id = ?");
        sql::bindAll(*select, keywordID);
        return select->executeStep();
    });
}

// The query sets no order, so callers must not rely on one.
QList<QUuid> DatabaseStore::keywordIDs(const QUuid &appID)
{
    return read([&] {
        SQLite::Statement select(db(), "SELECT id FROM keywords WHERE app_id = ?");
        sql::bindAll(select, appID);
        return sql::readRows(select, [](const SQLite::Statement &row) { return sql::uuid(row, "id"); });
    });
}

// Returns nothing if the keyword does not exist. Trouble with its snapshot is treated more mildly:
// the keyword still comes back, only without latestSnapshot.
std::optional<TrackedKeyword> DatabaseStore::loadKeyword(const QUuid &keywordID)
{
    // The return type is spelled out because the branches return both std::nullopt and an optional
    // keyword, which could not be deduced as one type.
    return read([&]() -> std::optional<TrackedKeyword> {
        SQLite::Statement selectKeyword(db(), "SELECT * FROM keywords WHERE id = ?");
        sql::bindAll(selectKeyword, keywordID);
        auto keyword = sql::readFirst(selectKeyword, readKeyword);
        if (!keyword) {
            return std::nullopt;
        }
        SQLite::Statement selectSnapshot(
            db(), "SELECT * FROM keyword_snapshots WHERE keyword_id = ? ORDER BY captured_at DESC LIMIT 1");
        sql::bindAll(selectSnapshot, keywordID);
        if (!selectSnapshot.executeStep()) {
            return keyword;
        }
        const auto snapshotID = sql::optionalText(selectSnapshot, "id");
        // The id is checked before it is used to look up competitors, so a malformed one ends the
        // load early with the bare keyword.
        if (!snapshotID || !parseUuid(*snapshotID)) {
            return keyword;
        }
        SQLite::Statement selectCompetitors(db(),
                                            "SELECT * FROM ranked_competitors WHERE snapshot_id = ? ORDER BY position");
        sql::bindAll(selectCompetitors, *snapshotID);
        const QList<RankedCompetitor> competitors = sql::readRows(selectCompetitors, readCompetitor);
        try {
            // Unlike loadKeywords, this passes on the full competitor list, and the count is
            // simply its length.
            keyword->latestSnapshot = readSnapshot(selectSnapshot, competitors, int(competitors.size()));
        } catch (const sql::UnreadableRow &) {
        }
        return keyword;
    });
}

// Stores the metrics and all results as the keyword's snapshot for the current day, then returns
// the same data as a struct. Saving twice on one day leaves the second snapshot, under a new id.
KeywordSnapshot DatabaseStore::saveKeywordSnapshot(const QUuid &keywordID, const KeywordMetrics &metrics,
                                                   std::optional<int> position, const QList<AppleApp> &results)
{
    const About about(*this, aboutKeyword(keywordID));
    // Read once, so that the day key and the capture time stored in the row come from the same
    // instant.
    const QDateTime capturedAt = now();
    const QString day = dayKey(capturedAt);
    const QUuid snapshotID = QUuid::createUuid();
    // Encoding fails before anything is written.
    const QString breakdown = encodeBreakdown(metrics.difficultyBreakdown);
    const QString tiers = encodeRankingTiers(metrics.rankingTiers);

    write([&] {
        Prepared select = prepared("SELECT id FROM keyword_snapshots WHERE keyword_id = ? AND snapshot_day = ?");
        sql::bindAll(*select, keywordID, day);
        // Clearing the earlier snapshot before the insert keeps one per keyword and day. Its id is
        // passed along as text, so the deletion does not depend on it parsing as a UUID.
        if (select->executeStep()) {
            Prepared remove = prepared("DELETE FROM keyword_snapshots WHERE id = ?");
            sql::bindAll(*remove, sql::optionalText(*select, "id"));
            remove->exec();
        }
        Prepared insertSnapshot = prepared(
            "INSERT INTO keyword_snapshots\n(id, keyword_id, snapshot_day, captured_at, estimated_popularity,\n"
            "estimated_difficulty, opportunity, classification, position,\n scoring_version, breakdown_json, "
            "ranking_tiers_json)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bindAll(*insertSnapshot, snapshotID, keywordID, day, capturedAt, metrics.popularity,
                     metrics.difficulty, metrics.opportunity, metrics.classification, position, scoringVersion,
                     breakdown, tiers);
        insertSnapshot->exec();

        Prepared insertCompetitor = prepared(
            "INSERT INTO ranked_competitors\n(id, snapshot_id, track_id, position, name, seller_name, icon_url, "
            "store_url,\n average_rating, rating_count, genre_name, formatted_price, release_date,\n "
            "current_version_release_date)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // Positions follow the order of the results and start at 1, so callers must pass the list
        // already ranked. The position parameter is stored separately on the snapshot and plays no
        // part here.
        int number = 0;
        for (const AppleApp &result : results) {
            ++number;
            sql::rebind(*insertCompetitor, QUuid::createUuid(), snapshotID, result.trackID, number, result.name,
                        result.sellerName, result.artworkURL100, result.storeURL, result.averageRating,
                        result.ratingCount, result.primaryGenreName, result.formattedPrice, result.releaseDate,
                        result.currentVersionReleaseDate);
            insertCompetitor->exec();
        }
    });

    // The answer has the shape loadKeywords produces: a short list beside the full count. Eight
    // results are stored as positions 1 to 8, while the returned snapshot lists 1 to 5 with a
    // competitorCount of 8.
    QList<RankedCompetitor> top;
    for (int i = 0; i < std::min<qsizetype>(results.size(), listedCompetitors); ++i) {
        top.append(competitorFromResult(results[i], snapshotID, i + 1));
    }
    return KeywordSnapshot{
        .id = snapshotID,
        .keywordID = keywordID,
        .snapshotDay = day,
        .capturedAt = capturedAt,
        .estimatedPopularity = metrics.popularity,
        .estimatedDifficulty = metrics.difficulty,
        .opportunity = metrics.opportunity,
        .classification = metrics.classification,
        .position = position,
        .scoringVersion = scoringVersion,
        .breakdownJSON = breakdown,
        .rankingTiers = metrics.rankingTiers,
        .competitors = top,
        .competitorCount = int(results.size()),
    };
}

} // namespace obrel
