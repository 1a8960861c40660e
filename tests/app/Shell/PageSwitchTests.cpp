/*
 * Drives main windows with simulated keys and clicks to check what happens to typed, unsaved text
 * when a switch, a quit or a deletion would take it away. The fixture fills a library with two
 * apps. The tests then type through the real fields, ask for the change, and read the result from
 * the model, the widgets and the database. Windows share one model, so a mode or app chosen in one
 * window shows in the others. ModalSeam holds the questions asked so far: reset it once the setup
 * is done and before the action whose questions are counted.
 */
#include "ShellFixture.h"
#include "WaitUntil.h"

#include "AppModel/UserChanges.h"
#include "PageEditor/AppStorePageView.h"
#include "Model/AppleMetadataLocale.h"
#include "Shell/AddAppView.h"
#include "Shell/SidebarView.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/NotesEditorView.h"
#include "Workspace/AppWorkspaceView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QTreeView>

#include <functional>
#include <vector>

using namespace obrel;
using namespace obrel::test;

namespace {

// Written by fillLibrary() and compared word for word by the tests, both in the description field
// and in the database.
const QString storedEnglish = QStringLiteral("Deep work sessions with a calm timer.");
const QString storedFrench = QStringLiteral("Des sessions de travail profond.");
// The leading space matters, because the tests expect exactly storedEnglish + typedText, which
// reads "... with a calm timer. A paragraph typed and not saved."
const QString typedText = QStringLiteral(" A paragraph typed and not saved.");

// Two apps, "Calm Focus" with its page in English and French, and "Quiet
// Notes"; the window shows Calm Focus's page.
class PageSwitchTest : public LockedLibraryTest {
protected:
    void fillLibrary(DatabaseStore &store, const TrackedApp &app) override
    {
        // The ids are kept because the tests find sidebar rows, page drafts and the model's
        // selection by id.
        calm = app.id;
        quiet = store.addApp(appleApp(42, QStringLiteral("Quiet Notes")), ApplePlatform::iPhone,
                             Storefront::unitedStates())
                    .id;
        for (const auto &[locale, description] :
             {std::pair{QStringLiteral("en-US"), storedEnglish}, std::pair{QStringLiteral("fr-FR"), storedFrench}}) {
            AppStorePageDraft draft;
            draft.id = QUuid::createUuid();
            draft.appID = app.id;
            draft.locale = locale;
            draft.platform = QStringLiteral("IOS");
            draft.editable = true;
            draft.draft.title = QStringLiteral("Calm Focus");
            draft.draft.description = description;
            // Copied after title and description are set, so both sides of the draft start equal.
            // Taken any earlier, `remote` would lack those values and the page would start out
            // with a difference nobody typed.
            draft.remote = draft.draft;
            draft.updatedAt = clock.now();
            store.savePageDrafts(draft, false);
        }
    }

    AppModel *model() const { return application->model(); }

    // Gives null while the window has no workspace or the workspace holds no page, so it can be
    // polled inside waitUntil(). `window` itself is dereferenced and must not be null.
    AppStorePageView *pageOf(MainWindow *window) const
    {
        return window->workspace() ? window->workspace()->findChild<AppStorePageView *>() : nullptr;
    }

    // Finds the field by object name, which must stay in step with the name the page editor gives
    // it. Null means the page has no such field at the moment.
    static QPlainTextEdit *descriptionField(AppStorePageView *page)
    {
        return page->findChild<QPlainTextEdit *>(QStringLiteral("field:Description"));
    }

    // What the file holds as the description of Calm Focus's page in `locale`.
    QString storedDescription(const QString &locale) const
    {
        // Reads the drafts from the database and not from the model's own list, so text that got
        // saved by mistake would show up here.
        for (const AppStorePageDraft &draft : model()->database().loadPageDrafts(calm)) {
            if (draft.locale == locale) {
                return draft.draft.description;
            }
        }
        // A missing draft gives a readable marker, so a failed comparison tells "no such draft"
        // apart from "empty description".
        return QStringLiteral("(none)");
    }

    // Calm Focus's page in English afresh in every window, `typed` typed at
    // the end of its description in `window`.
    QPointer<AppStorePageView> pageTypedIn(MainWindow *window, const QString &typed)
    {
        // The app is selected before the mode because selecting an app leads back to Keywords, as
        // the sheet test below relies on. The other way round, the page mode would be lost again.
        runSync(model()->selectAppAsync(calm));
        runSync(model()->selectModeAsync(AppModel::Mode::appStorePage));
        AppStorePageView *page = nullptr;
        // The page is looked up anew on each poll, since the view can be replaced while the
        // selection loads. A visible page is not enough: typing needs a chosen draft and a
        // description field as well.
        waitUntil([&] {
            page = pageOf(window);
            return page && page->isVisible() && page->selectedDraft() && descriptionField(page);
        });
        QPlainTextEdit *field = descriptionField(page);
        // The cursor goes to the end so that the result is the stored text followed by `typed`. An
        // empty `typed` sends no keys and leaves the page as loaded.
        field->moveCursor(QTextCursor::End);
        QTest::keyClicks(field, typed);
        // Returned as a QPointer, which turns null when the page is destroyed. Callers check it
        // again after an answer to prove that the same page object survived.
        return page;
    }

