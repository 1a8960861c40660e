#include "EndToEndFixture.h"

#include "Model/Json.h"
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
    // The assignment inside the condition both ends the wait and keeps the pointer that the rest
    // of the test works with; the later waits for sheets do the same.
    waitUntil([&] { return (view = window->findChild<PriceLocalizeView *>()) != nullptr; });
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_FALSE(view->publishButton()->isEnabled());
    shot(QStringLiteral("empty"));

    // A plan from 4.99 US dollars: one row per country of the backend's dataset.
    QLineEdit *basePrice = view->basePriceField();
    basePrice->setFocus();
    // Ctrl+A selects what the field already holds, so the typed 4.99 replaces it instead of being
    // added to it.
    QTest::keyClick(basePrice, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(basePrice, QStringLiteral("4.99"));
    click(visibleButton(view, QStringLiteral("Generate Prices")));
    // Waits for the view as well as the model, since the next lines read the rows through the
    // view's table.
    waitUntil([&] { return !view->showsEmptyState() && model()->pricingPlan().has_value(); });
    PricingTableModel *table = view->priceTable()->priceModel();
    EXPECT_EQ(table->rowCount(), 12);
    // Finds a row by territory, so the checks below don't depend on the order of the table. It
    // returns -1 when no row matches, and inside this test it hides the rowOf that the keyword
    // tests call with a keyword's text.
    const auto rowOf = [&](const char *territory) {
        for (int row = 0; row < table->rowCount(); ++row) {
            if (table->prices()[row].appleTerritoryID == QLatin1String(territory)) {
                return row;
            }
        }
        return -1;
    };
    // Looks the row up and reads the cell anew on each call, so the same lambda shows the status
    // before the wizard has run and after it.
    const auto cell = [&](const char *territory, int column) {
        return table->index(rowOf(territory), column).data().toString();
    };
    // The United States is the base of the plan, so its calculated price is the amount typed,
    // unchanged.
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
    waitForPriceValidation();
    EXPECT_FALSE(model()->errorMessage());
    shot(QStringLiteral("validated"), wizard);
    click(visibleButton(wizard, QStringLiteral("Close")));
    // The wizard has to be closed before the test goes on to the plan and the publish button in
    // the view behind it.
    waitUntil([&] { return !view->isConfiguring(); });
    EXPECT_EQ(standIn.refusedTokens, 0);
    // The price points came page by page, each territory in its own currency.
    qsizetype pages = 0;
    // Only requests with a cursor are counted, which are those for a page after the first. A count
    // above zero therefore shows that the paging was followed.
    for (const RecordedRequest &request : standIn.appStoreConnect.requests()) {
        if (request.path().endsWith(QStringLiteral("/appPricePoints")) && request.url.query().contains(QStringLiteral("cursor"))) {
            ++pages;
        }
    }
    EXPECT_GT(pages, 0);
    // One run covers the whole validation: twelve prices, but a single row here.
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
    // Read before publishing, because the sheet may be gone afterwards. The number is compared
    // below with the prices in the schedule and with the items of the run.
    const qsizetype selected = sheet->selectedPrices().size();
    EXPECT_GT(selected, 1);
    shot(QStringLiteral("publish-sheet"), sheet);
    // The answer is queued before the click, because the click is what brings up the question.
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    QTest::mouseClick(sheet->publishButton(), Qt::LeftButton);
    waitUntil([&] { return standIn.publishedPriceSchedules.size() == 1 && !model()->isPublishingPrices(); });
    EXPECT_FALSE(model()->errorMessage());
    // The picture falls back to the main window if the sheet has closed. The cast gives both
    // branches of the conditional a common type.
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

// A subscription's prices go to App Store Connect one territory at a time:
// one territory fails, the others are published, and resuming sends the
// failed one again.
TEST_F(EndToEnd, SubscriptionPrices)
{
    road = QStringLiteral("subscription-prices");
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    QWidget *settings = saveStoreConnectKey();
    ASSERT_NE(settings, nullptr);
    settings->close();

    chooseMode(QStringLiteral("Dazod Aviraruz"));
    PriceLocalizeView *view = nullptr;
    waitUntil([&] { return (view = window->findChild<PriceLocalizeView *>()) != nullptr; });

    // Linking brings the app's subscriptions; the monthly plan is picked.
    click(view->configureButton());
    AppStoreConnectConfigurationView *wizard = linkInWizard(view);
    ASSERT_NE(wizard, nullptr);
    click(visibleButton(wizard, QStringLiteral("Close")));
    waitUntil([&] { return !view->isConfiguring(); });
    // A closed wizard doesn't prove that the subscriptions are stored, so the wait asks the
    // database for all three.
    waitUntil([&] { return count("SELECT COUNT(*) FROM pricing_targets WHERE kind = 'subscription'") == 3; });
    QAction *monthly = nullptr;
    waitUntil([&] {
        // The menu's actions are read again on each pass, as the entry may appear only after the
        // rows are stored. Matching the start of the text leaves room for anything shown after the
        // name.
        for (QAction *action : view->targetMenuButton()->menu()->actions()) {
            if (action->text().startsWith(QStringLiteral("Pro Monthly"))) {
                monthly = action;
            }
        }
        return monthly != nullptr;
    });
    monthly->trigger();
    // The plan below must be generated for the subscription, so the test waits until the model
    // reports both the kind and the name before it enters a price.
    waitUntil([&] {
        const auto target = model()->selectedPricingTarget();
        return target && target->kind == PricingTargetKind::subscription && target->name == QStringLiteral("Pro Monthly");
    });

    QLineEdit *basePrice = view->basePriceField();
    basePrice->setFocus();
    QTest::keyClick(basePrice, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(basePrice, QStringLiteral("4.99"));
    click(visibleButton(view, QStringLiteral("Generate Prices")));
    waitUntil([&] { return model()->pricingPlan().has_value() && !view->showsEmptyState(); });
    shot(QStringLiteral("plan"));

    // Every price checked against the subscription's own ladder.
    click(view->configureButton());
    // The pointer still holds the wizard from the linking step. It is cleared and looked up again,
    // since opening the wizard a second time need not give the same object.
    wizard = nullptr;
    waitUntil([&] { return (wizard = view->findChild<AppStoreConnectConfigurationView *>()) && wizard->isVisible(); });
    click(visibleButton(wizard, QStringLiteral("Validate All Prices")));
    waitForPriceValidation();
    EXPECT_FALSE(model()->errorMessage());
    shot(QStringLiteral("validated"), wizard);
    click(visibleButton(wizard, QStringLiteral("Close")));
    waitUntil([&] { return !view->isConfiguring(); });
    qsizetype ladderPages = 0;
    for (const RecordedRequest &request : standIn.appStoreConnect.requests()) {
        // The exact path counts only this subscription's price points, not those of the app or of
        // the other two subscriptions.
        if (request.path() == QLatin1String("/v1/subscriptions/sub-monthly/pricePoints")) {
            ++ladderPages;
        }
    }
    // Two pages for each of 12 territories make at least 24 requests.
    EXPECT_GE(ladderPages, 2 * 12) << "several pages of 200 per territory";

    // Germany fails on the first attempt.
    standIn.subscriptionPriceFaults.insert(
        QStringLiteral("DEU"),
        asc::error(500, "UNEXPECTED_ERROR", QStringLiteral("An unexpected error occurred."),
                   QStringLiteral("An unexpected error occurred on the server side. If this issue continues, contact us "
                                  "at https://developer.apple.com/contact/.")));
    ASSERT_TRUE(view->publishButton()->isEnabled()) << view->publishButton()->toolTip().toStdString();
    click(view->publishButton());
    PricePublishView *sheet = nullptr;
    waitUntil([&] { return (sheet = view->publishSheet()) != nullptr && sheet->isVisible(); });
    // This choice is read back at the end as preserveCurrentPrice in each body sent.
    choose(sheet->policyPicker(), QStringLiteral("Preserve current prices"));
    const qsizetype selected = sheet->selectedPrices().size();
    // With at least three prices selected, one failure still leaves two or more published, so the
    // run is truly partial.
    ASSERT_GT(selected, 2);
    shot(QStringLiteral("publish-sheet"), sheet);
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    QTest::mouseClick(sheet->publishButton(), Qt::LeftButton);
    // The refused price never joins the published list: with 12 selected, 11 arrive. Waiting for
    // the full number here would not end.
    waitUntil([&] { return standIn.publishedSubscriptionPrices.size() == selected - 1 && !model()->isPublishingPrices(); });
    // Said once, on the sheet's line: no alert over the sheet says it again.
    drainEvents();
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(model()->errorMessage());
    // Only the end of the line is compared, so the wording before it is free. The two texts of the
    // fault are joined with a colon, which gives the ".: " in the middle.
    EXPECT_TRUE(sheet->runSummaryLabel()->text().endsWith(
        QStringLiteral("Apple rejected the price schedule (HTTP 500): An unexpected error occurred.: An unexpected "
                       "error occurred on the server side. If this issue continues, contact us at "
                       "https://developer.apple.com/contact/.")))
        << sheet->runSummaryLabel()->text().toStdString();
    EXPECT_EQ(standIn.publishedSubscriptionPrices.size(), selected - 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM target_price_publish_runs WHERE status = 'partial'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_publish_run_items WHERE status = 'failed' AND territory_id = 'DEU'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM price_publish_run_items WHERE status = 'succeeded'"), selected - 1);
    shot(QStringLiteral("partial"), view->publishSheet() ? static_cast<QWidget *>(view->publishSheet()) : window);
    // Closed, the sheet is gone; opened again, it offers what is unresolved.
    ASSERT_NE(view->publishSheet(), nullptr);
    click(view->publishSheet()->closeButton());
    // Waiting for the old sheet to go keeps the next wait from finding it again and taking it for
    // the new one.
    waitUntil([&] { return view->publishSheet() == nullptr; });

    // Resuming sends Germany alone: each subscription price is a request of
    // its own, and the United States price is already live.
    click(view->publishButton());
    waitUntil([&] { return (sheet = view->publishSheet()) != nullptr && sheet->isVisible(); });
    ASSERT_TRUE(sheet->canResume());
    EXPECT_EQ(sheet->publishButton()->text(), QStringLiteral("Resume 1 Territories"));
    QStringList resumed;
    for (const LocalizedPrice &price : sheet->selectedPrices()) {
        resumed << price.appleTerritoryID;
    }
    resumed.sort();
    // The sheet has already narrowed its selection to the failed territory; the test picks nothing
    // itself.
    EXPECT_EQ(resumed, QStringList{QStringLiteral("DEU")});
    shot(QStringLiteral("resume-sheet"), sheet);
    ModalSeam::answerNext(QStringLiteral("Publish to Apple"));
    QTest::mouseClick(sheet->publishButton(), Qt::LeftButton);
    // The list still holds the first attempt's prices, so the one resent brings it from selected -
    // 1 to selected, 11 to 12 in the example above. Nothing removed Germany's fault in between: it
    // serves one attempt only.
    waitUntil([&] { return standIn.publishedSubscriptionPrices.size() == selected && !model()->isPublishingPrices(); });
    EXPECT_FALSE(model()->errorMessage());
    EXPECT_EQ(alert(), nullptr);
    // Only succeeded runs are counted, so this holds whether the partial run was updated or a
    // second one was added.
    EXPECT_EQ(count("SELECT COUNT(*) FROM target_price_publish_runs WHERE status = 'succeeded'"), 1);
    shot(QStringLiteral("resumed"), view->publishSheet() ? static_cast<QWidget *>(view->publishSheet()) : window);

    // What App Store Connect received: each price on the subscription, from
    // the day chosen, keeping existing subscribers at their price.
    QStringList territories;
    for (const Json &body : standIn.publishedSubscriptionPrices) {
        EXPECT_EQ(body["data"]["relationships"]["subscription"]["data"]["id"], "sub-monthly");
        EXPECT_EQ(body["data"]["attributes"]["preserveCurrentPrice"], true);
        const QString point = QString::fromStdString(body["data"]["relationships"]["subscriptionPricePoint"]["data"]["id"].get<std::string>());
        // The body doesn't name the territory in plain text. The price point's ID is base64 over a
        // small JSON object, and its "t" field gives the territory.
        territories << QString::fromStdString(Json::parse(QByteArray::fromBase64(point.toLatin1()).toStdString())["t"].get<std::string>());
    }
    // Germany appears once because its failed attempt was not recorded as published, and the
    // United States once because the resume didn't send it again.
    EXPECT_EQ(territories.count(QStringLiteral("DEU")), 1);
    EXPECT_EQ(territories.count(QStringLiteral("USA")), 1);
    EXPECT_EQ(territories.size(), selected);
    EXPECT_EQ(standIn.refusedTokens, 0);
    // The error set up for Germany doesn't count as a fault here, so zero is expected even in this
    // run.
    EXPECT_EQ(standIn.faults, 0);
}
