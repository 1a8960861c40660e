/*
 * Measures the keyword table inside real widgets: changing its query, changing filters through the
 * surrounding pane, painting a page and scrolling by a page. The benchmarks share one library,
 * filled through the store on first use and then loaded into the model, so its cost stays outside
 * the timed loops. Each benchmark builds its own view on that model and needs the app that the
 * library selected. A QApplication must exist before any of them runs.
 */
#include "AppModel/AppModel.h"
#include "Platform/SecretStore.h"
#include "Storage/DatabaseStore.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordTableModel.h"
#include "Workspace/KeywordsView.h"

#include "RunSync.h"

#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

using namespace obrel;

namespace {

// One app with 5,000 measured keywords in a real database, selected in a model
// whose services point nowhere (nothing is fetched).
struct Library {
    // The model is declared last and so destroyed first: it is given pointers to the clock and the
    // secrets, and its database file lies in the temporary directory.
    QTemporaryDir dir;
    ManualClock clock;
    InMemorySecretStore secrets;
    std::unique_ptr<AppModel> model;

    Library()
    {
        AppModel::Environment environment;
        environment.clock = &clock;
        environment.secrets = &secrets;
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        environment.appleServiceBaseUrl = nowhere;
        environment.appleWebBaseUrl = nowhere;
        environment.appStoreConnectBaseUrl = nowhere;
        environment.openAIBaseUrl = nowhere;
        environment.backendUrl = nowhere;
        // The path is worked out once and captured by value, so the function holds no reference to
        // this object.
        environment.supportDirectories = [path = dir.filePath(QStringLiteral("support"))] { return QStringList{path}; };
        model = std::make_unique<AppModel>(
            std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("bench.sqlite")), clock), environment);
        DatabaseStore &store = model->database();
        AppleApp result;
        result.trackID = 42;
        result.name = QStringLiteral("Calm Focus");
        const TrackedApp app = store.addApp(result, ApplePlatform::iPhone, Storefront::unitedStates());
        static const char *words[] = {"photo", "editor", "calm", "focus", "budget", "habit", "sleep", "timer"};
        static const char *codes[] = {"US", "DE", "GB", "FR"};
        // Fifty batches of 100 make the 5,000 keywords. A whole batch goes to one storefront: US
        // and DE get 13 batches each, GB and FR 12.
        for (int batch = 0; batch < 50; ++batch) {
            QStringList texts;
            for (int i = 0; i < 100; ++i) {
                const int n = batch * 100 + i;
                // The running number keeps texts distinct when the word pairs repeat: 10 gives
                // "calm editor 10", and 74 gives "calm editor 74".
                texts << QString::fromLatin1(words[n % 8]) + QLatin1Char(' ') + QString::fromLatin1(words[(n / 8) % 8])
                             + QLatin1Char(' ') + QString::number(n);
            }
            // The clock is moved by hand, so each batch is stored with a time one second after the
            // batch before.
            clock.advance(std::chrono::seconds(1));
            store.insertKeywords(texts, app.id, Storefront::forCode(QString::fromLatin1(codes[batch % 4])), clock.now());
        }
        QList<AppleApp> results;
        for (int i = 0; i < 6; ++i) {
            AppleApp competitor;
            competitor.trackID = 100 + i;
            competitor.name = QStringLiteral("Competitor %1").arg(i + 1);
            results << competitor;
        }
        int n = 0;
        for (const TrackedKeyword &keyword : store.loadKeywords(app.id)) {
            KeywordMetrics metrics;
            // Since 101 is prime, these products spread the scores over 0 to 100 without any
            // randomness: keyword 3 gets popularity 10 (111 % 101) and difficulty 58 (159 % 101).
            metrics.popularity = n * 37 % 101;
            metrics.difficulty = n * 53 % 101;
            metrics.classification = QStringLiteral("Sweet Spot");
            for (const char *title : {"Top 5", "Top 10", "Top 20"}) {
                RankingTier tier;
                tier.title = QString::fromLatin1(title);
                tier.score = n * 29 % 101;
                metrics.rankingTiers << tier;
            }
            // Every third keyword is saved without a position. The others get 1 to 200: keyword 4
            // gets 5, keyword 200 gets 1.
            store.saveKeywordSnapshot(keyword.id, metrics, n % 3 ? std::optional(n % 200 + 1) : std::nullopt, results);
            ++n;
        }
        // The rows above went straight into the store, so the model has to reload before the new
        // app can be selected in it.
        obrel::test::runSync(model->reloadLibraryAsync());
        obrel::test::runSync(model->selectAppAsync(app.id));
    }

    // Built on the first call and kept until the program ends. What one benchmark changes in the
    // model is still there for the next.
    static Library &shared()
    {
        static Library library;
        return library;
    }
};

} // namespace

