// A second start on the database the running program has open: it hands
// over, and the running program opens the window.
#include "EndToEndFixture.h"
#include "StoredRows.h"

#include "Storage/DatabaseClaim.h"

#include <QApplication>

#include <optional>

using namespace obrel;
using namespace obrel::test;

// The running program opens a new window, as New Window does, in front; the
// second start ends at once with success and never opens the file.
TEST_F(EndToEnd, SecondStartOpensAWindowInTheRunningProgram)
{
    road = QStringLiteral("second-start");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    drainEvents();
    const auto before = storeFingerprint(databasePath());

    ASSERT_EQ(startApplication(), nullptr) << "a second start opened the database the program has open";
    std::optional<int> status;
    handOverStart(databasePath(), true, [&](int finished) { status = finished; });
    waitUntil([&] { return status.has_value(); });
    EXPECT_EQ(*status, 0);
    ASSERT_EQ(application->mainWindows().size(), 2);
    MainWindow *second = application->mainWindows().last();
    EXPECT_TRUE(second->isVisible());
    waitUntil([&] { return QApplication::activeWindow() == second; });
    EXPECT_EQ(alert(), nullptr);
    shot(QStringLiteral("second-window"), second);
    EXPECT_EQ(storeFingerprint(databasePath()), before);
}

// Another copy of the program has the database but nothing answers for it
// (it hangs, or it is not this program): the second start says so, in an
// alert and on standard error, and ends with an error, the file untouched.
TEST_F(EndToEnd, SecondStartThatCannotReachTheRunningProgram)
{
    road = QStringLiteral("second-start-unanswered");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    application.reset();
    window = nullptr;
    drainEvents();
    DatabaseClaim other(databasePath());
    ASSERT_TRUE(other.isHeld());
    const auto before = storeFingerprint(databasePath());

    ASSERT_EQ(startApplication(), nullptr);
    std::optional<int> status;
    handOverStart(databasePath(), true, [&](int finished) { status = finished; });
    waitUntil([&] { return alert() != nullptr; });
    QMessageBox *box = alert();
    EXPECT_EQ(box->windowTitle(), QStringLiteral("obrel"));
    EXPECT_EQ(box->informativeText(),
              QStringLiteral("Another copy of obrel has the database ") + databasePath()
                  + QStringLiteral(" open but did not answer. The file was left untouched. Quit that copy of obrel, "
                                   "or end it if it does not respond, and open obrel again."));
    screenshot(stepName(QStringLiteral("alert")), box);
    EXPECT_FALSE(status) << "the start ended before the alert was read";
    click(visibleButton(box, QStringLiteral("OK")));
    waitUntil([&] { return status.has_value(); });
    EXPECT_EQ(*status, 1);
    EXPECT_EQ(storeFingerprint(databasePath()), before);
}

// A start from a session that has no runtime folder (a console or remote
// login beside the desktop) reaches the copy the desktop session started on
// the same database.
TEST_F(EndToEnd, SecondStartWithoutARuntimeFolderReachesTheRunningProgram)
{
    road = QStringLiteral("second-start-no-runtime-folder");
    struct RestoreRuntime {
        bool was = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        QByteArray value = qgetenv("XDG_RUNTIME_DIR");
        ~RestoreRuntime() { was ? qputenv("XDG_RUNTIME_DIR", value) : qunsetenv("XDG_RUNTIME_DIR"); }
    } restore;
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    start();
    drainEvents();

    qunsetenv("XDG_RUNTIME_DIR");
    ASSERT_EQ(startApplication(), nullptr);
    std::optional<int> status;
    handOverStart(databasePath(), false, [&](int finished) { status = finished; });
    waitUntil([&] { return status.has_value(); });
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    ASSERT_EQ(application->mainWindows().size(), 2);
    EXPECT_TRUE(application->mainWindows().last()->isVisible());
}
