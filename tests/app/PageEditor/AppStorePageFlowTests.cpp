/*
 * Drives the App Store page editor as a user would, from typing and auditing through review,
 * publishing, generating, translating and removing languages. A test builds a PageEditorFixture,
 * sets what the test server and the app's setup hold, and opens the view with openPage, which
 * pulls that page. Actions on the widgets then start asynchronous work in the model, and
 * f.settle() or a joined task lets it finish before results are read. Results are compared in
 * several places that could disagree: the widgets, the view's working copy, the stored draft and
 * the trail of requests the server received. Answers to modal questions are queued before the step
 * that asks them, and the request trail is cleared before a step whose own requests are to be
 * judged.
 */
#include "PageEditorTestHelpers.h"

#include "Generation/KeychainOpenAICredentialStore.h"
#include "Model/AppleMetadataLocale.h"
#include "PageEditor/LocalePicker.h"
#include "PageEditor/MarketingContextEditor.h"
#include "PageEditor/MetadataPublishReview.h"
#include "PageEditor/NoticeBanner.h"
#include "Platform/Defaults.h"
#include "Settings/AppStoreConnectConfigurationView.h"
#include "Widgets/Theme.h"
#include "Widgets/ThemedLabel.h"

#include <SQLiteCpp/Database.h>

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

// Follows one language through the whole publishing path. The Review button is the gate: it is
// disabled while the text equals what was pulled, disabled again while a limit is broken, enabled
// for a valid change, and disabled once more after publishing, when nothing differs any longer.
TEST(AppStorePageView, PullsOnOpenThenEditsAuditsReviewsAndPublishes)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    auto view = f.openPage();

    // The load pulled once and selected en-US.
    EXPECT_EQ(f.storeConnectTrail().count(u"GET /v1/apps/asc-app-1/appInfos"_s), 1);
    // ASSERT rather than EXPECT, because the checks below read the widgets and working copy of a
    // draft that must exist.
    ASSERT_EQ(f.model->appStorePageDrafts().size(), 2);
    EXPECT_EQ(view->selectedLocale(), u"en-US"_s);
    EXPECT_EQ(view->working().title, u"Focus Timer"_s);
    EXPECT_EQ(child<QLabel>(view.get(), u"pageSubtitle"_s)->text(), u"IOS \u00B7 2.4"_s);
    EXPECT_EQ(languageStatusOf(view.get(), u"en-US"_s), u"Published"_s);
    // Nothing edited yet: the pulled text cannot be published again.
    EXPECT_FALSE(button(view.get(), u"Review && Publish"_s)->isEnabled());
    saveTestScreenshot(view.get(), label, u"page-light"_s);
    Theme::shared().apply(u"dark"_s, 13);
    saveTestScreenshot(view.get(), label, u"page-dark"_s);
    // The theme is shared by the whole process, so light is put back here; the later screenshots
    // of this test and whatever runs after it would otherwise be dark.
    Theme::shared().apply(u"light"_s, 13);

    // Counters and the audit at the limits.
    const QString thumbs = u"\U0001F44D\U0001F3FD"_s.repeated(30);
    // A thumb with its skin tone is two code points, four UTF-16 units, yet one letter to the
    // reader. Thirty of them have a QString length of 120, and the title must still count 30/30
    // and pass the audit, so the counter has to go by visible characters and not by size().
    typeInto(view.get(), u"Title"_s, thumbs);
    EXPECT_EQ(counter(view.get(), u"Title"_s), u"30/30"_s);
    EXPECT_FALSE(auditLines(view.get()).contains(u"Title must contain 2\u201330 characters."_s));
    // Keywords are limited in UTF-8 bytes, not characters. This letter takes two bytes, so 51 of
    // them make 102 bytes: well under 100 characters, but over the 100-byte limit.
    typeInto(view.get(), u"Keywords"_s, u"\u00E9"_s.repeated(51));
    EXPECT_EQ(counter(view.get(), u"Keywords"_s), u"102/100 bytes"_s);
    EXPECT_TRUE(auditLines(view.get()).contains(u"Keywords exceed Apple\u2019s 100-byte limit."_s));
    // The pointer is kept to the end of the test, so the view must update this one button through
    // edits and publishing rather than build a new one.
    QPushButton *review = button(view.get(), u"Review && Publish"_s);
    EXPECT_FALSE(review->isEnabled());
    EXPECT_EQ(review->toolTip(), u"Fix the highlighted Apple metadata limits before publishing."_s);
    // The editor takes text past the limit and lets the counter show by how much, instead of
    // cutting what was typed: 4012 characters stay 4012.
    typeInto(view.get(), u"Description"_s, u"a"_s.repeated(4012));
    EXPECT_EQ(counter(view.get(), u"Description"_s), u"4012/4000"_s);

    // Back to valid text: the changed subtitle can be reviewed and published.
    typeInto(view.get(), u"Title"_s, u"Focus Timer"_s);
    typeInto(view.get(), u"Keywords"_s, u"pomodoro,study"_s);
    typeInto(view.get(), u"Description"_s, u"Plan deep work in calm blocks."_s);
    // The three fields typed before this are back at their pulled text, so the subtitle alone
    // differs. That is why the sheet below lists exactly one change, from "Deep work sessions" to
    // "Calm deep work", although four fields were touched.
    typeInto(view.get(), u"Subtitle"_s, u"Calm deep work"_s);
    EXPECT_EQ(auditLines(view.get()), QStringList({u"No metadata-rule issues found"_s}));
    EXPECT_EQ(child<QLabel>(view.get(), u"auditCoverage"_s)->text(), u"Tracked keyword coverage: focus timer"_s);
    ASSERT_TRUE(review->isEnabled());
    EXPECT_EQ(review->toolTip(), u"Review changes before sending them to App Store Connect."_s);
    review->click();
    // The click first stores the draft and then opens the sheet, so the sheet can be asked for
    // only after the pending work has run.
    f.settle();
    MetadataPublishReview *sheet = view->reviewSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->changes(),
              (QList<ReviewChange>{{u"Subtitle"_s, u"Deep work sessions"_s, u"Calm deep work"_s}}));
    EXPECT_EQ(child<QLabel>(sheet, u"sheetSubtitle"_s)->text(), u"English (U.S.) \u00B7 Version 2.4"_s);
    // "Review & Publish" stored the working copy without a confirmation.
    EXPECT_EQ(storedDraft(f, u"en-US"_s)->draft.subtitle, u"Calm deep work"_s);
    EXPECT_FALSE(view->feedbackMessage());
    saveTestScreenshot(sheet, label, u"review-sheet"_s);

    // Drops the requests of the first pull. With them left in, the trail below would not show that
    // the closing GET belongs to the pull that follows publishing.
    f.server.clearRequests();
    sheet->publishButton()->click();
    f.settle();
    EXPECT_EQ(view->reviewSheet(), nullptr);
    const QStringList trail = f.storeConnectTrail();
    // The subtitle belongs to the app-info localization, not to the version's, so this is the
    // PATCH that carries the change.
    EXPECT_TRUE(trail.contains(u"PATCH /v1/appInfoLocalizations/ail-en-US"_s)) << trail.join(u", "_s).toStdString();
    // Published, then pulled again; the row reads "Published" with the new text.
    EXPECT_EQ(trail.last(), u"GET /v1/appStoreVersions/ver-1/appStoreVersionLocalizations"_s);
    EXPECT_EQ(f.model->errorMessage(), std::nullopt);
    EXPECT_EQ(view->feedbackMessage(), u"Published to App Store Connect"_s);
    EXPECT_EQ(view->working().subtitle, u"Calm deep work"_s);
    EXPECT_EQ(languageStatusOf(view.get(), u"en-US"_s), u"Published"_s);
    // The new pull makes the published text the baseline, so the working copy equals it again and
    // there is nothing left to review.
    EXPECT_FALSE(review->isEnabled());
    saveTestScreenshot(view.get(), label, u"page-published"_s);
}

