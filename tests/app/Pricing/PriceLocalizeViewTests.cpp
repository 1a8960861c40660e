#include "PricingTestSupport.h"

#include <QScopeGuard>

#include "AppModel/UserChanges.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Widgets/BusyButton.h"
#include "Widgets/ThemedLabel.h"
#include "Widgets/WriteWaitNotice.h"
#include "Workspace/AppWorkspaceView.h"
#include "WidgetQueries.h"

#include <SQLiteCpp/Database.h>

#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <QToolTip>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

// Said on the field's line, naming it; never in an alert.
const QString invalidBasePrice = QStringLiteral("US base price: Enter a valid US price greater than or equal to zero.");
const QString baseAboveTheHighestPrice = QStringLiteral(
    "US base price: Enter a US price no higher than 10,000, obrel\u2019s own limit until prices are validated with App "
    "Store Connect.");

} // namespace

TEST_F(PricingViewTest, TheWorkspaceShowsThePriceViewInPriceMode)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    AppWorkspaceView workspace(model.get());
    workspace.resize(1280, 720);
    workspace.show();
    settleAll();
    auto *view = qobject_cast<PriceLocalizeView *>(workspace.content());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->app().id, model->selectedApp()->id);
    EXPECT_EQ(workspace.findChild<QWidget *>(QStringLiteral("modePlaceholder")), nullptr);
}

TEST_F(PricingViewTest, FromABasePriceToAValidatedPlan)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();

    // No plan yet: the empty state, and "Generate".
    EXPECT_TRUE(view->showsEmptyState());
    EXPECT_EQ(view->planButton()->text(), QStringLiteral("Generate"));
    EXPECT_EQ(view->basePrice(), QStringLiteral("9.99"));
    EXPECT_TRUE(hasVisibleButton(view.get(), QStringLiteral("Generate Prices")));
    EXPECT_TRUE(view->syncButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->publishButton()->isEnabled());
    EXPECT_EQ(view->publishButton()->toolTip(),
              QStringLiteral("Validate the United States and at least one Apple price before publishing."));
    EXPECT_EQ(view->targetMenuTitle(), QStringLiteral("App Price"));
    screenshot(view.get(), "empty-state");

    // What is not a decimal at or above zero is refused, and nothing changes.
    for (const QString &text : {QStringLiteral("abc"), QStringLiteral("-1"), QString(), QStringLiteral("."),
                                QStringLiteral("1,5"), QStringLiteral("2 EUR")}) {
        SCOPED_TRACE(text.toStdString());
        view->setBasePrice(text);
        click(view->planButton());
        settleAll();
        EXPECT_EQ(view->basePriceRefusal(), invalidBasePrice);
        EXPECT_FALSE(model->errorMessage());
        EXPECT_FALSE(model->pricingPlan());
        EXPECT_TRUE(view->showsEmptyState());
    }

    // Return in the field generates; the field then shows the plan's price plainly.
    view->setBasePrice(QString());
    QTest::keyClicks(view->basePriceField(), QStringLiteral("12.50"));
    QTest::keyClick(view->basePriceField(), Qt::Key_Return);
    settleAll();
    ASSERT_TRUE(model->pricingPlan());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("12.5"));
    EXPECT_EQ(view->basePrice(), QStringLiteral("12.5"));
    EXPECT_FALSE(view->showsEmptyState());
    EXPECT_EQ(view->planButton()->text(), QStringLiteral("Recalculate"));

    // Recalculating from 4.99.
    view->setBasePrice(QStringLiteral("4.99"));
    click(view->planButton());
    settleAll();
    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("4.99"));
    EXPECT_EQ(visibleCountries(*view), (QStringList{QStringLiteral("DEU"), QStringLiteral("JPN"), QStringLiteral("USA")}));
    EXPECT_EQ(cardValues(*view), (QStringList{QStringLiteral("3"), QStringLiteral("3"), QStringLiteral("0"),
                                              QStringLiteral("0")}));
    EXPECT_EQ(view->summaryCards()[3]->summary().tint, NamedColor::secondary);
    EXPECT_EQ(view->summaryCards()[1]->summary().detail, QStringLiteral("World Bank 2023"));
    EXPECT_EQ(view->datasetLabel()->text(), QStringLiteral("PA.NUS.PPPC.RF \u00B7 2025.03"));
    EXPECT_EQ(view->datasetLabel()->toolTip(), QStringLiteral("https://data.example.org/ppp"));

    const QUuid germany = shown("DEU").id;
    const QUuid japan = shown("JPN").id;
    const QUuid usa = shown("USA").id;
    EXPECT_EQ(cell(*view, germany, PricingTableModel::country), QStringLiteral("Germany"));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::currency), QStringLiteral("EUR"));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::pppRate), QStringLiteral("0.75"));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::calculated), QStringLiteral("3.74 EUR"));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QString());
    EXPECT_EQ(cell(*view, germany, PricingTableModel::source), QStringLiteral("2023"));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::appleStatus), QStringLiteral("Needs Apple validation"));
    EXPECT_EQ(tooltip(*view, germany, PricingTableModel::appleStatus),
              QStringLiteral("Click to connect App Store Connect and validate this price."));
    EXPECT_EQ(cell(*view, japan, PricingTableModel::pppRate), QStringLiteral("100"));

    // Override one country, with spaces around the amount.
    QLineEdit *field = view->priceTable()->editOverride(germany);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->placeholderText(), QStringLiteral("3.74 EUR"));
    QTest::keyClicks(field, QStringLiteral(" 4.49 "));
    QTest::keyClick(field, Qt::Key_Return);
    settleAll();
    EXPECT_EQ(shown("DEU").overridePrice, dec("4.49"));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QStringLiteral("4.49"));
    EXPECT_EQ(cardValues(*view)[2], QStringLiteral("1"));

    // A row's badge opens the setup for that price only; closing it forgets the price.
    clickInCell(*view, usa, PricingTableModel::appleStatus, [&](const QRect &cellRect) {
        return LocalizedPriceRowDelegate::badgeRect(cellRect, shown("USA"));
    });
    ASSERT_TRUE(view->isConfiguring());
    EXPECT_EQ(view->validationTargetID(), usa);
    ASSERT_TRUE(view->configurationSheet()->targetedPrice());
    EXPECT_EQ(view->configurationSheet()->targetedPrice()->id, usa);
    view->configurationSheet()->reject();
    settleAll();
    EXPECT_FALSE(view->isConfiguring());
    EXPECT_FALSE(view->validationTargetID());
    click(view->configureButton());
    ASSERT_TRUE(view->isConfiguring());
    EXPECT_FALSE(view->validationTargetID());
    view->configurationSheet()->reject();
    settleAll();

    // Validated with Apple: badges, tooltips and the Publish button follow.
    run(model->validatePricesAsync(std::nullopt));
    settleAll();
    model->clearErrorMessage();
    EXPECT_EQ(cell(*view, usa, PricingTableModel::appleStatus), QStringLiteral("Apple 4.99 USD"));
    EXPECT_TRUE(tooltip(*view, usa, PricingTableModel::appleStatus).startsWith(QStringLiteral("Validated with Apple on ")));
    EXPECT_EQ(cell(*view, germany, PricingTableModel::appleStatus), QStringLiteral("Apple 4.49 EUR"));
    // Japan's currency differs at Apple: its error is the tooltip.
    EXPECT_EQ(cell(*view, japan, PricingTableModel::appleStatus), QStringLiteral("Needs Apple validation"));
    EXPECT_TRUE(tooltip(*view, japan, PricingTableModel::appleStatus).startsWith(QStringLiteral("Publishing is blocked for JPN")));
    EXPECT_TRUE(view->publishButton()->isEnabled());
    EXPECT_EQ(view->publishButton()->toolTip(),
              QStringLiteral("Review and publish the validated prices to App Store Connect."));
    screenshot(view.get(), "price-mode-light");
    Theme::shared().apply(QStringLiteral("dark"), 13);
    screenshot(view.get(), "price-mode-dark");
    Theme::shared().apply(QStringLiteral("light"), 13);

    // A text that is no price names the row's currency and stores nothing.
    field = view->priceTable()->editOverride(germany);
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("4.4.9"));
    QTest::keyClick(field, Qt::Key_Return);
    settleAll();
    EXPECT_EQ(view->priceTable()->overrideRefusal(), QStringLiteral("Germany: Enter a valid EUR price."));
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(shown("DEU").overridePrice, dec("4.49"));
    // The typed text stays in the open field to be corrected; Escape gives
    // it up, the row showing the stored price.
    EXPECT_TRUE(field->isVisible());
    EXPECT_EQ(field->text(), QStringLiteral("4.4.9"));
    QTest::keyClick(field, Qt::Key_Escape);
    settleAll();
    EXPECT_EQ(view->priceTable()->overrideRefusal(), QString());
    EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QStringLiteral("4.49"));
    // The view's own commit holds a price to what App Store Connect accepts
    // too, reopening the row's field with the text and its line.
    view->commitOverride(germany, QStringLiteral("999999999999"));
    settleAll();
    EXPECT_EQ(shown("DEU").overridePrice, dec("4.49"));
    EXPECT_TRUE(view->priceTable()->overrideRefusal().startsWith(
        QStringLiteral("Germany: Enter a EUR price no higher than ")));
    EXPECT_FALSE(model->errorMessage());
    field = view->priceTable()->editOverride(germany);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("999999999999"));
    QTest::keyClick(field, Qt::Key_Escape);
    settleAll();

    // Search and filter narrow the rows; the cards keep counting the whole plan.
    view->setFilter(PricingFilter::overridden);
    EXPECT_EQ(visibleCountries(*view), QStringList{QStringLiteral("DEU")});
    view->setFilter(PricingFilter::needsValidation);
    EXPECT_EQ(visibleCountries(*view), QStringList{QStringLiteral("JPN")});
    view->setFilter(PricingFilter::all);
    QTest::keyClicks(view->searchField(), QStringLiteral("Us"));
    EXPECT_EQ(visibleCountries(*view), QStringList{QStringLiteral("USA")});
    view->setSearch(QStringLiteral("jp"));
    EXPECT_EQ(visibleCountries(*view), QStringList{QStringLiteral("JPN")});
    view->setSearch(QString());
    EXPECT_EQ(cardValues(*view)[0], QStringLiteral("3"));

    // Resetting the override: back to the calculated price, validation gone.
    clickInCell(*view, germany, PricingTableModel::finalPrice, &LocalizedPriceRowDelegate::resetButtonRect);
    settleAll();
    EXPECT_FALSE(shown("DEU").overridePrice);
    EXPECT_EQ(shown("DEU").mappingStatus, ApplePriceMappingStatus::needsValidation);
    EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QString());
    EXPECT_EQ(cell(*view, germany, PricingTableModel::appleStatus), QStringLiteral("Needs Apple validation"));
    EXPECT_EQ(cardValues(*view)[2], QStringLiteral("0"));
    // The United States price is still validated: publishing stays possible.
    EXPECT_TRUE(view->publishButton()->isEnabled());
}

