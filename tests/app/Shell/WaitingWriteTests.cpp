#include "ShellFixture.h"
#include "WaitUntil.h"

#include "AppModel/UserChanges.h"
#include "Generation/AppMarketingContext.h"
#include "PageEditor/AppStorePageView.h"
#include "PageEditor/PageEditorRules.h"
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MetadataPublishReview.h"
#include "PageEditor/MarketingContextEditor.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Settings/AppStoreConnectSettingsPane.h"
#include "Settings/OpenAISettingsPane.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/FolderEditorView.h"
#include "Shell/SavingStoppedBar.h"
#include "Shell/SidebarView.h"
#include "Widgets/BusyButton.h"
#include "Widgets/WriteWaitNotice.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordsView.h"
#include "Workspace/NotesEditorView.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <sqlite3.h>

#include <QAction>
#include <QComboBox>
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTreeView>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>
#include <vector>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

QString single(SQLite::Database &db, const char *sql)
{
    SQLite::Statement query(db, sql);
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString()) : QString();
}

void expectEverythingWaits(QWidget *sheet, QPushButton *save);
bool isKeyForm(const char *kind);
QString changeOf(const char *kind, const QString &typed);

// The program with its window on a library of one app ("Calm Focus") with one
// keyword ("focus timer") and one folder ("Work"), and another program on the
// same file that takes its write lock when told.
class WaitingWriteTest : public LockedLibraryTest {
protected:
    void fillLibrary(DatabaseStore &store, const TrackedApp &app) override
    {
        store.createFolder(QStringLiteral("Work"), FolderColor::blue);
        AppMarketingContext context = AppMarketingContext::makeDefaultContext(app, clock.now());
        context.productIdea = QStringLiteral("A timer for deep work");
        context.targetAudience = QStringLiteral("Students");
        context.problemSolved = QStringLiteral("Distraction");
        context.primaryBenefit = QStringLiteral("Focus");
        context.features = {QStringLiteral("Sessions")};
        store.saveMarketingContext(context);
        store.updateAppDetails(app.id, app.name, QStringLiteral("com.example.calm"));
        // A key, for the linking sheet's first step.
        store.saveAccount(QStringLiteral("Team"), QStringLiteral("issuer-1"), QStringLiteral("KEY1"), "sealed",
                          QStringLiteral("AuthKey.p8"), QStringLiteral("fingerprint"));
    }

    void TearDown() override
    {
        WriteWaitNotice::setDelay(WriteWaitNotice::defaultDelay);
        LockedLibraryTest::TearDown();
    }

    // Opens the notes of the keyword, types `note` and presses Save.
    QPointer<NotesEditorView> saveNote(MainWindow *window, const QString &note)
    {
        AppWorkspaceView *pane = window->workspace();
        if (!pane || application->model()->keywords().isEmpty()) {
            ADD_FAILURE() << "no keyword shown";
            return nullptr;
        }
        pane->editNotes(application->model()->keywords().first());
        QPointer<NotesEditorView> sheet = pane->notesSheet();
        if (!sheet) {
            ADD_FAILURE() << "no notes sheet";
            return nullptr;
        }
        sheet->editor()->setPlainText(note);
        sheet->saveButton()->click();
        return sheet;
    }

    // The questions a new start asks, its alerts then closed.
    // A start with no window ends the test.
    void questionsAtNextStart(QList<ModalQuestion> &asked)
    {
        ModalSeam::reset();
        ASSERT_TRUE(startWithWindow()) << "no window at the next start";
        drainEvents();
        asked = ModalSeam::askedQuestions();
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
    }

    // A new start, and whether it says that the notes of "focus timer" were
    // lost when obrel last quit.
    bool nextStartSaysTheNoteWasLost()
    {
        QList<ModalQuestion> asked;
        questionsAtNextStart(asked);
        return std::any_of(asked.cbegin(), asked.cend(), [](const ModalQuestion &question) {
            return question.message == QStringLiteral("When obrel last quit, 1 change was not saved: the notes of "
                                                      "\u201Cfocus timer\u201D.");
        });
    }

    // The window anew, with nothing asked yet.
    MainWindow *startAnewOnTheApp()
    {
        ModalSeam::reset();
        return startOnTheApp();
    }

    // Text typed into a window and not saved, and how it is named.
    struct UnsavedEdit {
        std::string name;
        QString change;
        // Types the edit into the window (or into Settings); gives the
        // top-level window it is in, null when it could not.
        std::function<QWidget *(MainWindow *)> type;
        // What the program keeps of what the edit would save, read anew.
        std::function<QString()> stored;
        // Typed into the Settings window, not into the library's window.
        bool inSettings = false;
    };
    // The page editor's working text, each sheet's and form's text (Notes, Add
    // Keywords, the folder editor, the app page setup, the linking sheet, the
    // App Store Connect key form) and the OpenAI key.
    std::vector<UnsavedEdit> unsavedEdits()
    {
        std::vector<UnsavedEdit> edits{
            {"the page editor's description", QStringLiteral("the page in English (U.S.) of \u201CCalm Focus\u201D"),
             [this](MainWindow *window) -> QWidget * {
                 AppModel *model = application->model();
                 AppStorePageDraft draft;
                 draft.id = QUuid::createUuid();
                 draft.appID = model->apps().first().id;
                 draft.locale = QStringLiteral("en-US");
                 draft.platform = QStringLiteral("IOS");
                 draft.editable = true;
                 draft.draft.title = QStringLiteral("Calm Focus");
                 draft.draft.description = QStringLiteral("Stored description");
                 draft.remote = draft.draft;
                 draft.updatedAt = clock.now();
                 model->database().savePageDrafts(draft, false);
                 runSync(model->selectModeAsync(AppModel::Mode::appStorePage));
                 drainEvents();
                 auto *page = window->workspace()->findChild<AppStorePageView *>();
                 if (!page || !page->selectedDraft()) {
                     return nullptr;
                 }
                 page->editField(MetadataField::description, QStringLiteral("Typed, not saved"));
                 return window;
             },
             [this] {
                 return single(*other,
                               "SELECT coalesce((SELECT json_extract(draft_json, '$.description') FROM metadata_drafts), '')");
             }},
        };
        const QString typed = QStringLiteral("Typed, not saved");
        for (const SheetKind &kind : sheetKinds()) {
            const bool form = isKeyForm(kind.name);
            edits.push_back(
                {std::string(form ? "the App Store Connect key form" : kind.name) + " typed into" +
                     (form ? " Settings" : " its open sheet"),
                 changeOf(kind.name, typed),
                 [open = kind.open, typed](MainWindow *window) -> QWidget * {
                     const Sheet opened = open(window, typed);
                     if (!opened.sheet || !QTest::qWaitForWindowExposed(opened.sheet->window(), int(hungAfter.count()))) {
                         return nullptr;
                     }
                     // A sheet's window is the one it is over.
                     QWidget *top = opened.sheet->window();
                     while (top->parentWidget()) {
                         top = top->parentWidget()->window();
                     }
                     return top;
                 },
                 [this, stored = kind.stored] { return single(*other, stored); }, form});
        }
        edits.push_back(
            {"the OpenAI key typed into Settings", QStringLiteral("the OpenAI key"),
             [this](MainWindow *) -> QWidget * {
                 openSettingsWindow(application->model());
                 QWidget *settings = settingsWindow();
                 auto *pane = settings->findChild<OpenAISettingsPane *>();
                 settings->findChild<QTabWidget *>()->setCurrentWidget(pane);
                 if (!QTest::qWaitForWindowExposed(settings, int(hungAfter.count()))) {
                     return nullptr;
                 }
                 auto *field = pane->findChild<QLineEdit *>(QStringLiteral("keyField"));
                 field->setFocus();
                 QTest::keyClicks(field, QStringLiteral("sk-typed-not-saved"));
                 return field->text() == QStringLiteral("sk-typed-not-saved") ? settings : nullptr;
             },
             [this] {
                 for (const QByteArray &kept : secrets.items()) {
                     if (kept.contains("sk-typed-not-saved")) {
                         return QStringLiteral("the key");
                     }
                 }
                 return QString();
             },
             true});
        return edits;
    }

    // Ctrl+Q in `where` (the library's window or Settings), or in the sheet
    // open over it unless `inWhere`.
    static void pressQuitIn(QWidget *where, bool inWhere = false)
    {
        QWidget *target = QApplication::activeModalWidget() && !inWhere ? QApplication::activeModalWidget() : where;
        target->activateWindow();
        QApplication::setActiveWindow(target);
        ASSERT_TRUE(QTest::qWaitForWindowActive(target, int(hungAfter.count())));
        QTest::keyClick(target->focusWidget() ? target->focusWidget() : target, Qt::Key_Q, Qt::ControlModifier);
    }

    // Ctrl+Q where the user is: in the open sheet, else in the window.
    void pressQuit(MainWindow *window)
    {
        QWidget *target = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window;
        QApplication::setActiveWindow(target);
        ASSERT_TRUE(QTest::qWaitForWindowActive(target, int(hungAfter.count())));
        QTest::keyClick(target->focusWidget() ? target->focusWidget() : target, Qt::Key_Q, Qt::ControlModifier);
    }

    // One of the sheets or forms that save, opened on the window with its
    // text typed.
    struct Sheet {
        // The sheet, or the form in its window.
        QPointer<QWidget> sheet;
        QPushButton *save = nullptr;
        QPointer<WriteWaitNotice> notice;
        // The field the sheet saves, and its text as it reads now.
        QWidget *field = nullptr;
        std::function<QString()> text;
        // Closed, or for a form in a window of its own: no longer saving.
        std::function<bool()> ended;
    };
    struct SheetKind {
        const char *name;
        std::function<Sheet(MainWindow *, const QString &)> open;
        // What the file holds of what the sheet saves.
        const char *stored;
        // The write it makes, for a trigger that refuses it.
        const char *write;
    };
    static std::function<bool()> closed(QWidget *sheet)
    {
        return [sheet = QPointer<QWidget>(sheet)] { return !sheet || !sheet->isVisible(); };
    }
    // Notes, Add Keywords, the folder editor, the app page setup and the App
    // Store Connect key form, each opened with `text` typed.
    std::vector<SheetKind> sheetKinds()
    {
        return {
            {"notes",
             [this](MainWindow *window, const QString &text) {
                 keywordsShown();
                 const QList<TrackedKeyword> keywords = application->model()->keywords();
                 window->workspace()->editNotes(*std::find_if(keywords.cbegin(), keywords.cend(), [](const auto &k) {
                     return k.text == QStringLiteral("focus timer");
                 }));
                 NotesEditorView *sheet = window->workspace()->notesSheet();
                 if (!text.isNull()) {
                     sheet->editor()->setPlainText(text);
                 }
                 return Sheet{sheet, sheet->saveButton(), sheet->writeWaitNotice(), sheet->editor(),
                              [sheet] { return sheet->editor()->toPlainText(); }, closed(sheet)};
             },
             "SELECT notes FROM keywords WHERE text = 'focus timer'", "UPDATE ON keywords"},
            {"add keywords",
             [this](MainWindow *window, const QString &text) {
                 keywordsShown();
                 window->workspace()->showAddKeywords();
                 AddKeywordsView *sheet = window->workspace()->addKeywordsSheet();
                 if (!text.isNull()) {
                     sheet->setText(text);
                 }
                 return Sheet{sheet, sheet->addButton(), sheet->writeWaitNotice(), sheet->field(),
                              [sheet] { return sheet->text(); }, closed(sheet)};
             },
             "SELECT coalesce(group_concat(text, ','), '') FROM keywords WHERE text <> 'focus timer'",
             "INSERT ON keywords"},
            {"folder editor",
             [this](MainWindow *window, const QString &text) {
                 window->sidebar()->openFolderEditor(FolderEditorContext::edit(application->model()->folders().first()));
                 FolderEditorView *sheet = window->sidebar()->folderEditor();
                 if (!text.isNull()) {
                     sheet->nameField()->setText(text);
                 }
                 return Sheet{sheet, sheet->saveButton(), sheet->writeWaitNotice(), sheet->nameField(),
                              [sheet] { return sheet->nameField()->text(); }, closed(sheet)};
             },
             "SELECT name FROM folders", "UPDATE ON folders"},
            {"app page setup",
             [this](MainWindow *window, const QString &text) {
                 runSync(application->model()->selectModeAsync(AppModel::Mode::appStorePage));
                 auto *page = window->workspace()->findChild<AppStorePageView *>();
                 if (!page) {
                     ADD_FAILURE() << "no page editor";
                     return Sheet{};
                 }
                 for (QPushButton *button : page->findChildren<QPushButton *>()) {
                     if (button->text() == QStringLiteral("App Context")) {
                         button->click();
                     }
                 }
                 MarketingContextEditor *sheet = page->contextSheet();
                 if (!sheet) {
                     ADD_FAILURE() << "no setup sheet";
                     return Sheet{};
                 }
                 auto *field = qobject_cast<QPlainTextEdit *>(sheet->editor(QStringLiteral("What does the app do?")));
                 if (!text.isNull()) {
                     field->setPlainText(text);
                 }
                 return Sheet{sheet, sheet->saveButton(), sheet->writeWaitNotice(), field,
                              [field] { return field->toPlainText(); }, closed(sheet)};
             },
             "SELECT coalesce(json_extract(context_json, '$.productIdea'), '') FROM app_marketing_contexts",
             "UPDATE ON app_marketing_contexts"},
            {"App Store Connect key",
             [this](MainWindow *, const QString &text) {
                 openSettingsWindow(application->model());
                 auto *pane = settingsWindow()->findChild<AppStoreConnectSettingsPane *>();
                 settingsWindow()->findChild<QTabWidget *>()->setCurrentWidget(pane);
                 if (application->model()->appStoreConnectAccount()) {
                     for (QPushButton *button : pane->findChildren<QPushButton *>()) {
                         if (button->text() == QStringLiteral("Replace Key\u2026")) {
                             button->click();
                         }
                     }
                 }
                 if (!text.isNull()) {
                     pane->useKeyFile(QStringLiteral(OBREL_TEST_DATA_DIR "/keys/p256.p8"));
                     pane->issuerIDField()->setText(text);
                 }
                 for (QLineEdit *field : pane->findChildren<QLineEdit *>()) {
                     if (field->placeholderText() == QStringLiteral("Key ID") && field->text().isEmpty()) {
                         field->setText(QStringLiteral("2X9R4HXF34"));
                     }
                 }
                 return Sheet{pane, pane->saveButton(), pane->writeWaitNotice(), pane->issuerIDField(),
                              [pane] { return pane->issuerIDField()->text(); },
                              [pane = QPointer(pane)] { return !pane || !pane->isSaving(); }};
             },
             "SELECT coalesce((SELECT issuer_id FROM app_store_connect_accounts), '')",
             "INSERT ON app_store_connect_accounts"},
            {"linking sheet",
             [this](MainWindow *window, const QString &text) {
                 if (linking) {
                     linking->close();
                 }
                 AppModel *model = application->model();
                 auto *sheet = new AppStoreConnectConfigurationView(model, *model->selectedApp(), std::nullopt,
                                                                    AppStoreConnectConfigurationView::Purpose::appStorePage,
                                                                    window);
                 sheet->setAttribute(Qt::WA_DeleteOnClose);
                 sheet->setWindowModality(Qt::WindowModal);
                 sheet->open();
                 linking = sheet;
                 if (!text.isNull()) {
                     sheet->localAppNameField()->setText(text);
                 }
                 return Sheet{sheet, sheet->linkButton(), sheet->writeWaitNotice(), sheet->localAppNameField(),
                              [sheet] { return sheet->localAppNameField()->text(); },
                              [sheet = QPointer(sheet)] {
                                  return !sheet || (!sheet->writeWaitNotice()->isWaiting() && !sheet->isWorking());
                              }};
             },
             "SELECT name FROM apps", "UPDATE ON apps"},
        };
    }
    QPointer<AppStoreConnectConfigurationView> linking;
    // The linking sheet's link test fails against the stand-in once the
    // details are stored: its alert is not what a table looks at.
    void dismissAlerts()
    {
        drainEvents();
        application->model()->clearErrorMessage();
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
    }
    // The keyword list is what the window shows.
    void keywordsShown() { runSync(application->model()->selectModeAsync(AppModel::Mode::keywords)); }
    // Another program's trigger that refuses the sheet's write, as a
    // constraint would; gone with dropRefusal().
    void refuse(const SheetKind &kind)
    {
        other->exec(std::string("CREATE TRIGGER refuse BEFORE ") + kind.write +
                    " BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    void dropRefusal() { other->exec("DROP TRIGGER IF EXISTS refuse"); }
    // What the file holds now, read through the other connection.
    QString storedBy(const SheetKind &kind) { return single(*other, kind.stored); }

    // The library as it was made, kept aside once (keepPristine), put back
    // before each start, with another library beside it that
    // renameReplacementOver() renames over the open one: saving then stops.
    // Another program takes the lock; `kind` opened on `window` with `typed`
    // saves, and its save waits.
    Sheet saveBehindTheLock(const SheetKind &kind, MainWindow *window, const QString &typed)
    {
        // Earlier writes land first: the one waiting for the lock is the save.
        if (!runSync(application->model()->database().queuedWritesEnded(hungAfter))) {
            ADD_FAILURE() << "earlier writes never landed";
            return {};
        }
        other->exec("BEGIN IMMEDIATE");
        const Sheet opened = kind.open(window, typed);
        if (!opened.sheet || !opened.save ||
            !QTest::qWaitForWindowExposed(opened.sheet->window(), int(hungAfter.count()))) {
            ADD_FAILURE() << "no sheet on screen";
            return opened;
        }
        opened.save->click();
        waitUntil([&] { return application->model()->database().queuedWrites() == 1; });
        return opened;
    }

    // A sheet opened on a save that waits shows it as it will be stored:
    // the text `typed`, taking no typing, its line saying `line`, nothing
    // live but what gives it up; seen in a screenshot named `shot`.
    void expectShowsWhatWaits(const Sheet &sheet, const SheetKind &kind, const QString &typed, const QString &line,
                              const QString &shot)
    {
        ASSERT_TRUE(sheet.sheet && sheet.notice && sheet.save);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet.sheet->window(), int(hungAfter.count())));
        drainEvents();
        EXPECT_EQ(sheet.text(), typed) << "what waits, not what is stored";
        EXPECT_TRUE(sheet.notice->isWaiting());
        EXPECT_TRUE(sheet.notice->isVisible());
        EXPECT_EQ(sheet.notice->text(), line);
        EXPECT_FALSE(sheet.save->isEnabled());
        // It takes no typing: read-only, or disabled with the form around it.
        if (auto *field = qobject_cast<QLineEdit *>(sheet.field)) {
            EXPECT_TRUE(field->isReadOnly() || !field->isEnabled());
        } else if (auto *plain = qobject_cast<QPlainTextEdit *>(sheet.field)) {
            EXPECT_TRUE(plain->isReadOnly() || !plain->isEnabled());
        }
        expectEverythingWaits(sheet.sheet, sheet.save);
        ASSERT_NO_FATAL_FAILURE(expectLooksReadOnly(sheet));
        saveTestScreenshot(sheet.sheet->window(), QStringLiteral("shell"),
                           shot + QString::fromLatin1(kind.name).replace(QLatin1Char(' '), QLatin1Char('-')));
    }