// Generating and publishing act on the language whose text was stored when
// the button was pressed, even when the selection moves while the save runs.
TEST(AppStorePageView, GenerateAndPublishKeepTheLanguageOfThePressedDraft)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    auto view = f.openPage();
    // Unsaved edits go with a change of language the user confirms.
    typeInto(view.get(), u"Title"_s, u"Unsaved"_s);
    // Queued before selectLocale, because the question comes up while the language is being
    // changed and needs its answer waiting.
    ModalSeam::answerNext(u"Switch Anyway"_s);
    view->selectLocale(u"fr-FR"_s);
    f.settle();
    EXPECT_EQ(child<QLineEdit>(view.get(), u"field:Title"_s)->text(), u"Minuteur"_s);
    // No second answer is queued here: the French page holds no edits, so leaving it asks nothing.
    // The English title is the stored one again, which shows that "Unsaved" was dropped.
    view->selectLocale(u"en-US"_s);
    EXPECT_EQ(view->working().title, u"Focus Timer"_s);
    view->selectLocale(u"fr-FR"_s);
    typeInto(view.get(), u"Subtitle"_s, u"Travail profond"_s);

    // The save's re-read of the drafts is the moment the user picks another row.
    auto moveSelectionOnce = [&] {
        // The slot has to disconnect itself, but its connection is known only once connect has
        // returned. The shared pointer is captured first and filled by the assignment, so the
        // handle is there when the signal arrives and lives as long as the slot needs it.
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = QObject::connect(f.model.get(), &AppModel::appStorePageDraftsChanged, view.get(),
                                       [connection, &view] {
                                           // Disconnected before the selection moves, so the hook
                                           // acts once: later changes of the drafts during the
                                           // same generate or publish leave the selection alone.
                                           QObject::disconnect(*connection);
                                           view->selectLocale(u"en-US"_s);
                                       });
    };
    // Armed after the typing and right before the click, so that the first change of the drafts it
    // sees is the one made by the save the click starts.
    moveSelectionOnce();
    button(view.get(), u"Generate 3 Packages"_s)->click();
    f.settle();
    // By now en-US is selected, yet the one generation asked for is French. Reading the selection
    // after the save, instead of before it, would put en-US here.
    EXPECT_EQ(f.generationLocales, QStringList({u"fr-FR"_s}));
    EXPECT_EQ(storedDraft(f, u"fr-FR"_s)->generatedPackages.size(), 3);
    EXPECT_EQ(storedDraft(f, u"fr-FR"_s)->draft.subtitle, u"Travail profond"_s);  // saved before generating
    EXPECT_TRUE(storedDraft(f, u"en-US"_s)->generatedPackages.isEmpty());

    // The hook left en-US selected, so the French page has to be chosen again before the same race
    // is run for publishing.
    view->selectLocale(u"fr-FR"_s);
    typeInto(view.get(), u"Subtitle"_s, u"Concentration"_s);
    f.server.clearRequests();
    moveSelectionOnce();
    // Publishes directly, without the review sheet, so the save and the moved selection fall
    // inside this one call's work.
    view->publishWorkingDraft();
    f.settle();
    EXPECT_EQ(f.model->errorMessage(), std::nullopt);
    // Only the French localizations were written.
    const QStringList writes = f.storeConnectTrail().filter(u"PATCH"_s);
    EXPECT_TRUE(writes.contains(u"PATCH /v1/appInfoLocalizations/ail-fr-FR"_s)) << writes.join(u", "_s).toStdString();
    // The ids of the localizations contain their locale, so filtering by fr-FR must drop nothing;
    // a PATCH to an en-US id would make the two lists differ. The check above is needed beside it,
    // since an empty list would pass this one.
    EXPECT_EQ(writes.filter(u"fr-FR"_s), writes);
    EXPECT_EQ(view->feedbackMessage(), u"Published to App Store Connect"_s);
}

