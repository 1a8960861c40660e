/*
 * Drives the shell from outside, through key presses, clicks and preference changes, and checks
 * what comes back in the widgets, the model and the library file. A typical test starts the
 * program with a window, puts folders and apps straight into the model's database, reloads the
 * library so that the sidebar shows them, acts on a widget and then waits for the model to follow.
 * The waiting matters because model work ends in a later turn of the event loop. An answer to a
 * modal question is queued before the step that asks it, and a box left unanswered stays open
 * without blocking the test. Pages opened and requests sent are read back from the fixture's
 * opener and loopback server.
 */
#include "ShellFixture.h"

#include "PageEditor/AppStorePageView.h"
// The page view's inline getters need these.
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "Platform/Notifications.h"
#include "Platform/Updater.h"
#include "Platform/UserFacingError.h"
#include "Pricing/PriceLocalizeView.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Widgets/BusyButton.h"
#include "Shell/FolderEditorView.h"
#include "Shell/HomeView.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/SidebarView.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"
#include "Workspace/AppWorkspaceView.h"
#include "WidgetQueries.h"

#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QTreeView>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

using namespace obrel;
using namespace obrel::test;

namespace {

// Looks through all descendants of the window, since findChildren is recursive, so it does not
// matter which menu or widget owns the action. Without a match it returns null, which the updater
// test asserts against before it uses the result.
QAction *findAction(QWidget *window, const QString &objectName)
{
    for (QAction *action : window->findChildren<QAction *>()) {
        if (action->objectName() == objectName) {
            return action;
        }
    }
    return nullptr;
}

} // namespace

// Starts without a window, so that what exists before the model can be told from what the first
// window brings. The fixture counts its makeModel calls in modelsMade: opening the first window
// takes it to 1, and the second window and the settings window must leave it there.
TEST_F(ShellTest, StartsPreferencesUpdaterAndAnalyticsBeforeTheOneModel)
{
    // Tearing the application down while its start-up dataset request is in
    // flight corrupts the heap inside the curl transport's cancellation.
    defaults->setAnalyticsEnabled(false);
    application = startApplication(options(false));
    // Everything but the model is ready before the first window.
    EXPECT_FALSE(application->hasModel());
    ASSERT_NE(analyticsClient(), nullptr);
    // The opt-out was written to the preferences before the start, so this holds when the client
    // takes its setting from them as the program starts.
    EXPECT_TRUE(analyticsClient()->isOptedOut());
    EXPECT_FALSE(application->updater().canCheckForUpdates()) << "disabled until the updater reports";

    MainWindow *first = application->openMainWindow();
    EXPECT_EQ(modelsMade, 1);
    MainWindow *second = application->openMainWindow();
    EXPECT_EQ(modelsMade, 1) << "one model for every window";
    EXPECT_EQ(first->model(), second->model());
    openSettingsWindow(application->model());
    EXPECT_EQ(modelsMade, 1);

    QAction *check = findAction(first, QStringLiteral("checkForUpdatesAction"));
    ASSERT_NE(check, nullptr);
    // The disabled state is checked before waitUntil lets events run; the other way round, the
    // updater could already have reported and the action would be enabled.
    EXPECT_FALSE(check->isEnabled());
    waitUntil([&] { return check->isEnabled(); });
    EXPECT_EQ(first->size(), QSize(1400, 820));
    EXPECT_EQ(first->minimumSize(), QSize(1180, 590));
}

// The folder goes into the database behind the model's back, so a sidebar can show it after a new
// load of the library and not before. The library has no apps here, so a row count of 1 means that
// the folder has arrived.
TEST_F(ShellTest, EveryWindowRunsTheStartUpLoadWhenItAppears)
{
    MainWindow *first = startWithWindow();
    EXPECT_EQ(first->detail(), MainWindow::Detail::home);
    application->model()->database().createFolder(QStringLiteral("Later"), FolderColor::red);
    // The spy is attached after the first window's load has finished and before the second window
    // opens, so a change it counts belongs to the second load, even one that starts inside
    // openMainWindow.
    QSignalSpy loading(application->model(), &AppModel::isLoadingChanged);
    MainWindow *second = application->openMainWindow();
    waitUntil([&] { return loading.count() > 0; });
    // The second window's load re-read the library for both windows.
    waitUntil([&] { return second->sidebar()->rows()->rowCount() == 1 && first->sidebar()->rows()->rowCount() == 1; });
}

TEST_F(ShellTest, AppearanceAndFontSizeReachOpenWindowsAtOnce)
{
    MainWindow *window = startWithWindow();
    defaults->setAppearance(QStringLiteral("dark"));
    // The theme and the application's palette must have changed by the time the setter returns;
    // the window's own palette is checked after pending events have run.
    EXPECT_TRUE(Theme::isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), Theme::color(NamedColor::windowBackground, ColorScheme::dark));
    drainEvents();
    EXPECT_EQ(window->palette().color(QPalette::Window), Theme::color(NamedColor::windowBackground, ColorScheme::dark));
    saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("main-window-dark"));

    // The font check below turns points into pixels at 96 dots per inch: 9.75 points times 96 / 72
    // gives 13. So the 40 must arrive in the window's property while the application's font stays
    // at 13, give or take half a pixel.
    defaults->setFontSize(40);
    EXPECT_EQ(window->property("appInterfaceFontSize").toReal(), 40.0);
    // Kept and handed on, it scales no view.
    EXPECT_NEAR(QApplication::font().pointSizeF() * 96.0 / 72.0, 13.0, 0.5);

    // Matching is exact: "Dark" follows the desktop.
    defaults->setAppearance(QStringLiteral("Dark"));
    EXPECT_EQ(Theme::scheme(), Theme::desktopScheme());
    // Besides checking the way back from dark, this leaves the theme light and at size 13. The
    // theme is reached through static calls and is not part of the fixture, so a later test in the
    // same process would meet whatever is set here.
    defaults->setAppearance(QStringLiteral("light"));
    defaults->setFontSize(13);
    EXPECT_FALSE(Theme::isDark());
}