    // The question on screen now.
    static QMessageBox *openQuestion()
    {
        QMessageBox *open = nullptr;
        // Polls because the box may become visible some time after the question was asked. If
        // several boxes are visible, the last one in the list is taken.
        waitUntil([&] {
            for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
                if (box && box->isVisible()) {
                    open = box;
                }
            }
            return open != nullptr;
        });
        return open;
    }

    static void clickButton(QMessageBox *box, const QString &title)
    {
        for (QAbstractButton *button : box->findChildren<QAbstractButton *>()) {
            if (button->text() == title) {
                button->click();
                // Leaves the loop straight after the click: the click can close the box, and the
                // other button pointers in the list need not outlive it.
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    }

    void clickRow(QTreeView *list, const QModelIndex &index)
    {
        // A fatal failure here returns from this helper and not from the calling test, which goes
        // on without the click.
        ASSERT_TRUE(index.isValid());
        // visualRect() is given in viewport coordinates, so the click goes to the viewport and not
        // to the list itself.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }

    // Set by fillLibrary(), so they are valid once the fixture has filled the library.
    QUuid calm;
    QUuid quiet;
};

// Each switch that takes the page's text away, with text typed into the
// page: the question says what would be lost; "Don't …", Escape and the
// question's close box leave the user where they were with the text as
// typed and the picker or row on the current place; the other answer
// switches, and the typed text, never stored, is gone. With nothing typed the
// switch happens at once.
TEST_F(PageSwitchTest, ASwitchWithTypedPageTextAsksAndCancelKeepsTheText)
{
    KeepEventLoop keep;
    MainWindow *window = startOnTheApp();
    window->resize(1400, 820);
    // The same wording is expected in two places, in the question's message and in the model's
    // list of unsaved changes.
    const QString pageName = QStringLiteral("the page in English (U.S.) of \u201CCalm Focus\u201D");
    const QString leaveTitle = QStringLiteral("Leave Page Anyway?");
    const QString languageTitle = QStringLiteral("Switch Language Anyway?");

    // One row of the table: how to ask for a switch and what to find afterwards. The window
    // returned by `ask` must be the one the question is attached to, which for the add-app row is
    // the sheet and not the main window.
    struct Switch {
        const char *name;
        // The question's title, its "If you … now" and its two buttons.
        QString title;
        QString act;
        QString keep;
        QString anyway;
        // Asks for the switch as the user does; gives the window it was
        // asked in.
        std::function<QWidget *()> ask;
        // What shows once the switch was made.
        std::function<void()> expectSwitched;
        // What else shows when the user stayed.
        std::function<void()> expectStayed = [] {};
    };
    // The lambdas below capture this and `appsBefore` by reference, so both are declared ahead of
    // the table and keep their values between `ask` and the checks. Just one row opens a second
    // window; for the others this stays null.
    QPointer<MainWindow> second;
    const auto languageIn = [](AppStorePageView *page) { return page ? page->selectedLocale() : QString(); };
    const QString french = AppleMetadataLocale::displayName(QStringLiteral("fr-FR"));
    qsizetype appsBefore = 0;
    const std::vector<Switch> switches = {
        {"the mode picker", leaveTitle, QStringLiteral("switch to ") + modeTitle(AppModel::Mode::priceLocalize),
         QStringLiteral("Don\u2019t Leave"), QStringLiteral("Leave Anyway"),
         [&] {
             window->modePicker()->setFocus();
             // One step up from the App Store page entry is expected to land on the price entry,
             // so this row depends on the order of the picker's entries.
             QTest::keyClick(window->modePicker(), Qt::Key_Up);
             return static_cast<QWidget *>(window);
         },
         [&] {
             EXPECT_EQ(model()->mode(), AppModel::Mode::priceLocalize);
             EXPECT_EQ(window->modePicker()->currentText(), modeTitle(AppModel::Mode::priceLocalize));
         }},
        {"another app clicked in the sidebar", leaveTitle, QStringLiteral("switch to \u201CQuiet Notes\u201D"),
         QStringLiteral("Don\u2019t Leave"), QStringLiteral("Leave Anyway"),
         [&] {
             clickRow(window->sidebar()->list(), window->sidebar()->indexOfApp(quiet));
             return static_cast<QWidget *>(window);
         },
         [&] { EXPECT_EQ(model()->selectedAppID(), quiet); }},
        {"another app reached with the arrow keys", leaveTitle, QStringLiteral("switch to \u201CQuiet Notes\u201D"),
         QStringLiteral("Don\u2019t Leave"), QStringLiteral("Leave Anyway"),
         [&] {
             QTreeView *list = window->sidebar()->list();
             // The direction is worked out from the rows, so the sidebar's sort order does not
             // matter as long as the two apps are neighbours. With Calm Focus in row 0 and Quiet
             // Notes in row 1, Down is pressed.
             const QModelIndex from = window->sidebar()->indexOfApp(calm);
             const QModelIndex to = window->sidebar()->indexOfApp(quiet);
             list->setCurrentIndex(from);
             list->setFocus();
             QTest::keyClick(list, to.row() > from.row() ? Qt::Key_Down : Qt::Key_Up);
             return static_cast<QWidget *>(window);
         },
         [&] { EXPECT_EQ(model()->selectedAppID(), quiet); }},
        {"the app itself clicked again", leaveTitle, QStringLiteral("switch to Keywords"),
         QStringLiteral("Don\u2019t Leave"), QStringLiteral("Leave Anyway"),
         [&] {
             clickRow(window->sidebar()->list(), window->sidebar()->indexOfApp(calm));
             return static_cast<QWidget *>(window);
         },
         [&] {
             // The selected app is the same before and after, so the mode is what shows that the
             // switch took place.
             EXPECT_EQ(model()->selectedAppID(), calm);
             EXPECT_EQ(model()->mode(), AppModel::Mode::keywords);
         }},
        {"the Home button", leaveTitle, QStringLiteral("go home"), QStringLiteral("Don\u2019t Leave"),
         QStringLiteral("Leave Anyway"),
         [&] {
             window->homeButton()->click();
             return static_cast<QWidget *>(window);
         },
         [&] { EXPECT_EQ(model()->selectedAppID(), std::nullopt); }},
        {"the mode picker of a second window", leaveTitle,
         QStringLiteral("switch to ") + modeTitle(AppModel::Mode::keywords), QStringLiteral("Don\u2019t Leave"),
         QStringLiteral("Leave Anyway"),
         [&] {
             second = application->openMainWindow();
             // The second window must show the page first, or the Home key would act on a picker
             // that is not yet on the App Store page.
             waitUntil([&] { return pageOf(second) && pageOf(second)->isVisible(); });
             second->modePicker()->setFocus();
             // The Home key jumps to the first entry of the picker, expected to be Keywords. The
             // typed text sits in the first window, while the question has to appear in this one.
             QTest::keyClick(second->modePicker(), Qt::Key_Home);
             return static_cast<QWidget *>(second.data());
         },
         [&] {
             EXPECT_EQ(model()->mode(), AppModel::Mode::keywords);
             EXPECT_EQ(second->modePicker()->currentText(), modeTitle(AppModel::Mode::keywords));
         }},
        {"an app added from the add-app sheet", leaveTitle, QStringLiteral("add this app"),
         QStringLiteral("Don\u2019t Leave"), QStringLiteral("Leave Anyway"),
         [&] {
             // Counted afresh on each pass, because the passes that do add an app leave it in the
             // library for the passes after them.
             appsBefore = model()->apps().size();
             window->showAddAppSheet();
             AddAppView *sheet = window->addAppSheet();
             sheet->addTemporaryButton()->click();
             return static_cast<QWidget *>(sheet);
         },
         [&] {
             // The switch is complete when there is exactly one more app and the sheet has gone,
             // so both are awaited together.
             waitUntil([&] { return model()->apps().size() == appsBefore + 1 && !window->addAppSheet(); });
             // The new app's id is not known here. Being neither Calm Focus nor empty shows that
             // the selection moved to another app.
             EXPECT_NE(model()->selectedAppID(), calm);
             EXPECT_NE(model()->selectedAppID(), std::nullopt);
         },
         [&] {
             // Staying must not add the app behind the question, and the sheet has to remain open
             // so that the user can go on from there.
             EXPECT_EQ(model()->apps().size(), appsBefore);
             ASSERT_TRUE(window->addAppSheet());
             EXPECT_TRUE(window->addAppSheet()->isVisible());
         }},
        {"another language clicked", languageTitle, QStringLiteral("switch to ") + french,
         QStringLiteral("Don\u2019t Switch"), QStringLiteral("Switch Anyway"),
         [&] {
             QWidget *row = pageOf(window)->findChild<QWidget *>(QStringLiteral("languageRow:fr-FR"));
             QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
             return static_cast<QWidget *>(window);
         },
         [&] {
             AppStorePageView *page = pageOf(window);
             EXPECT_EQ(languageIn(page), QStringLiteral("fr-FR"));
             // The French field must hold just its stored text, which shows that nothing typed
             // into the English page was carried over.
             EXPECT_EQ(descriptionField(page)->toPlainText(), storedFrench);
         }},
        {"another language reached with the arrow keys", languageTitle, QStringLiteral("switch to ") + french,
         QStringLiteral("Don\u2019t Switch"), QStringLiteral("Switch Anyway"),
         [&] {
             const QList<AppStorePageDraft> &drafts = model()->appStorePageDrafts();
             // The language rows are taken to follow the order of the drafts. With en-US first,
             // French lies below it and Down is pressed; otherwise Up.
             const bool frenchBelow = drafts.first().locale == QStringLiteral("en-US");
             QWidget *row = pageOf(window)->findChild<QWidget *>(QStringLiteral("languageRow:en-US"));
             row->setFocus();
             QTest::keyClick(row, frenchBelow ? Qt::Key_Down : Qt::Key_Up);
             return static_cast<QWidget *>(window);
         },
         [&] {
             AppStorePageView *page = pageOf(window);
             EXPECT_EQ(languageIn(page), QStringLiteral("fr-FR"));
             EXPECT_EQ(descriptionField(page)->toPlainText(), storedFrench);
             // The keyboard went with the selection.
             EXPECT_EQ(window->focusWidget() ? window->focusWidget()->objectName() : QString(),
                       QStringLiteral("languageRow:fr-FR"));
         }},
    };

    // The first three are ways to stay, `anyway` accepts the loss, and `nothingTyped` leaves the
    // page untouched and expects no question.
    enum class Answer { keepButton, escape, closeBox, anyway, nothingTyped };
    const std::vector<std::pair<Answer, const char *>> answers = {{Answer::keepButton, "the keep button"},
                                                                  {Answer::escape, "Escape"},
                                                                  {Answer::closeBox, "the close box"},
                                                                  {Answer::anyway, "the lose button"},
                                                                  {Answer::nothingTyped, "nothing typed"}};
    // Index 0 is for the leave question and 1 for the language question, so one picture of each is
    // saved and not one per pass.
    bool shotTaken[2] = {false, false};
    bool keptShot = false;
    for (const Switch &change : switches) {
        // Nine switches with five answers make 45 passes. Each starts from a page loaded anew by
        // pageTypedIn(), so the passes that do switch away leave nothing behind that the next one
        // has to undo.
        for (const auto &[answer, answerName] : answers) {
            SCOPED_TRACE(std::string(change.name) + ", " + answerName);
            // Clears the questions of the previous pass, so the count of one checked below covers
            // this switch alone.
            ModalSeam::reset();
            const QString typed = answer == Answer::nothingTyped ? QString() : typedText;
            QPointer<AppStorePageView> page = pageTypedIn(window, typed);
            ASSERT_TRUE(page);
            // The user works in the window (a closed question or window gave
            // the activation away).
            window->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
            QWidget *askedIn = change.ask();

            if (answer == Answer::nothingTyped) {
                // Pending events run first, so a question that came up late would still be caught
                // by the check for none.
                drainEvents();
                EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
                change.expectSwitched();
            } else {
                // Asked at once, as the switch was asked for.
                const QList<ModalQuestion> asked = ModalSeam::askedQuestions();
                // Fatal on purpose, as first() below needs a list that is not empty.
                ASSERT_EQ(asked.size(), 1);
                QMessageBox *box = openQuestion();
                // The parent may be a widget inside the window, so its window() is compared. A box
                // without a parent gives null and fails the check.
                EXPECT_EQ(box->parentWidget() ? box->parentWidget()->window() : nullptr, askedIn);
                // For the Home button the message ends in "If you go home now, what you typed will
                // be lost." The buttons are compared in order too: the one that keeps the text
                // comes first with the cancel role, the other has the destructive role.
                EXPECT_EQ(asked.first(),
                          (ModalQuestion{change.title,
                                         UserChanges::typedSentence(pageName) + QStringLiteral("\n\nIf you ") +
                                             change.act + QStringLiteral(" now, what you typed will be lost."),
                                         {ModalButton{change.keep, ModalButtonRole::cancel},
                                          ModalButton{change.anyway, ModalButtonRole::destructive}}}));
                const int shot = change.title == leaveTitle ? 0 : 1;
                if (!shotTaken[shot]) {
                    shotTaken[shot] = true;
                    saveTestScreenshot(box, QStringLiteral("shell"),
                                       shot == 0 ? QStringLiteral("leave-page-question")
                                                 : QStringLiteral("switch-language-question"));
                }
                switch (answer) {
                case Answer::keepButton:
                    clickButton(box, change.keep);
                    break;
                case Answer::escape:
                    QTest::keyClick(box, Qt::Key_Escape);
                    break;
                case Answer::closeBox:
                    box->close();
                    break;
                case Answer::anyway:
                    clickButton(box, change.anyway);
                    break;
                // Present so that the switch covers the whole enum; this answer was dealt with in
                // the branch above.
                case Answer::nothingTyped:
                    break;
                }
                // Waits until no box is visible, skipping null entries in the list, so that the
                // checks below look at the state after the answer.
                waitUntil([] {
                    const QList<QMessageBox *> boxes = ModalSeam::openMessageBoxes();
                    return std::none_of(boxes.cbegin(), boxes.cend(), [](QMessageBox *b) { return b && b->isVisible(); });
                });
                drainEvents();
                if (answer == Answer::anyway) {
                    change.expectSwitched();
                    // What was typed is gone with the page; the file never had it.
                    EXPECT_TRUE(model()->userChanges().unsaved().isEmpty());
                } else {
                    // Where the user was, with the text as typed.
                    ASSERT_TRUE(page);
                    // The same object as before, so the page was kept and not rebuilt with the
                    // text put back.
                    EXPECT_EQ(pageOf(window), page.data());
                    EXPECT_EQ(model()->selectedAppID(), calm);
                    EXPECT_EQ(model()->mode(), AppModel::Mode::appStorePage);
                    EXPECT_EQ(page->selectedLocale(), QStringLiteral("en-US"));
                    // The text is checked both in the visible field and in the page's working
                    // copy, which could otherwise drift apart unnoticed.
                    EXPECT_EQ(descriptionField(page)->toPlainText(), storedEnglish + typed);
                    EXPECT_EQ(page->working().description, storedEnglish + typed);
                    // The key or click may already have moved a picker or a sidebar row before the
                    // question came. Each window is checked, because in the second-window row the
                    // picker that has to go back is not the first window's.
                    for (MainWindow *shown : application->mainWindows()) {
                        EXPECT_EQ(shown->modePicker()->currentText(), modeTitle(AppModel::Mode::appStorePage));
                        EXPECT_EQ(shown->sidebar()->list()->currentIndex(), shown->sidebar()->indexOfApp(calm));
                    }
                    // A quit would still ask about it.
                    EXPECT_EQ(model()->userChanges().unsaved(), QStringList({pageName}));
                    change.expectStayed();
                    if (answer == Answer::keepButton && !keptShot) {
                        keptShot = true;
                        saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("page-kept-after-dont-leave"));
                    }
                }
            }
            // Checked after every answer, so neither staying nor leaving may write the typed text
            // to the database.
            EXPECT_EQ(storedDescription(QStringLiteral("en-US")), storedEnglish);
            EXPECT_EQ(storedDescription(QStringLiteral("fr-FR")), storedFrench);
            // When the user stayed, the add-app sheet is still open and would lie over the window
            // in the next pass. The QPointer covers the case that the sheet is destroyed while
            // closing.
            if (QPointer<AddAppView> sheet = window->addAppSheet()) {
                sheet->reject();
                waitUntil([&] { return !sheet || !sheet->isVisible(); });
            }
            if (second) {
                second->close();
                waitUntil([&] { return !second || !second->isVisible(); });
                // Cleared by hand, since the window may be hidden but not yet destroyed, and later
                // passes would then try to close it again.
                second = nullptr;
            }
        }
    }
    // Back on the page: the stored text, nothing typed.
    AppStorePageView *page = pageTypedIn(window, QString());
    EXPECT_EQ(descriptionField(page)->toPlainText(), storedEnglish);
    EXPECT_TRUE(model()->userChanges().unsaved().isEmpty());
}

// A sheet with text typed in the first window (Notes, Add Keywords), and a
// switch made in a second window: the mode is the model's, so a mode switch
// or Home would close that sheet too. Asked first in the window the switch
// was made in, naming the text; "Don't Leave" keeps everything where it was,
// "Leave Anyway" switches and the text is gone as chosen. Another app shown
// in Keywords keeps the sheet and its text, and asks nothing.
TEST_F(PageSwitchTest, ASwitchInAnotherWindowAsksBeforeItClosesASheetWithTypedText)
{
    KeepEventLoop keep;
    MainWindow *window = startOnTheApp();
    // `text` casts to the concrete sheet type, so it must be given a sheet made by `open` of the
    // same row. `change` is the name under which the model lists the unsaved text.
    struct Sheet {
        const char *name;
        // Opens the sheet over `window` with `typed` typed; gives it.
        std::function<QDialog *(const QString &typed)> open;
        std::function<QString(QDialog *)> text;
        QString change;
    };
    // The Add Keywords row below repeats this text inside its `change`, so the two have to be
    // altered together.
    const QString typed = QStringLiteral("typed, not saved");
    const std::vector<Sheet> sheets = {
        {"Notes",
         [&](const QString &text) -> QDialog * {
             window->workspace()->editNotes(model()->keywords().first());
             NotesEditorView *sheet = window->workspace()->notesSheet();
             QTest::keyClicks(sheet->editor(), text);
             return sheet;
         },
         [](QDialog *sheet) { return static_cast<NotesEditorView *>(sheet)->editor()->toPlainText(); },
         QStringLiteral("the notes of \u201Cfocus timer\u201D")},
        {"Add Keywords",
         [&](const QString &text) -> QDialog * {
             window->workspace()->showAddKeywords();
             AddKeywordsView *sheet = window->workspace()->addKeywordsSheet();
             QTest::keyClicks(sheet->field(), text);
             return sheet;
         },
         [](QDialog *sheet) { return static_cast<AddKeywordsView *>(sheet)->text(); },
         QStringLiteral("the keywords \u201Ctyped, not saved\u201D")},
    };
    // `ask` receives the second window as an argument because a new one is opened for each pass.
    struct Switch {
        const char *name;
        QString act;
        std::function<void(MainWindow *second)> ask;
        // Whether the sheet goes with the switch.
        bool closesTheSheet;
        std::function<void()> expectSwitched;
    };
    const std::vector<Switch> switches = {
        {"the mode picker", QStringLiteral("switch to Ratings"),
         [](MainWindow *second) {
             second->modePicker()->setFocus();
             // One step down from Keywords, the mode this test starts each pass in, is expected to
             // be Ratings.
             QTest::keyClick(second->modePicker(), Qt::Key_Down);
         },
         true, [&] { EXPECT_EQ(model()->mode(), AppModel::Mode::ratings); }},
        {"the Home button", QStringLiteral("go home"), [](MainWindow *second) { second->homeButton()->click(); }, true,
         [&] { EXPECT_EQ(model()->selectedAppID(), std::nullopt); }},
        {"another app in the sidebar", QString(),
         [&](MainWindow *second) { clickRow(second->sidebar()->list(), second->sidebar()->indexOfApp(quiet)); }, false,
         [&] { EXPECT_EQ(model()->selectedAppID(), quiet); }},
    };
    bool shot = false;
    for (const Sheet &kind : sheets) {
        for (const Switch &change : switches) {
            for (const bool leave : {false, true}) {
                // Without a question there is nothing to answer, so such a switch runs once. That
                // gives five passes for each sheet and ten in all.
                if (!change.closesTheSheet && leave) {
                    continue;
                }
                SCOPED_TRACE(std::string(kind.name) + ", " + change.name + (leave ? ", Leave Anyway" : ", Don't Leave"));
                // Earlier passes may have ended at home, in Ratings or on Quiet Notes. Selecting
                // the app again brings back Calm Focus in Keywords, where both sheets can be
                // opened.
                runSync(model()->selectAppAsync(calm));
                drainEvents();
                // The text is typed before the second window opens, so the unsaved change belongs
                // to the first window when the switch is asked for in the other.
                QPointer<QDialog> sheet = kind.open(typed);
                ASSERT_TRUE(sheet);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, int(hungAfter.count())));
                QPointer<MainWindow> second = application->openMainWindow();
                ASSERT_TRUE(QTest::qWaitForWindowExposed(second, int(hungAfter.count())));
                waitUntil([&] { return second->workspace() && second->workspace()->isVisible(); });
                second->activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(second, int(hungAfter.count())));
                ModalSeam::reset();
                change.ask(second);

                if (change.closesTheSheet) {
                    ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
                    QMessageBox *box = openQuestion();
                    // The question must hang on the window the user is working in, not on the one
                    // that holds the sheet.
                    EXPECT_EQ(box->parentWidget() ? box->parentWidget()->window() : nullptr, second.data());
                    // The title is the general "Leave Anyway?", not the page's "Leave Page
                    // Anyway?", and the sentence names the sheet's text.
                    EXPECT_EQ(ModalSeam::askedQuestions().first(),
                              (ModalQuestion{QStringLiteral("Leave Anyway?"),
                                             UserChanges::typedSentence(kind.change) + QStringLiteral("\n\nIf you ") +
                                                 change.act + QStringLiteral(" now, what you typed will be lost."),
                                             {ModalButton{QStringLiteral("Don\u2019t Leave"), ModalButtonRole::cancel},
                                              ModalButton{QStringLiteral("Leave Anyway"), ModalButtonRole::destructive}}}));
                    if (!shot) {
                        shot = true;
                        saveTestScreenshot(box, QStringLiteral("shell"),
                                           QStringLiteral("leave-anyway-over-another-windows-sheet"));
                    }
                    clickButton(box, leave ? QStringLiteral("Leave Anyway") : QStringLiteral("Don\u2019t Leave"));
                    drainEvents();
                } else {
                    // Gives a late question the chance to appear before the check that none was
                    // asked.
                    drainEvents();
                    EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
                }
                if (leave) {
                    change.expectSwitched();
                    // Nothing here closes the sheet: it has to go by itself as a result of the
                    // switch.
                    waitUntil([&] { return !sheet || !sheet->isVisible(); });
                    EXPECT_TRUE(model()->userChanges().unsaved().isEmpty());
                } else {
                    // Two cases meet here. After "Don’t Leave" the app and mode are unchanged,
                    // while the sidebar switch did go through and merely left the sheet alone.
                    if (change.closesTheSheet) {
                        EXPECT_EQ(model()->selectedAppID(), calm);
                        EXPECT_EQ(model()->mode(), AppModel::Mode::keywords);
                    } else {
                        change.expectSwitched();
                    }
                    // Fatal, because the lines below use the sheet through this pointer.
                    ASSERT_TRUE(sheet && sheet->isVisible()) << "the sheet stays";
                    EXPECT_EQ(kind.text(sheet), typed);
                    EXPECT_EQ(model()->userChanges().unsaved(), QStringList{kind.change});
                    // Closed by the test so that the next pass can open a sheet of its own. No
                    // answer is prepared, so reject() is expected to close it without a question.
                    sheet->reject();
                    waitUntil([&] { return !sheet || !sheet->isVisible(); });
                }
                second->close();
                waitUntil([&] { return !second || !second->isVisible(); });
            }
        }
    }
}