    // A field that takes no typing does not look as if it did: the sheet
    // as it opens gives it neither the focus nor a selection, Tab passes it
    // by, and a click that puts the cursor in (to select and copy) draws no
    // ring around it.
    static void expectLooksReadOnly(const Sheet &sheet)
    {
        QWidget *window = sheet.sheet->window();
        QWidget *field = sheet.field;
        ASSERT_NE(field, nullptr);
        QApplication::setActiveWindow(window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
        drainEvents();
        const auto selected = [field] {
            if (auto *line = qobject_cast<QLineEdit *>(field)) {
                return line->hasSelectedText();
            }
            auto *plain = qobject_cast<QPlainTextEdit *>(field);
            return plain && plain->textCursor().hasSelection();
        };
        EXPECT_NE(QApplication::focusWidget(), field) << "the focus in a field that takes no typing";
        EXPECT_FALSE(selected()) << "its text selected as if to be typed over";
        QWidget *first = QApplication::focusWidget();
        for (int stop = 0; stop < 40; ++stop) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
            EXPECT_NE(QApplication::focusWidget(), field) << "Tab stops in a field that takes no typing";
            if (QApplication::focusWidget() == first) {
                break;
            }
        }
        // A field disabled with the form around it takes no click either.
        if (QApplication::focusWidget() == field || !field->isEnabled()) {
            return;
        }
        // Where the pointer can reach it.
        for (QWidget *parent = field->parentWidget(); parent; parent = parent->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(parent)) {
                scroll->ensureWidgetVisible(field, 0, 12);
            }
        }
        drainEvents();
        // Around the field, where a ring would lie (a plain editor's ring is a widget of its own beside it).
        QWidget *around = field->parentWidget();
        const QRect area = field->geometry().adjusted(-6, -6, 6, 6) & around->rect();
        const QImage unfocused = around->grab(area).toImage();
        QTest::mouseClick(qobject_cast<QAbstractScrollArea *>(field) ? qobject_cast<QAbstractScrollArea *>(field)->viewport()
                                                                     : field,
                          Qt::LeftButton, {}, QPoint(8, 8));
        drainEvents();
        ASSERT_EQ(QApplication::focusWidget(), field)
            << "a click puts the cursor in to select and copy, not in "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
        EXPECT_FALSE(selected());
        EXPECT_EQ(around->grab(area).toImage(), unfocused) << "a ring (or a caret) around a field that takes no typing";
        field->clearFocus();
        drainEvents();
    }

    // A start on the pristine library with a replacement beside it, `kind`
    // opened with `typed`; `window` gets the program's window.
    Sheet openBesideAReplacement(const SheetKind &kind, const QString &typed, MainWindow *&window)
    {
        ModalSeam::reset();
        restorePristineBesideAReplacement();
        window = HasFatalFailure() ? nullptr : startOnTheApp();
        if (!window) {
            ADD_FAILURE() << "no window";
            return {};
        }
        return kind.open(window, typed);
    }

    // The folder the program's library (and the replacement beside it) lies in.
    QString libraryFolder = dir.path();
    QString libraryFile() const override { return libraryPath(); }
    QString libraryPath() const { return QDir(libraryFolder).filePath(QStringLiteral("library.sqlite")); }
    QString replacementPath() const { return QDir(libraryFolder).filePath(QStringLiteral("replacement.sqlite")); }
    QString pristinePath() const { return dir.filePath(QStringLiteral("pristine.sqlite")); }
    void keepPristine() { other->exec("VACUUM INTO '" + pristinePath().toStdString() + "'"); }
    void restorePristineBesideAReplacement()
    {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            QFile::remove(libraryPath() + suffix);
        }
        ASSERT_TRUE(QFile::copy(pristinePath(), libraryPath()));
        DatabaseStore restored(replacementPath(), clock);
        restored.createFolder(QStringLiteral("Restored"), FolderColor::green);
    }
    void renameReplacementOver()
    {
        ASSERT_EQ(::rename(QFile::encodeName(replacementPath()).constData(), QFile::encodeName(libraryPath()).constData()),
                  0);
    }
};

} // namespace

// A quit (its command, the last window closed, a log-out's signal, Ctrl+C,
// a closed terminal) with a note still waiting behind another program's lock
// says that changes are being saved and waits: the window stays until the
// lock goes, then the note is stored and every window closes, with nothing
// asked.
TEST_F(WaitingWriteTest, AQuitWaitsForASaveQueuedBehindAnotherProgramsLock)
{
    KeepEventLoop keepLoop;
    struct Case {
        const char *name;
        std::function<void(MainWindow *)> quit;
    };
    const Case cases[] = {
        {"Ctrl+Q", [this](MainWindow *window) { pressQuit(window); }},
        {"the last window closed", [](MainWindow *window) { window->close(); }},
        {"SIGTERM", [](MainWindow *) { ::kill(::getpid(), SIGTERM); }},
        {"SIGINT", [](MainWindow *) { ::kill(::getpid(), SIGINT); }},
        {"SIGHUP", [](MainWindow *) { ::kill(::getpid(), SIGHUP); }},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        DatabaseStore &store = application->model()->database();
        const QString note = QStringLiteral("Saved before %1").arg(QString::fromLatin1(c.name));
        other->exec("BEGIN IMMEDIATE");
        const QPointer<NotesEditorView> notes = saveNote(window, note);
        ASSERT_TRUE(notes);
        ASSERT_EQ(store.queuedWrites(), 1);

        c.quit(window);
        ASSERT_TRUE(waitFor([&] { return application->quitSavingSheet() &&
                                                 application->quitSavingSheet()->isVisible(); },
                                    int(hungAfter.count())));
        EXPECT_TRUE(notes && notes->isVisible()) << "a sheet whose save waits stays, and its save with it";
        EXPECT_EQ(application->mainWindows().size(), 1);
        EXPECT_TRUE(window->isVisible()) << "the window stays while the note waits";
        if (first) {
            saveTestScreenshot(application->quitSavingSheet(), QStringLiteral("shell"), QStringLiteral("quit-saving-changes"));
            first = false;
        }

        releaseLock();
        ASSERT_TRUE(waitFor([&] { return application->mainWindows().isEmpty(); }, int(hungAfter.count())));
        EXPECT_EQ(store.queuedWrites(), 0);
        EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
        application.reset();
        EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), note);
    }
}

// When the lock outlasts the quit's wait, the user is asked, with the
// user's changes that would be lost, counted and named (a keyword's refresh
// waiting beside them is the program's own, not counted). "Don't Quit" keeps
// the window and the waiting change, which is stored once the lock goes;
// "Quit Anyway" closes every window and the waiting change is lost, as the
// question said and the user chose: no news at the next start.
TEST_F(WaitingWriteTest, ALockThatOutlastsTheQuitsWaitAsksWhetherToQuitAnyway)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    DatabaseStore &store = application->model()->database();
    application->setQuitWait(300ms);

    other->exec("BEGIN IMMEDIATE");
    application->model()->refreshKeyword(application->model()->keywords().first(), true);
    // The refresh's answer is in and its snapshot waits, as the program's own write.
    waitUntil([&] { return store.queuedWrites() >= 1; });
    drainEvents();
    ASSERT_TRUE(store.waitingChanges().isEmpty());
    ASSERT_TRUE(saveNote(window, QStringLiteral("Kept")));
    ASSERT_EQ(store.waitingChanges().size(), 1);
    ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
    pressQuit(window);
    ASSERT_TRUE(waitFor([&] { return ModalSeam::askedQuestions().size() == 1; }, int(hungAfter.count())));
    const ModalQuestion asked = ModalSeam::askedQuestions().first();
    EXPECT_EQ(asked.title, "Quit Anyway?");
    EXPECT_EQ(asked.message, "1 change is still waiting to be saved (the notes of \u201Cfocus timer\u201D): another "
                             "program is using the database. If you quit now, it will be lost.");
    EXPECT_EQ(asked.buttons, (QList<ModalButton>{{QStringLiteral("Don\u2019t Quit"), ModalButtonRole::cancel},
                                                 {QStringLiteral("Quit Anyway"), ModalButtonRole::destructive}}));
    ASSERT_TRUE(waitFor([&] { return !application->quitSavingSheet(); }, int(hungAfter.count())));
    EXPECT_EQ(application->mainWindows().size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(store.waitingChanges().size(), 1) << "the change still waits";
    releaseLock();
    ASSERT_TRUE(waitFor([&] { return store.queuedWrites() == 0; }, int(hungAfter.count())));
    EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), "Kept");
    EXPECT_EQ(application->mainWindows().size(), 1) << "the program goes on";

    other->exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(saveNote(window, QStringLiteral("Lost")));
    ModalSeam::answerNext(QStringLiteral("Quit Anyway"));
    pressQuit(window);
    ASSERT_TRUE(waitFor([&] { return application->mainWindows().isEmpty(); }, int(hungAfter.count())));
    ASSERT_EQ(ModalSeam::askedQuestions().size(), 2);
    EXPECT_TRUE(ModalSeam::askedQuestions().last().message.startsWith("1 change is still waiting"));
    application.reset();
    other->exec("ROLLBACK");
    EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), "Kept");

    EXPECT_FALSE(nextStartSaysTheNoteWasLost()) << "lost as the user chose: no news";
}

// The program's own writes waiting behind another program's lock (what a
// keyword's refresh fetched, the app-purchase price target made when the
// prices are first shown) are neither the user's changes nor waited for: a
// quit ends at once, asks nothing, and the next start says nothing was lost.
TEST_F(WaitingWriteTest, AQuitLeavesTheProgramsOwnWritesWithoutAskingOrCountingThem)
{
    KeepEventLoop keepLoop;
    struct Case {
        const char *name;
        std::function<void(AppModel *)> write;
    };
    const Case cases[] = {
        {"a keyword's refresh",
         [](AppModel *model) { model->refreshKeyword(model->keywords().first(), true); }},
        {"the prices shown for the first time",
         [](AppModel *model) { model->selectMode(AppModel::Mode::priceLocalize); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        DatabaseStore &store = application->model()->database();
        application->setQuitWait(300ms);
        other->exec("BEGIN IMMEDIATE");
        c.write(application->model());
        waitUntil([&] { return store.queuedWrites() >= 1; });
        drainEvents();
        EXPECT_EQ(store.waitingChanges(), QStringList());

        // Today's program would wait, then ask: its answer ends the quit.
        ModalSeam::answerNext(QStringLiteral("Quit Anyway"));
        pressQuit(window);
        EXPECT_FALSE(application->quitSavingSheet()) << "nothing of the user's is being saved";
        waitUntil([&] { return application->mainWindows().isEmpty(); });
        EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
        application.reset();
        other->exec("ROLLBACK");

        QList<ModalQuestion> asked;
        ASSERT_NO_FATAL_FAILURE(questionsAtNextStart(asked));
        EXPECT_TRUE(std::none_of(asked.cbegin(), asked.cend(), [](const ModalQuestion &question) {
            return question.message.startsWith(QStringLiteral("When obrel last quit"));
        }));
        application.reset();
    }
}

// Add Keywords, Notes and the folder editor: while the write waits behind
// another program's lock the pressed button shows work under way and a
// second press (a click, Return) starts nothing; a few seconds on, the sheet
// says that another program is using the database and that the change will
// be saved when it lets go. Once it does, the change is stored and the sheet
// closes.
TEST_F(WaitingWriteTest, ASheetWhoseWriteWaitsShowsItAndSavesWhenTheLockGoes)
{
    WriteWaitNotice::setDelay(300ms);
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    for (const SheetKind &kind : sheetKinds()) {
        SCOPED_TRACE(kind.name);
        const QString typed = QStringLiteral("waited for the lock");
        other->exec("BEGIN IMMEDIATE");
        const Sheet opened = kind.open(window, typed);
        ASSERT_TRUE(opened.sheet && opened.save && opened.notice);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet, int(hungAfter.count())));
        opened.save->click();
        waitUntil([&] { return store.waitingChanges().size() == 1; });
        // The user's changes only: the program's own writes (a refresh's
        // snapshots) may wait for the same lock meanwhile.
        const QStringList waiting = store.waitingChanges();
        if (auto *busy = qobject_cast<BusyButton *>(opened.save)) {
            EXPECT_TRUE(busy->isBusy());
        }
        EXPECT_FALSE(opened.save->isEnabled());
        opened.save->click();
        QTest::keyClick(opened.sheet, Qt::Key_Return);
        drainEvents();
        EXPECT_EQ(store.waitingChanges(), waiting) << "a second press starts nothing";

        ASSERT_TRUE(waitFor([&] { return opened.notice && opened.notice->isVisible(); },
                                    int(hungAfter.count())));
        EXPECT_EQ(opened.notice->text(), "Another program is using the database. The change will be saved as soon as "
                                         "it lets go.");
        EXPECT_TRUE(opened.sheet->isVisible());
        saveTestScreenshot(opened.sheet->window(), QStringLiteral("shell"),
                           QStringLiteral("write-waits-") + QString::fromLatin1(kind.name).replace(QLatin1Char(' '), QLatin1Char('-')));

        releaseLock();
        waitUntil(opened.ended);
        // A save of the program's own, held back behind the change, follows it.
        waitUntil([&] { return store.queuedWrites() == 0; });
        EXPECT_TRUE(store.waitingChanges().isEmpty());
        EXPECT_EQ(storedBy(kind), typed);
        dismissAlerts();
    }
}

// While a sheet's save waits behind another program's lock, its fields take
// no typing: what the sheet shows is what is stored, and it closes once it is.
TEST_F(WaitingWriteTest, WhatASheetShowsWhileItsSaveWaitsIsWhatIsStored)
{
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    DatabaseStore &store = application->model()->database();
    for (const SheetKind &kind : sheetKinds()) {
        SCOPED_TRACE(kind.name);
        const QString typed = QStringLiteral("first part");
        // What the start and the sheet before wrote lands first: the one write
        // waiting for the lock is this sheet's save.
        ASSERT_TRUE(runSync(store.queuedWritesEnded(hungAfter)));
        other->exec("BEGIN IMMEDIATE");
        const Sheet opened = kind.open(window, typed);
        ASSERT_TRUE(opened.sheet && opened.notice);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet, int(hungAfter.count())));
        QApplication::setActiveWindow(opened.sheet->window());
        ASSERT_TRUE(QTest::qWaitForWindowActive(opened.sheet->window(), int(hungAfter.count())));
        opened.field->setFocus();
        ASSERT_TRUE(opened.field->hasFocus());
        opened.save->click();
        ASSERT_TRUE(opened.notice->isWaiting());
        waitUntil([&] { return store.waitingChanges().size() == 1; });
        // It looks as it is: no focus ring on it, its text dimmed.
        EXPECT_FALSE(opened.field->hasFocus());
        if (opened.field->isEnabled()) {
            const QPalette palette = opened.field->palette();
            EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), palette.color(QPalette::Disabled, QPalette::Text));
        }

        QTest::keyClick(opened.field, Qt::Key_End);
        QTest::keyClicks(opened.field, QStringLiteral(" and a second part typed while it waits"));
        EXPECT_EQ(opened.text(), typed) << "the text shown is the text that will be stored";

        releaseLock();
        waitUntil(opened.ended);
        EXPECT_EQ(storedBy(kind), typed);
        dismissAlerts();
    }
}

