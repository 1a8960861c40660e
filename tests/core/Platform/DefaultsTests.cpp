#include "Platform/Defaults.h"
#include "Platform/Notifications.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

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

TEST(NotificationsTest, PostReachesReceiversAtOnce)
{
    QStringList received;
    QObject receiver;
    QObject::connect(&Notifications::defaultCenter(), &Notifications::posted, &receiver,
                     [&](const QString &name) { received.append(name); });
    Notifications::defaultCenter().post(Notifications::addKeywords);
    EXPECT_EQ(received, QStringList{QStringLiteral("obrel.addKeywords")});
}