TEST_F(ShellTest, ErrorAlertShowsTheMessageAndOkClearsIt)
{
    MainWindow *first = startWithWindow();
    MainWindow *second = application->openMainWindow();
    AppModel *model = application->model();
    model->present(MessageError(QStringLiteral("The disk is full.")));
    // Shown once the turn that set the message ends; one failure, one
    // alert, however many windows are open.
    waitUntil([&] { return first->errorAlert() || second->errorAlert(); });
    // Exactly one of the two must be set. Which window shows the alert is left open, so the
    // pointers are compared as booleans and not by name.
    ASSERT_NE(bool(first->errorAlert()), bool(second->errorAlert()));
    // From here on first is the window that showed the alert. The later checks rely on this, as
    // they expect the next message to appear in that same window again.
    if (second->errorAlert()) {
        std::swap(first, second);
    }
    EXPECT_EQ(first->errorAlert()->windowTitle(), "obrel");
    EXPECT_EQ(first->errorAlert()->informativeText(), "The disk is full.");
    saveTestScreenshot(first->errorAlert(), QStringLiteral("shell"), QStringLiteral("error-alert"));

    first->errorAlert()->buttons().first()->click();
    // The click is followed by a run of the event loop before the checks: the one confirmation
    // must clear the model's message and leave neither window with an alert.
    drainEvents();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_FALSE(first->errorAlert());
    EXPECT_FALSE(second->errorAlert());

    model->present(MessageError(QStringLiteral("Again.")));
    waitUntil([&] { return first->errorAlert() || second->errorAlert(); });
    ASSERT_TRUE(first->errorAlert());
    EXPECT_FALSE(second->errorAlert());
    EXPECT_EQ(first->errorAlert()->informativeText(), "Again.");
    // A failure while the alert is open joins the unread one instead of
    // replacing it; the same text twice shows once.
    model->present(MessageError(QStringLiteral("Later.")));
    // Three messages have been presented by now: Again., Later. and Again. once more. The repeat
    // adds nothing and the first keeps its place, so the alert reads Again., an empty line and
    // Later.
    model->present(MessageError(QStringLiteral("Again.")));
    drainEvents();
    EXPECT_EQ(first->errorAlert()->informativeText(), "Again.\n\nLater.");
    // Two in one turn, before any alert shows: both are said.
    first->errorAlert()->buttons().first()->click();
    // Both alerts have to be gone before the next two messages are presented; an alert still open
    // would take them in and its text would begin with the older ones.
    waitUntil([&] { return !first->errorAlert() && !second->errorAlert(); });
    model->present(MessageError(QStringLiteral("First.")));
    model->present(MessageError(QStringLiteral("Second.")));
    waitUntil([&] { return first->errorAlert() != nullptr; });
    drainEvents();
    EXPECT_EQ(first->errorAlert()->informativeText(), "First.\n\nSecond.");
}

TEST_F(ShellTest, AddKeywordsShortcutWinsOverAFocusedLineEdit)
{
    MainWindow *window = startWithWindow();
    QSignalSpy posted(&Notifications::defaultCenter(), &Notifications::posted);
    auto *field = new QLineEdit(window->detailWidget());
    field->setText(QStringLiteral("keep this"));
    // A child added to a window that is already on screen stays hidden until it is shown, and a
    // hidden field could not take the focus the test needs.
    field->show();
    QApplication::setActiveWindow(window);
    // Qt matches shortcuts against the active window, so a key pressed before the activation has
    // arrived could miss the action.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
    field->setFocus();
    // Places the cursor after two characters so that the outcome tells the two handlers apart: a
    // line edit's own Ctrl+K deletes to the end of the line and would leave "ke". With the cursor
    // at the end there would be nothing to delete and the text would prove nothing.
    field->setCursorPosition(2);
    QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.first().first().toString(), "obrel.addKeywords");
    EXPECT_EQ(field->text(), "keep this") << "the editor's own Ctrl+K must not run";

    // Ctrl+U is also an editing key in a line edit on some platforms, where it deletes the line,
    // so the text is checked again after the sheet has opened.
    QTest::keyClick(field, Qt::Key_U, Qt::ControlModifier);
    waitUntil([&] { return window->addAppSheet() != nullptr; });
    EXPECT_EQ(field->text(), "keep this");
}

// Qt does not fire a shortcut whose owning widget is hidden. Ctrl+U therefore has to belong to
// something that stays visible when the sidebar goes, or this test waits in vain for the sheet.
TEST_F(ShellTest, AddAppShortcutWorksWhileTheSidebarIsHidden)
{
    MainWindow *window = startWithWindow();
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
    window->toggleSidebar();
    ASSERT_FALSE(window->sidebar()->isVisible());
    QTest::keyClick(window, Qt::Key_U, Qt::ControlModifier);
    waitUntil([&] { return window->addAppSheet() != nullptr; });
}

TEST_F(ShellTest, ToolbarFollowsTheSelection)
{
    MainWindow *window = startWithWindow();
    AppModel *model = application->model();
    // The refresh button is dimmed through an opacity effect, so its state is read from the
    // effect: 0.38 with nothing selected, and still 0.38 once a temporary app is.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(window->refreshButton()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.38);
    EXPECT_EQ(window->sidebarButton()->toolTip(), "Hide Sidebar");
    QStringList titles;
    for (int i = 0; i < window->modePicker()->count(); ++i) {
        titles << window->modePicker()->itemText(i);
    }
    // The order counts as well as the names, because code can pick a mode by its index: the
    // price-switch tests choose index 1 and expect the ratings mode.
    EXPECT_EQ(titles, (QStringList{"Keywords", "Ratings", "Dazod Aviraruz", "App Store Page"}));

    const auto temporary = runSync(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    ASSERT_TRUE(temporary);
    waitUntil([&] { return window->detail() == MainWindow::Detail::workspace; });
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.38) << "a temporary app cannot be refreshed";
    // The dimmed button is clicked all the same, to check that the click asks the store's /lookup
    // path for nothing.
    window->refreshButton()->click();
    EXPECT_TRUE(server.requests().isEmpty() || requestsTo(QStringLiteral("/lookup")).isEmpty());

    // The workspace pane fills the detail column and puts its keyword
    // controls into the window's toolbar; the page mode shows the page editor.
    AppWorkspaceView *pane = window->workspace();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(window->detailWidget(), pane);
    // The toolbar keeps one height whatever the mode puts into it, so the
    // content below never jumps.
    auto *toolbar = window->findChild<QToolBar *>(QStringLiteral("mainToolbar"));
    ASSERT_NE(toolbar, nullptr);
    // Pending layout work has to run before the height is measured, here and before the later
    // comparisons; otherwise a height from before the change of mode could be compared.
    QCoreApplication::processEvents();
    const int toolbarHeight = toolbar->height();
    EXPECT_EQ(pane->toolbarItems()->window(), window);
    EXPECT_TRUE(pane->keywordControls()->isVisibleTo(window));
    saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("main-window-workspace"));
    runSync(model->selectModeAsync(AppModel::Mode::appStorePage));
    // The cast checks the type of the pane's content: it gives null unless the page mode has
    // really put an AppStorePageView there.
    EXPECT_NE(qobject_cast<AppStorePageView *>(pane->content()), nullptr);
    EXPECT_FALSE(pane->toolbarItems()->isVisibleTo(window));
    QCoreApplication::processEvents();
    EXPECT_EQ(toolbar->height(), toolbarHeight) << "page mode";
    runSync(model->selectModeAsync(AppModel::Mode::keywords));

    window->sidebarButton()->click();
    EXPECT_FALSE(window->isSidebarVisible());
    EXPECT_EQ(window->sidebarButton()->toolTip(), "Show Sidebar");
    window->sidebarButton()->click();

    // Home clears the model's selection as well as changing the detail column, so both are
    // checked. The toolbar is then measured once more, now that the pane's items are gone from it.
    window->homeButton()->click();
    waitUntil([&] { return window->detail() == MainWindow::Detail::home; });
    EXPECT_FALSE(model->selectedAppID());
    QCoreApplication::processEvents();
    EXPECT_EQ(toolbar->height(), toolbarHeight) << "home";
    // Without a selection there is no pane; the next selection starts afresh.
    EXPECT_EQ(window->workspace(), nullptr);
}

