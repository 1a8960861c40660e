#pragma once

// The main window as the program opens it, menu bar included, over the
// workspace fixture's model; closed again after each test.
#include "../Workspace/WorkspaceFixture.h"
#include "ViewCheck.h"

#include "Platform/Defaults.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/Application.h"
#include "Shell/MainWindow.h"

#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QUrlQuery>

namespace obrel::test {

class ProgramWindowTest : public WorkspaceTest {
protected:
    void SetUp() override
    {
        WorkspaceTest::SetUp();
        Defaults::shared().useFile(dir.filePath(QStringLiteral("preferences.ini")));
        Theme::shared().apply(QStringLiteral("light"), 13);
        // The start-up load reads the purchasing-power dataset.
        on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
    }

    void TearDown() override
    {
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        delete settingsWindow();
        if (application) {
            // The application deletes the model it was handed; the fixture
            // must not delete it a second time.
            runSync(model->settle());
            application.reset();
            (void)model.release();
        }
        drainEvents();
        WorkspaceTest::TearDown();
        Theme::shared().apply(QStringLiteral("light"), 13);
    }

    MainWindow *openWindow()
    {
        qputenv("OBREL_ANALYTICS_URL", server.baseUrl().toString().toUtf8() + "/track");
        Defaults::shared().setAnalyticsEnabled(false);
        StartOptions options;
        options.makeModel = [this] { return std::unique_ptr<AppModel>(model.get()); };
        options.updateFeedUrl = server.baseUrl().resolved(QUrl(QStringLiteral("/appcast.xml")));
        options.transport = &transport;
        options.openFirstWindow = true;
        application = startApplication(std::move(options));
        Theme::shared().apply(QStringLiteral("light"), 13);
        window = application->mainWindows().value(0);
        EXPECT_NE(window->menuBar()->actions().size(), 0) << "the window has its menus";
        window->resize(defaultWindowSize);
        waitUntil([&] { return !model->isLoading(); });
        drainEvents();
        return window;
    }

    // Opening the workspace searches its keywords; an unanswered search
    // would raise an alert in the middle of a walk.
    void answerSearches()
    {
        on(QStringLiteral("/search"), [](const RecordedRequest &request) {
            const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
            return searchReplyOf(40, 7000, term.toStdString());
        });
    }

    // The main window over an app with realistic keywords, its workspace shown.
    AppWorkspaceView *openKeywordWorkspace()
    {
        on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
            return chartReply({"Habit Tracker", "Mood Journal", "Water Reminder"});
        });
        answerSearches();
        const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
        openWindow();
        runSync(model->selectAppAsync(app.id));
        runSync(model->settle());
        drainEvents();
        return window->workspace();
    }

    std::unique_ptr<ObrelApplication> application;
    QPointer<MainWindow> window;
};

} // namespace obrel::test
