/*
 * Keeps rating history per app, storefront and day, and a cache of response bodies that expire.
 * Queries run inside read() and changes inside write(), with values bound in the order of the
 * question marks in the SQL. Saving a snapshot can also update the latest rating held on the app's
 * own row, so the two tables change within one write. The cache functions take the current time
 * from the caller, and a lookup leaves expired rows in place.
 */
#include "DatabaseStore.h"

#include "StoredValues.h"

#include <SQLiteCpp/Statement.h>

#include <cmath>

namespace obrel {

namespace {

RatingSnapshot readRatingSnapshot(const SQLite::Statement &row)
{
    // Columns are fetched by name, so the SELECT * that feeds this does not depend on their order
    // in the table. The four rating figures are optional.
    return RatingSnapshot{
        .id = sql::uuid(row, "id"),
        .appID = sql::uuid(row, "app_id"),
        .storefront = sql::storefront(row, "storefront"),
        .snapshotDay = sql::text(row, "snapshot_day"),
        .capturedAt = sql::instant(row, "captured_at"),
        .averageRating = sql::optionalReal(row, "average_rating"),
        .ratingCount = sql::optionalInteger(row, "rating_count"),
        .currentVersionAverage = sql::optionalReal(row, "current_version_average"),
        .currentVersionCount = sql::optionalInteger(row, "current_version_count"),
    };
}

} // namespace

QList<RatingSnapshot> DatabaseStore::loadRatingSnapshots(const QUuid &appID)
{
    return read([&] {
        // Oldest capture first, with the app's storefronts interleaved rather than grouped.
        SQLite::Statement select(db(), "SELECT * FROM rating_snapshots WHERE app_id = ? ORDER BY captured_at");
        sql::bindAll(select, appID);
        return sql::readRows(select, readRatingSnapshot);
    });
}

void DatabaseStore::saveRatingSnapshot(const TrackedApp &app, const Storefront &storefront,
                                       const QDateTime &capturedAt, const AppleApp &result)
{
    const About about(*this, aboutApp(app.id));
    write([&] {
        // A second capture on the same day for the same app and storefront hits the conflict
        // clause: the time and all four figures are overwritten, while the row keeps its first id
        // and the new UUID is dropped.
        SQLite::Statement upsert(
            db(), "INSERT INTO rating_snapshots\n(id, app_id, storefront, snapshot_day, captured_at, average_rating,\n "
                  "rating_count, current_version_average, current_version_count)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                  "?)\nON CONFLICT(app_id, storefront, snapshot_day) DO UPDATE SET\n    captured_at = "
                  "excluded.captured_at,\n    average_rating = excluded.average_rating,\n    rating_count = "
                  "excluded.rating_count,\n    current_version_average = excluded.current_version_average,\n    "
                  "current_version_count = excluded.current_version_count");
        sql::bindAll(upsert, QUuid::createUuid(), app.id, storefront, dayKey(capturedAt), capturedAt,
                     result.averageRating, result.ratingCount, result.currentVersionAverageRating,
                     result.currentVersionRatingCount);
        upsert.exec();
        // Only the app's own storefront sets its headline rating; captures from others go to the
        // history alone.
        if (storefront.code == app.storefront.code) {
            SQLite::Statement update(
                db(), "UPDATE apps SET latest_rating = ?, latest_rating_count = ?, updated_at = ? WHERE id = ?");
            sql::bindAll(update, result.averageRating, result.ratingCount, capturedAt, app.id);
            update.exec();
        }
    });
}

std::optional<QByteArray> DatabaseStore::cachedResponse(const QString &key, const QDateTime &now)
{
    return read([&]() -> std::optional<QByteArray> {
        SQLite::Statement select(db(), "SELECT body, expires_at FROM apple_cache WHERE key = ?");
        sql::bindAll(select, key);
        if (!select.executeStep()) {
            return std::nullopt;
        }
        const auto expiresAt = sql::optionalInstant(select, "expires_at");
        // The expiry must lie strictly after now: an entry expiring at this very instant is a
        // miss, as is one without an expiry.
        if (!expiresAt || !(*expiresAt > now)) {
            return std::nullopt;
        }
        // A body that cannot be read counts as a miss instead of failing the lookup.
        try {
            return sql::blob(select, "body");
        } catch (const sql::UnreadableRow &) {
            return std::nullopt;
        }
    });
}

void DatabaseStore::storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                                        double timeToLiveSeconds)
{
    // Rounded to whole milliseconds: 1.5 seconds gives 1500, and 0.0004 gives 0, an entry already
    // expired at now.
    const QDateTime expiresAt = now.addMSecs(std::llround(timeToLiveSeconds * 1000.0));
    write([&] {
        SQLite::Statement upsert(
            db(), "INSERT INTO apple_cache (key, body, expires_at, updated_at) VALUES (?, ?, ?, ?)\nON "
                  "CONFLICT(key) DO UPDATE SET body = excluded.body,\n    expires_at = excluded.expires_at, "
                  "updated_at = excluded.updated_at");
        sql::bindAll(upsert, key, body, expiresAt, now);
        upsert.exec();
    });
}

} // namespace obrel
