/*
 * Drives the app model through pulling, editing, generating, publishing and removing App Store
 * page drafts against a stubbed App Store Connect and OpenAI, then compares what the model shows,
 * what the database stores and which requests went out. The usual path is that the fixture's live
 * page is pulled into drafts, one draft is changed and saved, and the operation under test starts
 * from there. Tests that need an operation's end go through `run`, while the interruption tests
 * start a task and act while its request is still out. A draft has to be pulled before it is
 * edited, and `meanwhile` with its path has to be set before the operation that triggers it.
 */
#include "ConnectedAppFixture.h"

using namespace obrel;
using namespace obrel::test;

namespace {

// The keywords are the same for each locale and 12 bytes long, so a test that wants a keyword
// problem has to put one in itself.
AppStoreMetadata live(const char *title, const char *subtitle, const char *description)
{
    AppStoreMetadata metadata;
    metadata.title = QString::fromUtf8(title);
    metadata.subtitle = QString::fromUtf8(subtitle);
    metadata.description = QString::fromUtf8(description);
    metadata.keywords = QStringLiteral("photo,editor");
    return metadata;
}

class PageOperations : public ConnectedAppTest {
protected:
    // The base SetUp is called by hand because GoogleTest runs just the most derived override.
    void SetUp() override
    {
        ConnectedAppTest::SetUp();
        // Both locales are live from the start, but en-US is the source: the starting marketing
        // context and the texts of a newly added language are expected to come from it, not from
        // German.
        livePage = {{QStringLiteral("de-DE"), live("Fotolabor", "Schnell bearbeiten", "Bearbeite Fotos.")},
                    {QStringLiteral("en-US"), live("Photo Lab", "Edit photos fast", "Edit your photos.")}};
        connectApp();
    }

    // Hands out a copy, so a test can edit it and pass it to the save while the model's own draft
    // stays as it was. Callers that dereference the result at once rely on an earlier pull or save
    // having made the draft.
    std::optional<AppStorePageDraft> shownDraft(const char *locale) const
    {
        for (const auto &draft : model->appStorePageDrafts()) {
            if (draft.locale == QLatin1String(locale)) {
                return draft;
            }
        }
        return std::nullopt;
    }

    // The same search in the database instead of the model's memory. Checking both tells a change
    // that was really stored from one that is merely shown.
    std::optional<AppStorePageDraft> storedDraft(const char *locale)
    {
        for (const auto &draft : store().loadPageDrafts(app.id)) {
            if (draft.locale == QLatin1String(locale)) {
                return draft;
            }
        }
        return std::nullopt;
    }

    // Pulled page, confirmed context and an OpenAI key.
    void prepareGeneration()
    {
        // The pull has to come first: it produces the context that the next line dereferences.
        run(model->pullAppStorePageAsync());
        AppMarketingContext context = *model->currentMarketingContext();
        context.targetAudience = QStringLiteral("Hobby photographers");
        context.problemSolved = QStringLiteral("Slow editing");
        context.features = {QStringLiteral("One-tap filters"), QString(), QString()};
        // A failed ASSERT leaves just this helper, not the calling test. A caller that must not go
        // on afterwards wraps the call in ASSERT_NO_FATAL_FAILURE, as the quitting test does.
        ASSERT_TRUE(run(model->saveMarketingContextAsync(context)));
        run(model->saveOpenAIKeyAsync(QStringLiteral("sk-test-key-0001"), OpenAIModel(QStringLiteral("gpt-5.4-mini"))));
        ASSERT_TRUE(model->openAIConnection());
        ASSERT_FALSE(model->errorMessage());
    }

    void deleteAppDuring(const char *path, const std::function<void()> &start);

    // A table name cannot be bound as an SQL parameter, so it is joined into the text; callers
    // pass literals. COUNT(*) yields one row even for an empty table, which is why the step's
    // result is not looked at.
    int storedCount(const char *table)
    {
        SQLite::Statement count(db(), std::string("SELECT COUNT(*) FROM ") + table);
        count.executeStep();
        return count.getColumn(0).getInt();
    }
};

} // namespace

