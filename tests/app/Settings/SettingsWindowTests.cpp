#include "PermissionsEnforced.h"
#include "SettingsTestSupport.h"

#include "../Shell/ShellFixture.h"

#include "Settings/AppSettingsView.h"
#include "Settings/SettingsControls.h"
#include "Settings/SettingsWindowController.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTabWidget>

using namespace obrel;
using namespace obrel::test;

namespace {

// Counts what the settings window asks of the process-wide analytics client.
class CountingAnalytics final : public AnalyticsClient {
public:
    void initialize(const QString &, const AnalyticsProperties &) override {}
    void optIn() override { calls.append(QStringLiteral("optIn")); }
    void optOut() override { calls.append(QStringLiteral("optOut")); }
    void track(const QString &event, const AnalyticsProperties &) override { calls.append(event); }
    QStringList calls;
};

struct SharedAnalytics {
    explicit SharedAnalytics(AnalyticsClient *client) { AnalyticsClient::setShared(client); }
    ~SharedAnalytics() { AnalyticsClient::setShared(nullptr); }
};

} // namespace

class SettingsWindowTest : public SettingsTest {
protected:
    std::unique_ptr<AppSettingsView> makeView()
    {
        auto view = std::make_unique<AppSettingsView>(model.get());
        view->show();
        return view;
    }
    static QTabWidget *tabs(AppSettingsView &view) { return view.findChild<QTabWidget *>(); }
    static void pickAppearance(AppSettingsView &view, AppAppearance appearance)
    {
        auto *picker = named<QComboBox>(&view, "appearancePicker");
        picker->setCurrentIndex(int(appearance));
        emit picker->activated(int(appearance));
    }
    // The stepper's up and down arrows.
    static std::pair<QAbstractButton *, QAbstractButton *> fontSizeArrows(AppSettingsView &view)
    {
        const QList<QAbstractButton *> arrows =
            named<Stepper>(&view, "fontSizeStepper")->findChildren<QAbstractButton *>();
        EXPECT_EQ(arrows.size(), 2);
        return {arrows.value(0), arrows.value(1)};
    }
};

TEST_F(SettingsWindowTest, OpensOnTheStoredSectionAndFollowsIt)
{
    struct Row {
        QVariant stored;
        int tab;
    };
    const Row rows[] = {
        {QVariant(), 0},
        {QStringLiteral("general"), 0},
        {QStringLiteral("appStoreConnect"), 1},
        {QStringLiteral("openAI"), 2},
        {QStringLiteral("OpenAI"), 0},
        {QStringLiteral("pricing"), 0},
    };
    for (const Row &row : rows) {
        Defaults::shared().setValue(Defaults::settingsSectionKey, row.stored);
        auto view = makeView();
        EXPECT_EQ(tabs(*view)->currentIndex(), row.tab) << row.stored.toString().toStdString();
        // Reading an unknown section does not rewrite it.
        EXPECT_EQ(Defaults::shared().value(Defaults::settingsSectionKey), row.stored);
    }

    auto view = makeView();
    EXPECT_EQ(tabs(*view)->tabText(0), QStringLiteral("Settings"));
    EXPECT_EQ(tabs(*view)->tabText(1), QStringLiteral("Store Connect"));
    EXPECT_EQ(tabs(*view)->tabText(2), QStringLiteral("Open AI"));
    // Another view writes a section: the open window follows at once.
    Defaults::shared().setSettingsSection(QStringLiteral("openAI"));
    EXPECT_EQ(tabs(*view)->currentIndex(), 2);
    // Picking a tab stores it.
    tabs(*view)->setCurrentIndex(1);
    EXPECT_EQ(Defaults::shared().settingsSection(), QStringLiteral("appStoreConnect"));
    EXPECT_EQ(view->size(), QSize(760, 540));
    EXPECT_EQ(view->minimumSize(), QSize(620, 420));
}

