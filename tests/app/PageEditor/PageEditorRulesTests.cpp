/*
 * Calls the page editor's rule functions and the locale table directly with hand-built values, so
 * no widget, store or server takes part. Several tests hold a table of inputs with the expected
 * text or verdict and loop over it. Where metadata limits or changes are judged, the values start
 * from one valid baseline and differ in a chosen field, so a verdict can be traced to that field.
 * Wording is compared exactly, so a changed user-facing string has to change here too.
 */
#include "Model/AppleMetadataLocale.h"
#include "PageEditor/PageEditorRules.h"

#include <gtest/gtest.h>

using namespace obrel;
using namespace Qt::StringLiterals;

namespace {

// The count is of copies of the piece, not of characters or bytes: 30 copies of a four-unit emoji
// make a string of size 120.
QString repeated(const QString &piece, int count)
{
    return piece.repeated(count);
}

// Baseline that stays within the limits, with the promotional text, What's New and the URLs left
// empty. Each call builds a fresh value, so a test can spoil one field without touching another
// case.
AppStoreMetadata valid()
{
    AppStoreMetadata metadata;
    metadata.title = u"Focus Timer"_s;
    metadata.subtitle = u"Deep work sessions"_s;
    metadata.keywords = u"pomodoro,study"_s;
    metadata.description = u"Plan your day."_s;
    return metadata;
}

// One UTF-16 unit but two bytes in UTF-8, so 51 copies are 51 characters and 102 keyword bytes.
const QString eAcute = u"\u00E9"_s;
// Two code points in four UTF-16 units that form a single grapheme, so 30 copies must count as 30
// although the string's size is 120.
const QString thumbsUpMediumSkin = u"\U0001F44D\U0001F3FD"_s;

} // namespace

TEST(PageEditorRules, CountersCountGraphemesAndKeywordBytes)
{
    struct Case {
        MetadataField field;
        QString value;
        QString counter;
    };
    // Keywords are measured in UTF-8 bytes and carry the unit in their text; the other limited
    // fields count graphemes. The subtitle case has four code points but two graphemes. The URL
    // fields have no counter, and since QString compares null and empty as equal, either would
    // satisfy those rows.
    const Case cases[] = {
        {MetadataField::title, repeated(thumbsUpMediumSkin, 30), u"30/30"_s},
        {MetadataField::subtitle, u"e\u0301\U0001F1EF\U0001F1F5"_s, u"2/30"_s},  // combining accent, flag
        {MetadataField::keywords, repeated(eAcute, 51), u"102/100 bytes"_s},
        {MetadataField::description, repeated(u"a"_s, 4012), u"4012/4000"_s},  // no grouping
        {MetadataField::promotionalText, QString(), u"0/170"_s},
        {MetadataField::whatsNew, repeated(u"b"_s, 5000), u"5000/4000"_s},
        {MetadataField::supportURL, u"https://example.com"_s, QString()},
        {MetadataField::privacyPolicyURL, QString(), QString()},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fieldCounterText(c.field, c.value), c.counter) << c.counter.toStdString();
    }
    // The label uses the typographic apostrophe U+2019, so looking it up with a plain ' would not
    // match.
    EXPECT_EQ(metadataFieldLabel(MetadataField::whatsNew), u"What\u2019s New"_s);
}