namespace {

// Germany's override as the file holds it, read apart from the model.
QString storedGermanOverride(const QString &file)
{
    SQLite::Database reader(file.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement select(reader, "SELECT override_price FROM target_localized_prices WHERE apple_territory_id = 'DEU'");
    if (!select.executeStep() || select.getColumn(0).isNull()) {
        return {};
    }
    return QString::fromStdString(select.getColumn(0).getString());
}

} // namespace

// A price typed into a row's Final Price is stored however the field is
// left, as Return stores it, read as the user's locale writes it or as the
// program shows it; Escape gives it up. A text that is no price it takes is
// never stored nor shown in the row as if it were one, however the field is
// left: the field stays open with it and its line, and a quit names it as
// refused, with why. While the field holds a price not stored, a quit asks
// about it.
TEST_F(PricingViewTest, AnOverrideIsStoredHoweverItsFieldIsLeft)
{
    enum class Leave { returnKey, tab, backtab, clickElsewhere, escape, failedWrite };
    struct Case {
        std::string name;
        QLocale locale;
        QString typed;
        Leave leave;
        QString stored;   // on disk afterwards, "" for none
        QString refusal;  // the field stays open with this line; "" when it closes
    };
    const QString notAPrice = QStringLiteral("Germany: Enter a valid EUR price.");
    const QString tooHigh = QStringLiteral(
        "Germany: Enter a EUR price no higher than 7,500, the purchasing-power equal of 10,000 USD (obrel\u2019s own "
        "limit until prices are validated with App Store Connect).");
    QList<Case> cases;
    const std::pair<const char *, Leave> leaves[] = {{"Return", Leave::returnKey},
                                                     {"Tab", Leave::tab},
                                                     {"Shift+Tab", Leave::backtab},
                                                     {"a click elsewhere", Leave::clickElsewhere}};
    for (const auto &[localeName, locale] : {std::pair{"C", QLocale::c()}, {"French", QLocale(QStringLiteral("fr_FR"))},
                                             {"German", QLocale(QStringLiteral("de_DE"))}}) {
        const bool commaDecimal = locale.language() != QLocale::C;
        const struct {
            const char *typed;
            QString stored;
            QString refusal;
        } typings[] = {
            {"5.55", QStringLiteral("5.55"), {}},
            {"5,55", commaDecimal ? QStringLiteral("5.55") : QString(), commaDecimal ? QString() : notAPrice},
            {"5.55 EUR", QStringLiteral("5.55"), {}},
            {"1,234.50", QStringLiteral("1234.5"), {}},
            {"4.4.9", {}, notAPrice},
            {"999999999999", {}, tooHigh},
        };
        for (const auto &typing : typings) {
            for (const auto &[leaveName, leave] : leaves) {
                cases.append({std::string(localeName) + ", " + typing.typed + ", " + leaveName, locale,
                              QString::fromUtf8(typing.typed), leave, typing.stored, typing.refusal});
            }
        }
    }
    cases.append({"Escape", QLocale::c(), QStringLiteral("5.55"), Leave::escape, {}, {}});
    cases.append({"no price, Escape", QLocale::c(), QStringLiteral("4.4.9"), Leave::escape, {}, {}});
    cases.append({"Tab while another program's rule refuses the write", QLocale::c(), QStringLiteral("5.55"),
                  Leave::failedWrite, {}, {}});
    const QLocale before;
    const auto restoreLocale = qScopeGuard([&] { QLocale::setDefault(before); });

    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    std::unique_ptr<PriceLocalizeView> view;
    ASSERT_NO_FATAL_FAILURE(openActiveViewWithPlan(view));
    const QUuid germany = shown("DEU").id;
    const QUuid usa = shown("USA").id;
    const QString unsavedName = QStringLiteral("the price in Germany of ") + model->quotedAppName(app.id);
    PricingTableView *table = view->priceTable();
    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QLocale::setDefault(c.locale);
        run(model->setOverridePriceAsync(germany, std::nullopt));
        settleAll();
        ASSERT_EQ(storedGermanOverride(modelFile()), QString());
        // Opened as the user does, by a click on the field.
        clickInCell(*view, germany, PricingTableModel::finalPrice, [](const QRect &cellRect) {
            return LocalizedPriceRowDelegate::overrideFieldRect(cellRect, false);
        });
        settleAll();
        QPointer<QLineEdit> field = table->editOverride(germany);
        ASSERT_TRUE(field);
        ASSERT_TRUE(field->hasFocus());
        QTest::keyClicks(field, c.typed);
        settleAll();
        // Typed and not stored: a quit now would ask about it.
        EXPECT_EQ(model->userChanges().unsaved(), QStringList{unsavedName});
        if (c.leave == Leave::failedWrite) {
            other.exec("CREATE TRIGGER refuse BEFORE UPDATE ON target_localized_prices "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        }
        switch (c.leave) {
        case Leave::returnKey:
            QTest::keyClick(field, Qt::Key_Return);
            break;
        case Leave::tab:
        case Leave::failedWrite:
            QTest::keyClick(field, Qt::Key_Tab);
            break;
        case Leave::backtab:
            QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
            break;
        case Leave::clickElsewhere:
            clickInCell(*view, usa, PricingTableModel::country, [](const QRect &cellRect) { return cellRect; });
            break;
        case Leave::escape:
            QTest::keyClick(field, Qt::Key_Escape);
            break;
        }
        settleAll();
        if (c.leave == Leave::failedWrite) {
            EXPECT_TRUE(model->errorMessage()) << "the failure is said";
            other.exec("DROP TRIGGER refuse");
            model->clearErrorMessage();
        } else {
            EXPECT_FALSE(model->errorMessage());
        }
        EXPECT_EQ(storedGermanOverride(modelFile()), c.stored);
        EXPECT_EQ(shown("DEU").overridePrice, c.stored.isEmpty() ? std::nullopt : Decimal::parse(c.stored));
        // The row shows what is stored, never a refused or unstored text.
        EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), c.stored);
        EXPECT_EQ(cardValues(*view)[2], c.stored.isEmpty() ? QStringLiteral("0") : QStringLiteral("1"));
        if (c.refusal.isEmpty()) {
            EXPECT_FALSE(field && field->isVisible()) << "the field closed";
            EXPECT_EQ(table->overrideRefusal(), QString());
            EXPECT_TRUE(model->userChanges().unsaved().isEmpty());
            continue;
        }
        // Refused: still open as typed, its line saying why, and a quit names it.
        EXPECT_TRUE(field && field->isVisible()) << "the field stays open";
        EXPECT_EQ(field ? field->text() : QString(), c.typed);
        EXPECT_EQ(table->overrideRefusal(), c.refusal);
        QStringList sentences;
        EXPECT_EQ(model->userChanges().unsaved(&sentences), QStringList{unsavedName});
        EXPECT_EQ(sentences, QStringList{QStringLiteral("Your edits to ") + unsavedName + QStringLiteral(" were refused: ")
                                         + c.refusal.mid(QStringLiteral("Germany: ").size())});
        if (c.leave == Leave::tab || c.leave == Leave::backtab) {
            EXPECT_TRUE(field && field->hasFocus()) << "the keys stay with it";
        }
        // Escape gives it up.
        QTest::keyClick(field, Qt::Key_Escape);
        settleAll();
        EXPECT_FALSE(field && field->isVisible());
        EXPECT_EQ(table->overrideRefusal(), QString());
        EXPECT_TRUE(model->userChanges().unsaved().isEmpty());
        EXPECT_EQ(storedGermanOverride(modelFile()), QString());
        const int at = table->priceModel()->rowOf(germany);
        const QModelIndex index = table->priceModel()->index(at, PricingTableModel::finalPrice);
        EXPECT_EQ(LocalizedPriceRowDelegate::amountShown(table->visualRect(index), PricingTableModel::finalPrice,
                                                         shown("DEU"), index.data().toString()),
                  QStringLiteral("7.49 EUR"))
            << "the calculated price shows again";
    }
    QLocale::setDefault(before);

    // Another window taking the keys (the quit's question, another program)
    // leaves the field open as typed: what a quit asks about is what it would
    // lose, and the field is still there to go on with.
    {
        QPointer<QLineEdit> open = table->editOverride(germany);
        ASSERT_TRUE(open);
        QTest::keyClicks(open, QStringLiteral("6.66"));
        QWidget elsewhere;
        elsewhere.resize(200, 100);
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&elsewhere, int(hungAfter.count())));
        settleAll();
        EXPECT_TRUE(open && open->isVisible());
        EXPECT_EQ(open ? open->text() : QString(), QStringLiteral("6.66"));
        EXPECT_EQ(storedGermanOverride(modelFile()), QString());
        EXPECT_EQ(model->userChanges().unsaved(), QStringList{unsavedName});
        elsewhere.close();
        view->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), int(hungAfter.count())));
        settleAll();
        ASSERT_TRUE(open && open->hasFocus());
        QTest::keyClick(open, Qt::Key_Tab);
        settleAll();
        EXPECT_EQ(storedGermanOverride(modelFile()), QStringLiteral("6.66"));
    }

    // A field passed through without a change stores nothing: a validated
    // price stays validated.
    run(model->setOverridePriceAsync(germany, dec("4.49")));
    run(model->validatePricesAsync(std::nullopt));
    model->clearErrorMessage();
    settleAll();
    ASSERT_EQ(shown("DEU").mappingStatus, ApplePriceMappingStatus::validated);
    QLineEdit *field = table->editOverride(germany);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(), QStringLiteral("4.49"));
    EXPECT_TRUE(model->userChanges().unsaved().isEmpty()) << "nothing typed, nothing to ask about";
    QTest::keyClick(field, Qt::Key_Tab);
    settleAll();
    EXPECT_EQ(shown("DEU").mappingStatus, ApplePriceMappingStatus::validated);
    EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QStringLiteral("4.49"));
}

