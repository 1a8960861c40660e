/*
 * Drives an AppModel through start-up, library edits, selection, workspace refresh and release,
 * against stubbed server routes, a secret store whose reads can be held back and a database the
 * checks query directly. The usual path is to seed rows through store(), register replies with
 * on(), run an operation, then compare the model's state with stored rows and recorded requests.
 * Rows written straight to the store show in the model only after start-up, a reload or an
 * operation that rereads the library, so the order of seeding and reloading matters. Operations
 * that should end are passed to run(); those meant to stay pending are started as a TaskRef and
 * watched with waitUntil().
 */
#include "AppModelFixture.h"

#include "Connect/AppStoreConnectError.h"
#include "Generation/KeychainOpenAICredentialStore.h"
#include "Model/Json.h"

#include "TestValues.h"

#include <QDir>
#include <QFile>
#include <QTimer>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// The version is spliced into the JSON unescaped, so it must hold no quotes or backslashes. Tests
// tell datasets apart by this version, for example 2025.03 from the server against 2024.01 in a
// stored plan.
QByteArray backendDataset(const char *version)
{
    return QByteArray(R"({"status": "success", "value": {"schemaVersion": 2, "datasetVersion": ")") + version
        + R"(", "indicator": "i", "sourceURL": "https://example.org/p", "retrievedAt": "2025-03-01T08:15:30.250Z",
        "rates": [{"iso2Code": "US", "appleTerritoryID": "USA", "countryName": "United States",
                   "currencyCode": "USD", "factor": 1.0},
                  {"iso2Code": "DE", "appleTerritoryID": "DEU", "countryName": "Germany",
                   "currencyCode": "EUR", "factor": 0.75}]}})";
}

// Names of the announcements in the order they came.
class SignalOrder {
public:
    // A template because each signal has its own member pointer type. The slot takes no
    // parameters, so signals with arguments can be watched as well. Only the pointer to the name
    // is kept, so pass a string literal.
    template <class Signal>
    void watch(AppModel *model, Signal signal, const char *name)
    {
        QObject::connect(model, signal, model, [this, name] {
            // Only neighbouring repeats are merged: apps, apps, loaded is recorded as two names,
            // while apps, loaded, apps stays three. A test can thus pin the order without
            // depending on how often one change is announced in a row.
            if (names.isEmpty() || names.last() != QLatin1String(name)) {
                names.append(QString::fromLatin1(name));
            }
        });
    }
    QStringList names;
};

} // namespace

// Nothing has been started here, so these are the constructor's values. The model counts as
// loading from the outset, which keeps an empty library from being taken for a loaded one before
// start-up has run.
TEST_F(AppModelTest, FreshModelStartsLoadingInKeywordsModeWithTheBuiltInModels)
{
    EXPECT_TRUE(model->isLoading());
    EXPECT_EQ(model->mode(), AppModel::Mode::keywords);
    EXPECT_EQ(model->availableOpenAIModels(), OpenAIModel::builtInModels());
    EXPECT_FALSE(model->selectedApp());
    EXPECT_FALSE(model->automaticRefreshTask());
    EXPECT_NE(model->selectionRequestID(), model->keywordOpportunityRequestID());

    QStringList titles;
    // Walking all cases makes the title list pin the order of the modes as well as their texts,
    // and a new mode fails the comparison until its title is added. Each raw value must also
    // convert back to the mode it came from.
    for (const auto mode : allCases<AppModel::Mode>()) {
        titles.append(title(mode));
        EXPECT_EQ(fromRawValue<AppModel::Mode>(rawValue(mode)), mode);
    }
    EXPECT_EQ(titles, (QStringList{"Keywords", "Ratings", "Dazod Aviraruz", "App Store Page"}));
    // The lookup takes raw values, not titles; a displayed title yields no mode.
    EXPECT_FALSE(fromRawValue<AppModel::Mode>(u"Keywords"));
}

