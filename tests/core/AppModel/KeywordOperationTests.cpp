#include "AppModelFixture.h"
#include "HeldReads.h"

#include "Catalogue/AppleServiceError.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "Model/Json.h"
#include "Platform/UserFacingError.h"

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

class KeywordOperationTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        app = addRealApp(555, QStringLiteral("Mine"));
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(app.id));
        QObject::connect(model.get(), &AppModel::refreshStateChanged, model.get(), [this](const QUuid &id) {
            transitions[id].append(model->refreshStates().value(id).kind());
        });
    }

    std::optional<TrackedKeyword> shown(const QString &text) const
    {
        for (const auto &keyword : model->keywords()) {
            if (keyword.text == text) {
                return keyword;
            }
        }
        return std::nullopt;
    }

    TrackedApp app;
    QHash<QUuid, QList<RefreshState::Case>> transitions;
};

// 200 results with the tracked app (555) in 150th place.
StubResponse rankingReply(const RecordedRequest &)
{
    nlohmann::json results = nlohmann::json::array();
    for (int i = 1; i <= 200; ++i) {
        results.push_back(appResult(i == 150 ? 555 : 1000 + i, "Result " + std::to_string(i)));
    }
    return StubResponse::json(resultsBody(results));
}

} // namespace

TEST_F(KeywordOperationTest, AddedKeywordsAreQueuedThenRefreshedInTheirOwnStorefrontWithOneSnapshotPerDay)
{
    on(QStringLiteral("/search"), rankingReply);
    const Storefront germany = Storefront::forCode(u"DE");

    const int added = run(model->addKeywordsAsync(QStringLiteral("alpha, beta ,,gamma"), germany));
    EXPECT_EQ(added, 3);
    settle();

    using C = RefreshState::Case;
    ASSERT_EQ(model->keywords().size(), 3);
    QStringList searched;
    for (const auto &request : requestsTo(QStringLiteral("/search"))) {
        searched.append(queryValue(request, "term"));
        EXPECT_EQ(queryValue(request, "country"), "de");
        EXPECT_EQ(queryValue(request, "limit"), "200");
    }
    QStringList listed;
    for (const auto &keyword : model->keywords()) {
        listed.append(keyword.text);
        EXPECT_EQ(transitions.value(keyword.id), (QList<C>{C::queued, C::refreshing, C::succeeded})) << keyword.text.toStdString();
        ASSERT_TRUE(keyword.latestSnapshot);
        EXPECT_EQ(keyword.latestSnapshot->position, 150);
        EXPECT_EQ(keyword.latestSnapshot->competitorCount, 200);
        EXPECT_EQ(keyword.latestSnapshot->competitors.size(), 5);
        EXPECT_EQ(keyword.storefront, germany);
    }
    // One after another, in the order of the reloaded list.
    EXPECT_EQ(searched, listed);
    EXPECT_EQ(count(db(), "keyword_snapshots"), 3);
    EXPECT_EQ(count(db(), "ranked_competitors"), 600);
    EXPECT_FALSE(model->errorMessage());

    // Again the same day: the day's snapshot is replaced. A day later: a second one.
    const TrackedKeyword alpha = *shown(QStringLiteral("alpha"));
    run(model->refreshKeywordAsync(alpha, true));
    EXPECT_EQ(count(db(), "keyword_snapshots"), 3);
    clock.advance(24h);
    run(model->refreshKeywordAsync(alpha, true));
    EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM keyword_snapshots s JOIN keywords k ON k.id = s.keyword_id "
                           "WHERE k.text = 'alpha'"),
              "2");
    EXPECT_EQ(model->refreshStates().value(alpha.id), RefreshState::succeeded(clock.now()));
    EXPECT_EQ(shown(QStringLiteral("alpha"))->updatedAt, shown(QStringLiteral("alpha"))->latestSnapshot->capturedAt);
}

TEST_F(KeywordOperationTest, AddingChecksThePieceCountAndTheSelection)
{
    QStringList pieces;
    for (int i = 0; i < 100; ++i) {
        pieces.append(QStringLiteral("k%1").arg(i));
    }
    const QString hundred = pieces.join(QLatin1Char(','));
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(0); });

    EXPECT_EQ(run(model->addKeywordsAsync(hundred + QLatin1Char(','), std::nullopt)), 0);
    EXPECT_EQ(model->errorMessage(), "Add at most 100 comma-separated keywords at a time.");
    EXPECT_EQ(count(db(), "keywords"), 0);

    model->clearErrorMessage();
    EXPECT_EQ(run(model->addKeywordsAsync(hundred, std::nullopt)), 100);
    EXPECT_FALSE(model->errorMessage());

    // Already tracked in the storefront: skipped; another storefront: stored.
    EXPECT_EQ(run(model->addKeywordsAsync(QStringLiteral(" K7 "), std::nullopt)), 0);
    EXPECT_EQ(run(model->addKeywordsAsync(QStringLiteral("k7"), Storefront::forCode(u"FR"))), 1);

    run(model->selectAppAsync(std::nullopt));
    EXPECT_EQ(run(model->addKeywordsAsync(QStringLiteral("other"), std::nullopt)), 0);
    settle();
    EXPECT_EQ(count(db(), "keywords"), 101);
}

