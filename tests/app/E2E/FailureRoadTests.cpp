#include "EndToEndFixture.h"

#include "Catalogue/LiveAppleStoreClient.h"
#include "Platform/HttpTransport.h"
#include "Platform/UserFacingError.h"
#include "Shell/SavingStoppedBar.h"
#include "Shell/SidebarView.h"
#include "Storage/DatabaseStore.h"

#include <QFile>
#include <QFileInfo>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTreeView>
#include <QUrlQuery>

#include <cstdio>

#include <unistd.h>

using namespace obrel;
using namespace obrel::test;

namespace {

StubResponse status(int code, HttpHeaders headers = {})
{
    StubResponse response = StubResponse::json(R"({"errorMessage": "busy"})", code);
    for (const auto &header : headers) {
        response.headers.append(header);
    }
    return response;
}

} // namespace

// The App Store refuses a refresh twice, in the two ways it does: the user
// reads each failure in the alert, keeps what was measured before, and the
// next refresh works.
TEST_F(EndToEnd, FailuresOfTheAppStore)
{
    road = QStringLiteral("failures");
    start();
    // An iPad app: its searches have no web-page fallback, so a server error
    // reaches the user as it is.
    addAppByName(QStringLiteral("Focus Flow"), QStringLiteral("iPad"));
    addKeywords(QStringLiteral("focus timer, study planner"), 2);
    shot(QStringLiteral("measured"));
    const qint64 snapshots = count("SELECT COUNT(*) FROM keyword_snapshots");
    ASSERT_EQ(snapshots, 2);
    const QString before = table()->cellText(rowOf(QStringLiteral("focus timer")), KeywordColumn::popularity);
    QToolButton *refresh = visibleButton<QToolButton>(window, QStringLiteral("Refresh"));
    ASSERT_NE(refresh, nullptr);

    // Rate limited on every attempt (with no wait asked for).
    for (int attempt = 0; attempt < 3; ++attempt) {
        standIn.searchFaults.push_back(status(429, {{"Retry-After", "0"}}));
    }
    click(refresh);
    expectAlert(QStringLiteral("Apple is temporarily rate limiting requests."), stepName(QStringLiteral("rate-limited")));
    waitUntil([&] { return !table()->isBusyAt(0) && !table()->isBusyAt(1); });
    EXPECT_TRUE(standIn.searchFaults.empty());
    // Nothing lost: the rows and the stored snapshots are as before.
    EXPECT_EQ(table()->rowCount(), 2);
    EXPECT_EQ(table()->cellText(rowOf(QStringLiteral("focus timer")), KeywordColumn::popularity), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_snapshots"), snapshots);
    shot(QStringLiteral("after-rate-limit"));

    // A server error on every attempt (the client waits 1 s and 2 s between).
    for (int attempt = 0; attempt < 3; ++attempt) {
        standIn.searchFaults.push_back(status(500));
    }
    click(refresh);
    expectAlert(QStringLiteral("The App Store returned HTTP 500."), stepName(QStringLiteral("server-error")));
    waitUntil([&] { return !table()->isBusyAt(0) && !table()->isBusyAt(1); });
    EXPECT_TRUE(standIn.searchFaults.empty());
    EXPECT_EQ(table()->rowCount(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_snapshots"), snapshots);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), 2);

    // The App Store answers again: the next refresh measures both rows.
    const qsizetype searchesBefore = standIn.appStore.requests().size();
    const QDateTime clicked = QDateTime::currentDateTimeUtc().addSecs(-1);
    click(refresh);
    const auto freshlyMeasured = [&](int row) {
        const std::optional<RefreshState> state = table()->refreshStateAt(row);
        return state && state->kind() == RefreshState::Case::succeeded && state->succeededAt() >= clicked;
    };
    waitUntil([&] { return freshlyMeasured(0) && freshlyMeasured(1); });
    EXPECT_GE(standIn.appStore.requests().size(), searchesBefore + 2);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(model()->errorMessage());
    // Today's snapshot of each keyword is replaced, not added to.
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_snapshots"), snapshots);
    shot(QStringLiteral("refreshed"));
}

// A database folder that cannot be written: the program still starts, on a
// throw-away database, and says so in its alert.
TEST_F(EndToEnd, FailuresOfTheDatabaseFolder)
{
    road = QStringLiteral("storage");
    const QString folder = home.filePath(QStringLiteral(".local/share/obrel"));
    if (::geteuid() == 0) {
        // Permissions do not stop the superuser: a file where the folder
        // belongs does.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    start();
    waitUntil([&] { return alert() != nullptr; });
    const QString prefix = QStringLiteral("The local database could not be opened. This session is using temporary storage: ");
    EXPECT_EQ(alert()->text(), QStringLiteral("obrel"));
    const QString message = alert()->informativeText();
    ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
    EXPECT_GT(message.size(), prefix.size()) << "the cause follows";
    // The purchasing-power cache cannot be written there either; that failure
    // comes after, and does not hide the storage notice.
    EXPECT_TRUE(message.endsWith(
        QStringLiteral("\n\nThe purchasing-power dataset could not be downloaded and no cached copy is available.")))
        << message.toStdString();
    shot(QStringLiteral("temporary-storage"), alert());
    dismissAlert();
    EXPECT_FALSE(QFile::exists(databasePath()));

    // The session works on its throw-away database in the temporary folder.
    const QStringList temporary = QDir(home.filePath(QStringLiteral("tmp")))
                                      .entryList({QStringLiteral("obrel-*.sqlite")}, QDir::Files);
    ASSERT_EQ(temporary.size(), 1);
    addAppByName(QStringLiteral("Focus Flow"));
    SQLite::Database db(home.filePath(QStringLiteral("tmp/") + temporary.first()).toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM apps").getInt64(), 1);
    shot(QStringLiteral("working"));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Another program renames a different library over the open one (a restore):
// saving stops for good. The first refused change is said once; from then on
// every window, the ones opened later included, shows it as a lasting bar
// with what to do, and no control takes an edit that would be lost. The
// library put in its place is never written into, and Quit ends at once.
TEST_F(EndToEnd, FailuresOfSavingOnceTheLibraryIsReplaced)
{
    road = QStringLiteral("saving-stopped");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    runMenuCommand(QStringLiteral("New Window"));
    ASSERT_EQ(application->mainWindows().size(), 2);
    for (MainWindow *each : application->mainWindows()) {
        EXPECT_FALSE(each->savingStoppedBar()->isVisible());
    }

    const QString restored = home.filePath(QStringLiteral("restored.sqlite"));
    {
        DatabaseStore other(restored);
        other.createFolder(QStringLiteral("Restored"), FolderColor::green);
    }
    ASSERT_EQ(::rename(QFile::encodeName(restored).constData(), QFile::encodeName(databasePath()).constData()), 0);

    // The next change is refused and said once.
    model()->createFolder(QStringLiteral("Lost"), FolderColor::blue);
    waitUntil([&] { return alert() != nullptr; });
    ASSERT_TRUE(model()->savingStopped());
    const QString said = *model()->savingStopped();
    EXPECT_EQ(alert()->informativeText(), said);
    shot(QStringLiteral("alert"), alert());
    dismissAlert();

    const auto expectRefusing = [&](MainWindow *each, const char *which) {
        SCOPED_TRACE(which);
        SavingStoppedBar *bar = each->savingStoppedBar();
        EXPECT_TRUE(bar->isVisible());
        EXPECT_TRUE(bar->messageLabel()->text().startsWith(said)) << bar->messageLabel()->text().toStdString();
        EXPECT_TRUE(bar->messageLabel()->text().contains(QStringLiteral("Changes made now cannot be kept.")));
        EXPECT_TRUE(bar->messageLabel()->text().contains(QStringLiteral("quit"), Qt::CaseInsensitive));
        QPushButton *addApp = visibleButton<QPushButton>(each, QStringLiteral("Add App"));
        ASSERT_NE(addApp, nullptr);
        EXPECT_FALSE(addApp->isEnabled());
        EXPECT_FALSE(each->refreshButton()->isEnabled());
        EXPECT_FALSE(each->findChild<QAction *>(QStringLiteral("addAppShortcut"))->isEnabled());
        for (QAction *menu : each->menuBar()->actions()) {
            for (QAction *item : menu->menu() ? menu->menu()->actions() : QList<QAction *>{}) {
                if (item->text() == QStringLiteral("Add Keywords")) {
                    EXPECT_FALSE(item->isEnabled());
                }
                if (item->text() == QStringLiteral("Quit obrel") || item->text() == QStringLiteral("New Window")) {
                    EXPECT_TRUE(item->isEnabled());
                }
            }
        }
    };
    expectRefusing(application->mainWindows().at(0), "the first window");
    expectRefusing(application->mainWindows().at(1), "the second window");
    shot(QStringLiteral("bar"));

    // Later failures add no alert; the bar stays, also in a window opened now.
    model()->createFolder(QStringLiteral("Lost too"), FolderColor::blue);
    model()->reloadLibrary();
    runMenuCommand(QStringLiteral("New Window"));
    ASSERT_EQ(application->mainWindows().size(), 3);
    drainEvents();
    EXPECT_EQ(alert(), nullptr);
    expectRefusing(application->mainWindows().at(2), "a window opened later");
    shot(QStringLiteral("new-window"), application->mainWindows().at(2));

    // The settings that go to the database take no edit either.
    openSettingsWindow(model());
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    waitUntil([&] { return settings->isVisible(); });
    EXPECT_TRUE(settings->findChild<SavingStoppedBar *>()->isVisible());
    auto *tabs = settings->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_TRUE(tabs->widget(0)->isEnabled()) << "the appearance is kept in the preferences";
    for (int index = 1; index < tabs->count(); ++index) {
        EXPECT_FALSE(tabs->widget(index)->isEnabled()) << tabs->tabText(index).toStdString();
    }
    shot(QStringLiteral("settings"), settings);
    settings->close();

    // Quit from the bar ends at once: nothing waits to be saved.
    runSync(model()->settle());
    click(application->mainWindows().at(0)->savingStoppedBar()->quitButton());
    waitUntil([&] { return application->mainWindows().isEmpty(); });
    EXPECT_EQ(application->quitSavingSheet(), nullptr);
    application.reset();
    window = nullptr;
    drainEvents();

    // The library put in place was never written into.
    SQLite::Database reopened(databasePath().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(reopened.execAndGet("PRAGMA integrity_check").getString(), "ok");
    SQLite::Statement names(reopened, "SELECT name FROM folders ORDER BY name");
    QStringList folders;
    while (names.executeStep()) {
        folders.append(QString::fromStdString(names.getColumn(0).getString()));
    }
    EXPECT_EQ(folders, QStringList{QStringLiteral("Restored")});
    EXPECT_EQ(reopened.execAndGet("SELECT COUNT(*) FROM apps").getInt64(), 0);
}

// An App Store that takes connections and never answers, met in the window:
// once the first attempt of a search has timed out the capsule says so and
// that the program keeps trying, and the alert says the App Store is not
// answering, before any keyword failed; the alert comes once, also with
// Refresh All pressed while the start's automatic pass runs; and every pass's
// capsule counts the keywords that failed.
TEST_F(EndToEnd, FailuresOfASilentAppStore)
{
    road = QStringLiteral("silent");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    const QUuid appID = model()->selectedApp()->id;

    enum class Pass { add, refreshAllBesideTheStart, refreshAllAfterTheFirstFailure, theStart };
    enum class Silent { everything, firstTwoTerms };
    const StubResponse hang{200, {}, {}, true};
    const StubResponse cut = StubResponse::misbehaving(Misbehaviour::closeWithoutAnswer);
    const QString silentText = QStringLiteral("The App Store is not answering. Still trying\u2026");
    const QString updating = QStringLiteral("Updating keywords\u2026");
    const QString oneFailed = QStringLiteral(" \u00B7 1 failed");
    const QString twoFailed = QStringLiteral(" \u00B7 2 failed");
    const QString timedOut = QStringLiteral("The App Store is not answering. ")
                             + errorDescription(HttpTransportError(HttpTransportError::Kind::TimedOut, {}));
    const QString lost = errorDescription(HttpTransportError(HttpTransportError::Kind::ConnectionLost, {}));
    // A request held unanswered times out as soon as it is held, through the
    // transport's own idle time-out; the model's idle limit outlasts any wait.
    const Duration heldOnly(2 * hungAfter);
    standIn.appStore.timeOutHeldRequestsIn(&HttpTransport::shared());
    standIn.appStoreWeb.timeOutHeldRequestsIn(&HttpTransport::shared());
    const struct {
        const char *name;
        Pass pass;
        Silent silent;
        StubResponse reply;        // what the silent requests get
        Duration timeout;          // the model's request time-out
        QString alert;             // the one alert
        QStringList capsule;       // texts the capsule must show, in order
    } cases[] = {
        {"an add of five keywords, the App Store silent", Pass::add, Silent::everything, hang, heldOnly, timedOut,
         {silentText, silentText + oneFailed, silentText + twoFailed}},
        {"Refresh All while the start's automatic pass runs, the App Store silent", Pass::refreshAllBesideTheStart,
         Silent::everything, hang, heldOnly, timedOut,
         {silentText, silentText + oneFailed, silentText + twoFailed}},
        // Refresh All tries again the keyword the automatic pass failed:
        // still counted while it is tried.
        {"Refresh All once the start's automatic pass told its first failure, the App Store silent",
         Pass::refreshAllAfterTheFirstFailure, Silent::everything, hang, heldOnly, timedOut,
         {silentText, silentText + oneFailed, silentText + twoFailed}},
        // Cut at once, so the answered searches keep the program's own time-out.
        {"the start's automatic pass, the first two keywords unanswered", Pass::theStart, Silent::firstTwoTerms, cut,
         Duration(30'000), lost,
         {silentText, silentText + oneFailed, silentText + twoFailed,
          updating + twoFailed}},
    };

    // Terms in the order they were first searched.
    QStringList terms;
    Silent silent = Silent::everything;
    bool silenced = false;
    StubResponse reply = hang;
    standIn.faultFor = [&](const char *, const RecordedRequest &request) -> std::optional<StubResponse> {
        const QString path = request.path();
        if (!silenced || (path != u"/search" && path != u"/lookup" && !path.endsWith(u"/iphone/search"))) {
            return std::nullopt;
        }
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        if (!term.isEmpty() && !terms.contains(term)) {
            terms.append(term);
        }
        const qsizetype turn = terms.indexOf(term);
        if (silent == Silent::everything || turn == 0 || turn == 1) {
            return reply;
        }
        return std::nullopt;
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        terms.clear();
        silent = c.silent;
        silenced = true;
        reply = c.reply;
        if (c.pass != Pass::add) {
            // A new start of the program, its model's time-out set before it starts.
            runSync(model()->settle());
            application.reset();
            window = nullptr;
            drainEvents();
            StartOptions options;
            options.makeModel = [timeout = c.timeout] {
                auto made = AppModel::live();
                made->appleClient().setRequestTimeout(timeout);
                return made;
            };
            start(std::move(options));
        } else {
            model()->appleClient().setRequestTimeout(c.timeout);
        }

        // What the user reads: the capsule's texts, in order, and the alerts.
        QStringList capsule;
        int failedWhenSilentFirstShown = -1;
        QStringList alerts;
        QList<int> failedWhenAlerted;
        const auto failed = [&] { return int(model()->failedKeywordRefreshes().size()); };
        const auto noteCapsule = [&] {
            KeywordsView *view = workspace() ? workspace()->keywordsView() : nullptr;
            const QString text = view ? view->loadingMessage() : QString();
            if (!text.isEmpty() && (capsule.isEmpty() || capsule.last() != text)) {
                capsule.append(text);
                if (text == silentText && failedWhenSilentFirstShown < 0) {
                    failedWhenSilentFirstShown = failed();
                }
            }
        };
        const QObject context;
        const auto noteAlert = [&] {
            if (const auto message = model()->errorMessage()) {
                alerts.append(*message);
                failedWhenAlerted.append(failed());
            }
        };
        QObject::connect(model(), &AppModel::errorMessageChanged, &context, noteAlert);
        // The start's pass may have said it already: at its first time-out.
        noteAlert();
        if (c.pass != Pass::add) {
            // The app again, from the sidebar, while the start's pass runs.
            QTreeView *apps = window->sidebar()->list();
            QTest::mouseClick(apps->viewport(), Qt::LeftButton, {},
                              apps->visualRect(window->sidebar()->indexOfApp(appID)).center());
            // Its rows shown, read off the window's thread.
            waitUntil([&] {
                return workspace() != nullptr && workspace()->keywordsView() != nullptr && !model()->isLoadingSelection();
            });
        }
        // Read after the table's own capsule has followed the change.
        QObject::connect(model(), &AppModel::refreshStatesChanged, &context, noteCapsule);
        QObject::connect(model(), &AppModel::isAppStoreNotAnsweringChanged, &context, noteCapsule);
        QObject::connect(model(), &AppModel::isLoadingSelectionChanged, &context, noteCapsule);
        noteCapsule();

        if (c.pass == Pass::add) {
            click(child<QPushButton>(window, QStringLiteral("addKeywordsButton")));
            AddKeywordsView *sheet = workspace()->addKeywordsSheet();
            ASSERT_NE(sheet, nullptr);
            QTest::keyClicks(sheet->field(), QStringLiteral("one, two, three, four, five"));
            click(sheet->addButton());
        }
        if (c.pass != Pass::theStart) {
            // Said long before the first keyword fails, by the capsule no
            // later than by the alert.
            waitUntil([&] { return capsule.contains(silentText) || !alerts.isEmpty(); });
            waitUntil([&] { return !alerts.isEmpty(); });
            EXPECT_TRUE(capsule.contains(silentText)) << "the alert came first";
            shot(QStringLiteral("not-answering"));
        }
        const auto refreshAll = [&] {
            for (QAction *action : child<QToolButton>(window, QStringLiteral("moreMenu"))->menu()->actions()) {
                if (action->text() == QLatin1String("Refresh All")) {
                    action->trigger();
                    return;
                }
            }
            FAIL() << "no Refresh All";
        };
        if (c.pass == Pass::refreshAllBesideTheStart) {
            refreshAll();
        }
        waitUntil([&] { return !alerts.isEmpty(); });
        shot(QStringLiteral("alert"));
        if (c.pass == Pass::refreshAllAfterTheFirstFailure) {
            dismissAlert();
            refreshAll();
        }
        runSync(model()->settle());
        drainEvents();

        EXPECT_EQ(alerts, QStringList{c.alert});
        if (c.pass == Pass::add) {
            EXPECT_EQ(failedWhenSilentFirstShown, 0) << "not said before a keyword failed";
            EXPECT_EQ(failedWhenAlerted, QList<int>{0}) << "not said at the first time-out";
        }
        // The shown texts, in order, among others.
        qsizetype from = 0;
        for (const QString &text : c.capsule) {
            from = capsule.indexOf(text, from);
            EXPECT_GE(from, 0) << text.toStdString() << " not in " << capsule.join(u'|').toStdString();
            from = std::max<qsizetype>(from, 0);
        }
        // Nothing was measured again: no failure leaves the count.
        int counted = 0;
        static const QRegularExpression failedCount(QStringLiteral(" \u00B7 (\\d+) failed$"));
        for (const QString &text : capsule) {
            const auto match = failedCount.match(text);
            const int now = match.hasMatch() ? match.captured(1).toInt() : 0;
            EXPECT_GE(now, counted) << capsule.join(u'|').toStdString();
            counted = now;
        }
        EXPECT_FALSE(workspace()->keywordsView()->isLoadingCapsuleShown());
        if (c.pass != Pass::refreshAllAfterTheFirstFailure) {
            ASSERT_NE(alert(), nullptr);
            EXPECT_EQ(alert()->informativeText(), c.alert);
            dismissAlert();
        }
        EXPECT_EQ(alert(), nullptr);
        silenced = false;
    }
}
