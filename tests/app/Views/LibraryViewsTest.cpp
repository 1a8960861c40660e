// The library's views in the real main window: home, the sidebar, the add-app
// sheet, the folder editor, the keyword workspace with its popover and
// sheets, the ratings mode, the settings window and an alert.
#include "Model/Json.h"
#include "ProgramWindowFixture.h"

#include "Platform/Defaults.h"
#include "Platform/Notifications.h"
#include "Storage/DatabaseStore.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/AddAppView.h"
#include "Shell/Application.h"
#include "Shell/FolderEditorView.h"
#include "Shell/MainWindow.h"
#include "Shell/SidebarView.h"
#include "Widgets/WriteWaitNotice.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordDetailView.h"
#include "Workspace/KeywordFilterPopover.h"
#include "Workspace/KeywordTableModel.h"
#include "Workspace/KeywordsView.h"
#include "Workspace/NotesEditorView.h"

#include "ServiceReplies.h"

#include <SQLiteCpp/Database.h>

#include <QLineEdit>
#include <QMenuBar>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

using namespace obrel;
using namespace obrel::test;

namespace {

// Brings one view at a time into a known state inside the real main window and hands it to
// checkView, which is told the view's name and the state's. A test seeds what it needs through the
// model and stubs the service replies, then opens the window and drives the view by clicks, keys,
// signals or model calls. Asynchronous model calls go through runSync, and drainEvents lets queued
// work run before the next step. Sheets are closed before the next one opens.
class LibraryViewsTest : public ProgramWindowTest {
protected:
    // Asked for afresh at each use: tests call it once an app is selected and assert that it is
    // not null before they rely on it.
    AppWorkspaceView *workspace() const { return window->workspace(); }
};

// Search results whose names and sellers run long, as some App Store names do.
StubResponse longNamedResults()
{
    nlohmann::json results = nlohmann::json::array();
    // One short name beside two long ones, so that a row that fits and rows that must elide or
    // wrap show together.
    const char *names[] = {
        "Focus Flow",
        "Deep Focus Timer & Pomodoro Study Planner for Students, Teams and Remote Workers",
        "Calm: Sleep, Meditation & Breathing Exercises with Nature Sounds and Stories",
    };
    const char *sellers[] = {"Obrel Demo", "Mindful Productivity Laboratories International Holdings GmbH & Co. KG",
                             "Quiet Studio"};
    // Names and sellers are paired by index, so both arrays need an entry for each pass; the ids
    // run from 4000 to 4002.
    for (int i = 0; i < 3; ++i) {
        nlohmann::json result = appResult(4000 + i, names[i]);
        // Set after appResult has built the entry, so these values replace whatever it put under
        // the same keys.
        result["sellerName"] = sellers[i];
        result["averageUserRating"] = 4.5;
        result["userRatingCount"] = 1200;
        results.push_back(result);
    }
    return StubResponse::json(resultsBody(results));
}

} // namespace

TEST_F(LibraryViewsTest, HomeSidebarAndTheirSheets)
{
    const TrackedApp focus = addAppWithKeywords(QStringLiteral("Focus Flow"), {});
    addAppWithKeywords(QStringLiteral("Sleep Sounds: White Noise & Rain for a Calm Night"), {});
    runSync(model->createFolderAsync(QStringLiteral("Games & Puzzles"), FolderColor::mint));
    // Needs the folder from the line above to be in the model already: value(0) on an empty list
    // gives a default folder instead of failing.
    runSync(model->moveAppAsync(focus.id, model->folders().value(0).id));
    runSync(model->reloadLibraryAsync());
    openWindow();
    checkView(window.data(), QStringLiteral("home"), QStringLiteral("library"));

    // The stub has to stand before the first key is typed, since typing is what sets off the
    // search.
    on(QStringLiteral("/search"), [](const RecordedRequest &) { return longNamedResults(); });
    window->showAddAppSheet();
    AddAppView *sheet = window->addAppSheet();
    ASSERT_NE(sheet, nullptr);
    checkView(window.data(), sheet, QStringLiteral("add app"), QStringLiteral("empty"));
    QTest::keyClicks(sheet->searchField(), QStringLiteral("focus"));
    // The results arrive asynchronously. A visible area alone could still be without its rows, so
    // the wait also asks for at least three tool buttons, in step with the three stubbed results.
    waitUntil([&] { return sheet->resultsArea()->isVisible() && sheet->findChildren<QToolButton *>().size() >= 3; });
    drainEvents();
    checkView(window.data(), sheet, QStringLiteral("add app"), QStringLiteral("long results"));
    sheet->close();
    drainEvents();

    window->sidebar()->newFolderButton()->click();
    FolderEditorView *editor = window->sidebar()->folderEditor();
    ASSERT_NE(editor, nullptr);
    checkView(window.data(), editor, QStringLiteral("folder editor"), QStringLiteral("empty name"));
    QTest::keyClick(editor, Qt::Key_Escape);
    drainEvents();
}