// A save that fails while its sheet waits (another program's lock outlasting
// the write's wait, or its trigger refusing the write as a constraint would)
// leaves the sheet open with the text as typed, says why in the sheet, and
// lets the user edit and press Save again, which stores the later text.
TEST_F(WaitingWriteTest, ASaveThatFailsLeavesItsSheetOpenWithTheTextAndSaysWhy)
{
    WriteWaitNotice::setDelay(100ms);
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    struct Failure {
        const char *name;
        std::function<void(const SheetKind &)> make;
        std::function<void()> remove;
        QString said;
        // The save's wait for the lock passes once the line says it waits.
        bool outlastsTheWait = false;
    };
    const Failure failures[] = {
        {"a lock longer than the wait",
         [&](const SheetKind &) {
             store.setLockWait(hungAfter);
             other->exec("BEGIN IMMEDIATE");
         },
         [&] {
             other->exec("ROLLBACK");
             store.setLockWait(std::chrono::milliseconds(DatabaseStore::lockWaitMilliseconds));
         },
         QStringLiteral("The change could not be saved: another program is using the database."), true},
        {"a constraint refusal", [&](const SheetKind &kind) { refuse(kind); }, [&] { dropRefusal(); },
         QStringLiteral("The change could not be saved. The database refused the change: \u201Crefused\u201D."), false},
    };
    for (const Failure &failure : failures) {
        for (const SheetKind &kind : sheetKinds()) {
            SCOPED_TRACE(std::string(kind.name) + ", " + failure.name);
            const QString before = storedBy(kind);
            const QString typed = QStringLiteral("kept text");
            const Sheet opened = kind.open(window, typed);
            ASSERT_TRUE(opened.sheet && opened.notice);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet, int(hungAfter.count())));
            failure.make(kind);
            opened.save->click();
            if (failure.outlastsTheWait) {
                waitUntil([&] { return !opened.notice || opened.notice->isVisible(); });
                store.endLockWaitsNow();
            }
            waitUntil([&] { return !opened.notice || !opened.notice->isWaiting(); });

            ASSERT_TRUE(opened.sheet && opened.sheet->isVisible()) << "the sheet stays";
            EXPECT_EQ(opened.text(), typed);
            EXPECT_TRUE(opened.notice->isVisible());
            EXPECT_EQ(opened.notice->text(), failure.said);
            EXPECT_TRUE(opened.save->isEnabled());
            // A save of the program's own, held back behind the change, ends after it.
            waitUntil([&] { return store.queuedWrites() == 0; });
            EXPECT_EQ(storedBy(kind), before);
            saveTestScreenshot(opened.sheet->window(), QStringLiteral("shell"),
                               QString(QStringLiteral("save-failed-") + QString::fromLatin1(kind.name) +
                                       QLatin1Char('-') + QString::fromLatin1(failure.name))
                                   .replace(QLatin1Char(' '), QLatin1Char('-')));
            model->clearErrorMessage();

            failure.remove();
            QTest::keyClick(opened.field, Qt::Key_End);
            QTest::keyClicks(opened.field, QStringLiteral(" and more"));
            EXPECT_EQ(opened.text(), typed + QStringLiteral(" and more"));
            opened.save->click();
            waitUntil(opened.ended);
            EXPECT_EQ(storedBy(kind), typed + QStringLiteral(" and more"));
            dismissAlerts();
            // The next case starts from what the file had.
            if (kind.name == std::string("add keywords")) {
                other->exec("DELETE FROM keywords WHERE text <> 'focus timer'");
            }
            runSync(model->reloadLibraryAsync());
        }
    }
}

// Cancel while a sheet's save waits takes the save back, whether it still
// waits behind an earlier write or is the one trying against the lock:
// nothing of it is stored once the lock goes (Add Keywords' keywords and so
// their searches included), and the write before it is.
TEST_F(WaitingWriteTest, CancelTakesBackASaveThatStillWaits)
{
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    DatabaseStore &store = application->model()->database();
    other->exec("CREATE TABLE ahead (n INTEGER)");
    struct Close {
        const char *name;
        std::function<void(const Sheet &)> close;
    };
    const Close closes[] = {
        {"Cancel",
         [](const Sheet &opened) {
             QPushButton *cancel = nullptr;
             for (QPushButton *button : opened.sheet->findChildren<QPushButton *>()) {
                 if (button->text() == QStringLiteral("Cancel")) {
                     cancel = button;
                 }
             }
             ASSERT_NE(cancel, nullptr);
             cancel->click();
         }},
    };
    int round = 0;
    for (const bool behindAnother : {true, false}) {
        for (const Close &close : closes) {
            for (const SheetKind &kind : sheetKinds()) {
                // Its only way out is Close, which keeps the save.
                if (kind.name == std::string("linking sheet")) {
                    continue;
                }
                SCOPED_TRACE(std::string(kind.name) + ", " + close.name +
                             (behindAnother ? ", behind an earlier write" : ", trying against the lock"));
                const QString before = storedBy(kind);
                other->exec("BEGIN IMMEDIATE");
                std::optional<QCoro::Task<void>> ahead;
                if (behindAnother) {
                    ahead.emplace(store.queued([&store, n = ++round] {
                        SQLite::Statement insert(store.connection(), "INSERT INTO ahead VALUES (?)");
                        insert.bind(1, n);
                        insert.exec();
                    }));
                }
                const qsizetype queuedBefore = store.queuedWrites();
                const Sheet opened = kind.open(window, QStringLiteral("never stored"));
                ASSERT_TRUE(opened.sheet);
                ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet, int(hungAfter.count())));
                opened.save->click();
                waitUntil([&] { return store.queuedWrites() == queuedBefore + 1; });

                close.close(opened);
                EXPECT_TRUE(!opened.sheet || !opened.sheet->isVisible() || opened.ended());
                EXPECT_EQ(store.queuedWrites(), queuedBefore) << "taken out of the queue";

                releaseLock();
                waitUntil([&] { return store.queuedWrites() == 0; });
                drainEvents();
                EXPECT_EQ(storedBy(kind), before);
                if (behindAnother) {
                    EXPECT_EQ(single(*other, "SELECT max(n) FROM ahead"), QString::number(round));
                }
            }
        }
    }
}

// The app page setup opened in two windows while the first one's save waits
// behind another program's lock: the second sheet shows what waits, read-only;
// once it is stored, the second window's edit starts from it, so both are kept.
TEST_F(WaitingWriteTest, TwoSetupSheetsSavedWhileTheLockIsHeldKeepBothEdits)
{
    MainWindow *first = startOnTheApp();
    ASSERT_NE(first, nullptr);
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    MainWindow *second = application->openMainWindow();
    waitUntil([&] { return !model->isLoading(); });
    runSync(model->selectModeAsync(AppModel::Mode::appStorePage));
    const auto openSetup = [](MainWindow *window) -> MarketingContextEditor * {
        auto *page = window->workspace()->findChild<AppStorePageView *>();
        if (!page) {
            return nullptr;
        }
        for (QPushButton *button : page->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("App Context")) {
                button->click();
            }
        }
        return page->contextSheet();
    };
    other->exec("BEGIN IMMEDIATE");

    QPointer<MarketingContextEditor> sheet = openSetup(first);
    ASSERT_TRUE(sheet);
    auto *idea = qobject_cast<QPlainTextEdit *>(sheet->editor(QStringLiteral("What does the app do?")));
    ASSERT_NE(idea, nullptr);
    idea->setPlainText(QStringLiteral("Timers"));
    sheet->saveButton()->click();
    waitUntil([&] { return store.queuedWrites() == 1; });

    // The second window's sheet shows what waits, read-only: nothing typed
    // there can overtake it.
    QPointer<MarketingContextEditor> viewing = openSetup(second);
    ASSERT_TRUE(viewing);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(viewing, int(hungAfter.count())));
    EXPECT_EQ(qobject_cast<QPlainTextEdit *>(viewing->editor(QStringLiteral("What does the app do?")))->toPlainText(),
              QStringLiteral("Timers"));
    const auto *takesNoTyping = qobject_cast<QLineEdit *>(viewing->editor(QStringLiteral("Target audience")));
    EXPECT_TRUE(takesNoTyping->isReadOnly() || !takesNoTyping->isEnabled());
    EXPECT_FALSE(viewing->saveButton()->isEnabled());

    releaseLock();
    waitUntil([&] { return store.queuedWrites() == 0 && !sheet && !viewing; });
    // Stored: the second window's next edit starts from it.
    QPointer<MarketingContextEditor> later = openSetup(second);
    ASSERT_TRUE(later);
    auto *audience = qobject_cast<QLineEdit *>(later->editor(QStringLiteral("Target audience")));
    ASSERT_NE(audience, nullptr);
    audience->selectAll();
    QTest::keyClicks(audience, QStringLiteral("Designers"));
    later->saveButton()->click();
    waitUntil([&] { return store.queuedWrites() == 0 && !later; });
    EXPECT_EQ(single(*other, "SELECT json_extract(context_json, '$.productIdea') || ', ' || "
                             "json_extract(context_json, '$.targetAudience') FROM app_marketing_contexts"),
              QStringLiteral("Timers, Designers"));
    EXPECT_EQ(model->currentMarketingContext()->productIdea, QStringLiteral("Timers"));
    EXPECT_EQ(model->currentMarketingContext()->targetAudience, QStringLiteral("Designers"));
    EXPECT_FALSE(model->errorMessage());
}

// The "Saving changes…" sheet says how to call the quit off, and its button
// and Escape both do: the window stays and the change still waits, to be
// stored once the lock goes.
TEST_F(WaitingWriteTest, TheSavingSheetsButtonAndEscapeCallTheQuitOff)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    DatabaseStore &store = application->model()->database();
    struct Case {
        const char *name;
        std::function<void(QDialog *)> callOff;
    };
    const Case cases[] = {
        {"Don\u2019t Quit",
         [](QDialog *sheet) {
             auto *button = sheet->findChild<QPushButton *>(QStringLiteral("dontQuitButton"));
             ASSERT_NE(button, nullptr);
             EXPECT_EQ(button->text(), QStringLiteral("Don\u2019t Quit"));
             button->click();
         }},
        {"Escape", [](QDialog *sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString note = QStringLiteral("Kept after %1").arg(QString::fromUtf8(c.name));
        other->exec("BEGIN IMMEDIATE");
        ASSERT_TRUE(saveNote(window, note));
        pressQuit(window);
        waitUntil([&] { return application->quitSavingSheet() && application->quitSavingSheet()->isVisible(); });
        QPointer<QDialog> sheet = application->quitSavingSheet();
        const QList<QLabel *> labels = sheet->findChildren<QLabel *>();
        EXPECT_TRUE(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
            return label->text().contains(QStringLiteral("choose Don\u2019t Quit or press Escape"));
        }));
        saveTestScreenshot(sheet, QStringLiteral("shell"), QStringLiteral("quit-saving-changes-with-button"));
        c.callOff(sheet);
        waitUntil([&] { return !application->quitSavingSheet(); });
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(store.queuedWrites(), 1) << "the change still waits";
        releaseLock();
        waitUntil([&] { return store.queuedWrites() == 0; });
        EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), note);
        EXPECT_EQ(application->mainWindows().size(), 1) << "the program goes on";
    }
}