// One question at a time: while a second window asks about the page text of
// the first, a switch asked for in the first asks nothing more and leaves its
// sidebar on the app still shown.
TEST_F(PageSwitchTest, ASecondSwitchWhileTheQuestionIsOpenAsksNothingMore)
{
    KeepEventLoop keep;
    MainWindow *window = startOnTheApp();
    QPointer<AppStorePageView> page = pageTypedIn(window, typedText);
    ASSERT_TRUE(page);
    QPointer<MainWindow> second = application->openMainWindow();
    waitUntil([&] { return pageOf(second) && pageOf(second)->isVisible(); });
    // Reset after both windows are up, so the count of one below is the question from the second
    // window.
    ModalSeam::reset();

    QTest::keyClick(second->modePicker(), Qt::Key_Home);
    QMessageBox *box = openQuestion();
    // Asked in the first window while the box from the second is still unanswered; `box` stays in
    // use below, so this click must not close it.
    clickRow(window->sidebar()->list(), window->sidebar()->indexOfApp(quiet));
    drainEvents();
    EXPECT_EQ(ModalSeam::askedQuestions().size(), 1);
    // The click could have moved the row to Quiet Notes. It has to be back on Calm Focus, or the
    // sidebar would show an app other than the selected one.
    EXPECT_EQ(window->sidebar()->list()->currentIndex(), window->sidebar()->indexOfApp(calm));
    EXPECT_EQ(model()->selectedAppID(), calm);

    clickButton(box, QStringLiteral("Don\u2019t Leave"));
    drainEvents();
    ASSERT_TRUE(page);
    EXPECT_EQ(model()->mode(), AppModel::Mode::appStorePage);
    EXPECT_EQ(page->working().description, storedEnglish + typedText);
    second->close();
    waitUntil([&] { return !second || !second->isVisible(); });
}