// Cancellation arrives in two forms, as CancelledError and as a transport error of kind
// NetworkCancelled. Both must be filtered, or work that was merely abandoned would show up as a
// failure.
TEST_F(AppModelTest, PresentShowsFailuresButNeverCancellation)
{
    model->present(CancelledError());
    model->present(HttpTransportError(HttpTransportError::Kind::NetworkCancelled, QStringLiteral("cancelled")));
    EXPECT_FALSE(model->errorMessage());

    // The spy is made after the two cancellations, so its count covers only the two real failures
    // that follow.
    QSignalSpy changed(model.get(), &AppModel::errorMessageChanged);
    model->present(AppStoreConnectError::accountNotConfigured());
    model->present(AppStoreConnectError::accountNotConfigured());
    EXPECT_EQ(changed.count(), 2);  // every assignment is announced
    EXPECT_EQ(model->errorMessage(),
              "Configure App Store Connect credentials in Settings before searching by bundle ID.");
    // Only the replacement matters here: a later failure takes the place of the earlier text
    // instead of being dropped while one is showing.
    model->present(HttpTransportError(HttpTransportError::Kind::TimedOut, QStringLiteral("slow")));
    EXPECT_NE(model->errorMessage(),
              "Configure App Store Connect credentials in Settings before searching by bundle ID.");
    model->clearErrorMessage();
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(AppModelTest, StartUpLoadsConnectionAndLibraryThenTheDatasetAndRefreshes)
{
    // Saved before the start, so that start-up has a connection to read; the last check on it
    // compares the suffix with the final four characters of this key.
    run(model->openAICredentialStore().saveKey(QStringLiteral("sk-test-abcd1234"), OpenAIModel::defaultModel()));
    store().createFolder(QStringLiteral("Work"), FolderColor::green);
    const TrackedApp app = addRealApp(555, QStringLiteral("Mine"));
    // The keyword has no snapshot yet, so the refresh pass has something to measure, and the
    // single row counted at the end can only come from that pass.
    addKeywordRows(app, {QStringLiteral("never measured")});
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(backendDataset("2025.03")); });
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(1); });

    SignalOrder order;
    order.watch(model.get(), &AppModel::openAIConnectionChanged, "connection");
    order.watch(model.get(), &AppModel::purchasingPowerDatasetChanged, "dataset");
    order.watch(model.get(), &AppModel::foldersChanged, "folders");
    order.watch(model.get(), &AppModel::appsChanged, "apps");
    order.watch(model.get(), &AppModel::isLoadingChanged, "loaded");

    run(model->startAsync());
    settle();

    // Folders and apps are announced before loading ends, so a listener that waits for isLoading
    // finds the lists filled. The dataset comes last because loading does not wait for it.
    EXPECT_EQ(order.names, (QStringList{"connection", "folders", "apps", "loaded", "dataset"}));
    EXPECT_FALSE(model->isLoadingPurchasingPowerDataset());
    ASSERT_TRUE(model->openAIConnection());
    EXPECT_EQ(model->openAIConnection()->keySuffix, "1234");
    ASSERT_TRUE(model->purchasingPowerDataset());
    EXPECT_EQ(model->purchasingPowerDataset()->datasetVersion, "2025.03");
    EXPECT_EQ(model->folders().size(), 1);
    EXPECT_EQ(model->apps().size(), 1);
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(count(db(), "keyword_snapshots"), 1);  // the automatic pass ran
}

// Two independent failures in one start: neither may stop the library from loading, loading from
// ending or the automatic refresh from being set up.
TEST_F(AppModelTest, StartUpGoesOnWhenTheDatasetAndTheSavedConnectionCannotBeRead)
{
    // The entry exists but does not parse as JSON, which is a different path from having no entry
    // at all.
    secrets.setItem(QStringLiteral("com.tesmora.obrel.openai"), QStringLiteral("shared-settings"), "{not json");
    // The last field says whether the server holds the reply; with false the 502 is delivered at
    // once, with true the request stays open until it is answered or dropped.
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse{502, {}, "", false}; });
    store().createFolder(QStringLiteral("Work"), FolderColor::green);

    run(model->startAsync());
    settle();

    EXPECT_FALSE(model->openAIConnection());
    EXPECT_FALSE(model->purchasingPowerDataset());
    // The message shown is the dataset's. The unreadable connection only leaves openAIConnection()
    // empty.
    EXPECT_EQ(model->errorMessage(),
              "The purchasing-power dataset could not be downloaded and no cached copy is available.");
    EXPECT_EQ(model->folders().size(), 1);
    EXPECT_FALSE(model->isLoading());
    EXPECT_FALSE(model->isLoadingPurchasingPowerDataset());
    EXPECT_TRUE(model->automaticRefreshTask());

    // Each new window starts the load again: the same failure is news once a
    // session, until a load succeeds.
    model->clearErrorMessage();
    run(model->startAsync());
    settle();
    // The second request proves that the load really was tried again. Without this count, the
    // empty message below could also mean that the second start did nothing.
    EXPECT_EQ(requestsTo(QStringLiteral("/api/query")).size(), 2);
    EXPECT_FALSE(model->errorMessage());
}

