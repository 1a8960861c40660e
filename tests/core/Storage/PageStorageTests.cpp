/*
 * Checks how the store persists marketing contexts, page drafts, the page selection and the
 * records of generation and publish runs. A fixture adds one tracked app to the inherited store,
 * and its helpers build drafts whose titles tell remote text from user text. The tests save
 * through the store, then read back both through its load methods and through raw SQL, so that a
 * wrong column shows even where a round trip would hide it. Time comes from the fixture's clock,
 * which tests advance between saves to see which save wrote a timestamp. Several steps build on
 * the rows left by earlier ones, so their order matters.
 */
#include "StorageFixture.h"

#include <SQLiteCpp/Exception.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// Everything but the title is the same in each result, so the title alone tells in a query whether
// a text came from the remote side, the user's draft or a generated package.
AppStoreMetadata metadata(const QString &title)
{
    AppStoreMetadata m;
    m.title = title;
    m.subtitle = QStringLiteral("Sub");
    m.keywords = QStringLiteral("a,b");
    m.description = QStringLiteral("Line one\nline two");
    m.supportURL = QStringLiteral("https://example.com/support");
    return m;
}

class PageStorageTest : public StoreTest {
protected:
    void SetUp() override
    {
        // The inherited setup has to run first, because the next line already creates the app
        // through the store.
        StoreTest::SetUp();
        app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    }

    // Without a version ID the draft stands for a page set up locally before any pull, and the App
    // Store IDs and version string stay unset. Each call makes a new UUID, so a saved draft that
    // comes back with an older ID was matched to a stored page by something other than its ID.
    AppStorePageDraft draft(const char *locale, const char *platform, std::optional<QString> versionID,
                            const QString &remoteTitle, const QString &draftTitle)
    {
        AppStorePageDraft d;
        d.id = QUuid::createUuid();
        d.appID = app.id;
        d.locale = QString::fromLatin1(locale);
        d.platform = QString::fromLatin1(platform);
        d.versionID = versionID;
        if (versionID) {
            d.appInfoID = QStringLiteral("info-1");
            d.appInfoLocalizationID = QStringLiteral("info-loc-") + d.locale;
            d.versionLocalizationID = QStringLiteral("version-loc-") + d.locale;
            d.versionString = QStringLiteral("2.0");
        }
        d.editable = true;
        d.remote = metadata(remoteTitle);
        d.draft = metadata(draftTitle);
        d.remoteHash = QStringLiteral("hash-") + remoteTitle;
        // A fixed time in the past, so a test can tell the time the caller passed in from the one
        // the store takes from its clock.
        d.updatedAt = at("2020-01-01T00:00:00.000Z");
        return d;
    }

    static AppStoreMetadataPackage package(const char *kind)
    {
        return AppStoreMetadataPackage{QString::fromLatin1(kind), metadata(QStringLiteral("Generated")),
                                       {QStringLiteral("a")}, QStringLiteral("Because")};
    }

    // Gives one line per stored page, as locale|platform|version|remote title|draft title. A
    // missing version reads "-" and an empty title leaves nothing between the bars, as in
    // "fr-FR|iphone|-||C". The left join keeps a page that has no draft row, and rowid orders
    // pages that share a locale.
    QStringList pairs()
    {
        return rows(db(), "SELECT l.locale, l.platform, COALESCE(l.version_id, '-'), json_extract(l.remote_json, "
                          "'$.title'), json_extract(d.draft_json, '$.title') FROM app_store_page_localizations l "
                          "LEFT JOIN metadata_drafts d ON d.localization_id = l.id ORDER BY l.locale, l.rowid");
    }

    TrackedApp app;
};

} // namespace

