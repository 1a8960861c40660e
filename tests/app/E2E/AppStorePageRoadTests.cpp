/*
 * Drives the whole app through its widgets, by clicks and typed keys, against the services faked
 * by standIn, and checks both ends: what the page shows and what standIn holds or was sent. Both
 * tests take the same road first: add an app, save the App Store Connect and OpenAI keys, link and
 * pull in the wizard, then fill in the product facts. The first goes on to generate and publish a
 * package, the second to clear, add and remove languages. The steps build on each other, so their
 * order matters. Work that ends later is awaited with waitUntil before its result is checked.
 */
#include "EndToEndFixture.h"

#include "Model/Json.h"
#include "PageEditor/AppStorePageView.h"
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "PageEditor/NoticeBanner.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

using namespace obrel;
using namespace obrel::test;

namespace {

// Replaces what a line or text field holds by typing, as the user does.
void retype(QWidget *field, const QString &text)
{
    // A fatal assertion returns from this function only: the calling test runs on, with the
    // failure recorded. The old text is selected and deleted first, because typed keys would
    // otherwise be added to it. With an empty text no keys follow the Delete, so the field is left
    // empty; the marketing site is taken off that way.
    ASSERT_NE(field, nullptr);
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// What the page editor's field with this label holds.
QString fieldText(QWidget *page, const QString &label)
{
    // The label picks the widget, which may be a one-line or a multi-line field. qobject_cast
    // gives null for the wrong class and for a null widget, so each kind is tried in turn, and a
    // field that is neither reads as a null string. A comparison with expected text then fails
    // without a crash.
    QWidget *field = child(page, QStringLiteral("field:") + label);
    if (auto *line = qobject_cast<QLineEdit *>(field)) {
        return line->text();
    }
    if (auto *text = qobject_cast<QPlainTextEdit *>(field)) {
        return text->toPlainText();
    }
    return {};
}

// The product facts the generator needs, typed into the setup sheet.
void typeProductFacts(QWidget *context)
{
    // Nothing is cleared here, unlike in retype: the keys go in at the cursor, so the fields are
    // expected to be empty, as they are for an app just added.
    QTest::keyClicks(child(context, QStringLiteral("What does the app do?")), QStringLiteral("Times study sessions in focused blocks."));
    QTest::keyClicks(child(context, QStringLiteral("Target audience")), QStringLiteral("Students"));
    QTest::keyClicks(child(context, QStringLiteral("Problem solved")), QStringLiteral("Distraction while studying."));
    QTest::keyClicks(child(context, QStringLiteral("Primary benefit")), QStringLiteral("Focus longer"));
    QTest::keyClicks(child(context, QStringLiteral("Feature 1")), QStringLiteral("Pomodoro sessions"));
}

} // namespace

// The App Store page of the tracked app: keys saved in settings, the app
// linked, its page pulled, a field edited, packages generated, one used,
// reviewed and published back to App Store Connect.
TEST_F(EndToEnd, AppStorePage)
{
    road = QStringLiteral("page");
    start();
    addAppByName(QStringLiteral("Focus Flow"));

    // Settings: the App Store Connect key and the OpenAI key.
    QWidget *settings = saveStoreConnectKey();
    ASSERT_NE(settings, nullptr);
    // The section must open in the window already held in `settings`; a second window would make
    // the lookups below search the wrong one.
    ASSERT_EQ(openSettings(QStringLiteral("Open AI")), settings);
    QTest::keyClicks(child<QLineEdit>(settings, QStringLiteral("keyField")), QStringLiteral("sk-e2e-test-key-4242"));
    click(child<QPushButton>(settings, QStringLiteral("saveKeyButton")));
    // Verifying needs the saved key, so the test goes on only when the model reports a connection.
    waitUntil([&] { return model()->openAIConnection().has_value(); });
    click(visibleButton(settings, QStringLiteral("Verify Connection")));
    waitUntil([&] { return child<QLabel>(settings, QStringLiteral("statusTitle"))->text() == QStringLiteral("Connected"); });
    // The detail shows just the last four characters of the key typed above. Only the start of the
    // text is compared; whatever follows "Verified" is left open.
    EXPECT_TRUE(child<QLabel>(settings, QStringLiteral("statusDetail"))->text().startsWith(QStringLiteral("Key ending in ••••4242 · Verified ")));
    EXPECT_FALSE(model()->errorMessage());
    shot(QStringLiteral("openai-key"), settings);
    settings->close();

    // The page mode, not linked yet: the wizard links the app and pulls.
    chooseMode(QStringLiteral("App Store Page"));
    AppStorePageView *page = nullptr;
    // The condition also stores what it finds, so `page` is set by the same poll that ends the
    // wait. The other waits that assign a pointer work the same way.
    waitUntil([&] { return (page = window->findChild<AppStorePageView *>()) != nullptr; });
    EXPECT_EQ(child<QLabel>(page, QStringLiteral("emptyStateMessage"))->text(),
              QStringLiteral("Link this app to App Store Connect from Dazod Aviraruz, or start a local metadata draft."));
    shot(QStringLiteral("page-unlinked"));
    click(visibleButton(page, QStringLiteral("Configure")));
    AppStoreConnectConfigurationView *wizard = linkInWizard(page);
    ASSERT_NE(wizard, nullptr);
    click(visibleButton(wizard, QStringLiteral("Next")));
    click(visibleButton(wizard, QStringLiteral("Pull from Apple")));
    waitUntil([&] { return showsText(wizard, QStringLiteral("App Store page synchronized")); });
    shot(QStringLiteral("wizard-pulled"), wizard);
    click(visibleButton(wizard, QStringLiteral("Close")));
    // The closed wizard may be deleted or just hidden, and either will do. The lookup has to come
    // first: `wizard` is asked for its visibility only while the page still has such a child, not
    // after it is gone.
    waitUntil([&] { return page->findChild<AppStoreConnectConfigurationView *>() == nullptr || !wizard->isVisible(); });
    // Every request carried a token the stand-in could verify.
    EXPECT_EQ(standIn.refusedTokens, 0);

    // One draft for each language pulled, en-US and de-DE. The test stops here if the count
    // differs, as the later steps edit and compare these drafts.
    ASSERT_EQ(model()->appStorePageDrafts().size(), 2);
    EXPECT_EQ(page->selectedLocale(), QStringLiteral("en-US"));
    EXPECT_EQ(fieldText(page, QStringLiteral("Title")), QStringLiteral("Focus Flow: Study Timer"));
    shot(QStringLiteral("page-pulled"));

    // Edit one field; the counter follows.
    retype(child(page, QStringLiteral("field:Promotional Text")), QStringLiteral("New: weekly focus reports."));
    // The typed text, "New: weekly focus reports.", is 26 characters long with its spaces and full
    // stop, hence 26 of the 170 allowed.
    EXPECT_EQ(child<QLabel>(page, QStringLiteral("counter:Promotional Text"))->text(), QStringLiteral("26/170"));

    // The product facts the generator needs, through the setup sheet.
    auto *setup = child<NoticeBanner>(page, QStringLiteral("setupPrompt"));
    ASSERT_TRUE(setup->isVisibleTo(page));
    click(setup->button());
    MarketingContextEditor *context = nullptr;
    // The pointer is tested before the visibility, so an editor not yet created just means another
    // round of waiting.
    waitUntil([&] { return (context = page->findChild<MarketingContextEditor *>()) && context->isVisible(); });
    typeProductFacts(context);
    shot(QStringLiteral("context"), context);
    click(visibleButton(context, QStringLiteral("Save Context")));
    waitUntil([&] { return model()->marketingContext() && model()->marketingContext()->isComplete(); });
    // The prompt goes away once the saved context is complete, so its absence shows that the page
    // has followed the model.
    waitUntil([&] { return !setup->isVisibleTo(page); });

    // Three packages for en-US; the keyword-forward one is used whole.
    click(visibleButton(page, QStringLiteral("Generate 3 Packages")));
    waitUntil([&] { return page->findChild<QWidget *>(QStringLiteral("Generated packages"))->isVisibleTo(page); });
    // The packages panel being visible does not say that generation is over; no locale being
    // generated does. The checks below need both.
    waitUntil([&] { return !model()->generatingLocale(); });
    // Compares the whole list, so a request for German or a second one for en-US would fail here.
    EXPECT_EQ(standIn.generationLocales, QStringList{QStringLiteral("en-US")});
    // Generating alone must not change the draft: the text typed earlier stays until a package is
    // applied.
    EXPECT_EQ(fieldText(page, QStringLiteral("Promotional Text")), QStringLiteral("New: weekly focus reports."));
    shot(QStringLiteral("packages"));
    auto *use = child<QToolButton>(page, QStringLiteral("usePackage:keyword_forward"));
    ASSERT_NE(use, nullptr);
    ASSERT_NE(use->menu(), nullptr);
    // value(0) gives a null action for an empty menu, which the next line reports, where indexing
    // would be out of range. The action is then triggered directly, with no popup to open.
    QAction *whole = use->menu()->actions().value(0);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->text(), QStringLiteral("Apply Entire Package"));
    whole->trigger();
    // The pulled title was "Focus Flow: Study Timer", so this wait cannot end before the package's
    // title has reached the field.
    waitUntil([&] { return fieldText(page, QStringLiteral("Title")) == QStringLiteral("en-US Timer"); });
    EXPECT_EQ(fieldText(page, QStringLiteral("Subtitle")), QStringLiteral("Study focus"));

