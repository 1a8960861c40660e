// The application model's two figures: the keyword refresh rate that the
// request limiter sustains (on the manual clock, against a loopback stand-in
// of the search service), and how long selecting an app with 5,000 keywords
// takes next to reading its keyword list alone.
#include "BenchApplication.h"
#include "AppModel/AppModel.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"
#include "Storage/DatabaseStore.h"

#include "LoopbackServer.h"
#include "RunSync.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace obrel;
using namespace std::chrono_literals;

using obrel::bench::ensureApplication;

namespace {


// Ten results with track ids 5001 to 5010. The resultCount in the text is written by hand and has
// to match the loop's bound.
QByteArray smallSearchReply()
{
    QByteArray results;
    for (int i = 1; i <= 10; ++i) {
        // The comma goes before each result but the first, since JSON allows none after the last.
        if (i > 1) {
            results += ',';
        }
        results += R"({"trackId": )" + QByteArray::number(5000 + i) + R"(, "trackName": "Rival )"
            + QByteArray::number(i) + R"(", "sellerName": "Seller", "averageUserRating": 4.5, "userRatingCount": 100})";
    }
    return R"({"resultCount": 10, "results": [)" + results + "]}";
}

// The model is declared last and so destroyed first, while the clock, transport and secrets it was
// given by pointer, and the folder holding its database, still exist.
struct ModelSetup {
    QTemporaryDir dir;
    ManualClock clock;
    HttpTransport transport;
    InMemorySecretStore secrets;
    std::unique_ptr<AppModel> model;

    // All five service addresses become the same URL. The default is a loopback address, so a
    // setup made without a server does not address the real services.
    explicit ModelSetup(const QUrl &serviceUrl = QUrl(QStringLiteral("http://127.0.0.1:9")))
    {
        AppModel::Environment environment;
        environment.clock = &clock;
        environment.transport = &transport;
        environment.secrets = &secrets;
        environment.appleServiceBaseUrl = serviceUrl;
        environment.appleWebBaseUrl = serviceUrl;
        environment.appStoreConnectBaseUrl = serviceUrl;
        environment.openAIBaseUrl = serviceUrl;
        environment.backendUrl = serviceUrl;
        // The path is captured by value, so the callback does not depend on the constructor's
        // locals.
        environment.supportDirectories = [path = dir.filePath(QStringLiteral("support"))] { return QStringList{path}; };
        model = std::make_unique<AppModel>(
            std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("bench.sqlite")), clock), environment);
    }
};

} // namespace

// 100 keywords refreshed one after another through the real limiter. The
// counters are the most searches sent in any rolling minute of simulated time
// (must never exceed 20) and the fewest in any full minute while keywords
// were still waiting (20 when the budget is used to the full).
static void BM_SustainedKeywordRefresh(benchmark::State &state)
{
    ensureApplication();
    int mostPerRollingMinute = 0;
    int fewestPerFullMinute = 0;
    double simulatedMinutes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the setup, so the server outlives the model that sends requests to it.
        obrel::test::LoopbackServer server;
        ModelSetup setup(server.baseUrl());
        QList<QDateTime> sent;
        const QByteArray reply = smallSearchReply();
        server.setHandler([&](const obrel::test::RecordedRequest &) {
            // Stamped from the manual clock as each request arrives, so the windows below are in
            // simulated time, however fast the run really is.
            sent.append(setup.clock.now());
            return obrel::test::StubResponse::json(reply);
        });
        DatabaseStore &store = setup.model->database();
        const TrackedApp app = store.createTemporaryApp(ApplePlatform::iPad, Storefront::unitedStates());
        QList<QString> texts;
        for (int i = 0; i < 100; ++i) {
            texts.append(QStringLiteral("keyword %1").arg(i));
        }
        store.insertKeywords(texts, app.id, app.storefront, setup.clock.now());
        // The app and its keywords went straight into the store, so the model has to load them and
        // select the app before the refresh.
        obrel::test::runSync(setup.model->reloadLibraryAsync());
        obrel::test::runSync(setup.model->selectAppAsync(app.id));
        state.ResumeTiming();

        obrel::test::runSync(setup.model->refreshSelectedAppAsync(true), std::chrono::minutes(5));

        state.PauseTiming();
        mostPerRollingMinute = 0;
        // Counts the half-open minute beginning at each search. That is enough to find the busiest
        // minute, as any window can be slid forward to its first search without losing one. A
        // search exactly 60 s after the start falls outside.
        for (const QDateTime &start : sent) {
            const auto inWindow = std::count_if(sent.cbegin(), sent.cend(), [&](const QDateTime &t) {
                return t >= start && start.msecsTo(t) < 60'000;
            });
            mostPerRollingMinute = std::max(mostPerRollingMinute, int(inWindow));
        }
        // Full minutes from the first search while more were still to come.
        fewestPerFullMinute = int(sent.size());
        if (!sent.isEmpty()) {
            // Consecutive minutes from the first search, each taken only if the last search comes
            // at least 60 s after it begins, so a partly used final minute does not lower the
            // figure. With 100 searches 3 s apart the last is at 297 s: the minutes from 0, 60,
            // 120 and 180 s count 20 each, and the one from 240 s is left out. If no full minute
            // fits, the total number of searches stands.
            for (QDateTime start = sent.first(); start.msecsTo(sent.last()) >= 60'000; start = start.addSecs(60)) {
                const auto inMinute = std::count_if(sent.cbegin(), sent.cend(), [&](const QDateTime &t) {
                    return t >= start && start.msecsTo(t) < 60'000;
                });
                fewestPerFullMinute = std::min(fewestPerFullMinute, int(inMinute));
            }
            // From first to last search, so searches at 0 to 297 s give 4.95.
            simulatedMinutes = double(sent.first().msecsTo(sent.last())) / 60'000.0;
        }
        // One request is expected per keyword, so a repeated search fails the run just as a
        // missing one does.
        if (sent.size() != 100) {
            state.SkipWithError("not every keyword was searched");
        }
        // The timer must be running again here, because the benchmark library stops it itself
        // after the last pass.
        state.ResumeTiming();
    }
    state.counters["most_per_rolling_minute"] = mostPerRollingMinute;
    state.counters["fewest_per_full_minute"] = fewestPerFullMinute;
    state.counters["simulated_minutes"] = simulatedMinutes;
}
BENCHMARK(BM_SustainedKeywordRefresh)->Unit(benchmark::kMillisecond)->Iterations(1);

