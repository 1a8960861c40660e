// Keyboard focus, read as drawn, in the price mode, its sheets, the App Store
// Connect wizard and the settings panes that hold saved credentials.
#include "PricingWindowFixture.h"
#include "FocusCheck.h"
#include "ViewCheck.h"

#include "Settings/AppStoreConnectConfigurationView.h"
#include "Settings/SettingsWindowController.h"
#include "Shell/MainWindow.h"
#include "Widgets/BusyButton.h"

#include "Widgets/FocusRing.h"
#include "Widgets/Screenshot.h"

#include <QAbstractButton>
#include <QFile>
#include <QTextEdit>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QAbstractSpinBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>

#include <functional>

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

namespace {

// Where the table paints a ring, as painted: the bounds of the pixels in the
// ring's colour in the Final Price column of a grab of the table's viewport.
QRect paintedRingIn(PricingTableView *table)
{
    const QImage shot = table->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QColor ring = focusRingColor(false);
    const int left = table->columnViewportPosition(PricingTableModel::finalPrice);
    const int right = left + table->columnWidth(PricingTableModel::finalPrice);
    QRect bounds;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = std::max(left, 0); x < std::min(right, shot.width()); ++x) {
            const QColor pixel = QColor::fromRgb(shot.pixel(x, y));
            if (std::abs(pixel.red() - ring.red()) <= 6 && std::abs(pixel.green() - ring.green()) <= 6
                && std::abs(pixel.blue() - ring.blue()) <= 6) {
                bounds |= QRect(x, y, 1, 1);
            }
        }
    }
    return bounds;
}

// `window`, opened by the pointer, shows no ring on the control that takes
// its focus (not a text field: a field shows its focus however it came);
// Tab on to the next control that is no field: its ring shows.
void expectNoRingUntilTab(QWidget *window, const QString &name)
{
    const auto field = [](QWidget *widget) {
        return qobject_cast<QLineEdit *>(widget) || qobject_cast<QAbstractSpinBox *>(widget)
               || qobject_cast<QPlainTextEdit *>(widget) || qobject_cast<QTextEdit *>(widget);
    };
    const auto settle = [] {
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
        }
    };
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window, int(hungAfter.count())));
    settle();
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    ASSERT_FALSE(field(focused)) << describeWidget(focused).toStdString();
    EXPECT_FALSE(keyboardRingShown(window)) << "a ring shows on " << describeWidget(focused).toStdString();
    saveTestScreenshot(window, QStringLiteral("focus"),
                       QStringLiteral("opened-by-pointer-%1").arg(QString(name).replace(u' ', u'-')));
    for (int stop = 0; stop < 12; ++stop) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        settle();
        if (!field(QApplication::focusWidget())) {
            break;
        }
    }
    ASSERT_FALSE(field(QApplication::focusWidget()));
    EXPECT_TRUE(keyboardRingShown(window)) << "no ring after Tab, on "
                                           << describeWidget(QApplication::focusWidget()).toStdString();
}

} // namespace

// A price refused as it is typed grows its row, and the table scrolls to
// show its line: the ring goes on framing the field the keys are in (at the
// window's smallest size, where the table is short).
TEST_F(PricingFocusViewsTest, TheRingStaysOnTheFieldWithTheKeysWhenARefusalScrollsTheTable)
{
    // Twelve countries: more rows than the smallest window shows.
    QFile dataset(QStringLiteral(OBREL_TEST_DATA_DIR "/standin/backend-ppp-current.json"));
    ASSERT_TRUE(dataset.open(QIODevice::ReadOnly));
    routes.prepend({QStringLiteral("/api/query"),
                    [body = dataset.readAll()](const RecordedRequest &) { return StubResponse::json(body); }});
    ASSERT_NO_FATAL_FAILURE(linkAndShowPricing());
    run(model->refreshPurchasingPowerRatesAsync());
    run(model->recalculatePricingPlanAsync(dec("4.99")));
    model->clearErrorMessage();
    ASSERT_EQ(model->pricingPlan()->prices.size(), 12);
    PriceLocalizeView *view = openActivePricing();
    ASSERT_NE(view, nullptr);
    PricingTableView *table = view->priceTable();
    for (const char *scheme : {"light", "dark"}) {
        SCOPED_TRACE(scheme);
        Theme::shared().apply(QString::fromLatin1(scheme), Theme::shared().baseFontSize());
        window->resize(minimumWindowSize);
        settleAll();
        const QUuid japan = shown("JPN").id;
        const QModelIndex index =
            table->priceModel()->index(table->priceModel()->rowOf(japan), PricingTableModel::finalPrice);
        // The row the last in sight: the line under it needs the table to scroll.
        table->scrollTo(index, QAbstractItemView::PositionAtBottom);
        settleAll();
        const int scrolledBefore = table->verticalScrollBar()->value();
        const QPoint at = LocalizedPriceRowDelegate::overrideFieldRect(table->visualRect(index), false).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);
        settleAll();
        QPointer<QLineEdit> field = table->editOverride(japan);
        ASSERT_TRUE(field);
        QTest::keyClicks(field, QStringLiteral("99999999999"));
        QTest::keyClick(field, Qt::Key_Return);
        settleAll();
        ASSERT_FALSE(table->overrideRefusal().isEmpty());
        ASSERT_GT(table->verticalScrollBar()->value(), scrolledBefore) << "the refusal scrolled nothing";
        ASSERT_EQ(QApplication::focusWidget(), field.data()) << "the keys are in Japan's field";
        const QRect ring = paintedRingIn(table);
        const QRect around = field->geometry();
        EXPECT_TRUE(around.adjusted(-2, -2, 2, 2).contains(ring) && ring.width() >= around.width() - 4
                    && ring.height() >= around.height() - 4)
            << "the ring is painted at " << ring.x() << "," << ring.y() << " " << ring.width() << "x" << ring.height()
            << ", Japan's field lies at " << around.x() << "," << around.y() << " " << around.width() << "x"
            << around.height();
        saveTestScreenshot(window.get(), QStringLiteral("pricing"),
                           QStringLiteral("refusal-scrolled-ring-%1").arg(QString::fromLatin1(scheme)));
        QTest::keyClick(field, Qt::Key_Escape);
        settleAll();
    }
}