// One question at a time, the page editor's own included: Ctrl+Q while
// "Leave Page Anyway?" or "Switch Language Anyway?" is open brings that
// question forward and asks nothing over it; once it is answered, Ctrl+Q
// asks about the text. While "Quit Anyway?" is open, a switch asks nothing
// more and changes nothing.
TEST_F(PageSwitchTest, CtrlQWhileASwitchAsksBringsThatQuestionForward)
{
    KeepEventLoop keep;
    MainWindow *window = startOnTheApp();
    // Collects the text of each visible box. These questions carry their title in text(), so the
    // list can be compared directly with the expected titles.
    const auto shownBoxes = [] {
        QStringList shown;
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            if (box && box->isVisible()) {
                shown.append(box->text());
            }
        }
        return shown;
    };
    // Sends the shortcut to the focused widget, as a real key press would go, or to the window if
    // nothing has focus. The ASSERT ends just this lambda, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    const auto pressQuit = [](QWidget *where) {
        where->activateWindow();
        QApplication::setActiveWindow(where);
        ASSERT_TRUE(QTest::qWaitForWindowActive(where, int(hungAfter.count())));
        QTest::keyClick(where->focusWidget() ? where->focusWidget() : where, Qt::Key_Q, Qt::ControlModifier);
    };
    struct Question {
        QString title;
        QString keep;
        std::function<void()> ask;
    };
    const std::vector<Question> questions = {
        {QStringLiteral("Leave Page Anyway?"), QStringLiteral("Don\u2019t Leave"),
         [&] {
             window->modePicker()->setFocus();
             QTest::keyClick(window->modePicker(), Qt::Key_Up);
         }},
        {QStringLiteral("Switch Language Anyway?"), QStringLiteral("Don\u2019t Switch"),
         [&] {
             QWidget *row = pageOf(window)->findChild<QWidget *>(QStringLiteral("languageRow:fr-FR"));
             QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
         }},
    };
    for (const Question &question : questions) {
        SCOPED_TRACE(question.title.toStdString());
        // Not repeated within the pass: the switch's question counts as the first and the quit
        // question further down as the second.
        ModalSeam::reset();
        QPointer<AppStorePageView> page = pageTypedIn(window, typedText);
        ASSERT_TRUE(page);
        question.ask();
        QPointer<QMessageBox> box = openQuestion();
        ASSERT_EQ(box->text(), question.title);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box, int(hungAfter.count())));

        ASSERT_NO_FATAL_FAILURE(pressQuit(box));
        drainEvents();
        EXPECT_EQ(shownBoxes(), QStringList{question.title}) << "nothing asked over it";
        EXPECT_EQ(ModalSeam::askedQuestions().size(), 1);
        ASSERT_TRUE(box && box->isVisible());
        EXPECT_EQ(QApplication::activeWindow(), box.data()) << "brought forward";
        // The file name comes from the first two words of the title: "Leave Page Anyway?" gives
        // "ctrl-q-over-leave-page".
        saveTestScreenshot(box, QStringLiteral("shell"),
                           QStringLiteral("ctrl-q-over-") + question.title.section(QLatin1Char(' '), 0, 1).toLower()
                               .replace(QLatin1Char(' '), QLatin1Char('-')));

        clickButton(box, question.keep);
        waitUntil([&] { return shownBoxes().isEmpty(); });
        // The answer is prepared after the switch's box has closed, so it is there for the quit
        // question and the application keeps running.
        ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
        ASSERT_NO_FATAL_FAILURE(pressQuit(window));
        // Waits for two, since the switch's own question is still counted from earlier in this
        // pass.
        waitUntil([&] { return ModalSeam::askedQuestions().size() >= 2; });
        EXPECT_EQ(ModalSeam::askedQuestions().last().title, QStringLiteral("Quit Anyway?"));
        drainEvents();
        ASSERT_TRUE(page);
        EXPECT_EQ(page->working().description, storedEnglish + typedText);
    }

    SCOPED_TRACE("a switch while Quit Anyway? is open");
    ModalSeam::reset();
    // No answer is prepared this time, so the quit question stays open while the switch is tried.
    ASSERT_NO_FATAL_FAILURE(pressQuit(window));
    QPointer<QMessageBox> quitQuestion = openQuestion();
    ASSERT_EQ(quitQuestion->text(), QStringLiteral("Quit Anyway?"));
    QPointer<MainWindow> second = application->openMainWindow();
    waitUntil([&] { return pageOf(second) && pageOf(second)->isVisible(); });
    QTest::keyClick(second->modePicker(), Qt::Key_Home);
    drainEvents();
    EXPECT_EQ(shownBoxes(), QStringList{QStringLiteral("Quit Anyway?")}) << "nothing asked over it";
    EXPECT_EQ(model()->mode(), AppModel::Mode::appStorePage);
    // The Home key may have moved this picker to Keywords; it must show the page's mode again, as
    // the model never changed.
    EXPECT_EQ(second->modePicker()->currentText(), modeTitle(AppModel::Mode::appStorePage));
    // Declining the quit ends the question and leaves the application running for the clean-up
    // below.
    clickButton(quitQuestion, QStringLiteral("Don\u2019t Quit"));
    waitUntil([&] { return shownBoxes().isEmpty(); });
    second->close();
    waitUntil([&] { return !second || !second->isVisible(); });
}

