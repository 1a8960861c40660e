/*
 * Decides what the page editor shows and permits, using free functions that keep no state beyond
 * one constant field table. That table supplies the labels and drives the review diff through
 * fieldValue(). Smaller rules feed larger ones: hasLimitErrors() is one step of publishBlocker(),
 * pageSourceLocale() protects a language in canRemoveLocale(), and isPublishedDraft() gives
 * languageStatus() its last answer. Several functions are chains of tests in which the first match
 * wins, so the order of the tests is part of the rule.
 */
#include "PageEditorRules.h"

#include "Model/AppleMetadataLocale.h"

#include "Generation/CanonicalText.h"
#include "Generation/UserPerceivedText.h"

namespace obrel {

using namespace Qt::StringLiterals;

const QList<MetadataFieldInfo> &metadataFields()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const QList<MetadataFieldInfo> fields = {
        {MetadataField::title, u"Title"_s, 0},
        {MetadataField::subtitle, u"Subtitle"_s, 0},
        {MetadataField::keywords, u"Keywords"_s, 0},
        {MetadataField::description, u"Description"_s, 180},
        {MetadataField::promotionalText, u"Promotional Text"_s, 70},
        {MetadataField::whatsNew, u"What\u2019s New"_s, 100},
        {MetadataField::supportURL, u"Support URL"_s, 0},
        {MetadataField::marketingURL, u"Marketing URL"_s, 0},
        {MetadataField::privacyPolicyURL, u"Privacy Policy URL"_s, 0},
    };
    return fields;
}

QString metadataFieldLabel(MetadataField field)
{
    // The enum value is used as the row number: MetadataField::keywords is 2, and row 2 is
    // "Keywords". The table and the enum must therefore keep the same order, or labels end up on
    // the wrong fields.
    return metadataFields().at(int(field)).label;
}

QString &fieldValue(AppStoreMetadata &metadata, MetadataField field)
{
    switch (field) {
    case MetadataField::title:
        return metadata.title;
    case MetadataField::subtitle:
        return metadata.subtitle;
    case MetadataField::keywords:
        return metadata.keywords;
    case MetadataField::description:
        return metadata.description;
    case MetadataField::promotionalText:
        return metadata.promotionalText;
    case MetadataField::whatsNew:
        return metadata.whatsNew;
    case MetadataField::supportURL:
        return metadata.supportURL;
    case MetadataField::marketingURL:
        return metadata.marketingURL;
    case MetadataField::privacyPolicyURL:
        return metadata.privacyPolicyURL;
    }
    // Reached only with a value outside the enumerators, since a reference has to refer to
    // something. Having no default case lets compilers warn when a new enumerator is not handled.
    return metadata.title;
}

const QString &fieldValue(const AppStoreMetadata &metadata, MetadataField field)
{
    // Reuses the one switch for both overloads. The other overload only picks a member and writes
    // nothing, and the result is const again on return.
    return fieldValue(const_cast<AppStoreMetadata &>(metadata), field);
}

QString fieldCounterText(MetadataField field, const QString &value)
{
    const QString characters = QString::number(userPerceivedLength(value));
    switch (field) {
    case MetadataField::title:
    case MetadataField::subtitle:
        return characters + u"/30"_s;
    case MetadataField::keywords:
        // Keywords are measured in UTF-8 bytes, not characters: "日本" is two characters but gives
        // "6/100 bytes".
        return QString::number(utf8ByteCount(value)) + u"/100 bytes"_s;
    case MetadataField::description:
    case MetadataField::whatsNew:
        return characters + u"/4000"_s;
    case MetadataField::promotionalText:
        return characters + u"/170"_s;
    case MetadataField::supportURL:
    case MetadataField::marketingURL:
    case MetadataField::privacyPolicyURL:
        return {};
    }
    return {};
}

bool hasLimitErrors(const AppStoreMetadata &working)
{
    // The title is the one field with a minimum: lengths 2 and 30 pass, 1 and 31 fail, while the
    // other fields may be empty. The upper limits are written again in fieldCounterText(), so a
    // change must be made in both places.
    const qsizetype title = userPerceivedLength(working.title);
    return title < 2 || title > 30 || userPerceivedLength(working.subtitle) > 30
        || utf8ByteCount(working.keywords) > 100 || userPerceivedLength(working.description) > 4000
        || userPerceivedLength(working.promotionalText) > 170;
}