// Each override's refusal says whose limit it is: App Store Connect's
// highest price point in the country once validation has read its points
// (in the row's currency), else obrel's own purchasing-power bound; the US
// row's own bound is the highest base price, not compared with itself.
TEST_F(PricingViewTest, AnOverridesLimitIsSaidAsWhoseItIs)
{
    pricePoints[QStringLiteral("USA")].second.append(QStringLiteral("9999.99"));
    pricePoints[QStringLiteral("DEU")].second.append(QStringLiteral("11999.99"));
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    std::unique_ptr<PriceLocalizeView> view;
    ASSERT_NO_FATAL_FAILURE(openActiveViewWithPlan(view));
    const QString ownLimit =
        QStringLiteral(", the purchasing-power equal of 10,000 USD (obrel\u2019s own limit until prices are validated "
                       "with App Store Connect).");
    const QString appStoreConnects = QStringLiteral(", the highest price App Store Connect offers in this country.");
    const struct {
        const char *name;
        const char *territory;
        bool validated;  // its price points cached by a validation
        const char *typed;
        QString line;    // said while it is typed; empty: taken
    } cases[] = {
        {"the US row, no price points", "USA", false, "999999999999",
         QStringLiteral("United States: Enter a USD price no higher than 10,000, obrel\u2019s own limit until prices "
                        "are validated with App Store Connect.")},
        {"another row, no price points", "DEU", false, "999999999999",
         QStringLiteral("Germany: Enter a EUR price no higher than 7,500") + ownLimit},
        {"another row, below obrel's limit", "DEU", false, "7500", {}},
        {"the US row, price points", "USA", true, "10000",
         QStringLiteral("United States: Enter a USD price no higher than 9,999.99") + appStoreConnects},
        {"another row, price points", "DEU", true, "999999999999",
         QStringLiteral("Germany: Enter a EUR price no higher than 11,999.99") + appStoreConnects},
        {"another row, past obrel's limit, within App Store Connect's", "DEU", true, "9000", {}},
        {"price points in another currency", "JPN", true, "999999999999",
         QStringLiteral("Japan: Enter a JPY price no higher than 1,000,000") + ownLimit},
    };
    bool validated = false;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.validated && !validated) {
            run(model->validatePricesAsync(std::nullopt));
            model->clearErrorMessage();
            settleAll();
            validated = true;
        }
        const QUuid priceID = shown(c.territory).id;
        QPointer<QLineEdit> field = view->priceTable()->editOverride(priceID);
        ASSERT_TRUE(field);
        field->clear();
        QTest::keyClicks(field, QString::fromLatin1(c.typed));
        settleAll();
        EXPECT_EQ(view->priceTable()->overrideRefusal(), c.line);
        QTest::keyClick(field, Qt::Key_Return);
        settleAll();
        EXPECT_EQ(view->priceTable()->overrideRefusal(), c.line) << "Return says the same";
        EXPECT_EQ(shown(c.territory).overridePrice == dec(c.typed), c.line.isEmpty());
        if (field && field->isVisible()) {
            QTest::keyClick(field, Qt::Key_Escape);
            settleAll();
        }
        run(model->setOverridePriceAsync(priceID, std::nullopt));
        settleAll();
    }
}

