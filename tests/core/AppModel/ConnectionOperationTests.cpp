/*
 * Drives the model through saving keys, linking, verifying and disconnecting against the loopback
 * server, then compares its visible state with the stored rows, the messages and the recorded
 * analytics events. The first tests walk through one connection's life, where each step builds on
 * the state left by the one before. The later ones stop work at a chosen point of waiting (a
 * request in flight, a held database lock, a sleeping retry) and then switch the app, cancel, quit
 * or destroy the model. They wait until the work is known to be pending before they interrupt it,
 * since otherwise the interruption could come too early.
 */
#include "ConnectedAppFixture.h"

#include <sqlite3.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// Adds lookups in the recorded analytics events, which are kept in order as a name with its list
// of properties.
class ConnectionOperations : public ConnectedAppTest {
protected:
    // Names in the order recorded, so that comparing the whole list also catches an extra, missing
    // or repeated event.
    QStringList eventNames() const
    {
        QStringList names;
        for (const auto &[name, properties] : analytics.events) {
            names.append(name);
        }
        return names;
    }

    // Finds the first event of that name that has the key; a later event of the same name is not
    // reached. Gives nullopt when there is none, which compares unequal to any expected value.
    std::optional<AnalyticsValue> property(const QString &event, const char *key) const
    {
        for (const auto &[name, properties] : analytics.events) {
            if (name == event) {
                for (const auto &[k, value] : properties) {
                    if (k == QLatin1String(key)) {
                        return value;
                    }
                }
            }
        }
        return std::nullopt;
    }
};

} // namespace

// Takes one account from unverified through failed to verified, then replaces its key and removes
// it. The steps share their state, so they can't be reordered.
TEST_F(ConnectionOperations, SavingTheKeyLinkingTheAppAndDisconnecting)
{
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
    // Saving a key does not verify it; the status changes only once a link is tried.
    EXPECT_EQ(model->appStoreConnectAccount()->verificationStatus, AppStoreConnectVerificationStatus::unverified);
    EXPECT_EQ(property(QStringLiteral("App Store Connect Credentials Saved"), "is_replacement"), AnalyticsValue(false));

    // Stored trimmed; an unknown bundle ID fails the link and the account.
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("  Photo Lab \n"),
                                                        QStringLiteral(" com.example.unknown\t"))));
    EXPECT_EQ(model->selectedApp()->name, QStringLiteral("Photo Lab"));
    EXPECT_EQ(model->selectedApp()->bundleID, QStringLiteral("com.example.unknown"));
    EXPECT_FALSE(run(model->linkSelectedAppAsync()));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("No owned App Store Connect app was found for com.example.unknown."));
    EXPECT_EQ(model->appStoreConnectAccount()->verificationStatus, AppStoreConnectVerificationStatus::failed);
    // A failed lookup sets the status but leaves no time of verification.
    EXPECT_FALSE(model->appStoreConnectAccount()->lastVerifiedAt);

    // Cleared so that the check after the next link speaks for that link and not for the failure
    // above.
    model->clearErrorMessage();
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
    ASSERT_TRUE(run(model->linkSelectedAppAsync()));
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->appStoreConnectAppLink()->appStoreConnectAppID, QString::fromLatin1(ascAppID));
    EXPECT_EQ(model->selectedApp()->kind, TrackedAppKind::real);
    EXPECT_EQ(model->appStoreConnectAccount()->verificationStatus, AppStoreConnectVerificationStatus::verified);
    // Linking synchronized the subscriptions and chose the app purchase.
    ASSERT_EQ(model->pricingTargets().size(), 2);
    EXPECT_EQ(subscriptionTarget().name, QStringLiteral("Pro Monthly"));
    EXPECT_EQ(model->selectedPricingTarget()->kind, PricingTargetKind::appPurchase);
    // Four events for everything so far: the failed link and the two edits of the app's details
    // left none.
    EXPECT_EQ(eventNames(), (QStringList{QStringLiteral("App Added"), QStringLiteral("App Store Connect Credentials Saved"),
                                         QStringLiteral("App Store Connect Connected"),
                                         QStringLiteral("App Store Connect App Linked")}));

    // A new label keeps the link; another key drops it.
    auto relabelled = credentials();
    relabelled.label = QStringLiteral("Renamed");
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(relabelled)));
    EXPECT_TRUE(model->appStoreConnectAppLink());
    // Still false because the lookup returns the first save's event. The relabelling save is the
    // newest event, so the next line reads its first property directly.
    EXPECT_EQ(property(QStringLiteral("App Store Connect Credentials Saved"), "is_replacement"), AnalyticsValue(false));
    EXPECT_EQ(analytics.events.last().second.first().second, AnalyticsValue(true));
    // Only the key's content differs here; issuer, key ID and label are those of the first save.
    // That alone must count as another key and drop the link, in the model and in the store.
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials("p256-other.p8"))));
    EXPECT_FALSE(model->appStoreConnectAppLink());
    EXPECT_FALSE(store().appLink(app.id));

    run(model->disconnectAppStoreConnectAsync());
    EXPECT_FALSE(model->appStoreConnectAccount());
    EXPECT_FALSE(store().currentAccount());
    EXPECT_EQ(eventNames().last(), QStringLiteral("App Store Connect Disconnected"));
    // Disconnecting again with no account left must record nothing, so the count is taken between
    // the two calls.
    const auto events = analytics.events.size();
    run(model->disconnectAppStoreConnectAsync());
    EXPECT_EQ(analytics.events.size(), events);
}

