// Keyboard focus, read as drawn: every Tab stop of the main window, its
// modes and sheets, the page editor and its sheets and the settings window
// shows that it holds the focus, in both schemes.
#include "../PageEditor/PageEditorTestHelpers.h"
#include "FocusCheck.h"
#include "ProgramWindowFixture.h"
#include "RingClearance.h"

#include "PageEditor/AppStorePageView.h"
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "Platform/Defaults.h"
#include "Settings/AppSettingsView.h"
#include "Settings/KeywordExportConfigurationView.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/AddAppView.h"
#include "Shell/FolderEditorView.h"
#include "Shell/MainWindow.h"
#include "Shell/SidebarView.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordDetailView.h"
#include "Workspace/KeywordTableModel.h"
#include "Workspace/KeywordsView.h"
#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"
#include "Workspace/NotesEditorView.h"

#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QScrollBar>
#include <QImage>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace obrel;
using namespace obrel::test;

namespace {

// In the window as the program opens it: its menu bar above the toolbar
// moves every control of the window down from where the window's own
// coordinates would put it.
class KeyboardFocusViewsTest : public ProgramWindowTest {};

// The page view in a window of `size`, shown and settled.
AppStorePageView *showPage(PageEditorFixture &f, QWidget &host, QSize size)
{
    auto *layout = new QVBoxLayout(&host);
    auto *view = new AppStorePageView(f.model.get(), f.app, &host);
    layout->addWidget(view);
    host.resize(size);
    host.show();
    f.settle();
    return view;
}

} // namespace

TEST_F(KeyboardFocusViewsTest, HomeScreenAndItsWindow)
{
    const TrackedApp focus = addAppWithKeywords(QStringLiteral("Focus Flow"), {});
    addAppWithKeywords(QStringLiteral("Sleep Sounds"), {});
    runSync(model->createFolderAsync(QStringLiteral("Games"), FolderColor::mint));
    runSync(model->moveAppAsync(focus.id, model->folders().value(0).id));
    runSync(model->reloadLibraryAsync());
    openWindow();
    const auto stops = checkFocusVisible(window.data(), QStringLiteral("home"), QStringLiteral("library"));
    EXPECT_TRUE(reaches(stops, window->sidebar()->list()));
    EXPECT_TRUE(reaches(stops, window->sidebar()->addAppButton()));
    EXPECT_TRUE(reaches(stops, window->homeButton()));
    EXPECT_TRUE(reaches(stops, window->sidebarButton()));
    EXPECT_TRUE(reaches(stops, window->refreshButton()));
    EXPECT_TRUE(reaches(stops, window->modePicker()));
    EXPECT_TRUE(reaches(stops, window->findChild<QWidget *>(QStringLiteral("link:Docs"))));
    EXPECT_TRUE(reaches(stops, window->findChild<QWidget *>(QStringLiteral("openSettings"))));
    EXPECT_TRUE(reaches(stops, window->findChild<QWidget *>(QStringLiteral("section:general"))));
}

TEST_F(KeyboardFocusViewsTest, KeywordWorkspace)
{
    answerSearches();
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    openWindow();
    runSync(model->selectAppAsync(app.id));
    runSync(model->settle());
    drainEvents();
    ASSERT_TRUE(ModalSeam::openMessageBoxes().isEmpty());
    AppWorkspaceView *workspace = window->workspace();
    ASSERT_NE(workspace, nullptr);
    ASSERT_NE(workspace->keywordsView(), nullptr);
    const auto stops = checkFocusVisible(window.data(), QStringLiteral("keywords"), QStringLiteral("with rows"));
    EXPECT_TRUE(reaches(stops, workspace->keywordsView()->table()));
    EXPECT_TRUE(reaches(stops, workspace->sortPicker()));
    EXPECT_TRUE(reaches(stops, workspace->addKeywordsButton()));
    EXPECT_TRUE(reaches(stops, workspace->storefrontButton()));
    EXPECT_TRUE(reaches(stops, window->modePicker()));
    // The toolbar is walked as it reads, left to right.
    const QList<QWidget *> toolbar{window->homeButton(),        window->sidebarButton(),
                                   workspace->storefrontButton(), workspace->addKeywordsButton(),
                                   workspace->filtersButton(),    workspace->sortPicker(),
                                   workspace->moreButton(),       workspace->searchToggle(),
                                   window->refreshButton(),       window->modePicker()};
    qsizetype last = -1;
    for (QWidget *control : toolbar) {
        const qsizetype at = stops.indexOf(describeWidget(control));
        EXPECT_GT(at, last) << describeWidget(control).toStdString() << " in " << stops.join(u" | ").toStdString();
        last = std::max(last, at);
    }
}

