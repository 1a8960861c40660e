// Where the keyboard focus goes when a sheet closes, sheet by sheet: back to
// the control that opened it, or to what the sheet made, whichever way the
// sheet is closed; never into the sidebar when it was opened elsewhere.
#include "../PageEditor/PageEditorTestHelpers.h"
#include "PricingWindowFixture.h"
#include "ProgramWindowFixture.h"
#include "TextFitCheck.h"

#include "PageEditor/AppStorePageView.h"
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "Pricing/PriceLocalizeView.h"
#include "Shell/AddAppView.h"
#include "Shell/FolderEditorView.h"
#include "Shell/MainWindow.h"
#include "Shell/SidebarView.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordDetailView.h"
#include "Workspace/KeywordTableModel.h"
#include "Workspace/KeywordsView.h"
#include "Workspace/NotesEditorView.h"

#include <QCheckBox>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>
#include <QVBoxLayout>

using namespace obrel;
using namespace obrel::test;

namespace {

// How a sheet is closed: by one of its buttons, or by Escape.
struct Closing {
    // Compared with the button's text() as it is stored, so an ampersand shown to the reader is
    // written twice, as in "Translate && Add".
    QString button;  // empty: Escape
};
const Closing byEscape{};

// One row of a focus table: who opens the sheet, the sheet, how it closes,
// where the ring should land.
struct SheetCase {
    QString what;
    // The widgets are given as functions because many do not exist when the table is written: a
    // sheet is there only once opened, and a new language's row only once the sheet has made it.
    // Each function is called at the moment its widget is needed.
    std::function<QWidget *()> opener;
    std::function<void(QWidget *opener)> open;  // the opener pressed by keys, unless given
    std::function<QDialog *()> sheet;
    std::function<void(QDialog *sheet)> prepare;  // typed into the sheet before it closes
    Closing closing;
    std::function<QWidget *()> focusAfter;
};

// keyClick sends both press and release, and a button clicks on the release of Space.
void pressByKeys(QWidget *opener)
{
    QTest::keyClick(opener, Qt::Key_Space);
}

// Takes the first visible button with exactly this text, passing over hidden ones with the same
// label. Returns null if there is none.
QPushButton *buttonOf(QDialog *sheet, const QString &text)
{
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        if (button->text() == text && button->isVisible()) {
            return button;
        }
    }
    return nullptr;
}

// Runs one table against `window`; `settle` lets the program's work run
// (saves, the languages being made) before the ring is read.
void runSheetFocusTable(QWidget *window, const QList<SheetCase> &cases, const std::function<void()> &settle)
{
    // The cases share one window and run in order, so each starts from what the earlier ones left,
    // such as an added keyword or folder. A failed assertion returns from here, and the remaining
    // cases do not run.
    for (const SheetCase &c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        QWidget *opener = c.opener();
        ASSERT_NE(opener, nullptr);
        // The focus is checked before the sheet opens, because a case proves nothing about its
        // return if the opener never held it.
        opener->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), opener) << describeWidget(opener).toStdString();
        (c.open ? c.open : pressByKeys)(opener);
        settle();
        // A sheet may be deleted as it closes. The QPointer then turns null, and the wait below
        // takes that as closed too.
        QPointer<QDialog> sheet = c.sheet();
        ASSERT_NE(sheet, nullptr) << "the sheet opens";
        ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.data(), int(hungAfter.count())));
        if (c.prepare) {
            c.prepare(sheet);
        }
        if (c.closing.button.isEmpty()) {
            // Escape goes to the widget holding the focus, as from a real keyboard, so a field or
            // list in the sheet that swallows the key is noticed. The sheet itself gets it only
            // when nothing has the focus.
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet.data(), Qt::Key_Escape);
        } else {
            QPushButton *button = buttonOf(sheet, c.closing.button);
            ASSERT_NE(button, nullptr) << c.closing.button.toStdString();
            // click() does nothing on a disabled button; such a case fails below, when the wait
            // for the sheet to close runs out.
            button->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet || !sheet->isVisible(); }, int(hungAfter.count())))
            << "the sheet stays open";
        // Offscreen, nothing hands the activation back as a window manager does.
        window->activateWindow();
        // focusWidget() tells the focus of the active window, so the window must be active again
        // before the focus is read.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
        // Settled a second time, since closing a sheet can start work, and the widget that should
        // get the focus may appear only when that work is done.
        settle();
        // focusAfter is called only here, after settling, so it can find a widget made by the
        // sheet.
        for (const ViewFinding &finding : auditFocusAfterSheet(opener, c.focusAfter())) {
            ADD_FAILURE() << c.what.toStdString() << ": " << finding.widget.toStdString() << ": "
                          << finding.problem.toStdString();
        }
    }
}