TEST(PageEditorRules, LimitTestCoversTheSixLimitedFieldsOnly)
{
    struct Case {
        const char *name;
        MetadataField field;
        QString value;
        bool blocks;
    };
    // The pairs sit on both sides of each limit: 30 and 31 title characters, 100 and 102 keyword
    // bytes, 4000 and 4001 for the description, 170 and 171 for the promotional text. A title also
    // has a minimum, as one character blocks and two pass. What's New does not block at 5000
    // characters, even though its counter then reads 5000/4000.
    const Case cases[] = {
        {"empty title", MetadataField::title, QString(), true},
        {"one-character title", MetadataField::title, u"A"_s, true},
        {"two-character title", MetadataField::title, u"Ab"_s, false},
        {"30-character title", MetadataField::title, repeated(u"x"_s, 30), false},
        {"31-character title", MetadataField::title, repeated(u"x"_s, 31), true},
        {"30 emoji with skin tone", MetadataField::title, repeated(thumbsUpMediumSkin, 30), false},
        {"31-character subtitle", MetadataField::subtitle, repeated(u"x"_s, 31), true},
        {"100 ASCII keyword bytes", MetadataField::keywords, repeated(u"k"_s, 100), false},
        {"50 precomposed \u00E9", MetadataField::keywords, repeated(eAcute, 50), false},
        {"51 precomposed \u00E9", MetadataField::keywords, repeated(eAcute, 51), true},
        {"4000-character description", MetadataField::description, repeated(u"d"_s, 4000), false},
        {"4001-character description", MetadataField::description, repeated(u"d"_s, 4001), true},
        {"170-character promotional text", MetadataField::promotionalText, repeated(u"p"_s, 170), false},
        {"171-character promotional text", MetadataField::promotionalText, repeated(u"p"_s, 171), true},
        {"5000-character what's new", MetadataField::whatsNew, repeated(u"w"_s, 5000), false},
        {"long URL", MetadataField::marketingURL, repeated(u"u"_s, 5000), false},
    };
    for (const Case &c : cases) {
        AppStoreMetadata metadata = valid();
        // fieldValue returns a reference into the metadata, so this assignment replaces just the
        // field under test and leaves the rest valid.
        fieldValue(metadata, c.field) = c.value;
        EXPECT_EQ(hasLimitErrors(metadata), c.blocks) << c.name;
    }
}

// The table walks down the order of precedence. Many rows also meet a later reason, which must
// lose: the temporary app has no account, link or draft and is publishing, and the frozen draft
// also has a title that is too short.
TEST(PageEditorRules, PublishBlockerTakesTheFirstReasonInOrder)
{
    AppStorePageDraft editable;
    editable.locale = u"en-US"_s;
    editable.editable = true;
    // Changes are judged against this pulled copy, so passing valid() as the working text means
    // that nothing has changed.
    editable.remote = valid();
    AppStorePageDraft frozen = editable;
    frozen.editable = false;
    AppStoreMetadata changed = valid();
    changed.subtitle = u"Calm deep work"_s;
    // Differs from the pulled copy in the subtitle as well as the title, so it counts as changed
    // and the limit is what blocks it.
    AppStoreMetadata tooShort = changed;
    tooShort.title = u"A"_s;
    // The pulled text in decomposed form is no change.
    AppStoreMetadata decomposed = valid();
    // Written as e followed by a combining accent, while the pulled text below holds the single
    // code point U+00E9. The two are canonically equivalent, so the state must still count as
    // unchanged.
    decomposed.description = u"Caf\u0065\u0301"_s;
    AppStorePageDraft precomposedRemote = editable;
    precomposedRemote.remote.description = u"Caf\u00E9"_s;

    using B = PublishBlockerBanner;
    // An empty blocker means that publishing may go ahead. Otherwise both the message and the
    // banner kind are compared. The states point to the local drafts above, which therefore have
    // to outlive the loop.
    struct Case {
        const char *name;
        PublishState state;
        std::optional<PublishBlocker> blocker;
    };
    const Case cases[] = {
        {"temporary app", {true, false, false, nullptr, changed, true},
         PublishBlocker{u"Temporary apps can save drafts but cannot publish to App Store Connect."_s, B::neutral}},
        {"no account", {false, false, false, &editable, changed, false},
         PublishBlocker{u"Configure Store Connect credentials before publishing."_s, B::openSettings}},
        {"no link", {false, true, false, &editable, changed, false},
         PublishBlocker{u"Link this app to App Store Connect before publishing."_s, B::configure}},
        {"no draft", {false, true, true, nullptr, changed, false},
         PublishBlocker{u"Create or pull an App Store page draft before publishing."_s, B::neutral}},
        {"not editable", {false, true, true, &frozen, tooShort, false},
         PublishBlocker{u"Apple has no editable version for this draft. Prepare a new version in App Store Connect, then pull again."_s,
                        B::pull}},
        {"limits", {false, true, true, &editable, tooShort, true},
         PublishBlocker{u"Fix the highlighted Apple metadata limits before publishing."_s, B::neutral}},
        {"unchanged", {false, true, true, &editable, valid(), true},
         PublishBlocker{u"Save App Context, then edit the metadata or apply a generated package to create publishable changes."_s,
                        B::neutral}},
        {"unchanged up to composition", {false, true, true, &precomposedRemote, decomposed, false},
         PublishBlocker{u"Save App Context, then edit the metadata or apply a generated package to create publishable changes."_s,
                        B::neutral}},
        {"publishing", {false, true, true, &editable, changed, true},
         PublishBlocker{u"Publishing metadata\u2026"_s, B::neutral}},
        {"ready", {false, true, true, &editable, changed, false}, std::nullopt},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(publishBlocker(c.state), c.blocker) << c.name;
    }
}