TEST_F(ShellTest, SidebarListsFoldersThenUnassignedAppsAndScreenshots)
{
    AppModel *probe = nullptr;
    MainWindow *window = startWithWindow();
    probe = application->model();
    DatabaseStore &store = probe->database();
    const AppFolder work = store.createFolder(QStringLiteral("Work"), FolderColor::green);
    store.createFolder(QStringLiteral("Empty"), FolderColor::pink);
    const TrackedApp inFolder = store.addApp(appleApp(11, "Filed App"),
                                             ApplePlatform::iPad, Storefront::unitedStates());
    store.addApp(appleApp(12, "Loose App"), ApplePlatform::mac, Storefront::unitedStates());
    // The app is moved before the reload, so one load brings the sidebar its final shape: Work
    // with Filed App under it, Empty without children, and Loose App, which makes three rows at
    // the top level.
    store.moveApp(inFolder.id, work.id);
    runSync(probe->reloadLibraryAsync());

    QStandardItemModel *rows = window->sidebar()->rows();
    ASSERT_EQ(rows->rowCount(), 3);
    // Folders in the store's order (sort order, then name), then loose apps.
    EXPECT_EQ(rows->item(0)->text(), "Work");
    // Sorted by name alone, Empty would stand before Work, so this pair shows that the store's
    // sort order comes first.
    EXPECT_EQ(rows->item(1)->text(), "Empty");
    ASSERT_EQ(rows->item(0)->rowCount(), 1);
    EXPECT_EQ(rows->item(0)->child(0)->text(), "Filed App");
    EXPECT_EQ(rows->item(1)->rowCount(), 0);
    EXPECT_EQ(rows->item(2)->text(), "Loose App");

    window->sidebar()->list()->expand(rows->index(0, 0));
    saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("main-window-library"));
    // Expansion survives a reload.
    runSync(probe->reloadLibraryAsync());
    // The folder's row is looked up again by its id, as an index taken before the reload need not
    // point to the same row afterwards.
    EXPECT_TRUE(window->sidebar()->list()->isExpanded(window->sidebar()->indexOfFolder(work.id)));

    QMenu *menu = window->sidebar()->makeAppMenu(probe->apps().last(), window);
    const QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Move to Folder");
    QStringList targets;
    for (QAction *action : actions[0]->menu()->actions()) {
        targets << action->text();
    }
    EXPECT_EQ(targets, (QStringList{"Unassigned", "Work", "Empty"}));
    // Index 1 is Work, since Unassigned takes index 0. The move finishes later, so the test waits
    // for the folder id; the size check in that wait also keeps last() from being called on an
    // empty list.
    actions[0]->menu()->actions()[1]->trigger();
    waitUntil([&] { return probe->apps().size() == 2 && probe->apps().last().folderID == work.id; });
    // The menu was made with the window as its parent and would otherwise live as long as the
    // window does.
    delete menu;
}

TEST_F(ShellTest, DeleteConfirmationsActOnWhatTheyNamed)
{
    MainWindow *window = startWithWindow();
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    const AppFolder folder = store.createFolder(QStringLiteral("Old"), FolderColor::red);
    const TrackedApp doomed = store.addApp(appleApp(21, "Doomed"), ApplePlatform::iPhone,
                                           Storefront::unitedStates());
    const TrackedApp kept = store.addApp(appleApp(22, "Kept"), ApplePlatform::iPhone,
                                         Storefront::unitedStates());
    runSync(model->reloadLibraryAsync());

    // Cancel leaves the library alone.
    ModalSeam::answerNext(QStringLiteral("Cancel"));
    window->sidebar()->confirmDeleteApp(doomed);
    drainEvents();
    EXPECT_EQ(model->apps().size(), 2);

    // The confirmation stays open while the selection moves to another app;
    // "Delete" still removes the app it named.
    window->sidebar()->confirmDeleteApp(doomed);
    // confirmDeleteApp has returned and its box is still open, which lets the test move the
    // selection before it answers. A deletion that went by the current selection would remove Kept
    // here.
    ASSERT_EQ(ModalSeam::openMessageBoxes().size(), 1);
    QMessageBox *box = ModalSeam::openMessageBoxes().first();
    EXPECT_EQ(box->text(), "Delete App?");
    EXPECT_EQ(box->informativeText(), "This permanently removes Doomed, its keywords, ratings, competitors, pricing data, "
                                      "drafts, and locally recorded history.");
    runSync(model->selectAppAsync(kept.id));
    // The button is found by its text, because the order of a message box's buttons depends on the
    // platform's style.
    for (QAbstractButton *button : box->buttons()) {
        if (button->text() == QLatin1String("Delete")) {
            button->click();
        }
    }
    waitUntil([&] { return model->apps().size() == 1; });
    EXPECT_EQ(model->apps().first().id, kept.id);
    EXPECT_EQ(model->selectedAppID(), kept.id);

    ModalSeam::answerNext(QStringLiteral("Delete"));
    window->sidebar()->confirmDeleteFolder(folder);
    waitUntil([&] { return model->folders().isEmpty(); });
    const ModalQuestion asked = ModalSeam::askedQuestions().last();
    EXPECT_EQ(asked.title, "Delete Folder?");
    EXPECT_EQ(asked.message, "Apps in this folder will move to the unassigned Apps section.");
}