TEST_F(PricingViewTest, AtTheWindowsMinimumTheTableKeepsEveryColumn)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    click(view->planButton());
    settleAll();
    ASSERT_TRUE(model->pricingPlan());
    PricingTableView *table = view->priceTable();
    QHeaderView *header = table->horizontalHeader();
    const auto expectColumnsFit = [&](const char *size) {
        SCOPED_TRACE(size);
        // "Apple Status" follows "Source"; the columns fill the table, which
        // never scrolls sideways.
        EXPECT_EQ(header->sectionPosition(PricingTableModel::appleStatus),
                  header->sectionPosition(PricingTableModel::source) + header->sectionSize(PricingTableModel::source));
        EXPECT_EQ(header->length(), table->viewport()->width());
        EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    };
    expectColumnsFit("1280 wide");
    // With room, the status column is wide enough for its badges whole.
    EXPECT_GE(header->sectionSize(PricingTableModel::appleStatus), PricingTableView::statusMinimumWidth());
    EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
    // The detail column of a window at its minimum size.
    view->resize(929, 540);
    settleAll();
    expectColumnsFit("929 wide");
    EXPECT_EQ(header->sectionSize(PricingTableModel::source), 90);
    screenshot(view.get(), "price-mode-minimum");
}

TEST_F(PricingViewTest, LongNamesAndANarrowWindowShortenTextsNeverCutThem)
{
    subscriptionProductID = QStringLiteral("com.example.focus.premium.monthly");
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    settleAll();
    QToolButton *menu = view->targetMenuButton();
    auto *subtitle = view->findChild<ThemedLabel *>(QStringLiteral("pricingTargetSubtitle"));
    auto *chevron = menu->findChild<QWidget *>(QStringLiteral("pricingTargetChevron"));
    ASSERT_NE(subtitle, nullptr);
    ASSERT_NE(chevron, nullptr);
    const auto expectWholeOrElided = [](ThemedLabel *label) {
        const QString shown = label->shownText();
        const std::string what = label->objectName().toStdString() + ": \"" + shown.toStdString() + "\" in "
                                 + std::to_string(label->width());
        EXPECT_TRUE(shown == label->text() || shown.endsWith(QStringLiteral("\u2026"))) << what;
        EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width()) << what;
    };
    const auto expectMenuWhole = [&] {
        EXPECT_TRUE(menu->rect().contains(chevron->geometry()));
        EXPECT_LE(subtitle->geometry().right(), chevron->geometry().left());
        expectWholeOrElided(subtitle);
    };
    auto *wideSubtitle = view->findChild<ThemedLabel *>(QStringLiteral("priceSubtitle"));
    EXPECT_EQ(wideSubtitle->shownText(), wideSubtitle->text()) << "whole where there is room";
    // More than 30 characters: the first 29 and "…".
    const QString full = QStringLiteral("com.example.focus.premium.monthly \u00B7 Monthly");
    EXPECT_EQ(view->targetMenuSubtitle(), full.left(29) + QStringLiteral("\u2026"));
    expectMenuWhole();
    // Where there is room the menu is as wide as that ID, past its usual 174.
    EXPECT_EQ(subtitle->shownText(), subtitle->text());
    EXPECT_GT(menu->width(), 174);

    // At the window's minimum the header's controls keep their sizes, the
    // menu its chevron, and the subtitle gives way with "…".
    view->resize(929, 540);
    settleAll();
    auto *headerSubtitle = view->findChild<ThemedLabel *>(QStringLiteral("priceSubtitle"));
    ASSERT_NE(headerSubtitle, nullptr);
    expectWholeOrElided(headerSubtitle);
    EXPECT_GT(headerSubtitle->width(), 60) << "the subtitle keeps what the controls leave";
    expectMenuWhole();
    // The menu's names give way before the pane's title does.
    for (auto *label : view->findChildren<ThemedLabel *>()) {
        if (label->text() == QStringLiteral("Dazod Aviraruz")) {
            EXPECT_EQ(label->shownText(), label->text());
        }
    }
    for (QPushButton *button : {view->planButton(), view->publishButton()}) {
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        EXPECT_LE(button->mapTo(view.get(), QPoint(button->width(), 0)).x(), view->width());
    }
    screenshot(view.get(), "price-header-minimum");
}