// Each refused edit must leave the stored app as it was, with its old name and no bundle ID.
TEST_F(ConnectionOperations, AppDetailsAreCheckedBeforeAnythingIsStored)
{
    const struct {
        QString name;
        QString bundleID;
        const char *message;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("com.example.a"), "Enter a local app name."},
        {QStringLiteral("Photo Lab"), QStringLiteral(" \n"), "Enter a valid bundle ID without spaces."},
        {QStringLiteral("Photo Lab"), QStringLiteral("com.example. a"), "Enter a valid bundle ID without spaces."},
        {QStringLiteral("Photo Lab"), QStringLiteral("com.example\u00A0a"), "Enter a valid bundle ID without spaces."},
    };
    // Valid details, but no app is selected yet, so this has to come before the app is added.
    EXPECT_FALSE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QStringLiteral("com.example.a"))));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Select an app before linking App Store Connect."));

    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        // Three cases expect the same message, so one left from the case before would let the next
        // pass without a check.
        model->clearErrorMessage();
        EXPECT_FALSE(run(model->updateSelectedAppDetailsAsync(c.name, c.bundleID)));
        EXPECT_EQ(model->errorMessage(), QString::fromLatin1(c.message));
        // Most of the cases carry a valid name, so this also shows that the name is not saved by
        // itself when the bundle ID is refused.
        EXPECT_EQ(store().loadApps().first().name, app.name);
        EXPECT_FALSE(store().loadApps().first().bundleID);
    }
    // The app has no bundle ID and there is no account, so linking stops at its preconditions.
    EXPECT_FALSE(run(model->linkSelectedAppAsync()));
    EXPECT_EQ(model->errorMessage(),
              QStringLiteral("Enter a bundle ID and configure App Store Connect credentials before linking."));
}