// Tab comes to a table whose current row the wheel has scrolled away: the
// ring shows on a row in sight.
TEST_F(KeyboardFocusViewsTest, KeywordTableScrolledAwayFromItsCurrentRow)
{
    answerSearches();
    QList<Measured> keywords = realisticKeywords();
    for (int n = 1; n <= 20; ++n) {
        keywords.append({QStringLiteral("focus music %1").arg(n), 20 + n, 30 + n, n, QStringLiteral("Moderate"), 50});
    }
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), keywords);
    openWindow();
    runSync(model->selectAppAsync(app.id));
    runSync(model->settle());
    drainEvents();
    ASSERT_TRUE(ModalSeam::openMessageBoxes().isEmpty());
    KeywordTableView *table = window->workspace()->keywordsView()->table();
    const int lastRow = table->model()->rowCount() - 1;
    table->setCurrentIndex(table->model()->index(lastRow, 0));
    table->verticalScrollBar()->setValue(0);
    drainEvents();
    ASSERT_LT(table->rowViewportPosition(0) + table->rowHeight(0), table->rowViewportPosition(lastRow));
    ASSERT_GT(table->rowViewportPosition(lastRow), table->viewport()->height()) << "the current row is in sight";
    const auto stops = checkFocusVisible(window.data(), QStringLiteral("keywords"), QStringLiteral("current row away"));
    EXPECT_TRUE(reaches(stops, table));
}

// An app added from the keyboard: its row in the sidebar takes the focus, and
// shows it at once, whether the sheet was reached by Tab or by its shortcut
// (the window's focus then never moved by a key).
TEST_F(KeyboardFocusViewsTest, AnAppAddedByKeysHasTheFocusOnItsRow)
{
    answerSearches();
    on(QStringLiteral("/us/rss/topfreeapplications"), [](const RecordedRequest &) {
        return chartReply({"Habit Tracker", "Mood Journal", "Water Reminder"});
    });
    addAppWithKeywords(QStringLiteral("Focus Flow"), {});
    openWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data(), int(hungAfter.count())));
    const struct {
        const char *opened;
        bool byTab;
        const char *typed;
        int result;  // one not added yet
    } cases[] = {
        // First: no key has moved the window's focus yet.
        {"by its shortcut", false, "sleep", 0},
        {"by Tab and Space", true, "calm", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.opened);
        if (c.byTab) {
            // Tab, as a keyboard user does, to "Add App".
            QWidget *opener = window->sidebar()->addAppButton();
            window->setFocus(Qt::OtherFocusReason);
            for (int stop = 0; stop < 40 && QApplication::focusWidget() != opener; ++stop) {
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.data(), Qt::Key_Tab);
            }
            ASSERT_EQ(QApplication::focusWidget(), opener);
            QTest::keyClick(opener, Qt::Key_Space);
        } else {
            // The last focus came from the pointer: nothing marks the window
            // as worked by keys.
            QTest::mouseClick(window->sidebar()->list()->viewport(), Qt::LeftButton, {},
                              window->sidebar()->list()->visualRect(window->sidebar()->list()->model()->index(0, 0)).center());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_U, Qt::ControlModifier);
        }
        drainEvents();
        QPointer<AddAppView> sheet = window->addAppSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data(), int(hungAfter.count())));
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(c.typed));
        waitUntil([&] { return sheet->results().size() == 40; });
        drainEvents();
        const QString added = sheet->results().at(c.result).name;
        QToolButton *add = nullptr;
        for (QToolButton *button : sheet->findChildren<QToolButton *>()) {
            if (button->accessibleName() == QStringLiteral("Add ") + added) {
                add = button;
            }
        }
        ASSERT_NE(add, nullptr);
        add->setFocus(Qt::TabFocusReason);
        QTest::keyClick(add, Qt::Key_Space);
        waitUntil([&] { return !sheet || !sheet->isVisible(); });
        // Offscreen, nothing hands the activation back as a window manager does.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.data(), int(hungAfter.count())));
        runSync(model->settle());
        drainEvents();
        ASSERT_TRUE(model->selectedApp());
        EXPECT_EQ(model->selectedApp()->name, added);
        QTreeView *list = window->sidebar()->list();
        EXPECT_EQ(QApplication::focusWidget(), list)
            << "the focus is on " << describeWidget(QApplication::focusWidget()).toStdString();
        EXPECT_EQ(list->currentIndex(), window->sidebar()->indexOfApp(model->selectedApp()->id));
        for (const ViewFinding &finding : auditFocusShown(window.data())) {
            ADD_FAILURE() << finding.widget.toStdString() << ": " << finding.problem.toStdString();
        }
        checkView(window.data(), QStringLiteral("keywords"), QStringLiteral("app added by keys"));
        // The ring on the selected row stands out from the row's highlight
        // and from the sidebar around it.
        Theme &theme = Theme::shared();
        const qreal fontSize = theme.baseFontSize();
        for (const char *scheme : {"light", "dark"}) {
            theme.apply(QString::fromLatin1(scheme), fontSize);
            drainEvents();
            const RingReading ring = readRing(window.data(), list);
            list->setFocus(Qt::TabFocusReason);
            drainEvents();
            ASSERT_GE(ring.pixels, 12) << scheme << ": no ring drawn";
            EXPECT_GE(ring.weakest, 3.0) << scheme << ": ring " << QColor(ring.ring).name().toStdString() << " beside "
                                         << QColor(ring.weakestBeside).name().toStdString() << " reads " << ring.weakest;
        }
        theme.apply(QStringLiteral("light"), fontSize);
        drainEvents();
    }
}

