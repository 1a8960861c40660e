/*
 * Tests the wizard that links an app to App Store Connect, pulls its store page and validates its
 * prices, by pressing its buttons against stubbed server routes. The fixture's helpers reduce the
 * open wizard to a page name, a list of footer buttons and a header status, which tests compare
 * with the model and the database. Work started by a click finishes later, so a test waits until
 * the wizard or the model is idle before it reads results. Server state such as the live page, its
 * version state or a replaced route must be in place before the click that requests it.
 */
#include "SettingsTestSupport.h"

#include "Settings/AppStoreConnectConfigurationView.h"
#include "Widgets/StatusLabel.h"
#include "Widgets/SymbolIcons.h"
#include "Widgets/Theme.h"
#include "Widgets/WriteWaitNotice.h"
#include "Settings/SettingsWindowController.h"

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>

using namespace obrel;
using namespace obrel::test;

using Purpose = AppStoreConnectConfigurationView::Purpose;

namespace {

// Every visible text and button of the wizard's content at its full size:
// wrapped texts as tall as their lines, others and buttons at least as large
// as they ask, and no two laid-out neighbours on top of each other.
void expectLaidOutWhole(QWidget *wizard, const char *state)
{
    // Texts changed a moment ago are laid out once the posted requests run.
    QCoreApplication::processEvents();
    // Visibility is asked relative to the wizard, so parts on a page that is not showing are left
    // out.
    for (QLabel *label : wizard->findChildren<QLabel *>()) {
        // A label with a maximum height of its own is limited on purpose and may be shorter than
        // its text asks, so it is skipped along with hidden and empty ones.
        if (!label->isVisibleTo(wizard) || label->text().isEmpty() || label->maximumHeight() < QWIDGETSIZE_MAX) {
            continue;
        }
        // A wrapped text's height depends on the width it was given: the narrower the label, the
        // more lines it needs. The plain size hint does not take the actual width into account.
        const int needed = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed) << state << ": " << label->text().toStdString();
    }
    for (QPushButton *button : wizard->findChildren<QPushButton *>()) {
        if (button->isVisibleTo(wizard)) {
            EXPECT_GE(button->height(), button->sizeHint().height()) << state << ": " << button->text().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << state << ": " << button->text().toStdString();
        }
    }
    // Works one parent at a time, because the geometries of siblings share their parent's
    // coordinates and can be compared directly.
    for (QWidget *parent : wizard->findChildren<QWidget *>()) {
        if (!parent->layout() || !parent->isVisibleTo(wizard)) {
            continue;
        }
        QList<QWidget *> shown;
        for (QWidget *child : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            // Only widgets placed directly by this parent's layout count. Child windows and freely
            // placed overlays may lie over others by design.
            if (child->isVisibleTo(wizard) && !child->isWindow() && parent->layout()->indexOf(child) >= 0) {
                shown << child;
            }
        }
        // Compares each pair once. Neighbours that only touch pass: one covering rows 0 to 9 and
        // one covering rows 10 to 19 share no pixel.
        for (int i = 0; i < shown.size(); ++i) {
            for (int j = i + 1; j < shown.size(); ++j) {
                EXPECT_FALSE(shown[i]->geometry().intersects(shown[j]->geometry()))
                    << state << ": " << shown[i]->metaObject()->className() << " "
                    << shown[i]->objectName().toStdString() << " over " << shown[j]->metaObject()->className() << " "
                    << shown[j]->objectName().toStdString();
            }
        }
    }
}

} // namespace

