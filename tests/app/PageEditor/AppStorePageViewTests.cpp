/*
 * Drives the page editor's page view and its sheets through their widgets, then checks the visible
 * text, the enabled state of buttons and the signals that come out. Tests of the page build a
 * PageEditorFixture, seed it and only then open the page, so the view starts from the seeded
 * state. The sheet tests construct the sheet directly and attach a QSignalSpy before the click
 * that should emit. Many widgets are looked up by object name, so renaming one in the editor
 * breaks these tests.
 */
#include "PageEditorTestHelpers.h"

#include "Model/AppleMetadataLocale.h"
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "PageEditor/NoticeBanner.h"
#include "Platform/Defaults.h"
#include "Widgets/Theme.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

using namespace obrel;
using namespace obrel::test;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

TEST(AppStorePageView, ReviewOfACompositionOnlyChangeShowsNoChanges)
{
    // Both titles read "Café Timer", but one holds the single character U+00E9 and the other a
    // plain e followed by the combining accent U+0301. A plain QString comparison sees them as
    // different, so the review has to compare them in a normalized form to find no change.
    AppStoreMetadata before;
    before.title = u"Caf\u00E9 Timer"_s;
    AppStoreMetadata after = before;
    after.title = u"Cafe\u0301 Timer"_s;
    // With no version string, the subtitle checked below falls back to "Version selected".
    MetadataPublishReview same(u"en-US"_s, std::nullopt, before, after);
    same.show();
    EXPECT_NE(same.findChild<QWidget *>(u"noChanges"_s), nullptr);
    EXPECT_FALSE(same.publishButton()->isEnabled());
    EXPECT_EQ(child<QLabel>(&same, u"sheetSubtitle"_s)->text(), u"English (U.S.) \u00B7 Version selected"_s);
    saveTestScreenshot(&same, label, u"review-no-changes"_s);

    // The two titles still differ only in composition, so just the subtitle and the privacy URL
    // may be listed. A subtitle of one space counts as a change from empty and is shown as typed,
    // while a value that is really empty is shown as "Empty".
    after.subtitle = u" "_s;
    after.privacyPolicyURL.clear();
    before.privacyPolicyURL = u"https://example.com/p"_s;
    MetadataPublishReview changed(u"xx"_s, u"3.0"_s, before, after);
    QSignalSpy publish(&changed, &MetadataPublishReview::publishRequested);
    changed.show();
    // Both lists are compared in order: entry 0 is the subtitle and entry 1 the privacy URL, so
    // current and proposed values stay paired by index.
    QStringList current;
    QStringList proposed;
    for (QLabel *value : changed.findChildren<QLabel *>(u"currentValue"_s)) current << value->text();
    for (QLabel *value : changed.findChildren<QLabel *>(u"proposedValue"_s)) proposed << value->text();
    EXPECT_EQ(current, QStringList({u"Empty"_s, u"https://example.com/p"_s}));
    EXPECT_EQ(proposed, QStringList({u" "_s, u"Empty"_s}));
    changed.publishButton()->click();
    EXPECT_EQ(publish.count(), 1);
    EXPECT_FALSE(changed.isVisible());
}

TEST(AppStorePageView, AddingLanguagesNeedsAContextAndAKey)
{
    struct Case {
        bool context;
        bool openAI;
        QString message;
    };
    // Each row takes away one prerequisite and keeps the other, so the message can only come from
    // the missing one.
    const Case cases[] = {
        {false, true, u"Complete and save App Context before adding translated languages."_s},
        {true, false, u"Configure an Open AI secret key before adding translated languages."_s},
    };
    for (const Case &c : cases) {
        PageEditorFixture f;
        seedPulledPage(f);
        f.seed({.context = c.context, .openAI = c.openAI});
        auto view = f.openPage();
        view->addLanguages({u"de-DE"_s});
        // The request runs as a task, so it is joined before the checks. A refused request must
        // leave an error, no stored draft and no creation still marked as running.
        runSync(view->languageTask()->join());
        EXPECT_EQ(f.model->errorMessage(), c.message);
        EXPECT_FALSE(storedDraft(f, u"de-DE"_s));
        EXPECT_FALSE(view->isCreatingLanguages());
    }
}

