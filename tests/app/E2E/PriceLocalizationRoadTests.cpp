#include "EndToEndFixture.h"

#include "Pricing/PriceLocalizeView.h"
#include "Pricing/PricePublishView.h"
#include "Pricing/PricingTable.h"
#include "Widgets/BusyButton.h"

#include <QTableView>

using namespace obrel;
using namespace obrel::test;

// The app's price localized by purchasing power: the App Store Connect key
// saved in settings, a plan computed from a US price, the app linked and
// every price validated in the wizard, and the schedule published.
TEST_F(EndToEnd, PriceLocalization)
{
    road = QStringLiteral("pricing");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    QWidget *settings = saveStoreConnectKey();
    ASSERT_NE(settings, nullptr);
    settings->close();

    chooseMode(QStringLiteral("Dazod Aviraruz"));
    PriceLocalizeView *view = nullptr;
    waitUntil([&] { return (view = window->findChild<PriceLocalizeView *>()) != nullptr; });
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_FALSE(view->publishButton()->isEnabled());
    shot(QStringLiteral("empty"));

    // A plan from 4.99 US dollars: one row per country of the backend's dataset.
    QLineEdit *basePrice = view->basePriceField();
    basePrice->setFocus();
    QTest::keyClick(basePrice, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(basePrice, QStringLiteral("4.99"));
    click(visibleButton(view, QStringLiteral("Generate Prices")));
    waitUntil([&] { return !view->showsEmptyState() && model()->pricingPlan().has_value(); });
    PricingTableModel *table = view->priceTable()->priceModel();
    EXPECT_EQ(table->rowCount(), 12);
    const auto rowOf = [&](const char *territory) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->prices()[row].appleTerritoryID == QLatin1String(territory)) {
                return row;
            }
        }
        return -1;
    };
    const auto cell = [&](const char *territory, int column) {
        return table->index(rowOf(territory), column).data().toString();
    };
    EXPECT_EQ(cell("USA", PricingTableModel::calculated), QStringLiteral("4.99 USD"));
    EXPECT_EQ(cell("DEU", PricingTableModel::country), QStringLiteral("Germany"));
    EXPECT_EQ(cell("DEU", PricingTableModel::currency), QStringLiteral("EUR"));
    EXPECT_EQ(cell("DEU", PricingTableModel::appleStatus), QStringLiteral("Needs Apple validation"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM target_pricing_plans"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM target_localized_prices"), 12);
    shot(QStringLiteral("plan"));

    // Link and validate every price in the wizard.
    click(view->configureButton());
    AppStoreConnectConfigurationView *wizard = linkInWizard(view);
    ASSERT_NE(wizard, nullptr);
    click(visibleButton(wizard, QStringLiteral("Next")));
    click(visibleButton(wizard, QStringLiteral("Validate All Prices")));
    waitUntil([&] { return model()->lastPriceValidationRun().has_value() && !model()->priceValidationProgress(); }, 60'000);
    EXPECT_FALSE(model()->errorMessage());
    shot(QStringLiteral("validated"), wizard);
    click(visibleButton(wizard, QStringLiteral("Close")));
    waitUntil([&] { return !view->isConfiguring(); });
    EXPECT_EQ(standIn.refusedTokens, 0);
    // The price points came page by page, each territory in its own currency.
    qsizetype pages = 0;
    for (const RecordedRequest &request : standIn.appStoreConnect.requests()) {
        if (request.path().endsWith(QStringLiteral("/appPricePoints")) && request.url.query().contains(QStringLiteral("cursor"))) {
            ++pages;
        }
    }
    EXPECT_GT(pages, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM target_price_validation_runs"), 1);
    // The app's subscriptions came with the link, over two pages of groups.
    EXPECT_EQ(count("SELECT COUNT(*) FROM pricing_targets WHERE kind = 'subscription'"), 3);
    EXPECT_NE(cell("USA", PricingTableModel::appleStatus), QStringLiteral("Needs Apple validation"));
    shot(QStringLiteral("plan-validated"));

    // Publish the schedule.
    ASSERT_TRUE(view->publishButton()->isEnabled()) << view->publishButton()->toolTip().toStdString();
    click(view->publishButton());
    PricePublishView *sheet = nullptr;
    waitUntil([&] { return (sheet = view->publishSheet()) != nullptr && sheet->isVisible(); });
    const qsizetype selected = sheet->selectedPrices().size();
    EXPECT_GT(selected, 1);
    shot(QStringLiteral("publish-sheet"), sheet);
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    QTest::mouseClick(sheet->publishButton(), Qt::LeftButton);
    waitUntil([&] { return standIn.publishedPriceSchedules.size() == 1 && !model()->isPublishingPrices(); }, 30'000);
    EXPECT_FALSE(model()->errorMessage());
    shot(QStringLiteral("published"), view->publishSheet() ? static_cast<QWidget *>(view->publishSheet()) : window);

    // What App Store Connect received: the app, the United States as base,
    // one manual price per selected country.
    const Json &schedule = standIn.publishedPriceSchedules.first();
    EXPECT_EQ(schedule["data"]["relationships"]["app"]["data"]["id"], standIn.page.appID.toStdString());
    EXPECT_EQ(schedule["data"]["relationships"]["baseTerritory"]["data"]["id"], "USA");
    EXPECT_EQ(qsizetype(schedule["data"]["relationships"]["manualPrices"]["data"].size()), selected);
    EXPECT_EQ(count("SELECT COUNT(*) FROM target_price_publish_runs"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_publish_run_items"), selected);
}
