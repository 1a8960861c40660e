/*
 * Keeps the library's folders and apps in the folders and apps tables. SQL statements are built
 * and run inside the lambdas handed to read or write, and whole rows become values through
 * readFolder and readApp. A new folder or app gets a fresh UUID, the next sort_order and a single
 * timestamp for both of its dates, and both ways of creating an app end in insertApp. Giving an
 * app a different bundle ID also clears the Apple matches stored for it, in the same write as the
 * change itself.
 */
#include "DatabaseStore.h"

#include "StoredValues.h"

#include <SQLiteCpp/Statement.h>

#include <QSet>

namespace obrel {

namespace {

AppFolder readFolder(const SQLite::Statement &row)
{
    return AppFolder{
        .id = sql::uuid(row, "id"),
        .name = sql::text(row, "name"),
        .color = sql::enumeration<FolderColor>(row, "color"),
        .sortOrder = sql::integer(row, "sort_order"),
        .createdAt = sql::instant(row, "created_at"),
        .updatedAt = sql::instant(row, "updated_at"),
    };
}

// Columns are fetched by name, so SELECT * keeps working when a migration adds a column or the
// order differs. Renaming a column has to be matched here and in insertApp.
TrackedApp readApp(const SQLite::Statement &row)
{
    return TrackedApp{
        .id = sql::uuid(row, "id"),
        .kind = sql::enumeration<TrackedAppKind>(row, "kind"),
        .folderID = sql::optionalUuid(row, "folder_id"),
        .trackID = sql::optionalInteger(row, "track_id"),
        .name = sql::text(row, "name"),
        .bundleID = sql::optionalText(row, "bundle_id"),
        .sellerName = sql::optionalText(row, "seller_name"),
        .storefront = sql::storefront(row, "storefront"),
        .platform = sql::enumeration<ApplePlatform>(row, "platform"),
        .iconURL = sql::optionalUrl(row, "icon_url"),
        .storeURL = sql::optionalUrl(row, "store_url"),
        .genreName = sql::optionalText(row, "genre_name"),
        .latestRating = sql::optionalReal(row, "latest_rating"),
        .latestRatingCount = sql::optionalInteger(row, "latest_rating_count"),
        .sortOrder = sql::integer(row, "sort_order"),
        .createdAt = sql::instant(row, "created_at"),
        .updatedAt = sql::instant(row, "updated_at"),
    };
}

} // namespace

QList<AppFolder> DatabaseStore::loadFolders()
{
    return read([&] {
        // Equal sort_order values fall back to the name; NOCASE ignores case for ASCII letters
        // only.
        SQLite::Statement select(db(), "SELECT * FROM folders ORDER BY sort_order, name COLLATE NOCASE");
        return sql::readRows(select, readFolder);
    });
}

QList<TrackedApp> DatabaseStore::loadApps()
{
    return read([&] {
        SQLite::Statement select(db(), "SELECT * FROM apps ORDER BY sort_order, name COLLATE NOCASE");
        return sql::readRows(select, readApp);
    });
}

// The table name is joined into the SQL because SQLite cannot bind an identifier as a parameter.
// Pass only fixed literals, as the callers here do.
qint64 DatabaseStore::nextSortOrder(const char *table)
{
    return read([&] {
        // MAX over an empty table is NULL, which COALESCE turns into -1, so the first row gets 0.
        // With a highest value of 4 the result is 5; gaps left by deleted rows are not filled.
        SQLite::Statement select(db(), std::string("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM ") + table);
        if (!select.executeStep() || select.getColumn(0).isNull()) {
            return qint64(0);
        }
        return qint64(select.getColumn(0).getInt64());
    });
}

AppFolder DatabaseStore::createFolder(const QString &name, FolderColor color)
{
    const QDateTime instant = now();
    const qint64 sortOrder = nextSortOrder("folders");
    const AppFolder folder{
        .id = QUuid::createUuid(),
        .name = name,
        .color = color,
        .sortOrder = sortOrder,
        .createdAt = instant,
        .updatedAt = instant,
    };
    // The returned folder holds the same values that are bound here, so callers need not read the
    // row back.
    write([&] {
        SQLite::Statement insert(db(), "INSERT INTO folders (id, name, color, sort_order, created_at, updated_at)\n"
                                       "VALUES (?, ?, ?, ?, ?, ?)");
        sql::bindAll(insert, folder.id, folder.name, folder.color, folder.sortOrder, folder.createdAt,
                     folder.updatedAt);
        insert.exec();
    });
    return folder;
}

void DatabaseStore::updateFolder(const AppFolder &folder)
{
    write([&] {
        SQLite::Statement update(db(),
                                 "UPDATE folders SET name = ?, color = ?, sort_order = ?, updated_at = ? WHERE id = ?");
        // updated_at comes from now(), not from folder.updatedAt, and created_at is left alone. An
        // id without a row updates nothing and raises no error.
        sql::bindAll(update, folder.name, folder.color, folder.sortOrder, now(), folder.id);
        update.exec();
    });
}

// Apps refer to their folder with ON DELETE SET NULL, so where foreign keys are enforced the apps
// in it survive without a folder.
void DatabaseStore::deleteFolder(const QUuid &folderID)
{
    write([&] {
        SQLite::Statement remove(db(), "DELETE FROM folders WHERE id = ?");
        sql::bindAll(remove, folderID);
        remove.exec();
    });
}

void DatabaseStore::insertApp(const TrackedApp &app)
{
    write([&] {
        SQLite::Statement insert(
            db(), "INSERT INTO apps (\n    id, kind, folder_id, track_id, name, bundle_id, seller_name, storefront,\n"
                  "    platform, icon_url, store_url, genre_name, latest_rating, latest_rating_count,\n"
                  "    sort_order, created_at, updated_at\n"
                  ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        // The values must follow the column list above one by one. folder_id is bound as null
        // whatever app.folderID holds: a new row starts outside any folder, and moveApp is what
        // files it.
        sql::bindAll(insert, app.id, app.kind, nullptr, app.trackID, app.name, app.bundleID, app.sellerName,
                     app.storefront, app.platform, app.iconURL, app.storeURL, app.genreName, app.latestRating,
                     app.latestRatingCount, app.sortOrder, app.createdAt, app.updatedAt);
        insert.exec();
    });
}

// Picks the lowest free number for the name. If "Temporary App 1" and "Temporary App 3" exist, the
// loop stops at 2. Only temporary apps are looked at, and renaming or deleting one frees its
// number.
TrackedApp DatabaseStore::createTemporaryApp(ApplePlatform platform, const Storefront &storefront)
{
    const QSet<QString> names = read([&] {
        // The literal must equal the text that TrackedAppKind::temporary is stored as, or no name
        // would be found and the number would always be 1.
        SQLite::Statement select(db(), "SELECT name FROM apps WHERE kind = 'temporary'");
        QSet<QString> result;
        while (select.executeStep()) {
            result.insert(sql::optionalText(select, "name").value_or(QString()));
        }
        return result;
    });
    int number = 1;
    while (names.contains(QStringLiteral("Temporary App ") + QString::number(number))) {
        ++number;
    }
    const QDateTime instant = now();
    const qint64 sortOrder = nextSortOrder("apps");
    TrackedApp app;
    app.id = QUuid::createUuid();
    app.kind = TrackedAppKind::temporary;
    app.name = QStringLiteral("Temporary App ") + QString::number(number);
    app.storefront = storefront;
    app.platform = platform;
    app.sortOrder = sortOrder;
    app.createdAt = instant;
    app.updatedAt = instant;
    insertApp(app);
    return app;
}

// Adding the same app twice for one storefront and platform gives back the stored row as it is,
// without refreshing it from result. The same track ID in another storefront or on another
// platform becomes an app of its own.
TrackedApp DatabaseStore::addApp(const AppleApp &result, ApplePlatform platform, const Storefront &storefront)
{
    const auto existing = read([&] {
        // These conditions mirror the partial unique index apps_real_identity, so looking first
        // avoids an insert that the index would reject.
        SQLite::Statement select(
            db(), "SELECT * FROM apps WHERE kind = 'real' AND track_id = ? AND storefront = ? AND platform = ?");
        sql::bindAll(select, result.trackID, storefront, platform);
        return sql::readFirst(select, readApp);
    });
    if (existing) {
        return *existing;
    }
    const QDateTime instant = now();
    const qint64 sortOrder = nextSortOrder("apps");
    TrackedApp app;
    app.id = QUuid::createUuid();
    app.kind = TrackedAppKind::real;
    app.trackID = result.trackID;
    app.name = result.name;
    app.bundleID = result.bundleID;
    app.sellerName = result.sellerName;
    app.storefront = storefront;
    app.platform = platform;
    app.iconURL = result.artworkURL100;
    app.storeURL = result.storeURL;
    app.genreName = result.primaryGenreName;
    app.latestRating = result.averageRating;
    app.latestRatingCount = result.ratingCount;
    app.sortOrder = sortOrder;
    app.createdAt = instant;
    app.updatedAt = instant;
    insertApp(app);
    return app;
}

void DatabaseStore::moveApp(const QUuid &appID, const std::optional<QUuid> &folderID)
{
    // The object is named so that it lives until the method returns and therefore spans the write.
    // An unnamed temporary would be destroyed before the write began.
    const About about(*this, {appID, std::nullopt, folderID});
    write([&] {
        SQLite::Statement update(db(), "UPDATE apps SET folder_id = ?, updated_at = ? WHERE id = ?");
        sql::bindAll(update, folderID, now(), appID);
        update.exec();
    });
}

void DatabaseStore::updateAppDetails(const QUuid &appID, const QString &name, const QString &bundleID)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        // The old bundle ID has to be read before the update overwrites it. It stays empty when
        // the app has none stored or the row does not exist.
        SQLite::Statement select(db(), "SELECT bundle_id FROM apps WHERE id = ?");
        sql::bindAll(select, appID);
        const std::optional<QString> previous =
            select.executeStep() ? sql::optionalText(select, "bundle_id") : std::nullopt;

        SQLite::Statement update(db(), "UPDATE apps SET name = ?, bundle_id = ?, updated_at = ? WHERE id = ?");
        sql::bindAll(update, name, bundleID, now(), appID);
        update.exec();
        // An exact, case-sensitive match means only the name changed, and the matches are kept.
        // With no previous bundle ID the resets below still run.
        if (previous && *previous == bundleID) {
            return;
        }
        // Another bundle ID is another App Store Connect app: what was matched
        // against the old one no longer holds.
        for (const char *reset :
             {"DELETE FROM target_apple_price_point_cache\nWHERE target_id IN (SELECT id FROM pricing_targets WHERE "
              "app_id = ?)",
              "DELETE FROM app_store_connect_app_links WHERE app_id = ?",
              "UPDATE target_localized_prices SET apple_price_point_id = NULL,\n    apple_customer_price = NULL,\n"
              "    mapping_status = CASE WHEN calculated_price IS NULL THEN 'unavailable' ELSE 'needsValidation' "
              "END,\n    validated_at = NULL, validation_error = NULL\nWHERE plan_id IN (SELECT id FROM "
              "target_pricing_plans WHERE app_id = ?)"}) {
            // Each reset takes the app ID as its single parameter. Calculated and override prices
            // survive: a row with a calculated price goes to 'needsValidation', one without to
            // 'unavailable'.
            SQLite::Statement statement(db(), reset);
            sql::bindAll(statement, appID);
            statement.exec();
        }
    });
}

void DatabaseStore::deleteApp(const QUuid &appID)
{
    write([&] {
        SQLite::Statement remove(db(), "DELETE FROM apps WHERE id = ?");
        sql::bindAll(remove, appID);
        remove.exec();
    });
}

bool DatabaseStore::hasApp(const QUuid &appID)
{
    return read([&] {
        SQLite::Statement select(db(), "SELECT 1 FROM apps WHERE id = ?");
        sql::bindAll(select, appID);
        // The row's content does not matter; a step that yields a row means the app exists.
        return select.executeStep();
    });
}

} // namespace obrel
