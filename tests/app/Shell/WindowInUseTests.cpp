#include "ShellFixture.h"
#include "WaitUntil.h"

#include "Settings/AppStoreConnectSettingsPane.h"
#include "Settings/SettingsWindowController.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/NotesEditorView.h"

#include <QDialog>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QWindow>

#include <functional>

using namespace obrel;
using namespace obrel::test;

namespace {

// The program's window over a library of one app with one keyword, the
// Settings window when asked, and another program on the same file that takes
// its write lock when told.
class WindowInUseTest : public LockedLibraryTest {
protected:
    // The Settings window on its App Store Connect pane, active.
    AppStoreConnectSettingsPane *openKeyPane()
    {
        openSettingsWindow(application->model());
        QWidget *settings = settingsWindow();
        auto *pane = settings->findChild<AppStoreConnectSettingsPane *>();
        settings->findChild<QTabWidget *>()->setCurrentWidget(pane);
        QApplication::setActiveWindow(settings);
        if (!QTest::qWaitForWindowActive(settings, int(hungAfter.count()))) {
            ADD_FAILURE() << "Settings never became active";
        }
        return pane;
    }

    // The notes of the keyword saved behind the other program's lock: the
    // sheet stays open with its save waiting.
    QPointer<NotesEditorView> noteWaiting(MainWindow *window)
    {
        other->exec("BEGIN IMMEDIATE");
        window->workspace()->editNotes(application->model()->keywords().first());
        QPointer<NotesEditorView> sheet = window->workspace()->notesSheet();
        sheet->editor()->setPlainText(QStringLiteral("Waits for the lock"));
        sheet->saveButton()->click();
        waitUntil([&] { return application->model()->database().queuedWrites() == 1; });
        return sheet;
    }

    // A key pressed where the desktop sends it: to the window it has active,
    // through the window system (a window a sheet blocks takes no key).
    static void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWindow *focus = QGuiApplication::focusWindow();
        ASSERT_NE(focus, nullptr) << "no window takes keys";
        QTest::keyClick(focus, key, modifiers);
    }

    // The top-level window `widget` belongs to, through its sheets' parents.
    static QWidget *rootOf(QWidget *widget)
    {
        QWidget *root = widget ? widget->window() : nullptr;
        while (root && root->parentWidget()) {
            root = root->parentWidget()->window();
        }
        return root;
    }

};

} // namespace

// A key file refused in the Settings window is said in the Settings
// window's own alert, whatever window the desktop has active when the
// refusal comes (none just after the file chooser closes, or the library's
// window), and Settings stays in front: its alert is the active window and
// the library's window shows none.
TEST_F(WindowInUseTest, ARefusalMadeInSettingsIsSaidInSettingsWhicheverWindowIsActive)
{
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    struct Case {
        const char *name;
        std::function<void()> activate;
    };
    const Case cases[] = {
        {"no active window once the chooser closed", [] { QApplication::setActiveWindow(nullptr); }},
        {"the library's window active", [window] { QApplication::setActiveWindow(window); }},
        {"Settings active", [] { QApplication::setActiveWindow(settingsWindow()); }},
    };
    bool first = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModalSeam::reset();
        AppStoreConnectSettingsPane *pane = openKeyPane();
        ASSERT_NE(pane, nullptr);
        QWidget *settings = settingsWindow();
        QPushButton *choose = nullptr;
        for (QPushButton *button : pane->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Choose .p8\u2026")) {
                choose = button;
            }
        }
        ASSERT_NE(choose, nullptr);
        ModalSeam::answerNextFile(QStringLiteral(OBREL_TEST_DATA_DIR "/keys/p256-public.pem"));
        choose->click();
        // The chooser answers from the loop; the desktop's activation is
        // what it is when it does.
        c.activate();
        waitUntil([] { return !ModalSeam::openMessageBoxes().isEmpty(); });
        drainEvents();

        const QList<QMessageBox *> boxes = ModalSeam::openMessageBoxes();
        ASSERT_EQ(boxes.size(), 1) << "said once";
        QMessageBox *alert = boxes.first();
        EXPECT_TRUE(alert->informativeText().endsWith(QStringLiteral("The selected file is not a PEM private key.")))
            << alert->informativeText().toStdString();
        EXPECT_EQ(rootOf(alert), settings) << "in the Settings window's own alert";
        EXPECT_EQ(rootOf(QApplication::activeWindow()), settings) << "Settings stays in front";
        if (first) {
            saveTestScreenshot(settings, QStringLiteral("shell"), QStringLiteral("settings-key-file-refused"));
            saveTestScreenshot(alert, QStringLiteral("shell"), QStringLiteral("settings-key-file-refused-alert"));
            first = false;
        }
        QTest::keyClick(alert, Qt::Key_Return);
        waitUntil([] { return ModalSeam::openMessageBoxes().isEmpty(); });
        EXPECT_FALSE(application->model()->errorMessage());
        settings->close();
        drainEvents();
    }
}

