/*
 * Keeps App Store page texts, their drafts, the selected page and the records of generation and
 * publish runs in SQLite tables. Structured values pass through encodeColumn into JSON text
 * columns and return through decodeColumn, while ids, locales and flags have columns of their own.
 * Saving a page first loads the app's stored pages, picks the one the new data belongs to and
 * writes under that row's id. A run is recorded either in one call once its outcome is known, or
 * as a running row that a later call with the same run id completes.
 */
#include "DatabaseStore.h"

#include "Model/JsonText.h"
#include "StoredValues.h"

#include <SQLiteCpp/Statement.h>

namespace obrel {

namespace {

// JSON columns hold the record's text as the system encoder writes it.
template <class T>
QString encodeColumn(const T &value)
{
    // The JSON writer yields UTF-8 bytes while the column is bound as a QString, so the bytes are
    // converted here; decodeColumn makes the opposite conversion.
    return QString::fromUtf8(json::write(JsonCoder<T>::encode(value)));
}

// T appears only in the return type, so it cannot be deduced and callers must name it, as in
// decodeColumn<AppStoreMetadata>(text). Text that does not fit the record makes the decoder throw:
// loadPageDrafts catches that, marketingContext lets it reach its caller.
template <class T>
T decodeColumn(const QString &text)
{
    return json::decode<T>(text.toUtf8());
}

// The status follows from whether a message is present, not from its wording: a present but empty
// message still gives failed, and only std::nullopt gives succeeded.
QString runStatus(const std::optional<QString> &errorMessage)
{
    return errorMessage ? QStringLiteral("failed") : QStringLiteral("succeeded");
}

} // namespace

// The result is std::nullopt only when the app has no row. The text is fetched inside read and
// decoded after it, so a decoding failure is raised outside the database call.
std::optional<AppMarketingContext> DatabaseStore::marketingContext(const QUuid &appID)
{
    const std::optional<QString> text = read([&]() -> std::optional<QString> {
        SQLite::Statement select(db(), "SELECT context_json FROM app_marketing_contexts WHERE app_id = ?");
        sql::bindAll(select, appID);
        if (!select.executeStep()) {
            return std::nullopt;
        }
        // A NULL column becomes an empty string, which keeps a row without text distinct from no
        // row at all: only the latter leaves the optional empty, while the former goes on to the
        // decoder.
        return sql::optionalText(select, "context_json").value_or(QString());
    });
    if (!text) {
        return std::nullopt;
    }
    return decodeColumn<AppMarketingContext>(*text);
}

void DatabaseStore::saveMarketingContext(const AppMarketingContext &context)
{
    // The object needs a name to live until the method returns; an unnamed temporary would be
    // destroyed at the end of this statement, before the write runs.
    const About about(*this, aboutApp(context.appID));
    // Encoding happens before the write, so a value that cannot be encoded throws with the stored
    // row untouched.
    const QString text = encodeColumn(context);
    write([&] {
        // app_id is the conflict key, so a second save for the same app replaces the text and the
        // instant instead of adding a row.
        SQLite::Statement upsert(db(), "INSERT INTO app_marketing_contexts (app_id, context_json, updated_at)\nVALUES "
                                       "(?, ?, ?)\nON CONFLICT(app_id) DO UPDATE SET context_json = "
                                       "excluded.context_json,\n    updated_at = excluded.updated_at");
        sql::bindAll(upsert, context.appID, text, now());
        upsert.exec();
    });
}

// Builds each page from two tables. The join is an inner one: a page without a metadata_drafts row
// is left out, and savePageDrafts, which searches this list, does not find such a page either.
QList<AppStorePageDraft> DatabaseStore::loadPageDrafts(const QUuid &appID)
{
    return read([&] {
        // Columns are read by name and l.* brings in the whole page row, so the draft's updated_at
        // gets a name of its own that cannot be mistaken for a page column.
        SQLite::Statement select(db(), "SELECT l.*, d.draft_json, d.packages_json, d.updated_at AS "
                                       "draft_updated_at\nFROM app_store_page_localizations l\nJOIN metadata_drafts d "
                                       "ON d.localization_id = l.id\nWHERE l.app_id = ?\nORDER BY l.locale");
        sql::bindAll(select, appID);
        return sql::readRows(select, [&](const SQLite::Statement &row) {
            AppStorePageDraft draft;
            draft.id = sql::uuid(row, "id");
            // The WHERE clause already fixes the app, so the argument is used instead of parsing
            // the column for each row.
            draft.appID = appID;
            draft.locale = sql::text(row, "locale");
            draft.appInfoLocalizationID = sql::optionalText(row, "app_info_localization_id");
            draft.versionLocalizationID = sql::optionalText(row, "version_localization_id");
            draft.appInfoID = sql::optionalText(row, "app_info_id");
            draft.versionID = sql::optionalText(row, "version_id");
            draft.versionString = sql::optionalText(row, "version_string");
            draft.platform = sql::text(row, "platform");
            draft.editable = sql::boolean(row, "editable");
            draft.remoteHash = sql::text(row, "remote_hash");
            // The three JSON columns stand or fall together: if one does not decode, the whole row
            // is given up. Whatever the decoder throws is turned into sql::UnreadableRow, so code
            // above this callback has one exception type to handle for bad JSON.
            try {
                draft.remote = decodeColumn<AppStoreMetadata>(sql::text(row, "remote_json"));
                draft.draft = decodeColumn<AppStoreMetadata>(sql::text(row, "draft_json"));
                draft.generatedPackages = decodeColumn<QList<AppStoreMetadataPackage>>(sql::text(row, "packages_json"));
            } catch (const std::exception &) {
                // Text that is not the record's JSON.
                throw sql::UnreadableRow{};
            }
            draft.updatedAt = sql::instant(row, "draft_updated_at");
            return draft;
        });
    });
}

// Stores the page under the id of the row it replaces, so the returned id can differ from the one
// passed in and callers should go on with the result. The match is sought from exact to loose.
// Example: with de stored for version 7, a de draft for version 8 fails the first search on
// versionID and the second because the stored page has a version, then matches on locale alone;
// the row keeps its id and takes on version 8.
AppStorePageDraft DatabaseStore::savePageDrafts(const AppStorePageDraft &draft, bool preserveLocalEdits)
{
    const About about(*this, aboutApp(draft.appID));
    const QList<AppStorePageDraft> stored = loadPageDrafts(draft.appID);
    // Points into stored, so that list must stay alive and unchanged until the last use of match.
    const AppStorePageDraft *match = nullptr;
    for (const AppStorePageDraft &candidate : stored) {
        // Two absent version ids compare equal, so a draft without a version finds its stored page
        // in this first search.
        if (candidate.locale == draft.locale && candidate.platform == draft.platform
            && candidate.versionID == draft.versionID) {
            match = &candidate;
            break;
        }
    }
    if (!match && draft.versionID) {
        // A pull takes over the locale's page set up before any version existed.
        for (const AppStorePageDraft &candidate : stored) {
            if (candidate.locale == draft.locale && !candidate.versionID) {
                match = &candidate;
                break;
            }
        }
    }
    if (!match) {
        // ...or the one of another version or platform: a locale has one page, whichever
        // version App Store Connect offers now.
        for (const AppStorePageDraft &candidate : stored) {
            if (candidate.locale == draft.locale) {
                match = &candidate;
                break;
            }
        }
    }
    const QDateTime instant = now();
    AppStorePageDraft toStore = draft;
    if (match) {
        toStore.id = match->id;
        toStore.updatedAt = instant;
        // The stored draft and packages win over the passed ones here, while remote, remoteHash
        // and the version fields still come from the argument: a pull can refresh the remote side
        // under the user's edits. Without a match there is nothing to preserve, and the passed
        // draft is stored whatever the flag says.
        if (preserveLocalEdits) {
            toStore.draft = match->draft;
            toStore.generatedPackages = match->generatedPackages;
        }
    }
    // The texts are built after the merge above, so that draftText holds a preserved draft, and
    // before the write, so that an encoding failure leaves the tables as they were.
    const QString remoteText = encodeColumn(toStore.remote);
    const QString draftText = encodeColumn(toStore.draft);
    const QString packagesText = encodeColumn(toStore.generatedPackages);

    write([&] {
        // A guard only: the migration to one page per locale merged earlier
        // files' pages, and a save always matches the locale's one page.
        SQLite::Statement removeOthers(db(), "DELETE FROM app_store_page_localizations\nWHERE app_id = ? AND "
                                             "locale = ? AND id != ?");
        // toStore.id is already the matched id at this point, so the delete spares the row about
        // to be updated. Binding draft.id instead could delete the matched page.
        sql::bindAll(removeOthers, toStore.appID, toStore.locale, toStore.id);
        removeOthers.exec();
        // A known id updates the page in place. app_id is not in the SET list, so this statement
        // does not move an existing page to another app.
        SQLite::Statement upsertLocalization(
            db(), "INSERT INTO app_store_page_localizations\n(id, app_id, locale, platform, app_info_localization_id, "
                  "version_localization_id,\n app_info_id, version_id, version_string, editable, remote_json, "
                  "remote_hash, pulled_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)\nON CONFLICT(id) DO UPDATE "
                  "SET locale = excluded.locale, platform = excluded.platform,\n    app_info_localization_id = "
                  "excluded.app_info_localization_id,\n    version_localization_id = "
                  "excluded.version_localization_id, app_info_id = excluded.app_info_id,\n    version_id = "
                  "excluded.version_id, version_string = excluded.version_string,\n    editable = excluded.editable, "
                  "remote_json = excluded.remote_json,\n    remote_hash = excluded.remote_hash, pulled_at = "
                  "excluded.pulled_at");
        sql::bindAll(upsertLocalization, toStore.id, toStore.appID, toStore.locale, toStore.platform,
                     toStore.appInfoLocalizationID, toStore.versionLocalizationID, toStore.appInfoID,
                     toStore.versionID, toStore.versionString, toStore.editable, remoteText, toStore.remoteHash,
                     instant);
        upsertLocalization.exec();
        // The draft row is keyed by the page's id, which is what loadPageDrafts joins on; both
        // rows must therefore be written with the same toStore.id.
        SQLite::Statement upsertDraft(db(), "INSERT INTO metadata_drafts (localization_id, draft_json, packages_json, "
                                            "updated_at)\nVALUES (?, ?, ?, ?)\nON CONFLICT(localization_id) DO UPDATE "
                                            "SET draft_json = excluded.draft_json,\n    packages_json = "
                                            "excluded.packages_json, updated_at = excluded.updated_at");
        sql::bindAll(upsertDraft, toStore.id, draftText, packagesText, instant);
        upsertDraft.exec();
    });
    return toStore;
}

// The argument is the page row's id, as AppStorePageDraft::id carries it. Once that row is gone
// the join in loadPageDrafts no longer returns the page. An id that matches no row deletes nothing
// and raises no error.
void DatabaseStore::deletePageLocalization(const QUuid &draftID)
{
    write([&] {
        SQLite::Statement remove(db(), "DELETE FROM app_store_page_localizations WHERE id = ?");
        sql::bindAll(remove, draftID);
        remove.exec();
    });
}

void DatabaseStore::savePageSelection(const QUuid &appID, const AppStorePageSnapshot &snapshot,
                                      const QString &sourceLocale)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        // The conflict key is app_id alone, so an app has one selection: choosing another platform
        // or version overwrites the previous choice instead of standing beside it.
        SQLite::Statement upsert(
            db(), "INSERT INTO app_store_page_selections\n(app_id, platform, app_info_id, version_id, version_string, "
                  "source_locale, editable, updated_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)\nON CONFLICT(app_id) DO "
                  "UPDATE SET platform = excluded.platform,\n    app_info_id = excluded.app_info_id, version_id = "
                  "excluded.version_id,\n    version_string = excluded.version_string, source_locale = "
                  "excluded.source_locale,\n    editable = excluded.editable, updated_at = excluded.updated_at");
        sql::bindAll(upsert, appID, snapshot.platform, snapshot.appInfoID, snapshot.versionID, snapshot.versionString,
                     sourceLocale, snapshot.editable, now());
        upsert.exec();
    });
}

