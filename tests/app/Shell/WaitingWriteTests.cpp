#include "ShellFixture.h"

#include "Shell/FolderEditorView.h"
#include "Shell/SidebarView.h"
#include "Widgets/BusyButton.h"
#include "Widgets/WriteWaitNotice.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/NotesEditorView.h"

#include <SQLiteCpp/Database.h>
#include <sqlite3.h>

#include <QAction>
#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// Closing the last window would end the test program's own loop.
struct KeepLoop {
    bool quits = QApplication::quitOnLastWindowClosed();
    KeepLoop() { QApplication::setQuitOnLastWindowClosed(false); }
    ~KeepLoop() { QApplication::setQuitOnLastWindowClosed(quits); }
};

AppleApp appleApp(qint64 id, const char *name)
{
    AppleApp app;
    app.trackID = id;
    app.name = QString::fromUtf8(name);
    return app;
}

QString single(SQLite::Database &db, const char *sql)
{
    SQLite::Statement query(db, sql);
    return query.executeStep() ? QString::fromStdString(query.getColumn(0).getString()) : QString();
}

// The program with its window on a library of one app ("Calm Focus") with one
// keyword ("focus timer") and one folder ("Work"), and another program on the
// same file that takes its write lock when told.
class WaitingWriteTest : public ShellTest {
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
            store.createFolder(QStringLiteral("Work"), FolderColor::blue);
        }
        other = std::make_unique<SQLite::Database>(dir.filePath(QStringLiteral("library.sqlite")).toStdString(),
                                                   SQLite::OPEN_READWRITE);
    }

    void TearDown() override
    {
        if (other && other->getHandle() && !sqlite3_get_autocommit(other->getHandle())) {
            other->exec("ROLLBACK");
        }
        WriteWaitNotice::setDelay(WriteWaitNotice::defaultDelay);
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

    // Ctrl+Q where the user is: in the open sheet, else in the window.
    void pressQuit(MainWindow *window)
    {
        QWidget *target = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : window;
        QApplication::setActiveWindow(target);
        ASSERT_TRUE(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target->focusWidget() ? target->focusWidget() : target, Qt::Key_Q, Qt::ControlModifier);
    }

    std::unique_ptr<SQLite::Database> other;
};

} // namespace

// A quit (its command, the last window closed, a log-out's signal, Ctrl+C,
// a closed terminal) with a note still waiting behind another program's lock
// says that changes are being saved and waits: the window stays until the
// lock goes, then the note is stored and every window closes, with nothing
// asked.
TEST_F(WaitingWriteTest, AQuitWaitsForASaveQueuedBehindAnotherProgramsLock)
{
    KeepLoop keepLoop;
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
        ModalSeam::reset();
        MainWindow *window = startOnTheApp();
        ASSERT_NE(window, nullptr);
        DatabaseStore &store = application->model()->database();
        const QString note = QStringLiteral("Saved before %1").arg(QString::fromLatin1(c.name));
        other->exec("BEGIN IMMEDIATE");
        const QPointer<NotesEditorView> notes = saveNote(window, note);
        ASSERT_TRUE(notes);
        ASSERT_EQ(store.queuedWrites(), 1);

        c.quit(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return application->quitSavingSheet() &&
                                                 application->quitSavingSheet()->isVisible(); },
                                    int(hungAfter.count())));
        EXPECT_TRUE(!notes || !notes->isVisible()) << "the notes sheet closes as its Cancel would";
        EXPECT_EQ(application->mainWindows().size(), 1);
        EXPECT_TRUE(window->isVisible()) << "the window stays while the note waits";
        if (first) {
            saveTestScreenshot(application->quitSavingSheet(), QStringLiteral("shell"), QStringLiteral("quit-saving-changes"));
            first = false;
        }

        other->exec("COMMIT");
        ASSERT_TRUE(QTest::qWaitFor([&] { return application->mainWindows().isEmpty(); }, int(hungAfter.count())));
        EXPECT_EQ(store.queuedWrites(), 0);
        EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
        application.reset();
        EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), note);
    }
}