// A backend that answers late keeps neither the library nor the selected
// workspace waiting: they are shown first, and the model says the dataset is
// still on its way until it arrives; a plan of an older dataset is then
// recalculated.
TEST_F(AppModelTest, StartUpShowsLibraryAndWorkspaceBeforeTheDatasetArrives)
{
    store().createFolder(QStringLiteral("Work"), FolderColor::green);
    const TrackedApp app = addRealApp(1, QStringLiteral("Priced"));
    // The app already has a pricing target once it is added, so first() has an element to return.
    const PricingTarget target = store().pricingTargets(app.id).first();
    PurchasingPowerDataset earlier;
    earlier.schemaVersion = 2;
    earlier.datasetVersion = QStringLiteral("2024.01");
    earlier.indicator = QStringLiteral("i");
    earlier.sourceURL = QStringLiteral("https://example.org/p");
    earlier.retrievedAt = clock.now();
    // The older dataset knows only the United States, enough for a plan whose version can be told
    // from the one the server will send.
    earlier.rates = {{QStringLiteral("US"), QStringLiteral("USA"), QStringLiteral("United States"), QStringLiteral("USD"),
                      dec("1"), std::nullopt}};
    store().savePricingPlan(app.id, target.id, dec("10"), earlier, PriceLocalizationCalculator());
    // The reply is held, so the request stays open until answerHeld() is called further down.
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });

    // Started without run(), because the task cannot finish while the dataset reply is held; the
    // checks in between need it pending.
    const TaskRef startUp = model->start();
    // Waiting for the request itself shows that start-up has reached the download. The state
    // checked next is then that of a load under way, not of one that has yet to begin.
    waitUntil([&] { return requestsTo(QStringLiteral("/api/query")).size() == 1; });
    drainEvents();
    EXPECT_FALSE(model->isLoading());
    EXPECT_EQ(model->folders().size(), 1);
    EXPECT_EQ(model->apps().size(), 1);
    EXPECT_TRUE(model->isLoadingPurchasingPowerDataset());
    EXPECT_FALSE(model->purchasingPowerDataset());
    EXPECT_FALSE(startUp->isFinished());
    // The workspace of a selection made meanwhile does not wait either.
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    ASSERT_TRUE(model->pricingPlan());
    EXPECT_EQ(model->pricingPlan()->datasetVersion, "2024.01");

    // Asserted because everything after it depends on a request having been held; without one, the
    // wait for start-up would have nothing to end it.
    ASSERT_TRUE(server.answerHeld(StubResponse::json(backendDataset("2025.03"))));
    waitUntil([&] { return startUp->isFinished(); });
    EXPECT_FALSE(model->isLoadingPurchasingPowerDataset());
    ASSERT_TRUE(model->purchasingPowerDataset());
    EXPECT_EQ(model->purchasingPowerDataset()->datasetVersion, "2025.03");
    ASSERT_TRUE(model->pricingPlan());
    // The shown plan and the stored one are checked separately: a recalculation that reached only
    // memory would show 2025.03 here and leave 2024.01 in the store.
    EXPECT_EQ(model->pricingPlan()->datasetVersion, "2025.03");
    EXPECT_EQ(store().pricingPlan(target.id)->datasetVersion, "2025.03");
    EXPECT_FALSE(model->errorMessage());
}