TEST_F(PageStorageTest, MarketingContextRoundTripsWhole)
{
    EXPECT_EQ(store->marketingContext(app.id), std::nullopt);
    AppMarketingContext context = AppMarketingContext::makeDefaultContext(app, at("2025-01-02T03:04:05.678Z"));
    context.features = {QStringLiteral("Fast"), QStringLiteral("Private / offline")};
    context.additionalNote = QStringLiteral("Note");
    store->saveMarketingContext(context);
    EXPECT_EQ(store->marketingContext(app.id), context);
    EXPECT_EQ(scalar(db(), "SELECT updated_at FROM app_marketing_contexts"), formatInstant(clock.now()));
    // The date inside the JSON is kept as a floating-point number, unlike the updated_at column,
    // which holds formatted text.
    EXPECT_EQ(scalar(db(), "SELECT typeof(json_extract(context_json, '$.updatedAt')) FROM app_marketing_contexts"),
              QStringLiteral("real"));

    context.productIdea = QStringLiteral("Changed");
    store->saveMarketingContext(context);
    EXPECT_EQ(store->marketingContext(app.id)->productIdea, QStringLiteral("Changed"));
    EXPECT_EQ(count(db(), "app_marketing_contexts"), 1);

    // This is valid JSON with a number where the ID belongs, so parsing succeeds and decoding
    // fails. A broken context throws and is not reported as absent, whereas unreadable pages are
    // skipped on loading.
    exec("UPDATE app_marketing_contexts SET context_json = '{\"appID\": 1}'");
    EXPECT_THROW(store->marketingContext(app.id), JsonDecodeError);
}

TEST_F(PageStorageTest, SavingMatchesTheStoredPageOfTheLocale)
{
    // Set up before any pull, then edited.
    AppStorePageDraft setUp = draft("en-US", "iphone", std::nullopt, QString(), QStringLiteral("My edit"));
    setUp.generatedPackages = {package("recommended")};
    const AppStorePageDraft first = store->savePageDrafts(setUp, false);
    EXPECT_EQ(first, setUp);  // no match: stored as given, own time
    EXPECT_EQ(store->loadPageDrafts(app.id).first().updatedAt, clock.now());

    clock.advance(std::chrono::minutes(1));
    // The same draft now finds its stored row, so the result carries the clock's time and no
    // longer the 2020 time passed in.
    const AppStorePageDraft again = store->savePageDrafts(setUp, false);
    EXPECT_EQ(again.id, setUp.id);
    EXPECT_EQ(again.updatedAt, clock.now());
    EXPECT_EQ(scalar(db(), "SELECT pulled_at FROM app_store_page_localizations"), formatInstant(clock.now()));

    // A pull of that locale takes the row over and keeps the edits.
    clock.advance(std::chrono::minutes(1));
    // The incoming draft has a new UUID and the platform "IOS" instead of "iphone", yet it lands
    // on the existing row. The final argument, true, keeps the stored draft text and packages
    // while the remote side is replaced. Callers must go on with the returned ID, not the one they
    // passed.
    const AppStorePageDraft pulled =
        store->savePageDrafts(draft("en-US", "IOS", QStringLiteral("v1"), QStringLiteral("Remote"),
                                    QStringLiteral("Remote")),
                              true);
    EXPECT_EQ(pulled.id, setUp.id);
    EXPECT_EQ(pulled.draft.title, QStringLiteral("My edit"));
    EXPECT_EQ(pulled.generatedPackages, setUp.generatedPackages);
    EXPECT_EQ(pulled.remote.title, QStringLiteral("Remote"));
    EXPECT_EQ(pulled.platform, QStringLiteral("IOS"));
    EXPECT_EQ(store->loadPageDrafts(app.id), QList<AppStorePageDraft>{pulled});

    // Storing packages without preserving replaces the draft and packages.
    AppStorePageDraft generated = pulled;
    // A new ID makes sure the row is found by its locale and not by the ID of the earlier pull.
    generated.id = QUuid::createUuid();
    generated.draft = metadata(QStringLiteral("Generated draft"));
    generated.generatedPackages = {package("keyword_forward"), package("benefit_forward")};
    const AppStorePageDraft stored = store->savePageDrafts(generated, false);
    EXPECT_EQ(stored.id, setUp.id);
    EXPECT_EQ(store->loadPageDrafts(app.id).first().generatedPackages.size(), 2);
    EXPECT_EQ(pairs(), QStringList{"en-US|IOS|v1|Remote|Generated draft"});

    // A pull of another version takes the same row over: one page per locale.
    const AppStorePageDraft next = store->savePageDrafts(
        draft("en-US", "IOS", QStringLiteral("v2"), QStringLiteral("Next"), QStringLiteral("Next")), true);
    EXPECT_EQ(next.id, setUp.id);
    EXPECT_EQ(pairs(), QStringList{"en-US|IOS|v2|Next|Generated draft"});
}