// A filter change as the table takes it: filter and sort 5,000 keywords, reset
// the rows, and let the table view take the reset.
static void BM_KeywordTableQueryChange(benchmark::State &state)
{
    Library &library = Library::shared();
    // Dereferenced without a check: this relies on the library's constructor having selected the
    // app.
    const TrackedApp app = *library.model->selectedApp();
    KeywordsView view(library.model.get(), app);
    view.resize(1760, 940);
    KeywordFilters narrow;
    narrow.maximumDifficulty = 70;
    narrow.storefrontCodes = {QStringLiteral("US"), QStringLiteral("DE")};
    bool flip = false;
    for (auto _ : state) {
        // Flipping first makes the opening pass the narrow one, and each later pass a real change
        // from the one before. The reported time is thus an average over narrowing and widening.
        flip = !flip;
        view.setQuery(flip ? QStringLiteral("o") : QString(), flip ? narrow : KeywordFilters(),
                      flip ? KeywordSortOption::keyword : KeywordSortOption::popularity);
        benchmark::DoNotOptimize(view.tableModel()->rowCount());
    }
    state.counters["keywords"] = double(library.model->keywords().size());
}
BENCHMARK(BM_KeywordTableQueryChange)->Unit(benchmark::kMillisecond);

// The same change coming from the filter popover through the workspace pane,
// which also re-checks its storefront menu and redraws its badge.
static void BM_WorkspaceFilterChange(benchmark::State &state)
{
    Library &library = Library::shared();
    AppWorkspaceView pane(library.model.get());
    pane.resize(1760, 940);
    KeywordFilters narrow;
    narrow.minimumPopularity = 30;
    narrow.storefrontCodes = {QStringLiteral("US"), QStringLiteral("GB")};
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        // Only the filters alternate here; the search and the sort are left alone, unlike in the
        // benchmark above.
        pane.setFilters(flip ? narrow : KeywordFilters());
        benchmark::DoNotOptimize(pane.keywordsView()->tableModel()->rowCount());
    }
}
BENCHMARK(BM_WorkspaceFilterChange)->Unit(benchmark::kMillisecond);

// Painting one full page of rows (about 20 rows × 13 painted cells) of the
// visible part of the table into an image.
static void BM_KeywordTableRepaintPage(benchmark::State &state)
{
    Library &library = Library::shared();
    const TrackedApp app = *library.model->selectedApp();
    KeywordsView view(library.model.get(), app);
    view.resize(1760, 940);
    view.show();
    // Pending show and layout events are handled before the viewport is measured, because the
    // image below takes its size from it.
    QCoreApplication::processEvents();
    QWidget *viewport = view.table()->viewport();
    // The image is sized in device pixels: at a ratio of 2, a viewport of 1000 × 800 needs 2000 ×
    // 1600. Setting the same ratio on the image keeps the painting in logical coordinates.
    QImage image(viewport->size() * viewport->devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(viewport->devicePixelRatio());
    for (auto _ : state) {
        image.fill(Qt::transparent);
        viewport->render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["rows"] = double(viewport->height() / 44);
}
BENCHMARK(BM_KeywordTableRepaintPage)->Unit(benchmark::kMillisecond);

// Scrolling by one page and painting it.
static void BM_KeywordTableScrollPage(benchmark::State &state)
{
    Library &library = Library::shared();
    TrackedApp app = *library.model->selectedApp();
    KeywordsView view(library.model.get(), app);
    view.resize(1760, 940);
    view.show();
    QCoreApplication::processEvents();
    QScrollBar *bar = view.table()->verticalScrollBar();
    for (auto _ : state) {
        // A step that would pass the end goes back to the top. With a page of 20 and a maximum of
        // 4980, 4960 still moves to 4980, and the next pass returns to 0.
        bar->setValue(bar->value() + bar->pageStep() > bar->maximum() ? 0 : bar->value() + bar->pageStep());
        // repaint() paints before it returns, where update() would only queue the work and leave
        // it outside the timed pass.
        view.table()->viewport()->repaint();
    }
}
BENCHMARK(BM_KeywordTableScrollPage)->Unit(benchmark::kMillisecond);