// Covers which fields the review lists, in what order, and with which old and new values.
TEST(PageEditorRules, ReviewListsChangedFieldsInOrderUnderCanonicalEquivalence)
{
    AppStoreMetadata before;
    before.title = u"Caf\u00E9"_s;
    before.keywords = u"a,b"_s;
    AppStoreMetadata after = before;
    after.title = u"Cafe\u0301"_s;  // same text, decomposed
    EXPECT_TRUE(reviewChanges(before, after).isEmpty());

    after.keywords.clear();
    after.subtitle = u"  "_s;  // spaces are a value, not "empty"
    // Keywords were edited first, yet Subtitle comes first: the order is that of the fields, not
    // of the edits. A missing value appears as an empty string on its side of the change.
    EXPECT_EQ(reviewChanges(before, after),
              (QList<ReviewChange>{{u"Subtitle"_s, QString(), u"  "_s}, {u"Keywords"_s, u"a,b"_s, QString()}}));

    AppStoreMetadata all;
    // Fills whatever fields the table knows, so a field added to it shows up in the labels below
    // and fails the comparison until it is listed there.
    for (const MetadataFieldInfo &info : metadataFields()) {
        fieldValue(all, info.field) = u"new"_s;
    }
    QStringList labels;
    for (const ReviewChange &change : reviewChanges(AppStoreMetadata{}, all)) {
        labels << change.label;
    }
    EXPECT_EQ(labels, QStringList({u"Title"_s, u"Subtitle"_s, u"Keywords"_s, u"Description"_s, u"Promotional Text"_s,
                                   u"What\u2019s New"_s, u"Support URL"_s, u"Marketing URL"_s, u"Privacy Policy URL"_s}));
    // A known locale is shown by its name. An unknown one falls back to its code, and a missing
    // version to the words "Version selected".
    EXPECT_EQ(reviewSubtitle(u"en-US"_s, u"2.1"_s), u"English (U.S.) \u00B7 Version 2.1"_s);
    EXPECT_EQ(reviewSubtitle(u"xx-YY"_s, std::nullopt), u"xx-YY \u00B7 Version selected"_s);
}