// Generating stores the editor's text and then adds three packages to the draft, leaving the text
// on screen as it was. Taking a single field from a package changes the working copy and nothing
// on disk, while taking the entire package also saves it.
TEST(AppStorePageView, GeneratesThreePackagesAndAppliesOne)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    auto view = f.openPage();
    // isVisibleTo asks whether the panel would show if the view did, so the answer does not depend
    // on the view's window being on screen.
    EXPECT_EQ(view->findChild<QWidget *>(u"Generated packages"_s)->isVisibleTo(view.get()), false);
    typeInto(view.get(), u"Promotional Text"_s, u"Unsaved promo"_s);
    button(view.get(), u"Generate 3 Packages"_s)->click();
    f.settle();
    ASSERT_EQ(f.generationLocales, QStringList({u"en-US"_s}));
    EXPECT_TRUE(view->findChild<QWidget *>(u"Generated packages"_s)->isVisibleTo(view.get()));
    // The editor text was stored first; generating leaves the text alone.
    EXPECT_EQ(view->working().promotionalText, u"Unsaved promo"_s);
    QStringList titles;
    // A copy that outlives the loop: the list of a temporary draft would be
    // gone before the loop starts, and detaching it there breaks the count
    // of the list it shared.
    const std::optional<AppStorePageDraft> generated = view->selectedDraft();
    // The order matters as well as the count: the titles below fix Keyword Forward at index 1,
    // which the later steps pick by that number.
    for (const auto &package : generated->generatedPackages) {
        titles << packageKindTitle(package.kind);
    }
    EXPECT_EQ(titles, QStringList({u"Recommended"_s, u"Keyword Forward"_s, u"Benefit Forward"_s}));
    // The panel lies inside one of the view's scroll areas. ensureWidgetVisible does nothing for a
    // widget that is not inside the area's content, so calling it on each area finds the right one
    // without naming it.
    for (QScrollArea *scroll : view->findChildren<QScrollArea *>()) {
        scroll->ensureWidgetVisible(view->findChild<QWidget *>(u"Generated packages"_s), 0, 0);
    }
    drainEvents();
    saveTestScreenshot(view.get(), label, u"generated-packages"_s);

    // One field only: nothing stored.
    const AppStoreMetadataPackage keywordForward = view->selectedDraft()->generatedPackages[1];
    // The package is held as a copy, so it can still be compared after the draft it came from has
    // been stored anew. Here the subtitle becomes "Study focus" in the working copy, while the
    // title and the stored subtitle keep their old text.
    view->applyPackageField(keywordForward, MetadataField::subtitle);
    EXPECT_EQ(view->working().subtitle, u"Study focus"_s);
    EXPECT_EQ(view->working().title, u"Focus Timer"_s);
    EXPECT_EQ(storedDraft(f, u"en-US"_s)->draft.subtitle, u"Deep work sessions"_s);

    // The whole package, from its card's menu: every field, then saved.
    QToolButton *use = child<QToolButton>(view.get(), u"usePackage:keyword_forward"_s);
    ASSERT_NE(use, nullptr);
    QList<QAction *> actions = use->menu()->actions();
    // One action for the entire package and seven after it. A separator counts as an action of a
    // QMenu too, so adding one would shift index 7 as well as this size.
    ASSERT_EQ(actions.size(), 8);
    EXPECT_EQ(actions[0]->text(), u"Apply Entire Package"_s);
    EXPECT_EQ(actions[7]->text(), u"What\u2019s New"_s);
    // Triggers the action itself; the menu need not pop up, which would wait for a user.
    actions[0]->trigger();
    f.settle();
    EXPECT_EQ(view->working(), keywordForward.metadata);
    EXPECT_EQ(storedDraft(f, u"en-US"_s)->draft, keywordForward.metadata);
    EXPECT_EQ(view->feedbackMessage(), u"Draft saved locally"_s);
}