// A mode picked with the pointer: the focus that was in the pane goes on in
// the new one, not to a control elsewhere in the window; one on the picker
// stays there.
TEST_F(KeyboardFocusViewsTest, AModePickedByThePointerKeepsTheFocusWhereTheWorkIs)
{
    AppWorkspaceView *workspace = openKeywordWorkspace();
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data(), int(hungAfter.count())));
    const struct {
        const char *mode;
        bool fromPicker;
    } cases[] = {
        {"Dazod Aviraruz", false},
        {"Keywords", false},
        {"App Store Page", false},
        {"Ratings", false},
        {"Keywords", true},
    };
    QComboBox *picker = window->modePicker();
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mode) + (c.fromPicker ? " from the picker" : " from the pane"));
        if (c.fromPicker) {
            picker->setFocus(Qt::TabFocusReason);
        } else if (QWidget *content = workspace->content()) {
            // Clicked into the pane: its first control that takes a click.
            QWidget *inPane = nullptr;
            for (QWidget *next = content->nextInFocusChain(); next && next != content; next = next->nextInFocusChain()) {
                if (content->isAncestorOf(next) && (next->focusPolicy() & Qt::ClickFocus) && next->isVisible()
                    && next->isEnabled()) {
                    inPane = next;
                    break;
                }
            }
            ASSERT_NE(inPane, nullptr);
            inPane->setFocus(Qt::MouseFocusReason);
        }
        drainEvents();
        // The picker's list opens as a click opens it; the mode is clicked in it.
        picker->showPopup();
        QAbstractItemView *list = picker->view();
        waitUntil([&] { return list->isVisible(); });
        const QRect row = list->visualRect(list->model()->index(picker->findText(QString::fromLatin1(c.mode)), 0));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        waitUntil([&] { return !list->isVisible(); });
        // Offscreen, nothing hands the activation back as a window manager does.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.data(), int(hungAfter.count())));
        runSync(model->settle());
        drainEvents();
        ASSERT_EQ(picker->currentText(), QString::fromLatin1(c.mode));
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (c.fromPicker) {
            EXPECT_EQ(focused, picker) << "the focus is on " << describeWidget(focused).toStdString();
        } else {
            EXPECT_TRUE(workspace->content() && workspace->content()->isAncestorOf(focused))
                << "the focus is on " << describeWidget(focused).toStdString();
        }
        // Picked by the pointer, no ring shows until a key moves the focus.
        EXPECT_FALSE(keyboardRingShown(window.data()));
        for (const ViewFinding &finding : auditFocusShown(window.data())) {
            ADD_FAILURE() << finding.widget.toStdString() << ": " << finding.problem.toStdString();
        }
    }
}