// Records a run that is already over, so both instants are the same and the row never passes
// through running. The row id is created here and not returned, which means endGenerationRun
// cannot address this run later.
void DatabaseStore::insertGenerationRun(const QUuid &appID, const QString &locale, const QString &model,
                                        const std::optional<QString> &errorMessage, const QDateTime &at)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        SQLite::Statement insert(db(), "INSERT INTO metadata_generation_runs\n(id, app_id, locale, model, status, "
                                       "error_message, created_at, completed_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        sql::bindAll(insert, QUuid::createUuid(), appID, locale, model, runStatus(errorMessage), errorMessage, at, at);
        insert.exec();
    });
}

// Opens a run under an id the caller chooses and must keep, since endGenerationRun finds the row
// by it. Until then the status stays running and completed_at stays NULL. This is a plain insert
// without a conflict clause, so each run needs a fresh id.
void DatabaseStore::startGenerationRun(const QUuid &runID, const QUuid &appID, const QString &locale,
                                       const QString &model, const QDateTime &at)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        SQLite::Statement insert(db(), "INSERT INTO metadata_generation_runs\n(id, app_id, locale, model, status, "
                                       "error_message, created_at, completed_at)\nVALUES (?, ?, ?, ?, 'running', NULL, ?, "
                                       "NULL)");
        sql::bindAll(insert, runID, appID, locale, model, at);
        insert.exec();
    });
}