TEST(AppStorePageView, EmptyStateAndSetupPromptFollowTheAppsConnections)
{
    struct Case {
        PageSetup setup;
        QString message;
        bool pullOffered;
    };
    // The rows also fix which message wins. The first lacks an account too, yet gets the text for
    // a temporary app; the second lacks both account and link, and is told about the account
    // first. Fields left out keep PageSetup's defaults.
    const Case cases[] = {
        {{.temporary = true, .account = false, .link = false, .context = false},
         u"Create a complete local draft now. Link a real owned app later to pull or publish metadata."_s, false},
        {{.account = false, .link = false, .context = false},
         u"Configure Apple Store Connect in Settings, or start a local draft with a confirmed description of your app."_s,
         false},
        {{.link = false, .context = false},
         u"Link this app to App Store Connect from Dazod Aviraruz, or start a local metadata draft."_s, false},
    };
    for (const Case &c : cases) {
        PageEditorFixture f;
        f.seed(c.setup);
        auto view = f.openPage();
        EXPECT_TRUE(f.storeConnectTrail().isEmpty());  // never pulls without a link
        EXPECT_EQ(child<QLabel>(view.get(), u"emptyStateMessage"_s)->text(), c.message);
        // The button has to exist even when it is not offered, as the pointer is used unchecked.
        // isVisibleTo asks whether it would show within the view, whether or not the view itself
        // is on screen.
        EXPECT_EQ(view->findChild<QPushButton *>(u"emptyPull"_s)->isVisibleTo(view.get()), c.pullOffered);
        EXPECT_EQ(hasVisibleButton(view.get(), u"Configure"_s), !c.setup.temporary);
        EXPECT_FALSE(view->findChild<QPushButton *>(u"headerAddLanguages"_s)->isEnabled());
    }
}

TEST(AppStorePageView, FeedbackBannerStays2point4SecondsFromItsLatestMessage)
{
    PageEditorFixture f;
    f.seed({.temporary = true, .account = false, .link = false});
    auto view = f.openPage();
    view->showFeedback(u"Draft saved locally"_s);
    // The second message arrives at 2000 ms, before the first would expire at 2400 ms. At 4000 ms
    // it has been up for 2000 ms and must remain, which fails if the first message's timer still
    // clears the banner. At 4400 ms its own 2400 ms are over.
    f.clock.advance(2000ms);
    drainEvents();
    view->showFeedback(u"App context saved"_s);
    f.clock.advance(2000ms);
    drainEvents();
    EXPECT_EQ(view->feedbackMessage(), u"App context saved"_s);
    EXPECT_EQ(child<QLabel>(view.get(), u"feedbackText"_s)->text(), u"App context saved"_s);
    saveTestScreenshot(view.get(), label, u"feedback-banner"_s);
    f.clock.advance(400ms);
    drainEvents();
    EXPECT_EQ(view->feedbackMessage(), std::nullopt);
}

