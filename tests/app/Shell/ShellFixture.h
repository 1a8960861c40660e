#pragma once

#include "ModelEnvironment.h"

#include "../../core/Catalogue/CatalogueTestSupport.h"

#include "AppModel/AppModel.h"
#include "Platform/Clock.h"
#include "Platform/Defaults.h"
#include "Platform/LiveAnalyticsClient.h"
#include "Platform/SecretStore.h"
#include "Shell/Application.h"
#include "Shell/MainWindow.h"
#include "Widgets/ExternalUrl.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/Screenshot.h"

#include "AppleApps.h"
#include "LoopbackServer.h"
#include "ServiceReplies.h"
#include "RunSync.h"
#include "WaitUntil.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace obrel::test {

// The shell over a real model: a database file in a temporary folder, every
// web service played by one loopback stand-in (routed by path prefix), a
// manual clock, an in-memory secret store and preferences in a temporary file.
class ShellTest : public ::testing::Test {
protected:
    using Route = std::function<StubResponse(const RecordedRequest &)>;

    ShellTest()
    {
        // The start-up load reads the purchasing-power dataset from the backend.
        on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
        server.setHandler([this](const RecordedRequest &request) {
            for (const auto &[prefix, route] : routes) {
                if (request.path().startsWith(prefix)) {
                    return route(request);
                }
            }
            return StubResponse{404, {}, "not found", false, Misbehaviour::none};
        });
    }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        defaults = std::make_unique<Defaults>(dir.filePath(QStringLiteral("preferences.ini")));
        qputenv("OBREL_ANALYTICS_URL", server.baseUrl().toString().toUtf8() + "/track");
        setExternalUrlOpener([this](const QUrl &url) { opened.append(url); });
        ModalSeam::reset();
        endAnalytics();
    }

    void TearDown() override
    {
        application.reset();
        ownModel.reset();
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        drainEvents();
        setExternalUrlOpener({});
        ModalSeam::reset();
        endAnalytics();
    }

    std::unique_ptr<AppModel> makeModel()
    {
        ++modelsMade;
        const AppModel::Environment environment = test::loopbackEnvironment(
            clock, transport, secrets, server.baseUrl(), dir.filePath(QStringLiteral("support")));
        return std::make_unique<AppModel>(
            std::make_unique<DatabaseStore>(libraryFile(), clock), environment);
    }

    // Where the program's library lies.
    virtual QString libraryFile() const { return dir.filePath(QStringLiteral("library.sqlite")); }

    StartOptions options(bool openFirstWindow = false)
    {
        StartOptions result;
        result.makeModel = [this] { return makeModel(); };
        result.defaults = defaults.get();
        result.updateFeedUrl = server.baseUrl().resolved(QUrl(QStringLiteral("/appcast.xml")));
        result.transport = &transport;
        result.openFirstWindow = openFirstWindow;
        return result;
    }

    // The program as main starts it, with its first window on screen and its
    // start-up load finished, the purchasing-power dataset included.
    MainWindow *startWithWindow()
    {
        application = startApplication(options(true));
        MainWindow *window = application->mainWindows().value(0);
        waitUntil([&] {
            return !application->model()->isLoading() && !application->model()->isLoadingPurchasingPowerDataset();
        });
        return window;
    }

    // A model of our own for views tested alone, loaded.
    AppModel *standaloneModel()
    {
        if (!ownModel) {
            ownModel = makeModel();
            runSync(ownModel->startAsync());
        }
        return ownModel.get();
    }

    void on(const QString &prefix, Route route) { routes.append({prefix, std::move(route)}); }

    QList<RecordedRequest> requestsTo(const QString &path) const
    {
        QList<RecordedRequest> matching;
        for (const auto &request : server.requests()) {
            if (request.path() == path) {
                matching.append(request);
            }
        }
        return matching;
    }

    QTemporaryDir dir;
    ManualClock clock;
    LoopbackServer server;
    HttpTransport transport;
    InMemorySecretStore secrets;
    std::unique_ptr<Defaults> defaults;
    QList<QUrl> opened;
    QList<std::pair<QString, Route>> routes;
    int modelsMade = 0;
    std::unique_ptr<ObrelApplication> application;
    std::unique_ptr<AppModel> ownModel;
};

// Closing the last window would end the test program's own loop.
struct KeepEventLoop {
    bool quits = QApplication::quitOnLastWindowClosed();
    KeepEventLoop() { QApplication::setQuitOnLastWindowClosed(false); }
    ~KeepEventLoop() { QApplication::setQuitOnLastWindowClosed(quits); }
    KeepEventLoop(const KeepEventLoop &) = delete;
    KeepEventLoop &operator=(const KeepEventLoop &) = delete;
};

// The program over a library of one app ("Calm Focus") with one keyword
// ("focus timer"), and another program on the same file (`other`) that takes
// its write lock when told.
class LockedLibraryTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // A keyword's search finds nothing, and says nothing.
        on(QStringLiteral("/search"), [](const RecordedRequest &) {
            return StubResponse::json(R"({"resultCount": 0, "results": []})");
        });
        {
            DatabaseStore store(dir.filePath(QStringLiteral("library.sqlite")), clock);
            const TrackedApp app = store.addApp(appleApp(41, "Calm Focus"), ApplePlatform::iPhone,
                                                Storefront::unitedStates());
            store.insertKeywords({QStringLiteral("focus timer")}, app.id, Storefront::unitedStates(), clock.now());
            fillLibrary(store, app);
        }
        // As another program opens it: it waits its turn when a save of the
        // program's holds the lock on the store's thread.
        other = std::make_unique<SQLite::Database>(dir.filePath(QStringLiteral("library.sqlite")).toStdString(),
                                                   SQLite::OPEN_READWRITE, 60'000);
    }

    // The other program's lock goes, and the program's write that waits for
    // it tries again at once rather than at the end of its pause.
    void releaseLock()
    {
        other->exec("COMMIT");
        if (application && application->model()) {
            application->model()->database().retryNow();
        }
    }

    // What a fixture adds to the library before the program opens it.
    virtual void fillLibrary(DatabaseStore &, const TrackedApp &) {}

    void TearDown() override
    {
        if (other && other->getHandle() && !sqlite3_get_autocommit(other->getHandle())) {
            other->exec("ROLLBACK");
        }
        ShellTest::TearDown();
        other.reset();
    }

    // The window with the app selected and its keywords shown.
    MainWindow *startOnTheApp()
    {
        MainWindow *window = startWithWindow();
        AppModel *model = application->model();
        runSync(model->selectAppAsync(model->apps().first().id));
        // The selection's own refresh has written what it fetched.
        runSync(model->settle());
        return window;
    }

    std::unique_ptr<SQLite::Database> other;
};

} // namespace obrel::test
