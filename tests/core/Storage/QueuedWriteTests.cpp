#include "LockAfterFirstCommit.h"
#include "RunSync.h"
#include "StorageFixture.h"

#include "Storage/DatabaseStore.h"

#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace obrel;
using namespace obrel::test;

namespace {

class QueuedWriteTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<DatabaseStore>(dir.filePath(QStringLiteral("queued.sqlite")));
        other = std::make_unique<SQLite::Database>(store->path().toStdString(), SQLite::OPEN_READWRITE);
    }

    QTemporaryDir dir;
    std::unique_ptr<DatabaseStore> store;
    // Another program on the same file.
    std::unique_ptr<SQLite::Database> other;
};

} // namespace

// A queued write of several operations that fails part way leaves nothing
// of itself in the file.
TEST_F(QueuedWriteTest, AWriteThatFailsPartWayLeavesNothing)
{
    const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
    struct Case {
        const char *name;
        std::function<void()> write;
    };
    const QList<Case> cases = {
        {"a later step throws",
         [&] {
             store->createFolder(QStringLiteral("Half"), FolderColor::blue);
             throw std::runtime_error("stopped");
         }},
        {"the database refuses a later step",
         [&] {
             store->createFolder(QStringLiteral("Half"), FolderColor::blue);
             store->updateAppDetails(app.id, QStringLiteral("Renamed"), QStringLiteral("com.example.renamed"));
             store->moveApp(app.id, QUuid::createUuid());
         }},
    };
    for (const auto &write : cases) {
        SCOPED_TRACE(write.name);
        EXPECT_ANY_THROW(runSync(store->queued(write.write)));
        EXPECT_EQ(count(*other, "folders"), 0);
        EXPECT_EQ(scalar(*other, "SELECT name FROM apps"), QStringLiteral("Temporary App 1"));
    }
}

// Another program takes the lock right after the first step's commit (if
// the write commits step by step): the write waits it out and is stored
// once, whole.
TEST_F(QueuedWriteTest, ALockTakenAfterTheFirstStepLeavesOneWholeWrite)
{
    int attempts = 0;
    {
        const LockAfterFirstCommit lock(*store, *other, 300);
        runSync(store->queued([&] {
            ++attempts;
            const TrackedApp app = store->createTemporaryApp(ApplePlatform::iPhone, Storefront::unitedStates());
            store->updateAppDetails(app.id, QStringLiteral("Imported"), QStringLiteral("com.example.imported"));
        }));
        EXPECT_TRUE(lock.taken());
    }
    EXPECT_EQ(column(*other, "SELECT name || ' ' || bundle_id FROM apps"),
              QStringList{QStringLiteral("Imported com.example.imported")});
    EXPECT_EQ(attempts, 1);
}