    // Review, then publish to App Store Connect.
    click(visibleButton(page, QStringLiteral("Review && Publish")));
    MetadataPublishReview *review = nullptr;
    waitUntil([&] { return (review = page->reviewSheet()) != nullptr && review->isVisible(); });
    QStringList changed;
    for (const ReviewChange &change : review->changes()) {
        changed << change.label;
    }
    // Only the two expected labels are looked for, so further changes in the sheet are allowed. On
    // a failure the message lists all the labels found.
    EXPECT_TRUE(changed.contains(QStringLiteral("Title"))) << changed.join(u',').toStdString();
    EXPECT_TRUE(changed.contains(QStringLiteral("Subtitle")));
    shot(QStringLiteral("review"), review);
    click(review->publishButton());
    waitUntil([&] { return page->feedbackMessage() == QStringLiteral("Published to App Store Connect"); });
    EXPECT_FALSE(model()->errorMessage());
    EXPECT_EQ(page->reviewSheet(), nullptr);
    // App Store Connect now holds the package's text.
    const auto *info = standIn.page.appInfoLocalization(QStringLiteral("en-US"));
    ASSERT_NE(info, nullptr);
    // The name and subtitle are kept in the app info localization, the keywords in the version
    // localization, so a publish has to reach both records. A missing key reads as an empty string
    // here and fails the comparison.
    EXPECT_EQ(info->attributes.value("name", std::string()), "en-US Timer");
    EXPECT_EQ(info->attributes.value("subtitle", std::string()), "Study focus");
    const auto *version = standIn.page.versionLocalization(QStringLiteral("en-US"));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->attributes.value("keywords", std::string()), "focus,timer,study");
    // German was not touched.
    EXPECT_EQ(standIn.page.appInfoLocalization(QStringLiteral("de-DE"))->attributes.value("name", std::string()),
              "Focus Flow: Lern-Timer");
    EXPECT_GE(count("SELECT COUNT(*) FROM metadata_publish_runs"), 1);
    EXPECT_EQ(standIn.refusedTokens, 0);
    shot(QStringLiteral("published"));
}