// A change that fails while a quit waits for it (in "Saving changes…", or
// while "Quit Anyway?" is open and left unanswered) never quits the
// program: it says which change could not be saved, the question stays
// until it is answered, and the notes sheet still holds the text.
TEST_F(WaitingWriteTest, AChangeThatFailsDuringAQuitKeepsTheProgramAndSaysWhich)
{
    KeepEventLoop keepLoop;
    struct Case {
        const char *name;
        std::chrono::milliseconds quitWait;
        // The note's own wait for the lock (from when it is saved).
        std::chrono::milliseconds lockWait;
        // Makes the waiting note fail once the quit waits; without it, the
        // note's wait for the lock is made to pass then.
        std::function<void()> refuse;
        bool questionOpen;
    };
    const Case cases[] = {
        {"the lock outlasts the write's wait while changes are being saved", hungAfter, hungAfter, {}, false},
        {"a refusal once the lock goes while changes are being saved", hungAfter,
         std::chrono::milliseconds(DatabaseStore::lockWaitMilliseconds),
         [this] {
             other->exec("CREATE TRIGGER refuse BEFORE UPDATE ON keywords BEGIN SELECT RAISE(ABORT, 'refused'); END");
             releaseLock();
         },
         false},
        {"the lock outlasts the write's wait while the question is open", 200ms, hungAfter, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        AppModel *model = application->model();
        DatabaseStore &store = model->database();
        application->setQuitWait(c.quitWait);
        other->exec("BEGIN IMMEDIATE");
        store.setLockWait(c.lockWait);
        const QPointer<NotesEditorView> notes = saveNote(window, QStringLiteral("Not lost"));
        ASSERT_TRUE(notes);
        pressQuit(window);
        waitUntil([&] { return application->quitSavingSheet() && application->quitSavingSheet()->isVisible(); });
        QPointer<QMessageBox> question;
        if (c.questionOpen) {
            waitUntil([&] { return !ModalSeam::openMessageBoxes().isEmpty(); });
            question = ModalSeam::openMessageBoxes().first();
            EXPECT_EQ(question->text(), "Quit Anyway?");
            const QRect over = application->quitSavingSheet()->frameGeometry();
            EXPECT_TRUE(over.contains(question->frameGeometry().center())) << "over the saving sheet";
            // It takes the saving sheet's place: one "Don't Quit" on screen.
            int stays = 0;
            for (QWidget *shown : QApplication::allWidgets()) {
                auto *button = qobject_cast<QPushButton *>(shown);
                stays += button && button->isVisible() && button->text() == QStringLiteral("Don\u2019t Quit");
            }
            EXPECT_EQ(stays, 1);
        }
        if (c.refuse) {
            c.refuse();
        } else {
            // The lock outlasts the note's wait for it, which passes now.
            store.endLockWaitsNow();
        }
        waitUntil([&] { return store.queuedWrites() == 0; });
        drainEvents();

        EXPECT_EQ(application->mainWindows().size(), 1);
        EXPECT_TRUE(window->isVisible()) << "the program stays";
        ASSERT_TRUE(notes && notes->isVisible()) << "the notes sheet keeps the text";
        EXPECT_EQ(notes->editor()->toPlainText(), QStringLiteral("Not lost"));
        if (c.questionOpen) {
            ASSERT_TRUE(question && question->isVisible()) << "the question waits for its answer";
            EXPECT_TRUE(question->informativeText().startsWith(
                QStringLiteral("The notes of \u201Cfocus timer\u201D could not be saved: another program is using the "
                               "database.")))
                << question->informativeText().toStdString();
            saveTestScreenshot(question, QStringLiteral("shell"), QStringLiteral("quit-question-change-failed"));
            QPushButton *stay = nullptr;
            for (QAbstractButton *button : question->buttons()) {
                if (button->text() == QStringLiteral("Don\u2019t Quit")) {
                    stay = qobject_cast<QPushButton *>(button);
                }
            }
            ASSERT_NE(stay, nullptr);
            stay->click();
            waitUntil([&] { return !application->quitSavingSheet(); });
        } else {
            EXPECT_FALSE(application->quitSavingSheet());
            const QList<ModalQuestion> asked = ModalSeam::askedQuestions();
            EXPECT_TRUE(std::any_of(asked.cbegin(), asked.cend(), [](const ModalQuestion &question) {
                return question.message.startsWith(
                           QStringLiteral("The notes of \u201Cfocus timer\u201D could not be saved")) &&
                       question.message.endsWith(QStringLiteral(" obrel did not quit."));
            }));
        }
        EXPECT_EQ(application->mainWindows().size(), 1);
        EXPECT_TRUE(window->isVisible());
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        if (other->getHandle() && !sqlite3_get_autocommit(other->getHandle())) {
            other->exec("ROLLBACK");
        }
        other->exec("DROP TRIGGER IF EXISTS refuse");
        notes->close();
        application.reset();
    }
}

namespace {

// How a sheet (or the Settings window holding the key form) goes away.
enum class Closing { cancel, escape, closeBox, itsWindow, quit };

struct ClosingCase {
    const char *name;
    Closing way;
};

const ClosingCase closings[] = {
    {"Cancel", Closing::cancel},
    {"Escape", Closing::escape},
    {"the close box", Closing::closeBox},
    {"closing its window", Closing::itsWindow},
    {"a quit", Closing::quit},
};

bool isKeyForm(const char *kind)
{
    return kind == std::string("App Store Connect key");
}

// Whether anything said a change could not be saved: an alert asked, or the
// model's message still waiting to be shown.
bool saidUnsaved(AppModel *model)
{
    const QList<ModalQuestion> asked = ModalSeam::askedQuestions();
    const bool inAlerts = std::any_of(asked.cbegin(), asked.cend(), [](const ModalQuestion &question) {
        return question.message.contains(QStringLiteral("could not be saved"));
    });
    return inAlerts || (model->errorMessage() && model->errorMessage()->contains(QStringLiteral("could not be saved")));
}

} // namespace

// Every sheet that saves, closed every way while its save waits behind
// another program's lock: Cancel alone takes the save back; Escape, the
// close box, closing the window it is in and a quit (Ctrl+Q, from the
// Settings window for the key form) keep it, stored once the lock goes,
// with nothing said.
TEST_F(WaitingWriteTest, OnlyCancelTakesBackASaveThatWaitsWhicheverWayItsSheetCloses)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    for (const ClosingCase &closing : closings) {
        for (const SheetKind &kind : sheetKinds()) {
            // The linking sheet has Close, no Cancel.
            if (closing.way == Closing::cancel && kind.name == std::string("linking sheet")) {
                continue;
            }
            SCOPED_TRACE(std::string(kind.name) + ", " + closing.name);
            ModalSeam::reset();
            AppModel *model = application->model();
            DatabaseStore &store = model->database();
            const QString before = storedBy(kind);
            const QString typed = QStringLiteral("kept after ") + QString::fromLatin1(closing.name);
            // The window the sheet is in closes with it; another stays.
            MainWindow *spare = closing.way == Closing::itsWindow && !isKeyForm(kind.name)
                                    ? application->openMainWindow()
                                    : nullptr;
            if (spare) {
                waitUntil([&] { return !model->isLoading(); });
            }
            other->exec("BEGIN IMMEDIATE");
            const Sheet opened = kind.open(window, typed);
            ASSERT_TRUE(opened.sheet && opened.save);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet->window(), int(hungAfter.count())));
            opened.save->click();
            // The user's change, whatever the program writes meanwhile (a
            // refresh's snapshots wait for the same lock).
            waitUntil([&] { return store.waitingChanges().size() == 1; });

            QWidget *sheetWindow = opened.sheet->window();
            switch (closing.way) {
            case Closing::cancel: {
                QPushButton *cancel = nullptr;
                for (QPushButton *button : opened.sheet->findChildren<QPushButton *>()) {
                    if (button->text() == QStringLiteral("Cancel") && button->isVisible()) {
                        cancel = button;
                    }
                }
                ASSERT_NE(cancel, nullptr);
                cancel->click();
                break;
            }
            case Closing::escape:
                QTest::keyClick(sheetWindow, Qt::Key_Escape);
                break;
            case Closing::closeBox:
                sheetWindow->close();
                break;
            case Closing::itsWindow:
                if (isKeyForm(kind.name)) {
                    auto *close = sheetWindow->findChild<QAction *>(QStringLiteral("closeSettingsAction"));
                    ASSERT_NE(close, nullptr);
                    close->trigger();
                } else {
                    window->close();
                }
                break;
            case Closing::quit: {
                QWidget *where = isKeyForm(kind.name) ? sheetWindow : static_cast<QWidget *>(window);
                QApplication::setActiveWindow(QApplication::activeModalWidget() && !isKeyForm(kind.name)
                                                  ? QApplication::activeModalWidget()
                                                  : where);
                QWidget *active = QApplication::activeWindow();
                ASSERT_NE(active, nullptr);
                QTest::keyClick(active->focusWidget() ? active->focusWidget() : active, Qt::Key_Q, Qt::ControlModifier);
                waitUntil([&] { return application->quitSavingSheet() && application->quitSavingSheet()->isVisible(); });
                break;
            }
            }
            drainEvents();
            const bool kept = closing.way != Closing::cancel;
            EXPECT_EQ(store.waitingChanges().size(), kept ? 1 : 0);

            releaseLock();
            if (closing.way == Closing::quit) {
                waitUntil([&] { return application->mainWindows().isEmpty(); });
                EXPECT_FALSE(saidUnsaved(model));
                application.reset();
                EXPECT_EQ(storedBy(kind), typed);
                window = startOnTheApp();
                ASSERT_NE(window, nullptr);
            } else {
                waitUntil([&] { return store.waitingChanges().isEmpty(); });
                drainEvents();
                EXPECT_EQ(storedBy(kind), kept ? typed : before);
                EXPECT_FALSE(saidUnsaved(model));
                dismissAlerts();
                if (spare) {
                    window = spare;
                }
            }
            if (kind.name == std::string("add keywords")) {
                other->exec("DELETE FROM keywords WHERE text <> 'focus timer'");
                runSync(application->model()->reloadLibraryAsync());
            }
            if (QWidget *settings = settingsWindow()) {
                settings->close();
            }
            drainEvents();
        }
    }
}

// A save that fails once its sheet has closed (Escape while it waited, the
// lock outlasting the write's wait) is said in the window, once; a sheet
// still open says it in its own line only, with the reason the database
// gave for a refusal, and no alert over it.
TEST_F(WaitingWriteTest, AFailureIsSaidOnceWhereTheUserLooks)
{
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    for (const SheetKind &kind : sheetKinds()) {
        if (kind.name == std::string("linking sheet")) {
            // Its link test, not its save, is what follows it.
            continue;
        }
        for (const bool closedFirst : {false, true}) {
            SCOPED_TRACE(std::string(kind.name) + (closedFirst ? ", closed while it waited" : ", open"));
            ModalSeam::reset();
            const QString before = storedBy(kind);
            const Sheet opened = kind.open(window, QStringLiteral("refused text"));
            ASSERT_TRUE(opened.sheet && opened.notice);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet->window(), int(hungAfter.count())));
            refuse(kind);
            other->exec("BEGIN IMMEDIATE");
            opened.save->click();
            waitUntil([&] { return store.queuedWrites() == 1; });
            if (closedFirst) {
                QTest::keyClick(opened.sheet->window(), Qt::Key_Escape);
            }
            releaseLock();
            waitUntil([&] { return store.queuedWrites() == 0; });
            drainEvents();
            EXPECT_EQ(storedBy(kind), before);
            const QString reason = QStringLiteral("The database refused the change: \u201Crefused\u201D.");
            const QList<ModalQuestion> asked = ModalSeam::askedQuestions();
            if (closedFirst) {
                ASSERT_EQ(asked.size(), 1) << "said once, in the window";
                EXPECT_TRUE(asked.first().message.contains(reason)) << asked.first().message.toStdString();
            } else {
                EXPECT_TRUE(asked.isEmpty()) << "the sheet's line says it: " << asked.value(0).message.toStdString();
                EXPECT_FALSE(model->errorMessage());
                ASSERT_TRUE(opened.sheet && opened.notice);
                EXPECT_EQ(opened.notice->text(), QStringLiteral("The change could not be saved. ") + reason);
                if (isKeyForm(kind.name)) {
                    for (QLabel *label : opened.sheet->findChildren<QLabel *>()) {
                        EXPECT_FALSE(label->isVisible() && label->text() == QStringLiteral("Saved"))
                            << "no \u201CSaved\u201D badge beside a save that failed";
                    }
                    saveTestScreenshot(opened.sheet->window(), QStringLiteral("shell"),
                                       QStringLiteral("key-form-save-refused"));
                }
                opened.sheet->window()->close();
            }
            dropRefusal();
            dismissAlerts();
            if (QWidget *settings = settingsWindow()) {
                settings->close();
            }
            drainEvents();
        }
    }
}

// A quit with a sheet whose save failed asks first, naming what it would
// lose: "Don't Quit" keeps the sheet with its text; "Quit Anyway" ends the
// program, lost as the user chose (no news at the next start); a log-out's
// signal ends it unasked, and the next start says what was lost.
TEST_F(WaitingWriteTest, AQuitAsksBeforeItClosesASheetWhoseSaveFailed)
{
    KeepEventLoop keepLoop;
    const struct {
        const char *name;
        bool bySignal;
    } cases[] = {{"Ctrl+Q", false}, {"SIGTERM", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        DatabaseStore &store = application->model()->database();
        const SheetKind notes = sheetKinds().front();
        refuse(notes);
        const Sheet opened = notes.open(window, QStringLiteral("Typed, not saved"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet, int(hungAfter.count())));
        // It waits for the lock, then the other program's rule refuses it.
        other->exec("BEGIN IMMEDIATE");
        opened.save->click();
        waitUntil([&] { return store.queuedWrites() == 1; });
        releaseLock();
        waitUntil([&] { return opened.notice->showsFailure(); });
        ASSERT_EQ(store.queuedWrites(), 0);

        if (!c.bySignal) {
            ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
            pressQuit(window);
            waitUntil([&] { return ModalSeam::askedQuestions().size() == 1; });
            drainEvents();
            const ModalQuestion asked = ModalSeam::askedQuestions().first();
            EXPECT_EQ(asked.title, QStringLiteral("Quit Anyway?"));
            EXPECT_EQ(asked.message, QStringLiteral("The notes of \u201Cfocus timer\u201D could not be saved. The "
                                                    "database refused the change: \u201Crefused\u201D.\n\nIf you quit "
                                                    "now, it will be lost."));
            ASSERT_TRUE(opened.sheet && opened.sheet->isVisible()) << "Don\u2019t Quit keeps the sheet";
            EXPECT_EQ(opened.text(), QStringLiteral("Typed, not saved"));
            EXPECT_EQ(application->mainWindows().size(), 1);

            ModalSeam::answerNext(QStringLiteral("Quit Anyway"));
            pressQuit(window);
        } else {
            ::kill(::getpid(), SIGTERM);
        }
        waitUntil([&] { return application->mainWindows().isEmpty(); });
        application.reset();
        dropRefusal();

        EXPECT_EQ(nextStartSaysTheNoteWasLost(), c.bySignal);
        application.reset();
    }
}

// A log-out's signal while "Quit Anyway?" waits for the user's answer takes
// it as given: the program ends and the next start says what was lost.
TEST_F(WaitingWriteTest, ALogOutAnswersAQuitQuestionLeftOpen)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    application->setQuitWait(200ms);
    other->exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(saveNote(window, QStringLiteral("Waiting at log-out")));
    pressQuit(window);
    waitUntil([&] { return !ModalSeam::openMessageBoxes().isEmpty(); });
    ASSERT_EQ(ModalSeam::openMessageBoxes().first()->text(), QStringLiteral("Quit Anyway?"));

    ::kill(::getpid(), SIGTERM);
    waitUntil([&] { return application->mainWindows().isEmpty(); });
    application.reset();
    other->exec("ROLLBACK");
    EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), QString());

    EXPECT_TRUE(nextStartSaysTheNoteWasLost());
}

// A log-out's signal (SIGTERM, SIGINT, SIGHUP) while "Quit Anyway?" waits
// for its answer takes the answer as Quit Anyway, whatever the question is
// over: sheets whose saves were refused (each kind of sheet, two at once,
// one beside a save still waiting), or a save waiting behind another
// program's lock. The program ends, and the next start names every change
// the question named, once.
TEST_F(WaitingWriteTest, ALogOutAnswersAnOpenQuitQuestionAndTheNextStartSaysWhatWasLost)
{
    KeepEventLoop keepLoop;
    const std::vector<SheetKind> kinds = sheetKinds();
    const auto kindNamed = [&](const char *name) {
        return *std::find_if(kinds.cbegin(), kinds.cend(), [&](const SheetKind &kind) { return kind.name == std::string(name); });
    };
    struct Case {
        std::string name;
        int signal;
        // Sheets opened and saved against another program's refusal.
        std::vector<SheetKind> refused;
        // A note saved behind another program's lock, still waiting.
        bool noteWaits = false;
    };
    std::vector<Case> cases;
    for (const SheetKind &kind : kinds) {
        if (kind.name != std::string("notes")) {
            cases.push_back({std::string("a refused ") + kind.name, SIGTERM, {kind}});
        }
    }
    cases.push_back({"refused notes, SIGINT", SIGINT, {kindNamed("notes")}});
    cases.push_back({"refused notes, SIGHUP", SIGHUP, {kindNamed("notes")}});
    cases.push_back({"two refused sheets", SIGTERM, {kindNamed("folder editor"), kindNamed("App Store Connect key")}});
    cases.push_back({"a refused sheet beside a waiting note", SIGTERM, {kindNamed("App Store Connect key")}, true});
    cases.push_back({"a waiting note", SIGTERM, {}, true});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        DatabaseStore &store = application->model()->database();
        application->setQuitWait(200ms);
        // What the next start is to name, in the order the question names it.
        QStringList lost;
        int trigger = 0;
        for (const SheetKind &kind : c.refused) {
            other->exec("CREATE TRIGGER refuse" + std::to_string(++trigger) + " BEFORE " + kind.write +
                        " BEGIN SELECT RAISE(ABORT, 'refused'); END");
            const Sheet opened = kind.open(window, QStringLiteral("typed before the log-out"));
            ASSERT_TRUE(opened.sheet && opened.notice);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet->window(), int(hungAfter.count())));
            opened.save->click();
            waitUntil([&] { return opened.notice && opened.notice->showsFailure(); });
        }
        drainEvents();
        application->model()->clearErrorMessage();
        for (const UserChange *failed : application->model()->userChanges().failed()) {
            lost.append(failed->name);
        }
        ASSERT_EQ(lost.size(), qsizetype(c.refused.size()));
        for (const QString &change : lost) {
            EXPECT_FALSE(change.startsWith(QStringLiteral("the change in"))) << "named by what it is about";
        }
        if (c.noteWaits) {
            keywordsShown();
            other->exec("BEGIN IMMEDIATE");
            ASSERT_TRUE(saveNote(window, QStringLiteral("Waiting at log-out")));
            waitUntil([&] { return store.waitingChanges().size() == 1; });
        }

        pressQuit(window);
        QPointer<QMessageBox> question;
        waitUntil([&] {
            for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
                if (box->text() == QStringLiteral("Quit Anyway?")) {
                    question = box;
                }
            }
            return !question.isNull();
        });
        for (const QString &change : lost) {
            EXPECT_TRUE(question->informativeText().contains(change.left(1).toUpper() + change.mid(1)))
                << "the question names " << change.toStdString();
        }
        if (c.noteWaits) {
            lost.append(QStringLiteral("the notes of \u201Cfocus timer\u201D"));
        }

        ::kill(::getpid(), c.signal);
        waitUntil([&] { return application->mainWindows().isEmpty(); });
        application.reset();
        if (c.noteWaits) {
            other->exec("ROLLBACK");
        }
        for (int made = 1; made <= trigger; ++made) {
            other->exec("DROP TRIGGER refuse" + std::to_string(made));
        }

        QList<ModalQuestion> asked;
        ASSERT_NO_FATAL_FAILURE(questionsAtNextStart(asked));
        QStringList told;
        for (const ModalQuestion &question : asked) {
            if (question.title == QStringLiteral("Changes Not Saved")) {
                told.append(question.message);
            }
        }
        const QString count = lost.size() == 1 ? QStringLiteral("1 change was") : QStringLiteral("%1 changes were").arg(lost.size());
        EXPECT_EQ(told, QStringList{QStringLiteral("When obrel last quit, ") + count + QStringLiteral(" not saved: ") +
                                    lost.join(QStringLiteral("; ")) + QLatin1Char('.')});
        application.reset();
    }
}

// Ctrl+Q in the Settings window quits as it does in the library's window.
TEST_F(WaitingWriteTest, CtrlQQuitsFromTheSettingsWindow)
{
    KeepEventLoop keepLoop;
    ASSERT_NE(startOnTheApp(), nullptr);
    openSettingsWindow(application->model());
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    QApplication::setActiveWindow(settings);
    ASSERT_TRUE(QTest::qWaitForWindowActive(settings, int(hungAfter.count())));
    QTest::keyClick(settings->focusWidget() ? settings->focusWidget() : settings, Qt::Key_Q, Qt::ControlModifier);
    waitUntil([&] { return application->mainWindows().isEmpty() && !settingsWindow(); });
}