TEST_F(KeyboardFocusViewsTest, EmptyLibrary)
{
    openWindow();
    const auto stops = checkFocusVisible(window.data(), QStringLiteral("home"), QStringLiteral("empty library"));
    EXPECT_TRUE(reaches(stops, window->sidebar()->addAppButton()));
    EXPECT_TRUE(reaches(stops, window->findChild<QWidget *>(QStringLiteral("openSettings"))));
}

TEST_F(KeyboardFocusViewsTest, LibrarySheets)
{
    addAppWithKeywords(QStringLiteral("Focus Flow"), {});
    openWindow();
    answerSearches();
    window->showAddAppSheet();
    AddAppView *adding = window->addAppSheet();
    ASSERT_NE(adding, nullptr);
    drainEvents();
    auto stops = checkFocusVisible(adding, QStringLiteral("add app"), QStringLiteral("empty"));
    EXPECT_TRUE(reaches(stops, adding->searchField()));
    EXPECT_TRUE(reaches(stops, adding->addTemporaryButton()));
    QTest::keyClicks(adding->searchField(), QStringLiteral("focus"));
    waitUntil([&] { return adding->resultsArea()->isVisible() && adding->results().size() == 40; });
    drainEvents();
    stops = checkFocusVisible(adding, QStringLiteral("add app"), QStringLiteral("results"));
    EXPECT_TRUE(reaches(stops, adding->platformButton()));
    adding->close();
    drainEvents();

    window->sidebar()->newFolderButton()->click();
    FolderEditorView *folder = window->sidebar()->folderEditor();
    ASSERT_NE(folder, nullptr);
    drainEvents();
    stops = checkFocusVisible(folder, QStringLiteral("folder editor"), QStringLiteral("empty name"));
    EXPECT_TRUE(reaches(stops, button(folder, QStringLiteral("Cancel"))));
    QTest::keyClick(folder, Qt::Key_Escape);
    drainEvents();
}

TEST_F(KeyboardFocusViewsTest, KeywordSheets)
{
    AppWorkspaceView *workspace = openKeywordWorkspace();
    ASSERT_NE(workspace, nullptr);

    workspace->addKeywordsButton()->click();
    AddKeywordsView *adding = workspace->addKeywordsSheet();
    ASSERT_NE(adding, nullptr);
    waitUntil([&] { return adding->suggestionRows().size() == 3; });
    checkFocusVisible(adding, QStringLiteral("add keywords"), QStringLiteral("suggestions"));
    adding->reject();
    drainEvents();

    KeywordsView *keywords = workspace->keywordsView();
    const int row = keywords->tableModel()->rowOf(model->keywords().back().id);
    emit keywords->table()->detailRequested(row);
    KeywordDetailView *detail = workspace->detailSheet();
    ASSERT_NE(detail, nullptr);
    drainEvents();
    checkFocusVisible(detail, QStringLiteral("keyword detail"), QStringLiteral("measured"));
    detail->close();
    drainEvents();

    emit keywords->table()->notesRequested(row);
    NotesEditorView *notes = workspace->notesSheet();
    ASSERT_NE(notes, nullptr);
    drainEvents();
    const auto stops = checkFocusVisible(notes, QStringLiteral("notes"), QStringLiteral("with a note"));
    EXPECT_TRUE(reaches(stops, button(notes, QStringLiteral("Cancel"))));
    EXPECT_TRUE(reaches(stops, button(notes, QStringLiteral("Save"))));
    notes->close();
    drainEvents();
}

TEST_F(KeyboardFocusViewsTest, RatingsMode)
{
    const TrackedApp app = addAppWithKeywords(QStringLiteral("Calm Focus"), {});
    const QDateTime now = clock.now();
    for (int day = 30; day >= 0; --day) {
        capture(app, "US", now.addDays(-day), 18400 + (30 - day) * 37, 4.41 + (30 - day) * 0.003);
    }
    for (const char *code : {"DE", "GB", "FR", "JP"}) {
        capture(app, code, now.addSecs(-3600), 100 + qHash(QByteArray(code)) % 3000, 4.2);
    }
    openWindow();
    runSync(model->selectAppAsync(app.id));
    runSync(model->selectModeAsync(AppModel::Mode::ratings));
    runSync(model->settle());
    drainEvents();
    ASSERT_TRUE(ModalSeam::openMessageBoxes().isEmpty());
    const auto stops = checkFocusVisible(window.data(), QStringLiteral("ratings"), QStringLiteral("with history"));
    EXPECT_TRUE(reaches(stops, window->modePicker()));
}