// What a label shows: its text as written, or, read as markup, something else.
static bool showsAsWritten(const QLabel *label)
{
    // An AutoText label is read as markup when Qt::mightBeRichText says so: "Work & Play" passes,
    // "<b>Bold</b>" does not. A label set to RichText or MarkdownText fails whatever its text is,
    // and a PlainText one passes.
    return label->textFormat() == Qt::PlainText
           || (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text()));
}

// Gives back the offending texts joined together, so that a failed comparison with the empty
// string prints them. It looks at labels below root that have a text; root itself and text painted
// without a QLabel, such as rows in a tree, are outside its reach, which is why the tool tip is
// checked separately.
static QString labelsNotAsWritten(const QWidget *root)
{
    QStringList texts;
    for (const QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->text().isEmpty() && !showsAsWritten(label)) {
            texts << label->text();
        }
    }
    return texts.join(QStringLiteral(" | "));
}

// Names from the store and services' messages that look like markup are shown
// as written in every confirmation, alert, label and tool tip.
TEST_F(ShellTest, NamesAndMessagesThatLookLikeMarkupShowAsWritten)
{
    MainWindow *window = startWithWindow();
    AppModel *model = application->model();
    const QString name = QStringLiteral("<b>Bold</b> Photo <i>Editor</i>");
    const TrackedApp app = model->database().addApp(appleApp(31, name), ApplePlatform::iPhone,
                                                    Storefront::unitedStates());
    runSync(model->reloadLibraryAsync());
    runSync(model->selectAppAsync(app.id));
    drainEvents();
    EXPECT_EQ(labelsNotAsWritten(window), QString());

    window->sidebar()->confirmDeleteApp(app);
    ASSERT_EQ(ModalSeam::openMessageBoxes().size(), 1);
    QMessageBox *box = ModalSeam::openMessageBoxes().first();
    drainEvents();
    EXPECT_TRUE(box->informativeText().contains(name));
    EXPECT_EQ(labelsNotAsWritten(box), QString());
    // The box is closed without an answer, so the app stays in the library and its row is still
    // there for the tool tip check at the end.
    box->close();
    drainEvents();

    model->present(MessageError(QStringLiteral("The service answered <b>403</b>: <a href=\"x\">details</a>")));
    waitUntil([&] { return window->errorAlert() != nullptr; });
    drainEvents();
    EXPECT_EQ(labelsNotAsWritten(window->errorAlert()), QString());
    window->errorAlert()->buttons().first()->click();
    drainEvents();

    // The sidebar row's tool tip.
    QTreeView *list = window->sidebar()->list();
    // Searches the whole tree from the first row, as an app may lie below a folder, and compares
    // the name exactly, tags included. A row that had altered the name for display would not be
    // found.
    const QModelIndexList rows = list->model()->match(list->model()->index(0, 0), Qt::DisplayRole, name, 1,
                                                      Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(rows.size(), 1);
    const QRect row = list->visualRect(rows.first());
    // The help event is sent by hand, which spares the test the hover delay. It carries the same
    // point twice, in the viewport's coordinates and in the screen's.
    QHelpEvent help(QEvent::ToolTip, row.center(), list->viewport()->mapToGlobal(row.center()));
    QApplication::sendEvent(list->viewport(), &help);
    const QLabel *tip = nullptr;
    // The tip is a top-level label of its own, so it is looked for among the application's
    // top-level widgets by its exact text. As that text looks like markup, the check after the
    // wait passes when the label is set to plain text.
    waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *label = qobject_cast<QLabel *>(widget); label && label->isVisible() && label->text() == name) {
                tip = label;
            }
        }
        return tip != nullptr;
    });
    EXPECT_TRUE(showsAsWritten(tip));
}

TEST_F(ShellTest, FolderEditorAcceptsOneToEightyCharactersAfterTrimming)
{
    // The flag is two code points and four UTF-16 units, so 80 of them make a string of size 320.
    // It must still be accepted, and 81 refused, which shows that the limit counts what a user
    // sees as characters and not QString's size.
    const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");  // one user-perceived character
    const struct {
        QString typed;
        bool enabled;
        QString saved;
    } cases[] = {
        {QString(), false, {}},
        {QStringLiteral("  \n\t "), false, {}},
        {QStringLiteral("  Work  stuff \n"), true, QStringLiteral("Work  stuff")},
        {QString(80, QLatin1Char('a')), true, QString(80, QLatin1Char('a'))},
        {QStringLiteral("  ") + QString(80, QLatin1Char('a')) + QStringLiteral("  "), true, QString(80, QLatin1Char('a'))},
        {QString(81, QLatin1Char('a')), false, {}},
        {flag.repeated(80), true, flag.repeated(80)},
        {flag.repeated(81), false, {}},
    };
    // Trimming comes before counting: 80 letters with two spaces on either side are 84 characters
    // as typed and are still saved as 80. Spaces inside the name stay, so "Work  stuff" keeps both
    // of its own.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        auto *editor = new FolderEditorView(FolderEditorContext::create());
        std::optional<std::pair<QString, FolderColor>> saved;
        QObject::connect(editor, &FolderEditorView::saved, [&](const QString &name, FolderColor color) { saved = {name, color}; });
        EXPECT_EQ(editor->color(), FolderColor::blue);
        editor->nameField()->setText(c.typed);
        EXPECT_EQ(editor->saveButton()->isEnabled(), c.enabled);
        // Return in the field is a second way to save, so it is pressed in the refused cases too;
        // a disabled button alone would not show that this way is closed.
        QTest::keyClick(editor->nameField(), Qt::Key_Return);
        if (c.enabled) {
            ASSERT_TRUE(saved);
            EXPECT_EQ(saved->first, c.saved);
        } else {
            EXPECT_FALSE(saved);
        }
        delete editor;
    }
}