// Once saving has stopped (another library renamed over the open one), what
// would save is disabled and typing reaches no button: Ctrl+K then a
// keyword typed (a space in it) leaves the program running, asks nothing
// and adds nothing.
TEST_F(WaitingWriteTest, TypingAfterSavingStoppedNeverQuits)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    const QString replacement = dir.filePath(QStringLiteral("replacement.sqlite"));
    {
        DatabaseStore restored(replacement, clock);
        restored.createFolder(QStringLiteral("Restored"), FolderColor::green);
    }
    ASSERT_EQ(::rename(QFile::encodeName(replacement).constData(),
                       QFile::encodeName(dir.filePath(QStringLiteral("library.sqlite"))).constData()),
              0);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
    window->sidebar()->list()->setFocus();
    model->createFolder(QStringLiteral("Lost"), FolderColor::blue);
    waitUntil([&] { return model->savingStopped() && !ModalSeam::openMessageBoxes().isEmpty(); });
    QMessageBox *alert = ModalSeam::openMessageBoxes().first();
    QTest::keyClick(alert, Qt::Key_Return);
    waitUntil([&] { return ModalSeam::openMessageBoxes().isEmpty(); });
    drainEvents();
    // Back to the window, as the desktop gives it back once the alert goes.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
    saveTestScreenshot(window, QStringLiteral("shell"), QStringLiteral("saving-stopped-window"));

    QPushButton *quit = window->savingStoppedBar()->quitButton();
    EXPECT_FALSE(quit->hasFocus());
    EXPECT_FALSE(window->findChild<QAction *>(QStringLiteral("addKeywordsAction"))->isEnabled());
    const auto typeInto = [&] { return QApplication::focusWidget() ? QApplication::focusWidget() : window; };
    QTest::keyClick(typeInto(), Qt::Key_K, Qt::ControlModifier);
    drainEvents();
    QTest::keyClicks(typeInto(), QStringLiteral("focus app"));
    QTest::keyClick(typeInto(), Qt::Key_Return);
    drainEvents();
    EXPECT_EQ(application->mainWindows().size(), 1) << "the program goes on";
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(application->quitSavingSheet());
    EXPECT_EQ(model->keywords().size(), 1);
}

namespace {

// The change as the queue names it, for each kind of sheet with `typed` in it.
QString changeOf(const char *kind, const QString &typed)
{
    const std::string name = kind;
    if (name == "notes") {
        return QStringLiteral("the notes of \u201Cfocus timer\u201D");
    }
    if (name == "add keywords") {
        return QStringLiteral("the keywords \u201C") + typed + QStringLiteral("\u201D");
    }
    if (name == "folder editor") {
        return QStringLiteral("the folder \u201CWork\u201D");
    }
    if (name == "app page setup") {
        return QStringLiteral("the app page setup of \u201CCalm Focus\u201D");
    }
    if (name == "linking sheet") {
        return QStringLiteral("the name and bundle ID of \u201CCalm Focus\u201D");
    }
    return QStringLiteral("the App Store Connect key");
}

QString capitalized(const QString &text)
{
    return text.left(1).toUpper() + text.mid(1);
}

// The sheet's button that gives it up: Cancel, or the linking sheet's Close.
QPushButton *givingUp(QWidget *sheet)
{
    for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
        if (button->isVisible() && (button->text() == QStringLiteral("Cancel") || button->text() == QStringLiteral("Close"))) {
            return button;
        }
    }
    return nullptr;
}

// While a sheet's save waits, nothing in it acts on what waits: every button
// but the one that gives the sheet up is disabled, and the pressed one shows
// the busy sign.
void expectEverythingWaits(QWidget *sheet, QPushButton *save)
{
    auto *busy = qobject_cast<BusyButton *>(save);
    ASSERT_NE(busy, nullptr) << "the busy sign, as every sheet's";
    EXPECT_TRUE(busy->isBusy());
    for (QAbstractButton *button : sheet->findChildren<QAbstractButton *>()) {
        if (!button->isVisible() || button == givingUp(sheet)) {
            continue;
        }
        EXPECT_FALSE(button->isEnabled()) << "live beside a waiting save: \u201C"
                                          << (button->text().isEmpty() ? button->accessibleName() : button->text()).toStdString()
                                          << "\u201D";
    }
}

} // namespace

// Saving stops (another library renamed over the open one) while each sheet
// that saves is open with text typed: Save is refused on the sheet's own line
// with why (saving has stopped, where the session was kept); the sheet keeps
// its text for the user to copy; Escape and the close box leave it; a quit
// asks first, naming the change; Cancel alone closes it.
TEST_F(WaitingWriteTest, WhenSavingStopsAnOpenSheetKeepsItsTextAndRefusesItsSave)
{
    KeepEventLoop keepLoop;
    keepPristine();
    for (const SheetKind &kind : sheetKinds()) {
        SCOPED_TRACE(kind.name);
        const QString typed = QStringLiteral("A long note, typed and not to be lost");
        MainWindow *window = nullptr;
        const Sheet opened = openBesideAReplacement(kind, typed, window);
        ASSERT_TRUE(window && opened.sheet && opened.save && opened.notice);
        AppModel *model = application->model();
        // A sheet is its own window and goes once closed.
        const QPointer<QWidget> sheetWindow = opened.sheet->window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheetWindow, int(hungAfter.count())));
        ASSERT_NO_FATAL_FAILURE(renameReplacementOver());

        opened.save->click();
        waitUntil([&] { return model->savingStopped() && opened.notice && opened.notice->showsFailure(); });
        drainEvents();
        ASSERT_TRUE(opened.sheet && opened.sheet->isVisible()) << "the sheet stays";
        EXPECT_EQ(opened.text(), typed);
        EXPECT_TRUE(opened.notice->isVisible());
        EXPECT_EQ(opened.notice->text(), QStringLiteral("The change could not be saved. ") + *model->savingStopped());
        EXPECT_TRUE(opened.notice->text().contains(QStringLiteral("Nothing more is saved")));
        EXPECT_TRUE(opened.notice->text().contains(QStringLiteral("kept as")));
        EXPECT_FALSE(opened.save->isEnabled()) << "nothing more can be saved";
        EXPECT_TRUE(opened.sheet->isEnabled()) << "its text can be selected and copied";
        // Nothing else looks as if it acted: choices and steps on are off
        // (a field's help still opens).
        for (QAbstractButton *button : opened.sheet->findChildren<QAbstractButton *>()) {
            if (button->isVisible() && button != givingUp(opened.sheet) && button->isEnabled() &&
                !qobject_cast<ContextFieldInfoIcon *>(button)) {
                ADD_FAILURE() << "live once saving stopped: \u201C"
                              << (button->text().isEmpty() ? button->accessibleName() : button->text()).toStdString()
                              << "\u201D";
            }
        }
        saveTestScreenshot(sheetWindow, QStringLiteral("shell"),
                           QStringLiteral("saving-stopped-") +
                               QString::fromLatin1(kind.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        if (kind.name == std::string("notes")) {
            saveTestScreenshot(sheetWindow, QStringLiteral("shell"), QStringLiteral("saving-stopped-notes-sheet"));
            defaults->setAppearance(QStringLiteral("dark"));
            drainEvents();
            saveTestScreenshot(sheetWindow, QStringLiteral("shell"), QStringLiteral("saving-stopped-notes-sheet-dark"));
            defaults->setAppearance(QStringLiteral("light"));
            drainEvents();
        }

        // Neither Escape nor the close box loses it.
        QTest::keyClick(sheetWindow, Qt::Key_Escape);
        sheetWindow->close();
        drainEvents();
        ASSERT_TRUE(opened.sheet && opened.sheet->isVisible()) << "only Cancel closes it";
        EXPECT_EQ(opened.text(), typed);

        // A quit asks first, naming it.
        ModalSeam::reset();
        ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
        if (isKeyForm(kind.name)) {
            // From the Settings window, where the form is.
            QApplication::setActiveWindow(sheetWindow);
            ASSERT_TRUE(QTest::qWaitForWindowActive(sheetWindow, int(hungAfter.count())));
            QTest::keyClick(sheetWindow->focusWidget() ? sheetWindow->focusWidget() : sheetWindow.data(), Qt::Key_Q,
                            Qt::ControlModifier);
        } else {
            pressQuit(window);
        }
        waitUntil([&] { return !ModalSeam::askedQuestions().isEmpty(); });
        drainEvents();
        const ModalQuestion asked = ModalSeam::askedQuestions().first();
        EXPECT_EQ(asked.title, QStringLiteral("Quit Anyway?"));
        EXPECT_TRUE(asked.message.startsWith(capitalized(changeOf(kind.name, typed)) +
                                             QStringLiteral(" could not be saved. The database file")))
            << asked.message.toStdString();
        ASSERT_TRUE(opened.sheet && opened.sheet->isVisible());
        EXPECT_EQ(application->mainWindows().size(), 1);

        QPushButton *cancel = givingUp(opened.sheet);
        ASSERT_NE(cancel, nullptr);
        cancel->click();
        if (isKeyForm(kind.name)) {
            sheetWindow->close();
        }
        drainEvents();
        EXPECT_TRUE(!sheetWindow || !sheetWindow->isVisible()) << "Cancel closes it";
        application.reset();
    }
}

namespace {

// The height of `text` in lines broken to `width` in `font`, as a label
// draws it.
int wrappedHeight(const QFont &font, const QString &text, int width)
{
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
}

} // namespace

// The linking sheet of a linked app, over the window at its smallest, with
// text typed when saving stops: the red line joins the step, and every row
// ("Apple app", "Resource ID" included) and the line keep their height and
// can be scrolled to, none cut under another, and the step takes the whole
// height the sheet gives it, no band left empty above the footer. The line
// is narrower than the step's column, and what it says names the library's
// path: in the test's folder, then in one whose path gives the line one
// line more at its own width than its words would take at the column's.
TEST_F(WaitingWriteTest, TheLinkedSheetKeepsEveryRowWholeBesideTheLineOnceSavingStops)
{
    KeepEventLoop keepLoop;
    keepPristine();
    // When saving stops: with the link step shown and text typed, with it
    // shown and nothing typed, before the sheet opens, and on the next step
    // (the user then goes back to the link).
    enum class When { onTheStepTyped, onTheStepUntouched, beforeItOpens, onTheNextStep };
    const std::pair<When, const char *> whens[] = {{When::onTheStepTyped, "on the step, typed"},
                                                   {When::onTheStepUntouched, "on the step, nothing typed"},
                                                   {When::beforeItOpens, "before the sheet opens"},
                                                   {When::onTheNextStep, "on the next step"}};
    // The folder giving the line a line more, found from the line shown in
    // the test's folder (the path is all that differs).
    std::optional<QString> aLineMore;
    for (const bool lineLonger : {false, true}) {
    for (const auto &[when, whenName] : whens) {
    // A sheet opened once saving stopped has no line of its own.
    if (lineLonger && when == When::beforeItOpens) {
        continue;
    }
    SCOPED_TRACE(lineLonger ? "its path giving the line a line more" : "in the test's folder");
    SCOPED_TRACE(whenName);
    application.reset();
    ModalSeam::reset();
    if (lineLonger) {
        ASSERT_TRUE(aLineMore) << "no folder gives the line a line more at its own width";
        libraryFolder = *aLineMore;
        ASSERT_TRUE(QDir().mkpath(libraryFolder));
        // What an earlier stop kept aside goes: the line names the same file
        // as the first time (a second one is numbered).
        for (const QString &kept : QDir(libraryFolder).entryList({QStringLiteral("*changes kept*")}, QDir::Files)) {
            ASSERT_TRUE(QFile::remove(QDir(libraryFolder).filePath(kept)));
        }
    }
    ASSERT_NO_FATAL_FAILURE(restorePristineBesideAReplacement());
    {
        DatabaseStore store(libraryPath(), clock);
        const TrackedApp app = store.loadApps().first();
        store.linkApp(app.id, store.currentAccount()->id,
                      AppStoreConnectOwnedApp{QStringLiteral("6447"), QStringLiteral("Calm Focus Pro"),
                                              QStringLiteral("com.example.calm")});
    }
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    window->resize(window->minimumSize());
    ASSERT_EQ(window->size(), QSize(1180, 590));
    AppModel *model = application->model();
    runSync(model->selectModeAsync(AppModel::Mode::appStorePage));
    drainEvents();
    ASSERT_TRUE(model->appStoreConnectAppLink());
    const auto stopSaving = [&] {
        ASSERT_NO_FATAL_FAILURE(renameReplacementOver());
        runSync(model->createFolderAsync(QStringLiteral("Found out"), FolderColor::red));
        waitUntil([&] { return model->savingStopped().has_value(); });
        drainEvents();
    };
    const auto pressBack = [](QWidget *sheet) {
        for (QPushButton *button : sheet->findChildren<QPushButton *>()) {
            if (button->isVisible() && button->text() == QStringLiteral("Back")) {
                button->click();
            }
        }
        drainEvents();
    };
    if (when == When::beforeItOpens) {
        ASSERT_NO_FATAL_FAILURE(stopSaving());
    }
    const Sheet opened = sheetKinds()[sheetKinds().size() - 1].open(
        window, when == When::onTheStepTyped ? QStringLiteral("Typed, not saved") : QString());
    ASSERT_TRUE(opened.sheet);
    auto *sheet = qobject_cast<AppStoreConnectConfigurationView *>(opened.sheet.data());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, int(hungAfter.count())));
    // A linked app's sheet opens on its second step: back to the link.
    if (when == When::onTheNextStep) {
        ASSERT_NO_FATAL_FAILURE(stopSaving());
    }
    pressBack(sheet);
    if (when == When::onTheStepTyped || when == When::onTheStepUntouched) {
        ASSERT_NO_FATAL_FAILURE(stopSaving());
    }
    // A sheet opened once saving stopped leaves the saying to the window's bar.
    if (when != When::beforeItOpens) {
        waitUntil([&] { return opened.notice->isVisible(); });
    }
    drainEvents();

    auto *scroll = sheet->findChild<QScrollArea *>();
    ASSERT_NE(scroll, nullptr);
    QWidget *step = sheet->findChild<QWidget *>(QStringLiteral("appLinkStep"));
    ASSERT_TRUE(step && step->isVisible());
    // The step's column, inside its margins, as wide as the sheet lets it
    // be without a scroll bar.
    const int columnWidth = sheet->width() - step->layout()->contentsMargins().left() -
                            step->layout()->contentsMargins().right();
    const auto linesMoreAtItsWidth = [&](const QString &line) {
        return wrappedHeight(opened.notice->font(), line, opened.notice->width()) >
               wrappedHeight(opened.notice->font(), line, columnWidth);
    };
    if (!lineLonger && !aLineMore && opened.notice->isVisible()) {
        // The same library in a folder of a longer name, one letter at a
        // time: the middle of the first names that give a line more, so a
        // clock's digit more or less in the line changes nothing.
        const auto folderOf = [&](int letters) {
            return dir.filePath(QStringLiteral("App Store libraries ") + QString(letters, u'x'));
        };
        const auto givesALineMore = [&](int letters) {
            return linesMoreAtItsWidth(QString(opened.notice->text()).replace(dir.path(), folderOf(letters)));
        };
        int first = 1;
        while (first < 200 && !givesALineMore(first)) {
            ++first;
        }
        int last = first;
        while (last + 1 < 200 && givesALineMore(last + 1)) {
            ++last;
        }
        if (first < 200) {
            aLineMore = folderOf((first + last) / 2);
        }
    }
    if (lineLonger) {
        ASSERT_TRUE(linesMoreAtItsWidth(opened.notice->text()))
            << "the line takes no more lines at its width than at the column's: "
            << opened.notice->text().toStdString();
    }
    QList<QWidget *> parts;
    if (opened.notice->isVisible()) {
        parts << opened.notice;
    }
    QList<QLabel *> rowTexts;
    for (const char *name : {"appleAppName", "resourceID"}) {
        auto *value = sheet->findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_TRUE(value && value->isVisible()) << name;
        parts << value->parentWidget();
        rowTexts << value->parentWidget()->findChildren<QLabel *>();
    }
    // As it opens over the window at its smallest, at its own smallest, and
    // as it grows with a large window.
    const auto overWindowOf = [&](QSize size) {
        return [&, size] {
            window->resize(size);
            drainEvents();
            drainEvents();
            return sheet->height();
        };
    };
    const std::function<int()> heights[] = {overWindowOf(QSize(1180, 590)), [&] { return sheet->minimumHeight(); },
                                            overWindowOf(QSize(1400, 820))};
    for (const std::function<int()> &sizing : heights) {
        const int height = sizing();
        SCOPED_TRACE(height);
        sheet->resize(sheet->width(), height);
        drainEvents();
        ASSERT_EQ(sheet->height(), height);
        // Every row's label and value whole: no row shorter than its text.
        for (QLabel *text : std::as_const(rowTexts)) {
            SCOPED_TRACE(text->text().toStdString());
            EXPECT_GE(text->height(), text->sizeHint().height()) << "cut through its middle";
            EXPECT_GE(text->parentWidget()->height(), text->sizeHint().height());
            EXPECT_GE(text->parentWidget()->height(), text->parentWidget()->minimumSizeHint().height()) << "squeezed";
        }
        for (QWidget *part : parts) {
            SCOPED_TRACE(part->objectName().toStdString());
            const int needed =
                part->hasHeightForWidth() ? part->heightForWidth(part->width()) : part->sizeHint().height();
            EXPECT_GE(part->height(), needed) << "whole";
            // Scrolled to, it lies inside what the sheet shows.
            scroll->ensureWidgetVisible(part, 0, 0);
            drainEvents();
            const QRect shown(part->mapTo(scroll->viewport(), QPoint(0, 0)), part->size());
            EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
                << "at " << shown.y() << " to " << shown.bottom() << " of " << scroll->viewport()->height();
            // Neither the header, the steps nor the footer lies over it.
            for (QWidget *edge : sheet->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (edge != scroll && edge->isVisible() && !edge->isWindow()) {
                    EXPECT_FALSE(QRect(part->mapTo(sheet, QPoint(0, 0)), part->size()).intersects(edge->geometry()))
                        << "under " << edge->metaObject()->className() << " at " << edge->geometry().y();
                }
            }
        }
        // No row lies under the line or another row.
        for (qsizetype i = 0; i < parts.size(); ++i) {
            for (qsizetype j = i + 1; j < parts.size(); ++j) {
                const QRect a(parts[i]->mapTo(step, QPoint(0, 0)), parts[i]->size());
                const QRect b(parts[j]->mapTo(step, QPoint(0, 0)), parts[j]->size());
                EXPECT_FALSE(a.intersects(b)) << i << " over " << j;
            }
        }
        // The sheet is no higher than its step needs: scrolled to its end,
        // the step reaches the footer.
        scroll->ensureVisible(0, scroll->widget()->height() - 1, 0, 0);
        drainEvents();
        EXPECT_LE(scroll->viewport()->height() - step->mapTo(scroll->viewport(), QPoint(0, step->height())).y(), 0)
            << "empty above the footer";
        scroll->ensureWidgetVisible(parts.last(), 0, 0);
        drainEvents();
        saveTestScreenshot(sheet, QStringLiteral("shell"),
                           QStringLiteral("saving-stopped-linked-sheet-%1%2-%3x%4-%5-high")
                               .arg(lineLonger ? QStringLiteral("a-line-more-") : QString())
                               .arg(QString::fromLatin1(whenName).replace(u' ', u'-').remove(u','))
                               .arg(window->width())
                               .arg(window->height())
                               .arg(height));
    }
    givingUp(opened.sheet)->click();
    drainEvents();
    }
    }
    application.reset();
}

