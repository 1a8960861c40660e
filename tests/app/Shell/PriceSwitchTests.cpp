#include "ShellFixture.h"
#include "WaitUntil.h"

#include "AppModel/UserChanges.h"
#include "Pricing/PriceLocalizeView.h"
#include "Pricing/PricingTable.h"
#include "Shell/SidebarView.h"
#include "Workspace/AppWorkspaceView.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <QTreeView>

#include <csignal>
#include <functional>
#include <unistd.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// Two apps, "Calm Focus" shown in price mode with a plan, and "Quiet Notes".
class PriceSwitchTest : public LockedLibraryTest {
protected:
    void fillLibrary(DatabaseStore &store, const TrackedApp &app) override
    {
        calm = app.id;
        quiet = store.addApp(appleApp(42, QStringLiteral("Quiet Notes")), ApplePlatform::iPhone,
                             Storefront::unitedStates())
                    .id;
    }

    AppModel *model() const { return application->model(); }

    PriceLocalizeView *showPrices(MainWindow *window)
    {
        runSync(model()->selectAppAsync(calm));
        runSync(model()->selectModeAsync(AppModel::Mode::priceLocalize));
        // The app's own price target is written in the queue's turn.
        runSync(model()->settle());
        if (!model()->pricingPlan()) {
            runSync(model()->recalculatePricingPlanAsync(Decimal(5)));
        }
        PriceLocalizeView *view = nullptr;
        waitUntil([&] {
            view = qobject_cast<PriceLocalizeView *>(window->workspace() ? window->workspace()->content() : nullptr);
            return view && view->isVisible() && model()->pricingPlan();
        });
        return view;
    }

    QUuid unitedStates() const
    {
        for (const LocalizedPrice &price : model()->pricingPlan()->prices) {
            if (price.appleTerritoryID == QLatin1String("USA")) {
                return price.id;
            }
        }
        return {};
    }

    QString storedUSOverride() const
    {
        SQLite::Statement select(*other, "SELECT override_price FROM target_localized_prices "
                                         "WHERE apple_territory_id = 'USA'");
        if (!select.executeStep() || select.getColumn(0).isNull()) {
            return {};
        }
        return QString::fromStdString(select.getColumn(0).getString());
    }

    QUuid calm;
    QUuid quiet;
};

} // namespace