TEST_F(ShellTest, FolderEditorCreatesAndEditsThroughTheSidebar)
{
    MainWindow *window = startWithWindow();
    AppModel *model = application->model();
    window->sidebar()->newFolderButton()->click();
    FolderEditorView *editor = window->sidebar()->folderEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->context().id(), "create");
    // The spaces around the name are typed on purpose: the stored folder must be called "Games",
    // so the trimming is checked through to the model.
    QTest::keyClicks(editor->nameField(), QStringLiteral(" Games "));
    editor->setColor(FolderColor::mint);
    saveTestScreenshot(editor, QStringLiteral("shell"), QStringLiteral("folder-editor"));
    editor->saveButton()->click();
    waitUntil([&] { return model->folders().size() == 1; });
    const AppFolder created = model->folders().first();
    EXPECT_EQ(created.name, "Games");
    EXPECT_EQ(created.color, FolderColor::mint);

    window->sidebar()->openFolderEditor(FolderEditorContext::edit(created));
    editor = window->sidebar()->folderEditor();
    // An edit context is identified by the folder's id, in capitals and without braces, while the
    // context for a new folder has the fixed id "create".
    EXPECT_EQ(editor->context().id(), created.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(editor->nameField()->text(), "Games");
    EXPECT_EQ(editor->color(), FolderColor::mint);
    editor->setColor(FolderColor::orange);
    editor->saveButton()->click();
    waitUntil([&] { return model->folders().first().color == FolderColor::orange; });
    const AppFolder edited = model->folders().first();
    // The same id and creation time show that the edit changed the stored folder and did not
    // replace it with a new one.
    EXPECT_EQ(edited.id, created.id);
    EXPECT_EQ(edited.name, "Games");
    EXPECT_EQ(edited.createdAt, created.createdAt);

    window->sidebar()->openFolderEditor(FolderEditorContext::edit(edited));
    // Escape leaves the editor without saving; the folder is then compared as a whole with the
    // copy taken before.
    QTest::keyClick(window->sidebar()->folderEditor(), Qt::Key_Escape);
    drainEvents();
    EXPECT_EQ(model->folders().first(), edited);
}

// Two edits of one folder while another program holds the database's lock:
// the second editor opens with the folder as it was before the first edit
// was stored, and still both changes are kept.
TEST_F(ShellTest, TwoFolderEditsWaitingForTheLockAreBothKept)
{
    MainWindow *window = startWithWindow();
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    runSync(model->createFolderAsync(QStringLiteral("Work"), FolderColor::blue));
    ASSERT_EQ(model->folders().size(), 1);
    SQLite::Database other(store.path().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    // BEGIN IMMEDIATE takes SQLite's write lock at once and not at the first write, so from here
    // until the COMMIT the store's own writes have to wait in its queue.
    other.exec("BEGIN IMMEDIATE");

    window->sidebar()->openFolderEditor(FolderEditorContext::edit(model->folders().first()));
    // Held in a QPointer, like the second editor, because an editor can be deleted once it has
    // saved and closed; the wait after the COMMIT has to be able to tell.
    QPointer<FolderEditorView> first = window->sidebar()->folderEditor();
    first->setColor(FolderColor::red);
    first->saveButton()->click();
    // One queued write shows that the first edit has reached the store and waits there. Opening
    // the second editor earlier could meet an edit that is not in the queue yet.
    waitUntil([&] { return store.queuedWrites() == 1; });

    // Opened again while the edit waits: it shows what waits, and takes no
    // second edit that could overtake it.
    window->sidebar()->openFolderEditor(FolderEditorContext::edit(model->folders().first()));
    QPointer<FolderEditorView> second = window->sidebar()->folderEditor();
    // The lock is still held, so red cannot have come from the file: the editor takes it from the
    // edit that waits.
    EXPECT_EQ(second->color(), FolderColor::red);
    EXPECT_TRUE(second->nameField()->isReadOnly());
    EXPECT_FALSE(second->saveButton()->isEnabled());

    other.exec("COMMIT");
    // The retry has to follow the COMMIT, or it would meet the lock again. Without it the write
    // would wait until the end of the store's pause.
    store.retryNow();
    waitUntil([&] { return store.queuedWrites() == 0 && (!second || !second->isVisible()); });
    // Stored: the next edit starts from it, and both are kept.
    window->sidebar()->openFolderEditor(FolderEditorContext::edit(model->folders().first()));
    FolderEditorView *third = window->sidebar()->folderEditor();
    EXPECT_EQ(third->color(), FolderColor::red);
    third->nameField()->clear();
    QTest::keyClicks(third->nameField(), QStringLiteral("Work Two"));
    third->saveButton()->click();
    waitUntil([&] { return store.queuedWrites() == 0 && model->folders().first().name == "Work Two"; });
    EXPECT_EQ(model->folders().first().color, FolderColor::red);
    // A connection of its own reads the file, so the result does not rest on what the model holds
    // in memory: both the new name and the first edit's color must have been stored.
    SQLite::Database reader(store.path().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(reader.execAndGet("SELECT name || ' ' || color FROM folders").getString(), "Work Two red");
    EXPECT_FALSE(model->errorMessage());
}

TEST_F(ShellTest, HomeScreenLabelsInsideButtonsPaintInTheirOwnStyle)
{
    MainWindow *window = startWithWindow();
    auto *home = qobject_cast<HomeView *>(window->detailWidget());
    ASSERT_NE(home, nullptr);
    for (const char *scheme : {"light", "dark"}) {
        // The same home view goes through both schemes, so its labels have to follow a change of
        // theme and not just be right when they are made.
        Theme::shared().apply(QString::fromLatin1(scheme), 13);
        int inButtons = 0;
        for (auto *button : home->findChildren<QAbstractButton *>()) {
            for (auto *label : button->findChildren<ThemedLabel *>()) {
                // Counts the labels compared, because the loops would pass without checking
                // anything if no button held a label; the minimum below guards against that.
                ++inButtons;
                // What QLabel paints with: its foreground role of its palette.
                EXPECT_EQ(label->palette().color(label->foregroundRole()), Theme::textColor(label->color()))
                    << scheme << " " << label->text().toStdString();
            }
        }
        // The settings heading, three key caps and three section titles.
        EXPECT_GE(inButtons, 7);
    }
    Theme::shared().apply(QStringLiteral("light"), 13);
}

TEST_F(ShellTest, HomeScreenOpensPagesAndSettingsSections)
{
    MainWindow *window = startWithWindow();
    auto *home = qobject_cast<HomeView *>(window->detailWidget());
    ASSERT_NE(home, nullptr);
    saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("main-window-home"));
    for (const char *title : {"Docs", "Support", "Feature Request"}) {
        // The fixture has replaced the opener of external pages, so the clicks add to its list in
        // the order they are made and no browser starts.
        home->findChild<QPushButton *>(QStringLiteral("link:") + QLatin1String(title))->click();
    }
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("https://obrel.app/docs"), QUrl("https://obrel.app/support"),
                                        QUrl("https://obrel.app/request")}));
    auto *openAI = home->findChild<QPushButton *>(QStringLiteral("section:openAI"));
    ASSERT_NE(openAI, nullptr);
    EXPECT_EQ(openAI->toolTip(), "Open OpenAI Secret settings");
    // The shared preferences are a different object from the fixture's own. They are pointed at a
    // file in the temporary folder before the click, because the click writes the chosen section
    // to them.
    Defaults::shared().useFile(dir.filePath(QStringLiteral("shared.ini")));
    openAI->click();
    EXPECT_EQ(Defaults::shared().settingsSection(), "openAI");
    ASSERT_NE(settingsWindow(), nullptr);
    EXPECT_TRUE(settingsWindow()->isVisible());
    EXPECT_EQ(settingsWindow()->size(), QSize(760, 540));
}