// A sheet or a step opened by the pointer shows no ring on the control that
// takes its focus; the first Tab shows it.
TEST_F(PricingFocusViewsTest, ASheetOrStepOpenedByThePointerShowsNoRingUntilTab)
{
    ASSERT_NO_FATAL_FAILURE(openValidatedSubscriptionPlan());
    auto *view = window->findChild<PriceLocalizeView *>();
    ASSERT_NE(view, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), int(hungAfter.count())));
    const struct {
        const char *name;
        std::function<QWidget *()> open;  // by the pointer; gives the window
    } cases[] = {
        {"the publish sheet",
         [&]() -> QWidget * {
             QTest::mouseClick(view->publishButton(), Qt::LeftButton);
             settleAll();
             return view->publishSheet();
         }},
        {"the App Store Connect sheet",
         [&]() -> QWidget * {
             QTest::mouseClick(view->configureButton(), Qt::LeftButton);
             settleAll();
             return view->configurationSheet();
         }},
        {"the App Store Connect sheet's step before",
         [&]() -> QWidget * {
             QTest::mouseClick(view->configureButton(), Qt::LeftButton);
             settleAll();
             QWidget *sheet = view->configurationSheet();
             if (!sheet) {
                 return nullptr;
             }
             sheet->activateWindow();
             if (!QTest::qWaitForWindowActive(sheet, int(hungAfter.count()))) {
                 return nullptr;
             }
             // Opened on its validation step: the step before.
             QPushButton *back = visibleButton<QPushButton>(sheet, QStringLiteral("Back"));
             if (!back) {
                 return nullptr;
             }
             QTest::mouseClick(back, Qt::LeftButton);
             settleAll();
             return sheet;
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QWidget> sheet = c.open();
        ASSERT_TRUE(sheet);
        ASSERT_NO_FATAL_FAILURE(expectNoRingUntilTab(sheet, QString::fromLatin1(c.name)));
        sheet->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settleAll();
        ASSERT_FALSE(sheet);
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), int(hungAfter.count())));
    }
}

// The settings window opened by the pointer from the App Store Connect sheet,
// on its Store Connect tab: no ring until Tab.
TEST_F(PricingFocusViewsTest, TheSettingsOpenedByThePointerShowNoRingUntilTab)
{
    using Purpose = AppStoreConnectConfigurationView::Purpose;
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    openWindow();
    AppStoreConnectConfigurationView *sheet = openWizard(Purpose::pricing);
    sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet, int(hungAfter.count())));
    QPushButton *open = visibleButton<QPushButton>(sheet, QStringLiteral("Open Apple Store Connect Settings"));
    ASSERT_NE(open, nullptr);
    QTest::mouseClick(open, Qt::LeftButton);
    settleAll();
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    auto *tabs = settings->findChild<QTabWidget *>();
    ASSERT_NE(tabs, nullptr);
    EXPECT_EQ(tabs->tabText(tabs->currentIndex()), QStringLiteral("Store Connect"));
    expectNoRingUntilTab(settings, QStringLiteral("settings"));
}
