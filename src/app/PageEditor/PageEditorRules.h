#pragma once

#include "Generation/AppMarketingContext.h"
#include "Generation/AppStoreMetadata.h"
#include "Generation/AppStorePageDraft.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace obrel {

// The rules of the App Store page editor that do not depend on widgets: field
// counters and limits, the publish blocker, the review diff and the texts the
// page derives from the model's state.

enum class MetadataField {
    title,
    subtitle,
    keywords,
    description,
    promotionalText,
    whatsNew,
    supportURL,
    marketingURL,
    privacyPolicyURL,
};

struct MetadataFieldInfo {
    MetadataField field;
    QString label;
    // Editor height of a multi-line field; 0 for a single-line field.
    int editorHeight = 0;
};

// The nine fields in display order.
const QList<MetadataFieldInfo> &metadataFields();
QString metadataFieldLabel(MetadataField field);
const QString &fieldValue(const AppStoreMetadata &metadata, MetadataField field);
QString &fieldValue(AppStoreMetadata &metadata, MetadataField field);

// "12/30", "102/100 bytes", "4012/4000"; empty for the URL fields.
QString fieldCounterText(MetadataField field, const QString &value);

// Whether the working copy breaks a limit that blocks publishing. What's New
// and the URLs are not limited.
bool hasLimitErrors(const AppStoreMetadata &working);

enum class PublishBlockerBanner {
    neutral,
    openSettings,  // no App Store Connect key
    configure,     // app not linked
    pull,          // no editable version
};

struct PublishBlocker {
    QString text;
    PublishBlockerBanner banner = PublishBlockerBanner::neutral;

    bool operator==(const PublishBlocker &) const = default;
};

struct PublishState {
    bool temporaryApp = false;
    bool hasAccount = false;
    bool hasLink = false;
    const AppStorePageDraft *selectedDraft = nullptr;
    AppStoreMetadata working;
    bool publishing = false;
};

// The first reason the working copy cannot be published, with the banner
// that explains it; none when publishing is possible.
std::optional<PublishBlocker> publishBlocker(const PublishState &state);

struct ReviewChange {
    QString label;
    QString current;
    QString proposed;

    bool operator==(const ReviewChange &) const = default;
};

// The fields that differ between the pulled and the proposed metadata, in
// field order; canonically equivalent texts are the same.
QList<ReviewChange> reviewChanges(const AppStoreMetadata &before, const AppStoreMetadata &after);

// "keyword_forward" → "Keyword Forward".
QString packageKindTitle(const QString &kind);

// Both localizations exist in App Store Connect and the draft is the pulled text.
bool isPublishedDraft(const AppStorePageDraft &draft);

// The saved context's source locale, else "en-US" when a draft has it, else
// the first draft's locale.
std::optional<QString> pageSourceLocale(const std::optional<AppMarketingContext> &context,
                                        const QList<AppStorePageDraft> &drafts);

bool canRemoveLocale(const AppStorePageDraft &draft, const QList<AppStorePageDraft> &drafts,
                     const std::optional<AppMarketingContext> &context);

QString languageStatus(const AppStorePageDraft &draft, const std::optional<QString> &generatingLocale,
                       const QSet<QString> &translatingLocales, const QSet<QString> &failedTranslationLocales);

// The banner after a translation run of `total` locales of which `failed`
// failed; none when every one failed.
std::optional<QString> translationFeedback(int total, int failed);

// Under the page title: the draft's platform and version, or the tagline.
QString pageHeaderSubtitle(const AppStorePageDraft *selectedDraft);

QString emptyStateMessage(bool temporaryApp, bool hasAccount, bool hasLink);

// "English (U.S.) · Version 2.1", "… · Version selected" without a version.
QString reviewSubtitle(const QString &locale, const std::optional<QString> &version);

// The picker's rows: the table less the existing codes, filtered by name.
QList<QString> offeredLocaleCodes(const QSet<QString> &existing, const QString &search);

} // namespace obrel