// A keyring that does not answer (locked, or a service that never replies)
// keeps neither the library nor the selected workspace waiting. Until the
// saved connection is read the model says so rather than "no key", and what
// needs the key waits for it; once it arrives, it is used.
TEST_F(AppModelTest, StartUpShowsLibraryAndWorkspaceBeforeTheKeyringAnswers)
{
    run(model->openAICredentialStore().saveKey(QStringLiteral("sk-test-abcd1234"), OpenAIModel(QStringLiteral("gpt-5.4"))));
    store().createFolder(QStringLiteral("Work"), FolderColor::green);
    const TrackedApp app = addRealApp(555, QStringLiteral("Mine"));
    addKeywordRows(app, {QStringLiteral("focus")});
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(backendDataset("2025.03")); });
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(1); });
    on(QStringLiteral("/v1/models"), [](const RecordedRequest &) {
        return StubResponse::json(R"({"data":[{"id":"gpt-5.4"},{"id":"o3-deep"}]})");
    });

    // Held after the key is saved and before the start, so the read that gets stuck is the one
    // start-up makes.
    secrets.holdReads();
    const TaskRef startUp = model->start();
    // The wait ends while the keyring read is still open, which is the point of the test: the end
    // of loading depends on the library alone.
    waitUntil([&] { return !model->isLoading(); });
    EXPECT_EQ(model->folders().size(), 1);
    EXPECT_EQ(model->apps().size(), 1);
    EXPECT_TRUE(model->isLoadingOpenAIConnection());
    EXPECT_FALSE(model->openAIConnection());
    EXPECT_EQ(secrets.heldReads(), 1);
    // The workspace of a selection made meanwhile does not wait either.
    run(model->selectAppAsync(app.id));
    EXPECT_EQ(model->keywords().size(), 1);
    // Listing the key's models waits for the key instead of settling for the
    // built-in list.
    const TaskRef listing = model->loadOpenAIModels(true);
    // Gives the listing every chance to run ahead wrongly before the checks that it is unfinished
    // and has sent nothing.
    drainEvents();
    EXPECT_FALSE(listing->isFinished());
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/models")).isEmpty());
    EXPECT_FALSE(startUp->isFinished());

    secrets.releaseReads();
    waitUntil([&] { return startUp->isFinished() && listing->isFinished(); });
    EXPECT_FALSE(model->isLoadingOpenAIConnection());
    ASSERT_TRUE(model->openAIConnection());
    EXPECT_EQ(model->openAIConnection()->keySuffix, "1234");
    EXPECT_EQ(model->openAIConnection()->model.rawValue, "gpt-5.4");
    // Exactly one request, carrying the saved key: the listing resumed after the read and did not
    // also send an earlier attempt without a key.
    ASSERT_EQ(requestsTo(QStringLiteral("/v1/models")).size(), 1);
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/models")).first().header("Authorization").value_or(QByteArray()),
              QByteArray("Bearer sk-test-abcd1234"));
    QStringList listed;
    for (const OpenAIModel &listedModel : model->availableOpenAIModels()) {
        listed << listedModel.rawValue;
    }
    EXPECT_TRUE(listed.contains(QStringLiteral("o3-deep"))) << listed.join(u',').toStdString();
    EXPECT_FALSE(model->errorMessage());
}

// A model released while the keyring has not answered its start-up read, a
// listing waiting for that read and a second read of the store waiting its
// turn: every one of them ends with the model, and the keyring's late answer
// finds nobody to resume (a second start that hands over and ends does
// exactly this).
TEST_F(AppModelTest, ReleasedBeforeTheKeyringAnswersNothingResumesIntoIt)
{
    run(model->openAICredentialStore().saveKey(QStringLiteral("sk-test-abcd1234"), OpenAIModel(QStringLiteral("gpt-5.4"))));
    secrets.holdReads();
    const TaskRef startUp = model->start();
    // Both conditions are needed. The library must be shown and the read must be pending, or the
    // release below would hit start-up at a different point.
    waitUntil([&] { return !model->isLoading() && secrets.heldReads() == 1; });
    const TaskRef listing = model->loadOpenAIModels(true);
    const TaskRef verifying = model->verifyOpenAIConnection();
    drainEvents();
    ASSERT_FALSE(startUp->isFinished());

    // The TaskRefs outlive the model, so the tasks can still be asked whether they ended. They
    // must be finished as soon as reset() returns, with no further turn of the event loop.
    model.reset();
    EXPECT_TRUE(startUp->isFinished());
    EXPECT_TRUE(listing->isFinished());
    EXPECT_TRUE(verifying->isFinished());
    // The pending read was withdrawn along with its task, so releasing the reads has nothing left
    // to answer.
    EXPECT_EQ(secrets.heldReads(), 0);

    secrets.releaseReads();
    drainEvents();
    // A listing that had resumed would have sent its request here, since the key it waited for
    // could now be read.
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/models")).isEmpty());
}