// Adds to the connected fixture the means to open a wizard and to read its state as plain values.
class LinkingWizardTest : public ConnectedSettingsTest {
protected:
    // An app must be selected already, since the selection is dereferenced here. The caller owns
    // the wizard, which works on the fixture's model, so it should go before the model does.
    // Without a price ID the wizard covers all territories.
    std::unique_ptr<AppStoreConnectConfigurationView> openWizard(Purpose purpose,
                                                                 std::optional<QUuid> targetedPriceID = std::nullopt)
    {
        auto wizard = std::make_unique<AppStoreConnectConfigurationView>(model.get(), *model->selectedApp(),
                                                                         targetedPriceID, purpose);
        wizard->show();
        return wizard;
    }
    // The page the content area shows.
    static QWidget *content(AppStoreConnectConfigurationView &wizard)
    {
        // The first page visible within the wizard wins, and null means that none of the four is
        // showing. Callers read the result's object name at once.
        for (const char *name : {"missingCredentials", "appLinkStep", "appStorePageStep", "priceValidationStep"}) {
            auto *page = wizard.findChild<QWidget *>(QString::fromLatin1(name));
            if (page && page->isVisibleTo(&wizard)) {
                return page;
            }
        }
        return nullptr;
    }
    // Titles come back in this fixed order whatever their place on screen, so comparisons test
    // which buttons show and not where they stand.
    static QStringList footer(AppStoreConnectConfigurationView &wizard)
    {
        QStringList shown;
        for (const char *title : {"Back", "Close", "Next"}) {
            if (hasVisibleButton(&wizard, QString::fromLatin1(title))) {
                shown << QString::fromLatin1(title);
            }
        }
        return shown;
    }
    // An empty string stands for a hidden status label, as when no credentials are saved.
    static QString headerStatus(AppStoreConnectConfigurationView &wizard)
    {
        auto *status = wizard.findChild<StatusLabel *>(QStringLiteral("accountStatus"));
        return status->isVisibleTo(&wizard) ? status->text() : QString();
    }
    // Looks fields up by accessible name, so the tests also depend on the names that screen
    // readers announce. Gives null when no field matches.
    static QLineEdit *field(AppStoreConnectConfigurationView &wizard, const char *name)
    {
        for (QLineEdit *edit : wizard.findChildren<QLineEdit *>()) {
            if (edit->accessibleName() == QLatin1String(name)) {
                return edit;
            }
        }
        return nullptr;
    }
    // Counts rows in the database rather than asking the model, so a run started twice would show
    // even if the model kept only the last one. A COUNT query always yields one row, even on an
    // empty table.
    int storedValidationRuns()
    {
        SQLite::Statement count(db(), "SELECT COUNT(*) FROM target_price_validation_runs");
        count.executeStep();
        return count.getColumn(0).getInt();
    }
};

TEST_F(LinkingWizardTest, WithoutCredentialsItOnlyPointsToSettings)
{
    // An app is needed to open the wizard at all; no credentials are saved, and that alone decides
    // the page shown.
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    auto wizard = openWizard(Purpose::appStorePage);
    EXPECT_EQ(wizard->width(), 640);
    EXPECT_EQ(content(*wizard)->objectName(), QStringLiteral("missingCredentials"));
    // With no step to move to, neither Back nor Next is offered.
    EXPECT_EQ(footer(*wizard), QStringList{QStringLiteral("Close")});
    EXPECT_EQ(headerStatus(*wizard), QString());
    EXPECT_TRUE(showsText(wizard.get(), QStringLiteral("App linking and metadata synchronization")));
    screenshot(wizard.get(), "wizard-missing-credentials");
    click(button(wizard.get(), QStringLiteral("Open Apple Store Connect Settings")));
    // The button stores the section to show as well as opening the window, so both the saved
    // setting and the current tab are checked.
    EXPECT_EQ(Defaults::shared().settingsSection(), QStringLiteral("appStoreConnect"));
    EXPECT_TRUE(wizard->isVisible());
    // The settings window opened on the App Store Connect tab, the wizard behind it.
    QWidget *settings = settingsWindow();
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->findChild<QTabWidget *>()->currentIndex(), 1);
    // No smart pointer in this test holds the settings window, so it is deleted here and cannot
    // stay open into the next test.
    delete settings;
}

