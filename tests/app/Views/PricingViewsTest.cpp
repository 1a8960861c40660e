// The price mode and its sheets in the real main window, and the App Store
// Connect wizard's steps.
#include "PricingWindowFixture.h"
#include "PaintedContrast.h"
#include "PaintedText.h"
#include "ViewCheck.h"

#include "Settings/AppStoreConnectConfigurationView.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/MainWindow.h"
#include "Widgets/BusyButton.h"
#include "Widgets/Screenshot.h"
#include "Widgets/Theme.h"

#include <QMessageBox>
#include <QScrollArea>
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
    ASSERT_NO_FATAL_FAILURE(openValidatedSubscriptionPlan());
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    checkView(window.get(), QStringLiteral("price mode"), QStringLiteral("validated plan"));
    {
        // The final price the plan gives is a value the user reads, quieter
        // than one set by hand but never faint.
        PricingTableView *table = view->priceTable();
        ASSERT_NE(table, nullptr);
        Theme &theme = Theme::shared();
        const qreal fontSize = theme.baseFontSize();
        for (const char *scheme : {"light", "dark"}) {
            theme.apply(QString::fromLatin1(scheme), fontSize);
            settleAll();
            QList<ContrastReading> readings;
            auditPaintedContrast(window.get(), &readings);
            int read = 0;
            for (int r = 0; r < table->model()->rowCount(); ++r) {
                const QRect cell = table->visualRect(table->model()->index(r, PricingTableModel::finalPrice));
                const QRect shown(table->viewport()->mapTo(window.get(), cell.topLeft()), cell.size());
                for (const ContrastReading &reading : std::as_const(readings)) {
                    if (!shown.contains(reading.box.center())) {
                        continue;
                    }
                    ++read;
                    EXPECT_FALSE(reading.faint) << scheme << ": " << reading.text.toStdString();
                    EXPECT_GE(reading.ratio, 4.5) << scheme << ": " << reading.text.toStdString();
                }
            }
            EXPECT_GT(read, 0) << scheme << ": no final price read";
        }
        theme.apply(QStringLiteral("light"), fontSize);
        settleAll();
    }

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
        // Only a status too long for its column gives way, with "…" (its
        // tool tip reads it whole).
        int statuses = 0;
        for (const PaintedText &painted : readPaintedTexts(table)) {
            EXPECT_TRUE(!painted.text.endsWith(u'\u2026')
                        || QStringLiteral("Needs Apple validation").startsWith(painted.text.chopped(1)))
                << painted.text.toStdString();
            statuses += painted.text.startsWith(QStringLiteral("Needs Apple")) ? 1 : 0;
        }
        EXPECT_EQ(statuses, 3) << "each status reads beside its symbol";
    }
}

// The base price field reads as the price the plan holds, whole, once it
// lets go of the focus: the widest prices with and without cents, beside
// the short name of the app's own price and the longer one of a
// subscription, and after a price refused as too high or unreadable (which
// stays until it is corrected, its line saying why).
TEST_F(PricingViewsTest, PriceModeWithTheWidestBasePrices)
{
    enum class Typed { nothing, returnPressed, planButton };
    const struct {
        const char *state;
        bool subscription;
        const char *plan;
        const char *typed;
        Typed how;
    } cases[] = {
        {"app price at 9999.99", false, "9999.99", "", Typed::nothing},
        {"subscription at 9999.99", true, "9999.99", "", Typed::nothing},
        {"app price at 10000", false, "10000", "", Typed::nothing},
        {"refused 1000000", true, "9999.99", "1000000", Typed::returnPressed},
        {"refused 12.5.3", false, "1000.01", "12.5.3", Typed::planButton},
    };
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto *view = openActivePricing();
    ASSERT_NE(view, nullptr);
    QLineEdit *field = view->basePriceField();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.state);
        const auto kind = c.subscription ? PricingTargetKind::subscription : PricingTargetKind::appPurchase;
        for (const PricingTarget &target : model->pricingTargets()) {
            if (target.kind == kind) {
                run(model->selectPricingTargetAsync(target.id));
                break;
            }
        }
        run(model->recalculatePricingPlanAsync(dec(c.plan)));
        model->clearErrorMessage();
        settleAll();
        ASSERT_EQ(view->basePrice(), QString::fromLatin1(c.plan));
        if (c.how != Typed::nothing) {
            field->setFocus(Qt::TabFocusReason);
            field->selectAll();
            QTest::keyClicks(field, QString::fromLatin1(c.typed));
            if (c.how == Typed::returnPressed) {
                QTest::keyClick(field, Qt::Key_Return);
            } else {
                click(view->planButton());
            }
            settleAll();
            EXPECT_FALSE(view->basePriceRefusal().isEmpty()) << "the price is refused";
            EXPECT_TRUE(ModalSeam::openMessageBoxes().isEmpty()) << "a refusal takes no alert";
            EXPECT_FALSE(model->errorMessage().has_value());
            // The refused text waits in the field to be corrected, leaving
            // the field too, its line saying why; the plan keeps its price.
            EXPECT_TRUE(field->hasFocus());
            EXPECT_EQ(view->basePrice(), QString::fromLatin1(c.typed));
            const QString refusal = view->basePriceRefusal();
            QTest::keyClick(field, Qt::Key_Tab);
            settleAll();
            ASSERT_FALSE(field->hasFocus());
            EXPECT_EQ(view->basePrice(), QString::fromLatin1(c.typed));
            EXPECT_EQ(view->basePriceRefusal(), refusal);
            EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec(c.plan));
            view->setBasePrice(QString::fromLatin1(c.plan));
            settleAll();
        }
        checkView(window.get(), QStringLiteral("price mode"), QString::fromLatin1(c.state),
                  {{field, QString::fromLatin1(c.plan)}});
    }
}