// A translation that fails for one language must not undo the others. The failed language keeps
// its row and a banner to retry it, and the successful ones are ready; then a language that App
// Store Connect knows is removed on both sides.
TEST(AppStorePageView, AddsLanguagesTranslatesRetriesAndRemoves)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    auto view = f.openPage();

    // Makes the generator refuse Japanese, and must be set before the languages are added, since
    // the click below starts the translations.
    f.failingLocales = {u"ja"_s};
    view->findChild<QPushButton *>(u"sidebarAddLanguages"_s)->click();
    LocalePicker *picker = view->localePicker();
    ASSERT_NE(picker, nullptr);
    // Existing languages are not offered.
    EXPECT_FALSE(picker->availableLocales().contains(u"fr-FR"_s));
    picker->checkBox(u"ja"_s)->setChecked(true);
    picker->checkBox(u"de-DE"_s)->setChecked(true);
    picker->checkBox(u"it"_s)->setChecked(true);
    picker->addButton()->click();
    // The task must exist as soon as the click returns. Joining it runs the translations to their
    // end, and the settle after it lets the view take in what they left.
    ASSERT_TRUE(view->languageTask());
    runSync(view->languageTask()->join());
    f.settle();

    // Ticked as ja, de-DE, it, but translated in a fixed order that does not depend on the
    // ticking. The refused ja is recorded too, so this list counts the attempts, not the
    // successes.
    EXPECT_EQ(f.generationLocales, QStringList({u"de-DE"_s, u"it"_s, u"ja"_s}));
    EXPECT_EQ(view->feedbackMessage(), u"2 of 3 languages translated"_s);
    EXPECT_EQ(languageStatusOf(view.get(), u"ja"_s), u"Pending \u00B7 translation failed"_s);
    EXPECT_EQ(languageStatusOf(view.get(), u"it"_s), u"Pending"_s);
    {
        // Too long for the sidebar: shortened with "…", never cut mid-letter.
        QCoreApplication::processEvents();
        // Looked up inside the ja row, because the rows share the object name languageStatus and a
        // search from the view could return another row's label.
        auto *status = view->findChild<QWidget *>(u"languageRow:ja"_s)->findChild<ThemedLabel *>(u"languageStatus"_s);
        ASSERT_NE(status, nullptr);
        const QString shown = status->shownText();
        // Both outcomes are accepted because the font decides whether the text fits: shown whole,
        // or shortened with the ellipsis. The width check below then holds for either, measured in
        // the label's own font.
        EXPECT_TRUE(shown == status->text() || shown.endsWith(u"\u2026"_s)) << shown.toStdString();
        EXPECT_LE(status->fontMetrics().horizontalAdvance(shown), status->contentsRect().width());
    }
    EXPECT_EQ(view->selectedLocale(), u"de-DE"_s);  // the first new language
    EXPECT_FALSE(view->isCreatingLanguages());
    EXPECT_TRUE(view->translatingLocales().isEmpty());
    EXPECT_TRUE(f.model->errorMessage().has_value());  // the generator's failure
    f.model->clearErrorMessage();

    view->selectLocale(u"ja"_s);
    auto *failed = child<NoticeBanner>(view.get(), u"translationFailedBanner"_s);
    EXPECT_TRUE(failed->isVisibleTo(view.get()));
    saveTestScreenshot(view.get(), label, u"translation-failed"_s);
    // Cleared before the retry, so that the same request now succeeds.
    f.failingLocales.clear();
    failed->button()->click();
    // The task is asked for again, since the one joined above has already ended.
    runSync(view->languageTask()->join());
    f.settle();
    EXPECT_EQ(view->feedbackMessage(), u"Language translated"_s);
    // The banner is hidden and not destroyed, which is why the pointer taken before the retry can
    // still be used.
    EXPECT_FALSE(failed->isVisibleTo(view.get()));
    EXPECT_EQ(view->working().title, u"ja Focus"_s);  // the recommended package, applied

    // Removing a language App Store Connect has: both localizations, version first.
    f.server.clearRequests();
    ModalSeam::answerNext(u"Remove"_s);
    QWidget *frenchRow = view->findChild<QWidget *>(u"languageRow:fr-FR"_s);
    ASSERT_NE(frenchRow, nullptr);
    frenchRow->findChild<QToolButton *>(u"removeLanguage"_s)->click();
    f.settle();
    const QList<ModalQuestion> asked = ModalSeam::askedQuestions();
    // One question in the whole test up to here: neither adding the languages nor retrying one
    // asked anything.
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].title, u"Remove French?"_s);
    EXPECT_EQ(asked[0].message,
              u"This removes the language from App Store Connect and deletes its local draft. This cannot be undone."_s);
    EXPECT_EQ(f.storeConnectTrail().filter(u"DELETE"_s),
              QStringList({u"DELETE /v1/appStoreVersionLocalizations/vl-fr-FR"_s,
                           u"DELETE /v1/appInfoLocalizations/ail-fr-FR"_s}));
    EXPECT_FALSE(storedDraft(f, u"fr-FR"_s));
    EXPECT_EQ(view->feedbackMessage(), u"French removed"_s);
    // The source language offers no remove button.
    EXPECT_EQ(view->findChild<QWidget *>(u"languageRow:en-US"_s)->findChild<QToolButton *>(u"removeLanguage"_s), nullptr);
}