std::optional<PublishBlocker> publishBlocker(const PublishState &state)
{
    std::optional<QString> text;
    // Conditions of the app come first, then those of the draft, then those of its text. The null
    // test on selectedDraft must stay ahead of the branches that dereference it.
    if (state.temporaryApp) {
        text = u"Temporary apps can save drafts but cannot publish to App Store Connect."_s;
    } else if (!state.hasAccount) {
        text = u"Configure Store Connect credentials before publishing."_s;
    } else if (!state.hasLink) {
        text = u"Link this app to App Store Connect before publishing."_s;
    } else if (!state.selectedDraft) {
        text = u"Create or pull an App Store page draft before publishing."_s;
    } else if (!state.selectedDraft->editable) {
        text = u"Apple has no editable version for this draft. Prepare a new version in App Store Connect, then pull again."_s;
    } else if (hasLimitErrors(state.working)) {
        text = u"Fix the highlighted Apple metadata limits before publishing."_s;
    } else if (state.working == state.selectedDraft->remote) {
        text = u"Save App Context, then edit the metadata or apply a generated package to create publishable changes."_s;
    } else if (state.publishing) {
        text = u"Publishing metadata\u2026"_s;
    }
    if (!text) {
        return std::nullopt;
    }
    PublishBlocker blocker{*text, PublishBlockerBanner::neutral};
    // Picks the banner by repeating the earlier tests in the same order, so it matches the text.
    // With an account but no link, the text asks for a link and the banner is configure. A
    // temporary app is excluded from each branch and stays neutral even when it has no account.
    if (!state.hasAccount && !state.temporaryApp) {
        blocker.banner = PublishBlockerBanner::openSettings;
    } else if (!state.hasLink && !state.temporaryApp) {
        blocker.banner = PublishBlockerBanner::configure;
    } else if (state.selectedDraft && !state.selectedDraft->editable && !state.temporaryApp) {
        blocker.banner = PublishBlockerBanner::pull;
    }
    return blocker;
}

QList<ReviewChange> reviewChanges(const AppStoreMetadata &before, const AppStoreMetadata &after)
{
    QList<ReviewChange> changes;
    for (const MetadataFieldInfo &info : metadataFields()) {
        const QString &current = fieldValue(before, info.field);
        const QString &proposed = fieldValue(after, info.field);
        // A field that is empty on one side counts as a change: a subtitle going from "" to "Fast
        // notes" gives {"Subtitle", "", "Fast notes"}.
        if (!sameText(current, proposed)) {
            changes.append({info.label, current, proposed});
        }
    }
    return changes;
}

QString packageKindTitle(const QString &kind)
{
    // Works on a copy, because replace() changes the string in place. Empty words from doubled
    // underscores are kept, so "long__TAIL" becomes "Long  Tail" with two spaces.
    QStringList words = QString(kind).replace(u'_', u' ').split(u' ');
    for (QString &word : words) {
        if (!word.isEmpty()) {
            word = word.left(1).toUpper() + word.mid(1).toLower();
        }
    }
    return words.join(u' ');
}

bool isPublishedDraft(const AppStorePageDraft &draft)
{
    // One localization ID is not enough: such a draft stays "Pending" in languageStatus() even
    // when its text equals the pulled text.
    return draft.appInfoLocalizationID && draft.versionLocalizationID && draft.draft == draft.remote;
}

std::optional<QString> pageSourceLocale(const std::optional<AppMarketingContext> &context,
                                        const QList<AppStorePageDraft> &drafts)
{
    // The context's locale is returned even when no draft has it. Without a context, drafts fr-FR
    // and en-US give en-US, while fr-FR and de-DE give fr-FR.
    if (context) {
        return context->sourceLocale;
    }
    for (const AppStorePageDraft &draft : drafts) {
        if (draft.locale == u"en-US"_s) {
            return draft.locale;
        }
    }
    if (!drafts.isEmpty()) {
        return drafts.first().locale;
    }
    return std::nullopt;
}