// Uses no fixture, because AppModel::live chooses and opens its own database from the process
// environment.
TEST(AppModelLive, FallsBackToTemporaryStorageAndSaysSo)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Application data "folder" that is a plain file: the live database cannot be made.
    const QString blocker = dir.filePath(QStringLiteral("blocker"));
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing. The isNull() test further down relies on this to restore the exact earlier state.
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", blocker.toLocal8Bit());

    // Declared before the model because the environment holds only a pointer to it; locals are
    // destroyed in reverse order, so the store outlives the model.
    InMemorySecretStore secrets;
    AppModel::Environment environment;
    environment.secrets = &secrets;
    auto model = AppModel::live(environment);

    // The variable is restored before the first assertion on the model. A fatal assertion returns
    // at once and would otherwise leave the blocked path in place for later tests in this process.
    if (previous.isNull()) {
        qunsetenv("XDG_DATA_HOME");
    } else {
        qputenv("XDG_DATA_HOME", previous);
    }
    ASSERT_TRUE(model->errorMessage());
    EXPECT_TRUE(model->errorMessage()->startsWith(
        "The local database could not be opened. This session is using temporary storage: "))
        << model->errorMessage()->toStdString();
    EXPECT_TRUE(model->database().path().startsWith(QDir::tempPath() + QStringLiteral("/obrel-")));
    // A reload through the temporary database shows that it is usable and empty, not merely that a
    // path was chosen.
    runSync(model->reloadLibraryAsync());
    EXPECT_TRUE(model->apps().isEmpty());
    // The path has to be copied while the model still exists; the file is removed only after the
    // model, and the database with it, is gone.
    const QString path = model->database().path();
    model.reset();
    QFile::remove(path);
}

TEST_F(AppModelTest, FoldersAndMovesAreRereadFromTheStore)
{
    run(model->createFolderAsync(QStringLiteral("  Spaced  "), FolderColor::mint));
    ASSERT_EQ(model->folders().size(), 1);
    // The name is kept as given, surrounding spaces included; nothing on this path trims it.
    EXPECT_EQ(model->folders().first().name, "  Spaced  ");
    AppFolder renamed = model->folders().first();
    renamed.name = QStringLiteral("Renamed");
    run(model->updateFolderAsync(renamed));
    EXPECT_EQ(model->folders().first().name, "Renamed");

    const TrackedApp app = addRealApp(1, QStringLiteral("Filed"));
    // The app was put straight into the store and no reload was asked for, so finding it in apps()
    // afterwards proves that the move rereads the library.
    run(model->moveAppAsync(app.id, renamed.id));
    EXPECT_EQ(model->apps().first().folderID, renamed.id);
    // Deleting a folder leaves its apps in the library and only clears their folder.
    run(model->deleteFolderAsync(renamed.id));
    EXPECT_TRUE(model->folders().isEmpty());
    ASSERT_EQ(model->apps().size(), 1);
    EXPECT_FALSE(model->apps().first().folderID);
}

TEST_F(AppModelTest, AddingAppsSelectsThemAndCountsEachAddition)
{
    AppleApp result = appleApp(4242, QStringLiteral("Found"));
    result.currentVersionAverageRating = 4.5;
    const auto first = run(model->addAppAsync(result, ApplePlatform::iPad, Storefront::forCode(u"GB")));
    // The same app, platform and storefront again: the existing entry is returned with its id, yet
    // the addition is reported to analytics a second time.
    const auto second = run(model->addAppAsync(result, ApplePlatform::iPad, Storefront::forCode(u"GB")));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->id, second->id);
    EXPECT_EQ(model->selectedAppID(), first->id);
    EXPECT_EQ(count(db(), "rating_snapshots"), 1);  // the day's one, written twice

    AppleApp unrated = appleApp(4343, QStringLiteral("Unrated"));
    // A rating of zero is treated as no rating, so no snapshot is written and the count stays at
    // one.
    unrated.currentVersionAverageRating = 0;
    run(model->addAppAsync(unrated, ApplePlatform::iPhone, Storefront::unitedStates()));
    EXPECT_EQ(count(db(), "rating_snapshots"), 1);

    const auto placeholder = run(model->addTemporaryAppAsync(ApplePlatform::mac, Storefront::unitedStates()));
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(placeholder->name, "Temporary App 1");
    EXPECT_EQ(model->selectedAppID(), placeholder->id);
    EXPECT_EQ(model->apps().size(), 3);

    // Two additions of the same app, one unrated app and one placeholder make four events,
    // although the library holds only three apps.
    ASSERT_EQ(analytics.events.size(), 4);
    const auto properties = [](const AnalyticsProperties &list) {
        QStringList texts;
        for (const auto &[key, value] : list) {
            // std::get throws if a property holds something other than a QString, so this helper
            // also checks that the properties are texts.
            texts.append(key + QLatin1Char('=') + std::get<QString>(value));
        }
        return texts;
    };
    EXPECT_EQ(analytics.events[0].first, "App Added");
    EXPECT_EQ(properties(analytics.events[0].second), (QStringList{"kind=real", "platform=ipad", "storefront=GB"}));
    EXPECT_EQ(properties(analytics.events[3].second), (QStringList{"kind=temporary", "platform=mac", "storefront=US"}));
}