TEST(PageEditorRules, LanguageRowsAndHeaderTexts)
{
    AppStorePageDraft draft;
    draft.locale = u"fr-FR"_s;
    draft.platform = u"MAC_OS"_s;
    draft.versionString = u"3.2"_s;
    draft.remote = valid();
    draft.draft = valid();
    // The draft equals the pulled text here, so the missing localization ids alone make it
    // pending.
    EXPECT_EQ(languageStatus(draft, std::nullopt, {}, {}), u"Pending"_s);  // no localization ids yet
    draft.appInfoLocalizationID = u"ail"_s;
    draft.versionLocalizationID = u"vl"_s;
    EXPECT_EQ(languageStatus(draft, std::nullopt, {}, {}), u"Published"_s);
    EXPECT_EQ(languageStatus(draft, std::nullopt, {}, {u"fr-FR"_s}), u"Pending \u00B7 translation failed"_s);
    // The arguments after the draft are the language being translated now, the waiting ones and
    // the failed ones. Translating wins over waiting, and waiting wins over failed, so a retry
    // hides the earlier failure.
    EXPECT_EQ(languageStatus(draft, std::nullopt, {u"fr-FR"_s}, {u"fr-FR"_s}), u"Waiting to translate\u2026"_s);
    EXPECT_EQ(languageStatus(draft, u"fr-FR"_s, {u"fr-FR"_s}, {}), u"Translating\u2026"_s);
    draft.draft.title = u"Edited"_s;
    // Another language's translation has no effect on this row; the edited title makes it pending
    // although both ids are set.
    EXPECT_EQ(languageStatus(draft, u"de-DE"_s, {}, {}), u"Pending"_s);

    EXPECT_EQ(pageHeaderSubtitle(nullptr), u"Optimize and localize your product page"_s);
    // Underscores become spaces and the case is kept, so MAC_OS reads "MAC OS" and iphone stays in
    // lower case.
    EXPECT_EQ(pageHeaderSubtitle(&draft), u"MAC OS \u00B7 3.2"_s);
    draft.versionString.reset();
    draft.platform = u"iphone"_s;
    EXPECT_EQ(pageHeaderSubtitle(&draft), u"iphone \u00B7 Local draft"_s);

    // Each part between underscores gets a capital first letter and the rest in lower case,
    // whatever the case of the input.
    EXPECT_EQ(packageKindTitle(u"keyword_forward"_s), u"Keyword Forward"_s);
    EXPECT_EQ(packageKindTitle(u"RECOMMENDED"_s), u"Recommended"_s);
    EXPECT_EQ(packageKindTitle(u"benefit_forward_v2"_s), u"Benefit Forward V2"_s);

    EXPECT_EQ(translationFeedback(1, 0), u"Language translated"_s);
    EXPECT_EQ(translationFeedback(2, 0), u"2 languages translated"_s);
    // The arguments are the number of languages tried and the number that failed: 3 tried with 1
    // failure gives "2 of 3". When all of them fail there is no success message.
    EXPECT_EQ(translationFeedback(3, 1), u"2 of 3 languages translated"_s);
    EXPECT_EQ(translationFeedback(3, 3), std::nullopt);
}

TEST(PageEditorRules, SourceLanguageAndTheOnlyLanguageCannotBeRemoved)
{
    auto draft = [](const char *locale) {
        AppStorePageDraft d;
        d.locale = QString::fromLatin1(locale);
        return d;
    };
    const QList<AppStorePageDraft> one = {draft("de-DE")};
    const QList<AppStorePageDraft> three = {draft("de-DE"), draft("en-US"), draft("ja")};
    // A page keeps its last language, so a list of one refuses removal.
    EXPECT_FALSE(canRemoveLocale(one[0], one, std::nullopt));
    // Without a context, en-US is the source; with one, its source locale is.
    EXPECT_TRUE(canRemoveLocale(three[0], three, std::nullopt));
    EXPECT_FALSE(canRemoveLocale(three[1], three, std::nullopt));
    AppMarketingContext context;
    context.sourceLocale = u"ja"_s;
    EXPECT_TRUE(canRemoveLocale(three[1], three, context));
    EXPECT_FALSE(canRemoveLocale(three[2], three, context));
    const QList<AppStorePageDraft> noEnglish = {draft("de-DE"), draft("ja")};
    // With neither a context nor en-US, the first draft in the list supplies the source language;
    // an empty list has none.
    EXPECT_EQ(pageSourceLocale(std::nullopt, noEnglish), u"de-DE"_s);
    EXPECT_EQ(pageSourceLocale(std::nullopt, {}), std::nullopt);
}