TEST_F(KeyboardFocusViewsTest, SettingsWindowPanes)
{
    answerSearches();
    addAppWithKeywords(QStringLiteral("Calm Focus"), realisticKeywords());
    openWindow();
    runSync(model->settle());
    openSettingsWindow(model.get());
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    drainEvents();
    auto *tabs = settings->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        drainEvents();
        checkFocusVisible(settings, QStringLiteral("settings"), tabs->tabText(i));
    }
    tabs->setCurrentIndex(0);
    drainEvents();
    auto *general = settings->findChild<AppSettingsView *>();
    ASSERT_NE(general, nullptr);
    button(general, QStringLiteral("Export CSV"))->click();
    KeywordExportConfigurationView *exporting = general->exportConfigurationView();
    ASSERT_NE(exporting, nullptr);
    drainEvents();
    checkFocusVisible(exporting, QStringLiteral("keyword export"), QStringLiteral("all columns"));
    exporting->close();
    drainEvents();
}

// A Settings tab picked by the pointer shows no ring, on the tab or on what
// its page hands the focus to; picked by the keys, the tab shows it. Read as
// drawn: the window as it is, and as it is once nothing shows the keyboard's
// focus, are the same picture only where no keyboard ring is drawn.
TEST_F(KeyboardFocusViewsTest, ASettingsTabShowsTheRingOnlyWhereTheKeyboardPutTheFocus)
{
    openWindow();
    openSettingsWindow(model.get());
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings, int(hungAfter.count())));
    auto *tabs = settings->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    QTabBar *bar = tabs->tabBar();
    struct Case {
        const char *what;
        int tab;
        bool byKeys;
    };
    const Case cases[] = {
        {"Store Connect clicked", 1, false},
        {"Open AI clicked", 2, false},
        {"Settings clicked", 0, false},
        {"Store Connect by the arrow key", 1, true},
        {"Settings clicked after the keys", 0, false},
    };
    for (const char *scheme : {"light", "dark"}) {
        Theme::shared().apply(QString::fromLatin1(scheme), Theme::shared().baseFontSize());
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(scheme) + " / " + c.what);
            if (c.byKeys) {
                // Tabbed to, whichever control held the focus.
                if (QWidget *focused = QApplication::focusWidget()) {
                    focused->clearFocus();
                }
                bar->setFocus(Qt::TabFocusReason);
                QTest::keyClick(bar, c.tab > bar->currentIndex() ? Qt::Key_Right : Qt::Key_Left);
            } else {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(c.tab).center());
            }
            drainEvents();
            ASSERT_EQ(tabs->currentIndex(), c.tab);
            drainEvents();
            EXPECT_EQ(keyboardRingShown(settings), c.byKeys)
                << "the focus on " << describeWidget(QApplication::focusWidget()).toStdString();
            saveTestScreenshot(settings, QStringLiteral("focus"),
                               QStringLiteral("settings-tab-%1-%2").arg(QString::fromLatin1(scheme)).arg(
                                   QString::fromLatin1(c.what).replace(u' ', u'-')));
        }
    }
    Theme::shared().apply(QStringLiteral("light"), Theme::shared().baseFontSize());
    settings->close();
    drainEvents();
}

// The crops of the lower URL fields are read while the editor's scroll area
// still shows the field above them; to be settled before this case runs.
TEST(KeyboardFocusViews, PageEditor)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    auto *view = showPage(f, host, defaultWindowSize);
    // An edit to publish: "Review & Publish" is enabled, and so a Tab stop.
    typeInto(view, u"Subtitle"_s, u"Calm deep work"_s);
    f.settle();
    const auto stops = checkFocusVisible(&host, QStringLiteral("page editor"), QStringLiteral("pulled"));
    EXPECT_TRUE(reaches(stops, view->findChild<QWidget *>(u"languageRow:en-US"_s)));
    EXPECT_TRUE(reaches(stops, view->findChild<QPlainTextEdit *>(u"field:Description"_s)));
    EXPECT_TRUE(reaches(stops, button(view, u"Review && Publish"_s)));
    for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
        box->close();
    }
}