// Added languages are shown once made, unless the language on screen holds
// typed text: then it stays on screen with its text, and nothing is asked.
TEST(AppStorePageView, AddedLanguagesLeaveTypedTextOnScreen)
{
    // A null typed text means that nothing is typed at all, which isNull can tell apart from
    // typing an empty text.
    struct Case {
        const char *name;
        QString typed;
        QString shownAfter;
    };
    const Case cases[] = {
        {"nothing typed", QString(), u"de-DE"_s},
        {"a subtitle typed", u"Typed, not saved"_s, u"en-US"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so that the German draft added in the first case is not
        // already there in the second, where the picker would not offer it.
        PageEditorFixture f;
        seedPulledPage(f);
        f.seed();
        auto view = f.openPage();
        // Taken before the typing, to show afterwards that adding a language did not quietly save
        // the text on screen.
        const AppStoreMetadata stored = storedDraft(f, u"en-US"_s)->draft;
        if (!c.typed.isNull()) {
            typeInto(view.get(), u"Subtitle"_s, c.typed);
        }
        view->findChild<QPushButton *>(u"sidebarAddLanguages"_s)->click();
        LocalePicker *picker = view->localePicker();
        ASSERT_NE(picker, nullptr);
        picker->checkBox(u"de-DE"_s)->setChecked(true);
        picker->addButton()->click();
        ASSERT_TRUE(view->languageTask());
        runSync(view->languageTask()->join());
        f.settle();

        // Choosing another language by hand would ask about the typed text; showing the new
        // language is the view's own step, so it gives way instead of asking.
        EXPECT_TRUE(ModalSeam::askedQuestions().isEmpty());
        EXPECT_EQ(f.generationLocales, QStringList({u"de-DE"_s}));
        EXPECT_TRUE(storedDraft(f, u"de-DE"_s));
        EXPECT_EQ(view->selectedLocale(), c.shownAfter);
        if (!c.typed.isNull()) {
            EXPECT_EQ(child<QLineEdit>(view.get(), u"field:Subtitle"_s)->text(), c.typed);
            EXPECT_EQ(view->working().subtitle, c.typed);
            EXPECT_EQ(storedDraft(f, u"en-US"_s)->draft, stored);
        }
    }
}

// Two windows on one app: a draft saved in one replaces in the other only the
// fields it has not edited there; those edits stay until that window saves
// them or types them back to the stored text.
TEST(AppStorePageView, ADraftSavedElsewhereKeepsTheFieldsEditedHere)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    auto here = f.openPage();
    // Two views on the same model, so a save in one reaches the other through the model's drafts
    // and not through a new pull.
    auto elsewhere = f.openPage();
    ASSERT_EQ(here->working().title, u"Focus Timer"_s);
    // Reads what the widget itself shows, whether it has one line or several, because the working
    // copy could be right while the editor still shows old text.
    const auto shown = [&](const QString &fieldLabel) {
        QWidget *editor = child(here.get(), u"field:"_s + fieldLabel);
        if (auto *line = qobject_cast<QLineEdit *>(editor)) {
            return line->text();
        }
        return qobject_cast<QPlainTextEdit *>(editor)->toPlainText();
    };

    typeInto(here.get(), u"Title"_s, u"Focus Here"_s);
    typeInto(here.get(), u"Description"_s, u"Typed here."_s);
    typeInto(elsewhere.get(), u"Title"_s, u"Title Elsewhere"_s);
    typeInto(elsewhere.get(), u"Subtitle"_s, u"Saved elsewhere"_s);
    typeInto(elsewhere.get(), u"Description"_s, u"Described elsewhere."_s);
    elsewhere->saveDraftAction(true);
    f.settle();
    struct Field {
        const char *label;
        QString working;
        QString expected;
    };
    // Covers the combinations for a field: edited in both windows (Title and Description keep the
    // text typed here), edited only elsewhere (Subtitle follows), and edited in neither (Keywords
    // stays as pulled).
    for (const Field &field : {Field{"Title", here->working().title, u"Focus Here"_s},
                               Field{"Description", here->working().description, u"Typed here."_s},
                               Field{"Subtitle", here->working().subtitle, u"Saved elsewhere"_s},
                               Field{"Keywords", here->working().keywords, u"pomodoro,study"_s}}) {
        SCOPED_TRACE(field.label);
        EXPECT_EQ(field.working, field.expected);
        EXPECT_EQ(shown(QString::fromLatin1(field.label)), field.expected);
    }
    // "Saved elsewhere" has 15 characters: the counter follows text that came from the other
    // window and was not typed here.
    EXPECT_EQ(counter(here.get(), u"Subtitle"_s), u"15/30"_s);
    EXPECT_EQ(storedDraft(f, u"en-US"_s)->draft.title, u"Title Elsewhere"_s);

    // Saved here: stored as typed; the other window had saved its own edits
    // and now follows the stored text everywhere.
    here->saveDraftAction(false);
    f.settle();
    const AppStorePageDraft stored = *storedDraft(f, u"en-US"_s);
    EXPECT_EQ(stored.draft.title, u"Focus Here"_s);
    // This window never typed a subtitle. It had taken over the other window's, so saving its
    // whole working copy writes that text back and does not revert it to "Deep work sessions".
    EXPECT_EQ(stored.draft.subtitle, u"Saved elsewhere"_s);
    EXPECT_EQ(stored.draft.description, u"Typed here."_s);
    EXPECT_EQ(elsewhere->working(), stored.draft);
    EXPECT_EQ(here->working(), stored.draft);

    // Typed back to the stored text: the field follows the next change again.
    typeInto(here.get(), u"Keywords"_s, u"timer"_s);
    typeInto(here.get(), u"Keywords"_s, u"pomodoro,study"_s);
    typeInto(here.get(), u"Subtitle"_s, u"Unsaved here"_s);
    typeInto(elsewhere.get(), u"Keywords"_s, u"deep,work"_s);
    typeInto(elsewhere.get(), u"Subtitle"_s, u"Second save"_s);
    elsewhere->saveDraftAction(false);
    f.settle();
    // A field counts as edited while it differs from the stored text, not because it was once
    // touched. Keywords went to "timer" and back to "pomodoro,study", so it takes "deep,work"; the
    // subtitle "Unsaved here" still differed from the stored "Saved elsewhere" and stays.
    EXPECT_EQ(here->working().keywords, u"deep,work"_s);
    EXPECT_EQ(here->working().subtitle, u"Unsaved here"_s);

    // Another language chosen (the loss confirmed) and back: the edits made here are dropped.
    ModalSeam::answerNext(u"Switch Anyway"_s);
    here->selectLocale(u"fr-FR"_s);
    f.settle();
    here->selectLocale(u"en-US"_s);
    // The subtitle is now "Second save", the stored text, since the confirmed switch gave up
    // "Unsaved here".
    EXPECT_EQ(here->working(), storedDraft(f, u"en-US"_s)->draft);
}