void DatabaseStore::endGenerationRun(const QUuid &runID, const std::optional<QString> &errorMessage,
                                     const QDateTime &at)
{
    write([&] {
        // Status, message and instant are set together, so ending a run twice leaves the later
        // outcome. An unknown run id matches no row and passes silently.
        SQLite::Statement update(db(), "UPDATE metadata_generation_runs SET status = ?, error_message = ?, "
                                       "completed_at = ? WHERE id = ?");
        sql::bindAll(update, runStatus(errorMessage), errorMessage, at, runID);
        update.exec();
    });
}

// Opens a publish run as two rows: the run itself and one item for its locale, which is why
// locale_count is the constant 1. Covering several locales in a run would need that count and the
// items to change together.
void DatabaseStore::startMetadataPublishRun(const QUuid &runID, const QUuid &appID, const QString &locale,
                                            const QDateTime &at)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        SQLite::Statement insertRun(db(), "INSERT INTO metadata_publish_runs\n(id, app_id, status, locale_count, "
                                          "created_at, completed_at, error_message)\nVALUES (?, ?, 'running', 1, ?, "
                                          "NULL, NULL)");
        sql::bindAll(insertRun, runID, appID, at);
        insertRun.exec();
        SQLite::Statement insertItem(db(), "INSERT INTO metadata_publish_items\n(id, run_id, locale, status, "
                                           "app_info_localization_id,\n version_localization_id, error_message, "
                                           "updated_at)\nVALUES (?, ?, ?, 'publishing', NULL, NULL, NULL, ?)");
        // The item's own id is created here and not kept, so endMetadataPublishRun reaches the
        // item through run_id.
        sql::bindAll(insertItem, QUuid::createUuid(), runID, locale, at);
        insertItem.exec();
    });
}