// Empty subclasses: they take their setup from the fixtures and give these tests suites of their
// own names.
class SheetFocusViewsTest : public ProgramWindowTest {};
class PricingSheetFocusViewsTest : public PricingWindowTest {};

} // namespace

// The main window's sheets: the add-app sheet, the folder editor, and the
// keyword workspace's sheets.
TEST_F(SheetFocusViewsTest, MainWindowSheets)
{
    AppWorkspaceView *workspace = openKeywordWorkspace();
    ASSERT_NE(workspace, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.data(), int(hungAfter.count())));

    auto table = [&] { return static_cast<QWidget *>(workspace->keywordsView()->table()); };
    auto addKeywords = [&] { return static_cast<QWidget *>(workspace->addKeywordsButton()); };
    auto addKeywordsSheet = [&] { return static_cast<QDialog *>(workspace->addKeywordsSheet()); };
    auto newFolder = [&] { return static_cast<QWidget *>(window->sidebar()->newFolderButton()); };
    auto folderSheet = [&] { return static_cast<QDialog *>(window->sidebar()->folderEditor()); };
    auto addApp = [&] { return static_cast<QWidget *>(window->sidebar()->addAppButton()); };
    auto addAppSheet = [&] { return static_cast<QDialog *>(window->addAppSheet()); };
    auto detailSheet = [&] { return static_cast<QDialog *>(workspace->detailSheet()); };
    auto notesSheet = [&] { return static_cast<QDialog *>(workspace->notesSheet()); };
    // The last keyword is looked up by its id, because the table's rows need not follow the
    // model's order. It is asked for when a row runs, so it takes in a keyword added by an earlier
    // one.
    auto lastRow = [&] { return workspace->keywordsView()->tableModel()->rowOf(model->keywords().back().id); };
    // Emits the table's signal directly in place of a key press, so the opener argument goes
    // unused. The table still holds the focus, which runSheetFocusTable gave it before.
    auto openDetail = [&](QWidget *) { emit workspace->keywordsView()->table()->detailRequested(lastRow()); };
    auto openNotes = [&](QWidget *) { emit workspace->keywordsView()->table()->notesRequested(lastRow()); };
    // The inner function keeps its own copy of the text, since it runs long after type() has
    // returned. It types into whatever has the focus, so the sheet must have put the focus in its
    // text field by itself.
    auto type = [](const QString &text) {
        return [text](QDialog *) { QTest::keyClicks(QApplication::focusWidget(), text); };
    };
    // Empty braces in the third place mean the opener is pressed with Space; in the fifth, nothing
    // is typed. Adding keywords expects the focus in the table, where the new ones appear, while
    // cancelling or escaping expects it back on the button.
    const QList<SheetCase> cases = {
        {u"keywords added"_s, addKeywords, {}, addKeywordsSheet, type(u"deep work timer"_s), {u"Add"_s}, table},
        {u"keywords cancelled"_s, addKeywords, {}, addKeywordsSheet, type(u"pomodoro"_s), {u"Cancel"_s}, addKeywords},
        {u"keywords escaped"_s, addKeywords, {}, addKeywordsSheet, {}, byEscape, addKeywords},
        {u"detail done"_s, table, openDetail, detailSheet, {}, {u"Done"_s}, table},
        {u"detail escaped"_s, table, openDetail, detailSheet, {}, byEscape, table},
        {u"notes saved"_s, table, openNotes, notesSheet, type(u" and more"_s), {u"Save"_s}, table},
        {u"notes cancelled"_s, table, openNotes, notesSheet, {}, {u"Cancel"_s}, table},
        {u"notes escaped"_s, table, openNotes, notesSheet, {}, byEscape, table},
        {u"folder saved"_s, newFolder, {}, folderSheet, type(u"Work"_s), {u"Save"_s}, newFolder},
        {u"folder cancelled"_s, newFolder, {}, folderSheet, type(u"Play"_s), {u"Cancel"_s}, newFolder},
        {u"folder escaped"_s, newFolder, {}, folderSheet, {}, byEscape, newFolder},
        {u"add app escaped"_s, addApp, {}, addAppSheet, {}, byEscape, addApp},
    };
    // Runs the model's pending work to its end first, then the events that this leaves for the
    // views.
    runSheetFocusTable(window.data(), cases, [&] {
        runSync(model->settle());
        drainEvents();
    });
}

