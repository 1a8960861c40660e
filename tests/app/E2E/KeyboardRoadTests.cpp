// The main window driven from the keyboard alone: every step is a key press
// sent to whatever holds the focus, as a user without a mouse works.
#include "EndToEndFixture.h"

#include "Shell/SidebarView.h"
#include "Workspace/KeywordDetailView.h"

#include "WidgetQueries.h"

#include <QApplication>
#include <QTreeView>

using namespace obrel;
using namespace obrel::test;

namespace {


void type(const QString &text)
{
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr) << "nothing has the focus";
    QTest::keyClicks(focused, text);
    drainEvents();
}

// Presses Tab until `target` has the focus.
void tabTo(QWidget *target, const char *what)
{
    ASSERT_NE(target, nullptr) << what;
    for (int presses = 0; presses < 80 && QApplication::focusWidget() != target; ++presses) {
        press(Qt::Key_Tab);
    }
    ASSERT_EQ(QApplication::focusWidget(), target) << "Tab never reaches " << what;
}

// The offscreen platform hands the activation back to no one when a sheet
// closes; a window manager gives it to the window below, as done here.
void backTo(QWidget *window)
{
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
    drainEvents();
}

} // namespace

// Add an app, go home, select it in the sidebar, add keywords, open one's
// detail and close it, delete one, ask to delete the app, switch the mode:
// no click anywhere.
TEST_F(EndToEnd, KeyboardRoad)
{
    road = QStringLiteral("keyboard");
    start();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));

    // Ctrl+U, the name, Tab to the result's add button, Space.
    press(Qt::Key_U, Qt::ControlModifier);
    AddAppView *sheet = window->addAppSheet();
    ASSERT_NE(sheet, nullptr);
    waitUntil([&] { return QApplication::focusWidget() == sheet->searchField(); });
    type(QStringLiteral("Focus Flow"));
    const QString name = StandInServices::focusApp().name;
    waitUntil([&] { return visibleButton<QToolButton>(sheet->resultsArea(), QStringLiteral("Add ") + name); });
    tabTo(visibleButton<QToolButton>(sheet->resultsArea(), QStringLiteral("Add ") + name), "the result's add button");
    shot(QStringLiteral("add-app-focused"), sheet);
    press(Qt::Key_Space);
    waitUntil([&] { return window->addAppSheet() == nullptr && workspace() != nullptr; });
    backTo(window);

    // Home from the toolbar, then the app again from the sidebar's list.
    tabTo(window->homeButton(), "Home");
    press(Qt::Key_Space);
    waitUntil([&] { return window->detail() == MainWindow::Detail::home; });
    QTreeView *apps = window->sidebar()->list();
    tabTo(apps, "the app list");
    shot(QStringLiteral("home-list-focused"));
    // The list stands on the app's row; Return selects it, as a click does.
    ASSERT_EQ(apps->currentIndex(), window->sidebar()->indexOfApp(model()->apps().value(0).id));
    press(Qt::Key_Return);
    waitUntil([&] { return workspace() != nullptr && model()->selectedApp().has_value(); });
    ASSERT_TRUE(model()->selectedApp());
    EXPECT_EQ(model()->selectedApp()->name, name);
    EXPECT_EQ(QApplication::focusWidget(), apps) << "the list keeps the focus";
    EXPECT_EQ(model()->mode(), AppModel::Mode::keywords);
    shot(QStringLiteral("app-selected"));

    // Ctrl+K, two keywords, Return adds them.
    press(Qt::Key_K, Qt::ControlModifier);
    AddKeywordsView *adding = nullptr;
    waitUntil([&] { return (adding = workspace()->addKeywordsSheet()) != nullptr; });
    waitUntil([&] { return QApplication::focusWidget() == adding->field(); });
    type(QStringLiteral("pomodoro timer, study focus"));
    press(Qt::Key_Return);
    waitForMeasuredRows(2);
    backTo(window);

    // The table: Down to the second row, Return opens its detail, Escape closes it.
    KeywordTableView *keywords = workspace()->keywordsView()->table();
    tabTo(keywords, "the keyword table");
    EXPECT_EQ(keywords->currentIndex().row(), 0);
    press(Qt::Key_Down);
    ASSERT_EQ(keywords->currentIndex().row(), 1);
    shot(QStringLiteral("table-row-focused"));
    const QString second = table()->keywordAt(1).text;
    press(Qt::Key_Return);
    KeywordDetailView *detail = nullptr;
    waitUntil([&] { return (detail = workspace()->detailSheet()) != nullptr && detail->isVisible(); });
    EXPECT_EQ(detail->keyword().text, second);
    shot(QStringLiteral("keyword-detail"), detail);
    waitUntil([&] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == detail; });
    press(Qt::Key_Escape);
    waitUntil([&] { return workspace()->detailSheet() == nullptr; });
    backTo(window);
    EXPECT_EQ(QApplication::focusWidget(), keywords) << "the focus is back on the table";

    // Backspace deletes nothing; Delete asks first, naming the keyword.
    const qsizetype asked = ModalSeam::askedQuestions().size();
    press(Qt::Key_Backspace);
    drainEvents();
    EXPECT_EQ(ModalSeam::askedQuestions().size(), asked);
    EXPECT_EQ(table()->rowCount(), 2);
    ModalSeam::answerNext(QStringLiteral("Delete"));
    press(Qt::Key_Delete);
    waitUntil([&] { return table()->rowCount() == 1; });
    ASSERT_EQ(ModalSeam::askedQuestions().size(), asked + 1);
    EXPECT_EQ(ModalSeam::askedQuestions().last().title, QStringLiteral("Delete Keyword?"));
    EXPECT_TRUE(ModalSeam::askedQuestions().last().message.contains(second));
    EXPECT_EQ(rowOf(second), -1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), 1);

    // Delete in the app list asks first, as the app's menu does; Cancel keeps it.
    tabTo(apps, "the app list");
    ModalSeam::answerNext(QStringLiteral("Cancel"));
    press(Qt::Key_Delete);
    waitUntil([&] { return !ModalSeam::hasPendingAnswers(); });
    ASSERT_FALSE(ModalSeam::askedQuestions().isEmpty());
    EXPECT_EQ(ModalSeam::askedQuestions().last().title, QStringLiteral("Delete App?"));
    drainEvents();
    EXPECT_EQ(model()->apps().size(), 1);

    // The mode picker: Down switches to the next mode.
    tabTo(window->modePicker(), "the mode picker");
    shot(QStringLiteral("mode-picker-focused"));
    press(Qt::Key_Down);
    waitUntil([&] { return model()->mode() == AppModel::Mode::ratings; });
    EXPECT_EQ(window->modePicker()->currentText(), QStringLiteral("Ratings"));
    shot(QStringLiteral("ratings"));
    EXPECT_FALSE(model()->errorMessage());
}