TEST_F(PageStorageTest, ASaveLeavesOnePagePerLocale)
{
    AppStorePageDraft setUp = draft("de-DE", "iphone", std::nullopt, "", "A");
    setUp.generatedPackages = {package("recommended")};
    const AppStorePageDraft local = store->savePageDrafts(setUp, false);
    // This second page is never pulled, so its unchanged line after each pass shows that a pull
    // touches no other locale.
    store->savePageDrafts(draft("fr-FR", "iphone", std::nullopt, "", "C"), false);

    // Pulls of one version and then another, and a pull for another
    // platform, land on the locale's one page with the user's texts and
    // packages.
    for (const auto &[platform, version, remote] :
         {std::tuple{"IOS", "v1", "Remote"}, std::tuple{"IOS", "v2", "Remote 2"}, std::tuple{"MAC_OS", "m1", "Mac"}}) {
        SCOPED_TRACE(version);
        // The pulled draft's own title equals its remote title, so the "A" at the end can only be
        // the user's stored text. The second pass, for example, must give "de-DE|IOS|v2|Remote
        // 2|A".
        const AppStorePageDraft pulled = store->savePageDrafts(
            draft("de-DE", platform, QString::fromLatin1(version), QString::fromLatin1(remote),
                  QString::fromLatin1(remote)),
            true);
        EXPECT_EQ(pulled.id, local.id);
        EXPECT_EQ(pairs(), (QStringList{QStringLiteral("de-DE|%1|%2|%3|A").arg(QLatin1String(platform),
                                                                               QLatin1String(version),
                                                                               QLatin1String(remote)),
                                        "fr-FR|iphone|-||C"}));
        EXPECT_EQ(store->loadPageDrafts(app.id).first().generatedPackages, setUp.generatedPackages);
    }
    EXPECT_EQ(count(db(), "metadata_drafts"), 2);

    // Deleting a page takes its draft row along, which the count below confirms. The unknown ID on
    // the next line must neither throw nor remove anything.
    store->deletePageLocalization(local.id);
    store->deletePageLocalization(QUuid::createUuid());
    EXPECT_EQ(pairs(), QStringList{"fr-FR|iphone|-||C"});
    EXPECT_EQ(count(db(), "metadata_drafts"), 1);
}

TEST_F(PageStorageTest, UnreadablePagesAreLeftOut)
{
    const std::string appId = uuidLower(app.id).toStdString();
    store->savePageDrafts(draft("en-US", "IOS", QStringLiteral("v1"), "Remote", "Draft"), false);
    store->savePageDrafts(draft("de-DE", "IOS", QStringLiteral("v1"), "Remote", "Draft"), false);
    store->savePageDrafts(draft("fr-FR", "IOS", QStringLiteral("v1"), "Remote", "Draft"), false);
    // Three kinds of unreadable page follow: a package whose kind has the wrong type, remote text
    // that is not JSON, and a page with an empty remote object and no draft row. One bad page must
    // not make the whole load fail.
    exec("UPDATE metadata_drafts SET packages_json = '[{\"kind\": 1}]' WHERE localization_id IN (SELECT id FROM "
         "app_store_page_localizations WHERE locale = 'de-DE')");
    exec("UPDATE app_store_page_localizations SET remote_json = 'nope' WHERE locale = 'fr-FR'");
    exec("INSERT INTO app_store_page_localizations (id, app_id, locale, platform, editable, remote_json, "
         "remote_hash, pulled_at) VALUES ('00000000-0000-0000-0000-000000000001', '" + appId + "', 'it-IT', 'IOS', "
         "1, '{}', 'h', 't')");
    const QList<AppStorePageDraft> drafts = store->loadPageDrafts(app.id);
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts[0].locale, QStringLiteral("en-US"));
}