// While its write waits behind another program's lock, and once that lock
// outlasts the wait and the save fails, the folder editor says so below its
// fields and grows to keep them whole.
TEST_F(LibraryViewsTest, FolderEditorWhileItsWriteWaits)
{
    // The waiting case runs first, with the store's normal lock wait; only the failing case
    // shortens it.
    const struct {
        const char *state;
        bool fails;
    } cases[] = {
        {"write waits", false},
        {"save failed", true},
    };
    // With a delay of 1 ms the notice appears almost as soon as the write starts to wait. The
    // setting is static and outlives this test's objects, so the last line puts the default back.
    WriteWaitNotice::setDelay(std::chrono::milliseconds(1));
    openWindow();
    // A second connection to the model's own database file plays the other program. OPEN_READWRITE
    // does not create a file, so the database must exist by now.
    SQLite::Database other(dir.filePath(QStringLiteral("workspace.sqlite")).toStdString(), SQLite::OPEN_READWRITE, 60'000);
    DatabaseStore &store = model->database();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        if (c.fails) {
            // Must be set before the save is clicked: the write then gives up after 200 ms and the
            // failure can be checked without a long wait.
            store.setLockWait(std::chrono::milliseconds(200));
        }
        // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would take no lock until its
        // first statement, and the save would go straight through.
        other.exec("BEGIN IMMEDIATE");
        window->sidebar()->newFolderButton()->click();
        // The editor may be deleted once it closes. A QPointer turns null then, which the wait at
        // the end of the loop relies on.
        QPointer<FolderEditorView> editor = window->sidebar()->folderEditor();
        ASSERT_NE(editor, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(editor, int(hungAfter.count())));
        editor->nameField()->setText(QStringLiteral("Games & Puzzles"));
        editor->saveButton()->click();
        auto *notice = editor->writeWaitNotice();
        // The notice can already be visible while the write waits, so visibility would not prove
        // the failure; that case waits for showsFailure instead.
        if (c.fails) {
            waitUntil([&] { return notice->showsFailure(); });
        } else {
            waitUntil([&] { return notice->isVisible(); });
        }
        drainEvents();
        checkView(window.data(), editor, QStringLiteral("folder editor"), QString::fromLatin1(c.state));
        // Releases the lock only after the check. In the first case the pending save can now
        // finish and the editor closes by itself; in the second the save has already failed, so
        // the editor has to be dismissed below.
        other.exec("COMMIT");
        if (c.fails) {
            // Undoes what the failing case changed: the store's lock wait, the error message left
            // in the model and the editor still open.
            store.setLockWait(std::chrono::milliseconds(DatabaseStore::lockWaitMilliseconds));
            model->clearErrorMessage();
            editor->reject();
        }
        // Deleted and merely hidden both count as closed.
        waitUntil([&] { return !editor || !editor->isVisible(); });
        drainEvents();
    }
    WriteWaitNotice::setDelay(WriteWaitNotice::defaultDelay);
}

TEST_F(LibraryViewsTest, KeywordWorkspaceAndItsSheets)
{
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
        return chartReply({"Habit Tracker", "Mood Journal", "Water Reminder"});
    });
    // Answers each search from its own term. FullyDecoded undoes percent-encoding, so
    // "mood%20journal" reaches the reply as "mood journal".
    on(QStringLiteral("/search"), [](const RecordedRequest &request) {
        const QString term = QUrlQuery(request.url).queryItemValue(QStringLiteral("term"), QUrl::FullyDecoded);
        return searchReplyOf(40, 7000, term.toStdString());
    });
    // A keyword and a note too long for their cells, read whole in the tip.
    const QString longKeyword = QStringLiteral("mindful breathing exercises for deep focus and calm sleep at night");
    QList<Measured> measured = realisticKeywords();
    measured.append({longKeyword, 50, 40, 5, QStringLiteral("Good Target"), 20,
                     QStringLiteral("Try it in the subtitle after the spring release, then compare the ranking")});
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), measured);
    openWindow();
    runSync(model->selectAppAsync(app.id));
    drainEvents();
    ASSERT_NE(workspace(), nullptr);
    ASSERT_NE(workspace()->keywordsView(), nullptr);
    checkView(window.data(), QStringLiteral("keywords"), QStringLiteral("with rows"));

    workspace()->toggleFilters();
    KeywordFilterPopover *popover = workspace()->filterPopover();
    ASSERT_NE(popover, nullptr);
    // The popover sits in a top-level window of its own, so that window is what gets checked and
    // closed.
    checkView(window.data(), popover->window(), QStringLiteral("filter popover"), QStringLiteral("no filters"));
    popover->window()->close();
    drainEvents();

    Notifications::defaultCenter().post(Notifications::addKeywords);
    AddKeywordsView *adding = workspace()->addKeywordsSheet();
    ASSERT_NE(adding, nullptr);
    // Exactly three rows, one for each name in the stubbed chart; changing that list means
    // changing this number.
    waitUntil([&] { return adding->suggestionRows().size() == 3; });
    checkView(window.data(), adding, QStringLiteral("add keywords"), QStringLiteral("suggestions"));
    // A category whose name carries an "&", chosen from the menu.
    for (QAction *action : adding->categoryButton()->menu()->actions()) {
        // Matching on "Drink" alone keeps the test independent of how the ampersand is written in
        // the action's text.
        if (action->text().contains(QStringLiteral("Drink"))) {
            action->trigger();
            break;
        }
    }
    drainEvents();
    checkView(window.data(), adding, QStringLiteral("add keywords"), QStringLiteral("category with ampersand"));
    adding->reject();
    drainEvents();

    KeywordsView *keywords = workspace()->keywordsView();
    // The table may order its rows differently from the model, so the row is looked up by the
    // keyword's id.
    const int row = keywords->tableModel()->rowOf(model->keywords().back().id);
    // Emitting the table's signal takes the place of a gesture on the row. The sheet must exist by
    // the time emit returns, as it is read on the next line.
    emit keywords->table()->detailRequested(row);
    KeywordDetailView *detail = workspace()->detailSheet();
    ASSERT_NE(detail, nullptr);
    drainEvents();
    checkView(window.data(), detail, QStringLiteral("keyword detail"), QStringLiteral("measured"));
    detail->close();
    drainEvents();

    emit keywords->table()->notesRequested(row);
    NotesEditorView *notes = workspace()->notesSheet();
    ASSERT_NE(notes, nullptr);
    checkView(window.data(), notes, QStringLiteral("notes"), QStringLiteral("with a note"));
    notes->close();
    drainEvents();

    // Relies on the long keyword seeded above being in the model, because the found iterator is
    // dereferenced directly.
    emit keywords->table()->notesRequested(keywords->tableModel()->rowOf(
        std::find_if(model->keywords().cbegin(), model->keywords().cend(),
                     [&](const TrackedKeyword &k) { return k.text == longKeyword; })->id));
    notes = workspace()->notesSheet();
    ASSERT_NE(notes, nullptr);
    checkView(window.data(), notes, QStringLiteral("notes"), QStringLiteral("long keyword"));
    notes->close();
    drainEvents();
}