// The two calls report a missing account differently. The search throws to its caller and leaves
// errorMessage() alone, while the add returns nothing and sets the message.
TEST_F(AppModelTest, AppStoreConnectAppsNeedAnAccountAndAdoptAMatchingApp)
{
    try {
        run(model->findAppStoreConnectAppAsync(QStringLiteral("com.example.one")));
        ADD_FAILURE() << "no error";
    } catch (const AppStoreConnectError &error) {
        EXPECT_EQ(error.message(), "Configure App Store Connect credentials in Settings before searching by bundle ID.");
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(model->errorMessage());

    // The identifier differs from the tracked app's only in letter case, and the numeric ids, 123
    // and 99, do not agree. The match made later can therefore only rest on the bundle ID compared
    // without regard to case.
    const AppStoreConnectOwnedApp owned{QStringLiteral("123"), QStringLiteral("Owned"), QStringLiteral("com.Example.One")};
    EXPECT_FALSE(run(model->addAppFromAppStoreConnectAsync(owned, ApplePlatform::iPhone, Storefront::unitedStates())));
    EXPECT_EQ(model->errorMessage(), "Configure App Store Connect credentials in Settings before searching by bundle ID.");

    store().saveAccount(QStringLiteral("Team"), QStringLiteral("issuer"), QStringLiteral("KEY"), "sealed",
                        QStringLiteral("AuthKey.p8"), QStringLiteral("fingerprint"));
    AppleApp tracked = appleApp(99, QStringLiteral("Tracked"));
    tracked.bundleID = QStringLiteral("com.example.one");
    const TrackedApp existing = store().addApp(tracked, ApplePlatform::iPhone, Storefront::unitedStates());
    run(model->reloadLibraryAsync());
    model->clearErrorMessage();

    const auto added = run(model->addAppFromAppStoreConnectAsync(owned, ApplePlatform::iPhone, Storefront::unitedStates()));
    ASSERT_TRUE(added);
    EXPECT_EQ(added->id, existing.id);
    // The adopted entry keeps its id but takes over the spelling of the bundle ID that came from
    // the account.
    EXPECT_EQ(added->bundleID, "com.Example.One");
    EXPECT_EQ(model->apps().size(), 1);
    EXPECT_EQ(model->selectedAppID(), existing.id);
    ASSERT_TRUE(model->appStoreConnectAccount());
    EXPECT_EQ(scalar(db(), "SELECT verification_status FROM app_store_connect_accounts"), "verified");
    EXPECT_EQ(count(db(), "app_store_connect_app_links"), 1);
    // Adopting an app that is already tracked is not an addition, so no event is sent.
    EXPECT_TRUE(analytics.events.isEmpty());
}

TEST_F(AppModelTest, DeletingAnotherAppKeepsTheSelectionAndItsStates)
{
    const TrackedApp kept = addRealApp(1, QStringLiteral("Kept"));
    const TrackedApp gone = addRealApp(2, QStringLiteral("Gone"));
    const TrackedKeyword keyword = addKeywordRows(kept, {QStringLiteral("word")}).first();
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(1); });
    run(model->reloadLibraryAsync());
    run(model->selectAppAsync(kept.id));
    // Leaves a succeeded state under the keyword's id. Deleting the other app must not sweep it
    // away along with the states of the app that goes.
    run(model->refreshKeywordAsync(keyword, true));

    run(model->deleteAppAsync(gone.id));
    settle();
    EXPECT_EQ(model->selectedAppID(), kept.id);
    EXPECT_EQ(model->refreshStates().value(keyword.id).kind(), RefreshState::Case::succeeded);
    EXPECT_EQ(model->apps().size(), 1);
}