TEST_F(KeywordOperationTest, RateLimitedRefreshRecordsWhenToRetry)
{
    struct Case {
        const char *retryAfter;
        std::optional<QDateTime> expected;  // none: relative to now below
        std::optional<qint64> secondsFromNow;
    };
    const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    const QList<Case> cases = {
        {nullptr, std::nullopt, std::nullopt},
        {"30", std::nullopt, 30},
        {"1e300", latest, std::nullopt},
        {"inf", latest, std::nullopt},
        {"-5", std::nullopt, 0},
    };
    const TrackedKeyword keyword = addKeywordRows(app, {QStringLiteral("limited")}).first();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.retryAfter ? c.retryAfter : "(none)");
        on(QStringLiteral("/search"), [&](const RecordedRequest &) {
            StubResponse response{429, {}, "slow down", false};
            if (c.retryAfter) {
                response.headers.append({QByteArray("Retry-After"), QByteArray(c.retryAfter)});
            }
            return response;
        });
        model->clearErrorMessage();
        run(model->refreshKeywordAsync(keyword, true));
        routes.clear();

        const RefreshState state = model->refreshStates().value(keyword.id);
        EXPECT_EQ(state.kind(), RefreshState::Case::rateLimited);
        if (c.secondsFromNow) {
            EXPECT_EQ(state.retryAt(), clock.now().addSecs(*c.secondsFromNow));
        } else {
            EXPECT_EQ(state.retryAt(), c.expected);
        }
        EXPECT_EQ(model->errorMessage(), "Apple is temporarily rate limiting requests.");
        EXPECT_EQ(count(db(), "keyword_snapshots"), 0);
    }
}

TEST_F(KeywordOperationTest, OtherFailuresMarkTheKeywordFailedAndAResultWithoutRowsStillSaves)
{
    const TrackedKeyword keyword = addKeywordRows(app, {QStringLiteral("broken")}).first();
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{500, {}, "oops", false}; });
    // An iPhone app falls back to the web search page; it fails as well.
    on(QStringLiteral("/us/iphone/search"), [](const RecordedRequest &) { return StubResponse{500, {}, "", false}; });
    run(model->refreshKeywordAsync(keyword, true));
    const RefreshState failed = model->refreshStates().value(keyword.id);
    EXPECT_EQ(failed.kind(), RefreshState::Case::failed);
    EXPECT_EQ(model->errorMessage(), failed.failureMessage());
    EXPECT_FALSE(failed.failureMessage().isEmpty());

    routes.clear();
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(0); });
    run(model->selectAppAsync(app.id));
    run(model->refreshKeywordAsync(keyword, true));
    EXPECT_EQ(model->refreshStates().value(keyword.id).kind(), RefreshState::Case::succeeded);
    ASSERT_TRUE(shown(QStringLiteral("broken")));
    const auto saved = shown(QStringLiteral("broken"))->latestSnapshot;
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->estimatedPopularity);
    EXPECT_FALSE(saved->position);
    EXPECT_EQ(saved->competitorCount, 0);
}

TEST_F(KeywordOperationTest, DeletingTheAppCancelsItsRefreshQuietly)
{
    const TrackedKeyword keyword = addKeywordRows(app, {QStringLiteral("pending")}).first();
    run(model->reloadLibraryAsync());
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });

    model->startAutomaticRefresh();
    const TaskRef pass = model->automaticRefreshTask();
    waitUntil([&] { return requestsTo(QStringLiteral("/search")).size() == 1; });
    EXPECT_EQ(model->refreshStates().value(keyword.id), RefreshState::refreshing());

    run(model->deleteAppAsync(app.id));
    settle();

    using C = RefreshState::Case;
    EXPECT_EQ(transitions.value(keyword.id), (QList<C>{C::refreshing, C::idle}));
    EXPECT_EQ(model->refreshStates().value(keyword.id), RefreshState::idle());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(model->selectedAppID());
    EXPECT_TRUE(model->apps().isEmpty());
    EXPECT_EQ(count(db(), "keywords"), 0);
    EXPECT_TRUE(pass->isCancelled());
    ASSERT_TRUE(model->automaticRefreshTask());
    EXPECT_NE(model->automaticRefreshTask(), pass);
}

