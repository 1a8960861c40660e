/*
 * Drives the app model through two long jobs, finding keyword suggestions and refreshing an app's
 * ratings, against stubbed App Store routes and a test clock. Both fixtures store an app, reload
 * the library and select the app before a job starts. Route handlers run while a request is being
 * served, so several tests use them to change the selection or mode in the middle of a job. The
 * checks then combine the model's state and signals with the requests the server recorded and, for
 * ratings, the stored rows.
 */
#include "AppModelFixture.h"

#include "Catalogue/LiveAppleStoreClient.h"
#include "Model/Json.h"

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// Selects one of two stored apps before each test, leaving the second free to be selected in the
// middle of a run.
class DiscoveryTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        app = addRealApp(555, QStringLiteral("Mine"));
        other = addRealApp(556, QStringLiteral("Other"));
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(app.id));
    }

    QStringList suggested() const
    {
        QStringList keywords;
        for (const auto &entry : model->keywordOpportunities()) {
            keywords.append(entry.keyword);
        }
        return keywords;
    }

    TrackedApp app;
    TrackedApp other;
};

} // namespace

// Terms are measured two at a time with a 300 ms pause between batches: alpha and beta finish,
// then the app changes while gamma is being searched. All four rows stay, but the second batch
// gets neither metrics nor an error. "Beta: Pro" becomes "beta", cut at the colon and lower-cased.
TEST_F(DiscoveryTest, SelectingAnotherAppMidwayKeepsWhatWasScoredAndDropsTheRest)
{
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
        return chartReply({QStringLiteral("Alpha"), QStringLiteral("Beta: Pro"), QStringLiteral("Gamma"),
                           QStringLiteral("Delta")});
    });
    on(QStringLiteral("/search"), [this](const RecordedRequest &request) {
        // The user picks another app while the second batch is being measured.
        if (queryValue(request, "term") == QLatin1String("gamma")) {
            model->selectApp(other.id);
        }
        return searchReply(4);
    });
    QSignalSpy flag(model.get(), &AppModel::isDiscoveringKeywordOpportunitiesChanged);

    run(model->discoverKeywordOpportunitiesAsync(AppStoreKeywordCategory::all().first()));

    EXPECT_TRUE(clock.sleeps().contains(Duration(300)));
    EXPECT_EQ(suggested(), (QStringList{"alpha", "beta", "gamma", "delta"}));
    const auto &entries = model->keywordOpportunities();
    EXPECT_TRUE(entries[0].metrics && entries[1].metrics);
    EXPECT_FALSE(entries[2].metrics || entries[3].metrics);
    for (const auto &entry : entries) {
        EXPECT_FALSE(entry.error);
    }
    EXPECT_EQ(entries[2].chartPosition, 3);
    EXPECT_FALSE(model->isDiscoveringKeywordOpportunities());
    EXPECT_EQ(flag.count(), 2);
    EXPECT_FALSE(model->keywordOpportunityError());
    EXPECT_FALSE(model->errorMessage());
    // All four terms were asked for, so the second batch lacks metrics because its answers were
    // dropped, not because its searches were held back.
    EXPECT_EQ(requestsTo(QStringLiteral("/search")).size(), 4);
}

TEST_F(DiscoveryTest, ALaterRunSupersedesAnEarlierOneDuringItsPause)
{
    on(QStringLiteral("/us/rss/topfreeapplications"),
       [](const RecordedRequest &) { return chartReply({QStringLiteral("Solo")}); });
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return searchReply(2); });
    // Time now moves only by hand, so the first run is still waiting when the second starts 100 ms
    // later.
    clock.setAutoAdvance(false);

    const TaskRef first = model->discoverKeywordOpportunities(AppStoreKeywordCategory::all().first());
    clock.advance(100ms);
    const TaskRef second = model->discoverKeywordOpportunities(AppStoreKeywordCategory::all().first());
    clock.setAutoAdvance(true);
    clock.advance(300ms);
    settle();

    // Two runs but one chart request: the superseded run leaves no request and no second row
    // behind.
    EXPECT_EQ(requestsTo(QStringLiteral("/us/rss/topfreeapplications/limit=100/json")).size(), 1);
    EXPECT_EQ(suggested(), QStringList{"solo"});
    EXPECT_TRUE(model->keywordOpportunities().first().metrics);
    EXPECT_FALSE(model->isDiscoveringKeywordOpportunities());
}