// Closes the run and its item with the same status, message and instant, so the two rows tell the
// same outcome. The pair holds the app info localization id first and the version localization id
// second; swapping them would compile, as both are QString.
void DatabaseStore::endMetadataPublishRun(const QUuid &runID, const std::optional<QString> &errorMessage,
                                          const QDateTime &at,
                                          const std::optional<std::pair<QString, QString>> &localizationIDs)
{
    write([&] {
        SQLite::Statement updateRun(db(), "UPDATE metadata_publish_runs SET status = ?, completed_at = ?, "
                                          "error_message = ? WHERE id = ?");
        sql::bindAll(updateRun, runStatus(errorMessage), at, errorMessage, runID);
        updateRun.exec();
        // The filter is run_id, so the outcome goes to whatever items the run has; the insert
        // methods here give it one.
        SQLite::Statement updateItem(db(), "UPDATE metadata_publish_items SET status = ?, app_info_localization_id "
                                           "= ?,\n    version_localization_id = ?, error_message = ?, updated_at = ? "
                                           "WHERE run_id = ?");
        sql::bindAll(updateItem, runStatus(errorMessage),
                     localizationIDs ? std::optional<QString>(localizationIDs->first) : std::nullopt,
                     localizationIDs ? std::optional<QString>(localizationIDs->second) : std::nullopt, errorMessage,
                     at, runID);
        updateItem.exec();
    });
}

// Writes in one call what startMetadataPublishRun and endMetadataPublishRun write in two, for a
// publish whose outcome is already known. Both rows are new, and created_at equals completed_at.
void DatabaseStore::insertMetadataPublishRun(const QUuid &runID, const QUuid &appID, const QString &locale,
                                             const std::optional<QString> &errorMessage, const QDateTime &at,
                                             const std::optional<std::pair<QString, QString>> &localizationIDs)
{
    const About about(*this, aboutApp(appID));
    write([&] {
        SQLite::Statement insertRun(db(), "INSERT INTO metadata_publish_runs\n(id, app_id, status, locale_count, "
                                          "created_at, completed_at, error_message)\nVALUES (?, ?, ?, 1, ?, ?, ?)");
        sql::bindAll(insertRun, runID, appID, runStatus(errorMessage), at, at, errorMessage);
        insertRun.exec();
        SQLite::Statement insertItem(db(), "INSERT INTO metadata_publish_items\n(id, run_id, locale, status, "
                                           "app_info_localization_id,\n version_localization_id, error_message, "
                                           "updated_at)\nVALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        // The optional pair is split into two optionals because each id has its own column;
        // without a pair both are bound as absent.
        sql::bindAll(insertItem, QUuid::createUuid(), runID, locale, runStatus(errorMessage),
                     localizationIDs ? std::optional<QString>(localizationIDs->first) : std::nullopt,
                     localizationIDs ? std::optional<QString>(localizationIDs->second) : std::nullopt, errorMessage,
                     at);
        insertItem.exec();
    });
}

} // namespace obrel
