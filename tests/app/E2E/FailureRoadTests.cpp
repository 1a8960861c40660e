#include "EndToEndFixture.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using namespace obrel;
using namespace obrel::test;

namespace {

StubResponse status(int code, HttpHeaders headers = {})
{
    StubResponse response = StubResponse::json(R"({"errorMessage": "busy"})", code);
    for (const auto &header : headers) {
        response.headers.append(header);
    }
    return response;
}

} // namespace

// The App Store refuses a refresh twice, in the two ways it does: the user
// reads each failure in the alert, keeps what was measured before, and the
// next refresh works.
TEST_F(EndToEnd, FailuresOfTheAppStore)
{
    road = QStringLiteral("failures");
    start();
    // An iPad app: its searches have no web-page fallback, so a server error
    // reaches the user as it is.
    addAppByName(QStringLiteral("Focus Flow"), QStringLiteral("iPad"));
    addKeywords(QStringLiteral("focus timer, study planner"), 2);
    shot(QStringLiteral("measured"));
    const qint64 snapshots = count("SELECT COUNT(*) FROM keyword_snapshots");
    ASSERT_EQ(snapshots, 2);
    const QString before = table()->cellText(rowOf(QStringLiteral("focus timer")), KeywordColumn::popularity);
    QToolButton *refresh = visibleButton<QToolButton>(window, QStringLiteral("Refresh"));
    ASSERT_NE(refresh, nullptr);

    // Rate limited on every attempt (with no wait asked for).
    for (int attempt = 0; attempt < 3; ++attempt) {
        standIn.searchFaults.push_back(status(429, {{"Retry-After", "0"}}));
    }
    click(refresh);
    expectAlert(QStringLiteral("Apple is temporarily rate limiting requests."), stepName(QStringLiteral("rate-limited")));
    waitUntil([&] { return !table()->isBusyAt(0) && !table()->isBusyAt(1); });
    EXPECT_TRUE(standIn.searchFaults.empty());
    // Nothing lost: the rows and the stored snapshots are as before.
    EXPECT_EQ(table()->rowCount(), 2);
    EXPECT_EQ(table()->cellText(rowOf(QStringLiteral("focus timer")), KeywordColumn::popularity), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_snapshots"), snapshots);
    shot(QStringLiteral("after-rate-limit"));

    // A server error on every attempt (the client waits 1 s and 2 s between).
    for (int attempt = 0; attempt < 3; ++attempt) {
        standIn.searchFaults.push_back(status(500));
    }
    click(refresh);
    expectAlert(QStringLiteral("The App Store returned HTTP 500."), stepName(QStringLiteral("server-error")));
    waitUntil([&] { return !table()->isBusyAt(0) && !table()->isBusyAt(1); });
    EXPECT_TRUE(standIn.searchFaults.empty());
    EXPECT_EQ(table()->rowCount(), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_snapshots"), snapshots);
    EXPECT_EQ(count("SELECT COUNT(*) FROM keywords"), 2);

    // The App Store answers again: the next refresh measures both rows.
    const qsizetype searchesBefore = standIn.appStore.requests().size();
    const QDateTime clicked = QDateTime::currentDateTimeUtc().addSecs(-1);
    click(refresh);
    const auto freshlyMeasured = [&](int row) {
        const std::optional<RefreshState> state = table()->refreshStateAt(row);
        return state && state->kind() == RefreshState::Case::succeeded && state->succeededAt() >= clicked;
    };
    waitUntil([&] { return freshlyMeasured(0) && freshlyMeasured(1); });
    EXPECT_GE(standIn.appStore.requests().size(), searchesBefore + 2);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(model()->errorMessage());
    // Today's snapshot of each keyword is replaced, not added to.
    EXPECT_EQ(count("SELECT COUNT(*) FROM keyword_snapshots"), snapshots);
    shot(QStringLiteral("refreshed"));
}

// A database folder that cannot be written: the program still starts, on a
// throw-away database, and says so in its alert.
TEST_F(EndToEnd, FailuresOfTheDatabaseFolder)
{
    road = QStringLiteral("storage");
    const QString folder = home.filePath(QStringLiteral(".local/share/obrel"));
    if (::geteuid() == 0) {
        // Permissions do not stop the superuser: a file where the folder
        // belongs does.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    } else {
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    }
    start();
    waitUntil([&] { return alert() != nullptr; });
    const QString prefix = QStringLiteral("The local database could not be opened. This session is using temporary storage: ");
    EXPECT_EQ(alert()->text(), QStringLiteral("obrel"));
    const QString message = alert()->informativeText();
    ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
    EXPECT_GT(message.size(), prefix.size()) << "the cause follows";
    // The purchasing-power cache cannot be written there either; that failure
    // comes after, and does not hide the storage notice.
    EXPECT_TRUE(message.endsWith(
        QStringLiteral("\n\nThe purchasing-power dataset could not be downloaded and no cached copy is available.")))
        << message.toStdString();
    shot(QStringLiteral("temporary-storage"), alert());
    dismissAlert();
    EXPECT_FALSE(QFile::exists(databasePath()));

    // The session works on its throw-away database in the temporary folder.
    const QStringList temporary = QDir(home.filePath(QStringLiteral("tmp")))
                                      .entryList({QStringLiteral("obrel-*.sqlite")}, QDir::Files);
    ASSERT_EQ(temporary.size(), 1);
    addAppByName(QStringLiteral("Focus Flow"));
    SQLite::Database db(home.filePath(QStringLiteral("tmp/") + temporary.first()).toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM apps").getInt64(), 1);
    shot(QStringLiteral("working"));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