// Every price's override field reads as the price it holds, whole, beside
// its reset button, at the window's smallest and default sizes: overrides a
// digit wider than the widest price the plan calculates, in each currency.
TEST_F(PricingViewsTest, PriceModeWithTheWidestOverrides)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    run(model->recalculatePricingPlanAsync(dec("9999.99")));
    const struct {
        const char *territory;
        const char *override;
    } overrides[] = {{"DEU", "99999.99"}, {"JPN", "9999999"}, {"USA", "99999.99"}};
    for (const auto &o : overrides) {
        run(model->setOverridePriceAsync(row(o.territory).id, dec(o.override)));
    }
    model->clearErrorMessage();
    openWindow();
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    PricingTableView *table = view->priceTable();
    QList<HeldValue> held{{view->basePriceField(), QStringLiteral("9999.99")}};
    for (int at = 0; at < table->priceModel()->rowCount(); ++at) {
        const LocalizedPrice &price = table->priceModel()->price(at);
        ASSERT_TRUE(price.overridePrice.has_value()) << price.appleTerritoryID.toStdString();
        const QModelIndex cell = table->priceModel()->index(at, PricingTableModel::finalPrice);
        held.append({table->viewport(), price.overridePrice->toString(), [table, cell] { return table->visualRect(cell); }});
    }
    checkView(window.get(), QStringLiteral("price mode"), QStringLiteral("widest overrides"), held);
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
    // Linked, back on its first step: the app's rows and the subscriptions'
    // section below the button, all in the sheet at its own size.
    openWizard(Purpose::pricing);
    click(visibleButton(wizard.get(), QStringLiteral("Back")));
    settleAll();
    ASSERT_TRUE(showsText(wizard.get(), QStringLiteral("App linked")));
    ASSERT_EQ(wizard->size(), QSize(640, 500));
    checkView(nullptr, wizard.get(), QStringLiteral("wizard"), QStringLiteral("app linked"));
    {
        // What the step holds last is in reach: scrolled to its end, the
        // subscriptions' button and count read whole.
        auto *scroll = wizard->findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settleAll();
        saveScreenshot(wizard.get(), QStringLiteral(OBREL_SCREENSHOT_DIR), QStringLiteral("views"),
                       QStringLiteral("wizard-app-linked-scrolled-to-its-end"));
        const QRect shown(scroll->viewport()->mapToGlobal(QPoint(0, 0)), scroll->viewport()->size());
        for (const char *name : {"syncButton", "subscriptionCount"}) {
            auto *widget = wizard->findChild<QWidget *>(QString::fromLatin1(name));
            ASSERT_NE(widget, nullptr) << name;
            EXPECT_TRUE(widget->isVisible()) << name;
            EXPECT_TRUE(shown.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size())))
                << name << " lies out of reach";
        }
    }
    wizard.reset();
    {
        // Over the window at its default size the sheet grows to hold the
        // step: the subscriptions' section shows without scrolling.
        window->resize(defaultWindowSize);
        AppStoreConnectConfigurationView over(model.get(), *model->selectedApp(), std::nullopt, Purpose::pricing,
                                              window.get());
        over.show();
        settleAll();
        click(visibleButton(&over, QStringLiteral("Back")));
        settleAll();
        auto *scroll = over.findChild<QScrollArea *>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_EQ(over.width(), 640);
        EXPECT_GT(over.height(), 500);
        EXPECT_LE(over.height(), window->height());
        EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);
        checkView(window.get(), &over, QStringLiteral("wizard"), QStringLiteral("app linked over the window"));
    }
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