// A save that fails once its sheet has gone (Escape, the close box, the
// linking sheet's Close, the Settings window closed) says which change was
// lost; a quit before the sheet is opened again names it; opening the sheet
// again shows the text that failed, with why, to be saved again.
TEST_F(WaitingWriteTest, AFailureAfterItsSheetClosedNamesTheChangeAndOffersTheTextBack)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    struct Way {
        const char *name;
        // For the sheets it applies to.
        std::function<bool(const char *)> applies;
        std::function<void(QWidget *)> close;
    };
    const auto dialog = [](const char *kind) { return !isKeyForm(kind); };
    const Way ways[] = {
        {"Escape", dialog, [](QWidget *sheet) { QTest::keyClick(sheet, Qt::Key_Escape); }},
        {"the close box", dialog, [](QWidget *sheet) { sheet->close(); }},
        {"Close", [](const char *kind) { return kind == std::string("linking sheet"); },
         [](QWidget *sheet) { givingUp(sheet)->click(); }},
        {"its window closed", [](const char *kind) { return isKeyForm(kind); },
         [](QWidget *sheet) { sheet->close(); }},
    };
    const QString reason = QStringLiteral("The database refused the change: \u201Crefused\u201D.");
    for (const Way &way : ways) {
        for (const SheetKind &kind : sheetKinds()) {
            if (!way.applies(kind.name)) {
                continue;
            }
            SCOPED_TRACE(std::string(kind.name) + ", " + way.name);
            ModalSeam::reset();
            const QString typed = QStringLiteral("offered back after ") + QString::fromLatin1(way.name);
            const QString change = changeOf(kind.name, typed);
            refuse(kind);
            other->exec("BEGIN IMMEDIATE");
            const Sheet opened = kind.open(window, typed);
            ASSERT_TRUE(opened.sheet && opened.save);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet->window(), int(hungAfter.count())));
            opened.save->click();
            waitUntil([&] { return store.queuedWrites() == 1; });
            way.close(opened.sheet->window());
            drainEvents();
            releaseLock();
            waitUntil([&] { return store.queuedWrites() == 0; });
            drainEvents();

            // Said of the change by name, once.
            const QList<ModalQuestion> said = ModalSeam::askedQuestions();
            ASSERT_EQ(said.size(), 1);
            EXPECT_EQ(said.first().message, capitalized(change) + QStringLiteral(" could not be saved. ") + reason);
            dismissAlerts();

            // A quit now would lose it: it asks, naming it.
            ModalSeam::reset();
            ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
            pressQuit(window);
            waitUntil([&] { return !ModalSeam::askedQuestions().isEmpty(); });
            drainEvents();
            EXPECT_EQ(ModalSeam::askedQuestions().first().message,
                      capitalized(change) + QStringLiteral(" could not be saved. ") + reason +
                          QStringLiteral("\n\nIf you quit now, it will be lost."));
            ASSERT_EQ(application->mainWindows().size(), 1);

            // Opened again: the text that failed, and why.
            const Sheet again = kind.open(window, QString());
            ASSERT_TRUE(again.sheet && again.notice);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(again.sheet->window(), int(hungAfter.count())));
            drainEvents();
            EXPECT_EQ(again.text(), typed);
            EXPECT_TRUE(again.notice->showsFailure());
            EXPECT_TRUE(again.notice->isVisible());
            EXPECT_EQ(again.notice->text(), QStringLiteral("The change could not be saved. ") + reason);
            EXPECT_TRUE(again.save->isEnabled()) << "to be saved again";
            if (way.name == std::string("Escape")) {
                saveTestScreenshot(again.sheet->window(), QStringLiteral("shell"),
                                   QStringLiteral("offered-back-") +
                                       QString::fromLatin1(kind.name).replace(QLatin1Char(' '), QLatin1Char('-')));
            }
            // Given up with Cancel (Close), it is gone: a quit asks nothing.
            givingUp(again.sheet)->click();
            if (isKeyForm(kind.name)) {
                again.sheet->window()->close();
            }
            drainEvents();
            dropRefusal();
            ModalSeam::reset();
            const Sheet third = kind.open(window, QString());
            ASSERT_TRUE(third.sheet && third.notice);
            EXPECT_FALSE(third.notice->showsFailure());
            EXPECT_NE(third.text(), typed);
            third.sheet->window()->close();
            if (linking) {
                linking->close();
            }
            drainEvents();
        }
    }
}

// A sheet opened again while its save still waits shows what waits: the
// waiting text, read-only, the waiting line, and nothing in it live that would
// act on it (the busy sign on its button, as in the sheet first saved);
// once the lock goes the save is stored and the sheet that shows it closes.
TEST_F(WaitingWriteTest, ASheetOpenedAgainWhileItsSaveWaitsShowsWhatWaits)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    for (const SheetKind &kind : sheetKinds()) {
        SCOPED_TRACE(kind.name);
        ModalSeam::reset();
        const QString typed = QStringLiteral("what waits");
        const Sheet opened = saveBehindTheLock(kind, window, typed);
        ASSERT_TRUE(opened.sheet && opened.save);
        expectEverythingWaits(opened.sheet, opened.save);
        if (kind.name == std::string("folder editor")) {
            // The swatches look disabled: not as bright as when they take a click.
            auto *swatch = opened.sheet->findChildren<QPushButton *>().value(0);
            for (QPushButton *candidate : opened.sheet->findChildren<QPushButton *>()) {
                if (candidate->isCheckable() && candidate->isChecked()) {
                    swatch = candidate;
                }
            }
            ASSERT_TRUE(swatch && swatch->isCheckable());
            const QImage waiting = swatch->grab().toImage();
            swatch->setEnabled(true);
            const QImage live = swatch->grab().toImage();
            swatch->setEnabled(false);
            EXPECT_NE(waiting, live);
            saveTestScreenshot(opened.sheet->window(), QStringLiteral("shell"), QStringLiteral("folder-editor-waiting"));
            defaults->setAppearance(QStringLiteral("dark"));
            drainEvents();
            saveTestScreenshot(opened.sheet->window(), QStringLiteral("shell"), QStringLiteral("folder-editor-waiting-dark"));
            defaults->setAppearance(QStringLiteral("light"));
            drainEvents();
        }
        if (isKeyForm(kind.name)) {
            opened.sheet->window()->close();
        } else {
            QTest::keyClick(opened.sheet->window(), Qt::Key_Escape);
        }
        drainEvents();
        ASSERT_EQ(store.queuedWrites(), 1);

        const Sheet again = kind.open(window, QString());
        // Its Cancel takes back what the user kept by closing it: it says so first.
        ASSERT_NO_FATAL_FAILURE(expectShowsWhatWaits(again, kind, typed, WriteWaitNotice::reopenedMessage,
                                                     QStringLiteral("opened-again-waiting-")));

        releaseLock();
        waitUntil([&] { return store.queuedWrites() == 0; });
        waitUntil([&] { return !again.notice || !again.notice->isWaiting(); });
        drainEvents();
        EXPECT_EQ(storedBy(kind), typed);
        if (kind.name != std::string("linking sheet") && !isKeyForm(kind.name)) {
            EXPECT_TRUE(!again.sheet || !again.sheet->isVisible()) << "stored: the sheet that showed it closes";
        }
        dismissAlerts();
        if (again.sheet && again.sheet->isVisible()) {
            again.sheet->window()->close();
        }
        if (kind.name == std::string("add keywords")) {
            other->exec("DELETE FROM keywords WHERE text <> 'focus timer'");
            runSync(model->reloadLibraryAsync());
        }
        drainEvents();
    }
}

namespace {

// What the next start said about changes lost at the last quit.
QStringList changesNotSavedSaid(const QList<ModalQuestion> &asked)
{
    QStringList told;
    for (const ModalQuestion &question : asked) {
        if (question.title == QStringLiteral("Changes Not Saved")) {
            told.append(question.message);
        }
    }
    return told;
}

} // namespace

// App Page Setup offered back after a failed save, every kind of field in
// it changed: what it shows is what Save Context stores, each field, with
// a setup stored before and without one.
TEST_F(WaitingWriteTest, ThePageSetupOfferedBackStoresEveryFieldAsItShowsThem)
{
    KeepEventLoop keepLoop;
    struct Case {
        const char *name;
        bool storedBefore;
    };
    for (const Case &c : {Case{"a setup stored before", true}, Case{"nothing stored before", false}}) {
        SCOPED_TRACE(c.name);
        if (!c.storedBefore) {
            other->exec("DELETE FROM app_marketing_contexts");
        }
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        const SheetKind kind = sheetKinds()[3];
        ASSERT_EQ(kind.name, std::string("app page setup"));
        Sheet opened = kind.open(window, QString());
        auto *sheet = qobject_cast<MarketingContextEditor *>(opened.sheet.data());
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, int(hungAfter.count())));
        // Every field as the program fills it: one-line, multi-line, features, pickers.
        const QStringList lines = {QStringLiteral("Target audience"), QStringLiteral("Primary benefit"),
                                   QStringLiteral("Monetization"), QStringLiteral("Target market")};
        const QStringList texts = {QStringLiteral("What does the app do?"), QStringLiteral("Problem solved")};
        for (const QString &label : lines) {
            qobject_cast<QLineEdit *>(sheet->editor(label))->setText(QStringLiteral("v2 ") + label);
        }
        for (const QString &label : texts) {
            qobject_cast<QPlainTextEdit *>(sheet->editor(label))->setPlainText(QStringLiteral("v2 ") + label);
        }
        while (!sheet->editor(QStringLiteral("Feature 3"))) {
            sheet->addFeatureButton()->click();
        }
        for (int i = 1; i <= 3; ++i) {
            qobject_cast<QLineEdit *>(sheet->editor(QStringLiteral("Feature %1").arg(i)))
                ->setText(QStringLiteral("v2 feature %1").arg(i));
        }
        qobject_cast<QComboBox *>(sheet->editor(QStringLiteral("Tone")))->setCurrentIndex(4);
        other->exec("CREATE TRIGGER refuse BEFORE UPDATE ON app_marketing_contexts BEGIN SELECT RAISE(ABORT, 'refused'); END");
        other->exec("CREATE TRIGGER refuse2 BEFORE INSERT ON app_marketing_contexts BEGIN SELECT RAISE(ABORT, 'refused'); END");
        ASSERT_TRUE(sheet->saveButton()->isEnabled());
        sheet->saveButton()->click();
        waitUntil([&] { return opened.notice && opened.notice->showsFailure(); });
        QTest::keyClick(sheet, Qt::Key_Escape);
        drainEvents();
        ASSERT_TRUE(!opened.sheet || !opened.sheet->isVisible());
        other->exec("DROP TRIGGER refuse");
        other->exec("DROP TRIGGER refuse2");
        dismissAlerts();

        const Sheet again = kind.open(window, QString());
        auto *offered = qobject_cast<MarketingContextEditor *>(again.sheet.data());
        ASSERT_NE(offered, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(offered, int(hungAfter.count())));
        EXPECT_EQ(qobject_cast<QLineEdit *>(offered->editor(QStringLiteral("Target audience")))->text(),
                  QStringLiteral("v2 Target audience"));
        EXPECT_TRUE(offered->saveButton()->isEnabled()) << "a sheet offered back with text can be saved as it is";
        saveTestScreenshot(offered, QStringLiteral("shell"),
                           QStringLiteral("setup-offered-back-") + QString::fromLatin1(c.storedBefore ? "stored" : "new"));
        offered->saveButton()->click();
        waitUntil([&] { return !again.sheet || !again.sheet->isVisible(); });
        drainEvents();
        for (const QString &label : lines + texts) {
            const QString key = label == QStringLiteral("What does the app do?") ? QStringLiteral("productIdea")
                                : label == QStringLiteral("Problem solved")      ? QStringLiteral("problemSolved")
                                : label == QStringLiteral("Target audience")     ? QStringLiteral("targetAudience")
                                : label == QStringLiteral("Primary benefit")     ? QStringLiteral("primaryBenefit")
                                : label == QStringLiteral("Monetization")        ? QStringLiteral("monetization")
                                                                                 : QStringLiteral("targetMarket");
            const std::string sql =
                "SELECT json_extract(context_json, '$." + key.toStdString() + "') FROM app_marketing_contexts";
            EXPECT_EQ(single(*other, sql.c_str()), QStringLiteral("v2 ") + label) << label.toStdString();
        }
        EXPECT_EQ(single(*other, "SELECT json_extract(context_json, '$.features') FROM app_marketing_contexts"),
                  QStringLiteral(R"(["v2 feature 1","v2 feature 2","v2 feature 3"])"));
        EXPECT_EQ(single(*other, "SELECT json_extract(context_json, '$.tone') FROM app_marketing_contexts"),
                  QStringLiteral("technical"));
        application.reset();
    }
}

// Ctrl+N: a save that waits in one window's sheet is what the same sheet
// opened in the second window shows, read-only, with its line; nothing typed
// there can overtake it. Stored, both close; refused, both say why and keep
// the text, and a quit names it once, as the one change it is.
TEST_F(WaitingWriteTest, TheSameSheetInASecondWindowShowsTheSaveThatWaits)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    DatabaseStore &store = application->model()->database();
    // Refused first: the names the question gives are those before any is stored.
    for (const bool refused : {true, false}) {
        for (const SheetKind &kind : sheetKinds()) {
            if (isKeyForm(kind.name) || kind.name == std::string("linking sheet")) {
                // One Settings window; the linking sheet's opener keeps one open.
                continue;
            }
            SCOPED_TRACE(std::string(kind.name) + (refused ? ", refused" : ", stored"));
            const QString typed = QStringLiteral("typed in the first window");
            const Sheet first = saveBehindTheLock(kind, window, typed);
            ASSERT_TRUE(first.sheet && first.save && first.notice);

            MainWindow *second = application->openMainWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(second, int(hungAfter.count())));
            drainEvents();
            const Sheet there = kind.open(second, QString());
            ASSERT_NE(there.sheet, first.sheet);
            ASSERT_NO_FATAL_FAILURE(expectShowsWhatWaits(there, kind, typed, WriteWaitNotice::message,
                                                         QStringLiteral("second-window-waiting-")));

            if (refused) {
                refuse(kind);
            }
            releaseLock();
            waitUntil([&] { return store.queuedWrites() == 0; });
            if (!refused) {
                waitUntil([&] {
                    return (!first.sheet || !first.sheet->isVisible()) && (!there.sheet || !there.sheet->isVisible());
                });
                drainEvents();
                EXPECT_EQ(storedBy(kind), typed);
            } else {
                waitUntil([&] { return first.notice->showsFailure() && there.notice->showsFailure(); });
                drainEvents();
                for (const Sheet *shown : {&first, &there}) {
                    EXPECT_TRUE(shown->sheet->isVisible());
                    EXPECT_EQ(shown->text(), typed);
                    EXPECT_TRUE(shown->notice->text().contains(QStringLiteral("could not be saved")))
                        << shown->notice->text().toStdString();
                }
                dropRefusal();
                dismissAlerts();
                ModalSeam::reset();
                ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
                application->findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
                waitUntil([&] { return !ModalSeam::askedQuestions().isEmpty(); });
                const QString asked = ModalSeam::askedQuestions().first().message;
                EXPECT_EQ(asked.count(capitalized(changeOf(kind.name, typed)) + QStringLiteral(" could not be saved")),
                          1)
                    << asked.toStdString();
                EXPECT_TRUE(asked.endsWith(QStringLiteral("If you quit now, it will be lost."))) << asked.toStdString();
                for (const Sheet *shown : {&first, &there}) {
                    if (QPushButton *cancel = shown->sheet ? givingUp(shown->sheet) : nullptr) {
                        cancel->click();
                    }
                }
            }
            dismissAlerts();
            second->close();
            drainEvents();
            if (kind.name == std::string("add keywords")) {
                other->exec("DELETE FROM keywords WHERE text <> 'focus timer'");
                runSync(application->model()->reloadLibraryAsync());
            }
        }
    }
}