// The price mode's sheets: the App Store Connect wizard and the publishing
// sheet.
TEST_F(PricingSheetFocusViewsTest, PriceModeSheets)
{
    // An assertion failing inside a helper returns only from that helper. This wrapper ends the
    // test as well, before it works on a plan that was not opened.
    ASSERT_NO_FATAL_FAILURE(openValidatedSubscriptionPlan());
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), int(hungAfter.count())));
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    auto configure = [&] { return static_cast<QWidget *>(view->configureButton()); };
    auto configureSheet = [&] { return static_cast<QDialog *>(view->configurationSheet()); };
    auto publish = [&] { return static_cast<QWidget *>(view->publishButton()); };
    auto publishSheet = [&] { return static_cast<QDialog *>(view->publishSheet()); };
    // Each sheet is opened twice, once to be closed by its button and once by Escape, and the
    // focus has to return to the opener both ways.
    const QList<SheetCase> cases = {
        {u"wizard closed"_s, configure, {}, configureSheet, {}, {u"Close"_s}, configure},
        {u"wizard escaped"_s, configure, {}, configureSheet, {}, byEscape, configure},
        {u"publishing closed"_s, publish, {}, publishSheet, {}, {u"Close"_s}, publish},
        {u"publishing escaped"_s, publish, {}, publishSheet, {}, byEscape, publish},
    };
    runSheetFocusTable(window.get(), cases, [&] { settleAll(); });
}

// The page editor's sheets. "Translate & Add" hands the focus to the first
// language it made, once its row is there.
TEST(SheetFocusViews, PageEditorSheets)
{
    // Declared before `host` and therefore destroyed after it, so the model outlives the view that
    // was given a plain pointer to it.
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *view = new AppStorePageView(f.model.get(), f.app, &host);
    layout->addWidget(view);
    host.resize(defaultWindowSize);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host, int(hungAfter.count())));
    f.settle();
    auto headerAdd = [&] { return static_cast<QWidget *>(view->findChild<QPushButton *>(u"headerAddLanguages"_s)); };
    auto sidebarAdd = [&] { return static_cast<QWidget *>(view->findChild<QPushButton *>(u"sidebarAddLanguages"_s)); };
    auto picker = [&] { return static_cast<QDialog *>(view->localePicker()); };
    // The first language the picker offers, ticked; its row once made.
    QString ticked;
    // Remembers its choice in `ticked`, which newRow reads after the sheet has closed. The picker
    // is asked each time, so the choice follows what it offers then. The assertion returns from
    // this function alone, not from the test.
    auto tick = [&](QDialog *) {
        const QStringList offered = view->localePicker()->availableLocales();
        ASSERT_FALSE(offered.isEmpty());
        ticked = offered.first();
        view->localePicker()->checkBox(ticked)->setChecked(true);
    };
    // Builds the object name from the language ticked last, and gives null as long as that row
    // does not exist.
    auto newRow = [&] { return view->findChild<QWidget *>(u"languageRow:"_s + ticked); };
    auto review = [&] { return static_cast<QWidget *>(button(view, u"Review && Publish"_s)); };
    auto reviewSheet = [&] { return static_cast<QDialog *>(view->reviewSheet()); };
    // The subtitle is edited and settled before any case runs, so the review case opens on a page
    // with an edit.
    typeInto(view, u"Subtitle"_s, u"Calm deep work"_s);
    f.settle();
    const QList<SheetCase> cases = {
        {u"languages cancelled"_s, headerAdd, {}, picker, tick, {u"Cancel"_s}, headerAdd},
        {u"languages escaped"_s, sidebarAdd, {}, picker, {}, byEscape, sidebarAdd},
        {u"languages added from the header"_s, headerAdd, {}, picker, tick, {u"Translate && Add"_s}, newRow},
        {u"languages added from the list"_s, sidebarAdd, {}, picker, tick, {u"Translate && Add"_s}, newRow},
        {u"review cancelled"_s, review, {}, reviewSheet, {}, {u"Cancel"_s}, review},
    };
    // The first settling lets the closed sheet start its language task. If there is one, it is
    // waited for, and the second settling runs what the task left behind, before the new row is
    // looked up.
    runSheetFocusTable(&host, cases, [&] {
        f.settle();
        if (view->languageTask()) {
            runSync(view->languageTask()->join());
        }
        f.settle();
    });
}