// Ctrl+Q pressed in the Settings window while a change waits behind another
// program's lock (a note in the library's window) shows "Saving changes…"
// over Settings, where the user pressed it; Escape there calls the quit off.
TEST_F(WindowInUseTest, SavingChangesAfterCtrlQFromSettingsShowsOverSettings)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    const QPointer<NotesEditorView> notes = noteWaiting(window);
    ASSERT_TRUE(notes);
    ASSERT_NE(openKeyPane(), nullptr);
    QWidget *settings = settingsWindow();

    QTest::keyClick(settings->focusWidget() ? settings->focusWidget() : settings, Qt::Key_Q, Qt::ControlModifier);
    waitUntil([&] { return application->quitSavingSheet() && application->quitSavingSheet()->isVisible(); });
    QDialog *sheet = application->quitSavingSheet();
    EXPECT_EQ(rootOf(sheet), settings) << "over Settings";
    EXPECT_EQ(rootOf(QApplication::activeWindow()), settings);
    saveTestScreenshot(settings, QStringLiteral("shell"), QStringLiteral("quit-saving-changes-over-settings"));

    QTest::keyClick(sheet, Qt::Key_Escape);
    waitUntil([&] { return !application->quitSavingSheet(); });
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(settings->isVisible());
    releaseLock();
    waitUntil([&] { return application->model()->database().queuedWrites() == 0; });
    EXPECT_TRUE(notes.isNull() || !notes->isVisible()) << "the note was stored and its sheet closed";
}

// During a quit that waits for another program's lock, Ctrl+Q, Escape,
// Ctrl+Q, Escape, Ctrl+Q, ten times over: each key reaches the sheet in
// front, also when the desktop gives the window behind its activation back
// only after the next sheet has opened (the previous one having just
// closed). Escape does what the sheet says: the quit is called off and the
// change still waits; the last round's quit ends once the lock goes.
TEST_F(WindowInUseTest, KeysDuringAQuitThatWaitsReachTheSheetInFront)
{
    KeepEventLoop keepLoop;
    MainWindow *window = startOnTheApp();
    ASSERT_NE(window, nullptr);
    DatabaseStore &store = application->model()->database();
    const QPointer<NotesEditorView> notes = noteWaiting(window);
    ASSERT_TRUE(notes);
    notes->close();
    drainEvents();
    window->activateWindow();
    waitUntil([&] { return QGuiApplication::focusWindow() == window->windowHandle(); });

    const auto quitAsked = [&](int round, int time) {
        SCOPED_TRACE("Ctrl+Q " + std::to_string(time) + " of round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Q, Qt::ControlModifier));
        waitUntil([&] { return application->quitSavingSheet() && application->quitSavingSheet()->isVisible(); });
        // The desktop's activation of the window behind, late.
        window->activateWindow();
        drainEvents();
        QDialog *sheet = application->quitSavingSheet();
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(QGuiApplication::focusWindow(), sheet->windowHandle()) << "the sheet in front takes the keys";
    };
    const auto calledOff = [&](int round, int time) {
        SCOPED_TRACE("Escape " + std::to_string(time) + " of round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Escape));
        drainEvents();
        EXPECT_FALSE(application->quitSavingSheet()) << "Escape calls the quit off, as the sheet says";
        // The desktop gives the window its activation back once the sheet is gone.
        window->activateWindow();
        drainEvents();
        EXPECT_TRUE(window->isVisible());
        EXPECT_EQ(store.queuedWrites(), 1) << "the change still waits";
    };
    constexpr int rounds = 10;
    for (int round = 1; round <= rounds; ++round) {
        ASSERT_NO_FATAL_FAILURE(quitAsked(round, 1));
        ASSERT_NO_FATAL_FAILURE(calledOff(round, 1));
        ASSERT_NO_FATAL_FAILURE(quitAsked(round, 2));
        ASSERT_NO_FATAL_FAILURE(calledOff(round, 2));
        ASSERT_NO_FATAL_FAILURE(quitAsked(round, 3));
        if (round < rounds) {
            ASSERT_NO_FATAL_FAILURE(calledOff(round, 3));
        }
    }
    releaseLock();
    waitUntil([&] { return application->mainWindows().isEmpty(); });
    EXPECT_EQ(store.queuedWrites(), 0);
}