TEST_F(KeywordOperationTest, AutomaticRefreshTakesOnlyStaleKeywordsOfRealApps)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(3); });
    const QList<TrackedKeyword> keywords =
        addKeywordRows(app, {QStringLiteral("day old"), QStringLiteral("fresh"), QStringLiteral("never")});
    const auto byText = [&](const char *text) {
        return *std::find_if(keywords.cbegin(), keywords.cend(),
                             [&](const TrackedKeyword &k) { return k.text == QLatin1String(text); });
    };
    const QDateTime start = clock.now();
    store().saveKeywordSnapshot(byText("day old").id, {}, std::nullopt, {});
    clock.setNow(start.addSecs(1));
    store().saveKeywordSnapshot(byText("fresh").id, {}, std::nullopt, {});
    clock.setNow(start.addSecs(86'400));

    const TrackedApp temporary = store().createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    addKeywordRows(temporary, {QStringLiteral("placeholder")});
    run(model->reloadLibraryAsync());

    model->startAutomaticRefresh();
    settle();

    QStringList searched;
    for (const auto &request : requestsTo(QStringLiteral("/search"))) {
        searched.append(queryValue(request, "term"));
    }
    searched.sort();
    EXPECT_EQ(searched, (QStringList{QStringLiteral("day old"), QStringLiteral("never")}));
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(KeywordOperationTest, NotesAndDeletionRereadTheList)
{
    const QList<TrackedKeyword> keywords = addKeywordRows(app, {QStringLiteral("one"), QStringLiteral("two")});
    run(model->selectAppAsync(app.id));

    run(model->updateKeywordNotesAsync(keywords.first(), QStringLiteral("  kept as typed \n")));
    // The list is read again after the save.
    settle();
    EXPECT_EQ(model->keywords().first().notes, "  kept as typed \n");
    EXPECT_EQ(model->keywords().first().updatedAt, clock.now());

    run(model->deleteKeywordsAsync({keywords.first().id}));
    ASSERT_EQ(model->keywords().size(), 1);
    EXPECT_EQ(model->keywords().first().id, keywords.last().id);

    QSignalSpy reloaded(model.get(), &AppModel::keywordsChanged);
    run(model->deleteKeywordsAsync({}));
    EXPECT_EQ(reloaded.count(), 1);
    EXPECT_EQ(model->keywords().size(), 1);
}

// The keywords are read off the window's thread: the selection loads until
// they arrive, and a read that ends after the user moved on is dropped.
TEST_F(KeywordOperationTest, SelectionAwaitsItsKeywordsAndTheLatestSelectionWins)
{
    const TrackedApp other = addRealApp(556, QStringLiteral("Other"));
    addKeywordRows(app, {QStringLiteral("mine")});
    addKeywordRows(other, {QStringLiteral("theirs")});
    run(model->reloadLibraryAsync());
    QList<QStringList> shownLists;
    QObject::connect(model.get(), &AppModel::keywordsChanged, model.get(), [&] {
        QStringList texts;
        for (const auto &keyword : model->keywords()) {
            texts.append(keyword.text);
        }
        shownLists.append(texts);
    });

    auto firstReads = std::make_unique<HeldReads>(store());
    const TaskRef first = model->selectApp(app.id);
    EXPECT_TRUE(model->isLoadingSelection());
    EXPECT_TRUE(model->keywords().isEmpty());
    HeldReads secondReads(store());
    const TaskRef second = model->selectApp(other.id);

    // The first read ends while the second app is selected: dropped.
    firstReads->release();
    waitUntil([&] { return first->isFinished(); });
    EXPECT_TRUE(model->isLoadingSelection());
    EXPECT_TRUE(model->keywords().isEmpty());

    secondReads.release();
    waitUntil([&] { return second->isFinished(); });
    EXPECT_FALSE(model->isLoadingSelection());
    ASSERT_EQ(model->keywords().size(), 1);
    EXPECT_EQ(model->keywords().first().text, "theirs");
    for (const QStringList &texts : shownLists) {
        EXPECT_FALSE(texts.contains(QStringLiteral("mine")));
    }
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(KeywordOperationTest, AppDeletedWhileItsKeywordsLoadShowsNothingOfIt)
{
    addKeywordRows(app, {QStringLiteral("going")});
    HeldReads reads(store());
    const TaskRef selection = model->selectApp(app.id);
    EXPECT_TRUE(model->isLoadingSelection());

    run(model->deleteAppAsync(app.id));
    reads.release();
    waitUntil([&] { return selection->isFinished(); });
    settle();

    EXPECT_FALSE(model->selectedAppID());
    EXPECT_TRUE(model->keywords().isEmpty());
    EXPECT_FALSE(model->isLoadingSelection());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(count(db(), "keywords"), 0);
}

TEST_F(KeywordOperationTest, CancelledWhileItsKeywordsLoadTheSelectionEndsAtOnce)
{
    addKeywordRows(app, {QStringLiteral("pending")});
    HeldReads reads(store());
    const TaskRef selection = model->selectApp(app.id);
    selection->cancel();
    // Ended while the read it gave up is still held.
    waitUntil([&] { return selection->isFinished(); });
    EXPECT_TRUE(model->keywords().isEmpty());
    EXPECT_FALSE(model->errorMessage());
    reads.release();
}

TEST_F(KeywordOperationTest, ReleasingTheModelMidRefreshEndsItsWorkCleanly)
{
    addKeywordRows(app, {QStringLiteral("in flight")});
    run(model->reloadLibraryAsync());
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    bool finished = false;
    model->addKeywords(QStringLiteral("also pending"), std::nullopt);
    model->startAutomaticRefresh();
    const TaskRef pass = model->automaticRefreshTask();
    QObject::connect(pass.get(), &TaskHandle::finished, [&] { finished = true; });
    waitUntil([&] { return requestsTo(QStringLiteral("/search")).size() == 2; });

    QObject::disconnect(model.get(), &AppModel::refreshStateChanged, nullptr, nullptr);
    model.reset();
    drainEvents();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(pass->isCancelled());
}

// ---- Work in flight: keywords and apps deleted while their refreshes wait, and batches of refreshes ----

namespace {

// The three ways many keywords are refreshed one after another.
// refreshAllBesideAutomaticPass: both at once, as when Refresh All is
// pressed while the start's automatic pass runs; ownRefresh: a keyword's own
// refresh, from its row.
enum class Batch {
    add,
    refreshAll,
    automaticPass,
    refreshAllBesideAutomaticPass,
    ownRefresh,
    // The keyword suggestions of a category with an empty chart: its search.
    suggestionsOfACategory,
    // The keyword suggestions of a chart listing the texts: their measuring.
    suggestionsMeasured,
};

const char *nameOf(Batch batch)
{
    switch (batch) {
    case Batch::add: return "add";
    case Batch::refreshAll: return "Refresh All";
    case Batch::automaticPass: return "automatic pass";
    case Batch::refreshAllBesideAutomaticPass: return "Refresh All beside the automatic pass";
    case Batch::ownRefresh: return "a keyword's own refresh";
    case Batch::suggestionsOfACategory: return "the suggestions' category search";
    case Batch::suggestionsMeasured: return "the suggestions' measuring";
    }
    return "";
}

// What a batch says when an App Store request times out: at once, before
// the request's further attempts.
QString silentAppStoreAlert()
{
    return QStringLiteral("The App Store is not answering. ")
           + errorDescription(HttpTransportError(HttpTransportError::Kind::TimedOut, {}));
}

class KeywordBatchTest : public KeywordOperationTest {
protected:
    void SetUp() override
    {
        KeywordOperationTest::SetUp();
        on(QStringLiteral("/lookup"), [](const RecordedRequest &) { return searchReply(0); });
        // Each message the user is shown, dismissed at once as the alert would be.
        QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [this] {
            if (const auto message = model->errorMessage()) {
                shown.append(*message);
                int failed = 0;
                for (const auto &keyword : model->keywords()) {
                    failed += model->refreshStates().value(keyword.id).kind() == RefreshState::Case::failed;
                }
                failedWhenShown.append(failed);
                model->clearErrorMessage();
            }
        });
    }

    // A new real app, selected, whose `texts` are refreshed as one batch of the given kind.
    QList<TrackedKeyword> runBatch(Batch batch, const QStringList &texts,
                                   ApplePlatform platform = ApplePlatform::iPhone)
    {
        const QList<TrackedKeyword> keywords = startBatch(batch, texts, platform);
        settle();
        return keywords;
    }

    // runBatch() up to the batch's start, in `mode` of the app (Refresh All
    // refreshes what that mode shows).
    QList<TrackedKeyword> startBatch(Batch batch, const QStringList &texts,
                                     ApplePlatform platform = ApplePlatform::iPhone,
                                     AppModel::Mode mode = AppModel::Mode::keywords)
    {
        ++apps;
        const TrackedApp fresh =
            addRealApp(600 + apps, QStringLiteral("App %1").arg(apps), Storefront::unitedStates(), platform);
        current = fresh.id;
        run(model->reloadLibraryAsync());
        if (batch != Batch::add) {
            addKeywordRows(fresh, texts);
        }
        run(model->selectAppAsync(fresh.id));
        if (mode != AppModel::Mode::keywords) {
            run(model->selectModeAsync(mode));
        }
        switch (batch) {
        case Batch::add:
            EXPECT_EQ(run(model->addKeywordsAsync(texts.join(QLatin1Char(',')), std::nullopt)), texts.size());
            break;
        case Batch::refreshAll:
            model->refreshSelectedApp(true);
            break;
        case Batch::automaticPass:
            model->startAutomaticRefresh();
            break;
        case Batch::refreshAllBesideAutomaticPass:
            model->startAutomaticRefresh();
            model->refreshSelectedApp(true);
            break;
        case Batch::ownRefresh:
            model->refreshKeyword(model->keywords().first(), true);
            break;
        case Batch::suggestionsOfACategory:
        case Batch::suggestionsMeasured: {
            // The chart of all apps lists the texts; a category's is empty
            // (two addresses: the chart cache keeps each apart).
            const bool all = batch == Batch::suggestionsMeasured;
            chart = all ? texts : QStringList{};
            const auto &categories = AppStoreKeywordCategory::all();
            model->discoverKeywordOpportunities(
                *std::find_if(categories.cbegin(), categories.cend(),
                              [all](const AppStoreKeywordCategory &category) { return bool(category.id) != all; }));
            break;
        }
        }
        return store().loadKeywords(fresh.id);
    }

    // The names the chart stand-in lists, when a road routes it.
    QStringList chart;

    // The stored keyword of the current batch's app with that text.
    std::optional<TrackedKeyword> stored(const QString &text)
    {
        for (const auto &keyword : store().loadKeywords(current)) {
            if (keyword.text == text) {
                return keyword;
            }
        }
        return std::nullopt;
    }

    int searchesFor(const QString &term) const
    {
        int n = 0;
        for (const auto &request : requestsTo(QStringLiteral("/search"))) {
            n += queryValue(request, "term") == term;
        }
        return n;
    }

    // What the keyword table's capsule shows for: a keyword queued for or under refresh.
    bool refreshInProgress() const
    {
        const auto &states = model->refreshStates();
        return std::any_of(states.cbegin(), states.cend(), [](const RefreshState &state) {
            return state.kind() == RefreshState::Case::queued || state.kind() == RefreshState::Case::refreshing;
        });
    }

    QStringList shown;
    // How many of the shown app's keywords had failed when each message came.
    QList<int> failedWhenShown;
    int apps = 0;
    QUuid current;
};

} // namespace

TEST_F(KeywordBatchTest, AKeywordDeletedBeforeOrDuringItsRefreshIsNeitherStoredNorReported)
{
    for (const Batch batch : {Batch::add, Batch::refreshAll, Batch::automaticPass}) {
        for (const bool whileSearched : {false, true}) {
            SCOPED_TRACE(std::string(nameOf(batch)) + (whileSearched ? ", deleted while searched" : ", deleted before its turn"));
            const QString prefix = QStringLiteral("%1-%2 ").arg(int(batch)).arg(int(whileSearched));
            const QStringList texts{prefix + QStringLiteral("one"), prefix + QStringLiteral("two"),
                                    prefix + QStringLiteral("three")};
            QString victim;
            routes.removeIf([](const auto &route) { return route.first == QLatin1String("/search"); });
            on(QStringLiteral("/search"), [&](const RecordedRequest &request) {
                // The user deletes a keyword while the batch's first search is out.
                const QString term = queryValue(request, "term");
                if (victim.isEmpty() && texts.contains(term)) {
                    victim = whileSearched ? term : (texts.indexOf(term) == 0 ? texts[1] : texts[0]);
                    model->deleteKeywords({stored(victim)->id});
                }
                return searchReply(3);
            });
            const QList<TrackedKeyword> keywords = runBatch(batch, texts);
            ASSERT_FALSE(victim.isEmpty());

            EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
            EXPECT_EQ(searchesFor(victim), whileSearched ? 1 : 0);
            for (const auto &keyword : keywords) {
                if (keyword.text == victim) {
                    EXPECT_FALSE(model->refreshStates().contains(keyword.id));
                } else {
                    EXPECT_EQ(model->refreshStates().value(keyword.id).kind(), RefreshState::Case::succeeded)
                        << keyword.text.toStdString();
                }
            }
            EXPECT_FALSE(refreshInProgress());
            EXPECT_EQ(scalar(db(), "SELECT COUNT(*) FROM keywords WHERE text = '" + victim.toStdString() + "'"), "0");
        }
    }
}

TEST_F(KeywordBatchTest, DeletingAnotherAppWhileItsKeywordsAreQueuedLeavesNoRefreshShowing)
{
    const TrackedApp other = addRealApp(556, QStringLiteral("Other"));
    run(model->reloadLibraryAsync());
    run(model->selectAppAsync(app.id));
    on(QStringLiteral("/search"), [&](const RecordedRequest &) {
        // While the first of the added keywords is searched, the user selects
        // the other app and deletes this one.
        if (model->selectedAppID() == app.id) {
            model->selectApp(other.id);
            model->deleteApp(app.id);
        }
        return searchReply(3);
    });
    const QList<TrackedKeyword> added = [&] {
        EXPECT_EQ(run(model->addKeywordsAsync(QStringLiteral("alpha,beta,gamma"), std::nullopt)), 3);
        return store().loadKeywords(app.id);
    }();
    settle();

    EXPECT_FALSE(refreshInProgress());
    for (const auto &keyword : added) {
        EXPECT_FALSE(model->refreshStates().contains(keyword.id)) << keyword.text.toStdString();
    }
    EXPECT_EQ(requestsTo(QStringLiteral("/search")).size(), 1);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
    EXPECT_EQ(model->selectedAppID(), other.id);
}

TEST_F(KeywordBatchTest, EachBatchShowsAFailureOnceAndStillFailsEveryRow)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{500, {}, "oops", false}; });
    on(QStringLiteral("/us/iphone/search"), [](const RecordedRequest &) { return StubResponse{500, {}, "", false}; });
    for (const Batch batch : {Batch::add, Batch::refreshAll, Batch::automaticPass}) {
        SCOPED_TRACE(nameOf(batch));
        shown.clear();
        const QList<TrackedKeyword> keywords =
            runBatch(batch, {QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")});
        ASSERT_EQ(shown.size(), 1) << shown.join(u'|').toStdString();
        for (const auto &keyword : keywords) {
            EXPECT_EQ(model->refreshStates().value(keyword.id), RefreshState::failed(shown.first()))
                << keyword.text.toStdString();
        }
    }
    // A refresh of its own is not part of a batch: it says so again.
    shown.clear();
    run(model->refreshKeywordAsync(model->keywords().first(), true));
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(KeywordBatchTest, ADeadAppStoreEndsTheRestOfTheBatchAfterThreeKeywords)
{
    // Accepts the connection and never answers.
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    on(QStringLiteral("/us/iphone/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    timeOutHeldRequestsAtOnce();

    const QStringList texts{QStringLiteral("one"), QStringLiteral("two"), QStringLiteral("three"),
                            QStringLiteral("four"), QStringLiteral("five"), QStringLiteral("six")};
    const QList<TrackedKeyword> added = runBatch(Batch::add, texts);

    // Three keywords' three attempts and web page each, then nothing more.
    EXPECT_EQ(server.requests().size(), 3 * 4);
    ASSERT_EQ(shown.size(), 1) << shown.join(u'|').toStdString();
    EXPECT_EQ(shown.first(), silentAppStoreAlert());
    const QString timedOut = errorDescription(HttpTransportError(HttpTransportError::Kind::TimedOut, {}));
    for (const auto &keyword : added) {
        EXPECT_EQ(model->refreshStates().value(keyword.id), RefreshState::failed(timedOut))
            << keyword.text.toStdString();
    }

    // The next batch tries again, and ends the same way; no app lookup follows.
    server.clearRequests();
    shown.clear();
    run(model->refreshSelectedAppAsync(true));
    EXPECT_EQ(server.requests().size(), 3 * 4);
    EXPECT_TRUE(requestsTo(QStringLiteral("/lookup")).isEmpty());
    EXPECT_EQ(shown.size(), 1);
    EXPECT_FALSE(refreshInProgress());
}

// A keyword whose search gets no answer after the client's own attempts
// fails alone and the batch goes on; only three keywords in a row without
// any answer make the App Store look gone and end the rest at once. Either
// way the batch says so once.
TEST_F(KeywordBatchTest, AKeywordWithoutAnAnswerFailsAloneUnlessThreeInARowHaveNone)
{
    const StubResponse cut = StubResponse::misbehaving(Misbehaviour::closeWithoutAnswer);
    const StubResponse hang{200, {}, {}, true};
    struct Case {
        const char *name;
        ApplePlatform platform;
        int keywords;
        QList<int> unanswered;  // by turn in the batch; empty: every one
        StubResponse reply;     // what those get
        int searched;           // keywords the batch searches
        QList<Batch> batches;
    };
    const QList<Batch> all{Batch::add, Batch::refreshAll, Batch::automaticPass};
    const QList<Case> cases = {
        {"one search cut, iPhone", ApplePlatform::iPhone, 40, {4}, cut, 40, all},
        {"one search cut, iPad", ApplePlatform::iPad, 40, {4}, cut, 40, all},
        // Its three attempts and its web page time out.
        {"one search times out, iPhone", ApplePlatform::iPhone, 8, {2}, hang, 8, {Batch::add}},
        {"two in a row cut, an answer, then three in a row", ApplePlatform::iPhone, 12, {2, 3, 5, 6, 7}, cut, 8, all},
        {"dead App Store, iPhone", ApplePlatform::iPhone, 100, {}, cut, 3, all},
        {"dead App Store, iPad", ApplePlatform::iPad, 100, {}, cut, 3, all},
    };
    timeOutHeldRequestsAtOnce();
    for (qsizetype n = 0; n < cases.size(); ++n) {
        const Case &c = cases[n];
        for (const Batch batch : c.batches) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(batch));
            const QString prefix = QStringLiteral("case %1 batch %2 ").arg(n).arg(int(batch));
            QStringList texts;
            for (int i = 0; i < c.keywords; ++i) {
                texts.append(prefix + QString::number(i));
            }
            // Terms of this batch in the order they were first searched.
            QStringList turns;
            const auto unanswered = [&](const QString &term) {
                const qsizetype turn = turns.indexOf(term);
                return turn >= 0 && (c.unanswered.isEmpty() || c.unanswered.contains(int(turn)));
            };
            routes.clear();
            on(QStringLiteral("/lookup"), [](const RecordedRequest &) { return searchReply(0); });
            on(QStringLiteral("/search"), [&](const RecordedRequest &request) {
                const QString term = queryValue(request, "term");
                if (term.startsWith(prefix) && !turns.contains(term)) {
                    turns.append(term);
                }
                return unanswered(term) ? c.reply : searchReply(3);
            });
            on(QStringLiteral("/us/iphone/search"), [&](const RecordedRequest &request) {
                return unanswered(queryValue(request, "term")) ? c.reply : StubResponse{404, {}, {}, false};
            });
            server.clearRequests();
            shown.clear();

            const QList<TrackedKeyword> keywords = runBatch(batch, texts, c.platform);

            EXPECT_EQ(turns.size(), c.searched);
            ASSERT_EQ(shown.size(), 1) << shown.join(u'|').toStdString();
            // A time-out is said when it happens; a cut when its keyword fails.
            const QString failure = errorDescription(HttpTransportError(
                c.reply.hang ? HttpTransportError::Kind::TimedOut : HttpTransportError::Kind::ConnectionLost, {}));
            EXPECT_EQ(shown.first(), c.reply.hang ? silentAppStoreAlert() : failure);
            int failed = 0;
            for (const auto &keyword : keywords) {
                const bool fails = !turns.contains(keyword.text) || unanswered(keyword.text);
                failed += fails;
                EXPECT_EQ(model->refreshStates().value(keyword.id).kind(),
                          fails ? RefreshState::Case::failed : RefreshState::Case::succeeded)
                    << keyword.text.toStdString();
                if (fails) {
                    EXPECT_EQ(model->refreshStates().value(keyword.id), RefreshState::failed(failure));
                }
            }
            const bool gone = c.searched < c.keywords;
            const int unansweredSearched = c.unanswered.isEmpty() ? c.searched : int(c.unanswered.size());
            EXPECT_EQ(failed, c.keywords - c.searched + unansweredSearched);
            // Refresh All looks the app up after its keywords, unless the App Store looked gone.
            EXPECT_EQ(requestsTo(QStringLiteral("/lookup")).size(), batch == Batch::refreshAll && !gone ? 1 : 0);
            EXPECT_FALSE(refreshInProgress());
            // The next case's automatic pass walks no app but its own.
            store().deleteApp(current);
        }
    }
}

// Against an App Store that takes connections and never answers, a batch
// says so when the first attempt of its first keyword times out, before any
// keyword has failed, while the rest still wait their turn, and never again;
// Refresh All beside the automatic pass says it once between them.
TEST_F(KeywordBatchTest, ADeadAppStoreIsSaidAtTheFirstTimeOutNotAtTheEnd)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    on(QStringLiteral("/us/iphone/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    timeOutHeldRequestsAtOnce();
    QStringList texts;
    for (int i = 0; i < 100; ++i) {
        texts.append(QStringLiteral("dead %1").arg(i));
    }
    // How many of the shown app's keywords had failed when the App Store was
    // first found not answering.
    QList<int> failedWhenSilent;
    QObject::connect(model.get(), &AppModel::isAppStoreNotAnsweringChanged, model.get(), [&] {
        if (model->isAppStoreNotAnswering()) {
            int failed = 0;
            for (const auto &keyword : model->keywords()) {
                failed += model->refreshStates().value(keyword.id).kind() == RefreshState::Case::failed;
            }
            failedWhenSilent.append(failed);
        }
    });
    for (const Batch batch :
         {Batch::add, Batch::refreshAll, Batch::automaticPass, Batch::refreshAllBesideAutomaticPass}) {
        SCOPED_TRACE(nameOf(batch));
        shown.clear();
        failedWhenShown.clear();
        failedWhenSilent.clear();
        // Found silent by the batch before: known from this one's start.
        const bool knownSilent = model->isAppStoreNotAnswering();
        const QList<TrackedKeyword> keywords = runBatch(batch, texts);

        EXPECT_EQ(failedWhenSilent, knownSilent ? QList<int>{} : QList<int>{0});
        EXPECT_TRUE(model->isAppStoreNotAnswering());
        ASSERT_EQ(shown.size(), 1) << shown.join(u'|').toStdString();
        EXPECT_EQ(shown.first(), silentAppStoreAlert());
        EXPECT_EQ(failedWhenShown, QList<int>{0}) << "said once a keyword failed, not at its first time-out";
        EXPECT_EQ(std::count_if(keywords.cbegin(), keywords.cend(),
                                [&](const TrackedKeyword &keyword) {
                                    return model->refreshStates().value(keyword.id).kind()
                                           == RefreshState::Case::failed;
                                }),
                  100);
        store().deleteApp(current);
    }
}

// Refresh All pressed once a batch has found the App Store not answering,
// its first search held back by the search budget that batch spent: it is
// said from the moment of the request (no wait for the budget and a time-out
// of its own), and nothing in the run says otherwise while nothing answers.
TEST_F(KeywordBatchTest, RefreshAllSaysADeadAppStoreAtOnceWhateverThePacing)
{
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    on(QStringLiteral("/us/iphone/search"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    timeOutHeldRequestsAtOnce();
    QStringList texts;
    for (int i = 0; i < 25; ++i) {
        texts.append(QStringLiteral("silent %1").arg(i));
    }
    runBatch(Batch::add, texts);
    ASSERT_TRUE(model->isAppStoreNotAnswering());

    QList<bool> said;
    QObject::connect(model.get(), &AppModel::isAppStoreNotAnsweringChanged, model.get(),
                     [&] { said.append(model->isAppStoreNotAnswering()); });
    const QDateTime requested = clock.now();
    model->refreshSelectedApp(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->isAppStoreNotAnswering()) << "said when Refresh All is pressed";
    EXPECT_EQ(clock.now(), requested);
    settle();
    EXPECT_FALSE(said.contains(false)) << "nothing answered meanwhile";
    EXPECT_TRUE(model->isAppStoreNotAnswering());
    store().deleteApp(current);
}

// Against an App Store that takes connections and never answers, every road
// that asks it for the user says so after the first time-out of its first
// request, not once that request's further attempts and fallback have timed
// out too. Time here is the program's own timers: the transport's idle
// time-outs (30 s each, fired here in rounds, the held requests of a round
// together) and the waits on the program's clock.
TEST_F(KeywordBatchTest, ASilentAppStoreIsSaidWithinOneTimeOutOnEveryRoad)
{
    // Where a road says its failures: an alert, or inline in the suggestions
    // (the category's line before any candidate, each unmeasured row after).
    enum class Told { alert, suggestionsLine, suggestionRows };
    const struct {
        const char *name;
        Batch batch;
        AppModel::Mode mode;
        // Only the app's own lookup goes unanswered: its keywords' searches are.
        bool onlyTheLookupSilent;
        Told told = Told::alert;
    } roads[] = {
        {"add", Batch::add, AppModel::Mode::keywords, false},
        {"Refresh All", Batch::refreshAll, AppModel::Mode::keywords, false},
        {"automatic pass", Batch::automaticPass, AppModel::Mode::keywords, false},
        {"Refresh All beside the automatic pass", Batch::refreshAllBesideAutomaticPass, AppModel::Mode::keywords,
         false},
        {"a keyword's own refresh", Batch::ownRefresh, AppModel::Mode::keywords, false},
        {"Refresh All's lookup of the app", Batch::refreshAll, AppModel::Mode::keywords, true},
        {"Refresh All of the ratings", Batch::refreshAll, AppModel::Mode::ratings, false},
        {"the suggestions' category search", Batch::suggestionsOfACategory, AppModel::Mode::keywords, false,
         Told::suggestionsLine},
        {"the suggestions' measuring", Batch::suggestionsMeasured, AppModel::Mode::keywords, false,
         Told::suggestionRows},
    };
    Told where = Told::alert;
    // What the road shows the user so far.
    const auto said = [&]() -> QStringList {
        switch (where) {
        case Told::alert: return shown;
        case Told::suggestionsLine:
            return model->keywordOpportunityError() ? QStringList{*model->keywordOpportunityError()} : QStringList{};
        case Told::suggestionRows: {
            QStringList rows;
            for (const auto &entry : model->keywordOpportunities()) {
                if (entry.error) {
                    rows.append(*entry.error);
                }
            }
            // Told once every row waiting says it.
            return rows.size() == model->keywordOpportunities().size() ? rows : QStringList{};
        }
        }
        return {};
    };
    constexpr int timeOutSeconds = 30;
    const StubResponse hang{200, {}, {}, true};
    bool onlyTheLookupSilent = false;
    int held = 0;
    const auto silent = [&] {
        ++held;
        return hang;
    };
    routes.clear();
    on(QStringLiteral("/search"),
       [&](const RecordedRequest &) { return onlyTheLookupSilent ? searchReply(3) : silent(); });
    on(QStringLiteral("/us/iphone/search"), [&](const RecordedRequest &) { return silent(); });
    on(QStringLiteral("/lookup"), [&](const RecordedRequest &) { return silent(); });
    on(QStringLiteral("/us/rss/topfreeapplications"), [this](const RecordedRequest &) { return chartReply(chart); });
    // No held request times out by itself: the test fires each round.
    model->appleClient().setRequestTimeout(Duration(2 * hungAfter));
    std::optional<Duration> saidAt;
    const auto noteWhenSaid = [&] {
        if (!said().isEmpty() && !saidAt) {
            saidAt = clock.monotonicNow();
        }
    };
    // After the fixture's own handler, which took the message.
    QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), noteWhenSaid);
    QObject::connect(model.get(), &AppModel::keywordOpportunityErrorChanged, model.get(), noteWhenSaid);
    QObject::connect(model.get(), &AppModel::keywordOpportunitiesChanged, model.get(), noteWhenSaid);

    for (const auto &road : roads) {
        SCOPED_TRACE(road.name);
        onlyTheLookupSilent = road.onlyTheLookupSilent;
        where = road.told;
        shown.clear();
        saidAt.reset();
        held = 0;
        const Duration started = clock.monotonicNow();
        startBatch(road.batch, {QStringLiteral("quiet %1 a").arg(apps), QStringLiteral("quiet %1 b").arg(apps)},
                   ApplePlatform::iPhone, road.mode);
        int rounds = 0;
        int fired = 0;
        while (said().isEmpty()) {
            waitUntil([&] { return held > fired || !said().isEmpty(); });
            if (!said().isEmpty()) {
                break;
            }
            fired = held;
            rounds += transport.timeOutIdleTransfersNow(server.baseUrl()) > 0;
        }
        ASSERT_TRUE(saidAt);
        const auto seconds = rounds * timeOutSeconds + std::chrono::duration<double>(*saidAt - started).count();
        EXPECT_EQ(rounds, 1);
        EXPECT_LE(seconds, 35) << rounds << " time-outs";
        for (const QString &words : said()) {
            EXPECT_EQ(words, silentAppStoreAlert());
        }

        // The rest times out as it is held; nothing more is said, and an
        // inline road never says it in an alert.
        server.timeOutHeldRequestsIn(&transport);
        transport.timeOutIdleTransfersNow(server.baseUrl());
        settle();
        server.timeOutHeldRequestsIn(nullptr);
        EXPECT_EQ(shown.size(), road.told == Told::alert ? 1 : 0) << shown.join(u'|').toStdString();
        if (road.mode != AppModel::Mode::keywords) {
            run(model->selectModeAsync(AppModel::Mode::keywords));
        }
        store().deleteApp(current);
    }
}

// Keywords that fail in different ways (one times out, another's connection
// is dropped) still make one alert per batch: the first failure, said when
// it happens.
TEST_F(KeywordBatchTest, ABatchWhoseFailuresDifferShowsOneAlert)
{
    const StubResponse cut = StubResponse::misbehaving(Misbehaviour::closeWithoutAnswer);
    const StubResponse hang{200, {}, {}, true};
    const QString timedOut = silentAppStoreAlert();
    const QString lost = errorDescription(HttpTransportError(HttpTransportError::Kind::ConnectionLost, {}));
    struct Case {
        const char *name;
        QList<StubResponse> replies;  // by turn in the batch
        QString said;
    };
    const QList<Case> cases = {
        {"times out, then cut", {hang, cut}, timedOut},
        {"cut, then times out", {cut, hang}, lost},
        {"ended by a cut after two time-outs", {hang, hang, cut}, timedOut},
        {"ended by a time-out after two cuts", {cut, cut, hang, cut}, lost},
    };
    timeOutHeldRequestsAtOnce();
    for (qsizetype n = 0; n < cases.size(); ++n) {
        const Case &c = cases[n];
        for (const Batch batch : {Batch::add, Batch::refreshAll, Batch::automaticPass}) {
            SCOPED_TRACE(std::string(c.name) + ", " + nameOf(batch));
            const QString prefix = QStringLiteral("mixed %1 batch %2 ").arg(n).arg(int(batch));
            QStringList texts;
            for (int i = 0; i < c.replies.size(); ++i) {
                texts.append(prefix + QString::number(i));
            }
            QStringList turns;
            const auto replyFor = [&](const QString &term) {
                const qsizetype turn = turns.indexOf(term);
                return turn >= 0 ? c.replies[turn] : searchReply(3);
            };
            routes.clear();
            on(QStringLiteral("/lookup"), [](const RecordedRequest &) { return searchReply(0); });
            on(QStringLiteral("/search"), [&](const RecordedRequest &request) {
                const QString term = queryValue(request, "term");
                if (term.startsWith(prefix) && !turns.contains(term)) {
                    turns.append(term);
                }
                return replyFor(term);
            });
            on(QStringLiteral("/us/iphone/search"),
               [&](const RecordedRequest &request) { return replyFor(queryValue(request, "term")); });
            shown.clear();

            runBatch(batch, texts);

            EXPECT_EQ(shown, QStringList{c.said});
            EXPECT_FALSE(refreshInProgress());
            store().deleteApp(current);
        }
    }
}

// A keyword waits for the search budget once 20 searches went out within a
// minute. Deleting it, or its app, while it waits takes it off the queue:
// no search is sent for it when the budget frees up.
TEST_F(KeywordBatchTest, AKeywordWaitingForTheSearchBudgetIsNotSearchedOnceDeleted)
{
    enum class Deleted { appWhileSelected, appWhileAnotherIsSelected, keyword };
    struct Case {
        const char *name;
        Batch batch;
        Deleted deleted;
    };
    const QList<Case> cases = {
        {"add, its app deleted", Batch::add, Deleted::appWhileSelected},
        {"add, its app deleted from another app", Batch::add, Deleted::appWhileAnotherIsSelected},
        {"Refresh All, its app deleted", Batch::refreshAll, Deleted::appWhileSelected},
        {"add, the keyword deleted", Batch::add, Deleted::keyword},
        {"Refresh All, the keyword deleted", Batch::refreshAll, Deleted::keyword},
    };
    clock.setAutoAdvance(false);
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(0); });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh minute: the budget is whole again.
        clock.advance(Duration(61'000));
        server.clearRequests();
        shown.clear();
        ++apps;
        const TrackedApp fresh = addRealApp(700 + apps, QStringLiteral("Budget %1").arg(apps));
        current = fresh.id;
        QStringList texts;
        for (int i = 0; i < 22; ++i) {
            texts.append(QStringLiteral("%1 budget %2").arg(apps).arg(i));
        }
        run(model->reloadLibraryAsync());
        if (c.batch == Batch::refreshAll) {
            addKeywordRows(fresh, texts);
        }
        run(model->selectAppAsync(fresh.id));
        if (c.batch == Batch::add) {
            EXPECT_EQ(run(model->addKeywordsAsync(texts.join(QLatin1Char(',')), std::nullopt)), 22);
        } else {
            model->refreshSelectedApp(true);
        }
        // Twenty searches are out; the 21st keyword waits for the budget.
        waitUntil([&] { return requestsTo(QStringLiteral("/search")).size() == 20 && clock.pendingSleeps() == 1; });
        std::optional<TrackedKeyword> waiting;
        for (const auto &keyword : store().loadKeywords(fresh.id)) {
            if (model->refreshStates().value(keyword.id).kind() == RefreshState::Case::refreshing) {
                waiting = keyword;
            }
        }
        ASSERT_TRUE(waiting);

        switch (c.deleted) {
        case Deleted::appWhileAnotherIsSelected:
            run(model->selectAppAsync(app.id));
            [[fallthrough]];
        case Deleted::appWhileSelected:
            run(model->deleteAppAsync(fresh.id));
            break;
        case Deleted::keyword:
            run(model->deleteKeywordsAsync({waiting->id}));
            break;
        }
        // What is left of the batch waits for the next minute's budget.
        waitUntil([&] { return clock.pendingSleeps() == (c.deleted == Deleted::keyword ? 1 : 0); });
        clock.advance(Duration(61'000));
        waitUntil([&] { return clock.pendingSleeps() == 0; });
        settle();

        EXPECT_EQ(searchesFor(waiting->text), 0);
        // Only the keywords still there are searched.
        EXPECT_EQ(requestsTo(QStringLiteral("/search")).size(), c.deleted == Deleted::keyword ? 21 : 20);
        EXPECT_FALSE(model->refreshStates().contains(waiting->id));
        EXPECT_FALSE(refreshInProgress());
        EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
        if (c.deleted == Deleted::keyword) {
            run(model->deleteAppAsync(fresh.id));
        }
    }
}