// Whatever an operation reads back after a wait belongs to the app it began
// with: when the user has selected another app meanwhile, it is stored but
// not shown over the other app.
TEST_F(ConnectionOperations, ResultsArriveOnlyForTheAppTheyBelongTo)
{
    // One locale with empty texts is enough to give the pull a page for en-US, the locale for
    // which packages are generated below.
    livePage = {{QStringLiteral("en-US"), AppStoreMetadata{}}};
    // The steps in prepare run undisturbed; the switch to the other app is armed after them and
    // falls inside operation.
    struct Case {
        const char *name;
        const char *path;  // the request during which the user switches
        std::function<void()> prepare;
        std::function<void()> operation;
    };
    const QList<Case> cases = {
        {"a link", "/v1/apps",
         [this] {
             // Stops short of linking, because the link is the operation under test. The other
             // cases start from an app that is already linked.
             app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
             run(model->saveAppStoreConnectCredentialsAsync(credentials()));
             run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID)));
         },
         [this] { EXPECT_TRUE(run(model->linkSelectedAppAsync())); }},
        {"subscription targets", "/subscriptionGroups", [this] { connectApp(); },
         [this] { EXPECT_TRUE(run(model->synchronizeSubscriptionsAsync())); }},
        {"a pulled page", "/appInfos", [this] { connectApp(); }, [this] { run(model->pullAppStorePageAsync()); }},
        {"generated packages", "/v1/responses",
         [this] {
             // Sets up what the generation works with: a linked app, its pulled page, a filled
             // marketing context and an OpenAI key.
             connectApp();
             run(model->pullAppStorePageAsync());
             AppMarketingContext context = *model->currentMarketingContext();
             context.productIdea = context.targetAudience = context.problemSolved = context.primaryBenefit =
                 QStringLiteral("Filled");
             context.features = {QStringLiteral("Filters")};
             run(model->saveMarketingContextAsync(context));
             run(model->saveOpenAIKeyAsync(QStringLiteral("sk-test-key-0001"), OpenAIModel::defaultModel()));
         },
         [this] { EXPECT_TRUE(run(model->generateMetadataAsync(QStringLiteral("en-US"), true))); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        makeModel();
        c.prepare();
        ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
        // Created in the store and not through the model, because adding an app through the model
        // selects it and the operation would then begin with the wrong one. The reload makes the
        // model aware of it.
        const TrackedApp other = store().createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
        run(model->reloadLibraryAsync());
        meanwhilePath = QString::fromLatin1(c.path);
        // Armed last: the interruption fires once, and connecting the app already sends requests
        // to some of these paths, so an earlier setting would be used up during prepare.
        meanwhile = [this, other] { model->selectApp(other.id); };

        c.operation();
        settle();

        EXPECT_EQ(model->selectedAppID(), other.id);
        // No link, or a link of the other app, is fine; only the first app's data showing under
        // the new selection is wrong. The loops below likewise accept empty lists.
        EXPECT_FALSE(model->appStoreConnectAppLink() && model->appStoreConnectAppLink()->appID == app.id);
        for (const auto &target : model->pricingTargets()) {
            EXPECT_NE(target.appID, app.id);
        }
        for (const auto &draft : model->appStorePageDrafts()) {
            EXPECT_NE(draft.appID, app.id);
        }
        EXPECT_FALSE(model->marketingContext() && model->marketingContext()->appID == app.id);
        // The progress marks must be cleared even though the result is not shown, or the model
        // would look busy for good.
        EXPECT_EQ(model->generatingLocale(), std::nullopt);
        EXPECT_FALSE(model->isSynchronizingSubscriptions());
        EXPECT_FALSE(model->isPullingAppStorePage());
        // What the operation did is stored for its own app.
        EXPECT_TRUE(store().appLink(app.id));
    }
}

TEST_F(ConnectionOperations, OpenAIKeyModelsVerificationAndDisconnecting)
{
    // Without a key the built-in models stay listed, and even a forced load sends no request.
    run(model->loadOpenAIModelsAsync(true));
    EXPECT_EQ(model->availableOpenAIModels(), OpenAIModel::builtInModels());
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/models")).isEmpty());

    // The space inside the key gets it refused before anything is stored.
    run(model->saveOpenAIKeyAsync(QStringLiteral("sk-bad key"), OpenAIModel::defaultModel()));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Enter an OpenAI API key or access token without spaces or line breaks."));
    EXPECT_FALSE(model->openAIConnection());

    // The chosen model is listed first when the key cannot list it.
    run(model->saveOpenAIKeyAsync(QStringLiteral("  sk-test-key-0001\n"), OpenAIModel(QStringLiteral("gpt-5.6-sol"))));
    ASSERT_TRUE(model->openAIConnection());
    // The suffix is the last four characters of the trimmed key: "  sk-test-key-0001\n" gives
    // "0001". Taken from the untrimmed text it would end in the line break.
    EXPECT_EQ(model->openAIConnection()->keySuffix, QStringLiteral("0001"));
    // The server lists gpt-5.4 and gpt-5.4-mini, so the chosen gpt-5.6-sol is put in front and the
    // list has three entries.
    EXPECT_EQ(model->availableOpenAIModels(),
              (QList<OpenAIModel>{OpenAIModel(QStringLiteral("gpt-5.6-sol")), OpenAIModel(QStringLiteral("gpt-5.4")),
                                  OpenAIModel(QStringLiteral("gpt-5.4-mini"))}));
    EXPECT_FALSE(model->isLoadingOpenAIModels());

    EXPECT_TRUE(run(model->verifyOpenAIConnectionAsync()));
    EXPECT_TRUE(model->openAIConnection()->lastVerifiedAt);
    EXPECT_TRUE(run(model->verifyOpenAIConnectionAsync()));
    run(model->setOpenAIModelAsync(OpenAIModel(QStringLiteral("gpt-5.4"))));
    EXPECT_EQ(model->openAIConnection()->model, OpenAIModel(QStringLiteral("gpt-5.4")));

    run(model->disconnectOpenAIAsync());
    EXPECT_FALSE(model->openAIConnection());
    EXPECT_EQ(model->availableOpenAIModels(), OpenAIModel::builtInModels());
    // The key has to leave the secret store as well, not just the model's state.
    EXPECT_TRUE(secrets.items().isEmpty());
    // The refused key and the change of model left no event of their own.
    EXPECT_EQ(eventNames(), (QStringList{QStringLiteral("OpenAI Credential Saved"), QStringLiteral("OpenAI Connected"),
                                         QStringLiteral("OpenAI Connection Verified"),
                                         QStringLiteral("OpenAI Disconnected")}));
    // The event keeps the model in use when it was recorded, not gpt-5.4, which was chosen later.
    EXPECT_EQ(property(QStringLiteral("OpenAI Connected"), "model"), AnalyticsValue(QStringLiteral("gpt-5.6-sol")));
}