// A draft carries two sets of texts: `draft`, which the user edits, and `remote`, as last read
// from App Store Connect. A second pull may replace `remote` but has to leave the edited `draft`
// alone.
TEST_F(PageOperations, PullingAgainKeepsLocalEditsAndTakesTheNewLiveTexts)
{
    run(model->pullAppStorePageAsync());
    ASSERT_EQ(model->appStorePageDrafts().size(), 2);
    EXPECT_FALSE(model->isPullingAppStorePage());
    // A starting context from the live page, not stored until saved.
    const auto &context = *model->marketingContext();
    // The live description becomes the product idea and the live subtitle the primary benefit.
    EXPECT_EQ(context.productIdea, QStringLiteral("Edit your photos."));
    EXPECT_EQ(context.primaryBenefit, QStringLiteral("Edit photos fast"));
    EXPECT_EQ(context.sourceLocale, QStringLiteral("en-US"));
    EXPECT_EQ(storedCount("app_marketing_contexts"), 0);

    AppStorePageDraft edited = *shownDraft("en-US");
    edited.draft.title = QStringLiteral("Photo Lab: Quick Edits");
    ASSERT_TRUE(run(model->saveDraftAsync(edited)));
    // The live page changes in a different field from the one edited, so the kept edit and the
    // newly read text can be told apart.
    livePage[QStringLiteral("en-US")].description = QStringLiteral("Edit and share your photos.");

    run(model->pullAppStorePageAsync());
    const auto pulled = *shownDraft("en-US");
    // The same id shows that the second pull updated the existing draft instead of adding another
    // for the locale.
    EXPECT_EQ(pulled.id, edited.id);
    EXPECT_EQ(pulled.draft.title, QStringLiteral("Photo Lab: Quick Edits"));
    EXPECT_EQ(pulled.remote.description, QStringLiteral("Edit and share your photos."));
    EXPECT_EQ(pulled.versionLocalizationID, QStringLiteral("vl-en-US"));
    EXPECT_EQ(storedDraft("en-US")->draft.title, QStringLiteral("Photo Lab: Quick Edits"));
}

// App Store Connect stops offering the editable 2.1 and offers only 2.0,
// which is on sale: each locale keeps one page, now of 2.0, with its own texts.
TEST_F(PageOperations, APullOfAReadOnlyVersionLeavesOnePagePerLocaleAndDeletesNothingLive)
{
    // Japanese is live in the first version and missing from the second, so its draft loses its
    // live counterpart along the way. French, added below, never has one.
    livePage[QStringLiteral("ja")] = live("Foto Labo", "Hayai", "Shashin.");
    run(model->pullAppStorePageAsync());
    AppStorePageDraft german = *shownDraft("de-DE");
    german.draft.title = QStringLiteral("Fotolabor Pro");
    ASSERT_TRUE(run(model->saveDraftAsync(german)));
    ASSERT_TRUE(run(model->ensureDraftAsync(QStringLiteral("fr-FR"))));

    // From here the stub serves the other version. The model is not told and can learn of it just
    // from the next pull.
    livePage.remove(QStringLiteral("ja"));
    liveVersionID = QStringLiteral("version-0");
    liveVersionString = QStringLiteral("2.0");
    liveVersionState = QStringLiteral("READY_FOR_SALE");
    run(model->pullAppStorePageAsync());
    ASSERT_FALSE(model->errorMessage());

    QStringList shown;
    for (const auto &draft : model->appStorePageDrafts()) {
        // Flattens a draft into one line such as "de-DE version-0 2.0 read-only live", so that one
        // comparison covers order, version, editability and live state. "local" stands for a draft
        // without a version localization ID.
        shown.append(QStringList{draft.locale, draft.versionID.value_or(QString()),
                                 draft.versionString.value_or(QString()),
                                 draft.editable ? QStringLiteral("editable") : QStringLiteral("read-only"),
                                 draft.versionLocalizationID ? QStringLiteral("live") : QStringLiteral("local")}
                         .join(u' '));
    }
    EXPECT_EQ(shown, (QStringList{"de-DE version-0 2.0 read-only live", "en-US version-0 2.0 read-only live",
                                  "fr-FR version-0 2.0 read-only local", "ja version-0 2.0 read-only local"}));
    // Four rows for four locales: no row of the earlier version is left beside the new ones.
    EXPECT_EQ(storedCount("app_store_page_localizations"), 4);
    EXPECT_EQ(shownDraft("de-DE")->id, german.id);
    EXPECT_EQ(shownDraft("de-DE")->draft.title, QStringLiteral("Fotolabor Pro"));
    // Not in 2.0: nothing live, its own texts kept.
    EXPECT_EQ(shownDraft("ja")->remote, AppStoreMetadata{});
    EXPECT_FALSE(shownDraft("ja")->appInfoLocalizationID);
    EXPECT_EQ(shownDraft("ja")->draft.title, QStringLiteral("Foto Labo"));

    // A live language of a read-only version stays in App Store Connect; a
    // local one goes without a request.
    const auto deletes = [this] {
        // The request log is not cleared in this test, so a count of zero at the end covers both
        // pulls and both removals.
        return std::count_if(server.requests().cbegin(), server.requests().cend(),
                             [](const RecordedRequest &r) { return r.method == "DELETE"; });
    };
    EXPECT_FALSE(run(model->removeLocaleAsync(QStringLiteral("de-DE"))));
    EXPECT_EQ(model->errorMessage(),
              QStringLiteral("Apple has no editable App Store version for this draft. Prepare a new version in App "
                             "Store Connect, then pull the page again."));
    EXPECT_FALSE(model->removingAppStorePageLocale());
    EXPECT_TRUE(shownDraft("de-DE"));
    model->clearErrorMessage();
    EXPECT_TRUE(run(model->removeLocaleAsync(QStringLiteral("ja"))));
    EXPECT_FALSE(shownDraft("ja"));
    EXPECT_EQ(deletes(), 0);
}