// What the user typed and did not save is asked about by every quit the
// user makes (Ctrl+Q where the edit is, the last window closed), named: the
// page editor's working text, each sheet's and form's text and the OpenAI
// key. "Quit Anyway" loses it as the user chose: no news at the next start.
// A log-out, with no one to ask, ends and leaves its name for the next start
// to say. Nothing of it is stored.
TEST_F(WaitingWriteTest, EditsNotSavedAreAskedAboutAtEveryQuitAndSaidAfterALogOut)
{
    KeepEventLoop keepLoop;
    const std::vector<UnsavedEdit> edits = unsavedEdits();
    struct Road {
        const char *name;
        // Quits, `where` being the window the edit is in.
        std::function<void(QWidget *where)> quit;
        bool asks;
    };
    const Road roads[] = {
        {"Ctrl+Q", [](QWidget *where) { pressQuitIn(where); }, true},
        {"the last window closed",
         [](QWidget *where) {
             // The others first (nothing is typed in them): `where` is then the last.
             for (QWidget *other : QApplication::topLevelWidgets()) {
                 if (other != where && other->isVisible() && !other->parentWidget() &&
                     !qobject_cast<QDialog *>(other)) {
                     other->close();
                 }
             }
             where->close();
         },
         true},
        {"SIGTERM", [](QWidget *) { ::kill(::getpid(), SIGTERM); }, false},
    };
    const auto allClosed = [this] { return application->mainWindows().isEmpty() && !settingsWindow(); };
    for (const UnsavedEdit &edit : edits) {
        for (const Road &road : roads) {
            SCOPED_TRACE(edit.name + ", " + road.name);
            MainWindow *window = startAnewOnTheApp();
            ASSERT_NE(window, nullptr);
            QWidget *where = edit.type(window);
            ASSERT_NE(where, nullptr);
            drainEvents();
            const QString storedBefore = edit.stored();
            if (road.asks) {
                ModalSeam::reset();
                ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
                ASSERT_NO_FATAL_FAILURE(road.quit(where));
                // Asked, or gone unasked.
                waitUntil([&] { return !ModalSeam::askedQuestions().isEmpty() || allClosed(); });
                drainEvents();
                ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
                const ModalQuestion asked = ModalSeam::askedQuestions().first();
                EXPECT_EQ(asked.title, QStringLiteral("Quit Anyway?"));
                EXPECT_EQ(asked.message, QStringLiteral("Your edits to ") + edit.change +
                                             QStringLiteral(" are not saved.\n\nIf you quit now, they will be lost."));
                EXPECT_TRUE(where->isVisible()) << "Don\u2019t Quit keeps the window and the edit";
                EXPECT_EQ(application->model()->userChanges().unsaved(), QStringList{edit.change});
                // Quit Anyway: gone as the user chose.
                ModalSeam::answerNext(QStringLiteral("Quit Anyway"));
                ASSERT_NO_FATAL_FAILURE(road.quit(where));
            } else {
                road.quit(where);
            }
            waitUntil(allClosed);
            const QStringList lostNames = defaults->value(ObrelApplication::lostChangesKey).toStringList();
            application.reset();
            EXPECT_EQ(edit.stored(), storedBefore) << "nothing of it is stored";
            QList<ModalQuestion> asked;
            ASSERT_NO_FATAL_FAILURE(questionsAtNextStart(asked));
            if (road.asks) {
                EXPECT_EQ(lostNames, QStringList{});
                EXPECT_EQ(changesNotSavedSaid(asked), QStringList{}) << "chosen: no news";
            } else {
                EXPECT_EQ(lostNames, QStringList{edit.change});
                EXPECT_EQ(changesNotSavedSaid(asked),
                          QStringList{QStringLiteral("When obrel last quit, 1 change was not saved: ") + edit.change +
                                      QLatin1Char('.')});
            }
            application.reset();
        }
    }
}

// Ctrl+N, then an edit typed into the second window and not saved, or a key
// typed into Settings: closing that window (not the last, so nothing quits)
// asks first, naming the edit; "Don't Close" keeps the window and the edit,
// "Close Anyway" loses it as chosen. A window with nothing typed closes
// unasked.
TEST_F(WaitingWriteTest, EditsNotSavedAreAskedAboutWhenAWindowThatIsNotTheLastCloses)
{
    KeepEventLoop keepLoop;
    for (const UnsavedEdit &edit : unsavedEdits()) {
        SCOPED_TRACE(edit.name);
        MainWindow *first = startAnewOnTheApp();
        ASSERT_NE(first, nullptr);
        QPointer<QWidget> second;
        if (edit.inSettings) {
            second = edit.type(first);
        } else {
            second = application->openMainWindow();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(second, int(hungAfter.count())));
            drainEvents();
            ASSERT_TRUE(edit.type(qobject_cast<MainWindow *>(second.data())));
        }
        ASSERT_TRUE(second);
        drainEvents();
        const qsizetype windows = application->mainWindows().size();
        const QString storedBefore = edit.stored();
        const QString message = QStringLiteral("Your edits to ") + edit.change +
                                QStringLiteral(" are not saved.\n\nIf you close this window now, they will be lost.");

        // As the user sees it, then Don't Close.
        ModalSeam::reset();
        second->close();
        // Asked, or gone unasked.
        waitUntil([&] { return !ModalSeam::openMessageBoxes().isEmpty() || !second || !second->isVisible(); });
        ASSERT_FALSE(ModalSeam::openMessageBoxes().isEmpty()) << "closed unasked";
        QMessageBox *box = ModalSeam::openMessageBoxes().first();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box, int(hungAfter.count())));
        EXPECT_EQ(box->text(), QStringLiteral("Close Window Anyway?"));
        EXPECT_EQ(box->informativeText(), message);
        saveTestScreenshot(box, QStringLiteral("shell"),
                           QStringLiteral("close-window-anyway-") +
                               QString::fromStdString(edit.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        QPushButton *keep = nullptr;
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == QStringLiteral("Don\u2019t Close")) {
                keep = qobject_cast<QPushButton *>(button);
            }
        }
        ASSERT_NE(keep, nullptr);
        keep->click();
        drainEvents();
        ASSERT_TRUE(second);
        EXPECT_TRUE(second->isVisible()) << "Don\u2019t Close keeps the window";
        EXPECT_EQ(application->mainWindows().size(), windows);
        EXPECT_EQ(application->model()->userChanges().unsaved(), QStringList{edit.change}) << "and the edit";

        // Close Anyway: the window goes, the edit with it; the program goes on.
        ModalSeam::reset();
        ModalSeam::answerNext(QStringLiteral("Close Anyway"));
        second->close();
        waitUntil([&] { return second.isNull(); });
        ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
        EXPECT_EQ(ModalSeam::askedQuestions().first().title, QStringLiteral("Close Window Anyway?"));
        EXPECT_EQ(ModalSeam::askedQuestions().first().message, message);
        EXPECT_EQ(application->mainWindows(), QList<MainWindow *>{first});
        EXPECT_TRUE(application->model()->userChanges().unsaved().isEmpty()) << "a quit has nothing to ask";
        EXPECT_EQ(edit.stored(), storedBefore) << "nothing of it is stored";

        // A window with nothing typed closes unasked, even with an edit in another.
        QPointer<MainWindow> empty = application->openMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(empty, int(hungAfter.count())));
        drainEvents();
        ASSERT_TRUE(edit.type(first));
        drainEvents();
        ModalSeam::reset();
        empty->close();
        waitUntil([&] { return empty.isNull(); });
        EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
        EXPECT_EQ(application->model()->userChanges().unsaved(), QStringList{edit.change}) << "the other's stays";
        application.reset();
    }
}

// Saving stops (another library renamed over the open one) while the
// Settings window shows the App Store Connect pane with nothing typed in it:
// it closes each way a window closes, and neither the quit nor the next
// start speaks of a change in it that the user never made.
TEST_F(WaitingWriteTest, SettingsWithNothingTypedClosesOnceSavingStopsAndNoChangeIsInvented)
{
    KeepEventLoop keepLoop;
    keepPristine();
    struct Road {
        const char *name;
        // The form for a new key opened, nothing typed into it.
        bool replacing;
        std::function<void(QWidget *)> close;
    };
    const Road roads[] = {
        {"Escape", false, [](QWidget *settings) { QTest::keyClick(settings, Qt::Key_Escape); }},
        {"Ctrl+W", false,
         [](QWidget *settings) {
             QTest::keyClick(settings->focusWidget() ? settings->focusWidget() : settings, Qt::Key_W,
                             Qt::ControlModifier);
         }},
        {"the close box", false, [](QWidget *settings) { settings->close(); }},
        {"the new key's form, Escape", true, [](QWidget *settings) { QTest::keyClick(settings, Qt::Key_Escape); }},
        {"the new key's form, Cancel then the close box", true,
         [](QWidget *settings) {
             for (QPushButton *button : settings->findChildren<QPushButton *>()) {
                 if (button->isVisible() && button->text() == QStringLiteral("Cancel")) {
                     button->click();
                 }
             }
             settings->close();
         }},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        ModalSeam::reset();
        ASSERT_NO_FATAL_FAILURE(restorePristineBesideAReplacement());
        MainWindow *window = startOnTheApp();
        ASSERT_NE(window, nullptr);
        AppModel *model = application->model();
        openSettingsWindow(model);
        QPointer<QWidget> settings = settingsWindow();
        auto *pane = settings->findChild<AppStoreConnectSettingsPane *>();
        settings->findChild<QTabWidget *>()->setCurrentWidget(pane);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(settings, int(hungAfter.count())));
        if (road.replacing) {
            for (QPushButton *button : pane->findChildren<QPushButton *>()) {
                if (button->text() == QStringLiteral("Replace Key\u2026")) {
                    button->click();
                }
            }
        }
        ASSERT_NO_FATAL_FAILURE(renameReplacementOver());
        // Saving stops as another window's change finds the file replaced.
        runSync(model->createFolderAsync(QStringLiteral("Found out"), FolderColor::red));
        waitUntil([&] { return model->savingStopped().has_value(); });
        drainEvents();
        dismissAlerts();
        QApplication::setActiveWindow(settings);
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings, int(hungAfter.count())));

        road.close(settings);
        drainEvents();
        EXPECT_TRUE(!settings || !settings->isVisible()) << "nothing typed: it closes";
        if (settings && settings->isVisible()) {
            saveTestScreenshot(settings, QStringLiteral("shell"), QStringLiteral("settings-trapped"));
        }

        ModalSeam::reset();
        application->findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
        waitUntil([&] { return application->mainWindows().isEmpty() || !ModalSeam::askedQuestions().isEmpty(); });
        for (const ModalQuestion &asked : ModalSeam::askedQuestions()) {
            EXPECT_NE(asked.title, QStringLiteral("Quit Anyway?")) << asked.message.toStdString();
        }
        waitUntil([&] { return application->mainWindows().isEmpty(); });
        application.reset();
        QList<ModalQuestion> asked;
        ASSERT_NO_FATAL_FAILURE(questionsAtNextStart(asked));
        EXPECT_EQ(changesNotSavedSaid(asked), QStringList{}) << "no change the user never made";
        application.reset();
    }
}

// A log-out (SIGTERM, SIGINT, SIGHUP) whose quit waits for a note that then
// fails still ends: the note is named at the next start, not stored.
TEST_F(WaitingWriteTest, ALogOutWhoseWaitingSaveFailsStillEnds)
{
    KeepEventLoop keepLoop;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        DatabaseStore &store = application->model()->database();
        application->setQuitWait(hungAfter);
        other->exec("BEGIN IMMEDIATE");
        store.setLockWait(std::chrono::milliseconds(DatabaseStore::lockWaitMilliseconds));
        keywordsShown();
        ASSERT_TRUE(saveNote(window, QStringLiteral("Waiting at log-out")));
        waitUntil([&] { return store.waitingChanges().size() == 1; });

        ::kill(::getpid(), signal);
        waitUntil([&] { return application->quitSavingSheet() && application->quitSavingSheet()->isVisible(); });
        other->exec("CREATE TRIGGER refuse BEFORE UPDATE ON keywords BEGIN SELECT RAISE(ABORT, 'refused'); END");
        releaseLock();
        waitUntil([&] { return application->mainWindows().isEmpty(); });
        application.reset();
        other->exec("DROP TRIGGER refuse");
        EXPECT_EQ(single(*other, "SELECT notes FROM keywords WHERE text = 'focus timer'"), QString());
        QList<ModalQuestion> asked;
        ASSERT_NO_FATAL_FAILURE(questionsAtNextStart(asked));
        EXPECT_EQ(changesNotSavedSaid(asked),
                  QStringList{QStringLiteral("When obrel last quit, 1 change was not saved: the notes of "
                                             "\u201Cfocus timer\u201D.")});
        application.reset();
    }
}

// Saving stops from another window while each sheet holds typed text it
// never tried to save: a quit names it by what it is about ("the notes of
// “focus timer”"), never as "the change in" a window's title.
TEST_F(WaitingWriteTest, TextTypedWhenSavingStopsElsewhereIsNamedByWhatItIsAbout)
{
    KeepEventLoop keepLoop;
    keepPristine();
    for (const SheetKind &kind : sheetKinds()) {
        SCOPED_TRACE(kind.name);
        const QString typed = QStringLiteral("typed, never saved");
        MainWindow *window = nullptr;
        const Sheet opened = openBesideAReplacement(kind, typed, window);
        ASSERT_TRUE(window && opened.sheet && opened.notice);
        AppModel *model = application->model();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet->window(), int(hungAfter.count())));
        ASSERT_NO_FATAL_FAILURE(renameReplacementOver());
        runSync(model->createFolderAsync(QStringLiteral("Found out"), FolderColor::red));
        waitUntil([&] { return model->savingStopped().has_value() && opened.notice->showsFailure(); });
        dismissAlerts();

        ModalSeam::reset();
        ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
        application->findChild<QAction *>(QStringLiteral("quitAction"))->trigger();
        waitUntil([&] { return !ModalSeam::askedQuestions().isEmpty(); });
        const QString asked = ModalSeam::askedQuestions().first().message;
        EXPECT_TRUE(asked.startsWith(capitalized(changeOf(kind.name, typed)) +
                                     QStringLiteral(" could not be saved. The database file")))
            << asked.toStdString();
        EXPECT_TRUE(opened.sheet && opened.sheet->isVisible());
        EXPECT_EQ(opened.text(), typed);
        if (QPushButton *cancel = givingUp(opened.sheet)) {
            cancel->click();
        }
        application.reset();
    }
}

namespace {

// The top-level window `widget` belongs to: a sheet's or an alert's window
// up to the one that has none.
QWidget *rootWindow(QWidget *widget)
{
    QWidget *root = widget->window();
    while (root->parentWidget()) {
        root = root->parentWidget()->window();
    }
    return root;
}

} // namespace