// An empty chart makes the model search for the category's name and derive the suggestions from
// the apps it finds. Names that clean to the same text share one entry, and a name that cleans to
// nothing gives none.
TEST_F(DiscoveryTest, CategoryFallbackGivesEachCleanedNameOneEntryOfItsOwn)
{
    const AppStoreKeywordCategory games = *std::find_if(
        AppStoreKeywordCategory::all().cbegin(), AppStoreKeywordCategory::all().cend(),
        [](const AppStoreKeywordCategory &category) { return category.id == 6014; });
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) { return chartReply({}); });
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        // The comparison is case-sensitive: the category's name goes out as "Games", while the
        // cleaned names are lower-case and get the plain reply below.
        if (queryValue(request, "term") == QLatin1String("Games")) {
            nlohmann::json results = nlohmann::json::array();
            const auto add = [&](qint64 id, const char *name, qint64 genre) {
                auto result = appResult(id, name);
                result["primaryGenreId"] = genre;
                results.push_back(result);
            };
            // Results 1 and 2 both clean to "puzzle quest", and 3 is only a trademark sign, which
            // leaves nothing. Result 4 has another genre than the category, yet it must not use up
            // "word hunt" before result 5, which has the right one.
            add(1, "Puzzle Quest: Deluxe", 6014);
            add(2, "Puzzle Quest\u2122", 6014);
            add(3, "\u2122", 6014);
            add(4, "Word Hunt", 6016);
            add(5, "Word Hunt", 6014);
            return StubResponse::json(resultsBody(results));
        }
        return searchReply(3);
    });

    run(model->discoverKeywordOpportunitiesAsync(games));

    EXPECT_EQ(suggested(), (QStringList{"puzzle quest", "word hunt"}));
    for (const auto &entry : model->keywordOpportunities()) {
        EXPECT_TRUE(entry.metrics) << entry.keyword.toStdString();
    }
    const auto searches = requestsTo(QStringLiteral("/search"));
    // One search for the category, then one to measure each of the two suggestions.
    ASSERT_EQ(searches.size(), 3);
    EXPECT_EQ(queryValue(searches[0], "limit"), "25");
}

// Goes from the widest failure to the narrowest: no chart, a malformed chart, then one term's
// search. The first two set keywordOpportunityError and leave the list empty; the last is told on
// its own row.
TEST_F(DiscoveryTest, FailuresStayInsideTheSuggestions)
{
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
        return StubResponse{503, {}, "", false};
    });
    run(model->discoverKeywordOpportunitiesAsync(AppStoreKeywordCategory::all().first()));
    EXPECT_EQ(model->keywordOpportunityError(), "Live App Store keyword opportunities are temporarily unavailable.");
    EXPECT_TRUE(model->keywordOpportunities().isEmpty());
    EXPECT_FALSE(model->isDiscoveringKeywordOpportunities());

    // A feed without "entry", or whose "entry" is one object: the chart's
    // own sentence, not the decoder's text.
    for (const char *feed : {R"({"feed": {"title": "Top Free"}})", R"({"feed": {"entry": {"im:name": {"label": "One"}}}})"}) {
        routes.clear();
        on(QStringLiteral("/us/rss/topfreeapplications"),
           [feed](const RecordedRequest &) { return StubResponse::json(QByteArray(feed)); });
        run(model->discoverKeywordOpportunitiesAsync(AppStoreKeywordCategory::all().first()));
        EXPECT_EQ(model->keywordOpportunityError(), "Apple returned an invalid chart response.") << feed;
        EXPECT_TRUE(model->keywordOpportunities().isEmpty());
    }

    routes.clear();
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
        return chartReply({QStringLiteral("Busy"), QStringLiteral("Calm")});
    });
    on(QStringLiteral("/search"), [this](const RecordedRequest &request) {
        return queryValue(request, "term") == QLatin1String("busy") ? StubResponse{429, {}, "", false} : searchReply(1);
    });
    run(model->discoverKeywordOpportunitiesAsync(AppStoreKeywordCategory::all().first()));
    // The loop above left an error behind, so this also checks that a new run clears it.
    EXPECT_FALSE(model->keywordOpportunityError());
    ASSERT_EQ(model->keywordOpportunities().size(), 2);
    EXPECT_EQ(model->keywordOpportunities()[0].error, "Apple is temporarily rate limiting requests.");
    EXPECT_TRUE(model->keywordOpportunities()[1].metrics);
    EXPECT_FALSE(model->errorMessage());
}