// The strip reads each step as done (a filled check), current (its number
// in the accent ring) or not reached (its number, outlined and gray, never a
// filled symbol that reads as done), on either step, in either scheme.
TEST_F(LinkingWizardTest, EachStepReadsAsDoneCurrentOrNotReached)
{
    // A linked app makes the wizard open on its second step. That is why the cases below begin
    // there and reach the first step through Back.
    connectApp();
    // Pixels the symbol covers.
    const auto coverage = [](const QImage &symbol) {
        const QImage image = symbol.convertToFormat(QImage::Format_ARGB32);
        int covered = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                covered += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
            }
        }
        return covered;
    };
    struct Shown {
        const char *symbol;
        const char *description;
    };
    // What the strip should show on one step: whether the wizard is on the validate step, then the
    // expected symbol and spoken description of each of the two steps.
    struct Case {
        const char *step;
        bool onValidate;
        Shown first;
        Shown second;
    };
    const Shown done{"checkmark.circle.fill", "Done"};
    const Shown current1{"1.circle", "Current step"};
    const Shown current2{"2.circle", "Current step"};
    // Has the same symbol as the current second step, so only the empty description tells the two
    // apart here.
    const Shown notReached2{"2.circle", ""};
    // The order matters: the wizard starts on the second step, and the loop presses Back when it
    // comes to the first.
    const Case cases[] = {
        {"the second step", true, done, current2},
        {"the first step", false, current1, notReached2},
    };
    for (const Purpose purpose : {Purpose::pricing, Purpose::appStorePage}) {
        SCOPED_TRACE(purpose == Purpose::pricing ? "prices" : "page");
        auto wizard = openWizard(purpose);
        ASSERT_TRUE(wizard->isOnValidateStep());
        for (const Case &c : cases) {
            SCOPED_TRACE(c.step);
            if (!c.onValidate) {
                click(button(wizard.get(), QStringLiteral("Back")));
            }
            ASSERT_EQ(wizard->isOnValidateStep(), c.onValidate);
            QList<QLabel *> symbols;
            // The strip's other labels carry no "symbol" property, which is how the two step
            // symbols are picked out. They must come in step order, as they are compared by index.
            for (QLabel *label : named(wizard.get(), "stepStrip")->findChildren<QLabel *>()) {
                if (label->property("symbol").isValid()) {
                    symbols << label;
                }
            }
            ASSERT_EQ(symbols.size(), 2);
            const Shown expected[] = {c.first, c.second};
            for (int i = 0; i < 2; ++i) {
                EXPECT_EQ(symbols[i]->property("symbol").toString(), QLatin1String(expected[i].symbol)) << i;
                EXPECT_EQ(symbols[i]->accessibleDescription(), QLatin1String(expected[i].description)) << i;
            }
            for (const char *scheme : {"light", "dark"}) {
                SCOPED_TRACE(scheme);
                Theme::shared().apply(QString::fromLatin1(scheme), 13);
                // A reference drawn at the same logical size as the strip's symbol. The
                // device-independent size is used because a pixmap on a high-density screen has
                // more pixels than its layout size.
                const QImage filledCheck =
                    symbolPixmap(QStringLiteral("checkmark.circle.fill"),
                                 qRound(symbols[0]->pixmap().deviceIndependentSize().width()),
                                 Theme::color(NamedColor::accent))
                        .toImage();
                EXPECT_NE(symbols[0]->pixmap().toImage(), symbols[1]->pixmap().toImage());
                // A step not done is an outlined ring and a digit, against a
                // filled disc.
                for (int i = 0; i < 2; ++i) {
                    // Compares pointers, not text. It works because the cases copy the struct
                    // above, so a done step holds the very same pointer.
                    if (expected[i].symbol != done.symbol) {
                        // Whole-number form of "less than 60 percent": if the filled disc covers
                        // 200 pixels, the ring and digit must cover fewer than 120.
                        EXPECT_LT(coverage(symbols[i]->pixmap().toImage()) * 10, coverage(filledCheck) * 6) << i;
                    }
                }
            }
            // The loop ends in the dark scheme, so this brings back light for the screenshot and
            // for the next case.
            Theme::shared().apply(QStringLiteral("light"), 13);
            // Screenshot names do not include the purpose, so a second pass would reuse them.
            if (purpose == Purpose::pricing) {
                screenshot(wizard.get(), c.onValidate ? "wizard-step-strip-prices" : "wizard-step-strip-prices-first");
            }
        }
    }
}