TEST_F(ShellTest, HelpMenuOpensTheSupportPage)
{
    MainWindow *window = startWithWindow();
    QStringList menus;
    for (QAction *action : window->menuBar()->actions()) {
        menus << action->text();
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&Help"}));
    // The entry is found by its text. If it were missing, the loop would do nothing, and the check
    // of the opened pages at the end would fail.
    for (QAction *action : window->menuBar()->actions().last()->menu()->actions()) {
        if (action->text() == QLatin1String("Obrel Help")) {
            EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+?")));
            action->trigger();
        }
    }
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://obrel.app/support")});
}

TEST_F(ShellTest, CheckForUpdatesTellsTheUserWhatTheFeedSays)
{
    on(QStringLiteral("/appcast.xml"), [](const RecordedRequest &) {
        return StubResponse{200, {{"Content-Type", "application/rss+xml"}},
                            R"(<?xml version="1.0"?><rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel>
<item><title>Version 9.1</title><enclosure url="https://obrel.app/obrel-9.1.tar.gz" sparkle:version="91" sparkle:shortVersionString="9.1"/></item>
</channel></rss>)",
                            false, Misbehaviour::none};
    });
    MainWindow *window = startWithWindow();
    waitUntil([&] { return application->updater().canCheckForUpdates(); });
    // The spy has to exist before the action is triggered, so that an answer that comes early is
    // still counted; the wait further down looks at that count first and waits for the signal if
    // there is none yet.
    QSignalSpy finished(application.get(), &ObrelApplication::updateCheckFinished);
    findAction(window, QStringLiteral("checkForUpdatesAction"))->trigger();
    EXPECT_FALSE(application->updater().canCheckForUpdates()) << "no second check while one runs";
    // While it runs, a window says so.
    QPointer<QDialog> progress = window->findChild<QDialog *>(QStringLiteral("updateCheckProgress"));
    ASSERT_NE(progress.data(), nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_TRUE(progress->findChild<QProgressBar *>());
    EXPECT_EQ(progress->findChild<QLabel *>()->text(), QStringLiteral("Checking for updates\u2026"));
    saveTestScreenshot(progress, QStringLiteral("shell"), QStringLiteral("update-check-progress"));
    // The screenshot lets events run: the answer may have come meanwhile.
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(int(hungAfter.count())));
    EXPECT_TRUE(!progress || !progress->isVisible()) << "the window goes when the answer comes";
    const ModalQuestion asked = ModalSeam::askedQuestions().last();
    // The message names the feed item's short version, 9.1, and not its sparkle:version, which is
    // 91.
    EXPECT_EQ(asked.message, "obrel 9.1 is available. You have version 1.0.0.");
    EXPECT_TRUE(application->updater().canCheckForUpdates());
}

// A backend that holds its answer keeps neither the library nor the workspace
// waiting; price localization says the dataset is on its way until it comes.
TEST_F(ShellTest, LibraryAppearsBeforeThePurchasingPowerDatasetArrives)
{
    {
        // The store lives in a block of its own, so it is destroyed before the program opens the
        // same file.
        DatabaseStore store(dir.filePath(QStringLiteral("library.sqlite")), clock);
        store.addApp(appleApp(11, "Priced App"), ApplePlatform::iPhone, Storefront::unitedStates());
    }
    // Routes are tried in the order they were added and the first match answers. The fixture's
    // constructor has already added one for this path, so without clearing them the route that
    // holds its answer would not be reached.
    routes.clear();
    on(QStringLiteral("/api/query"), [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    // The program is started by hand because startWithWindow waits until the dataset has loaded,
    // which cannot happen while the server holds the answer.
    application = startApplication(options(true));
    MainWindow *window = application->mainWindows().value(0);
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    waitUntil([&] { return window->sidebar()->rows()->rowCount() == 1; });
    EXPECT_EQ(window->sidebar()->rows()->item(0)->text(), "Priced App");
    EXPECT_EQ(window->detail(), MainWindow::Detail::home);
    // Once the request has reached the server, the loading state checked next is that of a held
    // answer and not of a request still to be sent.
    waitUntil([&] { return requestsTo(QStringLiteral("/api/query")).size() == 1; });
    EXPECT_TRUE(model->isLoadingPurchasingPowerDataset());
    EXPECT_FALSE(model->purchasingPowerDataset());

    runSync(model->selectAppAsync(model->apps().first().id));
    runSync(model->selectModeAsync(AppModel::Mode::priceLocalize));
    auto *view = qobject_cast<PriceLocalizeView *>(window->workspace()->content());
    ASSERT_NE(view, nullptr);
    drainEvents();
    EXPECT_TRUE(view->showsDatasetLoading());
    EXPECT_TRUE(view->ratesButton()->isBusy());
    EXPECT_FALSE(view->generatePricesButton()->isEnabled());
    EXPECT_FALSE(view->planButton()->isEnabled());
    saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("price-dataset-loading"));

    // Releases the answer to the request the server has held since the start. The view stays the
    // same object throughout, so its buttons have to follow the model without the page being
    // opened again.
    ASSERT_TRUE(server.answerHeld(StubResponse::json(purchasingPowerDataset())));
    waitUntil([&] { return !model->isLoadingPurchasingPowerDataset(); });
    EXPECT_TRUE(model->purchasingPowerDataset());
    EXPECT_FALSE(view->showsDatasetLoading());
    EXPECT_FALSE(view->ratesButton()->isBusy());
    EXPECT_TRUE(view->generatePricesButton()->isEnabled());
    EXPECT_FALSE(model->errorMessage());
    saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("price-dataset-arrived"));
}