TEST_F(AppModelTest, SelectionLoadsEachModeOnceAndForgetsOnReselect)
{
    const TrackedApp app = addRealApp(1, QStringLiteral("Picked"));
    addKeywordRows(app, {QStringLiteral("word")});
    run(model->reloadLibraryAsync());

    QSignalSpy loading(model.get(), &AppModel::isLoadingSelectionChanged);
    // Selecting nothing still switches the loading flag on and off, hence two signals, but it
    // loads no mode.
    run(model->selectAppAsync(std::nullopt));
    EXPECT_EQ(loading.count(), 2);
    EXPECT_TRUE(model->loadedWorkspaceModes().isEmpty());

    run(model->selectAppAsync(app.id));
    EXPECT_EQ(model->keywords().size(), 1);
    run(model->selectModeAsync(AppModel::Mode::ratings));
    // A load changes this identifier, so finding the same value after the switch back shows that
    // the keywords came from memory.
    const QUuid afterRatings = model->selectionRequestID();
    run(model->selectModeAsync(AppModel::Mode::keywords));
    EXPECT_EQ(model->selectionRequestID(), afterRatings);  // kept in memory: no load
    EXPECT_EQ(model->loadedWorkspaceModes(), (QSet<AppModel::Mode>{AppModel::Mode::keywords, AppModel::Mode::ratings}));

    // Price localization creates and picks the app-purchase target.
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    // Shown at once; the target it makes lands once its write has.
    waitUntil([&] { return model->pricingTargets().size() == 1; });
    ASSERT_EQ(model->pricingTargets().size(), 1);
    EXPECT_EQ(model->selectedPricingTarget()->name, "App Price");
    EXPECT_FALSE(model->pricingPlan());
    EXPECT_TRUE(model->loadedWorkspaceModes().contains(AppModel::Mode::priceLocalize));

    // Leaves the keywords mode first, so that the return to it below is the work of the
    // reselection and not simply the mode that was already showing.
    run(model->selectModeAsync(AppModel::Mode::ratings));
    run(model->selectAppAsync(app.id));
    EXPECT_EQ(model->mode(), AppModel::Mode::keywords);
    EXPECT_EQ(model->loadedWorkspaceModes(), QSet<AppModel::Mode>{AppModel::Mode::keywords});
    EXPECT_TRUE(model->pricingTargets().isEmpty());

    // Gone from the store: the reload clears the selection and the workspace.
    store().deleteApp(app.id);
    run(model->reloadLibraryAsync());
    EXPECT_FALSE(model->selectedAppID());
    EXPECT_TRUE(model->keywords().isEmpty());
}

TEST_F(AppModelTest, WorkspaceRefreshLooksTheAppUpOnlyWhenTheFirstResultIsAnApp)
{
    struct Case {
        const char *name;
        QByteArray body;
        int snapshots;
        bool reloads;
    };
    const QList<Case> cases = {
        {"an app", resultsBody(nlohmann::json::array({appResult(321, "Looked Up")})), 1, true},
        {"no result", resultsBody(nlohmann::json::array()), 0, false},
        {"not an app", resultsBody(nlohmann::json::array({{{"trackId", 321}}})), 0, false},
    };
    const TrackedApp app = addRealApp(321, QStringLiteral("Looked Up"));
    run(model->reloadLibraryAsync());
    run(model->selectAppAsync(app.id));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case counts only its own snapshot; the row written for the first case would
        // otherwise be counted in the two that expect none.
        db().exec("DELETE FROM rating_snapshots");
        routes.clear();
        on(QStringLiteral("/lookup"), [&](const RecordedRequest &) { return StubResponse::json(c.body); });
        // Made anew for each case, so a reload in an earlier case cannot satisfy or spoil this
        // one.
        QSignalSpy reloaded(model.get(), &AppModel::appsChanged);
        run(model->refreshSelectedAppAsync(true));
        EXPECT_EQ(count(db(), "rating_snapshots"), c.snapshots);
        EXPECT_EQ(reloaded.count() > 0, c.reloads);
        EXPECT_FALSE(model->errorMessage());
    }
    // The table has been emptied since the first case, so 4.5 is still here only because the later
    // cases did not reread the library.
    EXPECT_EQ(model->apps().first().latestRating, 4.5);
}