// When the lock outlasts the quit's wait, the user is asked, with the number
// of changes that would be lost. "Don't Quit" keeps the window and the
// waiting change, which is stored once the lock goes; "Quit Anyway" closes
// every window and the waiting change is lost, as the question said.
TEST_F(WaitingWriteTest, ALockThatOutlastsTheQuitsWaitAsksWhetherToQuitAnyway)
{
    KeepLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    DatabaseStore &store = application->model()->database();
    application->setQuitWait(300ms);

    other->exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(saveNote(window, QStringLiteral("Kept")));
    ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
    pressQuit(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ModalSeam::askedQuestions().size() == 1; }, int(hungAfter.count())));
    const ModalQuestion asked = ModalSeam::askedQuestions().first();
    EXPECT_EQ(asked.title, "Quit Anyway?");
    EXPECT_EQ(asked.message, "1 change is still waiting to be saved: another program is using the database. If you "
                             "quit now, they will be lost.");
    EXPECT_EQ(asked.buttons, (QList<ModalButton>{{QStringLiteral("Don\u2019t Quit"), ModalButtonRole::cancel},
                                                 {QStringLiteral("Quit Anyway"), ModalButtonRole::destructive}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !application->quitSavingSheet(); }, int(hungAfter.count())));
    EXPECT_EQ(application->mainWindows().size(), 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(store.queuedWrites(), 1) << "the change still waits";
    other->exec("COMMIT");
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.queuedWrites() == 0; }, int(hungAfter.count())));
    EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), "Kept");
    EXPECT_EQ(application->mainWindows().size(), 1) << "the program goes on";

    other->exec("BEGIN IMMEDIATE");
    ASSERT_TRUE(saveNote(window, QStringLiteral("Lost")));
    ModalSeam::answerNext(QStringLiteral("Quit Anyway"));
    pressQuit(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return application->mainWindows().isEmpty(); }, int(hungAfter.count())));
    ASSERT_EQ(ModalSeam::askedQuestions().size(), 2);
    EXPECT_TRUE(ModalSeam::askedQuestions().last().message.startsWith("1 change is still waiting"));
    application.reset();
    other->exec("ROLLBACK");
    EXPECT_EQ(single(*other, "SELECT notes FROM keywords"), "Kept");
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
    struct Opened {
        QPointer<QDialog> sheet;
        QPushButton *button = nullptr;
        QPointer<WriteWaitNotice> notice;
    };
    struct Case {
        const char *name;
        std::function<Opened()> open;
        const char *stored;
        QString expected;
    };
    const Case cases[] = {
        {"add keywords",
         [&] {
             window->workspace()->showAddKeywords();
             AddKeywordsView *sheet = window->workspace()->addKeywordsSheet();
             sheet->setText(QStringLiteral("sleep sounds"));
             return Opened{sheet, sheet->addButton(), sheet->writeWaitNotice()};
         },
         "SELECT count(*) FROM keywords WHERE text = 'sleep sounds'", QStringLiteral("1")},
        {"notes",
         [&] {
             const QList<TrackedKeyword> keywords = model->keywords();
             window->workspace()->editNotes(*std::find_if(keywords.cbegin(), keywords.cend(), [](const auto &k) {
                 return k.text == QStringLiteral("focus timer");
             }));
             NotesEditorView *sheet = window->workspace()->notesSheet();
             sheet->editor()->setPlainText(QStringLiteral("Waited for the lock"));
             return Opened{sheet, sheet->saveButton(), sheet->writeWaitNotice()};
         },
         "SELECT notes FROM keywords WHERE text = 'focus timer'", QStringLiteral("Waited for the lock")},
        {"folder editor",
         [&] {
             window->sidebar()->openFolderEditor(FolderEditorContext::edit(model->folders().first()));
             FolderEditorView *sheet = window->sidebar()->folderEditor();
             sheet->nameField()->setText(QStringLiteral("Work Two"));
             return Opened{sheet, sheet->saveButton(), sheet->writeWaitNotice()};
         },
         "SELECT name FROM folders", QStringLiteral("Work Two")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        other->exec("BEGIN IMMEDIATE");
        const Opened opened = c.open();
        ASSERT_TRUE(opened.sheet && opened.button && opened.notice);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.sheet));
        opened.button->click();
        const qsizetype queued = store.queuedWrites();
        ASSERT_GE(queued, 1);
        auto *busy = qobject_cast<BusyButton *>(opened.button);
        ASSERT_NE(busy, nullptr);
        EXPECT_TRUE(busy->isBusy());
        EXPECT_FALSE(opened.button->isEnabled());
        opened.button->click();
        QTest::keyClick(opened.sheet, Qt::Key_Return);
        EXPECT_EQ(store.queuedWrites(), queued) << "a second press starts nothing";

        ASSERT_TRUE(QTest::qWaitFor([&] { return opened.notice && opened.notice->isVisible(); },
                                    int(hungAfter.count())));
        EXPECT_EQ(opened.notice->text(), "Another program is using the database. The change will be saved as soon as "
                                         "it lets go.");
        EXPECT_TRUE(opened.sheet->isVisible());
        saveTestScreenshot(opened.sheet, QStringLiteral("shell"),
                           QStringLiteral("write-waits-") + QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));

        other->exec("COMMIT");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.sheet || !opened.sheet->isVisible(); },
                                    int(hungAfter.count())));
        EXPECT_EQ(store.queuedWrites(), 0);
        EXPECT_EQ(single(*other, c.stored), c.expected);
        drainEvents();
    }
}