// Quitting while "Test Connection Again" waits for App Store Connect: the
// account stays verified in the file, so prices can still be published after
// the next start; nothing is announced or sent.
TEST_F(ConnectionOperations, QuittingWhileTheConnectionIsTestedAgainKeepsTheAccountAsStored)
{
    ASSERT_NO_FATAL_FAILURE(linkApp());
    ASSERT_EQ(model->appStoreConnectAccount()->verificationStatus, AppStoreConnectVerificationStatus::verified);
    // Put in front so that it is found before the fixture's general "/v1/" route, which would
    // answer at once.
    routes.prepend({QStringLiteral("/v1/apps"), [](const RecordedRequest &) { return hangingReply(); }});
    // Linking has already asked for /v1/apps. Without clearing, that earlier request would satisfy
    // the wait below before the new one was sent.
    server.clearRequests();
    // Started without running it to its end, since its request is never answered.
    const TaskRef test = model->linkSelectedApp();
    waitUntil([&] { return requestsTo(QStringLiteral("/v1/apps")).size() == 1; });
    // Counted while the request is pending, so that whatever is recorded during the release shows
    // up as a difference.
    const auto eventsBefore = analytics.events.size();

    const Release release = releaseModel();
    EXPECT_TRUE(test->isFinished());
    EXPECT_EQ(release.announcements, 0);
    EXPECT_EQ(release.laterRequests, 0);
    EXPECT_EQ(analytics.events.size(), eventsBefore);
    // The rows are the same before and after, so the interrupted test did not write a failed
    // status over the verified one.
    EXPECT_EQ(release.rowsAfter, release.rowsBefore);

    // A second model on the same file shows what the next start would find, independent of the
    // first one's memory.
    makeModel();
    run(model->startAsync());
    settle();
    ASSERT_TRUE(model->appStoreConnectAccount());
    EXPECT_EQ(model->appStoreConnectAccount()->verificationStatus, AppStoreConnectVerificationStatus::verified);
}

// The account form's save cancelled while it waits behind another program's
// lock is taken out of the queue: nothing is stored once the lock goes, and
// no account appears.
TEST_F(ConnectionOperations, AnAccountSaveCancelledWhileItWaitsStoresNothing)
{
    // A second connection to the model's file plays the other program. BEGIN IMMEDIATE takes
    // SQLite's write lock straight away without changing anything, so the model's write has to
    // wait while this connection can still commit cleanly.
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    other.exec("BEGIN IMMEDIATE");
    const TaskRef save = model->saveAppStoreConnectCredentials(credentials());
    // Cancelling before the write is queued would only test a save that had not reached the store.
    waitUntil([&] { return store().queuedWrites() == 1; });

    save->cancel();
    waitUntil([&] { return save->isFinished(); });
    EXPECT_EQ(store().queuedWrites(), 0);
    // Releases the lock. A save still waiting would go through now, so the checks for an empty
    // table come after it.
    other.exec("COMMIT");
    settle();
    EXPECT_FALSE(model->appStoreConnectAccount());
    // Read through the other connection, so it tells what is in the file and not what the model
    // believes.
    EXPECT_TRUE(column(other, "SELECT id FROM app_store_connect_accounts").isEmpty());
    // Cancelling is the user's own choice and is not reported as an error.
    EXPECT_FALSE(model->errorMessage());
}

