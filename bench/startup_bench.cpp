// Start to the first painted main window, with a library of 50 apps and 5,000
// keywords with today's snapshots, next to an empty QMainWindow in the same
// run. Each is timed and its resident memory read in a fresh child process
// (the program re-runs itself with --first-paint app|empty). The child reports
// the time from its spawn to its first paint, so neither the fixture's copy
// nor the process's exit counts.
#include "AppModel/AppModel.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Shell/Application.h"
#include "Shell/MainWindow.h"
#include "Storage/DatabaseStore.h"
#include "Widgets/ModalSeam.h"

#include "MeasuredLibrary.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

using namespace obrel;

namespace {

constexpr int appCount = 50;
constexpr int keywordsPerApp = 100;

QTemporaryDir &workDir()
{
    static QTemporaryDir dir;
    return dir;
}

QString databasePath()
{
    return workDir().filePath(QStringLiteral("library.sqlite"));
}

// The database the window opens: the fixture itself in-process, a fresh copy
// of it in a child.
QString &openedDatabasePath()
{
    static QString path = databasePath();
    return path;
}

qint64 monotonicNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void buildLibrary()
{
    if (QFile::exists(databasePath())) {
        return;
    }
    DatabaseStore store(databasePath());
    const QList<AppleApp> competitors = bench::measuredCompetitors();
    const KeywordMetrics metrics = bench::measuredMetrics();
    for (int a = 0; a < appCount; ++a) {
        AppleApp app;
        app.trackID = 1000 + a;
        app.name = QStringLiteral("Library App %1").arg(a + 1);
        const TrackedApp tracked = store.addApp(app, ApplePlatform::iPhone, Storefront::unitedStates());
        QList<QString> texts;
        for (int k = 0; k < keywordsPerApp; ++k) {
            texts.append(QStringLiteral("keyword %1 of app %2").arg(k).arg(a));
        }
        store.insertKeywords(texts, tracked.id, Storefront::unitedStates(), QDateTime::currentDateTimeUtc());
        for (const TrackedKeyword &keyword : store.loadKeywords(tracked.id)) {
            store.saveKeywordSnapshot(keyword.id, metrics, 12, competitors);
        }
    }
}

// Services nobody answers: the benchmark never leaves the machine.
std::unique_ptr<AppModel> makeModel()
{
    AppModel::Environment environment;
    const QUrl nowhere(QStringLiteral("http://127.0.0.1:9"));
    environment.appleServiceBaseUrl = nowhere;
    environment.appleWebBaseUrl = nowhere;
    environment.appStoreConnectBaseUrl = nowhere;
    environment.openAIBaseUrl = nowhere;
    environment.backendUrl = nowhere;
    environment.supportDirectories = [] { return QStringList{workDir().filePath(QStringLiteral("support"))}; };
    return std::make_unique<AppModel>(std::make_unique<DatabaseStore>(openedDatabasePath()), environment);
}

// Resumes when `window` has been painted once.
class FirstPaint : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            painted = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void waitForPaint(QWidget *window, FirstPaint &paint, const std::function<bool()> &ready = {})
{
    QElapsedTimer limit;
    limit.start();
    while ((!paint.painted || (ready && !ready())) && limit.elapsed() < 30'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    (void)window;
}

Defaults &benchDefaults()
{
    static Defaults defaults(workDir().filePath(QStringLiteral("preferences.ini")));
    return defaults;
}

void openAppWindow()
{
    ModalSeam::answerNext(QStringLiteral("OK"));
    StartOptions options;
    options.makeModel = makeModel;
    options.defaults = &benchDefaults();
    options.updateFeedUrl = QUrl(QStringLiteral("http://127.0.0.1:9/appcast.xml"));
    options.openFirstWindow = false;
    auto application = startApplication(options);
    FirstPaint paint;
    MainWindow *window = application->openMainWindow();
    window->installEventFilter(&paint);
    for (QWidget *child : window->findChildren<QWidget *>()) {
        child->installEventFilter(&paint);
    }
    waitForPaint(window, paint, [&] { return !application->model()->isLoading(); });
    window->removeEventFilter(&paint);
}

void openEmptyWindow()
{
    auto window = std::make_unique<QMainWindow>();
    window->resize(1400, 820);
    FirstPaint paint;
    window->installEventFilter(&paint);
    window->show();
    waitForPaint(window.get(), paint);
}

qint64 residentKilobytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// In-process: what the program itself adds, once Qt is up.
void BM_OpenMainWindowInProcess(benchmark::State &state)
{
    buildLibrary();
    for (auto _ : state) {
        openAppWindow();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OpenMainWindowInProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct ChildRun {
    double milliseconds = 0;
    qint64 residentKilobytes = 0;
};

// A fresh process from its spawn to its first painted window, and the
// resident set it reports at that moment (it exits right after).
ChildRun runChild(const char *which)
{
    const QString copy = workDir().filePath(QStringLiteral("run.sqlite"));
    for (const char *suffix : {"", "-wal", "-shm"}) {
        QFile::remove(copy + QLatin1String(suffix));
    }
    QFile::copy(databasePath(), copy);
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--first-paint"), QString::fromLatin1(which), copy,
                 QString::number(monotonicNanoseconds())});
    child.waitForFinished(60'000);
    const QList<QByteArray> report = child.readAllStandardOutput().trimmed().split(' ');
    ChildRun run;
    if (report.size() == 2) {
        run.milliseconds = report[0].toDouble();
        run.residentKilobytes = report[1].toLongLong();
    }
    return run;
}

// Start to the first painted window and resident memory, the program next to
// an empty QMainWindow, each in a process of its own so neither counts toward
// the other.
void BM_StartToFirstPaint(benchmark::State &state)
{
    buildLibrary();
    double appMs = 0;
    double emptyMs = 0;
    qint64 appKb = 0;
    qint64 emptyKb = 0;
    int runs = 0;
    for (auto _ : state) {
        const ChildRun app = runChild("app");
        const ChildRun empty = runChild("empty");
        appMs += app.milliseconds;
        emptyMs += empty.milliseconds;
        appKb = std::max(appKb, app.residentKilobytes);
        emptyKb = std::max(emptyKb, empty.residentKilobytes);
        ++runs;
    }
    state.counters["app_ms"] = appMs / runs;
    state.counters["empty_ms"] = emptyMs / runs;
    state.counters["time_ratio"] = emptyMs > 0 ? appMs / emptyMs : 0;
    state.counters["app_rss_MiB"] = static_cast<double>(appKb) / 1024.0;
    state.counters["empty_rss_MiB"] = static_cast<double>(emptyKb) / 1024.0;
    state.counters["rss_ratio"] = emptyKb > 0 ? static_cast<double>(appKb) / static_cast<double>(emptyKb) : 0;
}
BENCHMARK(BM_StartToFirstPaint)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication application(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--first-paint") {
        // Child mode: one window, then report milliseconds since the spawn and
        // the resident set in KiB.
        if (QByteArray(argv[2]) == "app") {
            openedDatabasePath() = QString::fromLocal8Bit(argv[3]);
            openAppWindow();
        } else {
            openEmptyWindow();
        }
        const double elapsed = static_cast<double>(monotonicNanoseconds() - QByteArray(argv[4]).toLongLong()) / 1e6;
        std::printf("%.3f %lld\n", elapsed, static_cast<long long>(residentKilobytes()));
        std::fflush(stdout);
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
