// The price mode and its sheets in the real main window, and the App Store
// Connect wizard's steps.
#include "PricingWindowFixture.h"
#include "PaintedText.h"
#include "ViewCheck.h"

#include "Settings/AppStoreConnectConfigurationView.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/MainWindow.h"
#include "Widgets/BusyButton.h"

#include <QMessageBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

using namespace obrel;
using namespace obrel::test;

namespace {

class PricingViewsTest : public PricingWindowTest {};

} // namespace

TEST_F(PricingViewsTest, PriceModeWithAPlanAndThePublishSheetAfterAPartialRun)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    run(model->validatePricesAsync(std::nullopt));
    model->clearErrorMessage();
    openWindow();
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    checkView(window.get(), QStringLiteral("price mode"), QStringLiteral("validated plan"));

    subscriptionPriceReplies.insert(
        row("DEU").applePricePointID.value(),
        StubResponse::json(R"({"errors":[{"title":"Invalid","detail":"A price change for this subscription is already )"
                           R"(scheduled to take effect in this territory on the same date, so this duplicate schedule )"
                           R"(was refused; remove it in App Store Connect, then resume."}]})",
                           409));
    click(view->publishButton());
    settleAll();
    PricePublishView *sheet = view->publishSheet();
    ASSERT_NE(sheet, nullptr);
    checkView(window.get(), sheet, QStringLiteral("publish sheet"), QStringLiteral("review"));
    sheet->policyPicker()->setCurrentIndex(2);
    Q_EMIT sheet->policyPicker()->activated(2);
    checkView(window.get(), sheet, QStringLiteral("publish sheet"), QStringLiteral("policy chosen"));
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    click(sheet->publishButton());
    settleAll();
    ASSERT_TRUE(model->lastPricePublishRun());
    model->clearErrorMessage();
    settleAll();
    checkView(window.get(), sheet, QStringLiteral("publish sheet"), QStringLiteral("partial run"));
}

// A base price of 10,000 makes the amount columns their widest: at the
// window's smallest the table still fits its pane, and a status that does
// not fit whole gives way to its symbol rather than being cut.
TEST_F(PricingViewsTest, PriceModeWithALargeBasePriceNotValidated)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    run(model->recalculatePricingPlanAsync(dec("10000")));
    model->clearErrorMessage();
    openWindow();
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    checkView(window.get(), QStringLiteral("price mode"), QStringLiteral("base 10000 not validated"));
    PricingTableView *table = view->priceTable();
    for (const QSize size : {minimumWindowSize, defaultWindowSize}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        settleAll();
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0) << "the table scrolls sideways";
        EXPECT_LE(table->horizontalHeader()->length(), table->viewport()->width());
        for (const PaintedText &painted : readPaintedTexts(table)) {
            EXPECT_FALSE(painted.text.endsWith(u'\u2026')) << painted.text.toStdString();
        }
    }
}

// The base price field shows the whole price once it lets go of the focus:
// the highest with cents the plan holds, and a price refused as too high
// that stays in the field to be corrected.
TEST_F(PricingViewsTest, PriceModeWithTheWidestBasePrices)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    run(model->recalculatePricingPlanAsync(dec("9999.99")));
    model->clearErrorMessage();
    openWindow();
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->basePrice(), "9999.99");
    checkView(window.get(), QStringLiteral("price mode"), QStringLiteral("base 9999.99"));

    QLineEdit *field = view->basePriceField();
    field->setFocus(Qt::TabFocusReason);
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("1000000"));
    QTest::keyClick(field, Qt::Key_Return);
    settleAll();
    ASSERT_TRUE(model->errorMessage().has_value()) << "the price is refused";
    for (QMessageBox *box : ModalSeam::openMessageBoxes()) {
        box->close();
    }
    model->clearErrorMessage();
    field->clearFocus();
    settleAll();
    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("9999.99"));
    EXPECT_EQ(view->basePrice(), "1000000");
    checkView(window.get(), QStringLiteral("price mode"), QStringLiteral("refused 1000000"));
}

TEST_F(PricingViewsTest, EveryWizardStep)
{
    using Purpose = AppStoreConnectConfigurationView::Purpose;
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    openWindow();
    checkView(nullptr, openWizard(Purpose::appStorePage), QStringLiteral("wizard"), QStringLiteral("missing credentials"));
    wizard.reset();

    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
    checkView(nullptr, openWizard(Purpose::pricing), QStringLiteral("wizard"), QStringLiteral("app link"));
    wizard.reset();

    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
    ASSERT_TRUE(run(model->linkSelectedAppAsync()));
    run(model->refreshPurchasingPowerRatesAsync());
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    model->clearErrorMessage();
    checkView(nullptr, openWizard(Purpose::pricing), QStringLiteral("wizard"), QStringLiteral("price validation"));
    run(model->validatePricesAsync(std::nullopt));
    model->clearErrorMessage();
    settleAll();
    checkView(nullptr, wizard.get(), QStringLiteral("wizard"), QStringLiteral("price validation finished"));
    wizard.reset();
    checkView(nullptr, openWizard(Purpose::appStorePage), QStringLiteral("wizard"), QStringLiteral("app store page"));
}

// A long app name, and an effective date whose day has two digits (the C
// locale writes it "15 Mar 2025").
TEST_F(PricingViewsTest, PublishSheetWithALongAppNameAndATwoDigitDay)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(
        QStringLiteral("Photo Lab Pro: RAW Editor, Film Filters & Collage Maker for Creators"),
        QString::fromLatin1(bundleID))));
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    run(model->validatePricesAsync(std::nullopt));
    model->clearErrorMessage();
    clock.setNow(QDateTime(QDate(2025, 3, 13), QTime(5, 6, 7), Qt::UTC));
    openWindow();
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    click(view->publishButton());
    settleAll();
    PricePublishView *sheet = view->publishSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->effectiveDate().day(), 15);
    checkView(window.get(), sheet, QStringLiteral("publish sheet"), QStringLiteral("long names, two-digit date"));
}

// Both settings panes with what they hold once credentials are saved: the
// red Disconnect buttons among them.
TEST_F(PricingViewsTest, SettingsWithSavedCredentials)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->saveOpenAIKeyAsync(QStringLiteral("sk-test-key-0001"), OpenAIModel(QStringLiteral("gpt-5.4-mini"))));
    ASSERT_TRUE(model->openAIConnection());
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
        checkView(nullptr, settings, QStringLiteral("settings"), tabs->tabText(i) + QStringLiteral(", saved credentials"));
    }
    delete settings;
    drainEvents();
}