// A model ended while its work waits (a write behind another program's lock,
// an App Store Connect request unanswered, a retry waiting on the clock):
// each wait ends with the model, nothing is written once the lock goes, and
// a late answer or the clock finds nobody to resume.
TEST_F(ConnectionOperations, AModelEndedWhileItsWorkWaitsLeavesNothingToResumeInto)
{
    // Opened once and kept through all the cases, so the file can be read and cleared while no
    // model exists.
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    const auto ownedApps = [this](StubResponse reply) {
        // The reply is captured by value because the route is used long after this call has
        // returned.
        routes.prepend({QStringLiteral("/v1/apps"), [reply](const RecordedRequest &) { return reply; }});
    };
    // One kind of waiting per case. The wait function returns only when the work is known to be
    // stuck, so that ending the model interrupts it there.
    struct Case {
        const char *name;
        // Stored beforehand: an account to remove or to ask with.
        bool account;
        // Starts the work and returns once it waits.
        std::function<TaskRef()> wait;
        // The account stored once the lock goes and the late answers are in.
        bool accountAfter;
    };
    const Case cases[] = {
        {"an account save behind the lock", false,
         [&] {
             other.exec("BEGIN IMMEDIATE");
             TaskRef save = model->saveAppStoreConnectCredentials(credentials());
             waitUntil([&] { return store().queuedWrites() == 1; });
             return save;
         },
         false},
        {"the key's removal behind the lock", true,
         [&] {
             // The removal is queued but must not happen once the model is gone, so the account is
             // expected to survive.
             other.exec("BEGIN IMMEDIATE");
             TaskRef removal = model->disconnectAppStoreConnect();
             waitUntil([&] { return store().queuedWrites() == 1; });
             return removal;
         },
         true},
        {"a request App Store Connect does not answer", true,
         [&] {
             ownedApps(StubResponse{200, {}, {}, true});
             // Compared with the count before the call, because requests from earlier cases may
             // still be recorded.
             const qsizetype asked = requestsTo(QStringLiteral("/v1/apps")).size();
             TaskRef search = model->findAppStoreConnectApp(QString::fromLatin1(bundleID));
             waitUntil([&] { return requestsTo(QStringLiteral("/v1/apps")).size() > asked; });
             return search;
         },
         true},
        {"a retry waiting on the clock", true,
         [&] {
             ownedApps(StubResponse::json("{}", 503));
             // With automatic advance off, the retry after the 503 sleeps until the test moves the
             // clock, which leaves exactly one pending sleep to wait for.
             clock.setAutoAdvance(false);
             TaskRef search = model->findAppStoreConnectApp(QString::fromLatin1(bundleID));
             waitUntil([&] { return clock.pendingSleeps() == 1; });
             return search;
         },
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        makeModel();
        run(model->startAsync());
        if (c.account) {
            // Must come before the wait function, since two of the cases take the write lock there
            // and this save would then be stuck behind it.
            ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
        }
        // Held, as a view holds the work it started.
        const TaskRef work = c.wait();
        ASSERT_FALSE(work->isFinished());

        // Destroys the model while the work waits. The reference held above keeps the task itself
        // alive, so its state can still be asked for.
        model.reset();
        EXPECT_TRUE(work->isFinished()) << "the work ended with the model";
        EXPECT_EQ(clock.pendingSleeps(), 0) << "the clock's wait ended with the model";
        // sqlite3_get_autocommit gives 0 inside a transaction. Only the lock cases have one open,
        // and a COMMIT without one is an error in SQLite.
        if (!sqlite3_get_autocommit(other.getHandle())) {
            other.exec("COMMIT");
        }
        // Now everything the work waited for arrives late: the lock is free, the held request is
        // answered and the clock moves on. If anything still tried to resume, it would do so while
        // the events are drained, before the rows are counted.
        server.answerHeld(StubResponse::json(R"({"data": []})"));
        clock.setAutoAdvance(true);
        clock.advance(std::chrono::minutes(10));
        drainEvents();
        EXPECT_EQ(column(other, "SELECT id FROM app_store_connect_accounts").size(), c.accountAfter ? 1 : 0);
        // The file carries over to the next case, whose expected count of 0 or 1 holds only if the
        // table starts empty.
        other.exec("DELETE FROM app_store_connect_accounts");
        // Removes the replies this case put in front; the fixture's "/v1/" route answers for the
        // next one.
        routes.removeIf([](const auto &route) { return route.first == QStringLiteral("/v1/apps"); });
    }
    // The last case ended its model, so one is made again and the fixture does not finish without
    // it.
    makeModel();
}