TEST_F(LinkingWizardTest, LinksTheAppAgainstAppStoreConnect)
{
    app = *run(model->addTemporaryAppAsync(ApplePlatform::iPhone, Storefront::unitedStates()));
    // Credentials without a link: the wizard then starts at the link step, and the header reads
    // "Saved" and not yet "Connected".
    ASSERT_TRUE(run(model->saveAppStoreConnectCredentialsAsync(credentials())));
    auto wizard = openWizard(Purpose::pricing);
    EXPECT_EQ(content(*wizard)->objectName(), QStringLiteral("appLinkStep"));
    EXPECT_EQ(footer(*wizard), (QStringList{QStringLiteral("Close"), QStringLiteral("Next")}));
    EXPECT_EQ(headerStatus(*wizard), QStringLiteral("Saved"));
    EXPECT_TRUE(showsText(wizard.get(), QStringLiteral("Link the owned app")));
    EXPECT_TRUE(hasVisibleButton(wizard.get(), QStringLiteral("Test Authentication & Link")));
    EXPECT_FALSE(hasVisibleButton(wizard.get(), QStringLiteral("Synchronize Subscriptions")));
    screenshot(wizard.get(), "wizard-app-link");

    // Next before linking: the model's message, and no step change.
    click(button(wizard.get(), QStringLiteral("Next")));
    EXPECT_EQ(model->errorMessage(), QStringLiteral("Test authentication and link the app before validating prices."));
    EXPECT_FALSE(wizard->isOnValidateStep());
    // Cleared so that the later check for no error speaks only of the next press.
    model->clearErrorMessage();

    // A name of spaces is refused before anything is sent.
    field(*wizard, "Local app")->setText(QStringLiteral("   "));
    field(*wizard, "Bundle ID")->setText(QStringLiteral(" com.example.photolab "));
    click(button(wizard.get(), QStringLiteral("Test Authentication & Link")));
    waitUntil([&] { return !wizard->isWorking(); });
    // Said beside the button, once: not again in an alert over the sheet.
    EXPECT_EQ(wizard->writeWaitNotice()->text(), QStringLiteral("The change could not be saved. Enter a local app name."));
    EXPECT_TRUE(wizard->writeWaitNotice()->isVisible());
    EXPECT_FALSE(model->errorMessage());
    // No request at all shows that the name was checked before the network was used.
    EXPECT_TRUE(requestsTo(QStringLiteral("/v1/apps")).isEmpty());

    // Only the name is corrected. The bundle ID typed earlier, with a space on each side, is still
    // in its field and must be saved without those spaces.
    field(*wizard, "Local app")->setText(QStringLiteral("Photo Lab"));
    QAbstractButton *link = button(wizard.get(), QStringLiteral("Test Authentication & Link"));
    click(link);
    // Busy from the first press: a second press cannot start another test.
    EXPECT_TRUE(wizard->isWorking());
    EXPECT_FALSE(link->isEnabled());
    EXPECT_FALSE(button(wizard.get(), QStringLiteral("Next"))->isEnabled());
    // Sent while the button is disabled. The single request counted below proves that it started
    // nothing.
    QTest::mouseClick(link, Qt::LeftButton);
    waitUntil([&] { return !wizard->isWorking(); });
    // The message is dereferenced only when the assertion fails, which is just when there is one.
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    EXPECT_EQ(requestsTo(QStringLiteral("/v1/apps")).size(), 1);
    ASSERT_TRUE(model->appStoreConnectAppLink());

    // Linked: the same step in its linked form.
    EXPECT_FALSE(wizard->isOnValidateStep());
    EXPECT_TRUE(showsText(wizard.get(), QStringLiteral("App linked")));
    // The server's name differs from the local "Photo Lab", so this shows that the label takes
    // Apple's name.
    EXPECT_EQ(named<QLabel>(wizard.get(), "appleAppName")->text(), QStringLiteral("Photo Lab Pro"));
    EXPECT_EQ(named<QLabel>(wizard.get(), "resourceID")->text(), QStringLiteral("6447"));
    EXPECT_TRUE(hasVisibleButton(wizard.get(), QStringLiteral("Test Connection Again")));
    EXPECT_EQ(headerStatus(*wizard), QStringLiteral("Connected"));
    EXPECT_EQ(model->selectedApp()->bundleID, QStringLiteral("com.example.photolab"));
    EXPECT_TRUE(hasVisibleButton(wizard.get(), QStringLiteral("Synchronize Subscriptions")));
    // The count is filled although Synchronize Subscriptions was never pressed: linking alone
    // brings the products in.
    EXPECT_EQ(named<QLabel>(wizard.get(), "subscriptionCount")->text(),
              QStringLiteral("1 subscription products available"));
    screenshot(wizard.get(), "wizard-app-linked");

    click(button(wizard.get(), QStringLiteral("Next")));
    EXPECT_TRUE(wizard->isOnValidateStep());
    EXPECT_EQ(footer(*wizard), (QStringList{QStringLiteral("Back"), QStringLiteral("Close")}));
    click(button(wizard.get(), QStringLiteral("Back")));
    EXPECT_FALSE(wizard->isOnValidateStep());
    EXPECT_EQ(footer(*wizard), (QStringList{QStringLiteral("Close"), QStringLiteral("Next")}));
}