// A save waiting behind another program's lock and refused while a Ctrl+Q
// quit waits for it ("Saving changes…", "Quit Anyway?" over what waits, or
// "Quit Anyway?" over a key typed in Settings), its sheet open or closed
// while it waited: the failure is said once, naming the change, in the window
// where Ctrl+Q was pressed (in the question while one is open, else in the
// alert that says the quit is called off), never again in the window's alert
// over it. The program stays.
TEST_F(WaitingWriteTest, ARefusalDuringAQuitIsSaidOnceWhateverIsOpen)
{
    KeepEventLoop keepLoop;
    struct Phase {
        const char *name;
        bool questionOpen;
        // The OpenAI key typed first: the question asks about it.
        bool keyTyped;
    };
    const Phase phases[] = {{"while changes are being saved", false, false},
                            {"while Quit Anyway? asks about what waits", true, false},
                            {"while Quit Anyway? asks about a typed key", true, true}};
    for (const Phase &phase : phases) {
        for (const bool sheetOpen : {true, false}) {
            for (const SheetKind &kind : sheetKinds()) {
                // Its link test, not its save, follows it.
                if (kind.name == std::string("linking sheet")) {
                    continue;
                }
                SCOPED_TRACE(std::string(kind.name) + ", " + phase.name +
                             (sheetOpen ? ", its sheet open" : ", its sheet closed while it waited"));
                MainWindow *window = startAnewOnTheApp();
                ASSERT_NE(window, nullptr);
                AppModel *model = application->model();
                DatabaseStore &store = model->database();
                application->setQuitWait(phase.questionOpen ? 200ms : hungAfter);
                const QString typed = QStringLiteral("refused during the quit");
                const Sheet opened = saveBehindTheLock(kind, window, typed);
                ASSERT_TRUE(opened.sheet);
                // The key form's quit is pressed in Settings while it is open.
                QWidget *where = window;
                if (sheetOpen && isKeyForm(kind.name)) {
                    where = settingsWindow();
                } else if (!sheetOpen) {
                    if (isKeyForm(kind.name)) {
                        settingsWindow()->close();
                    } else {
                        QTest::keyClick(opened.sheet->window(), Qt::Key_Escape);
                    }
                    drainEvents();
                    ASSERT_TRUE(!opened.sheet || !opened.sheet->isVisible());
                    ASSERT_EQ(store.queuedWrites(), 1) << "the save still waits";
                }
                if (phase.keyTyped) {
                    openSettingsWindow(model);
                    auto *pane = settingsWindow()->findChild<OpenAISettingsPane *>();
                    settingsWindow()->findChild<QTabWidget *>()->setCurrentWidget(pane);
                    ASSERT_TRUE(QTest::qWaitForWindowExposed(settingsWindow(), int(hungAfter.count())));
                    pane->findChild<QLineEdit *>(QStringLiteral("keyField"))->setText(QStringLiteral("sk-typed"));
                }
                refuse(kind);
                ASSERT_NO_FATAL_FAILURE(pressQuitIn(where));
                if (!phase.keyTyped) {
                    waitUntil([&] {
                        return application->quitSavingSheet() && application->quitSavingSheet()->isVisible();
                    });
                }
                QPointer<QMessageBox> question;
                if (phase.questionOpen) {
                    waitUntil([&] {
                        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
                            if (box->text() == QStringLiteral("Quit Anyway?")) {
                                question = box;
                            }
                        }
                        return !question.isNull();
                    });
                }

                releaseLock();
                const QString sentence = capitalized(changeOf(kind.name, typed)) + QStringLiteral(" could not be saved");
                // Where it is said: the question, or an alert.
                const auto sayers = [&] {
                    QList<QMessageBox *> boxes;
                    for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
                        if (box->text().contains(sentence) || box->informativeText().contains(sentence)) {
                            boxes.append(box);
                        }
                    }
                    return boxes;
                };
                // Said, or at least held as failed (an alert may follow from the event loop).
                waitUntil([&] {
                    return store.queuedWrites() == 0 &&
                           (!sayers().isEmpty() || !model->userChanges().failed().isEmpty());
                });
                drainEvents();

                const QList<QMessageBox *> said = sayers();
                ASSERT_EQ(said.size(), 1) << "said once";
                EXPECT_EQ(rootWindow(said.first()), where) << "in the window where Ctrl+Q was pressed";
                if (phase.questionOpen) {
                    EXPECT_EQ(said.first(), question.data()) << "in the question open";
                    if (phase.keyTyped) {
                        EXPECT_TRUE(question->informativeText().startsWith(
                            QStringLiteral("Your edits to the OpenAI key are not saved.\n\n") + sentence))
                            << question->informativeText().toStdString();
                        EXPECT_TRUE(question->informativeText().endsWith(QStringLiteral("they will be lost.")));
                    }
                } else {
                    EXPECT_TRUE(said.first()->informativeText().endsWith(QStringLiteral(" obrel did not quit.")))
                        << said.first()->informativeText().toStdString();
                }
                int alerts = 0;
                for (const ModalQuestion &asked : ModalSeam::askedQuestions()) {
                    alerts += asked.message.contains(sentence);
                }
                EXPECT_EQ(alerts, phase.questionOpen ? 0 : 1) << "no alert over the question";
                EXPECT_FALSE(model->errorMessage()) << "nothing left for a window's alert";
                EXPECT_EQ(application->mainWindows().size(), 1) << "the program stays";
                if (sheetOpen) {
                    ASSERT_TRUE(opened.sheet && opened.sheet->window()->isVisible()) << "the sheet stays";
                    EXPECT_EQ(opened.text(), typed) << "with the text";
                }
                saveTestScreenshot(said.first(), QStringLiteral("shell"),
                                   QStringLiteral("refused-during-quit-%1-%2-%3")
                                       .arg(QString::fromLatin1(kind.name).replace(QLatin1Char(' '), QLatin1Char('-')),
                                            phase.keyTyped       ? QStringLiteral("typed-question")
                                            : phase.questionOpen ? QStringLiteral("question")
                                                                 : QStringLiteral("saving"),
                                            sheetOpen ? QStringLiteral("open") : QStringLiteral("closed")));
                for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
                    box->close();
                }
                dropRefusal();
                application.reset();
            }
        }
    }
}

// One question at a time: Ctrl+Q (in the question or in another window)
// while a window's "Close Window Anyway?" is open brings that question
// forward and asks nothing over it; once it is answered, Ctrl+Q asks.
// A log-out, with no one to answer, ends past it. Closing a window with typed
// text while "Quit Anyway?" is open brings the quit's question forward
// instead of asking over it.
TEST_F(WaitingWriteTest, OneQuestionIsAskedAtATime)
{
    KeepEventLoop keepLoop;
    const UnsavedEdit page = unsavedEdits().front();
    const auto boxes = [] {
        QStringList shown;
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            if (box->isVisible()) {
                shown.append(box->text());
            }
        }
        return shown;
    };
    const auto click = [](QMessageBox *box, const QString &title) {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == title) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << title.toStdString();
    };
    struct Case {
        const char *name;
        // Where Ctrl+Q is pressed: in the question, else in the first window.
        bool inTheQuestion;
    };
    for (const Case &c : {Case{"Ctrl+Q in the question", true}, Case{"Ctrl+Q in the other window", false}}) {
        SCOPED_TRACE(c.name);
        MainWindow *first = startAnewOnTheApp();
        ASSERT_NE(first, nullptr);
        QPointer<MainWindow> second = application->openMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(second, int(hungAfter.count())));
        drainEvents();
        ASSERT_TRUE(page.type(second));
        drainEvents();
        second->close();
        waitUntil([&] { return boxes() == QStringList{QStringLiteral("Close Window Anyway?")}; });
        QPointer<QMessageBox> closeQuestion = ModalSeam::openMessageBoxes().first();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(closeQuestion, int(hungAfter.count())));

        ASSERT_NO_FATAL_FAILURE(pressQuitIn(c.inTheQuestion ? static_cast<QWidget *>(closeQuestion) : first, true));
        drainEvents();
        EXPECT_EQ(boxes(), QStringList{QStringLiteral("Close Window Anyway?")}) << "nothing asked over it";
        EXPECT_EQ(ModalSeam::askedQuestions().size(), 1);
        EXPECT_EQ(application->mainWindows().size(), 2);
        saveTestScreenshot(closeQuestion, QStringLiteral("shell"), QStringLiteral("ctrl-q-over-close-window-anyway"));

        click(closeQuestion, QStringLiteral("Don\u2019t Close"));
        drainEvents();
        ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
        ASSERT_NO_FATAL_FAILURE(pressQuitIn(first));
        waitUntil([&] { return ModalSeam::askedQuestions().size() >= 2; });
        EXPECT_EQ(ModalSeam::askedQuestions().last().title, QStringLiteral("Quit Anyway?"));
        application.reset();
    }

    {
        // A log-out has no one to answer: it ends past the open question, and
        // the next start says what was lost.
        SCOPED_TRACE("SIGTERM while Close Window Anyway? is open");
        MainWindow *first = startAnewOnTheApp();
        ASSERT_NE(first, nullptr);
        QPointer<MainWindow> second = application->openMainWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(second, int(hungAfter.count())));
        drainEvents();
        ASSERT_TRUE(page.type(second));
        drainEvents();
        second->close();
        waitUntil([&] { return boxes() == QStringList{QStringLiteral("Close Window Anyway?")}; });
        ::kill(::getpid(), SIGTERM);
        waitUntil([&] { return application->mainWindows().isEmpty(); });
        application.reset();
        QList<ModalQuestion> asked;
        ASSERT_NO_FATAL_FAILURE(questionsAtNextStart(asked));
        EXPECT_EQ(changesNotSavedSaid(asked), QStringList{QStringLiteral("When obrel last quit, 1 change was not saved: ") +
                                                          page.change + QLatin1Char('.')});
        application.reset();
    }

    SCOPED_TRACE("a window closed while Quit Anyway? is open");
    MainWindow *first = startAnewOnTheApp();
    ASSERT_NE(first, nullptr);
    QPointer<MainWindow> second = application->openMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(second, int(hungAfter.count())));
    drainEvents();
    ASSERT_TRUE(page.type(second));
    drainEvents();
    ASSERT_NO_FATAL_FAILURE(pressQuitIn(first));
    waitUntil([&] { return boxes() == QStringList{QStringLiteral("Quit Anyway?")}; });
    QPointer<QMessageBox> quitQuestion = ModalSeam::openMessageBoxes().first();
    second->close();
    drainEvents();
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("Quit Anyway?")}) << "nothing asked over it";
    EXPECT_TRUE(second && second->isVisible());
    ASSERT_TRUE(quitQuestion);
    click(quitQuestion, QStringLiteral("Don\u2019t Quit"));
    drainEvents();
    ModalSeam::answerNext(QStringLiteral("Don\u2019t Close"));
    second->close();
    waitUntil([&] { return ModalSeam::askedQuestions().size() >= 2; });
    EXPECT_EQ(ModalSeam::askedQuestions().last().title, QStringLiteral("Close Window Anyway?"));
}

namespace {

// Each road that waits for another program's lock with nothing of its own
// on screen says so over the keywords, in the store's sentence: Refresh All,
// and a note whose sheet was closed while its save waits (named, as the
// sheet said it). Once the lock goes, the capsule goes with the wait.
TEST_F(WaitingWriteTest, AWaitOverTheKeywordsIsSaidOverTheTable)
{
    struct Road {
        const char *name;
        // Starts the wait in `window`.
        std::function<void(MainWindow *window)> start;
        QString said;
    };
    QPointer<NotesEditorView> notes;
    const Road roads[] = {
        {"Refresh All", [](MainWindow *window) { window->workspace()->refreshAll(); },
         QStringLiteral("Updating keywords: another program is using the database")},
        {"a note whose sheet was closed",
         [&](MainWindow *window) {
             notes = saveNote(window, QStringLiteral("Waits"));
             ASSERT_TRUE(notes);
             waitUntil([&] { return application->model()->isWaitingForAnotherProgram(); });
             drainEvents();
             EXPECT_TRUE(window->workspace()->keywordsView()->loadingMessage().isEmpty())
                 << "the sheet says it while it is open";
             notes->close();
             waitUntil([&] { return !notes; });
         },
         QStringLiteral("Another program is using the database. The notes of \u201Cfocus timer\u201D will be saved as "
                        "soon as it lets go.")},
    };
    for (const Road &road : roads) {
        SCOPED_TRACE(road.name);
        MainWindow *window = startAnewOnTheApp();
        ASSERT_NE(window, nullptr);
        window->resize(1180, 590);
        AppModel *model = application->model();
        KeywordsView *keywords = window->workspace()->keywordsView();
        ASSERT_NE(keywords, nullptr);
        other->exec("BEGIN IMMEDIATE");
        road.start(window);
        waitUntil([&] { return model->isWaitingForAnotherProgram() && keywords->loadingMessage() == road.said; });
        saveTestScreenshot(window, QStringLiteral("shell"),
                           QStringLiteral("keywords-wait-said-") + QString::fromLatin1(road.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        releaseLock();
        waitUntil([&] { return !model->isWaitingForAnotherProgram() && !keywords->isLoadingCapsuleShown(); });
        application.reset();
    }
    EXPECT_EQ(single(*other, "SELECT notes FROM keywords WHERE text = 'focus timer'"), QStringLiteral("Waits"));
}

// A note saved while another program holds the lock longer than the
// program's own writes may wait: the sheet's promise stays true, the note
// goes on waiting and is stored once the lock goes.
TEST_F(WaitingWriteTest, AChangeOfTheUsersWaitsAsLongAsTheLockIsHeld)
{
    WriteWaitNotice::setDelay(0ms);
    MainWindow *window = startAnewOnTheApp();
    ASSERT_NE(window, nullptr);
    AppModel *model = application->model();
    DatabaseStore &store = model->database();
    const auto folder = [&store](const QString &name) {
        return [&store, name] { store.createFolder(name, FolderColor::blue); };
    };
    other->exec("BEGIN IMMEDIATE");
    // The store's thread meets the lock with a change given up later (a
    // user's: the program's own would hold the next one back at its source);
    // the program's write and the note queued meanwhile wait as one group
    // once it is given up, the note's wait shorter than the program's.
    const Cancellation blockerGiven;
    QCoro::Task<void> blocker =
        store.queued(folder(QStringLiteral("Blocker")), blockerGiven, WriteOwner::userChange(QString()));
    waitUntil([&] { return model->isWaitingForAnotherProgram(); });
    store.setLockWait(300ms, true);
    QCoro::Task<void> program = store.queued(folder(QStringLiteral("Program")), {}, WriteOwner::program());
    store.setLockWait(50ms, true);
    const QPointer<NotesEditorView> notes = saveNote(window, QStringLiteral("Kept waiting"));
    ASSERT_TRUE(notes);
    blockerGiven.cancel();
    EXPECT_THROW(runSync(std::move(blocker)), std::exception);
    // The program's write gives up after the note's wait would have.
    EXPECT_THROW(runSync(std::move(program)), std::exception);
    drainEvents();
    ASSERT_TRUE(notes && notes->isVisible());
    EXPECT_TRUE(notes->writeWaitNotice()->isWaiting());
    EXPECT_EQ(notes->writeWaitNotice()->text(), WriteWaitNotice::message);
    releaseLock();
    waitUntil([&] { return !notes; });
    EXPECT_EQ(single(*other, "SELECT notes FROM keywords WHERE text = 'focus timer'"), QStringLiteral("Kept waiting"));
    store.setLockWait(std::chrono::milliseconds(DatabaseStore::lockWaitMilliseconds));
}

// The folder sheet whose save waits, with keys typed into it meanwhile: its
// line shows and every row keeps its height, the Name field whole.
TEST_F(WaitingWriteTest, TheWaitingFolderSheetKeepsItsRowsWholeWhateverIsTyped)
{
    WriteWaitNotice::setDelay(0ms);
    MainWindow *window = startAnewOnTheApp();
    ASSERT_NE(window, nullptr);
    const std::vector<SheetKind> kinds = sheetKinds();
    const SheetKind kind = *std::find_if(kinds.cbegin(), kinds.cend(),
                                         [](const SheetKind &k) { return k.name == std::string("folder editor"); });
    const Sheet opened = saveBehindTheLock(kind, window, QStringLiteral("Waiting name"));
    ASSERT_TRUE(opened.sheet && opened.notice);
    waitUntil([&] { return opened.notice->isVisible(); });
    // Closed and opened again on the save that waits: the longer line.
    opened.sheet->close();
    waitUntil([&] { return !opened.sheet; });
    window->sidebar()->openFolderEditor(FolderEditorContext::edit(application->model()->folders().first()));
    QPointer<FolderEditorView> sheet = window->sidebar()->folderEditor();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet, int(hungAfter.count())));
    WriteWaitNotice *notice = sheet->writeWaitNotice();
    waitUntil([&] { return notice->isVisible(); });
    saveTestScreenshot(sheet, QStringLiteral("shell"), QStringLiteral("folder-sheet-reopened-waiting"));
    const int fieldHeight = sheet->nameField()->sizeHint().height();
    for (const QString &keys : {QStringLiteral("abc"), QStringLiteral("more keys")}) {
        QTest::keyClicks(sheet->focusWidget() ? sheet->focusWidget() : sheet, keys);
        sheet->nameField()->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(sheet->nameField(), keys);
        drainEvents();
        EXPECT_EQ(sheet->nameField()->text(), QStringLiteral("Waiting name")) << "it takes no typing";
        EXPECT_GE(sheet->nameField()->height(), fieldHeight);
        EXPECT_TRUE(sheet->rect().contains(notice->geometry())) << "the line whole";
    }
    saveTestScreenshot(sheet, QStringLiteral("shell"), QStringLiteral("folder-sheet-waiting-after-keys"));
    releaseLock();
    waitUntil([&] { return !sheet; });
}

} // namespace