// A silent App Store is said in the suggestions after one time-out (on the
// category's line before any candidate, on each row being measured after),
// while the attempts go on; the retry's answer then takes the words' place.
TEST_F(DiscoveryTest, ASilenceSaidInTheSuggestionsGivesWayToTheAnswer)
{
    const auto &categories = AppStoreKeywordCategory::all();
    const AppStoreKeywordCategory games = *std::find_if(categories.cbegin(), categories.cend(),
        [](const AppStoreKeywordCategory &category) { return category.id == 6014; });
    // Each road leaves different searches unanswered once: with an empty chart, the search for the
    // category's name; with a filled one, the searches that measure its names.
    const struct {
        const char *name;
        AppStoreKeywordCategory category;
        QStringList chart;
        // The terms whose first attempt goes unanswered.
        QStringList silent;
        QStringList suggested;
    } roads[] = {
        {"the category's search", games, {}, {"Games"}, {"alpha", "beta"}},
        {"the measuring", categories.first(), {"Gamma", "Delta"}, {"gamma", "delta"}, {"gamma", "delta"}},
    };
    const QString silence = QStringLiteral("The App Store is not answering. ")
                            + errorDescription(HttpTransportError(HttpTransportError::Kind::TimedOut, {}));
    QStringList chart;
    QStringList silent;
    QHash<QString, int> asked;
    int held = 0;
    on(QStringLiteral("/us/rss/topfreeapplications"), [&](const RecordedRequest &) { return chartReply(chart); });
    // A silent term's retry is answered.
    on(QStringLiteral("/search"), [&](const RecordedRequest &request) {
        const QString term = queryValue(request, "term");
        // The count rises only for silent terms, and an old value of 0 marks the first attempt;
        // the retry sees 1 and falls through to a real answer.
        if (silent.contains(term) && asked[term]++ == 0) {
            ++held;
            return StubResponse{200, {}, {}, true};
        }
        if (term == QLatin1String("Games")) {
            nlohmann::json results = nlohmann::json::array();
            for (const auto &[id, name] : {std::pair{1, "Alpha"}, std::pair{2, "Beta"}}) {
                auto result = appResult(id, name);
                result["primaryGenreId"] = 6014;
                results.push_back(result);
            }
            return StubResponse::json(resultsBody(results));
        }
        return searchReply(3);
    });
    QStringList said;
    // The signals can come again while a row still shows the words, so each row is noted once, in
    // order of appearance.
    const auto note = [&] {
        if (model->keywordOpportunityError() == silence) {
            said.append(QStringLiteral("line"));
        }
        for (const auto &entry : model->keywordOpportunities()) {
            if (entry.error == silence && !said.contains(entry.keyword)) {
                said.append(entry.keyword);
            }
        }
    };
    QObject::connect(model.get(), &AppModel::keywordOpportunityErrorChanged, model.get(), note);
    QObject::connect(model.get(), &AppModel::keywordOpportunitiesChanged, model.get(), note);

    for (const auto &road : roads) {
        SCOPED_TRACE(road.name);
        // The routes read these variables by reference, so they must be set before the run starts.
        // Clearing asked makes this road's first attempts count as first.
        chart = road.chart;
        silent = road.silent;
        asked.clear();
        held = 0;
        said.clear();
        model->discoverKeywordOpportunities(road.category);
        // Both measuring searches must be held before the time-out is fired; fired earlier, it
        // could miss one and return too small a count.
        waitUntil([&] { return held == road.silent.size(); });
        EXPECT_EQ(transport.timeOutIdleTransfersNow(server.baseUrl()), road.silent.size());
        settle();

        EXPECT_EQ(said, road.chart.isEmpty() ? QStringList{"line"} : road.silent);
        EXPECT_FALSE(model->keywordOpportunityError());
        EXPECT_EQ(suggested(), road.suggested);
        for (const auto &entry : model->keywordOpportunities()) {
            EXPECT_TRUE(entry.metrics) << entry.keyword.toStdString();
            EXPECT_FALSE(entry.error) << entry.keyword.toStdString();
        }
        EXPECT_FALSE(model->errorMessage()) << "said inline, not in an alert";
    }
}

