#include "FullDisk.h"
#include "PermissionsEnforced.h"

#include "Platform/Defaults.h"
#include "Platform/Notifications.h"

#include <QDir>
#include <QFileInfo>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>

#include <gtest/gtest.h>

using namespace obrel;

namespace {

struct StoredCase {
    const char *name;
    QVariant stored;  // invalid: key absent
    bool analyticsEnabled;
};

class DefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("prefs.ini")); }
    // Writes behind the Defaults object's back, as another program would.
    void storeRaw(const QString &key, const QVariant &value)
    {
        QSettings raw(path(), QSettings::IniFormat);
        raw.setValue(key, value);
    }
};

} // namespace

TEST_F(DefaultsTest, MissingKeysReadAsTheirDefaults)
{
    Defaults defaults(path());
    EXPECT_EQ(defaults.appearance(), "system");
    EXPECT_EQ(defaults.fontSize(), 13);
    EXPECT_EQ(defaults.settingsSection(), "general");
    EXPECT_TRUE(defaults.analyticsEnabled());
    EXPECT_FALSE(QFile::exists(path())) << "reading must not write";
}

TEST_F(DefaultsTest, AnalyticsSwitchCountsOnlyBooleansAsOff)
{
    const StoredCase cases[] = {
        {"bool false", QVariant(false), false},
        {"bool true", QVariant(true), true},
        {"text no", QVariant(QStringLiteral("no")), true},
        {"text 0", QVariant(QStringLiteral("0")), true},
        {"empty text", QVariant(QString()), true},
        {"number", QVariant(7), true},
    };
    for (const StoredCase &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path());
        storeRaw(Defaults::analyticsEnabledKey, c.stored);
        Defaults defaults(path());
        EXPECT_EQ(defaults.analyticsEnabled(), c.analyticsEnabled);
    }
}

TEST_F(DefaultsTest, FontSizeTakesAnyWholeNumberAndAppearanceAnyText)
{
    storeRaw(Defaults::fontSizeKey, 40);
    storeRaw(Defaults::appearanceKey, QStringLiteral("Dark"));
    Defaults defaults(path());
    EXPECT_EQ(defaults.fontSize(), 40);
    EXPECT_EQ(defaults.appearance(), "Dark");

    storeRaw(Defaults::fontSizeKey, QStringLiteral("large"));
    Defaults reread(path());
    EXPECT_EQ(reread.fontSize(), 13);
}

TEST_F(DefaultsTest, WritesPersistAndAnnounceTheirKey)
{
    Defaults defaults(path());
    QSignalSpy spy(&defaults, &Defaults::changed);
    defaults.setAppearance(QStringLiteral("dark"));
    defaults.setFontSize(15);
    defaults.setSettingsSection(QStringLiteral("openAI"));
    defaults.setAnalyticsEnabled(false);
    ASSERT_EQ(spy.count(), 4);
    EXPECT_EQ(spy.at(0).at(0).toString(), Defaults::appearanceKey);
    EXPECT_EQ(spy.at(3).at(0).toString(), Defaults::analyticsEnabledKey);

    Defaults reopened(path());
    EXPECT_EQ(reopened.appearance(), "dark");
    EXPECT_EQ(reopened.fontSize(), 15);
    EXPECT_EQ(reopened.settingsSection(), "openAI");
    EXPECT_FALSE(reopened.analyticsEnabled());
}

// A change the file cannot take stays in effect for the run and is said once,
// with why; the earlier file is kept. A change that saves says nothing.
TEST_F(DefaultsTest, AChangeThatCannotBeSavedIsSaidOnceWithWhy)
{
    const QString folder = dir.filePath(QStringLiteral("config"));
    const QString file = folder + QStringLiteral("/prefs.ini");
    struct Case {
        const char *name;
        std::function<void()> spoil;
        std::function<void()> mend;
        QString message;
    };
    std::unique_ptr<obrel::test::FullDisk> disk;
    const QList<Case> cases = {
        {"full disk", [&] { disk = std::make_unique<obrel::test::FullDisk>(); },
         [&] { disk.reset(); },
         QStringLiteral("The settings could not be saved: there is no space left on the disk.")},
        {"folder that cannot be written",
         [&] { ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner)); },
         [&] { ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)); },
         QStringLiteral("The settings could not be saved: the folder ") + folder + QStringLiteral(" cannot be written.")},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        {
            Defaults earlier(file);
            earlier.setFontSize(15);
        }
        QFile saved(file);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        const QByteArray before = saved.readAll();
        saved.close();

        Defaults defaults(file);
        QSignalSpy failures(&defaults, &Defaults::saveFailed);
        {
            obrel::test::PermissionsEnforced permissions;
            row.spoil();
            defaults.setFontSize(17);
            defaults.setAppearance(QStringLiteral("dark"));
            row.mend();
        }
        ASSERT_EQ(failures.count(), 1);
        EXPECT_EQ(failures.first().first().toString(), row.message);
        EXPECT_EQ(defaults.fontSize(), 17);
        ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
        EXPECT_EQ(saved.readAll(), before);
        saved.close();
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("prefs.ini")});
    }

    Defaults working(dir.filePath(QStringLiteral("working.ini")));
    QSignalSpy failures(&working, &Defaults::saveFailed);
    working.setFontSize(19);
    EXPECT_EQ(failures.count(), 0);
    EXPECT_EQ(QSettings(working.fileName(), QSettings::IniFormat).value(Defaults::fontSizeKey).toInt(), 19);
}

TEST(NotificationsTest, PostReachesReceiversAtOnce)
{
    QStringList received;
    QObject receiver;
    QObject::connect(&Notifications::defaultCenter(), &Notifications::posted, &receiver,
                     [&](const QString &name) { received.append(name); });
    Notifications::defaultCenter().post(Notifications::addKeywords);
    EXPECT_EQ(received, QStringList{QStringLiteral("obrel.addKeywords")});
}