// Each switch that takes the price view away (the mode picker, Home,
// another app in the sidebar), with a price typed and not stored: one that is
// a price is stored as leaving its field stores it, and the switch goes on;
// one that is not, and a base price typed and not applied, are asked about:
// "Don't Leave" keeps them where they were, as typed, "Leave Anyway" gives
// them up. Nothing is put back unasked.
TEST_F(PriceSwitchTest, ASwitchStoresATypedPriceOrAsksAboutWhatItCannotStore)
{
    KeepEventLoop keep;
    MainWindow *window = startOnTheApp();
    window->resize(1400, 820);
    enum class Typed { validOverride, refusedOverride, basePrice };
    const struct {
        const char *name;
        std::function<void()> go;
        std::function<bool()> went;
    } roads[] = {
        {"the mode picker",
         [&] {
             window->modePicker()->setCurrentIndex(1);
             Q_EMIT window->modePicker()->activated(1);
         },
         [&] { return model()->mode() == AppModel::Mode::ratings; }},
        {"Home", [&] { window->homeButton()->click(); }, [&] { return !model()->selectedAppID(); }},
        {"another app in the sidebar",
         [&] {
             QTreeView *list = window->sidebar()->list();
             QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                               list->visualRect(window->sidebar()->indexOfApp(quiet)).center());
         },
         [&] { return model()->selectedAppID() == quiet; }},
    };
    const struct {
        const char *name;
        Typed typed;
        const char *text;
        QString sentence;  // the question's; empty: none is asked
    } typings[] = {
        {"a price", Typed::validOverride, "4.49", {}},
        {"no price", Typed::refusedOverride, "4.4.9",
         QStringLiteral("Your edits to the price in United States of \u201CCalm Focus\u201D were refused: Enter a "
                        "valid USD price.")},
        {"a base price not applied", Typed::basePrice, "5.99",
         QStringLiteral("Your edits to the base price of \u201CCalm Focus\u201D are not saved.")},
    };
    for (const auto &road : roads) {
        for (const auto &typing : typings) {
            SCOPED_TRACE(std::string(road.name) + ", " + typing.name);
            PriceLocalizeView *view = showPrices(window);
            ASSERT_NE(view, nullptr);
            runSync(model()->setOverridePriceAsync(unitedStates(), std::nullopt));
            drainEvents();
            QPointer<QLineEdit> field;
            if (typing.typed == Typed::basePrice) {
                field = view->basePriceField();
                field->setFocus(Qt::TabFocusReason);
                field->selectAll();
            } else {
                field = view->priceTable()->editOverride(unitedStates());
            }
            ASSERT_TRUE(field);
            QTest::keyClicks(field, QString::fromLatin1(typing.text));
            drainEvents();
            const qsizetype asked = ModalSeam::askedQuestions().size();
            if (typing.sentence.isEmpty()) {
                road.go();
                waitUntil(road.went);
                waitUntil([&] { return model()->pendingPriceChanges().isEmpty(); });
                EXPECT_EQ(ModalSeam::askedQuestions().size(), asked) << "nothing to ask about";
                EXPECT_EQ(storedUSOverride(), QString::fromLatin1(typing.text));
                continue;
            }
            // Asked; "Don't Leave" keeps everything as it was.
            ModalSeam::answerNext(QStringLiteral("Don\u2019t Leave"));
            road.go();
            drainEvents();
            ASSERT_EQ(ModalSeam::askedQuestions().size(), asked + 1);
            const ModalQuestion question = ModalSeam::askedQuestions().last();
            EXPECT_EQ(question.title, QStringLiteral("Leave Page Anyway?"));
            EXPECT_TRUE(question.message.startsWith(typing.sentence)) << question.message.toStdString();
            EXPECT_FALSE(road.went());
            EXPECT_EQ(model()->mode(), AppModel::Mode::priceLocalize);
            ASSERT_TRUE(field && field->isVisible()) << "the field stays";
            EXPECT_EQ(field->text(), QString::fromLatin1(typing.text));
            EXPECT_EQ(storedUSOverride(), QString());
            // "Leave Anyway" gives it up.
            ModalSeam::answerNext(QStringLiteral("Leave Anyway"));
            road.go();
            waitUntil(road.went);
            drainEvents();
            EXPECT_EQ(storedUSOverride(), QString());
            EXPECT_EQ(model()->pricingPlan() ? model()->pricingPlan()->basePriceUSD : Decimal(5), Decimal(5));
            EXPECT_TRUE(model()->userChanges().unsaved().isEmpty());
        }
    }
}

// A quit asks about a base price typed and not applied, as about any typed
// edit; a log-out stores an override typed and not yet left as Tab stores it.
TEST_F(PriceSwitchTest, AQuitAsksAboutATypedBasePriceAndALogOutStoresATypedOverride)
{
    KeepEventLoop keep;
    MainWindow *window = startOnTheApp();
    PriceLocalizeView *view = showPrices(window);
    ASSERT_NE(view, nullptr);
    QLineEdit *base = view->basePriceField();
    base->setFocus(Qt::TabFocusReason);
    base->selectAll();
    QTest::keyClicks(base, QStringLiteral("5.99"));
    ModalSeam::answerNext(QStringLiteral("Don\u2019t Quit"));
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    drainEvents();
    ASSERT_FALSE(ModalSeam::askedQuestions().isEmpty());
    EXPECT_TRUE(ModalSeam::askedQuestions().last().message.contains(
        QStringLiteral("Your edits to the base price of \u201CCalm Focus\u201D are not saved.")))
        << ModalSeam::askedQuestions().last().message.toStdString();
    ASSERT_FALSE(application->mainWindows().isEmpty()) << "the program stays";
    EXPECT_EQ(base->text(), QStringLiteral("5.99"));
    view->setBasePrice(QStringLiteral("5"));

    QPointer<QLineEdit> field = view->priceTable()->editOverride(unitedStates());
    ASSERT_TRUE(field);
    QTest::keyClicks(field, QStringLiteral("4.49 USD"));
    ::kill(::getpid(), SIGTERM);
    waitUntil([&] { return application->mainWindows().isEmpty() || !window->isVisible(); });
    EXPECT_EQ(storedUSOverride(), QStringLiteral("4.49"));
}