// Removal is refused only when both hold: the version is read-only and the language exists there.
// The version localization id is what marks a language as live.
TEST(PageEditorRules, ALiveLanguageOfAReadOnlyVersionCannotBeRemoved)
{
    struct Case {
        const char *name;
        bool editable;
        bool live;
        bool removable;
    };
    const Case cases[] = {
        {"live on an editable version", true, true, true},
        {"live on a read-only version", false, true, false},
        {"local only on a read-only version", false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AppStorePageDraft german;
        german.locale = u"de-DE"_s;
        german.editable = c.editable;
        if (c.live) {
            german.versionLocalizationID = u"vl-de-DE"_s;
        }
        AppStorePageDraft english;
        english.locale = u"en-US"_s;
        // English is in the list as the source, so German is neither the source nor the only
        // language and the two flags alone decide.
        EXPECT_EQ(canRemoveLocale(german, {english, german}, std::nullopt), c.removable);
    }
}

// The arguments are temporary app, account and link, checked in that order. The second call has a
// link but no account and still asks for the account.
TEST(PageEditorRules, EmptyStateMessageFollowsTheFirstMissingPiece)
{
    EXPECT_EQ(emptyStateMessage(true, false, false),
              u"Create a complete local draft now. Link a real owned app later to pull or publish metadata."_s);
    EXPECT_EQ(emptyStateMessage(false, false, true),
              u"Configure Apple Store Connect in Settings, or start a local draft with a confirmed description of your app."_s);
    EXPECT_EQ(emptyStateMessage(false, true, false),
              u"Link this app to App Store Connect from Dazod Aviraruz, or start a local metadata draft."_s);
    EXPECT_EQ(emptyStateMessage(false, true, true),
              u"No metadata was pulled for this version. Confirm what the app does so Open AI has reliable product context."_s);
}

TEST(MetadataLocaleTable, HoldsThe38LanguagesSortedWithTheirLookups)
{
    const auto &all = AppleMetadataLocale::all();
    ASSERT_EQ(all.size(), 38);
    QSet<QString> codes;
    for (qsizetype i = 0; i < all.size(); ++i) {
        codes.insert(all[i].code);
        EXPECT_EQ(all[i].flag.size(), 4) << all[i].code.toStdString();  // two regional indicators
        if (i > 0) {
            // Compares code points instead of UTF-16 units. The strict comparison also rules out
            // two equal names.
            EXPECT_LT(all[i - 1].name.toUcs4(), all[i].name.toUcs4());
        }
    }
    // A set drops duplicates, so reaching the full count proves that the codes are unique.
    EXPECT_EQ(codes.size(), 38);
    EXPECT_EQ(all.first().code, u"ar-SA"_s);
    EXPECT_EQ(all.last().code, u"vi"_s);

    EXPECT_EQ(AppleMetadataLocale::displayName(u"en-US"_s), u"English (U.S.)"_s);
    // Lookup is exact in case: en-us is unknown, and an unknown code comes back as its own name.
    EXPECT_EQ(AppleMetadataLocale::displayName(u"en-us"_s), u"en-us"_s);
    EXPECT_EQ(AppleMetadataLocale::displayName(u"tlh"_s), u"tlh"_s);
    EXPECT_EQ(AppleMetadataLocale::flag(u"de-DE"_s), u"\U0001F1E9\U0001F1EA"_s);
    // Catalan has no regional flag here and shares Spain's; an unknown code gets the globe.
    EXPECT_EQ(AppleMetadataLocale::flag(u"ca"_s), AppleMetadataLocale::flag(u"es-ES"_s));
    EXPECT_EQ(AppleMetadataLocale::flag(u"tlh"_s), u"\U0001F310"_s);
}

TEST(MetadataLocaleTable, PickerOffersByNameLessExistingCodes)
{
    const QList<QString> english = {u"en-AU"_s, u"en-CA"_s, u"en-GB"_s, u"en-US"_s};
    EXPECT_EQ(offeredLocaleCodes({}, u"english"_s), english);
    EXPECT_EQ(offeredLocaleCodes({}, u"ENGLISH"_s), english);
    // The existing en-US is left out, which drops the last of the four. The unknown code xx has no
    // effect.
    EXPECT_EQ(offeredLocaleCodes({u"en-US"_s, u"xx"_s}, u"english"_s), english.mid(0, 3));
    EXPECT_TRUE(offeredLocaleCodes({}, u"en-US"_s).isEmpty());  // codes are not searched
    EXPECT_EQ(offeredLocaleCodes({}, u" "_s).size(), 11);        // names with a parenthesised part
    // An empty search matches every name, so only the existing codes limit the offer, down to
    // nothing when all are taken.
    EXPECT_EQ(offeredLocaleCodes({}, QString()).size(), 38);
    QSet<QString> everything;
    for (const auto &item : AppleMetadataLocale::all()) {
        everything.insert(item.code);
    }
    EXPECT_TRUE(offeredLocaleCodes(everything, QString()).isEmpty());
}