TEST_F(PricingViewTest, TheBasePriceIsReadAsTyped)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    // Typed key by key, as the user would: nothing rewrites the text, and
    // what is not a plain number at or above zero generates nothing.
    for (const QString &typed : {QStringLiteral("-1"), QStringLiteral("9,99"), QStringLiteral("1e3"),
                                 QStringLiteral("12.5.3")}) {
        SCOPED_TRACE(typed.toStdString());
        view->basePriceField()->clear();
        QTest::keyClicks(view->basePriceField(), typed);
        EXPECT_EQ(view->basePrice(), typed);
        QTest::keyClick(view->basePriceField(), Qt::Key_Return);
        settleAll();
        EXPECT_EQ(view->basePriceRefusal(), invalidBasePrice);
        EXPECT_FALSE(model->errorMessage());
        EXPECT_FALSE(model->pricingPlan());
    }
    // Past the highest price App Store Connect accepts: refused, saying so.
    for (const QString &pasted : {u'1' + QString(9999, u'0'), QStringLiteral("1000000"), QStringLiteral("10000.01")}) {
        SCOPED_TRACE(pasted.left(12).toStdString());
        view->basePriceField()->setText(pasted);
        QTest::keyClick(view->basePriceField(), Qt::Key_Return);
        settleAll();
        EXPECT_EQ(view->basePriceRefusal(), baseAboveTheHighestPrice);
        EXPECT_FALSE(model->errorMessage());
        EXPECT_FALSE(model->pricingPlan());
    }
    view->basePriceField()->setText(QStringLiteral("-1000000.5"));
    QTest::keyClick(view->basePriceField(), Qt::Key_Return);
    settleAll();
    EXPECT_EQ(view->basePriceRefusal(), invalidBasePrice);
    EXPECT_FALSE(model->errorMessage());
    view->basePriceField()->setText(QStringLiteral("10000"));
    QTest::keyClick(view->basePriceField(), Qt::Key_Return);
    settleAll();
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(view->basePriceRefusal(), QString());
    ASSERT_TRUE(model->pricingPlan());
    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("10000"));
    view->basePriceField()->clear();
    QTest::keyClicks(view->basePriceField(), QStringLiteral("0"));
    QTest::keyClick(view->basePriceField(), Qt::Key_Return);
    settleAll();
    EXPECT_FALSE(model->errorMessage());
    ASSERT_TRUE(model->pricingPlan());
    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("0"));
}

// A long price scrolls inside the field while it is typed: the field keeps
// its width and the header around it stays where it is; left, the field
// shows the price's first digits and its tool tip the whole price.
TEST_F(PricingViewTest, ALongPriceScrollsInsideTheField)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), int(hungAfter.count())));
    QLineEdit *field = view->basePriceField();
    field->setFocus(Qt::TabFocusReason);
    field->clear();
    settleAll();
    const QPoint planAt = view->planButton()->mapTo(view.get(), QPoint(0, 0));
    const QPoint targetAt = view->targetMenuButton()->mapTo(view.get(), QPoint(0, 0));
    const QRect fieldAt(field->mapTo(view.get(), QPoint(0, 0)), field->size());
    for (const QChar key : QStringLiteral("0.000000001")) {
        QTest::keyClicks(field, QString(key));
        settleAll();
        SCOPED_TRACE(field->text().toStdString());
        EXPECT_EQ(view->planButton()->mapTo(view.get(), QPoint(0, 0)), planAt);
        EXPECT_EQ(view->targetMenuButton()->mapTo(view.get(), QPoint(0, 0)), targetAt);
        EXPECT_EQ(QRect(field->mapTo(view.get(), QPoint(0, 0)), field->size()), fieldAt);
        // The cursor, at the end of what is typed, in sight.
        EXPECT_TRUE(field->contentsRect().contains(field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center()));
    }
    EXPECT_GT(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width())
        << "the text is wider than the field";
    EXPECT_EQ(view->basePriceRefusal(), QString()) << "many decimals are a price";
    EXPECT_EQ(field->toolTip(), QStringLiteral("0.000000001"));
    view->targetMenuButton()->setFocus(Qt::TabFocusReason);
    settleAll();
    EXPECT_EQ(field->text(), QStringLiteral("0.000000001"));
    EXPECT_EQ(field->cursorPosition(), 0) << "left, the first digits show";
    // A price that fits has no tool tip.
    view->setBasePrice(QStringLiteral("10000.00"));
    EXPECT_EQ(field->toolTip(), QString());
    EXPECT_LE(field->fontMetrics().horizontalAdvance(field->text()), field->contentsRect().width() - 4);
}