TEST_F(PageStorageTest, SelectionAndRunRecords)
{
    AppStorePageSnapshot snapshot;
    snapshot.appInfoID = QStringLiteral("info");
    snapshot.platform = QStringLiteral("MAC_OS");
    snapshot.editable = true;
    store->savePageSelection(app.id, snapshot, QStringLiteral("en-US"));
    snapshot.versionID = QStringLiteral("v9");
    snapshot.editable = false;
    // Saving again for the same app replaces its selection: one row remains, with the new version,
    // locale and editable flag. The version string was never set and stays NULL.
    store->savePageSelection(app.id, snapshot, QStringLiteral("de-DE"));
    EXPECT_EQ(rows(db(), "SELECT platform, app_info_id, version_id, version_string, source_locale, editable FROM "
                         "app_store_page_selections"),
              QStringList{"MAC_OS|info|v9|NULL|de-DE|0"});

    const QDateTime when = at("2025-03-04T09:00:00.000Z");
    // The optional error message decides the status: none gives "succeeded", a text gives "failed"
    // and is stored. The one time passed in fills both created_at and completed_at.
    store->insertGenerationRun(app.id, QStringLiteral("en-US"), QStringLiteral("gpt-x"), std::nullopt, when);
    store->insertGenerationRun(app.id, QStringLiteral("de-DE"), QStringLiteral("gpt-x"), QStringLiteral("Timed out"),
                               when);
    EXPECT_EQ(rows(db(), "SELECT locale, model, status, error_message, created_at, completed_at FROM "
                         "metadata_generation_runs ORDER BY locale DESC"),
              (QStringList{"en-US|gpt-x|succeeded|NULL|2025-03-04T09:00:00.000Z|2025-03-04T09:00:00.000Z",
                           "de-DE|gpt-x|failed|Timed out|2025-03-04T09:00:00.000Z|2025-03-04T09:00:00.000Z"}));

    // One call writes a run and its single item, hence the locale count of 1. The pair holds the
    // app-info localization ID first and the version localization ID second; without it both
    // columns are NULL. An error text is stored on the run and on the item alike.
    store->insertMetadataPublishRun(QUuid::createUuid(), app.id, QStringLiteral("en-US"), std::nullopt, when,
                                    std::pair{QStringLiteral("info-loc"), QStringLiteral("version-loc")});
    store->insertMetadataPublishRun(QUuid::createUuid(), app.id, QStringLiteral("de-DE"), QStringLiteral("Rejected"),
                                    when, std::nullopt);
    EXPECT_EQ(rows(db(), "SELECT r.status, r.locale_count, r.error_message, i.locale, i.status, "
                         "i.app_info_localization_id, i.version_localization_id, i.error_message, i.updated_at FROM "
                         "metadata_publish_runs r JOIN metadata_publish_items i ON i.run_id = r.id ORDER BY i.locale"),
              (QStringList{"failed|1|Rejected|de-DE|failed|NULL|NULL|Rejected|2025-03-04T09:00:00.000Z",
                           "succeeded|1|NULL|en-US|succeeded|info-loc|version-loc|NULL|2025-03-04T09:00:00.000Z"}));
}