// The application's own commands reach past an open sheet: New Window opens
// a window beside it, and Quit closes the sheet as its Cancel would, then
// every window.
TEST_F(ShellTest, QuitAndNewWindowWorkWhileASheetIsOpen)
{
    KeepEventLoop keepLoop;
    struct Case {
        const char *name;
        std::function<QDialog *(MainWindow *)> openSheet;
    };
    // The sheets differ in where they come from: the window itself opens the first, the price view
    // inside the workspace the second. A temporary app is enough to bring up that workspace.
    const QList<Case> cases = {
        {"add-app sheet",
         [](MainWindow *window) -> QDialog * {
             QTest::keyClick(window, Qt::Key_U, Qt::ControlModifier);
             return window->addAppSheet();
         }},
        {"linking wizard",
         [](MainWindow *window) -> QDialog * {
             AppModel *model = window->model();
             runSync(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
             runSync(model->selectModeAsync(AppModel::Mode::priceLocalize));
             auto *view = qobject_cast<PriceLocalizeView *>(window->workspace()->content());
             if (!view) {
                 return nullptr;
             }
             view->configureButton()->click();
             return view->configurationSheet();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow *window = startWithWindow();
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
        const QPointer<QDialog> sheet = c.openSheet(window);
        ASSERT_TRUE(sheet);
        // The sheet is made active before each press, since the new window may have taken the
        // activation. The key goes to whatever has the focus inside the sheet, or to the sheet
        // itself, so the commands must work from there and not just from the main window.
        const auto pressInSheet = [&](Qt::Key key) {
            QApplication::setActiveWindow(sheet);
            ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, int(hungAfter.count())));
            QTest::keyClick(sheet->focusWidget() ? sheet->focusWidget() : sheet.data(), key, Qt::ControlModifier);
        };
        QSignalSpy finished(sheet.data(), &QDialog::finished);

        pressInSheet(Qt::Key_N);
        ASSERT_EQ(application->mainWindows().size(), 2);
        EXPECT_TRUE(sheet && sheet->isVisible()) << "the sheet stays";
        EXPECT_TRUE(finished.isEmpty());

        pressInSheet(Qt::Key_Q);
        // Finished once and as Rejected means that Quit took the sheet's Cancel way. It is checked
        // straight after the key press, while the deletion of the sheet is given a turn of the
        // event loop first.
        ASSERT_EQ(finished.count(), 1);
        EXPECT_EQ(finished.first().first().toInt(), QDialog::Rejected);
        drainEvents();
        EXPECT_FALSE(sheet);
        EXPECT_TRUE(application->mainWindows().isEmpty());
        for (QWidget *topLevel : QApplication::topLevelWidgets()) {
            EXPECT_FALSE(topLevel->isVisible()) << topLevel->metaObject()->className();
        }
        // Drops the program before the next case. startWithWindow assigns a new one to the same
        // pointer, which would build it while the old one still exists.
        application.reset();
    }
}

TEST_F(ShellTest, SidebarListFollowsTheKeyboard)
{
    MainWindow *window = startWithWindow();
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    const AppFolder folder = store.createFolder(QStringLiteral("Work"), FolderColor::green);
    const TrackedApp first = store.addApp(appleApp(31, "First"), ApplePlatform::iPhone, Storefront::unitedStates());
    const TrackedApp second = store.addApp(appleApp(32, "Second"), ApplePlatform::iPhone, Storefront::unitedStates());
    runSync(model->reloadLibraryAsync());
    // A widget has the keyboard focus in Qt's sense when its window is active, so without this
    // wait the focus check below could fail.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
    QTreeView *list = window->sidebar()->list();
    ASSERT_NE(list->focusPolicy() & Qt::TabFocus, 0);
    list->setFocus(Qt::TabFocusReason);
    drainEvents();
    ASSERT_TRUE(list->hasFocus());
    const auto press = [&](Qt::Key key) {
        QTest::keyClick(list, key);
        drainEvents();
    };
    const auto current = [&] { return list->currentIndex(); };

    // Down and Up move through the rows; an app's row selects that app.
    list->setCurrentIndex(window->sidebar()->indexOfFolder(folder.id));
    // The folder is still empty and both apps lie outside it, so the rows are Work, First, Second,
    // and one step down from the folder reaches First.
    press(Qt::Key_Down);
    EXPECT_EQ(current(), window->sidebar()->indexOfApp(first.id));
    waitUntil([&] { return model->selectedAppID() == first.id; });
    press(Qt::Key_Down);
    waitUntil([&] { return model->selectedAppID() == second.id; });
    press(Qt::Key_Up);
    waitUntil([&] { return model->selectedAppID() == first.id; });
    EXPECT_TRUE(list->hasFocus()) << "selecting leaves the focus in the list";

    // Return on a folder opens it, as a click does; on an app, it selects it.
    runSync(model->moveAppAsync(second.id, folder.id));
    // Looked up after the move, as moving Second into the folder changes the rows. The order is
    // now Work, Second below it, then First.
    const QModelIndex folderRow = window->sidebar()->indexOfFolder(folder.id);
    list->setCurrentIndex(folderRow);
    press(Qt::Key_Return);
    EXPECT_TRUE(list->isExpanded(folderRow));
    // This step enters the folder because Return has just opened it; were it closed, Down would
    // pass over Second and land on First.
    press(Qt::Key_Down);
    EXPECT_EQ(current(), window->sidebar()->indexOfApp(second.id));
    waitUntil([&] { return model->selectedAppID() == second.id; });
    runSync(model->selectAppAsync(std::nullopt));
    list->setCurrentIndex(window->sidebar()->indexOfApp(first.id));
    press(Qt::Key_Return);
    waitUntil([&] { return model->selectedAppID() == first.id; });

    // Delete asks as the row's menu does; nothing goes without the answer.
    struct Case {
        QModelIndex row;
        const char *question;
    };
    // Both rows are taken before the loop starts. They can serve both rounds because each question
    // is answered with Cancel, which leaves the library as it was.
    for (const Case &c : {Case{window->sidebar()->indexOfFolder(folder.id), "Delete Folder?"},
                          Case{window->sidebar()->indexOfApp(first.id), "Delete App?"}}) {
        ModalSeam::answerNext(QStringLiteral("Cancel"));
        list->setCurrentIndex(c.row);
        press(Qt::Key_Delete);
        // The queued answer being used up is the sign that this key press has asked its question.
        // Without the wait, last() could return the question of the round before.
        waitUntil([&] { return !ModalSeam::hasPendingAnswers(); });
        ASSERT_FALSE(ModalSeam::askedQuestions().isEmpty());
        EXPECT_EQ(ModalSeam::askedQuestions().last().title, QString::fromLatin1(c.question));
        drainEvents();
        EXPECT_EQ(model->apps().size(), 2);
        EXPECT_EQ(model->folders().size(), 1);
    }
    ModalSeam::answerNext(QStringLiteral("Delete"));
    list->setCurrentIndex(window->sidebar()->indexOfApp(first.id));
    press(Qt::Key_Delete);
    waitUntil([&] { return model->apps().size() == 1; });
    EXPECT_EQ(model->apps().first().id, second.id);
}

// However long an app's name, "Delete App?" fits the screen with its buttons
// in it, and the sidebar row reads the name in a tip on the screen.
TEST_F(ShellTest, ALongAppNameKeepsDeleteAppAndItsTipOnTheScreen)
{
    MainWindow *window = startWithWindow();
    AppModel *model = application->model();
    // The available geometry leaves out panels and docks, so a box or tip that fits it can be seen
    // whole.
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    window->move(room.topLeft());
    struct Case {
        const char *name;
        QString piece;
        int length;
    };
    // Raised before each use, so the four apps get the ids 41 to 44 and each round adds a new app
    // beside the earlier ones.
    int id = 40;
    // The two kinds of name strain different sides of the box: words can wrap and make it tall,
    // while one long word has no space to break at and pushes its width.
    for (const Case &c : {Case{"200 in words", QStringLiteral("Calm Focus "), 200}, Case{"200 as one word", QStringLiteral("N"), 200},
                          Case{"10,000 in words", QStringLiteral("Calm Focus "), 10000},
                          Case{"10,000 as one word", QStringLiteral("N"), 10000}}) {
        SCOPED_TRACE(c.name);
        QString name;
        // The name is built in whole pieces and then cut: 19 times the 11 characters of "Calm
        // Focus " make 209, cut to 200. The trim afterwards matters when a cut falls just behind a
        // space.
        while (name.size() < c.length) {
            name += c.piece;
        }
        name = name.left(c.length).trimmed();
        const TrackedApp app = model->database().addApp(appleApp(++id, name),
                                                        ApplePlatform::iPhone, Storefront::unitedStates());
        runSync(model->reloadLibraryAsync());

        window->sidebar()->confirmDeleteApp(app);
        ASSERT_EQ(ModalSeam::openMessageBoxes().size(), 1);
        QMessageBox *box = ModalSeam::openMessageBoxes().first();
        drainEvents();
        // The name gives up room; the sentence keeps what the deletion takes.
        EXPECT_TRUE(box->informativeText().startsWith(QStringLiteral("This permanently removes ") + name.left(10)));
        EXPECT_TRUE(box->informativeText().endsWith(
            QStringLiteral(", its keywords, ratings, competitors, pricing data, drafts, and locally recorded history.")))
            << box->informativeText().right(120).toStdString();
        // The window is wider than the test's screen and the box keeps to
        // its centre: the box fits the screen, over the window, its buttons
        // in it.
        EXPECT_LE(box->frameGeometry().width(), room.width());
        EXPECT_LE(box->frameGeometry().height(), room.height());
        EXPECT_TRUE(window->frameGeometry().contains(box->frameGeometry()))
            << box->frameGeometry().x() << "," << box->frameGeometry().y() << " " << box->width() << "x" << box->height();
        for (QAbstractButton *button : box->buttons()) {
            EXPECT_TRUE(button->isVisible());
            // A button's position is relative to its own parent inside the box, so it is mapped to
            // the box before the two rectangles are compared.
            EXPECT_TRUE(box->rect().contains(QRect(button->mapTo(box, QPoint(0, 0)), button->size())))
                << button->text().toStdString();
        }
        if (c.length == 10000 && c.piece.size() > 1) {
            saveTestScreenshot(box, QStringLiteral("shell"), QStringLiteral("delete-app-long-name"));
        }
        // Closed unanswered, so the app stays for the tool tip check. The box must be gone before
        // the next round, which expects exactly one open box.
        box->close();
        drainEvents();

        QTreeView *list = window->sidebar()->list();
        const QModelIndex row = window->sidebar()->indexOfApp(app.id);
        // The list grows by a row in each round, so the row is scrolled into view first; its
        // rectangle has to lie in the viewport for the tip to be asked for there.
        list->scrollTo(row);
        drainEvents();
        const auto tip = toolTipAt(list->viewport(), list->visualRect(row).center());
        EXPECT_FALSE(tip.text.isEmpty());
        // The tip may be shortened with an ellipsis. That character and a space before it are
        // taken off, and the rest must be the beginning of the name; a tip without an ellipsis is
        // compared as it is.
        EXPECT_TRUE(name.startsWith(tip.text.endsWith(QChar(0x2026)) ? tip.text.chopped(1).trimmed() : tip.text));
        EXPECT_TRUE(room.contains(tip.geometry))
            << tip.geometry.x() << "," << tip.geometry.y() << " " << tip.geometry.width() << "x" << tip.geometry.height();
        // Hidden at once, so that the next round cannot read this round's tip.
        QToolTip::hideText();
    }
}
