#pragma once

// The program as main starts it, pointed at the stand-in services through the
// OBREL_* variables, in a home folder of its own; every step goes through the
// window's widgets and every road leaves screenshots under
// screenshots/e2e/.
#include "AppModel/AppModel.h"
#include "Platform/Defaults.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Shell/AddAppView.h"
#include "Shell/Application.h"
#include "Shell/MainWindow.h"
#include "Settings/SettingsWindowController.h"
#include "Widgets/ModalSeam.h"
#include "Widgets/Screenshot.h"
#include "Workspace/AddKeywordsView.h"
#include "Workspace/AppWorkspaceView.h"
#include "Workspace/KeywordTableModel.h"
#include "Workspace/KeywordsView.h"

#include "RunSync.h"
#include "WaitUntil.h"
#include "StandInServices.h"
#include "WidgetQueries.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace obrel::test {

class EndToEnd : public ::testing::Test {
protected:
    EndToEnd() : standIn(QStringLiteral(OBREL_TEST_DATA_DIR)) {}

    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // A home of its own: preferences, the database and the purchasing-power
        // cache all land under it.
        const QString path = home.path();
        qputenv("HOME", QFile::encodeName(path));
        qputenv("XDG_DATA_HOME", QFile::encodeName(path + QStringLiteral("/.local/share")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path + QStringLiteral("/.config")));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(path + QStringLiteral("/.cache")));
        qputenv("TMPDIR", QFile::encodeName(path + QStringLiteral("/tmp")));
        for (const char *folder : {"/.local/share", "/.config", "/.cache", "/tmp"}) {
            QDir().mkpath(path + QLatin1String(folder));
        }
        standIn.exportEnvironment();
        ModalSeam::reset();
    }

    void TearDown() override
    {
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        if (QWidget *settings = settingsWindow()) {
            delete settings;
        }
        // A secret-service read the start began must not answer into the
        // next road once its model is gone.
        if (application && application->hasModel()) {
            waitUntil([&] { return !application->model()->isLoadingOpenAIConnection(); });
        }
        application.reset();
        drainEvents();
        ModalSeam::reset();
    }

    // Starts the program the way main does and waits for its start-up load,
    // the purchasing-power dataset included. `options` may make the model
    // (tuned before it starts).
    void start(StartOptions options = {})
    {
        application = startApplication(std::move(options));
        ASSERT_NE(application, nullptr) << "the start handed over instead of opening the library";
        window = application->mainWindows().value(0);
        ASSERT_NE(window, nullptr);
        waitUntil([&] {
            return !application->model()->isLoading() && !application->model()->isLoadingPurchasingPowerDataset();
        });
        drainEvents();
    }

    AppModel *model() const { return application->model(); }

    QString databasePath() const { return home.filePath(QStringLiteral(".local/share/obrel/obrel.sqlite")); }

    // A number read from the program's database file, as another reader sees it.
    qint64 count(const char *sql) const
    {
        SQLite::Database db(databasePath().toStdString(), SQLite::OPEN_READONLY);
        return db.execAndGet(sql).getInt64();
    }

    // The window (or another widget) as the user sees it now.
    void screenshot(const QString &name, QWidget *widget = nullptr)
    {
        QTest::qWait(100);
        EXPECT_FALSE(saveTestScreenshot(widget ? widget : window, QStringLiteral("e2e"), name).isEmpty()) << name.toStdString();
    }

    AppWorkspaceView *workspace() const { return window->findChild<AppWorkspaceView *>(); }
    KeywordTableModel *table() const
    {
        AppWorkspaceView *pane = workspace();
        return pane && pane->keywordsView() ? pane->keywordsView()->tableModel() : nullptr;
    }

    // The alert on screen now, if any.
    QMessageBox *alert() const
    {
        const QList<QMessageBox *> boxes = ModalSeam::openMessageBoxes();
        return boxes.isEmpty() ? nullptr : boxes.last();
    }
    // Waits for the alert, checks its title and text, then presses OK.
    void expectAlert(const QString &text, const QString &shot)
    {
        waitUntil([&] { return alert() != nullptr; });
        QMessageBox *box = alert();
        ASSERT_NE(box, nullptr);
        // Titled "obrel", the message below the title.
        EXPECT_EQ(box->windowTitle(), QStringLiteral("obrel"));
        EXPECT_EQ(box->text(), QStringLiteral("obrel"));
        EXPECT_EQ(box->informativeText(), text);
        screenshot(shot, box);
        dismissAlert();
    }
    // Presses the alert's one button; the message is then gone.
    void dismissAlert()
    {
        ASSERT_NE(alert(), nullptr);
        click(visibleButton(alert(), QStringLiteral("OK")));
        waitUntil([&] { return alert() == nullptr; });
        EXPECT_FALSE(model()->errorMessage());
    }

    // The File menu command with this title.
    void runMenuCommand(const QString &title)
    {
        for (QAction *action : window->menuBar()->actions()) {
            if (!action->menu()) {
                continue;
            }
            for (QAction *item : action->menu()->actions()) {
                if (item->text() == title) {
                    ASSERT_TRUE(item->isEnabled());
                    item->trigger();
                    return;
                }
            }
        }
        FAIL() << "no menu command " << title.toStdString();
    }

    // Adds the stand-in's app through the sidebar's add-app sheet, searching
    // by name on the given platform.
    void addAppByName(const QString &query, const QString &platformTitle = QStringLiteral("iPhone"))
    {
        click(visibleButton<QPushButton>(window, QStringLiteral("Add App")));
        AddAppView *sheet = window->addAppSheet();
        ASSERT_NE(sheet, nullptr);
        if (platformTitle != sheet->platformButton()->accessibleName()) {
            for (QAction *action : sheet->platformButton()->menu()->actions()) {
                if (action->text() == platformTitle) {
                    action->trigger();
                }
            }
            ASSERT_EQ(sheet->platformButton()->accessibleName(), platformTitle);
        }
        QTest::keyClicks(sheet->searchField(), query);
        const QString name = StandInServices::focusApp().name;
        waitUntil([&] { return visibleButton<QToolButton>(sheet->resultsArea(), QStringLiteral("Add ") + name); });
        screenshot(stepName(QStringLiteral("add-app-results")), sheet);
        click(visibleButton<QToolButton>(sheet->resultsArea(), QStringLiteral("Add ") + name));
        waitUntil([&] { return window->addAppSheet() == nullptr && workspace() != nullptr; });
        ASSERT_TRUE(model()->selectedApp());
        EXPECT_EQ(model()->selectedApp()->name, name);
    }

    // Types keywords into the add-keywords sheet, confirms, and waits until
    // every row of the table is measured.
    void addKeywords(const QString &text, int expectedRows)
    {
        click(child<QPushButton>(window, QStringLiteral("addKeywordsButton")));
        AddKeywordsView *sheet = workspace()->addKeywordsSheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClicks(sheet->field(), text);
        screenshot(stepName(QStringLiteral("add-keywords")), sheet);
        click(sheet->addButton());
        waitForMeasuredRows(expectedRows);
    }

    // Waits until the table holds this many rows, each measured, and the
    // add-keywords sheet has closed.
    void waitForMeasuredRows(int expectedRows)
    {
        waitUntil([&] {
            KeywordTableModel *rows = table();
            if (!rows || rows->rowCount() != expectedRows) {
                return false;
            }
            for (int row = 0; row < rows->rowCount(); ++row) {
                if (!rows->keywordAt(row).latestSnapshot || rows->isBusyAt(row)) {
                    return false;
                }
            }
            return true;
        });
        waitUntil([&] { return workspace()->addKeywordsSheet() == nullptr; });
    }

    // Picks a workspace mode in the window's toolbar.
    void chooseMode(const QString &title)
    {
        QComboBox *picker = nullptr;
        for (QComboBox *combo : window->findChildren<QComboBox *>()) {
            if (combo->accessibleName() == QLatin1String("Mode")) {
                picker = combo;
            }
        }
        choose(picker, title);
        ASSERT_EQ(picker->currentText(), title);
    }

    // The settings window on the tab with this title, opened from the menu.
    QWidget *openSettings(const QString &tab)
    {
        runMenuCommand(QStringLiteral("Settings…"));
        QWidget *settings = settingsWindow();
        EXPECT_NE(settings, nullptr);
        auto *tabs = settings ? settings->findChild<QTabWidget *>() : nullptr;
        EXPECT_NE(tabs, nullptr);
        for (int i = 0; tabs && i < tabs->count(); ++i) {
            if (tabs->tabText(i) == tab) {
                QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(i).center());
                EXPECT_EQ(tabs->currentIndex(), i);
                return settings;
            }
        }
        ADD_FAILURE() << "no tab " << tab.toStdString();
        return settings;
    }

    static QLineEdit *fieldWithPlaceholder(QWidget *root, const QString &placeholder)
    {
        for (QLineEdit *edit : root->findChildren<QLineEdit *>()) {
            if (edit->placeholderText() == placeholder && edit->isVisibleTo(root)) {
                return edit;
            }
        }
        ADD_FAILURE() << "no field " << placeholder.toStdString();
        return nullptr;
    }

    // Saves the stand-in's Team API key in the settings' App Store Connect
    // tab, the .p8 file chosen in the file dialog; gives the settings window.
    QWidget *saveStoreConnectKey()
    {
        QWidget *settings = openSettings(QStringLiteral("Store Connect"));
        QTest::keyClicks(fieldWithPlaceholder(settings, QStringLiteral("Issuer ID")), StandInServices::issuerID());
        QTest::keyClicks(fieldWithPlaceholder(settings, QStringLiteral("Key ID")), StandInServices::keyID());
        ModalSeam::answerNextFile(standIn.privateKeyPath());
        click(visibleButton(settings, QStringLiteral("Choose .p8…")));
        waitUntil([&] { return showsText(settings, QStringLiteral("signing-key.p8")); });
        click(visibleButton(settings, QStringLiteral("Save Credentials")));
        waitUntil([&] { return model()->appStoreConnectAccount().has_value(); });
        waitUntil([&] { return showsText(settings, QStringLiteral("Saved")); });
        EXPECT_FALSE(model()->errorMessage());
        EXPECT_EQ(count("SELECT COUNT(*) FROM app_store_connect_accounts WHERE key_id = '2X9R4HXF34'"), 1);
        shot(QStringLiteral("store-connect-key"), settings);
        return settings;
    }

    // The linking wizard that `host` opened: tests the key and links the app
    // by its bundle ID, as the wizard proposes it.
    AppStoreConnectConfigurationView *linkInWizard(QWidget *host)
    {
        AppStoreConnectConfigurationView *wizard = nullptr;
        waitUntil([&] {
            return (wizard = host->findChild<AppStoreConnectConfigurationView *>()) && wizard->isVisible();
        });
        if (!wizard) {
            return nullptr;
        }
        QLineEdit *bundleID = nullptr;
        for (QLineEdit *edit : wizard->findChildren<QLineEdit *>()) {
            if (edit->accessibleName() == QLatin1String("Bundle ID")) {
                bundleID = edit;
            }
        }
        EXPECT_NE(bundleID, nullptr);
        EXPECT_EQ(bundleID ? bundleID->text() : QString(), StandInServices::focusApp().bundleID);
        click(visibleButton(wizard, QStringLiteral("Test Authentication & Link")));
        waitUntil([&] {
            return (model()->appStoreConnectAppLink().has_value() || model()->errorMessage()) && !wizard->isWorking();
        });
        EXPECT_EQ(model()->errorMessage().value_or(QString()), QString());
        EXPECT_TRUE(model()->appStoreConnectAppLink());
        if (model()->appStoreConnectAppLink()) {
            EXPECT_EQ(model()->appStoreConnectAppLink()->appStoreConnectAppID, standIn.page.appID);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM app_store_connect_app_links"), 1);
        shot(QStringLiteral("wizard-linked"), wizard);
        return wizard;
    }

    // Waits for the price validation to end, one territory at a time: each
    // territory's answer is an event of its own, and on a busy machine a
    // whole run of them may outlast one wait.
    void waitForPriceValidation()
    {
        const auto ended = [&] { return model()->lastPriceValidationRun() && !model()->priceValidationProgress(); };
        while (!ended()) {
            const auto progress = model()->priceValidationProgress();
            waitUntil([&] { return ended() || model()->priceValidationProgress() != progress; });
        }
    }

    // The row of the table showing this keyword.
    int rowOf(const QString &keyword) const
    {
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (table()->keywordAt(row).text == keyword) {
                return row;
            }
        }
        return -1;
    }

    // Screenshot names carry the road and a step number, in order.
    QString stepName(const QString &what)
    {
        return QStringLiteral("%1-%2-%3").arg(road).arg(++step, 2, 10, QLatin1Char('0')).arg(what);
    }
    void shot(const QString &what, QWidget *widget = nullptr) { screenshot(stepName(what), widget); }

    QTemporaryDir home;
    StandInServices standIn;
    std::unique_ptr<ObrelApplication> application;
    MainWindow *window = nullptr;
    QString road = QStringLiteral("road");
    int step = 0;
};

} // namespace obrel::test