TEST_F(PageOperations, TranslatingANewLanguageAppliesTheRecommendedPackage)
{
    prepareGeneration();
    const auto added = run(model->ensureDraftAsync(QStringLiteral("fr-FR")));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->draft.title, QStringLiteral("Photo Lab"));
    // Without a localization ID the French draft exists locally and nowhere in App Store Connect.
    EXPECT_FALSE(added->versionLocalizationID);

    // Created after the draft was added, so it sees the generation alone: one change when the
    // locale is set and one when it is cleared.
    QSignalSpy generating(model.get(), &AppModel::generatingLocaleChanged);
    EXPECT_TRUE(run(model->generateMetadataAsync(QStringLiteral("fr-FR"), true)));
    EXPECT_EQ(generating.count(), 2);
    EXPECT_FALSE(model->generatingLocale());

    const auto translated = *shownDraft("fr-FR");
    EXPECT_EQ(translated.draft.title, QStringLiteral("Photo Lab recommended"));
    // The packages that were not applied are kept with the draft too.
    EXPECT_EQ(translated.generatedPackages.size(), 3);
    EXPECT_EQ(translated.remote, AppStoreMetadata{});
    EXPECT_EQ(storedDraft("fr-FR")->draft.title, QStringLiteral("Photo Lab recommended"));
    // `error_message IS NULL` makes SQLite return 1 or 0, so the last column can be read as a
    // number; 1 means that no error was recorded.
    SQLite::Statement runs(db(), "SELECT locale, model, status, error_message IS NULL FROM metadata_generation_runs");
    ASSERT_TRUE(runs.executeStep());
    EXPECT_EQ(runs.getColumn(0).getString(), "fr-FR");
    EXPECT_EQ(runs.getColumn(1).getString(), "gpt-5.4-mini");
    EXPECT_EQ(runs.getColumn(2).getString(), "succeeded");
    EXPECT_EQ(runs.getColumn(3).getInt(), 1);

    // Generating for a language without a draft records nothing.
    EXPECT_FALSE(run(model->generateMetadataAsync(QStringLiteral("it-IT"), false)));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Complete and save the App Page Setup before generating metadata."));
    EXPECT_EQ(storedCount("metadata_generation_runs"), 1);
}

TEST_F(PageOperations, GenerationKeepsTextSavedWhileItRan)
{
    prepareGeneration();
    // The hook saves an edit while the OpenAI request is being answered. The generation then ends
    // on a draft that has changed since it began, and must add its packages to the current texts
    // instead of writing back the copy it started from.
    meanwhilePath = QStringLiteral("/v1/responses");
    meanwhile = [this] {
        AppStorePageDraft edited = *shownDraft("en-US");
        edited.draft.subtitle = QStringLiteral("Saved while generating");
        run(model->saveDraftAsync(edited));
    };
    EXPECT_TRUE(run(model->generateMetadataAsync(QStringLiteral("en-US"), false)));

    const auto stored = *storedDraft("en-US");
    EXPECT_EQ(stored.draft.subtitle, QStringLiteral("Saved while generating"));
    EXPECT_EQ(stored.generatedPackages.size(), 3);
    EXPECT_EQ(shownDraft("en-US")->draft.subtitle, QStringLiteral("Saved while generating"));
}