// A page the store refuses to keep (another program's rule) is named in the
// alert: which page of which app could not be saved, whether the user saved
// the draft or added its language.
TEST(AppStorePageView, APageTheStoreRefusesIsNamedInTheAlert)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    auto view = f.openPage();
    // A second connection to the file the model has open. It comes after openPage, because seeding
    // and the first pull have to write drafts themselves and would be refused too.
    SQLite::Database other(f.folder.filePath(QStringLiteral("obrel.sqlite")).toStdString(),
                           SQLite::OPEN_READWRITE);
    // Both triggers are needed: the roads below change a page that exists and create one that does
    // not. RAISE(ABORT) undoes the statement and hands its text to the caller, which is how
    // "refused" gets into the alert.
    other.exec("CREATE TRIGGER refuseInsert BEFORE INSERT ON metadata_drafts BEGIN SELECT RAISE(ABORT, 'refused'); END");
    other.exec("CREATE TRIGGER refuseUpdate BEFORE UPDATE ON metadata_drafts BEGIN SELECT RAISE(ABORT, 'refused'); END");
    const QString reason = u"The database refused the change: \u201Crefused\u201D."_s;
    const struct {
        const char *name;
        std::function<void()> save;
        QString said;
    } roads[] = {
        {"Save Draft",
         [&] {
             typeInto(view.get(), u"Description"_s, u"Plan deep work in calm blocks."_s);
             button(view.get(), u"Save Draft"_s)->click();
         },
         u"The page in English (U.S.) of \u201CFocus Timer\u201D could not be saved. "_s + reason},
        {"a language added",
         [&] { EXPECT_FALSE(runSync(f.model->ensureDraftAsync(u"de-DE"_s))); },
         u"The page in German of \u201CFocus Timer\u201D could not be saved. "_s + reason},
    };
    for (const auto &road : roads) {
        SCOPED_TRACE(road.name);
        // Cleared for each road, so that a message left by the first cannot pass for the second's.
        f.model->clearErrorMessage();
        road.save();
        f.settle();
        EXPECT_EQ(f.model->errorMessage().value_or(QString()), road.said);
    }
}

// Two reasons why publishing is blocked, and the button that each banner offers for it: missing
// credentials lead to the settings, a version that cannot be edited leads to another pull.
TEST(AppStorePageView, BlockerBannersOfferTheFix)
{
    {
        PageEditorFixture f;
        f.seed({.account = false, .link = false, .openAI = false});
        // Without an account or a link there is no page to pull, so a local draft is made by hand;
        // the view would otherwise show its empty state and no banners for a draft.
        runSync(f.model->ensureDraftAsync(u"en-US"_s));
        auto view = f.openPage();
        auto *banner = child<NoticeBanner>(view.get(), u"publishBlockerBanner"_s);
        EXPECT_EQ(banner->message(), u"Configure Store Connect credentials before publishing."_s);
        EXPECT_EQ(banner->button()->text(), u"Open Settings"_s);
        QTemporaryDir settings;
        // Points the shared defaults at a temporary file before the buttons write to them, so the
        // test leaves the user's own settings alone.
        Defaults::shared().useFile(settings.filePath(u"defaults.ini"_s));
        // The signal carries no section. The view leaves it in Defaults for the settings window,
        // so both the signal and the stored section have to be checked.
        QSignalSpy opened(view.get(), &AppStorePageView::openSettingsRequested);
        banner->button()->click();
        EXPECT_EQ(opened.count(), 1);
        EXPECT_EQ(Defaults::shared().settingsSection(), u"appStoreConnect"_s);
        // Without a key the prompt opens the OpenAI tab.
        auto *setup = child<NoticeBanner>(view.get(), u"setupPrompt"_s);
        ASSERT_TRUE(setup->isVisibleTo(view.get()));
        EXPECT_EQ(setup->button()->text(), u"Configure Open AI"_s);
        EXPECT_FALSE(button(view.get(), u"Generate 3 Packages"_s)->isEnabled());
        setup->button()->click();
        EXPECT_EQ(Defaults::shared().settingsSection(), u"openAI"_s);
    }
    {
        PageEditorFixture f;
        seedPulledPage(f);
        // Set before the page is opened, because the pull made on opening is what tells the view
        // that the version cannot be edited.
        f.page.editable = false;
        f.seed();
        auto view = f.openPage();
        auto *banner = child<NoticeBanner>(view.get(), u"publishBlockerBanner"_s);
        EXPECT_EQ(banner->button()->text(), u"Pull from Apple"_s);
        // The opening has already pulled once; after clearing, the count of 1 below can come only
        // from the banner's button.
        f.server.clearRequests();
        banner->button()->click();
        f.settle();
        EXPECT_EQ(f.storeConnectTrail().count(u"GET /v1/apps/asc-app-1/appInfos"_s), 1);
    }
}