TEST(MarketingContextEditor, SaveIsEnabledExactlyWhenTheContextIsComplete)
{
    TrackedApp app;
    app.id = QUuid::createUuid();
    app.name = u"Focus Timer"_s;
    app.storefront = Storefront::forCode(u"de"_s);
    const AppMarketingContext start = AppMarketingContext::makeDefaultContext(app, QDateTime::currentDateTimeUtc());
    // QSignalSpy stores signal arguments as QVariant, so the type is registered before the spy is
    // created.
    qRegisterMetaType<AppMarketingContext>();
    MarketingContextEditor sheet(start);
    QSignalSpy saved(&sheet, &MarketingContextEditor::saved);
    sheet.show();
    // Fields are looked up afresh on every call because feature rows are renumbered, so the same
    // name can later mean another widget.
    auto line = [&](const QString &name) { return qobject_cast<QLineEdit *>(sheet.editor(name)); };
    auto text = [&](const QString &name) { return qobject_cast<QPlainTextEdit *>(sheet.editor(name)); };
    EXPECT_EQ(line(u"Target market"_s)->text(), u"Germany"_s);

    struct Step {
        std::function<void()> edit;
        bool enabled;
    };
    // The steps build on each other and must run in this order. Target market is already filled
    // from the storefront, so no step sets it.
    const Step steps[] = {
        {[] {}, false},
        {[&] { text(u"What does the app do?"_s)->setPlainText(u"Timers"_s); }, false},
        {[&] { QTest::keyClicks(line(u"Target audience"_s), u"Students"_s); }, false},
        {[&] { text(u"Problem solved"_s)->setPlainText(u"Distraction"_s); }, false},
        {[&] { QTest::keyClicks(line(u"Primary benefit"_s), u"  "_s); }, false},  // blank counts as empty
        {[&] { QTest::keyClicks(line(u"Primary benefit"_s), u"Focus"_s); }, false},
        {[&] { QTest::keyClicks(line(u"Feature 3"_s), u"Sessions"_s); }, true},  // one feature is enough
        {[&] { line(u"App name"_s)->clear(); QTest::keyClicks(line(u"App name"_s), u"  "_s); }, false},
        {[&] { QTest::keyClicks(line(u"App name"_s), u"Focus"_s); }, true},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        steps[i].edit();
        EXPECT_EQ(sheet.saveButton()->isEnabled(), steps[i].enabled) << "step " << i;
    }
    // Features stay between three and six.
    auto removeButtons = [&] { return sheet.findChildren<QToolButton *>(u"removeFeature"_s); };
    EXPECT_FALSE(removeButtons().first()->isEnabled());
    EXPECT_EQ(removeButtons().first()->toolTip(), u"At least three features are required."_s);
    for (int i = 0; i < 3; ++i) {
        sheet.addFeatureButton()->click();
    }
    EXPECT_FALSE(sheet.addFeatureButton()->isEnabled());
    EXPECT_EQ(sheet.addFeatureButton()->toolTip(), u"You can add up to six features."_s);
    QTest::keyClicks(line(u"Feature 4"_s), u"Widgets"_s);
    removeButtons().at(1)->click();  // Feature 2 (empty) goes; the rows renumber
    // Before the removal the rows are empty, empty, Sessions, Widgets, empty, empty. Dropping
    // index 1 moves Sessions to row 2 and Widgets to row 3, and context() keeps the blank rows.
    EXPECT_EQ(sheet.context().features,
              QList<QString>({QString(), u"Sessions"_s, u"Widgets"_s, QString(), QString()}));
    EXPECT_EQ(line(u"Feature 3"_s)->text(), u"Widgets"_s);
    saveTestScreenshot(&sheet, label, u"setup-sheet"_s);

    text(u"Additional note"_s)->setPlainText(u"x"_s);
    text(u"Additional note"_s)->clear();
    sheet.saveButton()->click();
    // This must be an ASSERT, since first() on an empty spy is invalid.
    ASSERT_EQ(saved.count(), 1);
    const auto result = saved.first().first().value<AppMarketingContext>();
    EXPECT_EQ(result.additionalNote, QString());  // present, empty
    // The two spaces come from the step that blanked the name; the last step typed "Focus" after
    // them.
    EXPECT_EQ(result.appName, u"  Focus"_s);  // handed back as typed
    EXPECT_EQ(result.updatedAt, start.updatedAt);
    EXPECT_FALSE(sheet.isVisible());
}

TEST(LocalePicker, OffersByNameKeepsHiddenTicksAndPassesSortedCodes)
{
    LocalePicker picker({u"en-US"_s, u"fr-FR"_s});
    QSignalSpy added(&picker, &LocalePicker::localesAdded);
    picker.show();
    // A fixed count, to be updated whenever the set of offered languages changes.
    EXPECT_EQ(picker.availableLocales().size(), 36);
    EXPECT_EQ(picker.countLabel()->text(), u"0 selected"_s);
    EXPECT_FALSE(picker.addButton()->isEnabled());
    picker.checkBox(u"de-DE"_s)->setChecked(true);
    picker.checkBox(u"ja"_s)->setChecked(true);
    // fr-CA is still offered although fr-FR was passed in, so regional variants are handled
    // separately.
    picker.checkBox(u"fr-CA"_s)->setChecked(true);
    EXPECT_EQ(picker.checkBox(u"de-DE"_s)->text(), u"\U0001F1E9\U0001F1EA  German"_s);
    QTest::keyClicks(picker.searchField(), u"span"_s);
    // The order follows the display names, Mexico before Spain; sorting by code would put es-ES
    // first.
    EXPECT_EQ(picker.availableLocales(), QStringList({u"es-MX"_s, u"es-ES"_s}));
    // A filtered-out language has no check box at all, so the selection cannot be read back from
    // the boxes on display. The count stays at 3 with none of the ticked languages in view.
    EXPECT_EQ(picker.checkBox(u"de-DE"_s), nullptr);
    EXPECT_EQ(picker.countLabel()->text(), u"3 selected"_s);
    saveTestScreenshot(&picker, label, u"language-picker"_s);
    picker.addButton()->click();
    ASSERT_EQ(added.count(), 1);
    // The ticks were made in the order de-DE, ja, fr-CA, but the signal carries them sorted by
    // code, including those hidden by the search.
    EXPECT_EQ(added.first().first().toStringList(), QStringList({u"de-DE"_s, u"fr-CA"_s, u"ja"_s}));
    EXPECT_FALSE(picker.isVisible());
}
