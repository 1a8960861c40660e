// How long the window's thread is held at once, in the real main window:
// while an app with 5,000 keywords is selected, while the program starts
// with one, and through a refresh of 20 searches (200 results each) against
// the loopback stand-in, which serves from a thread of its own. Each beside an
// empty QMainWindow watched the same way for as long, in the same run.
//
// A 1 ms precise timer ticks on the window's thread; the longest gap between
// two ticks is the longest the thread was away from its event loop (nothing
// repaints, nothing answers a key meanwhile).
#include "AppModel/AppModel.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Shell/Application.h"
#include "Shell/MainWindow.h"
#include "Storage/DatabaseStore.h"
#include "Widgets/ModalSeam.h"

#include "../MeasuredLibrary.h"

#include "LoopbackServer.h"
#include "RunSync.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

using namespace obrel;

namespace {

constexpr int largeAppKeywords = 5000;
constexpr int refreshedSearches = 20;
constexpr int resultsPerSearch = 200;

QTemporaryDir &holdsDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString libraryPath()
{
    return holdsDir().filePath(QStringLiteral("large.sqlite"));
}

double threadCpuMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The longest gap between two turns of the event loop while it watches, and
// the most processor time the thread spent between two turns: a gap mostly
// not its own time was the machine's (a loaded or stopped processor).
class HoldProbe {
public:
    HoldProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start()
    {
        m_longest = 0;
        m_longestCpu = 0;
        m_mostCpu = 0;
        m_over = 0;
        m_overCpu = 0;
        m_clock.start();
        m_last = 0;
        m_lastCpu = threadCpuMs();
        ::getrusage(RUSAGE_THREAD, &m_lastUsage);
        m_timer.start();
    }
    void stop()
    {
        tick();
        m_timer.stop();
    }
    double longestMs() const { return double(m_longest) / 1e6; }
    double longestCpuMs() const { return m_longestCpu; }
    double mostCpuMs() const { return m_mostCpu; }
    // Within the longest gap: pages first touched, and the kernel's time.
    double longestFaults() const { return m_longestFaults; }
    double longestSystemMs() const { return m_longestSystem; }
    int overAFrame() const { return m_over; }
    int overAFrameOfCpu() const { return m_overCpu; }
    double watchedMs() const { return double(m_clock.nsecsElapsed()) / 1e6; }

private:
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const double cpuNow = threadCpuMs();
        const qint64 gap = now - m_last;
        const double cpu = cpuNow - m_lastCpu;
        rusage usage{};
        ::getrusage(RUSAGE_THREAD, &usage);
        m_last = now;
        m_lastCpu = cpuNow;
        if (gap > m_longest) {
            m_longest = gap;
            m_longestCpu = cpu;
            m_longestFaults = double(usage.ru_minflt - m_lastUsage.ru_minflt);
            m_longestSystem = double(usage.ru_stime.tv_sec - m_lastUsage.ru_stime.tv_sec) * 1e3
                              + double(usage.ru_stime.tv_usec - m_lastUsage.ru_stime.tv_usec) / 1e3;
        }
        m_lastUsage = usage;
        m_mostCpu = std::max(m_mostCpu, cpu);
        m_over += gap > 16'000'000;
        m_overCpu += cpu > 16.0;
    }
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    double m_lastCpu = 0;
    double m_longestCpu = 0;
    double m_mostCpu = 0;
    rusage m_lastUsage{};
    double m_longestFaults = 0;
    double m_longestSystem = 0;
    int m_over = 0;
    int m_overCpu = 0;
};

// What a side saw over its runs.
struct Seen {
    double longest = 0;
    double longestCpu = 0;
    double mostCpu = 0;
    double faults = 0;
    double system = 0;
    int over = 0;
    int overCpu = 0;
    int runs = 0;
    void add(const HoldProbe &probe)
    {
        if (probe.longestMs() > longest) {
            longest = probe.longestMs();
            longestCpu = probe.longestCpuMs();
            faults = probe.longestFaults();
            system = probe.longestSystemMs();
        }
        mostCpu = std::max(mostCpu, probe.mostCpuMs());
        over += probe.overAFrame();
        overCpu += probe.overAFrameOfCpu();
        ++runs;
    }
};