TEST_F(AppModelTest, PriceLocalizationShowsAStoredPlanAndRecalculatesItForANewerDataset)
{
    const TrackedApp app = addRealApp(1, QStringLiteral("Priced"));
    const PricingTarget target = store().pricingTargets(app.id).first();
    PurchasingPowerDataset earlier;
    earlier.schemaVersion = 2;
    earlier.datasetVersion = QStringLiteral("2024.01");
    earlier.indicator = QStringLiteral("i");
    earlier.sourceURL = QStringLiteral("https://example.org/p");
    earlier.retrievedAt = clock.now();
    // Germany's factor is 0.5 here and 0.75 in the server's dataset, so the two versions differ in
    // content and not only in name.
    earlier.rates = {{QStringLiteral("US"), QStringLiteral("USA"), QStringLiteral("United States"), QStringLiteral("USD"),
                      dec("1"), std::nullopt},
                     {QStringLiteral("DE"), QStringLiteral("DEU"), QStringLiteral("Germany"), QStringLiteral("EUR"),
                      dec("0.5"), std::nullopt}};
    store().savePricingPlan(app.id, target.id, dec("10"), earlier, PriceLocalizationCalculator());
    run(model->reloadLibraryAsync());
    run(model->selectAppAsync(app.id));

    // No dataset loaded yet: the plan is shown as stored.
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    ASSERT_TRUE(model->pricingPlan());
    EXPECT_EQ(model->pricingPlan()->datasetVersion, "2024.01");
    EXPECT_EQ(model->selectedPricingTargetID(), target.id);

    // The start-up load brings a newer dataset; reloading the workspace
    // recalculates, stores and shows the plan.
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(backendDataset("2025.03")); });
    run(model->startAsync());
    settle();
    ASSERT_TRUE(model->pricingPlan());
    EXPECT_EQ(model->pricingPlan()->datasetVersion, "2025.03");
    EXPECT_EQ(store().pricingPlan(target.id)->datasetVersion, "2025.03");
    // Recalculating replaces the dataset behind the plan but keeps the base price that the plan
    // was saved with.
    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("10"));
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(AppModelTest, WorkspaceRefreshWalksTheKeywordsUntilTheUserMovesOn)
{
    struct Case {
        const char *name;
        bool temporary;
        // Compared inside the search handler, where the request being answered is already counted.
        // With 2 the mode changes during the second search; 0 can never match, because the count
        // is at least 1 there.
        int switchAtSearch;  // 0: never
        int searches;
    };
    const QList<Case> cases = {
        {"temporary app: keywords only", true, 0, 3},
        {"mode changed during the second keyword", false, 2, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const TrackedApp app = c.temporary ? store().createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates())
                                           : addRealApp(808, QStringLiteral("Walked"));
        addKeywordRows(app, {QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three")});
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(app.id));
        // Requests are counted per case, so those of the case before must be gone before the
        // refresh starts.
        server.clearRequests();
        routes.clear();
        on(QStringLiteral("/search"), [&](const RecordedRequest &) {
            if (requestsTo(QStringLiteral("/search")).size() == c.switchAtSearch) {
                model->selectMode(AppModel::Mode::ratings);
            }
            return searchReply(2);
        });
        // Answered although neither case should ask for it. A lookup that was sent after all would
        // then fail the count below instead of failing for want of a reply.
        on(QStringLiteral("/lookup"), [](const RecordedRequest &) { return searchReply(1, 808); });

        run(model->refreshSelectedAppAsync(true));
        EXPECT_EQ(requestsTo(QStringLiteral("/search")).size(), c.searches);
        EXPECT_TRUE(requestsTo(QStringLiteral("/lookup")).isEmpty());
        EXPECT_FALSE(model->errorMessage());
        // Removes the app so that the next case starts with an empty library, and settle() lets
        // what is still running end first.
        run(model->deleteAppAsync(app.id));
        settle();
    }
}

// A model released while the event loop runs, with its start-up waiting for
// the purchasing-power dataset and its refresh pass for a search: both end
// there; nothing is sent, written or announced afterwards.
TEST_F(AppModelTest, ReleasedWhileStartUpWaitsForTheDatasetNothingFollows)
{
    const TrackedApp app = addRealApp(555, QStringLiteral("Mine"));
    addKeywordRows(app, {QStringLiteral("never measured")});
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    const TaskRef startUp = model->start();
    // Both requests must be open at the release: one shows start-up waiting for the dataset, the
    // other the refresh pass waiting for its search.
    waitUntil([&] {
        return requestsTo(QStringLiteral("/api/query")).size() == 1 && requestsTo(QStringLiteral("/search")).size() == 1;
    });

    std::optional<Release> release;
    // Releasing from a timer destroys the model from inside the event loop that waitUntil() is
    // running, unlike a reset() in the test body. The wait also keeps the captured local alive
    // until the timer has fired.
    QTimer::singleShot(0, [&] { release = releaseModel(); });
    waitUntil([&] { return release.has_value(); });
    drainEvents();

    ASSERT_TRUE(release);
    EXPECT_TRUE(startUp->isFinished());
    EXPECT_EQ(release->announcements, 0);
    EXPECT_EQ(release->laterRequests, 0);
    EXPECT_EQ(requestsTo(QStringLiteral("/search")).size(), 1);
    // Equal row data before and after the release shows that the interrupted refresh wrote nothing
    // on its way out.
    EXPECT_EQ(release->rowsAfter, release->rowsBefore);
}