// While the start-up load still reads the saved key from a keyring that has
// not answered, the page neither asks for a key nor offers to generate
// without one: the generate button waits, busy. The key arrives, and it works.
TEST(AppStorePageView, GenerationWaitsForTheSavedKeyBeingRead)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed({.openAI = false});
    // Puts the key in the store while the model, seeded without one, has not read it. This has to
    // come before the reads are held and the start-up load begins.
    runSync(f.model->openAICredentialStore().saveKey(u"sk-test-key-0001"_s, OpenAIModel(u"gpt-5.4"_s)));
    auto view = f.openPage();
    auto *setup = child<NoticeBanner>(view.get(), u"setupPrompt"_s);
    auto *generate = qobject_cast<PageBusyButton *>(button(view.get(), u"Generate 3 Packages"_s));
    ASSERT_NE(generate, nullptr);

    // Held before start, so the start-up read of the key is sure to find the keyring silent.
    f.secrets.holdReads();
    const TaskRef startUp = f.model->start();
    // The general loading ends without waiting for the key, which has a loading state of its own.
    // That gap between the two is what the test looks at.
    waitUntil([&] { return !f.model->isLoading(); });
    drainEvents();
    // Makes sure the key is still being read; otherwise the checks below would say nothing about
    // the waiting.
    ASSERT_TRUE(f.model->isLoadingOpenAIConnection());
    EXPECT_FALSE(setup->isVisibleTo(view.get())) << setup->message().toStdString();
    EXPECT_TRUE(generate->isBusy());
    EXPECT_FALSE(generate->isEnabled());
    saveTestScreenshot(view.get(), label, u"generation-waits-for-key"_s);

    f.secrets.releaseReads();
    waitUntil([&] { return startUp->isFinished(); });
    drainEvents();
    EXPECT_FALSE(setup->isVisibleTo(view.get()));
    EXPECT_FALSE(generate->isBusy());
    ASSERT_TRUE(generate->isEnabled());
    // An enabled button alone does not prove that the key arrived, so a generation is run to its
    // end with it.
    generate->click();
    f.settle();
    EXPECT_EQ(f.generationLocales, QStringList({u"en-US"_s}));
    EXPECT_FALSE(f.model->errorMessage());
}

// "Set Up App Page" opens the setup sheet and starts an en-US draft.
TEST(AppStorePageView, SetUpAppPageStartsALocalDraft)
{
    PageEditorFixture f;
    // The app is temporary and also lacks an account, a link and a context, so several blockers
    // hold at once. The tooltip checked at the end shows that the one about temporary apps wins.
    f.seed({.temporary = true, .account = false, .link = false, .context = false, .openAI = false});
    auto view = f.openPage();
    saveTestScreenshot(view.get(), label, u"empty-state"_s);
    button(view.get(), u"Set Up App Page"_s)->click();
    f.settle();
    ASSERT_NE(view->contextSheet(), nullptr);
    ASSERT_EQ(f.model->appStorePageDrafts().size(), 1);
    EXPECT_EQ(view->selectedLocale(), u"en-US"_s);
    EXPECT_EQ(child<QLabel>(view.get(), u"pageSubtitle"_s)->text(), u"iphone \u00B7 Local draft"_s);
    // No context: the orange prompt; the temporary app's own blocker.
    EXPECT_EQ(child<NoticeBanner>(view.get(), u"setupPrompt"_s)->button()->text(), u"Complete Setup"_s);
    EXPECT_EQ(button(view.get(), u"Review && Publish"_s)->toolTip(),
              u"Temporary apps can save drafts but cannot publish to App Store Connect."_s);
}

namespace {

// Lists the locales of the language rows found anywhere below the view, in sorted order, so the
// result does not depend on the order of the widgets. A language with two rows appears twice,
// which lets the callers notice duplicates.
QStringList languageRows(QWidget *view)
{
    QStringList rows;
    for (QWidget *row : view->findChildren<QWidget *>()) {
        if (row->objectName().startsWith(u"languageRow:"_s)) {
            // The prefix "languageRow:" is 12 characters long, so "languageRow:fr-FR" gives
            // "fr-FR".
            rows.append(row->objectName().mid(12));
        }
    }
    rows.sort();
    return rows;
}

} // namespace