// The highest base price App Store Connect accepts, and a plan stored from a
// higher one before: at the window's default size every amount shows whole,
// with its currency, the columns making room for the longest.
TEST_F(PricingViewTest, EveryAmountShowsWholeWithItsCurrency)
{
    // A factor with cents, as real ones have: the longest amounts a plan makes.
    japanFactor = "94.27";
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    // The detail column of the main window at its default size.
    view->resize(1400 - 250 - 1, 760);
    settleAll();
    const struct {
        const char *name;
        bool typed;
        const char *base;
        const char *screenshot;
    } cases[] = {
        {"the highest price, typed", true, "10000", "price-table-highest-base-price"},
        {"a stored plan above it", false, "999999.99", "price-table-stored-base-above-highest"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.typed) {
            view->basePriceField()->setText(QString::fromLatin1(c.base));
            QTest::keyClick(view->basePriceField(), Qt::Key_Return);
        } else {
            run(model->recalculatePricingPlanAsync(dec(c.base)));
        }
        settleAll();
        EXPECT_FALSE(model->errorMessage());
        ASSERT_TRUE(model->pricingPlan());
        EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec(c.base));
        EXPECT_EQ(view->basePrice(), QString::fromLatin1(c.base));
        PricingTableView *table = view->priceTable();
        PricingTableModel *rows = table->priceModel();
        ASSERT_GT(rows->rowCount(), 0);
        for (int row = 0; row < rows->rowCount(); ++row) {
            const LocalizedPrice &price = rows->price(row);
            SCOPED_TRACE(price.appleTerritoryID.toStdString());
            const QString calculated = LocalizedPriceRow::amountText(price.calculatedPrice, price.currencyCode);
            const QString final = LocalizedPriceRow::overridePlaceholder(price);
            EXPECT_TRUE(final.endsWith(u' ' + price.currencyCode)) << final.toStdString();
            const QModelIndex finalCell = rows->index(row, PricingTableModel::finalPrice);
            const QModelIndex calculatedCell = rows->index(row, PricingTableModel::calculated);
            EXPECT_EQ(LocalizedPriceRowDelegate::amountShown(table->visualRect(finalCell), PricingTableModel::finalPrice,
                                                             price, finalCell.data().toString()),
                      final);
            EXPECT_EQ(LocalizedPriceRowDelegate::amountShown(table->visualRect(calculatedCell),
                                                             PricingTableModel::calculated, price, {}),
                      calculated);
        }
        // The table still fills the view, scrolling sideways only if it must.
        QHeaderView *header = table->horizontalHeader();
        EXPECT_GE(header->sectionSize(PricingTableModel::appleStatus), PricingTableView::statusMinimumWidth());
        EXPECT_GE(header->length(), table->viewport()->width());
        screenshot(view.get(), c.screenshot);
    }
}

TEST_F(PricingViewTest, TheTargetMenuListsSubscriptionsByGroup)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    QStringList items;
    for (QAction *action : view->targetMenuButton()->menu()->actions()) {
        items << (action->isSeparator() ? QStringLiteral("[") + action->text() + u']' : action->text())
                     + (action->isChecked() ? QStringLiteral(" ✓") : QString());
    }
    EXPECT_EQ(items, (QStringList{QStringLiteral("App Price ✓"), QStringLiteral("[Pro]"),
                                  QStringLiteral("Pro Monthly\tpro.monthly \u00B7 Monthly")}));

    // Choosing the subscription: the label follows.
    view->targetMenuButton()->menu()->actions()[2]->trigger();
    settleAll();
    EXPECT_EQ(model->selectedPricingTarget()->name, QStringLiteral("Pro Monthly"));
    EXPECT_EQ(view->targetMenuTitle(), QStringLiteral("Pro Monthly"));
    EXPECT_EQ(view->targetMenuSubtitle(), QStringLiteral("pro.monthly \u00B7 Monthly"));
    EXPECT_EQ(view->targetMenuButton()->toolTip(), QStringLiteral("Pro Monthly\npro.monthly \u00B7 Monthly"));
}

TEST_F(PricingViewTest, ShowingTheViewSynchronizesALinkedAppsSubscriptionsOnce)
{
    ASSERT_NO_FATAL_FAILURE(linkedBySessionBefore());
    const QString groups = QStringLiteral("/v1/apps/") + QLatin1String(ascAppID) + QStringLiteral("/subscriptionGroups");
    ASSERT_TRUE(requestsTo(groups).isEmpty());

    auto view = openView();
    EXPECT_EQ(requestsTo(groups).size(), 1);
    EXPECT_EQ(model->pricingTargets().size(), 2);
    EXPECT_TRUE(view->syncButton()->isVisibleTo(view.get()));

    // Once per app while the program runs, however often the view shows.
    view->hide();
    view->show();
    settleAll();
    EXPECT_EQ(requestsTo(groups).size(), 1);
}

// The view hidden and shown again (the window's content swapped while it
// loads) while the synchronisation it started waits for its answer: no
// second request goes out, and the subscriptions arrive with the first.
TEST_F(PricingViewTest, AViewHiddenWhileItsSynchronizationWaitsSendsNoSecondRequest)
{
    ASSERT_NO_FATAL_FAILURE(linkedBySessionBefore());
    const QString groups = QStringLiteral("/v1/apps/") + QLatin1String(ascAppID) + QStringLiteral("/subscriptionGroups");
    routes.prepend({groups, [](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; }});

    auto view = std::make_unique<PriceLocalizeView>(model.get(), *model->selectedApp());
    view->resize(1280, 720);
    view->show();
    waitUntil([&] { return requestsTo(groups).size() == 1; });
    view->hide();
    drainEvents();
    view->show();
    drainEvents();
    ASSERT_TRUE(server.answerHeld(appStoreConnect(requestsTo(groups).first()))) << "the first request still waits";
    settleAll();
    EXPECT_EQ(requestsTo(groups).size(), 1);
    EXPECT_EQ(model->pricingTargets().size(), 2);
}