TEST_F(LinkingWizardTest, AnUnknownBundleIDLeavesTheAppUnlinked)
{
    // Starts from a working link, so the test shows that a failed lookup removes an existing one.
    connectApp();
    auto wizard = openWizard(Purpose::appStorePage);
    ASSERT_TRUE(wizard->isOnValidateStep());
    click(button(wizard.get(), QStringLiteral("Back")));
    field(*wizard, "Bundle ID")->setText(QStringLiteral("com.example.other"));
    click(button(wizard.get(), QStringLiteral("Test Connection Again")));
    waitUntil([&] { return !wizard->isWorking(); });
    EXPECT_EQ(model->errorMessage(),
              QStringLiteral("No owned App Store Connect app was found for com.example.other."));
    EXPECT_FALSE(model->appStoreConnectAppLink());
    EXPECT_TRUE(hasVisibleButton(wizard.get(), QStringLiteral("Test Authentication & Link")));
    // The credentials are still good, so the status falls back to "Saved" and does not disappear.
    EXPECT_EQ(headerStatus(*wizard), QStringLiteral("Saved"));
}

// App Store Connect refusing the key at "Test Connection Again": the step no
// longer reads as a working link (green check, "App linked") while the
// header drops from "Connected" to "Saved".
TEST_F(LinkingWizardTest, ARefusedTestNoLongerReadsAsAWorkingLink)
{
    connectApp();
    auto wizard = openWizard(Purpose::appStorePage);
    click(button(wizard.get(), QStringLiteral("Back")));
    ASSERT_TRUE(showsText(wizard.get(), QStringLiteral("App linked")));
    ASSERT_EQ(headerStatus(*wizard), QStringLiteral("Connected"));
    // Added after connecting, since the linking itself would otherwise be refused, and put at the
    // front so that it is found before the fixture's own route for the same path.
    routes.prepend({QStringLiteral("/v1/apps"), [](const RecordedRequest &) {
                        return StubResponse::json(R"({"errors":[{"status":"401","code":"NOT_AUTHORIZED",)"
                                                  R"("title":"Authentication credentials are missing or invalid."}]})",
                                                  401);
                    }});
    click(button(wizard.get(), QStringLiteral("Test Connection Again")));
    waitUntil([&] { return !wizard->isWorking(); });
    EXPECT_TRUE(model->errorMessage());
    // Unlike an unknown bundle ID, a refused key leaves the link stored. The wording has to change
    // without the link going away.
    ASSERT_TRUE(model->appStoreConnectAppLink());
    EXPECT_EQ(headerStatus(*wizard), QStringLiteral("Saved"));
    EXPECT_FALSE(showsText(wizard.get(), QStringLiteral("App linked")));
    EXPECT_TRUE(showsText(wizard.get(), QStringLiteral("App linked, connection not confirmed")));
    screenshot(wizard.get(), "wizard-link-refused");
    model->clearErrorMessage();
}

TEST_F(LinkingWizardTest, PullsTheAppStorePage)
{
    AppStoreMetadata page;
    page.title = QStringLiteral("Photo Lab");
    page.subtitle = QStringLiteral("Edit fast");
    // The page served for this locale has to be in place before the pull asks for it.
    livePage.insert(QStringLiteral("en-US"), page);
    connectApp();
    auto wizard = openWizard(Purpose::appStorePage);
    ASSERT_TRUE(wizard->isOnValidateStep());
    EXPECT_EQ(content(*wizard)->objectName(), QStringLiteral("appStorePageStep"));
    EXPECT_TRUE(showsText(wizard.get(), QStringLiteral("Pull the App Store page")));
    EXPECT_FALSE(named<QLabel>(wizard.get(), "versionNote")->isVisibleTo(wizard.get()));
    screenshot(wizard.get(), "wizard-page-step");
    click(button(wizard.get(), QStringLiteral("Pull from Apple")));
    // The flag alone could read false before the pull has begun, so the wait also needs drafts to
    // exist.
    waitUntil([&] { return !model->isPullingAppStorePage() && !model->appStorePageDrafts().isEmpty(); });
    ASSERT_FALSE(model->errorMessage()) << model->errorMessage()->toStdString();
    // The same page changes form after a pull: its title, its button and the version note, which
    // was hidden before.
    EXPECT_TRUE(showsText(wizard.get(), QStringLiteral("App Store page synchronized")));
    EXPECT_TRUE(hasVisibleButton(wizard.get(), QStringLiteral("Pull Again")));
    EXPECT_EQ(named<QLabel>(wizard.get(), "versionNote")->text(), QStringLiteral("Editable version 2.1 is ready."));
    expectLaidOutWhole(wizard.get(), "pulled");
    screenshot(wizard.get(), "wizard-page-pulled");
}