TEST_F(SettingsWindowTest, GeneralPreferencesAreWrittenAtOnce)
{
    auto view = makeView();
    auto *picker = named<QComboBox>(view.get(), "appearancePicker");
    auto *fontSize = named<QLabel>(view.get(), "fontSizeValue");
    auto *analytics = named<ToggleSwitch>(view.get(), "analyticsSwitch");
    EXPECT_EQ(picker->currentText(), QStringLiteral("System"));
    EXPECT_EQ(fontSize->text(), QStringLiteral("13"));
    EXPECT_TRUE(analytics->isChecked());
    screenshot(view.get(), "general-tab");

    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(Defaults::shared().appearance(), QStringLiteral("dark"));
    Defaults::shared().setAppearance(QStringLiteral("sepia"));
    EXPECT_EQ(picker->currentText(), QStringLiteral("System"));

    // The stepper stops at both ends; each step is stored and shown.
    auto *stepper = named<Stepper>(view.get(), "fontSizeStepper");
    const QList<QAbstractButton *> arrows = stepper->findChildren<QAbstractButton *>();
    ASSERT_EQ(arrows.size(), 2);
    QAbstractButton *up = arrows[0];
    QAbstractButton *down = arrows[1];
    Defaults::shared().setFontSize(17);
    click(up);
    EXPECT_EQ(Defaults::shared().fontSize(), 18);
    EXPECT_EQ(fontSize->text(), QStringLiteral("18"));
    EXPECT_FALSE(up->isEnabled());
    Defaults::shared().setFontSize(11);
    click(down);
    EXPECT_EQ(Defaults::shared().fontSize(), 10);
    EXPECT_EQ(fontSize->text(), QStringLiteral("10"));
    EXPECT_FALSE(down->isEnabled());
    EXPECT_TRUE(up->isEnabled());

    click(analytics);
    EXPECT_FALSE(Defaults::shared().analyticsEnabled());
    EXPECT_EQ(Defaults::shared().value(Defaults::analyticsEnabledKey), QVariant(false));
}

TEST_F(SettingsWindowTest, TheAnalyticsSwitchOptsTheClientOutAndIn)
{
    CountingAnalytics client;
    SharedAnalytics shared(&client);
    auto view = makeView();
    auto *analytics = named<ToggleSwitch>(view.get(), "analyticsSwitch");
    click(analytics);
    EXPECT_EQ(client.calls, QStringList{QStringLiteral("optOut")});
    click(analytics);
    click(analytics);
    click(analytics);
    EXPECT_EQ(client.calls, (QStringList{QStringLiteral("optOut"), QStringLiteral("optIn"),
                                         QStringLiteral("Analytics Enabled"), QStringLiteral("optOut"),
                                         QStringLiteral("optIn"), QStringLiteral("Analytics Enabled")}));
    EXPECT_TRUE(Defaults::shared().analyticsEnabled());
}

TEST_F(SettingsWindowTest, ShowsEveryModelErrorInItsOwnAlert)
{
    auto view = makeView();
    ModalSeam::answerNext(QStringLiteral("OK"));
    run(model->exportKeywordsCSVAsync(std::nullopt, {}));
    // Shown once the turn that set the message ends.
    waitUntil([] { return !ModalSeam::askedQuestions().isEmpty(); });
    ASSERT_EQ(ModalSeam::askedQuestions().size(), 1);
    const ModalQuestion asked = ModalSeam::askedQuestions().first();
    EXPECT_EQ(asked.title, QStringLiteral("Something went wrong"));
    EXPECT_EQ(asked.message, QStringLiteral("Select at least one column to export."));
    EXPECT_EQ(asked.buttons, (QList<ModalButton>{{QStringLiteral("OK"), ModalButtonRole::cancel}}));
    waitUntil([&] { return !model->errorMessage(); });

    // A hidden window shows nothing; the message waits for it.
    view->hide();
    run(model->exportKeywordsCSVAsync(std::nullopt, {}));
    drainEvents();
    EXPECT_EQ(ModalSeam::askedQuestions().size(), 1);
    ModalSeam::answerNext(QStringLiteral("OK"));
    view->show();
    EXPECT_EQ(ModalSeam::askedQuestions().size(), 2);
    waitUntil([&] { return !model->errorMessage(); });
}

TEST_F(SettingsWindowTest, AnOpenAlertClosesWhenTheMessageIsClearedElsewhere)
{
    auto view = makeView();
    run(model->exportKeywordsCSVAsync(std::nullopt, {}));
    waitUntil([] { return !ModalSeam::openMessageBoxes().isEmpty(); });
    ASSERT_EQ(ModalSeam::openMessageBoxes().size(), 1);
    QMessageBox *box = ModalSeam::openMessageBoxes().first();
    EXPECT_EQ(box->informativeText(), QStringLiteral("Select at least one column to export."));
    screenshot(box, "error-alert");
    model->clearErrorMessage();
    waitUntil([] { return ModalSeam::openMessageBoxes().isEmpty(); });
    EXPECT_FALSE(model->errorMessage());
}