TEST_F(PricingViewTest, LinkingATemporaryAppWhileTheViewShowsOpensItToSubscriptionsAndPublishing)
{
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    run(model->selectModeAsync(AppModel::Mode::priceLocalize));
    auto view = openView();
    EXPECT_EQ(view->publishButton()->toolTip(), QStringLiteral("Temporary apps cannot publish App Store prices."));
    EXPECT_EQ(view->configureButton()->toolTip(),
              QStringLiteral("Link an existing App Store Connect app using its bundle ID."));
    EXPECT_FALSE(view->syncButton()->isVisibleTo(view.get()));
    const QList<QAction *> items = view->targetMenuButton()->menu()->actions();
    ASSERT_EQ(items.size(), 3);
    EXPECT_TRUE(items[1]->isSeparator());
    EXPECT_EQ(items[2]->text(), QStringLiteral("Subscriptions require a real app"));
    EXPECT_FALSE(items[2]->isEnabled());

    // Linked meanwhile (as the setup sheet does): the view follows the app it shows.
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
    ASSERT_TRUE(run(model->updateSelectedAppDetailsAsync(QStringLiteral("Photo Lab"), QString::fromLatin1(bundleID))));
    ASSERT_TRUE(run(model->linkSelectedAppAsync()));
    run(model->refreshPurchasingPowerRatesAsync());
    settleAll();
    EXPECT_EQ(view->app().kind, TrackedAppKind::real);
    EXPECT_EQ(view->configureButton()->toolTip(), QStringLiteral("Connect and validate prices with App Store Connect."));
    EXPECT_TRUE(view->syncButton()->isVisibleTo(view.get()));
    EXPECT_EQ(view->targetMenuButton()->menu()->actions().size(), 3);
    EXPECT_EQ(view->targetMenuButton()->menu()->actions()[1]->text(), QStringLiteral("Pro"));

    click(view->planButton());
    settleAll();
    EXPECT_EQ(view->publishButton()->toolTip(),
              QStringLiteral("Validate the United States and at least one Apple price before publishing."));
    run(model->validatePricesAsync(shown("USA").id));
    settleAll();
    EXPECT_TRUE(view->publishButton()->isEnabled());
    // Without a verified key nothing can be published, whatever was validated.
    run(model->disconnectAppStoreConnectAsync());
    settleAll();
    EXPECT_FALSE(view->publishButton()->isEnabled());
    model->clearErrorMessage();
}

// A base price the store does not keep (another program's rule refuses it,
// or its lock outlasts the write's wait): the failure is said, and the field
// then shows the price that is stored, not the one that was refused.
TEST_F(PricingViewTest, ABasePriceThatIsNotStoredLeavesTheFieldShowingTheStoredOne)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    view->basePriceField()->clear();
    QTest::keyClicks(view->basePriceField(), QStringLiteral("4.99"));
    QTest::keyClick(view->basePriceField(), Qt::Key_Return);
    settleAll();
    ASSERT_TRUE(model->pricingPlan());
    ASSERT_EQ(model->pricingPlan()->basePriceUSD, dec("4.99"));

    SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
    struct Failure {
        const char *name;
        std::function<void()> make;
        std::function<void()> remove;
    };
    const Failure failures[] = {
        {"another program's rule refuses it",
         [&] {
             other.exec("CREATE TRIGGER refuse BEFORE INSERT ON target_pricing_plans "
                        "BEGIN SELECT RAISE(ABORT, 'refused'); END");
         },
         [&] { other.exec("DROP TRIGGER refuse"); }},
        {"another program's lock outlasts the wait",
         [&] {
             store().setLockWait(300ms);
             other.exec("BEGIN IMMEDIATE");
         },
         [&] {
             other.exec("ROLLBACK");
             store().setLockWait(std::chrono::milliseconds(DatabaseStore::lockWaitMilliseconds));
         }},
    };
    bool first = true;
    for (const Failure &failure : failures) {
        SCOPED_TRACE(failure.name);
        failure.make();
        view->basePriceField()->selectAll();
        QTest::keyClicks(view->basePriceField(), QStringLiteral("5.99"));
        QTest::keyClick(view->basePriceField(), Qt::Key_Return);
        settleAll();
        EXPECT_TRUE(model->errorMessage()) << "the failure is said";
        EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("4.99"));
        EXPECT_EQ(view->basePrice(), QStringLiteral("4.99")) << "the field shows what is stored";
        if (first) {
            screenshot(view.get(), "base-price-not-stored");
            first = false;
        }
        failure.remove();
        model->clearErrorMessage();
    }
    // Stored once nothing stands in the way.
    view->basePriceField()->selectAll();
    QTest::keyClicks(view->basePriceField(), QStringLiteral("5.99"));
    QTest::keyClick(view->basePriceField(), Qt::Key_Return);
    settleAll();
    EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("5.99"));
    EXPECT_EQ(view->basePrice(), QStringLiteral("5.99"));
}

// The Apple status tip that appears over a badge reads the service's whole
// reason in lines inside the screen, led by the badge's title where the
// column is too narrow to show it; a reason too long for any tip ends in "…".
TEST(PricingTableToolTips, TheStatusTipReadsTheReasonInsideTheScreen)
{
    Theme::shared().apply(QStringLiteral("light"), 13);
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    for (const int length : {200, 10000}) {
        QString reason;
        while (reason.size() < length) {
            reason += QStringLiteral("The price point is not available in this territory. ");
        }
        reason = reason.left(length).trimmed();
        LocalizedPrice price;
        price.id = QUuid::createUuid();
        price.iso2Code = QStringLiteral("DE");
        price.countryName = QStringLiteral("Germany");
        price.currencyCode = QStringLiteral("EUR");
        price.calculatedPrice = Decimal(5);
        price.mappingStatus = ApplePriceMappingStatus::unavailable;
        price.validationError = reason;
        PricingTableView table;
        table.priceModel()->setPrices({price});
        table.move(room.topLeft());
        for (const int width : {std::min(900, room.width()), 360}) {
            SCOPED_TRACE(testing::Message() << length << " characters, " << width << " px");
            table.resize(width, 160);
            table.show();
            table.scrollTo(table.priceModel()->index(0, PricingTableModel::appleStatus));
            obrel::test::drainEvents();
            const QRect cell = table.visualRect(table.priceModel()->index(0, PricingTableModel::appleStatus));
            const QRect badge = LocalizedPriceRowDelegate::badgeRect(cell, price);
            ASSERT_TRUE(room.contains(table.viewport()->mapToGlobal(badge.center())))
                << table.viewport()->mapToGlobal(badge.center()).x() << " in " << table.width();
            const auto tip = obrel::test::toolTipAt(table.viewport(), badge.center());
            const QString title = LocalizedPriceRow::badge(price).title;
            const QString lead = LocalizedPriceRowDelegate::badgeTitleFits(cell, price) ? QString() : title;
            if (length == 200) {
                EXPECT_EQ(tip.text, lead + reason);
            } else {
                ASSERT_TRUE(tip.text.endsWith(QChar(0x2026))) << tip.text.right(40).toStdString();
                EXPECT_TRUE((lead + reason).startsWith(tip.text.chopped(1).trimmed()));
            }
            EXPECT_TRUE(room.contains(tip.geometry))
                << tip.geometry.x() << "," << tip.geometry.y() << " " << tip.geometry.width() << "x" << tip.geometry.height();
            QToolTip::hideText();
        }
    }
}