void runUntil(const std::function<bool()> &done, int limitMs = 120'000)
{
    QElapsedTimer limit;
    limit.start();
    while (!done() && limit.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
}

// An empty main window watched for `ms`, the reference of each figure.
void watchEmptyWindow(double ms, Seen &seen)
{
    QMainWindow window;
    window.resize(1400, 820);
    window.show();
    QCoreApplication::processEvents();
    HoldProbe probe;
    probe.start();
    QElapsedTimer elapsed;
    elapsed.start();
    runUntil([&] { return double(elapsed.elapsed()) >= ms; });
    probe.stop();
    seen.add(probe);
}

QByteArray searchBody()
{
    static const QByteArray body = [] {
        QJsonArray results;
        const QString description = QStringLiteral("Calm your mind and sleep better. ").repeated(60);
        for (int i = 0; i < resultsPerSearch; ++i) {
            QJsonObject result;
            result[QStringLiteral("trackId")] = 700000 + i;
            result[QStringLiteral("trackName")] = QStringLiteral("Result App %1").arg(i + 1);
            result[QStringLiteral("bundleId")] = QStringLiteral("com.example.result%1").arg(i);
            result[QStringLiteral("sellerName")] = QStringLiteral("Seller %1").arg(i % 17);
            result[QStringLiteral("trackViewUrl")] = QStringLiteral("https://apps.apple.com/us/app/id%1").arg(700000 + i);
            result[QStringLiteral("artworkUrl100")] = QStringLiteral("http://127.0.0.1:9/icon/%1.png").arg(i);
            result[QStringLiteral("artworkUrl512")] = QStringLiteral("http://127.0.0.1:9/icon512/%1.png").arg(i);
            result[QStringLiteral("averageUserRating")] = 3.5 + (i % 15) / 10.0;
            result[QStringLiteral("userRatingCount")] = 100000 / (i + 1);
            result[QStringLiteral("averageUserRatingForCurrentVersion")] = 4.1;
            result[QStringLiteral("userRatingCountForCurrentVersion")] = 900 + i;
            result[QStringLiteral("primaryGenreName")] = QStringLiteral("Health & Fitness");
            result[QStringLiteral("primaryGenreId")] = 6013;
            result[QStringLiteral("description")] = description;
            result[QStringLiteral("version")] = QStringLiteral("2.%1.0").arg(i % 9);
            result[QStringLiteral("releaseDate")] = QStringLiteral("2019-05-14T07:00:00Z");
            result[QStringLiteral("currentVersionReleaseDate")] = QStringLiteral("2026-11-02T18:21:09Z");
            result[QStringLiteral("minimumOsVersion")] = QStringLiteral("15.0");
            result[QStringLiteral("supportedDevices")] = QJsonArray{QStringLiteral("iPhone12-iPhone12"),
                                                                    QStringLiteral("iPadPro11-iPadPro11")};
            result[QStringLiteral("formattedPrice")] = QStringLiteral("Free");
            result[QStringLiteral("price")] = 0;
            result[QStringLiteral("currency")] = QStringLiteral("USD");
            results.append(result);
        }
        QJsonObject reply;
        reply[QStringLiteral("resultCount")] = resultsPerSearch;
        reply[QStringLiteral("results")] = results;
        return QJsonDocument(reply).toJson(QJsonDocument::Compact);
    }();
    return body;
}

// The App Store stand-in on a thread of its own: its serving is not the
// window's.
class StandInThread : public QThread {
public:
    StandInThread()
    {
        start();
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_base.isValid(); });
    }
    ~StandInThread() override
    {
        quit();
        wait();
    }
    QUrl base() const { return m_base; }

protected:
    void run() override
    {
        test::LoopbackServer server;
        const QByteArray body = searchBody();
        server.setHandler([body](const test::RecordedRequest &request) {
            if (request.path() == QStringLiteral("/search")) {
                return test::StubResponse::json(body);
            }
            return test::StubResponse{404, {}, "not found", false};
        });
        {
            const std::lock_guard lock(m_mutex);
            m_base = server.baseUrl();
        }
        m_ready.notify_all();
        exec();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    QUrl m_base;
};

// A library of one app with 5,000 keywords measured today, and a small one.
void buildLibrary()
{
    if (QFile::exists(libraryPath())) {
        return;
    }
    DatabaseStore store(libraryPath());
    const QList<AppleApp> competitors = bench::measuredCompetitors();
    const KeywordMetrics metrics = bench::measuredMetrics();
    const auto add = [&](qint64 trackID, const QString &name, int keywords) {
        AppleApp app;
        app.trackID = trackID;
        app.name = name;
        const TrackedApp tracked = store.addApp(app, ApplePlatform::iPhone, Storefront::unitedStates());
        for (int first = 0; first < keywords; first += 100) {
            QList<QString> texts;
            for (int k = first; k < std::min(keywords, first + 100); ++k) {
                texts.append(QStringLiteral("%1 keyword %2").arg(name).arg(k));
            }
            store.insertKeywords(texts, tracked.id, Storefront::unitedStates(), QDateTime::currentDateTimeUtc());
        }
        const QList<QUuid> ids = store.keywordIDs(tracked.id);
        test::runSync(store.queued([&] {
            for (const QUuid &id : ids) {
                store.saveKeywordSnapshot(id, metrics, 12, competitors);
            }
        }));
    };
    add(1000, QStringLiteral("Large"), largeAppKeywords);
    add(1001, QStringLiteral("Small"), 10);
}

Defaults &holdsDefaults()
{
    static Defaults defaults(holdsDir().filePath(QStringLiteral("preferences.ini")));
    return defaults;
}

struct Window {
    std::unique_ptr<ObrelApplication> application;
    MainWindow *window = nullptr;
    AppModel *model() const { return application->model(); }
    std::optional<QUuid> appNamed(const QString &name) const
    {
        for (const TrackedApp &app : model()->apps()) {
            if (app.name == name) {
                return app.id;
            }
        }
        return std::nullopt;
    }
};

// Paints seen by a window and its children.
class PaintCount : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

void watchPaints(QWidget *window, PaintCount &count)
{
    window->installEventFilter(&count);
    for (QWidget *child : window->findChildren<QWidget *>()) {
        child->installEventFilter(&count);
    }
}

// The real program's window on the library; the services at `base`.
Window openWindow(const QUrl &base, Clock *clock, HoldProbe *probeFromFirstPaint = nullptr)
{
    ModalSeam::answerNext(QStringLiteral("OK"));
    StartOptions options;
    options.makeModel = [base, clock] {
        AppModel::Environment environment;
        environment.appleServiceBaseUrl = base;
        environment.appleWebBaseUrl = base;
        const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
        environment.appStoreConnectBaseUrl = nowhere;
        environment.openAIBaseUrl = nowhere;
        environment.backendUrl = nowhere;
        if (clock) {
            environment.clock = clock;
        }
        environment.supportDirectories = [] { return QStringList{holdsDir().filePath(QStringLiteral("support"))}; };
        return std::make_unique<AppModel>(std::make_unique<DatabaseStore>(libraryPath()), environment);
    };
    options.defaults = &holdsDefaults();
    options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    options.openFirstWindow = false;
    Window opened;
    opened.application = startApplication(options);
    opened.window = opened.application->openMainWindow();
    PaintCount paints;
    watchPaints(opened.window, paints);
    runUntil([&] { return paints.paints > 0; });
    if (probeFromFirstPaint) {
        probeFromFirstPaint->start();
    }
    AppModel *model = opened.model();
    // Loaded, the start's pass over stale keywords ended, and painted since.
    runUntil([&] {
        return !model->isLoading() && !model->isLoadingSelection() && model->automaticRefreshTask()
               && model->automaticRefreshTask()->isFinished();
    });
    const int before = paints.paints;
    opened.window->update();
    runUntil([&] { return paints.paints > before; });
    opened.window->removeEventFilter(&paints);
    for (QWidget *child : opened.window->findChildren<QWidget *>()) {
        child->removeEventFilter(&paints);
    }
    return opened;
}

// Per side: the longest gap, the thread's own processor time within it, the
// most processor time between two turns, and per run the gaps and the
// stretches of own processor time over 16 ms.
void report(benchmark::State &state, const Seen &app, const Seen &empty)
{
    for (const auto &[side, seen] : {std::pair{"app", &app}, std::pair{"empty", &empty}}) {
        const std::string prefix(side);
        state.counters[prefix + "_longest_ms"] = seen->longest;
        state.counters[prefix + "_longest_cpu_ms"] = seen->longestCpu;
        state.counters[prefix + "_most_cpu_ms"] = seen->mostCpu;
        state.counters[prefix + "_longest_faults"] = seen->faults;
        state.counters[prefix + "_longest_sys_ms"] = seen->system;
        state.counters[prefix + "_over16"] = seen->runs ? double(seen->over) / seen->runs : 0;
        state.counters[prefix + "_over16_cpu"] = seen->runs ? double(seen->overCpu) / seen->runs : 0;
    }
}

// Selecting the 5,000-keyword app in the sidebar, from the small one, until
// its rows are painted.
void BM_HoldWhileALargeAppIsSelected(benchmark::State &state)
{
    buildLibrary();
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
    Window opened = openWindow(nowhere, nullptr);
    AppModel *model = opened.model();
    const QUuid large = *opened.appNamed(QStringLiteral("Large"));
    const QUuid small = *opened.appNamed(QStringLiteral("Small"));
    Seen app;
    Seen empty;
    for (auto _ : state) {
        state.PauseTiming();
        model->selectApp(small);
        runUntil([&] { return !model->isLoadingSelection() && model->keywords().size() == 10; });
        QCoreApplication::processEvents();
        state.ResumeTiming();
        HoldProbe probe;
        PaintCount paints;
        watchPaints(opened.window, paints);
        probe.start();
        model->selectApp(large);
        runUntil([&] { return !model->isLoadingSelection() && model->keywords().size() == largeAppKeywords; });
        const int before = paints.paints;
        runUntil([&] { return paints.paints > before; }, 2000);
        probe.stop();
        opened.window->removeEventFilter(&paints);
        for (QWidget *child : opened.window->findChildren<QWidget *>()) {
            child->removeEventFilter(&paints);
        }
        state.PauseTiming();
        app.add(probe);
        watchEmptyWindow(probe.watchedMs(), empty);
        state.ResumeTiming();
    }
    report(state, app, empty);
}
BENCHMARK(BM_HoldWhileALargeAppIsSelected)->Iterations(8)->Unit(benchmark::kMillisecond);

// The program's start on the library with the 5,000-keyword app, from its
// first paint until it has loaded, passed over every app's keywords for stale
// ones and painted again.
void BM_HoldWhileTheProgramStartsWithALargeApp(benchmark::State &state)
{
    buildLibrary();
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
    Seen app;
    Seen empty;
    for (auto _ : state) {
        HoldProbe probe;
        Window opened = openWindow(nowhere, nullptr, &probe);
        probe.stop();
        state.PauseTiming();
        app.add(probe);
        opened = {};
        watchEmptyWindow(probe.watchedMs(), empty);
        state.ResumeTiming();
    }
    report(state, app, empty);
}
BENCHMARK(BM_HoldWhileTheProgramStartsWithALargeApp)->Iterations(5)->Unit(benchmark::kMillisecond);

// 20 keywords of the 5,000-keyword app refreshed, each search answered with
// 200 results by the stand-in, until every row shows its new figures.
void BM_HoldThroughARefreshOf20Searches(benchmark::State &state)
{
    buildLibrary();
    StandInThread standIn;
    // Searches are paced 20 a minute: the clock moves on between runs.
    ManualClock clock(QDateTime::currentDateTimeUtc());
    Window opened = openWindow(standIn.base(), &clock);
    AppModel *model = opened.model();
    model->selectApp(*opened.appNamed(QStringLiteral("Large")));
    runUntil([&] { return !model->isLoadingSelection() && model->keywords().size() == largeAppKeywords; });
    Seen app;
    Seen empty;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        clock.advance(Duration(61'000));
        // Keywords further down each run: each refresh changes its row.
        const QList<TrackedKeyword> keywords = model->keywords().mid(refreshedSearches * (round++ % 40) + 100,
                                                                     refreshedSearches);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        HoldProbe probe;
        probe.start();
        for (const TrackedKeyword &keyword : keywords) {
            model->refreshKeyword(keyword, true);
        }
        runUntil([&] {
            return std::all_of(keywords.cbegin(), keywords.cend(), [&](const TrackedKeyword &keyword) {
                const auto kind = model->refreshStates().value(keyword.id).kind();
                return kind == RefreshState::Case::succeeded || kind == RefreshState::Case::failed;
            });
        });
        QCoreApplication::processEvents();
        probe.stop();
        state.PauseTiming();
        app.add(probe);
        watchEmptyWindow(probe.watchedMs(), empty);
        state.ResumeTiming();
    }
    report(state, app, empty);
}
BENCHMARK(BM_HoldThroughARefreshOf20Searches)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
