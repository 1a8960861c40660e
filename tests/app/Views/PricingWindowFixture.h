#pragma once

// The price mode in a real main window, the App Store Connect wizard and the
// settings window, closed again after each test.
#include "../Pricing/PricingTestSupport.h"
#include "ViewCheck.h"

#include "Settings/AppStoreConnectConfigurationView.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/MainWindow.h"

#include <QMessageBox>

namespace obrel::test {

class PricingWindowTest : public PricingViewTest {
protected:
    void TearDown() override
    {
        for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
            box->close();
        }
        delete settingsWindow();
        wizard.reset();
        window.reset();
        drainEvents();
        ModalSeam::reset();
        PricingViewTest::TearDown();
    }

    MainWindow *openWindow()
    {
        window = std::make_unique<MainWindow>(model.get());
        window->resize(defaultWindowSize);
        window->show();
        settleAll();
        return window.get();
    }

    // The window open and active, in the price mode; its price view.
    PriceLocalizeView *openActivePricing()
    {
        openWindow();
        window->activateWindow();
        if (!QTest::qWaitForWindowActive(window.get(), int(hungAfter.count()))) {
            ADD_FAILURE() << "the window never became active";
            return nullptr;
        }
        return window->findChild<PriceLocalizeView *>();
    }

    // A linked app's subscription with a validated plan at 4.99, in the window.
    void openValidatedSubscriptionPlan()
    {
        ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
        run(model->selectPricingTargetAsync(subscriptionTarget().id));
        run(model->recalculatePricingPlanAsync(dec("4.99")));
        run(model->validatePricesAsync(std::nullopt));
        model->clearErrorMessage();
        openWindow();
    }

    AppStoreConnectConfigurationView *openWizard(AppStoreConnectConfigurationView::Purpose purpose)
    {
        wizard = std::make_unique<AppStoreConnectConfigurationView>(model.get(), *model->selectedApp(), std::nullopt,
                                                                    purpose);
        wizard->show();
        settleAll();
        return wizard.get();
    }

    std::unique_ptr<MainWindow> window;
    std::unique_ptr<AppStoreConnectConfigurationView> wizard;
};

} // namespace obrel::test