// Behind another program's lock each change the user makes to a plan shows
// at once, with the store's sentence where the user looks, and Publish offers
// none of the prices it replaces, saying why; a second view (another window,
// or the mode shown again) shows the same. Once the lock goes, it is stored
// and the sentence goes.
namespace {

enum class WaitingRoad { overrideByTab, overrideByReturn, basePrice };

class WaitingPriceChange : public PricingViewTest, public ::testing::WithParamInterface<WaitingRoad> {};

} // namespace

TEST_P(WaitingPriceChange, ShowsAtOnceWithTheStoresSentenceAndIsNotPublished)
{
    using Road = WaitingRoad;
    const struct {
        Road road;
    } c{GetParam()};
    const QString sentence = WriteWaitNotice::message;
    {
        ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
        run(model->recalculatePricingPlanAsync(dec("4.99")));
        run(model->validatePricesAsync(std::nullopt));
        model->clearErrorMessage();
        std::unique_ptr<PriceLocalizeView> view;
        ASSERT_NO_FATAL_FAILURE(openActiveViewWithPlan(view));
        // Generating again kept the validated prices.
        run(model->validatePricesAsync(std::nullopt));
        model->clearErrorMessage();
        settleAll();
        ASSERT_TRUE(view->publishButton()->isEnabled());
        const QUuid germany = shown("DEU").id;
        const QString before = cell(*view, germany, PricingTableModel::finalPrice);

        SQLite::Database other(modelFile().toStdString(), SQLite::OPEN_READWRITE, 60'000);
        other.exec("BEGIN IMMEDIATE");
        if (c.road == Road::basePrice) {
            view->basePriceField()->setFocus(Qt::TabFocusReason);
            view->basePriceField()->selectAll();
            QTest::keyClicks(view->basePriceField(), QStringLiteral("5.99"));
            QTest::keyClick(view->basePriceField(), Qt::Key_Return);
        } else {
            QPointer<QLineEdit> field = view->priceTable()->editOverride(germany);
            ASSERT_TRUE(field);
            QTest::keyClicks(field, QStringLiteral("4.49"));
            QTest::keyClick(field, c.road == Road::overrideByTab ? Qt::Key_Tab : Qt::Key_Return);
        }
        ASSERT_TRUE(waitFor([&] { return model->isWaitingForAnotherProgram(); }));
        QCoreApplication::processEvents();

        // A second view of the same plan, as another window or the mode
        // shown again would make.
        auto second = std::make_unique<PriceLocalizeView>(model.get(), *model->selectedApp());
        second->resize(1280, 720);
        second->show();
        QCoreApplication::processEvents();
        for (PriceLocalizeView *shownView : {view.get(), second.get()}) {
            PricingTableView *table = shownView->priceTable();
            if (c.road == Road::basePrice) {
                EXPECT_EQ(shownView->basePrice(), QStringLiteral("5.99"));
                EXPECT_EQ(shownView->basePriceWait(), QStringLiteral("US base price: ") + sentence);
                EXPECT_FALSE(shownView->publishButton()->isEnabled());
                EXPECT_TRUE(shownView->publishButton()->toolTip().endsWith(sentence));
                EXPECT_EQ(cell(*shownView, germany, PricingTableModel::finalPrice), before) << "the rows wait too";
            } else {
                EXPECT_EQ(cell(*shownView, germany, PricingTableModel::finalPrice), QStringLiteral("4.49"));
                EXPECT_TRUE(table->priceModel()->isWaiting(germany));
                EXPECT_FALSE(table->waitingLineRect(table->priceModel()->rowOf(germany)).isEmpty());
                EXPECT_EQ(PricingTableView::waitingLine(), sentence);
                EXPECT_EQ(cardValues(*shownView)[2], QStringLiteral("1"));
                EXPECT_EQ(shownView->basePriceWait(), QString());
            }
        }
        screenshot(view.get(), c.road == Road::basePrice ? "base-price-waiting" : "override-waiting");
        second.reset();

        // Publish: the replaced prices are not offered, and the sheet says why.
        if (c.road != Road::basePrice) {
            click(view->publishButton());
            QCoreApplication::processEvents();
            PricePublishView *sheet = view->publishSheet();
            ASSERT_NE(sheet, nullptr);
            QStringList offered;
            for (const LocalizedPrice &price : sheet->publishablePrices()) {
                offered << price.appleTerritoryID;
            }
            EXPECT_FALSE(offered.contains(QStringLiteral("DEU")));
            EXPECT_TRUE(offered.contains(QStringLiteral("USA")));
            EXPECT_EQ(sheet->leftOutText(),
                      QStringLiteral("Left out until the prices you changed are saved: Germany. ") + sentence);
            EXPECT_TRUE(sheet->leftOutLabel()->isVisibleTo(sheet));
            screenshot(sheet, "publish-sheet-override-waiting");
            sheet->close();
        }

        other.exec("COMMIT");
        ASSERT_TRUE(waitFor([&] { return model->pendingPriceChanges().isEmpty(); }));
        settleAll();
        EXPECT_FALSE(model->errorMessage());
        EXPECT_FALSE(view->priceTable()->priceModel()->anyWaiting());
        EXPECT_EQ(view->basePriceWait(), QString());
        if (c.road == Road::basePrice) {
            EXPECT_EQ(model->pricingPlan()->basePriceUSD, dec("5.99"));
            EXPECT_EQ(view->basePrice(), QStringLiteral("5.99"));
        } else {
            EXPECT_EQ(shown("DEU").overridePrice, dec("4.49"));
            EXPECT_EQ(cell(*view, germany, PricingTableModel::finalPrice), QStringLiteral("4.49"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PricingViewTest, WaitingPriceChange,
                         ::testing::Values(WaitingRoad::overrideByTab, WaitingRoad::overrideByReturn,
                                           WaitingRoad::basePrice));

// The first plan turns "Generate" into "Recalculate": nothing in the header
// moves, in the pane of the window's smallest size.
TEST_F(PricingViewTest, TheHeaderStaysStillWhenTheFirstPlanIsMade)
{
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    auto view = openView();
    view->resize(960, 590);
    settleAll();
    ASSERT_TRUE(view->showsEmptyState());
    const auto placeOf = [&](QWidget *widget) { return QRect(widget->mapTo(view.get(), QPoint()), widget->size()); };
    const QRect field = placeOf(view->basePriceField());
    const QRect button = placeOf(view->planButton());
    click(view->planButton());
    settleAll();
    ASSERT_EQ(view->planButton()->text(), QStringLiteral("Recalculate"));
    EXPECT_EQ(placeOf(view->basePriceField()), field);
    EXPECT_EQ(placeOf(view->planButton()), button);
}