namespace {

// One app with 5,000 keywords, each with a latest snapshot of 25 competitors.
struct LargeKeywordLibrary {
    ModelSetup setup;
    QUuid appID;

    LargeKeywordLibrary()
    {
        DatabaseStore &store = setup.model->database();
        // No syncs while the library is filled, which only shortens the setup; FULL is set again
        // before anything is timed.
        store.connection().exec("PRAGMA synchronous = OFF");
        const TrackedApp app = store.addApp([] {
            AppleApp result;
            result.trackID = 4242;
            result.name = QStringLiteral("Large");
            return result;
        }(), ApplePlatform::iPhone, Storefront::unitedStates());
        appID = app.id;
        QList<AppleApp> competitors;
        for (int i = 1; i <= 25; ++i) {
            AppleApp rival;
            rival.trackID = 9000 + i;
            rival.name = QStringLiteral("Competitor %1").arg(i);
            rival.sellerName = QStringLiteral("Seller %1").arg(i);
            rival.artworkURL100 = QStringLiteral("https://is1-ssl.example.com/image/%1/100x100bb.jpg").arg(i);
            competitors.append(rival);
        }
        KeywordMetrics metrics;
        metrics.popularity = 40;
        metrics.difficulty = 55;
        metrics.opportunity = 30;
        metrics.classification = QStringLiteral("Competitive");
        // 50 batches of 100 make the 5,000 keywords the benchmark checks for. Batch and index
        // together keep the texts distinct, from "keyword 0 0" to "keyword 49 99".
        for (int batch = 0; batch < 50; ++batch) {
            QList<QString> texts;
            for (int i = 0; i < 100; ++i) {
                texts.append(QStringLiteral("keyword %1 %2").arg(batch).arg(i));
            }
            store.insertKeywords(texts, appID, app.storefront, setup.clock.now());
        }
        for (const TrackedKeyword &keyword : store.loadKeywords(appID)) {
            store.saveKeywordSnapshot(keyword.id, metrics, 12, competitors);
        }
        store.connection().exec("PRAGMA synchronous = FULL");
        // Moves the filling's log into the main file and cuts the log to zero length, so the timed
        // reads need not go through it.
        store.connection().exec("PRAGMA wal_checkpoint(TRUNCATE)");
        obrel::test::runSync(setup.model->reloadLibraryAsync());
    }
};

} // namespace

// Time from selecting the app until isLoadingSelection is false again, next
// to DatabaseStore::loadKeywords for the same app (ratio goal: at most 1.2).
static void BM_SelectAppWith5000Keywords(benchmark::State &state)
{
    ensureApplication();
    // Static, so the costly filling happens once even if the benchmark function is called again
    // with more iterations. It must follow ensureApplication(), as its constructor runs the
    // model's asynchronous reload.
    static LargeKeywordLibrary library;
    AppModel &model = *library.setup.model;
    std::chrono::steady_clock::duration selecting{}, loading{};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        model.selectApp(library.appID);
        // processEvents returns when nothing is pending, so this polls without sleeping and adds
        // no wait of its own to the selection time.
        while (model.isLoadingSelection()) {
            QCoreApplication::processEvents();
        }
        const auto selected = std::chrono::steady_clock::now();
        // DoNotOptimize keeps the otherwise unused result, so the read cannot be dropped as dead
        // work.
        benchmark::DoNotOptimize(model.database().loadKeywords(library.appID));
        const auto loaded = std::chrono::steady_clock::now();
        selecting += selected - start;
        loading += loaded - selected;
        if (model.keywords().size() != 5000) {
            state.SkipWithError("the keywords were not published");
        }
    }
    // The benchmark's own time covers both the selection and the plain read, so the counters give
    // each one's average separately. Selecting in 12 ms against loading in 10 ms gives a ratio of
    // 1.2; a load time of zero gives 0 instead of a division by zero.
    const double n = double(state.iterations());
    const double selectMs = std::chrono::duration<double, std::milli>(selecting).count() / n;
    const double loadMs = std::chrono::duration<double, std::milli>(loading).count() / n;
    state.counters["select_ms"] = selectMs;
    state.counters["load_keywords_ms"] = loadMs;
    state.counters["ratio"] = loadMs > 0 ? selectMs / loadMs : 0;
}
BENCHMARK(BM_SelectAppWith5000Keywords)->Unit(benchmark::kMillisecond);