bool canRemoveLocale(const AppStorePageDraft &draft, const QList<AppStorePageDraft> &drafts,
                     const std::optional<AppMarketingContext> &context)
{
    // The list includes the draft itself, so a size of 1 means this is the last language, and it
    // has to stay.
    if (drafts.size() < 2) {
        return false;
    }
    // Removing a live language deletes it in App Store Connect, which only an
    // editable version allows.
    if (!draft.editable && (draft.appInfoLocalizationID || draft.versionLocalizationID)) {
        return false;
    }
    // The source language can't be removed. With editable drafts en-US and fr-FR and no context,
    // fr-FR may go and en-US may not.
    const std::optional<QString> source = pageSourceLocale(context, drafts);
    return !source || draft.locale != *source;
}

QString languageStatus(const AppStorePageDraft &draft, const std::optional<QString> &generatingLocale,
                       const QSet<QString> &translatingLocales, const QSet<QString> &failedTranslationLocales)
{
    // An empty optional equals no locale, so this falls through when nothing is being generated.
    // Running and waiting are tested before failure, so a language being retried doesn't still
    // read as failed.
    if (generatingLocale == draft.locale) {
        return u"Translating\u2026"_s;
    }
    if (translatingLocales.contains(draft.locale)) {
        return u"Waiting to translate\u2026"_s;
    }
    if (failedTranslationLocales.contains(draft.locale)) {
        return u"Pending \u00B7 translation failed"_s;
    }
    return isPublishedDraft(draft) ? u"Published"_s : u"Pending"_s;
}

std::optional<QString> translationFeedback(int total, int failed)
{
    // Examples: (1, 0) gives "Language translated", (5, 0) gives "5 languages translated" and (5,
    // 2) gives "3 of 5 languages translated".
    if (failed == 0) {
        return total == 1 ? u"Language translated"_s : QString::number(total) + u" languages translated"_s;
    }
    if (failed < total) {
        return QString::number(total - failed) + u" of "_s + QString::number(total) + u" languages translated"_s;
    }
    return std::nullopt;
}

QString pageHeaderSubtitle(const AppStorePageDraft *selectedDraft)
{
    if (!selectedDraft) {
        return u"Optimize and localize your product page"_s;
    }
    // The platform is copied before its underscores are replaced, so the draft keeps its own
    // value: "MAC_OS" with version 2.1 reads "MAC OS · 2.1".
    return QString(selectedDraft->platform).replace(u'_', u' ') + u" \u00B7 "_s
        + selectedDraft->versionString.value_or(u"Local draft"_s);
}

QString emptyStateMessage(bool temporaryApp, bool hasAccount, bool hasLink)
{
    // Tested in the same order as in publishBlocker(): a temporary app gets its own text whether
    // or not an account exists.
    if (temporaryApp) {
        return u"Create a complete local draft now. Link a real owned app later to pull or publish metadata."_s;
    }
    if (!hasAccount) {
        return u"Configure Apple Store Connect in Settings, or start a local draft with a confirmed description of your app."_s;
    }
    if (!hasLink) {
        return u"Link this app to App Store Connect from Dazod Aviraruz, or start a local metadata draft."_s;
    }
    return u"No metadata was pulled for this version. Confirm what the app does so Open AI has reliable product context."_s;
}

QString reviewSubtitle(const QString &locale, const std::optional<QString> &version)
{
    return AppleMetadataLocale::displayName(locale) + u" \u00B7 Version "_s + version.value_or(u"selected"_s);
}

QList<QString> offeredLocaleCodes(const QSet<QString> &existing, const QString &search)
{
    QList<QString> codes;
    for (const AppleMetadataLocale::Item &item : AppleMetadataLocale::all()) {
        if (existing.contains(item.code)) {
            continue;
        }
        // The search matches anywhere in the name, ignoring case, but not in the code. It isn't
        // trimmed, so a trailing space has to match too. Results keep the table's order.
        if (search.isEmpty() || item.name.contains(search, Qt::CaseInsensitive)) {
            codes.append(item.code);
        }
    }
    return codes;
}

} // namespace obrel