namespace {

// Shows the ratings of one app, with a lookup route that gives the US storefront 4.5 from 100
// ratings and the others 3.0 from 7. The difference tells which storefront's answer was stored.
class RatingsTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        app = addRealApp(777, QStringLiteral("Rated"));
        showRatings();
        on(QStringLiteral("/lookup"), [](const RecordedRequest &request) {
            const bool home = queryValue(request, "country") == QLatin1String("us");
            nlohmann::json result = appResult(777, "Rated");
            result["averageUserRating"] = home ? 4.5 : 3.0;
            result["userRatingCount"] = home ? 100 : 7;
            return StubResponse::json(resultsBody(nlohmann::json::array({result})));
        });
    }

    // Goes from library to app to mode. It is separate from SetUp because a test that replaces the
    // model has to reach this state again.
    void showRatings()
    {
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(app.id));
        run(model->selectModeAsync(AppModel::Mode::ratings));
    }

    TrackedApp app;
};

} // namespace

TEST_F(RatingsTest, ForcedRefreshAsksEveryStorefrontOnceAndUpdatesOnlyTheHomeRating)
{
    QList<int> progress;
    QObject::connect(model.get(), &AppModel::ratingRefreshProgressChanged, model.get(), [&] {
        progress.append(model->ratingRefreshProgress() ? model->ratingRefreshProgress()->completed : -1);
    });
    QSignalSpy reloads(model.get(), &AppModel::ratingSnapshotsChanged);

    run(model->refreshRatingsAsync(true));

    const auto lookups = requestsTo(QStringLiteral("/lookup"));
    ASSERT_EQ(lookups.size(), 85);
    for (int i = 0; i < 85; ++i) {
        EXPECT_EQ(QString::fromLatin1(lookups[i].rawQuery()),
                  QStringLiteral("id=777&country=") + Storefront::all()[i].code.toLower());
    }
    QList<int> expected;
    // 86 values, from 0 before the first storefront to 85 after the last, followed by -1 when the
    // progress is cleared.
    for (int i = 0; i <= 85; ++i) {
        expected.append(i);
    }
    expected.append(-1);
    EXPECT_EQ(progress, expected);
    // 85 storefronts hold ten full groups of 8, the tenth ending at 80; the final reload after the
    // remaining five makes 11.
    EXPECT_EQ(reloads.count(), 11);  // after every 8th storefront and at the end
    EXPECT_EQ(model->ratingSnapshots().size(), 85);
    EXPECT_EQ(count(db(), "rating_snapshots"), 85);
    // The app's row holds the US answer; a write from another storefront would have left 3.0 and 7
    // there.
    EXPECT_EQ(scalar(db(), "SELECT latest_rating || '/' || latest_rating_count FROM apps"), "4.5/100");
    EXPECT_FALSE(model->errorMessage());

    // Unforced, with today's snapshots of every storefront shown: nothing to do.
    server.clearRequests();
    progress.clear();
    run(model->refreshRatingsAsync(false));
    EXPECT_TRUE(requestsTo(QStringLiteral("/lookup")).isEmpty());
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(RatingsTest, LeavingTheRatingsModeStopsBeforeTheNextStorefront)
{
    routes.clear();
    on(QStringLiteral("/lookup"), [this](const RecordedRequest &request) {
        // The recorded requests already include the one being served, so the mode changes during
        // the third lookup. That lookup is still answered, but the fourth storefront is not asked.
        if (requestsTo(QStringLiteral("/lookup")).size() == 3) {
            model->selectMode(AppModel::Mode::keywords);
        }
        Q_UNUSED(request);
        return searchReply(0);
    });
    QSignalSpy reloads(model.get(), &AppModel::ratingSnapshotsChanged);
    run(model->refreshRatingsAsync(true));
    EXPECT_EQ(requestsTo(QStringLiteral("/lookup")).size(), 3);
    EXPECT_FALSE(model->ratingRefreshProgress());
    EXPECT_EQ(reloads.count(), 0);
    EXPECT_EQ(count(db(), "rating_snapshots"), 0);  // no result, no snapshot
}

// A storefront without any answer after the client's attempts is skipped like
// any other failure; only three storefronts in a row without an answer make
// the App Store look gone, and then the rest end at once with one message. A
// time-out (half a minute of silence) is said at once, and only once.
TEST_F(RatingsTest, AStorefrontWithoutAnAnswerIsSkippedUnlessThreeInARowHaveNone)
{
    struct Case {
        const char *name;
        StubResponse reply;
        QList<int> failing;  // storefronts given `reply`, by turn; empty: every one
        int lookups;         // requests the whole refresh sends
        int snapshots;
        bool said;           // one message; otherwise nothing is said
    };
    // The first reply holds the request open until it is timed out, the second drops the
    // connection. The cases with one failing storefront show the difference: a single time-out is
    // announced, a single cut is not.
    const StubResponse hang{200, {}, {}, true};
    const StubResponse cut = StubResponse::misbehaving(Misbehaviour::closeWithoutAnswer);
    // A failing lookup is sent three times in all, so three dead storefronts make 9 requests and
    // 85 error answers make 255. In the last case turns 0 to 4 and 7 answer, giving 6 snapshots.
    // The answer at 7 restarts the count of failures in a row, so 8, 9 and 10 end the refresh
    // after 6 + 5 * 3 = 21 requests.
    const QList<Case> cases = {
        {"never answers", hang, {}, 3 * 3, 0, true},
        {"closes without an answer", cut, {}, 3 * 3, 0, true},
        // An answer, even an error status, is no reason to stop asking.
        {"answers 500", StubResponse{500, {}, "oops", false}, {}, 85 * 3, 0, false},
        {"one storefront never answers", hang, {10}, 84 + 3, 84, true},
        {"one storefront cut", cut, {10}, 84 + 3, 84, false},
        {"two cut in a row, an answer, then three in a row", cut, {5, 6, 8, 9, 10}, 6 + 5 * 3, 6, true},
    };
    timeOutHeldRequestsAtOnce();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        routes.clear();
        on(QStringLiteral("/lookup"), [&](const RecordedRequest &request) {
            const QString country = queryValue(request, "country");
            qsizetype turn = 0;
            // Finds the storefront's zero-based place in the refresh order; the loop ends only
            // because the country matches a listed code.
            while (Storefront::all()[turn].code.toLower() != country) {
                ++turn;
            }
            if (c.failing.isEmpty() || c.failing.contains(int(turn))) {
                return c.reply;
            }
            return StubResponse::json(resultsBody(nlohmann::json::array({appResult(777, "Rated")})));
        });
        server.clearRequests();
        db().exec("DELETE FROM rating_snapshots");
        model->clearErrorMessage();
        QStringList shown;
        const auto connection = QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [&] {
            if (const auto message = model->errorMessage()) {
                shown.append(*message);
            }
        });
        QList<int> progress;
        const auto progressConnection = QObject::connect(model.get(), &AppModel::ratingRefreshProgressChanged,
                                                         model.get(), [&] {
            if (const auto value = model->ratingRefreshProgress()) {
                progress.append(value->completed);
            }
        });

        run(model->refreshRatingsAsync(true));
        // The callbacks capture shown and progress by reference, and both lists end with this
        // iteration, so the connections must not outlive it.
        QObject::disconnect(connection);
        QObject::disconnect(progressConnection);

        EXPECT_EQ(requestsTo(QStringLiteral("/lookup")).size(), c.lookups);
        // The values 0 to 85 come even when the refresh gives up early: the storefronts left over
        // are counted as completed.
        EXPECT_EQ(progress.size(), 86);
        EXPECT_EQ(progress.value(85), 85);
        EXPECT_FALSE(model->ratingRefreshProgress());
        EXPECT_EQ(count(db(), "rating_snapshots"), c.snapshots);
        if (c.said) {
            ASSERT_EQ(shown.size(), 1);
            EXPECT_FALSE(shown.first().isEmpty());
        } else {
            EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
        }
    }
}