TEST(KeyboardFocusViews, PageEditorSheets)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    auto *view = showPage(f, host, defaultWindowSize);

    typeInto(view, u"Subtitle"_s, u"Calm deep work"_s);
    f.settle();
    button(view, u"Review && Publish"_s)->click();
    f.settle();
    MetadataPublishReview *review = view->reviewSheet();
    ASSERT_NE(review, nullptr);
    checkFocusVisible(review, QStringLiteral("review"), QStringLiteral("one change"));
    review->close();
    f.settle();
    for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
        box->close();
    }
}

// Tab comes into the list of languages from the search field, outside it.
TEST(KeyboardFocusViews, LocalePicker)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    auto *view = showPage(f, host, defaultWindowSize);
    view->findChild<QPushButton *>(u"sidebarAddLanguages"_s)->click();
    LocalePicker *picker = view->localePicker();
    ASSERT_NE(picker, nullptr);
    f.settle();
    const auto stops = checkFocusVisible(picker, QStringLiteral("locale picker"), QStringLiteral("nothing chosen"));
    // The languages, in the list's order, come before the buttons below it.
    QList<QWidget *> inOrder;
    for (const QString &code : picker->availableLocales()) {
        inOrder.append(picker->checkBox(code));
    }
    inOrder.append(button(picker, u"Cancel"_s));
    qsizetype last = -1;
    for (QWidget *control : inOrder) {
        const qsizetype at = stops.indexOf(describeWidget(control));
        EXPECT_GT(at, last) << describeWidget(control).toStdString() << " in " << stops.join(u" | ").toStdString();
        last = std::max(last, at);
    }
    picker->close();
    f.settle();
}

// The sheet's lower fields lie below the fold; its feature rows are made
// after the rest of the sheet, and again each time one is added. Tab, pressed
// as a keyboard user does, leaves each multi-line field without writing into
// it, at the window's smallest and default sizes.
TEST(KeyboardFocusViews, PageEditorSetupSheet)
{
    PageEditorFixture f;
    f.seed({.temporary = true, .account = false, .link = false, .context = false, .openAI = false});
    std::unique_ptr<QWidget> host;
    MarketingContextEditor *sheet = nullptr;
    for (const QSize size : {minimumWindowSize, defaultWindowSize}) {
        const QString at = QStringLiteral(" at %1x%2").arg(size.width()).arg(size.height());
        SCOPED_TRACE(at.toStdString());
        host = std::make_unique<QWidget>();
        auto *view = showPage(f, *host, size);
        // The empty page sets up a draft; from then on its banner opens the sheet.
        const QString opener = hasVisibleButton(view, u"Set Up App Page"_s) ? u"Set Up App Page"_s : u"Complete Setup"_s;
        QPushButton *open = button(view, opener);
        ASSERT_NE(open, nullptr);
        open->click();
        f.settle();
        sheet = view->contextSheet();
        ASSERT_NE(sheet, nullptr);
        // Read in the order they are laid out, top to bottom.
        auto inReadingOrder = [sheet](const QStringList &stops, const QStringList &names) {
            qsizetype last = -1;
            for (const QString &name : names) {
                const auto *control = sheet->findChild<QWidget *>(name);
                const qsizetype at = control ? stops.indexOf(describeWidget(control)) : -1;
                EXPECT_GT(at, last) << name.toStdString() << " in " << stops.join(u" | ").toStdString();
                last = std::max(last, at);
            }
        };
        const QStringList features{u"What does the app do?"_s, u"Primary benefit"_s, u"Feature 1"_s,
                                   u"Feature 2"_s, u"Feature 3"_s};
        inReadingOrder(checkFocusVisible(sheet, QStringLiteral("setup"), QStringLiteral("empty context") + at),
                       features + QStringList{u"Differentiator"_s});
        button(sheet, u"Add Feature"_s)->click();
        f.settle();
        inReadingOrder(checkFocusVisible(sheet, QStringLiteral("setup"), QStringLiteral("four features") + at),
                       features + QStringList{u"Feature 4"_s, u"Differentiator"_s});
    }

    // A field's info button rings itself around its glyph, not over it.
    ContextFieldInfoIcon *info = nullptr;
    for (auto *icon : sheet->findChildren<ContextFieldInfoIcon *>()) {
        if (icon->accessibleName() == u"Information about Differentiator"_s) {
            info = icon;
        }
    }
    ASSERT_NE(info, nullptr);
    // The field beside it brings their row into view.
    sheet->editor(u"Differentiator"_s)->setFocus(Qt::TabFocusReason);
    f.settle();
    const QRect glyph(info->mapTo(sheet, QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, info->iconSize(),
                                                              info->rect())
                                             .topLeft()),
                      info->iconSize());
    const QImage unfocused = sheet->grab(glyph).toImage();
    info->setFocus(Qt::TabFocusReason);
    f.settle();
    ASSERT_TRUE(info->hasFocus());
    EXPECT_TRUE(sheet->grab(glyph).toImage() == unfocused) << "the focus ring is drawn over the glyph";
    sheet->close();
    f.settle();
}

