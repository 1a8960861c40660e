/*
 * Runs one fixed write path against SQLite's C API, with no layer between. The constructor does
 * the work that need not be repeated: it prepares four statements and flattens the competitors
 * into plain rows. Each save() then opens a transaction, looks up the keyword's row for that day,
 * deletes it if found, inserts a new snapshot and one row per competitor, and commits. The
 * statements are shared by all saves, so each one must be reset after its run before values are
 * bound to it again. Failures that prepare(), step() and exec() see are thrown with the
 * connection's message.
 */
#pragma once

// The store's same-day snapshot save written as bare SQLite statements: the
// day's snapshot replaced and its competitors inserted in one transaction.
// The reference the store's own save is measured against.
#include "Model/AppleApp.h"
#include "Model/Instant.h"
#include "Model/Uuid.h"

#include <QList>
#include <QUuid>

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace obrel::bench {

class BareSnapshotSave {
public:
    // Prepares the statements on `db` (which must outlive this) and converts
    // the competitors' texts once, as a caller of the bare API would hold them.
    BareSnapshotSave(sqlite3 *db, const QList<AppleApp> &competitors)
        : m_db(db)
    {
        m_select = prepare("SELECT id FROM keyword_snapshots WHERE keyword_id = ? AND snapshot_day = ?");
        m_remove = prepare("DELETE FROM keyword_snapshots WHERE id = ?");
        m_insertSnapshot = prepare(
            "INSERT INTO keyword_snapshots\n(id, keyword_id, snapshot_day, captured_at, estimated_popularity,\n"
            "estimated_difficulty, opportunity, classification, position,\n scoring_version, breakdown_json, "
            "ranking_tiers_json)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        m_insertCompetitor = prepare(
            "INSERT INTO ranked_competitors\n(id, snapshot_id, track_id, position, name, seller_name, icon_url, "
            "store_url,\n average_rating, rating_count, genre_name, formatted_price, release_date,\n "
            "current_version_release_date)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The optional fields are dereferenced unchecked, so each competitor must have them all
        // set. snapshotCompetitors() fills them; measuredCompetitors() leaves several unset and
        // does not fit here.
        for (const AppleApp &app : competitors) {
            // Aggregate initialisation goes by position: eight texts, two integers, then the
            // rating, in the order Row declares them.
            m_rows.push_back(Row{app.name.toStdString(), app.sellerName->toStdString(),
                                 app.artworkURL100->toStdString(), app.storeURL->toStdString(),
                                 app.primaryGenreName->toStdString(), app.formattedPrice->toStdString(),
                                 formatInstant(*app.releaseDate).toStdString(),
                                 formatInstant(*app.currentVersionReleaseDate).toStdString(), app.trackID,
                                 *app.ratingCount, *app.averageRating});
        }
    }
    ~BareSnapshotSave()
    {
        // Finalizing a null statement does nothing. This has to happen while the connection is
        // still open, because sqlite3_close refuses to close one with statements left.
        for (sqlite3_stmt *statement : {m_select, m_remove, m_insertSnapshot, m_insertCompetitor}) {
            sqlite3_finalize(statement);
        }
    }
    // A copy would finalize the same four statements a second time.
    BareSnapshotSave(const BareSnapshotSave &) = delete;
    BareSnapshotSave &operator=(const BareSnapshotSave &) = delete;

    // `keyword` is the keyword's id, `day` its day key, `captured` the instant.
    void save(const std::string &keyword, const std::string &day, const std::string &captured)
    {
        // Made before any insert because the snapshot row and every competitor row's snapshot_id
        // carry this same id.
        const std::string snapshotID = uuidLower(QUuid::createUuid()).toStdString();
        // IMMEDIATE takes the write lock before the SELECT, so no other connection can change the
        // day's row between finding it and deleting it.
        exec("BEGIN IMMEDIATE");
        bind(m_select, 1, keyword);
        bind(m_select, 2, day);
        // Stepped directly, since step() treats a returned row as a failure. Without a row the
        // delete is skipped, as on the day's first save.
        if (sqlite3_step(m_select) == SQLITE_ROW) {
            const std::string old(reinterpret_cast<const char *>(sqlite3_column_text(m_select, 0)));
            bind(m_remove, 1, old);
            step(m_remove);
        }
        // Ends the read. Until a stepped statement is reset, SQLite rejects new bindings on it, so
        // the next save could not bind its keyword and day.
        sqlite3_reset(m_select);
        bind(m_insertSnapshot, 1, snapshotID);
        bind(m_insertSnapshot, 2, keyword);
        bind(m_insertSnapshot, 3, day);
        bind(m_insertSnapshot, 4, captured);
        // Indexes count from 1 in the order of the INSERT's column list. The figures here repeat
        // those of snapshotMetrics(), so a change there belongs here too.
        sqlite3_bind_int64(m_insertSnapshot, 5, 40);
        sqlite3_bind_int64(m_insertSnapshot, 6, 55);
        sqlite3_bind_int64(m_insertSnapshot, 7, 30);
        bind(m_insertSnapshot, 8, "Competitive");
        sqlite3_bind_int64(m_insertSnapshot, 9, 12);
        sqlite3_bind_int64(m_insertSnapshot, 10, 2);
        bind(m_insertSnapshot, 11, "{\"reviews\":0.4,\"titles\":0.6}");
        bind(m_insertSnapshot, 12, "[]");
        step(m_insertSnapshot);
        // Incremented before it is bound, so positions follow the list's order from 1: 200
        // competitors get 1 to 200.
        int position = 0;
        for (const Row &row : m_rows) {
            // Resetting keeps old bindings, so all 14 parameters are bound again for each row; one
            // left out would carry over the previous competitor's value.
            bind(m_insertCompetitor, 1, uuidLower(QUuid::createUuid()).toStdString());
            bind(m_insertCompetitor, 2, snapshotID);
            sqlite3_bind_int64(m_insertCompetitor, 3, row.trackID);
            sqlite3_bind_int64(m_insertCompetitor, 4, ++position);
            bind(m_insertCompetitor, 5, row.name);
            bind(m_insertCompetitor, 6, row.seller);
            bind(m_insertCompetitor, 7, row.icon);
            bind(m_insertCompetitor, 8, row.store);
            sqlite3_bind_double(m_insertCompetitor, 9, row.rating);
            sqlite3_bind_int64(m_insertCompetitor, 10, row.ratingCount);
            bind(m_insertCompetitor, 11, row.genre);
            bind(m_insertCompetitor, 12, row.price);
            bind(m_insertCompetitor, 13, row.released);
            bind(m_insertCompetitor, 14, row.current);
            step(m_insertCompetitor);
        }
        exec("COMMIT");
    }

private:
    struct Row {
        std::string name, seller, icon, store, genre, price, released, current;
        int64_t trackID, ratingCount;
        double rating;
    };
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
        return statement;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once. That is required for callers that pass
    // a temporary, such as the competitor's new id, which is gone before the statement is stepped.
    static void bind(sqlite3_stmt *statement, int index, const std::string &text)
    {
        sqlite3_bind_text(statement, index, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
    }
    // For statements that return no rows: anything but SQLITE_DONE throws. The reset comes before
    // the check, so the statement can be bound again even after a failed run.
    void step(sqlite3_stmt *statement)
    {
        const int result = sqlite3_step(statement);
        sqlite3_reset(statement);
        if (result != SQLITE_DONE) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }
    void exec(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            throw std::runtime_error(sqlite3_errmsg(m_db));
        }
    }

    // Borrowed; the destructor finalizes the statements but leaves the connection open.
    sqlite3 *m_db;
    sqlite3_stmt *m_select = nullptr;
    sqlite3_stmt *m_remove = nullptr;
    sqlite3_stmt *m_insertSnapshot = nullptr;
    sqlite3_stmt *m_insertCompetitor = nullptr;
    std::vector<Row> m_rows;
};

} // namespace obrel::bench
