#include "AppModelFixture.h"

#include "Model/Json.h"

#include <QDir>
#include <QTimer>

#include <cstdio>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

class StoreFailureTest : public AppModelTest {
protected:
    void SetUp() override
    {
        AppModelTest::SetUp();
        app = addRealApp(777, QStringLiteral("Rated"));
        on(QStringLiteral("/lookup"), [](const RecordedRequest &) {
            nlohmann::json result = appResult(777, "Rated");
            result["averageUserRating"] = 4.5;
            result["userRatingCount"] = 100;
            return StubResponse::json(resultsBody(nlohmann::json::array({result})));
        });
        QObject::connect(model.get(), &AppModel::errorMessageChanged, model.get(), [this] {
            if (const auto message = model->errorMessage()) {
                shown.append(*message);
            }
        });
    }

    void showRatings()
    {
        run(model->reloadLibraryAsync());
        run(model->selectAppAsync(app.id));
        run(model->selectModeAsync(AppModel::Mode::ratings));
    }

    TrackedApp app;
    QStringList shown;
};

} // namespace

// Another program holding the database's write lock during a ratings
// refresh: the refresh waits it out with the event loop running (the other
// program lets go from a timer), and stores every storefront's rating.
TEST_F(StoreFailureTest, ARatingsRefreshWaitsOutAnotherProgramsLockWithTheWindowAlive)
{
    showRatings();
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    other.exec("BEGIN IMMEDIATE");
    int turns = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (++turns == 20) {
            other.exec("COMMIT");
        }
    });
    ticker.start(10);

    run(model->refreshRatingsAsync(true));

    EXPECT_GE(turns, 20);
    EXPECT_EQ(count(db(), "rating_snapshots"), 85);
    EXPECT_TRUE(shown.isEmpty()) << shown.join(u'|').toStdString();
}

// A lock that outlasts the wait: the ratings that could not be stored are
// said once for the refresh, with how many, never skipped without a word.
TEST_F(StoreFailureTest, RatingsThatCannotBeStoredAreSaidOncePerRefresh)
{
    // Today's ratings of all but three storefronts are in already.
    const QList<Storefront> all = Storefront::all();
    for (qsizetype i = 3; i < all.size(); ++i) {
        store().saveRatingSnapshot(app, all[i], clock.now(), appleApp(777, QStringLiteral("Rated")));
    }
    showRatings();
    store().setLockWait(300ms);
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    other.exec("BEGIN IMMEDIATE");

    run(model->refreshRatingsAsync(false));
    other.exec("ROLLBACK");

    EXPECT_EQ(requestsTo(QStringLiteral("/lookup")).size(), 3);
    EXPECT_EQ(count(db(), "rating_snapshots"), 82);
    EXPECT_EQ(shown, QStringList{QStringLiteral(
                         "The ratings of 3 countries could not be saved: another program is using the database.")});
}

// A folder made while another program holds the lock is made once it lets go.
TEST_F(StoreFailureTest, ALibraryChangeWaitsOutALockAndSaysOneThatOutlastsTheWait)
{
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    other.exec("BEGIN IMMEDIATE");
    QTimer::singleShot(50ms, [&] { other.exec("COMMIT"); });
    run(model->createFolderAsync(QStringLiteral("Waited"), FolderColor::blue));
    ASSERT_EQ(model->folders().size(), 1);
    EXPECT_EQ(model->folders().first().name, QStringLiteral("Waited"));
    EXPECT_TRUE(shown.isEmpty());

    store().setLockWait(200ms);
    other.exec("BEGIN IMMEDIATE");
    run(model->createFolderAsync(QStringLiteral("Refused"), FolderColor::blue));
    other.exec("ROLLBACK");
    EXPECT_EQ(model->folders().size(), 1);
    // Said of the change by name.
    EXPECT_EQ(shown, QStringList{QStringLiteral("The new folder \u201CRefused\u201D") +
                                 lockedMessage.mid(QStringLiteral("The change").size())});
}

// The database file renamed over (a restore): nothing more is written to
// the old file, and the user hears of it once however many operations fail.
TEST_F(StoreFailureTest, AReplacedDatabaseFileIsSaidOnce)
{
    run(model->reloadLibraryAsync());
    const QString backup = dir.filePath(QStringLiteral("backup.sqlite"));
    DatabaseStore(backup).createFolder(QStringLiteral("Restored"), FolderColor::green);
    ASSERT_EQ(std::rename(QFile::encodeName(backup).constData(), QFile::encodeName(modelFile()).constData()), 0);

    EXPECT_FALSE(model->savingStopped());
    run(model->createFolderAsync(QStringLiteral("Lost"), FolderColor::blue));
    // The session is kept beside the file, and the message says where.
    const QStringList kept =
        QDir(dir.path()).entryList({QStringLiteral("model (changes kept *).sqlite")}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    const QString message = DatabaseStore::ReplacedError(modelFile(), false, dir.filePath(kept.first())).message();
    {
        SQLite::Database session(dir.filePath(kept.first()).toStdString(), SQLite::OPEN_READONLY);
        EXPECT_EQ(column(session, "SELECT name FROM apps"), QStringList{app.name});
    }
    // From the first refusal on, for good: the windows show it.
    EXPECT_EQ(model->savingStopped(), message);
    run(model->selectAppAsync(app.id));
    run(model->addKeywordsAsync(QStringLiteral("alpha"), std::nullopt));
    run(model->createFolderAsync(QStringLiteral("Lost too"), FolderColor::blue));

    EXPECT_EQ(shown, QStringList{message});
    EXPECT_EQ(model->savingStopped(), message);
    model.reset();
    SQLite::Database reopened(modelFile().toStdString(), SQLite::OPEN_READONLY);
    EXPECT_EQ(scalar(reopened, "PRAGMA integrity_check"), QStringLiteral("ok"));
    EXPECT_EQ(column(reopened, "SELECT name FROM folders"), QStringList{QStringLiteral("Restored")});
}