// 2.4 was pulled and edited; then App Store Connect offers only 2.3, which is
// on sale. Each language is listed once, of 2.3, with its edits; nothing in
// the editor writes to App Store Connect, and the wizard says so too.
TEST(AppStorePageView, APullOfOnlyAReadOnlyVersionListsEachLanguageOnceAndOffersNoWrite)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.page.addLocale(u"de-DE"_s, u"Fokus"_s, u"Tiefes Arbeiten"_s, u"lernen"_s, u"Plane tiefe Arbeit."_s);
    f.seed();
    auto view = f.openPage();
    ASSERT_EQ(languageRows(view.get()), QStringList({u"de-DE"_s, u"en-US"_s, u"fr-FR"_s}));
    AppStorePageDraft french = *storedDraft(f, u"fr-FR"_s);
    french.draft.subtitle = u"Sessions calmes"_s;
    // Saved through the model, so the edit is in the stored draft of 2.4 before the pull brings
    // 2.3.
    ASSERT_TRUE(runSync(f.model->saveDraftAsync(french)));

    f.page.onlyLive = true;
    f.server.clearRequests();
    button(view.get(), u"Pull from Apple"_s)->click();
    f.settle();
    ASSERT_FALSE(f.model->errorMessage());
    EXPECT_EQ(languageRows(view.get()), QStringList({u"de-DE"_s, u"en-US"_s, u"fr-FR"_s}));
    // Three drafts, not six: the pulled languages of 2.3 replace those of 2.4 instead of standing
    // beside them, and the French edit moves along.
    EXPECT_EQ(f.model->appStorePageDrafts().size(), 3);
    EXPECT_EQ(storedDraft(f, u"fr-FR"_s)->draft.subtitle, u"Sessions calmes"_s);
    EXPECT_EQ(child<QLabel>(view.get(), u"pageSubtitle"_s)->text(), u"IOS \u00B7 2.3"_s);

    for (const QString &locale : {u"en-US"_s, u"fr-FR"_s, u"de-DE"_s}) {
        SCOPED_TRACE(locale.toStdString());
        view->selectLocale(locale);
        f.settle();
        EXPECT_EQ(child<NoticeBanner>(view.get(), u"publishBlockerBanner"_s)->message(),
                  u"Apple has no editable version for this draft. Prepare a new version in App Store Connect, then pull again."_s);
        EXPECT_FALSE(button(view.get(), u"Review && Publish"_s)->isEnabled());
        // For en-US this would hold anyway, as the source language has no remove button; French
        // and German are the ones that lose theirs because the version is read-only.
        EXPECT_EQ(view->findChild<QWidget *>(u"languageRow:"_s + locale)->findChild<QToolButton *>(u"removeLanguage"_s),
                  nullptr);
    }
    saveTestScreenshot(view.get(), label, u"read-only-version"_s);
    // Asked all the same, the model deletes nothing live.
    EXPECT_FALSE(runSync(f.model->removeLocaleAsync(u"de-DE"_s)));
    f.settle();
    EXPECT_TRUE(f.storeConnectTrail().filter(u"DELETE"_s).isEmpty());
    EXPECT_TRUE(storedDraft(f, u"de-DE"_s));
    // The server's own lists are counted as well as the trail: three languages were pulled and
    // three are left, in the app info and in the version.
    EXPECT_EQ(f.page.appInfoLocalizations.size(), 3);
    EXPECT_EQ(f.page.versionLocalizations.size(), 3);
    f.model->clearErrorMessage();

    AppStoreConnectConfigurationView wizard(f.model.get(), f.app, std::nullopt,
                                            AppStoreConnectConfigurationView::Purpose::appStorePage);
    wizard.show();
    f.settle();
    auto *note = wizard.findChild<QLabel *>(u"versionNote"_s);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(), u"The pulled version is read-only. Prepare a new editable version in App Store Connect "
                            u"before publishing."_s);
}

// Sheets that send or save are confirmed by a click only: Return in the
// review sheet publishes nothing, and in App Page Setup's one-line fields it
// moves on to the next field.
TEST(AppStorePageView, ReturnNeitherPublishesNorSavesASheet)
{
    PageEditorFixture f;
    seedPulledPage(f);
    f.seed();
    auto view = f.openPage();
    typeInto(view.get(), u"Subtitle"_s, u"Calm deep work"_s);
    button(view.get(), u"Review && Publish"_s)->click();
    f.settle();
    MetadataPublishReview *review = view->reviewSheet();
    ASSERT_NE(review, nullptr);
    // A disabled button would ignore the keys in any case, so the checks below mean something only
    // if publishing is possible.
    ASSERT_TRUE(review->publishButton()->isEnabled());
    // In a QDialog, Return clicks the default button wherever the focus is, so this button must
    // not be the default one.
    EXPECT_FALSE(review->publishButton()->isDefault());
    f.server.clearRequests();
    // Return takes two ways: from the dialog to its default button, and straight to a button that
    // has the focus, which clicks if it is autoDefault. Both are tried, with the main Return key
    // and the keypad's Enter.
    for (QWidget *target : {static_cast<QWidget *>(review), static_cast<QWidget *>(review->publishButton())}) {
        target->setFocus();
        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
            QTest::keyClick(target, key);
            f.settle();
        }
    }
    EXPECT_TRUE(f.storeConnectTrail().isEmpty()) << f.storeConnectTrail().join(u", "_s).toStdString();
    EXPECT_EQ(view->reviewSheet(), review);
    EXPECT_TRUE(review->isVisible());
    review->reject();
    f.settle();

    button(view.get(), u"App Context"_s)->click();
    f.settle();
    MarketingContextEditor *setup = view->contextSheet();
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(setup->saveButton()->isEnabled());
    EXPECT_FALSE(setup->saveButton()->isDefault());
    QSignalSpy saved(setup, &MarketingContextEditor::saved);
    const QList<QLineEdit *> lines = setup->findChildren<QLineEdit *>();
    // Guards the loop below, which would pass without checking anything if no fields were found.
    ASSERT_GE(lines.size(), 8);
    for (QLineEdit *line : lines) {
        SCOPED_TRACE(line->objectName().toStdString());
        line->setFocus();
        QTest::keyClick(line, Qt::Key_Return);
        f.settle();
        EXPECT_EQ(saved.count(), 0);
        EXPECT_TRUE(setup->isVisible());
        // focusWidget gives the child that last took the focus inside the sheet even when its
        // window is not the active one, so the check does not depend on window activation.
        EXPECT_NE(setup->focusWidget(), line);
    }
}