TEST_F(LinkingWizardTest, LongerTextsKeepEveryLineAndButtonWhole)
{
    // A read-only version: the title and the two-line note stay whole.
    livePage.insert(QStringLiteral("en-US"), AppStoreMetadata{});
    // Set before the pull, because the version's state decides whether the note calls it editable
    // or read-only.
    liveVersionState = QStringLiteral("READY_FOR_SALE");
    connectApp();
    auto page = openWizard(Purpose::appStorePage);
    click(button(page.get(), QStringLiteral("Pull from Apple")));
    waitUntil([&] { return !model->isPullingAppStorePage() && !model->appStorePageDrafts().isEmpty(); });
    EXPECT_TRUE(named<QLabel>(page.get(), "versionNote")->text().startsWith(QStringLiteral("The pulled version is read-only.")));
    expectLaidOutWhole(page.get(), "read-only version");
    screenshot(page.get(), "wizard-page-read-only");
    // Closed before the next wizard opens, so only one is working on the model at a time.
    page.reset();

    // A subscription target: its explanation wraps below the title, and the
    // buttons keep their size.
    run(model->selectPricingTargetAsync(subscriptionTarget().id));
    // The target was selected in the model first, so this wizard is built with the subscription
    // wording from the start.
    auto prices = openWizard(Purpose::pricing);
    EXPECT_TRUE(named<QLabel>(prices.get(), "priceExplanation")->text().contains(QStringLiteral("subscription")));
    expectLaidOutWhole(prices.get(), "subscription ready");
    screenshot(prices.get(), "wizard-price-subscription");
}

TEST_F(LinkingWizardTest, ValidatesPricesAndCancelsMidRun)
{
    connectApp();
    auto wizard = openWizard(Purpose::pricing);
    ASSERT_TRUE(wizard->isOnValidateStep());
    EXPECT_EQ(content(*wizard)->objectName(), QStringLiteral("priceValidationStep"));
    EXPECT_EQ(named<QLabel>(wizard.get(), "priceTitle")->text(), QStringLiteral("Validate all supported territories"));
    EXPECT_EQ(named<QLabel>(wizard.get(), "priceExplanation")->text(),
              QStringLiteral("The closest canonical app price is saved locally; lower wins an exact tie."));
    screenshot(wizard.get(), "wizard-price-ready");

    // Cancel while the first territory's points are being asked for; a second
    // press of the button meanwhile starts nothing.
    const int runsBefore = storedValidationRuns();
    // Counts price requests, to show that cancelling during the first one prevents the rest.
    int requestsSeen = 0;
    meanwhilePath = QStringLiteral("/appPricePoints");
    // Runs while a price request is being served, which is the one point where the running state
    // can be seen and cancelled in the middle. It captures locals by reference, so it must not be
    // called after this test ends.
    meanwhile = [&] {
        ++requestsSeen;
        EXPECT_TRUE(named<QWidget>(wizard.get(), "validationRunning")->isVisibleTo(wizard.get()));
        screenshot(wizard.get(), "wizard-price-running");
        click(button(wizard.get(), QStringLiteral("Cancel")));
    };
    QAbstractButton *validate = button(wizard.get(), QStringLiteral("Validate All Prices"));
    click(validate);
    QTest::mouseClick(validate, Qt::LeftButton);
    // The task is empty once a run has ended, whether it completed or was cancelled.
    waitUntil([&] { return !model->priceValidationTask(); });
    EXPECT_EQ(requestsSeen, 1);
    // Two presses, one new row: the second found a run already going.
    EXPECT_EQ(storedValidationRuns(), runsBefore + 1);
    ASSERT_TRUE(model->lastPriceValidationRun());
    EXPECT_EQ(model->lastPriceValidationRun()->status, PriceValidationRun::Status::cancelled);
    // A cancelled run is closed like any other, with an end time, and does not stay open.
    EXPECT_TRUE(model->lastPriceValidationRun()->completedAt);
    EXPECT_LT(model->lastPriceValidationRun()->completedCount, 3);
    // Reads the newest row by rowid, to prove that the cancelled state reached the database and
    // not just the model.
    SQLite::Statement stored(db(), "SELECT status FROM target_price_validation_runs ORDER BY rowid DESC LIMIT 1");
    ASSERT_TRUE(stored.executeStep());
    EXPECT_EQ(stored.getColumn(0).getString(), "cancelled");
    EXPECT_TRUE(named<QWidget>(wizard.get(), "validationFinished")->isVisibleTo(wizard.get()));
    EXPECT_EQ(named<StatusLabel>(wizard.get(), "runStatus")->text(), QStringLiteral("Validation cancelled"));
    EXPECT_EQ(named<StatusLabel>(wizard.get(), "runStatus")->symbol(), QStringLiteral("exclamationmark.triangle.fill"));
    expectLaidOutWhole(wizard.get(), "cancelled");
    screenshot(wizard.get(), "wizard-price-cancelled");

    // Retry runs to the end; Japan's points are in another currency.
    click(button(wizard.get(), QStringLiteral("Retry")));
    waitUntil([&] { return !model->priceValidationTask(); });
    // A territory that cannot be matched does not fail the whole run: the other results are kept,
    // and the status is partial.
    EXPECT_EQ(model->lastPriceValidationRun()->status, PriceValidationRun::Status::partial);
    EXPECT_EQ(named<StatusLabel>(wizard.get(), "runStatus")->text(),
              QStringLiteral("Validation completed with some failures"));
    EXPECT_TRUE(named<QLabel>(wizard.get(), "runError")->isVisibleTo(wizard.get()));
    // A partial run must carry a message, since it is dereferenced here, and the wizard shows it
    // unchanged.
    EXPECT_EQ(named<QLabel>(wizard.get(), "runError")->text(), *model->lastPriceValidationRun()->errorMessage);
    screenshot(wizard.get(), "wizard-price-finished");
}