// While a storefront of one app's refresh is out, the user selects another
// app's ratings: the progress names the app it belongs to, and the model says
// that a refresh runs elsewhere until that refresh has stopped.
TEST_F(RatingsTest, TheProgressBelongsToTheAppBeingRefreshed)
{
    const TrackedApp other = addRealApp(778, QStringLiteral("Other"));
    run(model->reloadLibraryAsync());
    run(model->selectAppAsync(app.id));
    run(model->selectModeAsync(AppModel::Mode::ratings));
    std::optional<AppModel::RatingRefreshProgress> seen;
    bool elsewhere = false;
    routes.clear();
    on(QStringLiteral("/lookup"), [&](const RecordedRequest &) {
        // Switches during the first lookup only. The nested waits finish before that lookup is
        // answered, so both values are read while the refresh is still out.
        if (model->selectedAppID() == app.id) {
            run(model->selectAppAsync(other.id));
            run(model->selectModeAsync(AppModel::Mode::ratings));
            seen = model->ratingRefreshProgress();
            elsewhere = model->isRefreshingRatingsOfAnotherApp();
        }
        return searchReply(0);
    });
    EXPECT_FALSE(model->isRefreshingRatingsOfAnotherApp());
    run(model->refreshRatingsAsync(true));

    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->appID, app.id);
    EXPECT_TRUE(elsewhere);
    EXPECT_FALSE(model->ratingRefreshProgress());
    EXPECT_FALSE(model->isRefreshingRatingsOfAnotherApp());
    EXPECT_EQ(requestsTo(QStringLiteral("/lookup")).size(), 1);
}

// Quitting mid-refresh, wherever the refresh stands (a lookup out, its answer
// in but not yet taken up by the loop, between storefronts): once the model is
// gone, every piece of the refresh has ended and none is left suspended.
TEST_F(RatingsTest, ReleasingTheModelAnywhereInARefreshLeavesNothingSuspended)
{
    // Each round lets the event loop turn once more than the round before, so the model is
    // released at 16 successive points of the refresh.
    for (int turns = 0; turns < 16; ++turns) {
        SCOPED_TRACE(turns);
        if (!model) {
            makeModel();
            showRatings();
        }
        server.clearRequests();
        const TaskRef refresh = model->refreshRatings(true);
        waitUntil([&] { return !requestsTo(QStringLiteral("/lookup")).isEmpty(); });
        for (int turn = 0; turn < turns; ++turn) {
            QCoreApplication::processEvents();
        }
        model.reset();
        // The reference kept above lets the task be read after the model is gone. No events are
        // processed in between, so destroying the model must itself end the task.
        EXPECT_TRUE(refresh->isFinished());
    }
}
