// Keyboard focus, read as drawn, in the price mode, its sheets, the App Store
// Connect wizard and the settings panes that hold saved credentials.
#include "PricingWindowFixture.h"
#include "FocusCheck.h"
#include "ViewCheck.h"

#include "Settings/AppStoreConnectConfigurationView.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/MainWindow.h"
#include "Widgets/BusyButton.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>

using namespace obrel;
using namespace obrel::test;

namespace {

class PricingFocusViewsTest : public PricingWindowTest {};

} // namespace

TEST_F(PricingFocusViewsTest, PriceModeAndItsPublishSheet)
{
    ASSERT_NO_FATAL_FAILURE(openValidatedSubscriptionPlan());
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    const auto stops = checkFocusVisible(window.get(), QStringLiteral("price mode"), QStringLiteral("validated plan"));
    EXPECT_TRUE(reaches(stops, view->configureButton()));
    EXPECT_TRUE(reaches(stops, view->publishButton()));
    EXPECT_TRUE(reaches(stops, view->filterPicker()));

    click(view->publishButton());
    settleAll();
    PricePublishView *sheet = view->publishSheet();
    ASSERT_NE(sheet, nullptr);
    const auto sheetStops = checkFocusVisible(sheet, QStringLiteral("publish sheet"), QStringLiteral("review"));
    EXPECT_TRUE(reaches(sheetStops, sheet->policyPicker()));
}

TEST_F(PricingFocusViewsTest, WizardSteps)
{
    using Purpose = AppStoreConnectConfigurationView::Purpose;
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    openWindow();
    const auto open = [&](Purpose purpose) {
        wizard = std::make_unique<AppStoreConnectConfigurationView>(model.get(), *model->selectedApp(), std::nullopt,
                                                                    purpose);
        wizard->show();
        settleAll();
        return wizard.get();
    };
    checkFocusVisible(open(Purpose::appStorePage), QStringLiteral("wizard"), QStringLiteral("missing credentials"));
    wizard.reset();
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
    checkFocusVisible(open(Purpose::pricing), QStringLiteral("wizard"), QStringLiteral("app link"));
    wizard.reset();
}

// "Test Authentication & Link" pressed with Space keeps the focus through the
// test: a second Space presses it again rather than the Close beside it.
TEST_F(PricingFocusViewsTest, LinkingByKeysKeepsTheFocusOnItsButton)
{
    using Purpose = AppStoreConnectConfigurationView::Purpose;
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    openWindow();
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
    AppStoreConnectConfigurationView *sheet = openWizard(Purpose::pricing);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, int(hungAfter.count())));
    auto *link = sheet->findChild<BusyButton *>(QStringLiteral("linkButton"));
    ASSERT_NE(link, nullptr);
    ASSERT_EQ(link->title(), "Test Authentication & Link");
    link->setFocus(Qt::TabFocusReason);
    QTest::keyClick(link, Qt::Key_Space);
    waitUntil([&] { return model->appStoreConnectAppLink().has_value() && !link->isBusy() && link->isEnabled(); });
    settleAll();
    EXPECT_EQ(QApplication::focusWidget(), link)
        << "the focus is on " << describeWidget(QApplication::focusWidget()).toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    settleAll();
    EXPECT_TRUE(sheet->isVisible()) << "a second Space closed the wizard";
    waitUntil([&] { return !link->isBusy(); });
    settleAll();
}

TEST_F(PricingFocusViewsTest, SettingsWithSavedCredentials)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->saveOpenAIKeyAsync(QStringLiteral("sk-test-key-0001"), OpenAIModel(QStringLiteral("gpt-5.4-mini"))));
    openWindow();
    openSettingsWindow(model.get());
    settleAll();
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    auto *tabs = settings->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        settleAll();
        checkFocusVisible(settings, QStringLiteral("settings"), tabs->tabText(i) + QStringLiteral(" saved"));
    }
}

// Back, Next, "Validate All Prices" and Retry pressed with Space hide
// themselves: the focus goes on in the step shown, on the button in their
// place, and Space pressed again presses that one, never Close nor Back.
TEST_F(PricingFocusViewsTest, StepButtonsPressedByKeysLeaveTheFocusInTheStep)
{
    using Purpose = AppStoreConnectConfigurationView::Purpose;
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    openWindow();
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
    ASSERT_TRUE(run(model->linkSelectedAppAsync()));
    run(model->refreshPurchasingPowerRatesAsync());
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    model->clearErrorMessage();
    AppStoreConnectConfigurationView *sheet = openWizard(Purpose::pricing);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet));
    auto *link = sheet->findChild<BusyButton *>(QStringLiteral("linkButton"));
    ASSERT_NE(link, nullptr);
    // The stand-in answers a validation at once: Retry stands where the
    // run's Cancel stood.
    struct Press {
        const char *tabbedTo;    // the button given the focus first; else Space again
        const char *focusAfter;  // the button with the focus after, by its text
    };
    // Linked, the wizard opens on its second step.
    const Press presses[] = {
        {"Back", "Test Connection Again"},
        {nullptr, "Test Connection Again"},  // the test, its button busy meanwhile
        {"Next", "Validate All Prices"},
        {nullptr, "Retry"},
        {nullptr, "Retry"},
    };
    for (const Press &press : presses) {
        if (press.tabbedTo) {
            QPushButton *button = visibleButton<QPushButton>(sheet, QString::fromLatin1(press.tabbedTo));
            ASSERT_NE(button, nullptr) << press.tabbedTo;
            button->setFocus(Qt::TabFocusReason);
        }
        SCOPED_TRACE(describeWidget(QApplication::focusWidget()).toStdString());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        settleAll();
        waitUntil([&] { return !model->priceValidationTask() && !link->isBusy(); });
        settleAll();
        ASSERT_TRUE(sheet->isVisible()) << "Space closed the wizard";
        QWidget *expected = visibleButton<QPushButton>(sheet, QString::fromLatin1(press.focusAfter));
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(QApplication::focusWidget(), expected)
            << "the focus is on " << describeWidget(QApplication::focusWidget()).toStdString();
    }
}