// One page typed into in two windows is one edit: a quit names it once.
TEST_F(PageSwitchTest, OnePageTypedInTwoWindowsIsNamedOnceAtAQuit)
{
    KeepEventLoop keep;
    MainWindow *window = startOnTheApp();
    ASSERT_TRUE(pageTypedIn(window, typedText));
    QPointer<MainWindow> second = application->openMainWindow();
    // Waits for the description field too, because it is typed into directly here and not through
    // pageTypedIn(), which would reload the page and drop the first window's text.
    waitUntil([&] { return pageOf(second) && pageOf(second)->isVisible() && descriptionField(pageOf(second)); });
    QPlainTextEdit *field = descriptionField(pageOf(second));
    field->moveCursor(QTextCursor::End);
    QTest::keyClicks(field, typedText);
    ModalSeam::reset();
    // Prepared before quit() so that the question finds its answer waiting and the test can carry
    // on.
    ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
    application->quit();
    waitUntil([] { return !ModalSeam::askedQuestions().isEmpty(); });
    const QString pageName = QStringLiteral("the page in English (U.S.) of \u201CCalm Focus\u201D");
    // The whole message is compared with the sentence for a single page name, so naming the page
    // once per window would fail.
    EXPECT_EQ(ModalSeam::askedQuestions().first().message,
              UserChanges::typedSentence(pageName) + QStringLiteral("\n\nIf you quit now, they will be lost."));
    // The second window holds typed text of its own, so an answer is ready in case closing it asks
    // about that text.
    ModalSeam::answerNext(QStringLiteral("Close Anyway"));
    second->close();
    waitUntil([&] { return !second || !second->isVisible(); });
}