// At the window's smallest, the editor's lower fields lie below the fold.
TEST(KeyboardFocusViews, PageEditorAtTheSmallestSize)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    layout->setContentsMargins(251, 36, 0, 0);
    auto *view = new AppStorePageView(f.model.get(), f.app, &host);
    layout->addWidget(view);
    host.resize(minimumWindowSize);
    host.show();
    f.settle();
    const auto stops = checkFocusVisible(&host, QStringLiteral("page editor"), QStringLiteral("smallest"));
    EXPECT_TRUE(reaches(stops, view->findChild<QPlainTextEdit *>(u"field:Description"_s)));
    for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
        box->close();
    }
}

// A sheet opened from the keyboard hands the focus back where the work goes
// on when it closes: the keyword table after an add, else the control that
// opened it.
TEST_F(KeyboardFocusViewsTest, FocusGoesBackWhereTheWorkIs)
{
    AppWorkspaceView *workspace = openKeywordWorkspace();
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data(), int(hungAfter.count())));

    struct Case {
        const char *what;
        std::function<QWidget *()> opener;
        std::function<QDialog *()> sheet;
        QString typed;
        Qt::Key closingKey;
        std::function<QWidget *()> focusAfter;
    };
    auto addKeywordsButton = [&] { return static_cast<QWidget *>(workspace->addKeywordsButton()); };
    auto addKeywordsSheet = [&] { return static_cast<QDialog *>(workspace->addKeywordsSheet()); };
    auto newFolderButton = [&] { return static_cast<QWidget *>(window->sidebar()->newFolderButton()); };
    auto folderSheet = [&] { return static_cast<QDialog *>(window->sidebar()->folderEditor()); };
    const Case cases[] = {
        {"keywords added", addKeywordsButton, addKeywordsSheet, u"deep work timer"_s, Qt::Key_Return,
         [&] { return static_cast<QWidget *>(workspace->keywordsView()->table()); }},
        {"keywords cancelled", addKeywordsButton, addKeywordsSheet, u"pomodoro"_s, Qt::Key_Escape, addKeywordsButton},
        {"folder saved", newFolderButton, folderSheet, u"Work"_s, Qt::Key_Return, newFolderButton},
        {"folder cancelled", newFolderButton, folderSheet, u"Play"_s, Qt::Key_Escape, newFolderButton},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QWidget *opener = c.opener();
        ASSERT_NE(opener, nullptr);
        opener->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), opener);
        QTest::keyClick(opener, Qt::Key_Space);
        drainEvents();
        QPointer<QDialog> sheet = c.sheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data(), int(hungAfter.count())));
        QTest::keyClicks(QApplication::focusWidget(), c.typed);
        QTest::keyClick(QApplication::focusWidget(), c.closingKey);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, int(hungAfter.count())))
            << "the sheet stays open";
        // Offscreen, nothing hands the activation back as a window manager does.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.data(), int(hungAfter.count())));
        runSync(model->settle());
        drainEvents();
        QWidget *expected = c.focusAfter();
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << "the focus is on " << describeWidget(QApplication::focusWidget()).toStdString() << ", not on "
            << describeWidget(expected).toStdString();
    }
    EXPECT_EQ(model->folders().size(), 1);
}