// A temporary app shows its banner over the table; checkView switches the
// scheme from light to dark while it shows.
TEST_F(LibraryViewsTest, TemporaryAppKeywordsWithItsBanner)
{
    const TrackedApp app = addAppWithKeywords(QString(), realisticKeywords(), TrackedAppKind::temporary);
    openWindow();
    runSync(model->selectAppAsync(app.id));
    drainEvents();
    ASSERT_NE(workspace(), nullptr);
    ASSERT_NE(workspace()->keywordsView(), nullptr);
    // Found by its object name, so that the check below cannot pass on a table without its banner.
    ASSERT_NE(workspace()->keywordsView()->findChild<QWidget *>(QStringLiteral("temporaryAppBanner")), nullptr);
    checkView(window.data(), QStringLiteral("keywords"), QStringLiteral("temporary app"));
}

TEST_F(LibraryViewsTest, RatingsWithHistory)
{
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), {});
    const QDateTime now = clock.now();
    // Sixty daily captures, oldest first. Day 59 gives n = 0 and 18400 ratings; day 0 gives n = 59
    // and 18400 + 59 * 37 = 20583, with an average of 4.41 + 0.177 = 4.587.
    for (int day = 59; day >= 0; --day) {
        const int n = 59 - day;
        capture(app, "US", now.addDays(-day), 18400 + n * 37, 4.41 + n * 0.003);
        // True for days 58, 55 and so on down to 1: GB gets 20 captures with gaps between them,
        // the newest a day old.
        if (day % 3 == 1) {
            capture(app, "GB", now.addDays(-day), 4200 + n * 9, 4.38 + n * 0.0025);
        }
    }
    for (const char *code : {"DE", "CA", "AU", "FR", "JP", "NL", "SE", "BR", "NZ", "IS"}) {
        // One capture an hour old for each code, with no history behind it. The hash only spreads
        // the counts, between 100 and 3099.
        capture(app, code, now.addSecs(-3600), 100 + qHash(QByteArray(code)) % 3000, 4.2);
    }
    openWindow();
    runSync(model->selectAppAsync(app.id));
    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    drainEvents();
    checkView(window.data(), QStringLiteral("ratings"), QStringLiteral("with history"));
}

TEST_F(LibraryViewsTest, SettingsTabsAndAnAlert)
{
    openWindow();
    openSettingsWindow(model.get());
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    auto *tabs = settings->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    // Goes by the tab count and uses each tab's text as the state name, so an added tab is checked
    // without a change here.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        drainEvents();
        checkView(nullptr, settings, QStringLiteral("settings"), tabs->tabText(i));
    }
    settings->close();
    drainEvents();

    // Handing the model an exception directly raises the alert without any request having to fail.
    model->present(std::runtime_error("The App Store search did not answer in time. Check your connection and try again."));
    drainEvents();
    ASSERT_NE(window->errorAlert(), nullptr);
    checkView(window.data(), window->errorAlert(), QStringLiteral("alert"), QStringLiteral("error"));
}