// Close Window and Escape close the real settings window; Escape in an open
// list of the window closes only that list.
TEST_F(SettingsWindowTest, CloseWindowAndEscapeCloseIt)
{
    struct Row {
        const char *name;
        QKeySequence keys;
        bool throughOpenList;
    };
    const Row rows[] = {
        {"close window", QKeySequence(Qt::CTRL | Qt::Key_W), false},
        {"escape", QKeySequence(Qt::Key_Escape), false},
        {"escape in an open list", QKeySequence(Qt::Key_Escape), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        openSettingsWindow(model.get());
        QPointer<QWidget> settings = settingsWindow();
        ASSERT_NE(settings, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowActive(settings, int(hungAfter.count())));
        const QKeyCombination key = row.keys[0];
        if (row.throughOpenList) {
            auto *picker = named<QComboBox>(settings, "appearancePicker");
            ASSERT_NE(picker, nullptr);
            picker->setFocus();
            picker->showPopup();
            waitUntil([&] { return picker->view()->isVisible(); });
            QTest::keyClick(picker->view(), key.key(), key.keyboardModifiers());
            waitUntil([&] { return !picker->view()->isVisible(); });
            drainEvents();
            ASSERT_TRUE(settings);
            EXPECT_TRUE(settings->isVisible());
            // The offscreen platform leaves the closed list active; a desktop
            // hands activation back to the window.
            settings->activateWindow();
            waitUntil([&] { return QApplication::activeWindow() == settings; });
            EXPECT_EQ(QApplication::focusWidget(), picker);
        }
        press(key.key(), key.keyboardModifiers());
        waitUntil([&] { return !settings || !settings->isVisible(); });
        delete settings.data();
    }
}

TEST_F(SettingsWindowTest, PreferencesRoundTripThroughTheSettingsFile)
{
    auto view = makeView();
    pickAppearance(*view, AppAppearance::light);
    click(fontSizeArrows(*view).first);
    click(named<ToggleSwitch>(view.get(), "analyticsSwitch"));
    tabs(*view)->setCurrentIndex(2);

    // What the file holds, read as another process would.
    {
        QSettings file(Defaults::shared().fileName(), QSettings::IniFormat);
        EXPECT_EQ(file.value(Defaults::appearanceKey), QVariant(QStringLiteral("light")));
        EXPECT_EQ(file.value(Defaults::fontSizeKey).toInt(), 14);
        EXPECT_EQ(file.value(Defaults::settingsSectionKey), QVariant(QStringLiteral("openAI")));
        EXPECT_EQ(file.value(Defaults::analyticsEnabledKey).toString(), QStringLiteral("false"));
    }

    // A file written elsewhere: the open window follows it, and a new window
    // opens on it.
    const QString other = dir.filePath(QStringLiteral("other.ini"));
    {
        QSettings file(other, QSettings::IniFormat);
        file.setValue(Defaults::appearanceKey, QStringLiteral("dark"));
        file.setValue(Defaults::fontSizeKey, 17);
        file.setValue(Defaults::settingsSectionKey, QStringLiteral("appStoreConnect"));
        file.setValue(Defaults::analyticsEnabledKey, false);
    }
    Defaults::shared().useFile(other);
    auto reopened = makeView();
    for (AppSettingsView *shown : {view.get(), reopened.get()}) {
        EXPECT_EQ(named<QComboBox>(shown, "appearancePicker")->currentText(), QStringLiteral("Dark"));
        EXPECT_EQ(named<QLabel>(shown, "fontSizeValue")->text(), QStringLiteral("17"));
        EXPECT_FALSE(named<ToggleSwitch>(shown, "analyticsSwitch")->isChecked());
        EXPECT_EQ(tabs(*shown)->currentIndex(), 1);
    }
}

// The program with a main window open: what the settings window's controls
// store reaches the main window at once.
class SettingsWithMainWindowTest : public SettingsWindowTest {
protected:
    void SetUp() override
    {
        SettingsWindowTest::SetUp();
        on(QStringLiteral("/api/query"),
           [](const RecordedRequest &) { return StubResponse::json(purchasingPowerDataset()); });
        qputenv("OBREL_ANALYTICS_URL", server.baseUrl().toString().toUtf8() + "/track");
        endAnalytics();
    }
    void TearDown() override
    {
        application.reset();
        endAnalytics();
        SettingsWindowTest::TearDown();
    }
    std::unique_ptr<ObrelApplication> application;
};

TEST_F(SettingsWithMainWindowTest, AnOpenMainWindowFollowsAppearanceAndFontSize)
{
    StartOptions options;
    options.makeModel = [this] { return std::move(model); };
    options.defaults = &Defaults::shared();
    options.updateFeedUrl = server.baseUrl().resolved(QUrl(QStringLiteral("/appcast.xml")));
    options.transport = &transport;
    options.openFirstWindow = true;
    application = startApplication(options);
    MainWindow *window = application->mainWindows().value(0);
    ASSERT_NE(window, nullptr);
    AppModel *shared = application->model();
    waitUntil([&] { return !shared->isLoading(); });

    openSettingsWindow(shared);
    ASSERT_NE(settingsWindow(), nullptr);
    auto *view = settingsWindow()->findChild<AppSettingsView *>();
    ASSERT_NE(view, nullptr);

    pickAppearance(*view, AppAppearance::dark);
    EXPECT_TRUE(Theme::isDark());
    const QColor dark = Theme::color(NamedColor::windowBackground, ColorScheme::dark);
    waitUntil([&] { return window->palette().color(QPalette::Window) == dark; });
    click(fontSizeArrows(*view).first);
    click(fontSizeArrows(*view).first);
    EXPECT_EQ(window->property("appInterfaceFontSize").toReal(), 15.0);
    EXPECT_EQ(Theme::shared().baseFontSize(), 15.0);
    screenshot(settingsWindow(), "settings-window-large-font");

    pickAppearance(*view, AppAppearance::light);
    EXPECT_FALSE(Theme::isDark());
    const QColor light = Theme::color(NamedColor::windowBackground, ColorScheme::light);
    waitUntil([&] { return window->palette().color(QPalette::Window) == light; });
    for (int step = 0; step < 2; ++step) {
        click(fontSizeArrows(*view).second);
    }
    EXPECT_EQ(window->property("appInterfaceFontSize").toReal(), 13.0);
}

// A preference the settings file cannot take (its folder cannot be written)
// is said once, in one alert, though the main window and the settings window
// both show the model's failures; it stays in effect for the run.
TEST_F(SettingsWithMainWindowTest, AChangeThatCannotBeSavedIsSaidOnceInOneAlert)
{
    const QString folder = dir.filePath(QStringLiteral("preferences"));
    ASSERT_TRUE(QDir().mkpath(folder));
    Defaults::shared().useFile(folder + QStringLiteral("/preferences.ini"));
    StartOptions options;
    options.makeModel = [this] { return std::move(model); };
    options.defaults = &Defaults::shared();
    options.updateFeedUrl = server.baseUrl().resolved(QUrl(QStringLiteral("/appcast.xml")));
    options.transport = &transport;
    options.openFirstWindow = true;
    application = startApplication(options);
    AppModel *shared = application->model();
    waitUntil([&] { return !shared->isLoading(); });
    openSettingsWindow(shared);
    auto *view = settingsWindow()->findChild<AppSettingsView *>();
    ASSERT_NE(view, nullptr);
    const qsizetype askedBefore = ModalSeam::askedQuestions().size();

    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    {
        PermissionsEnforced permissions;
        click(fontSizeArrows(*view).first);
        click(fontSizeArrows(*view).first);
    }
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    const QString expected = QStringLiteral("The settings could not be saved: the folder ") + folder
        + QStringLiteral(" cannot be written.");
    EXPECT_EQ(shared->errorMessage(), expected);
    waitUntil([&] { return ModalSeam::askedQuestions().size() > askedBefore; });
    drainEvents();
    const QList<ModalQuestion> asked = ModalSeam::askedQuestions().mid(askedBefore);
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().message, expected);
    ASSERT_EQ(ModalSeam::openMessageBoxes().size(), 1);
    screenshot(ModalSeam::openMessageBoxes().first(), "settings-not-saved");
    EXPECT_EQ(Defaults::shared().fontSize(), 15);
    EXPECT_EQ(named<QLabel>(view, "fontSizeValue")->text(), QStringLiteral("15"));
    shared->clearErrorMessage();
    waitUntil([] { return ModalSeam::openMessageBoxes().isEmpty(); });
}