TEST_F(PageOperations, PublishingIsBlockedOnlyByLimitErrors)
{
    run(model->pullAppStorePageAsync());
    struct Case {
        const char *name;
        std::function<void(AppStoreMetadata &)> edit;
        // The expected message, or empty where publishing goes ahead. The checks on result,
        // requests and stored runs below are all derived from it.
        std::optional<QString> refusal;
    };
    // 101 letters are 101 bytes, one more than the case's limit of 100, while the space in "photo,
    // filters" is mere advice. The publishing case is the only one that stores a run, so the item
    // read after the loop belongs to it.
    const QList<Case> cases = {
        {"a one-letter title", [](AppStoreMetadata &m) { m.title = QStringLiteral("P"); },
         QStringLiteral("Fix Apple metadata limit errors before publishing.")},
        {"keywords over 100 bytes", [](AppStoreMetadata &m) { m.keywords = QString(101, u'k'); },
         QStringLiteral("Fix Apple metadata limit errors before publishing.")},
        {"advice only: spaces after commas", [](AppStoreMetadata &m) { m.keywords = QStringLiteral("photo, filters"); },
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        model->clearErrorMessage();
        AppStorePageDraft draft = *shownDraft("en-US");
        // Each case starts again from the live texts. Without this the one-letter title of the
        // first case would still block the third.
        draft.draft = draft.remote;
        c.edit(draft.draft);
        ASSERT_TRUE(run(model->saveDraftAsync(draft)));
        // The log and the run table grow from case to case, so each case compares with the counts
        // taken just before its publish.
        const int patches = int(std::count_if(server.requests().cbegin(), server.requests().cend(),
                                              [](const RecordedRequest &r) { return r.method == "PATCH"; }));
        const int runs = storedCount("metadata_publish_runs");

        const bool published = run(model->publishMetadataAsync(QStringLiteral("en-US")));

        const int patchesAfter = int(std::count_if(server.requests().cbegin(), server.requests().cend(),
                                                   [](const RecordedRequest &r) { return r.method == "PATCH"; }));
        EXPECT_EQ(published, !c.refusal);
        EXPECT_EQ(model->errorMessage(), c.refusal);
        EXPECT_FALSE(model->publishingLocale());
        EXPECT_EQ(patchesAfter > patches, !c.refusal);
        EXPECT_EQ(storedCount("metadata_publish_runs"), runs + (c.refusal ? 0 : 1));
    }
    SQLite::Statement item(db(), "SELECT status, app_info_localization_id, version_localization_id "
                                 "FROM metadata_publish_items");
    ASSERT_TRUE(item.executeStep());
    EXPECT_EQ(item.getColumn(0).getString(), "succeeded");
    EXPECT_EQ(item.getColumn(1).getString(), "ail-en-US");
    EXPECT_EQ(item.getColumn(2).getString(), "vl-en-US");
}

// The user deletes the app while the request at `path` is out: the operation
// `start` begins ends without a write and without a message.
void PageOperations::deleteAppDuring(const char *path, const std::function<void()> &start)
{
    QStringList shown;
    // Collects messages as they appear, because one that is shown and then cleared would be gone
    // by the end. The slot writes to a local list and is therefore disconnected before the
    // function returns.
    const auto connection = QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [&] {
        if (const auto message = model->errorMessage()) {
            shown.append(*message);
        }
    });
    meanwhilePath = QString::fromLatin1(path);
    meanwhile = [this] { model->deleteApp(app.id); };

    start();
    settle();
    QObject::disconnect(connection);

    // The hook is emptied once it has run. Were it still set, the request was never made and the
    // checks below would prove nothing.
    EXPECT_FALSE(meanwhile);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
    EXPECT_FALSE(model->isPullingAppStorePage());
    EXPECT_FALSE(model->generatingLocale());
    EXPECT_TRUE(model->apps().isEmpty());
    EXPECT_EQ(storedCount("app_store_page_localizations"), 0);
    EXPECT_EQ(storedCount("metadata_generation_runs"), 0);
}

TEST_F(PageOperations, DeletingTheAppWhileItsPageIsPulledEndsQuietly)
{
    deleteAppDuring("/appStoreVersionLocalizations", [this] { model->pullAppStorePage(); });
}