// Languages of the App Store page: a marketing site taken off one language
// and published; a language added without a marketing site, published, then
// removed again.
TEST_F(EndToEnd, PageLanguages)
{
    road = QStringLiteral("page-languages");
    // The German page links a marketing site of its own.
    for (auto &localization : standIn.page.versionLocalizations) {
        // Changed through a reference, and before the app starts, so that the pull in the wizard
        // already brings this address into the German draft.
        if (localization.attributes["locale"] == "de-DE") {
            localization.attributes["marketingUrl"] = "https://focusflow.example/de";
        }
    }
    start();
    addAppByName(QStringLiteral("Focus Flow"));
    QWidget *settings = saveStoreConnectKey();
    ASSERT_NE(settings, nullptr);
    ASSERT_EQ(openSettings(QStringLiteral("Open AI")), settings);
    QTest::keyClicks(child<QLineEdit>(settings, QStringLiteral("keyField")), QStringLiteral("sk-e2e-test-key-4242"));
    click(child<QPushButton>(settings, QStringLiteral("saveKeyButton")));
    waitUntil([&] { return model()->openAIConnection().has_value(); });
    // The key is saved but not verified in this test; translating into French further down works
    // from the saved connection.
    settings->close();

    chooseMode(QStringLiteral("App Store Page"));
    AppStorePageView *page = nullptr;
    waitUntil([&] { return (page = window->findChild<AppStorePageView *>()) != nullptr; });
    click(visibleButton(page, QStringLiteral("Configure")));
    AppStoreConnectConfigurationView *wizard = linkInWizard(page);
    ASSERT_NE(wizard, nullptr);
    click(visibleButton(wizard, QStringLiteral("Next")));
    click(visibleButton(wizard, QStringLiteral("Pull from Apple")));
    waitUntil([&] { return showsText(wizard, QStringLiteral("App Store page synchronized")); });
    click(visibleButton(wizard, QStringLiteral("Close")));
    waitUntil([&] { return page->findChild<AppStoreConnectConfigurationView *>() == nullptr || !wizard->isVisible(); });
    ASSERT_EQ(model()->appStorePageDrafts().size(), 2);

    auto *setup = child<NoticeBanner>(page, QStringLiteral("setupPrompt"));
    ASSERT_TRUE(setup->isVisibleTo(page));
    click(setup->button());
    MarketingContextEditor *context = nullptr;
    waitUntil([&] { return (context = page->findChild<MarketingContextEditor *>()) && context->isVisible(); });
    typeProductFacts(context);
    click(visibleButton(context, QStringLiteral("Save Context")));
    waitUntil([&] { return model()->marketingContext() && model()->marketingContext()->isComplete(); });

    // One full publish, used for the German change and again for French. `changedLabel` must be
    // among the reviewed changes, and `what` begins the picture names: "cleared" gives
    // "cleared-review" and "cleared-published". A fatal assertion in here leaves only the lambda,
    // so the test itself carries on after it.
    const auto publish = [&](const QString &changedLabel, const QString &what) {
        QAbstractButton *reviewButton = visibleButton(page, QStringLiteral("Review && Publish"));
        ASSERT_NE(reviewButton, nullptr);
        waitUntil([&] { return reviewButton->isEnabled(); });
        ASSERT_TRUE(reviewButton->isEnabled()) << reviewButton->toolTip().toStdString();
        click(reviewButton);
        MetadataPublishReview *review = nullptr;
        waitUntil([&] { return (review = page->reviewSheet()) != nullptr && review->isVisible(); });
        QStringList changed;
        for (const ReviewChange &change : review->changes()) {
            changed << change.label;
        }
        EXPECT_TRUE(changed.contains(changedLabel)) << changed.join(u',').toStdString();
        shot(what + QStringLiteral("-review"), review);
        click(review->publishButton());
        waitUntil([&] { return page->feedbackMessage() == QStringLiteral("Published to App Store Connect"); });
        // An absent message is turned into an empty string, so that a failure prints the error's
        // own text.
        EXPECT_EQ(model()->errorMessage().value_or(QString()), QString());
        shot(what + QStringLiteral("-published"));
    };
    // Collects the JSON bodies of the recorded requests with this method whose path starts with
    // `path`, in the order recorded. It looks at the whole run so far, so a size of 1 below means
    // one such write since the start. Parsing throws on an empty body, so it suits writes that
    // carry JSON.
    const auto writesTo = [&](const char *method, const QString &path) {
        QList<Json> bodies;
        for (const RecordedRequest &request : standIn.appStoreConnect.requests()) {
            if (request.method == method && request.path().startsWith(path)) {
                bodies << Json::parse(request.body.toStdString());
            }
        }
        return bodies;
    };

    // The German marketing site is taken off: the update clears it.
    page->selectLocale(QStringLiteral("de-DE"));
    // Shows that the address set before the start came through the pull; without it, clearing the
    // field would be no change to publish.
    EXPECT_EQ(fieldText(page, QStringLiteral("Marketing URL")), QStringLiteral("https://focusflow.example/de"));
    retype(child(page, QStringLiteral("field:Marketing URL")), QString());
    publish(QStringLiteral("Marketing URL"), QStringLiteral("cleared"));
    EXPECT_TRUE(standIn.page.versionLocalization(QStringLiteral("de-DE"))->attributes["marketingUrl"].is_null());
    const QList<Json> patches = writesTo("PATCH", QStringLiteral("/v1/appStoreVersionLocalizations/vl-de-DE"));
    ASSERT_EQ(patches.size(), 1);
    // The key must be there and be null. In a PATCH an attribute left out keeps its value, so
    // dropping an empty field from the body would leave the old address on the page.
    EXPECT_TRUE(patches[0]["data"]["attributes"].contains("marketingUrl"));
    EXPECT_TRUE(patches[0]["data"]["attributes"]["marketingUrl"].is_null());

    // French, translated, published without a marketing site.
    click(page->findChild<QPushButton *>(QStringLiteral("sidebarAddLanguages")));
    LocalePicker *picker = nullptr;
    waitUntil([&] { return (picker = page->localePicker()) != nullptr; });
    picker->checkBox(QStringLiteral("fr-FR"))->setChecked(true);
    shot(QStringLiteral("add-french"), picker);
    click(picker->addButton());
    // Both are needed: the languages have been created, and the page has moved to French, whose
    // fields are read and edited next.
    waitUntil([&] { return !page->isCreatingLanguages() && page->selectedLocale() == QStringLiteral("fr-FR"); });
    waitUntil([&] { return fieldText(page, QStringLiteral("Title")) == QStringLiteral("fr-FR Focus"); });
    EXPECT_TRUE(standIn.generationLocales.contains(QStringLiteral("fr-FR")));
    retype(child(page, QStringLiteral("field:Marketing URL")), QString());
    publish(QStringLiteral("Title"), QStringLiteral("french"));
    const auto *frenchInfo = standIn.page.appInfoLocalization(QStringLiteral("fr-FR"));
    const auto *frenchVersion = standIn.page.versionLocalization(QStringLiteral("fr-FR"));
    ASSERT_NE(frenchInfo, nullptr);
    ASSERT_NE(frenchVersion, nullptr);
    EXPECT_EQ(frenchInfo->attributes["name"], "fr-FR Focus");
    EXPECT_TRUE(frenchVersion->attributes["marketingUrl"].is_null());
    EXPECT_EQ(frenchVersion->attributes["supportUrl"], "https://example.com/help");
    const QList<Json> created = writesTo("POST", QStringLiteral("/v1/appStoreVersionLocalizations"));
    // The German update was a PATCH, so French is the only localization created by a POST in this
    // run.
    ASSERT_EQ(created.size(), 1);
    // A create leaves the empty address out, where the update above had to send null: a new
    // localization has no old value to clear.
    EXPECT_FALSE(created[0]["data"]["attributes"].contains("marketingUrl"));
    EXPECT_EQ(created[0]["data"]["relationships"]["appStoreVersion"]["data"]["id"], "ver-1");

    // And removed again, from App Store Connect and from the drafts.
    ModalSeam::answerNext(QStringLiteral("Remove"));
    // The remove button's name carries no locale, so it is looked up inside the French row; a
    // search from the page could find another language's button.
    QWidget *frenchRow = page->findChild<QWidget *>(QStringLiteral("languageRow:fr-FR"));
    ASSERT_NE(frenchRow, nullptr);
    click(frenchRow->findChild<QToolButton *>(QStringLiteral("removeLanguage")));
    waitUntil([&] { return page->feedbackMessage() == QStringLiteral("French removed"); });
    EXPECT_EQ(standIn.page.appInfoLocalization(QStringLiteral("fr-FR")), nullptr);
    EXPECT_EQ(standIn.page.versionLocalization(QStringLiteral("fr-FR")), nullptr);
    // Back to the two drafts pulled at the start: French is gone locally as well as from both
    // remote records.
    EXPECT_EQ(model()->appStorePageDrafts().size(), 2);
    EXPECT_FALSE(model()->errorMessage());
    shot(QStringLiteral("french-removed"));

    // Checked last so that it covers every request of the run; the refusals themselves are printed
    // if there are some.
    EXPECT_TRUE(standIn.page.refusals.isEmpty()) << standIn.page.refusals.join(u',').toStdString();
    EXPECT_EQ(standIn.refusedTokens, 0);
    EXPECT_EQ(standIn.faults, 0);
}