// Deleting another app reloads the library under the page: the text typed
// there stays, and nothing is asked but the deletion.
TEST_F(PageSwitchTest, DeletingAnotherAppKeepsTheTypedPageText)
{
    MainWindow *window = startOnTheApp();
    QPointer<AppStorePageView> page = pageTypedIn(window, typedText);
    ASSERT_TRUE(page);
    ModalSeam::reset();
    // Prepared first, because the deletion's question is asked in the course of the call below.
    ModalSeam::answerNext(QStringLiteral("Delete"));
    const QList<TrackedApp> &apps = model()->apps();
    window->sidebar()->confirmDeleteApp(
        *std::find_if(apps.cbegin(), apps.cend(), [&](const TrackedApp &app) { return app.id == quiet; }));
    // The library goes from two apps to one, but the reload can still be running then. Waiting for
    // both conditions makes sure the page is checked after the reload.
    waitUntil([&] { return model()->apps().size() == 1 && !model()->isLoadingSelection(); });
    drainEvents();
    ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
    EXPECT_EQ(ModalSeam::askedQuestions().first().title, QStringLiteral("Delete App?"));
    ASSERT_TRUE(page);
    // Along with the check above, this shows that the reload kept the page object itself and did
    // not build a new one from the stored draft.
    EXPECT_EQ(pageOf(window), page.data());
    EXPECT_EQ(descriptionField(page)->toPlainText(), storedEnglish + typedText);
    EXPECT_EQ(storedDescription(QStringLiteral("en-US")), storedEnglish);
}

} // namespace