TEST_F(PageOperations, DeletingTheAppWhileItsTextsAreGeneratedEndsQuietly)
{
    // The preparation stores drafts, so the zero counts in the helper also show that the deletion
    // removed them and that the late answer did not bring them back.
    prepareGeneration();
    deleteAppDuring("/v1/responses", [this] { model->generateMetadata(QStringLiteral("en-US"), true); });
}

TEST_F(PageOperations, DeletingTheAppWhileItsPageIsPublishedEndsQuietly)
{
    run(model->pullAppStorePageAsync());
    AppStorePageDraft draft = *shownDraft("en-US");
    // App Store Connect keeps the subtitle in the app info localization, so this edit belongs to
    // the request to ail-en-US at which the deletion happens.
    draft.draft.subtitle = QStringLiteral("Edit photos faster");
    ASSERT_TRUE(run(model->saveDraftAsync(draft)));
    deleteAppDuring("/ail-en-US", [this] { model->publishMetadata(QStringLiteral("en-US")); });
    EXPECT_FALSE(model->publishingLocale());
    EXPECT_EQ(storedCount("metadata_publish_runs"), 0);
}

namespace {

// Quitting while OpenAI generates or App Store Connect takes a page: the run
// stored before the request was sent stays running (a quit is no failure; the
// next start ends it), the file keeps what it held, nothing is announced and
// nothing more is sent.
enum class PageRequest { generation, publishing };

class QuittingWithAPageRequestOut : public PageOperations, public ::testing::WithParamInterface<PageRequest> {};

} // namespace

TEST_P(QuittingWithAPageRequestOut, LeavesTheSentRunRunningAndEveryStoredRowAsItWas)
{
    TaskRef task;
    if (GetParam() == PageRequest::generation) {
        ASSERT_NO_FATAL_FAILURE(prepareGeneration());
        // Prepended to come before the fixture's own route for the same path. The reply is held,
        // so the generation is still waiting when the model is released.
        routes.prepend({QStringLiteral("/v1/responses"), [](const RecordedRequest &) { return hangingReply(); }});
        task = model->generateMetadata(QStringLiteral("en-US"), true);
        waitUntil([&] { return requestsTo(QStringLiteral("/v1/responses")).size() == 1; });
    } else {
        run(model->pullAppStorePageAsync());
        AppStorePageDraft draft = *shownDraft("en-US");
        draft.draft.subtitle = QStringLiteral("Edit photos faster");
        ASSERT_TRUE(run(model->saveDraftAsync(draft)));
        // Only the PATCH is held; what the publish reads before it is answered as usual, so it
        // gets as far as sending.
        routes.prepend({QStringLiteral("/v1/"), [this](const RecordedRequest &request) {
                            return request.method == "PATCH" ? hangingReply() : appStoreConnect(request);
                        }});
        server.clearRequests();
        task = model->publishMetadata(QStringLiteral("en-US"));
        waitUntil([&] {
            return std::any_of(server.requests().cbegin(), server.requests().cend(),
                               [](const RecordedRequest &r) { return r.method == "PATCH"; });
        });
    }
    // Guards the scenario: a task that had already ended would leave the quit nothing to
    // interrupt.
    ASSERT_FALSE(task->isFinished());

    const Release release = releaseModel();
    EXPECT_TRUE(task->isFinished());
    EXPECT_EQ(release.announcements, 0);
    EXPECT_EQ(release.laterRequests, 0);
    EXPECT_EQ(release.rowsAfter, release.rowsBefore);
    // The model's connection is gone by now, so the file is opened afresh, read-only, and seen as
    // the next start would find it.
    SQLite::Database reopened(modelFile().toStdString(), SQLite::OPEN_READONLY);
    const bool generation = GetParam() == PageRequest::generation;
    // The table of the operation that was not started has to be empty, hence the empty list on the
    // other side of each condition.
    EXPECT_EQ(column(reopened, "SELECT status FROM metadata_generation_runs"),
              generation ? QStringList{QStringLiteral("running")} : QStringList{});
    EXPECT_EQ(column(reopened, "SELECT status FROM metadata_publish_runs"),
              generation ? QStringList{} : QStringList{QStringLiteral("running")});
}

// The last argument names the two runs; without it GoogleTest would number them.
INSTANTIATE_TEST_SUITE_P(PageOperations, QuittingWithAPageRequestOut,
                         ::testing::Values(PageRequest::generation, PageRequest::publishing),
                         [](const ::testing::TestParamInfo<PageRequest> &info) {
                             return std::string(info.param == PageRequest::generation ? "Generation" : "Publishing");
                         });