TEST_F(LinkingWizardTest, ATargetedPriceNamesItsCountry)
{
    connectApp();
    const LocalizedPrice germany = row("DEU");
    // Passing the row's ID narrows the wizard to that one price, which changes its title, button
    // and caption.
    auto wizard = openWizard(Purpose::pricing, germany.id);
    EXPECT_EQ(wizard->targetedPrice(), germany);
    EXPECT_EQ(named<QLabel>(wizard.get(), "priceTitle")->text(), QStringLiteral("Validate Germany"));
    EXPECT_TRUE(hasVisibleButton(wizard.get(), QStringLiteral("Validate Price")));
    EXPECT_EQ(named<QLabel>(wizard.get(), "readyCaption")->text(), QStringLiteral("Only this territory will be requested."));
    click(button(wizard.get(), QStringLiteral("Validate Price")));
    waitUntil([&] { return !model->priceValidationTask(); });
    EXPECT_EQ(model->lastPriceValidationRun()->status, PriceValidationRun::Status::succeeded);
    // Exactly one price was validated, so the other territories were left alone.
    EXPECT_EQ(named<StatusLabel>(wizard.get(), "runStatus")->text(), QStringLiteral("Validated 1 prices"));

    // A price that left the plan: the step reads as for all territories, and
    // the model reports that nothing matched.
    auto stale = openWizard(Purpose::pricing, QUuid::createUuid());
    // A random ID matches no row, so there is no targeted price and the title falls back to the
    // general one.
    EXPECT_FALSE(stale->targetedPrice());
    EXPECT_EQ(named<QLabel>(stale.get(), "priceTitle")->text(), QStringLiteral("Validate all supported territories"));
    // The run from the first half is still the model's last one, so this new wizard opens on the
    // finished view, and its button is Retry.
    EXPECT_TRUE(named<QWidget>(stale.get(), "validationFinished")->isVisibleTo(stale.get()));
    click(button(stale.get(), QStringLiteral("Retry")));
    waitUntil([&] { return !model->priceValidationTask(); });
    EXPECT_EQ(model->errorMessage(), QStringLiteral("There are no supported prices to validate."));
    // A body that ends at once leaves no task behind: the next press starts again.
    model->clearErrorMessage();
    // The message was cleared just before, so the same text appearing again can only come from
    // this press.
    click(button(stale.get(), QStringLiteral("Retry")));
    waitUntil([&] { return !model->priceValidationTask(); });
    EXPECT_EQ(model->errorMessage(), QStringLiteral("There are no supported prices to validate."));
}
