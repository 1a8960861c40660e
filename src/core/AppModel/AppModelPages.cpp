/*
 * Moves page texts between the live store, the database and the model. A pull stores the remote
 * page, adapts the pages it did not bring and shows the result; editing and generating change
 * local drafts; publishing records a run, sends the draft and pulls again. A wait can see the app
 * deleted or the selection changed, so the code asks appGone or isSelectedApp afterwards. The
 * markers for pulling, generating, publishing and removing are cleared on each way out, except
 * while the model is being destroyed.
 */
#include "AppModel.h"

#include "AppModel/AppModelStoreSteps.h"
#include "Generation/LiveOpenAIMetadataGenerator.h"
#include "Model/AppleMetadataLocale.h"
#include "PageSync/LiveAppStorePageClient.h"
#include "Storage/DatabaseStore.h"

#include <QMap>

#include <algorithm>

// The App Store page mode: pulling the live page, the marketing context,
// drafts per locale, generation, audit, publishing and removing a locale.
// Every operation works on the app it started with; what it reads back is
// published only while that app is still the selected one.

namespace obrel {

namespace {

// Has static storage, so the lambdas below can use it without capturing it.
const QString usEnglish = QStringLiteral("en-US");

// "en-US" when pulled, else the first pulled locale, else "en-US".
QString sourceLocaleOf(const QList<AppStorePageDraft> &drafts)
{
    // Drafts in de-DE and fr-FR give de-DE; with en-US anywhere in the list the answer is en-US.
    if (drafts.isEmpty()
        || std::any_of(drafts.cbegin(), drafts.cend(), [](const AppStorePageDraft &d) { return d.locale == usEnglish; })) {
        return usEnglish;
    }
    return drafts.first().locale;
}

// Compares the locale strings exactly and returns a copy, so a caller's draft stays as it was even
// if the model's list is replaced during a wait.
std::optional<AppStorePageDraft> draftOfLocale(const QList<AppStorePageDraft> &drafts, const QString &locale)
{
    for (const auto &draft : drafts) {
        if (draft.locale == locale) {
            return draft;
        }
    }
    return std::nullopt;
}

// A page's draft as a quit names it when its save waits.
QString pageChange(const QString &locale, const QString &appName)
{
    // The two-argument form of arg fills both places in one pass, so a "%1" inside an app name is
    // not taken for a placeholder.
    return QStringLiteral("the page in %1 of %2").arg(AppleMetadataLocale::displayName(locale), appName);
}

// Texts of an audit issue that stop publishing: the store's hard limits.
bool isBlocking(const QString &issue)
{
    // Goes by the wording of the issue, and case counts, so the auditor's texts and these two
    // words have to change together. An issue containing neither word does not hold up publishing.
    return issue.contains(QStringLiteral("must")) || issue.contains(QStringLiteral("exceed"));
}

} // namespace

// Pull.

TaskRef AppModel::pullAppStorePage(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return pullAppStorePageAsync(c); }, std::move(done));
}

QCoro::Task<void> AppModel::pullAppStorePageAsync(Cancellation cancellation)
{
    const auto app = selectedApp();
    if (!app) {
        co_return;
    }
    // For a temporary app nothing is fetched. It gets a default marketing context in memory, and
    // one already present is kept.
    if (app->kind == TrackedAppKind::temporary) {
        if (!m_marketingContext) {
            setMarketingContext(AppMarketingContext::makeDefaultContext(*app, m_clock->now()));
        }
        co_return;
    }
    if (!m_appStoreConnectAccount || !m_appStoreConnectAppLink) {
        setErrorMessage(QStringLiteral("Connect and link this app to App Store Connect before pulling its page."));
        co_return;
    }
    // App, link and account are passed by value, so a new selection or account during the pull
    // cannot swap them.
    co_await pullPageFor(*app, *m_appStoreConnectAppLink, *m_appStoreConnectAccount, cancellation);
}

// Also called after publishing, with the app, link and account the publishing began with. It
// presents its own failures and returns nothing, so a caller cannot tell whether the pull worked.
QCoro::Task<void> AppModel::pullPageFor(TrackedApp app, AppStoreConnectAppLink link, AppStoreConnectAccount account,
                                        Cancellation cancellation)
{
    setIsPullingAppStorePage(true);
    QList<AppStorePageDraft> drafts;
    QString sourceLocale;
    try {
        const AppStorePageSnapshot snapshot =
            co_await m_appStorePageClient->pullPage(app.id, link.appStoreConnectAppID, app.platform, account, cancellation);
        // Deleted while it was pulled or waited: nothing to store and nothing to say.
        sourceLocale = sourceLocaleOf(snapshot.drafts);
        // Gives true when the app is gone and false once the snapshot is stored. Asking inside the
        // queued step matters: a deletion that was queued earlier has been carried out by then.
        const auto toStore = [store = m_database.get(), appID = app.id, snapshot, sourceLocale, now = m_clock->now()] {
            if (!store->hasApp(appID)) {
                return true;
            }
            store->savePageSelection(appID, snapshot, sourceLocale);
            if (!snapshot.drafts.isEmpty()) {
                for (const auto &draft : snapshot.drafts) {
                    // The second argument is true for the two writes of pulled pages in this
                    // lambda; edits, generated texts and adopted pages pass false.
                    store->savePageDrafts(draft, true);
                }
            } else {
                // A snapshot without drafts still yields one page, so that there is something to
                // edit. Its locale is en-US, which is what sourceLocaleOf gives for an empty list.
                AppStorePageDraft empty;
                empty.id = QUuid::createUuid();
                empty.appID = appID;
                empty.locale = sourceLocale;
                empty.appInfoID = snapshot.appInfoID;
                empty.versionID = snapshot.versionID;
                empty.versionString = snapshot.versionString;
                empty.platform = snapshot.platform;
                empty.editable = snapshot.editable;
                // Nothing is published in this locale, and the hash has to agree with the empty
                // remote texts.
                empty.remoteHash = contentHash(AppStoreMetadata{});
                empty.updatedAt = now;
                // Texts the user wrote for that locale stay.
                store->savePageDrafts(empty, true);
            }
            // Done in the same queued step as the writes above, so pulled pages and older ones
            // come to the new version together.
            adoptPulledVersion(*store, appID, snapshot, now);
            return false;
        };
        const bool deleted = co_await m_database->queued(
            toStore, // What a pull brings is pulled again; a quit does not wait for it.
            cancellation, WriteOwner::program());
        if (deleted) {
            setIsPullingAppStorePage(false);
            co_return;
        }
        drafts = m_database->loadPageDrafts(app.id);
    } catch (...) {
        // Once the app is deleted, an error about its page is not shown; the pulling flag is
        // cleared either way.
        if (!appGone(app.id)) {
            present(std::current_exception());
        }
        setIsPullingAppStorePage(false);
        co_return;
    }
    // The drafts are stored whichever app is selected. Showing them for another one would replace
    // the page now on screen.
    if (isSelectedApp(app.id)) {
        setAppStorePageDrafts(drafts);
        if (!m_marketingContext) {
            // A starting point from the live page; stored only when the user saves it.
            AppMarketingContext context = AppMarketingContext::makeDefaultContext(app, m_clock->now());
            // With a source locale of de-DE and a stored draft for it, the live description and
            // subtitle fill the product idea and primary benefit. If that draft is missing, the
            // context keeps its default texts and names en-US as its source.
            if (const auto source = draftOfLocale(drafts, sourceLocale)) {
                context.productIdea = source->remote.description;
                context.primaryBenefit = source->remote.subtitle;
                context.sourceLocale = sourceLocale;
            } else {
                context.sourceLocale = usEnglish;
            }
            setMarketingContext(std::move(context));
        }
    }
    setIsPullingAppStorePage(false);
}

// A locale the pull did not bring has no localization in the version it
// read: its page moves to that version as unpublished, keeping its own texts,
// so no page still points at the localizations of a version no longer shown.
void AppModel::adoptPulledVersion(DatabaseStore &store, const QUuid &appID, const AppStorePageSnapshot &snapshot,
                                  const QDateTime &now)
{
    // Locales in the snapshot were saved with the new version just before, so they are collected
    // here to be left alone.
    QSet<QString> pulled;
    for (const auto &draft : snapshot.drafts) {
        pulled.insert(draft.locale);
    }
    const QString emptyHash = contentHash(AppStoreMetadata{});
    // A locale has one page; should a file hold more, the newest one moves,
    // whatever order they were read in.
    QMap<QString, AppStorePageDraft> pages;
    for (const AppStorePageDraft &stored : store.loadPageDrafts(appID)) {
        // Pages for de-DE updated at 10:00 and 12:00 leave the one of 12:00, in whichever order
        // they are read. With equal times the first one read stays.
        const auto found = pages.constFind(stored.locale);
        if (found == pages.constEnd() || found->updatedAt < stored.updatedAt) {
            pages.insert(stored.locale, stored);
        }
    }
    for (AppStorePageDraft stored : std::as_const(pages)) {
        // Passes over locales the pull brought and pages that already belong to this version
        // without localizations. Skipping the latter keeps their updatedAt from moving with every
        // pull.
        if (pulled.contains(stored.locale)
            || (stored.versionID == snapshot.versionID && stored.appInfoID == snapshot.appInfoID
                && stored.platform == snapshot.platform && stored.editable == snapshot.editable
                && !stored.appInfoLocalizationID && !stored.versionLocalizationID)) {
            continue;
        }
        stored.appInfoID = snapshot.appInfoID;
        stored.versionID = snapshot.versionID;
        stored.versionString = snapshot.versionString;
        stored.platform = snapshot.platform;
        stored.editable = snapshot.editable;
        // Without these IDs a page counts as unpublished, so removing its locale later needs no
        // call to the store. The remote texts and their hash are emptied to match, while the draft
        // texts are left untouched.
        stored.appInfoLocalizationID = std::nullopt;
        stored.versionLocalizationID = std::nullopt;
        stored.remote = AppStoreMetadata{};
        stored.remoteHash = emptyHash;
        stored.updatedAt = now;
        store.savePageDrafts(stored, false);
    }
}

// Marketing context and drafts.

TaskRef AppModel::saveMarketingContext(const AppMarketingContext &context, Completion<bool> done)
{
    return launch<bool>([this, context](Cancellation c) { return saveMarketingContextAsync(context, c); },
                        std::move(done));
}

// Gives the store the whole context as it was passed, stamped with the current time.
// saveMarketingContextEditAsync merges into the stored one instead.
QCoro::Task<bool> AppModel::saveMarketingContextAsync(AppMarketingContext context, Cancellation cancellation)
{
    AppMarketingContext stamped = std::move(context);
    stamped.updatedAt = m_clock->now();
    const auto toStore = [store = m_database.get(), stamped] { store->saveMarketingContext(stamped); };
    if (!co_await storeWrite(toStore, cancellation,
                             WriteOwner::userChange(QStringLiteral("the app page setup of ") +
                                                    quotedName(stamped.appName)))) {
        co_return false;
    }
    // The write belongs to the context's own app; memory follows only while that app is the
    // selected one.
    if (isSelectedApp(stamped.appID)) {
        setMarketingContext(std::move(stamped));
    }
    co_return true;
}

namespace {
// `stored` with each field the user changed from `shown` to `edited`.
AppMarketingContext withEdits(AppMarketingContext stored, const AppMarketingContext &shown,
                              const AppMarketingContext &edited)
{
    // Takes a pointer to a member, and as a generic lambda it serves fields of different types. If
    // the tone shown was "calm", the edit "playful" and the store holds "bold", the result is
    // "playful"; had the user left "calm", "bold" would stay. A new editable field needs its own
    // line below, or edits to it are dropped.
    const auto take = [&](auto member) {
        if (edited.*member != shown.*member) {
            stored.*member = edited.*member;
        }
    };
    take(&AppMarketingContext::appName);
    take(&AppMarketingContext::productIdea);
    take(&AppMarketingContext::targetAudience);
    take(&AppMarketingContext::problemSolved);
    take(&AppMarketingContext::primaryBenefit);
    take(&AppMarketingContext::features);
    take(&AppMarketingContext::differentiator);
    take(&AppMarketingContext::positioning);
    take(&AppMarketingContext::tone);
    take(&AppMarketingContext::monetization);
    take(&AppMarketingContext::verifiedProof);
    take(&AppMarketingContext::additionalNote);
    take(&AppMarketingContext::sourceLocale);
    take(&AppMarketingContext::targetMarket);
    return stored;
}
} // namespace

TaskRef AppModel::saveMarketingContextEdit(const AppMarketingContext &shown, const AppMarketingContext &edited,
                                           Completion<SaveResult> done)
{
    return launch<SaveResult>(
        [this, shown, edited](Cancellation c) { return saveMarketingContextEditAsync(shown, edited, c); },
        std::move(done));
}

// Merges into what is stored when the write's turn comes, so fields that another write changed
// meanwhile survive unless the user edited them too.
QCoro::Task<SaveResult> AppModel::saveMarketingContextEditAsync(AppMarketingContext shown, AppMarketingContext edited,
                                                                Cancellation cancellation)
{
    const auto merged = std::make_shared<AppMarketingContext>();
    // If the user emptied the name, the one shown before names the change.
    const QString appName = quotedName(edited.appName.isEmpty() ? shown.appName : edited.appName);
    // With nothing stored yet the shown context is the base, and the edits are laid over it. The
    // app ID is then set from the shown context, so an ID in the edited copy has no effect.
    const auto toStore = [store = m_database.get(), merged, shown, edited, now = m_clock->now()] {
        *merged = withEdits(store->marketingContext(shown.appID).value_or(shown), shown, edited);
        merged->appID = shown.appID;
        merged->updatedAt = now;
        store->saveMarketingContext(*merged);
    };
    const SaveResult result = co_await storeChange(
        toStore, cancellation, QStringLiteral("the app page setup of ") + appName);
    // merged is filled inside the queued step, so it is looked at only when the result says the
    // write was stored.
    if (result.stored() && isSelectedApp(merged->appID)) {
        setMarketingContext(std::move(*merged));
    }
    co_return result;
}

// A context the model holds wins. Otherwise a default is built from the selected app on each call,
// and it is neither kept nor saved; with no app selected either, the result is empty.
std::optional<AppMarketingContext> AppModel::currentMarketingContext() const
{
    if (m_marketingContext) {
        return m_marketingContext;
    }
    if (const auto app = selectedApp()) {
        return AppMarketingContext::makeDefaultContext(*app, m_clock->now());
    }
    return std::nullopt;
}

TaskRef AppModel::ensureDraft(const QString &locale, Completion<std::optional<AppStorePageDraft>> done)
{
    return launch<std::optional<AppStorePageDraft>>(
        [this, locale](Cancellation c) { return ensureDraftAsync(locale, c); }, std::move(done));
}

QCoro::Task<std::optional<AppStorePageDraft>> AppModel::ensureDraftAsync(QString locale, Cancellation cancellation)
{
    // Views await this directly, not as a task the model keeps: it ends with
    // the model all the same.
    cancellation = cancellation.orWhen(m_ending);
    const auto app = selectedApp();
    if (!app) {
        co_return std::nullopt;
    }
    // A draft already loaded ends the call without a write, so asking again does not replace the
    // user's texts.
    if (auto existing = draftOfLocale(m_appStorePageDrafts, locale)) {
        co_return existing;
    }
    // The template is the draft in the context's source locale, else the first in the list, else
    // none. With drafts in de-DE and en-US and en-US as the source, a new fr-FR draft starts from
    // the en-US texts.
    std::optional<AppStorePageDraft> templateDraft;
    if (m_marketingContext) {
        templateDraft = draftOfLocale(m_appStorePageDrafts, m_marketingContext->sourceLocale);
    }
    if (!templateDraft && !m_appStorePageDrafts.isEmpty()) {
        templateDraft = m_appStorePageDrafts.first();
    }

    AppStorePageDraft draft;
    draft.id = QUuid::createUuid();
    draft.appID = app->id;
    draft.locale = locale;
    // Version data and texts are taken over, but not the localization IDs. Those belong to the
    // template's own locale and would make the new page look published.
    if (templateDraft) {
        draft.appInfoID = templateDraft->appInfoID;
        draft.versionID = templateDraft->versionID;
        draft.versionString = templateDraft->versionString;
        draft.platform = templateDraft->platform;
        draft.editable = templateDraft->editable;
        draft.draft = templateDraft->draft;
    } else {
        // With no template, a real app's draft starts as not editable, so publishMetadataAsync
        // turns it down until a draft marked editable replaces it.
        draft.platform = rawValue(app->platform);
        draft.editable = app->kind == TrackedAppKind::temporary;
    }
    // The hash is that of empty metadata even when texts were copied, because nothing in this
    // locale has been published.
    draft.remoteHash = contentHash(AppStoreMetadata{});
    draft.updatedAt = m_clock->now();

    AppStorePageDraft stored;
    QList<AppStorePageDraft> drafts;
    const QString change = pageChange(draft.locale, quotedAppName(draft.appID));
    try {
        const auto toStore = [store = m_database.get(), draft] { return store->savePageDrafts(draft, false); };
        stored = co_await m_database->queued(toStore, cancellation,
                                             WriteOwner::userChange(change));
    } catch (...) {
        presentChange(change, std::current_exception());
        co_return std::nullopt;
    }
    // Kept apart from the write, since the draft is already stored here: a failure is presented as
    // one of reading and not as one of the user's change.
    try {
        drafts = m_database->loadPageDrafts(app->id);
    } catch (...) {
        present(std::current_exception());
        co_return std::nullopt;
    }
    if (isSelectedApp(app->id)) {
        setAppStorePageDrafts(std::move(drafts));
    }
    co_return stored;
}

TaskRef AppModel::saveDraft(const AppStorePageDraft &draft, Completion<bool> done)
{
    return launch<bool>([this, draft](Cancellation c) { return saveDraftAsync(draft, c); }, std::move(done));
}

// False can also mean that the draft was stored but the list could not be read back. The first
// failure is presented as a change that was not made, the second as an ordinary error.
QCoro::Task<bool> AppModel::saveDraftAsync(AppStorePageDraft draft, Cancellation cancellation)
{
    QList<AppStorePageDraft> drafts;
    const QString change = pageChange(draft.locale, quotedAppName(draft.appID));
    try {
        const auto toStore = [store = m_database.get(), draft] { store->savePageDrafts(draft, false); };
        co_await m_database->queued(toStore, cancellation,
                                    WriteOwner::userChange(change));
    } catch (...) {
        presentChange(change, std::current_exception());
        co_return false;
    }
    try {
        drafts = m_database->loadPageDrafts(draft.appID);
    } catch (...) {
        present(std::current_exception());
        co_return false;
    }
    if (isSelectedApp(draft.appID)) {
        setAppStorePageDrafts(std::move(drafts));
    }
    co_return true;
}

// Generation.

TaskRef AppModel::generateMetadata(const QString &locale, bool applyRecommended, Completion<bool> done)
{
    return launch<bool>([this, locale, applyRecommended](
                            Cancellation c) { return generateMetadataAsync(locale, applyRecommended, c); },
                        std::move(done));
}

// Checks what it needs, records a run, asks the generator, then stores the packages and ends the
// run in one queued step. True means that the packages were stored in the draft, not merely that
// they were generated.
QCoro::Task<bool> AppModel::generateMetadataAsync(QString locale, bool applyRecommended, Cancellation cancellation)
{
    // Views await this directly, not as a task the model keeps: it ends with
    // the model all the same.
    cancellation = cancellation.orWhen(m_ending);
    // A key still being read is not a missing key.
    co_await awaitOpenAIConnection(cancellation);
    const auto app = selectedApp();
    const auto draft = draftOfLocale(m_appStorePageDrafts, locale);
    if (!app || !m_marketingContext || !m_marketingContext->isComplete() || !draft) {
        setErrorMessage(QStringLiteral("Complete and save the App Page Setup before generating metadata."));
        co_return false;
    }
    if (!m_openAIConnection) {
        setErrorMessage(QStringLiteral("Configure an Open AI secret key before translating App Store languages."));
        co_return false;
    }
    setGeneratingLocale(locale);
    // Holds copies of the context, the draft's texts and the keywords as they are now, so edits
    // made during the request do not reach the generator.
    MetadataGenerationInput input{*m_marketingContext, draft->draft, locale, m_keywords};

    // The run is recorded before its request is sent.
    const QUuid runID = QUuid::createUuid();
    const QString model = m_openAIConnection->model.rawValue;
    const auto toStore = [store = m_database.get(), runID, appID = app->id, locale, model, now = m_clock->now()] {
        store->startGenerationRun(runID, appID, locale, model, now);
    };
    if (const auto failure = co_await tryQueued(toStore, cancellation, WriteOwner::program())) {
        presentUnlessAppGone(app->id, failure);
        setGeneratingLocale(std::nullopt);
        co_return false;
    }
    // The app can be deleted while the run's record waits its turn; this spares a request whose
    // result would have no draft to go to.
    if (appGone(app->id)) {
        setGeneratingLocale(std::nullopt);
        co_return false;
    }

    std::exception_ptr failure;
    // Whether the draft was still there to take the packages.
    bool stored = false;
    try {
        const auto packages = co_await m_openAIMetadataGenerator->generatePackages(input, cancellation);
        if (appGone(app->id)) {
            setGeneratingLocale(std::nullopt);
            co_return false;
        }
        // The run is ended without a message even when the draft is gone, so it does not stay
        // open; the returned bool tells the two cases apart. The step is queued under m_ending
        // alone, so a caller who cancels no longer keeps texts that have arrived from being
        // stored.
        const auto toStore = [store = m_database.get(), appID = app->id, draftID = draft->id, packages,
                              applyRecommended, runID, now = m_clock->now()] {
            std::optional<AppStorePageDraft> current;
            for (const auto &candidate : store->loadPageDrafts(appID)) {
                if (candidate.id == draftID) {
                    current = candidate;
                    break;
                }
            }
            if (current) {
                current->generatedPackages = packages;
                if (applyRecommended && !packages.isEmpty()) {
                    // Case is ignored, so with the kinds "short" and "Recommended" the second is
                    // applied. If none is recommended the first package is taken, and an empty
                    // list leaves the draft's texts alone.
                    const auto recommended =
                        std::find_if(packages.cbegin(), packages.cend(), [](const auto &package) {
                            return package.kind.toLower() == QStringLiteral("recommended");
                        });
                    current->draft = (recommended != packages.cend() ? *recommended : packages.first()).metadata;
                }
                current->updatedAt = now;
                store->savePageDrafts(*current, false);
            }
            store->endGenerationRun(runID, std::nullopt, now);
            return current.has_value();
        };
        // The draft may have been edited, saved or published while the
        // generator worked (or a save waits in line before this one): start
        // from what is stored when this write's turn comes and change only
        // the packages (and the texts when applying one).
        stored = co_await m_database->queued(
            toStore,
            m_ending, WriteOwner::userChange(QStringLiteral("the generated texts in %1 of %2").arg(AppleMetadataLocale::displayName(locale), quotedName(app->name))));
        // Read back from the store, so the list shown also contains edits that other writes made
        // during the request.
        auto drafts = m_database->loadPageDrafts(app->id);
        if (isSelectedApp(app->id)) {
            setAppStorePageDrafts(std::move(drafts));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Deleted while it was generated: nothing to record and nothing to say.
    if (failure && appGone(app->id)) {
        setGeneratingLocale(std::nullopt);
        co_return false;
    }
    if (failure) {
        // The run's record needs a text. errorDescription takes a std::exception, so anything else
        // thrown gets a general sentence.
        std::optional<QString> message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            message = errorDescription(error);
        } catch (...) {
            message = QStringLiteral("An unexpected error occurred.");
        }
        const auto toStore = [store = m_database.get(), runID, message, now = m_clock->now()] {
            store->endGenerationRun(runID, message, now);
        };
        // Uses m_ending, because the run has to be closed even when the failure is the caller's
        // own cancellation.
        const auto endFailure = co_await tryQueued(toStore, m_ending, WriteOwner::program());
        // While the model is being destroyed nothing more is presented and the generating marker
        // is left alone.
        if (m_destroying) {
            co_return false;
        }
        present(failure);
        // When storing was what failed in the first place, a second error from closing the run
        // would tell the user nothing new.
        if (endFailure && !isStorageFailure(failure)) {
            presentUnlessAppGone(app->id, endFailure);
        }
        setGeneratingLocale(std::nullopt);
        co_return false;
    }
    setGeneratingLocale(std::nullopt);
    // A locale removed meanwhile gets no packages.
    co_return stored;
}

// The name in the marketing context takes precedence over the selected app's, even when it is
// empty. Nothing in the model changes, so publishMetadataAsync can use this as its check.
MetadataAuditResult AppModel::auditDraft(const AppStorePageDraft &draft) const
{
    QString appName;
    if (m_marketingContext) {
        appName = m_marketingContext->appName;
    } else if (const auto app = selectedApp()) {
        appName = app->name;
    }
    QStringList keywords;
    keywords.reserve(m_keywords.size());
    for (const auto &keyword : m_keywords) {
        keywords.append(keyword.text);
    }
    return m_metadataAuditor.audit(draft.draft, appName, keywords);
}

// Publishing.

TaskRef AppModel::publishMetadata(const QString &locale, Completion<bool> done)
{
    return launch<bool>([this, locale](Cancellation c) { return publishMetadataAsync(locale, c); }, std::move(done));
}

// The refusals come first, each with its own message, before a run is recorded or the locale
// marked as busy. True means the texts were sent and the run was closed; the pull that follows has
// no say in it.
QCoro::Task<bool> AppModel::publishMetadataAsync(QString locale, Cancellation cancellation)
{
    const auto app = selectedApp();
    if (!app) {
        setErrorMessage(QStringLiteral("Select an app before publishing metadata."));
        co_return false;
    }
    if (app->kind == TrackedAppKind::temporary) {
        setErrorMessage(
            QStringLiteral("Temporary apps can save local drafts but cannot publish to App Store Connect."));
        co_return false;
    }
    if (!m_appStoreConnectAccount) {
        setErrorMessage(QStringLiteral("Configure Store Connect credentials before publishing metadata."));
        co_return false;
    }
    if (!m_appStoreConnectAppLink) {
        setErrorMessage(QStringLiteral("Link this app to App Store Connect before publishing metadata."));
        co_return false;
    }
    const auto draft = draftOfLocale(m_appStorePageDrafts, locale);
    if (!draft) {
        setErrorMessage(QStringLiteral("Create or pull an App Store page draft before publishing."));
        co_return false;
    }
    if (!draft->editable) {
        setErrorMessage(QStringLiteral("Apple has no editable App Store version for this draft. Prepare a new version "
                                       "in App Store Connect, then pull the page again."));
        co_return false;
    }
    // Audits the very draft that is about to be sent. Issues that isBlocking does not pick out are
    // let through here.
    const auto issues = auditDraft(*draft).issues;
    if (std::any_of(issues.cbegin(), issues.cend(), isBlocking)) {
        setErrorMessage(QStringLiteral("Fix Apple metadata limit errors before publishing."));
        co_return false;
    }
    // Copies, because account and link can change or go during the waits, and sending and the
    // closing pull have to use the same ones.
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    const AppStoreConnectAppLink link = *m_appStoreConnectAppLink;

    setPublishingLocale(locale);
    // The texts are sent only once the run that says so is stored: a program
    // ended meanwhile leaves it to be pulled, never taken for unsent.
    const QUuid runID = QUuid::createUuid();
    const auto toStore = [store = m_database.get(), runID, appID = app->id, locale, now = m_clock->now()] {
        store->startMetadataPublishRun(runID, appID, locale, now);
    };
    if (const auto markFailure = co_await tryQueued(toStore, cancellation, WriteOwner::program())) {
        presentUnlessAppGone(app->id, markFailure);
        setPublishingLocale(std::nullopt);
        co_return false;
    }
    std::exception_ptr failure;
    // Asked before sending, because the app can be deleted while the run is being recorded; in
    // that case no texts go out.
    bool gone = appGone(app->id);
    if (!gone) {
        try {
            const auto ids = co_await m_appStorePageClient->publishDraft(*draft, account, cancellation);
            gone = appGone(app->id);
            if (!gone) {
                // No message means success, and the localization IDs go with it. The failure path
                // below does the reverse and passes a message without IDs.
                const auto toStore = [store = m_database.get(), runID, ids, now = m_clock->now()] {
                    store->endMetadataPublishRun(runID, std::nullopt, now,
                                                 std::pair(ids.appInfoLocalizationID, ids.versionLocalizationID));
                };
                co_await m_database->queued(
                    toStore, // A run left unended is ended as interrupted at the next start, which says to pull.
                    m_ending, WriteOwner::program());
            }
        } catch (...) {
            failure = std::current_exception();
            // A storage failure does not count as a deleted app, so it is still reported below.
            gone = !isStorageFailure(failure) && appGone(app->id);
        }
    }
    if (gone) {
        // The app was deleted while its texts were sent: there is nothing left
        // to record the run against, nor a page to show it on.
        setPublishingLocale(std::nullopt);
        co_return false;
    }
    if (failure) {
        // Same conversion as in generateMetadataAsync, so the run's record has a text whatever was
        // thrown.
        std::optional<QString> message;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            message = errorDescription(error);
        } catch (...) {
            message = QStringLiteral("An unexpected error occurred.");
        }
        // A storage failure of the run's end is that failure again.
        std::exception_ptr endFailure;
        if (!isStorageFailure(failure)) {
            const auto toStore = [store = m_database.get(), runID, message, now = m_clock->now()] {
                store->endMetadataPublishRun(runID, message, now, std::nullopt);
            };
            endFailure = co_await tryQueued(toStore, m_ending, WriteOwner::program());
        }
        // As after a failed generation, a model being destroyed presents nothing more and keeps
        // its marker.
        if (m_destroying) {
            co_return false;
        }
        present(failure);
        presentUnlessAppGone(app->id, endFailure);
        setPublishingLocale(std::nullopt);
        co_return false;
    }
    // Brings in the new remote texts and ids; it reports its own failure.
    co_await pullPageFor(*app, link, account, cancellation);
    // Cleared after the pull, so the locale stays marked as publishing until the remote texts have
    // been read back.
    setPublishingLocale(std::nullopt);
    co_return true;
}

TaskRef AppModel::removeLocale(const QString &locale, Completion<bool> done)
{
    return launch<bool>([this, locale](Cancellation c) { return removeLocaleAsync(locale, c); }, std::move(done));
}

// Keeps the rules for removing a locale in one place. Empty means that it may go, and otherwise
// the text is the message for the user. The order decides which message appears when several rules
// apply.
std::optional<QString> AppModel::localeRemovalRefusal(const QString &locale) const
{
    const auto app = selectedApp();
    const auto draft = draftOfLocale(m_appStorePageDrafts, locale);
    if (!app || !draft) {
        return QStringLiteral("The selected App Store language no longer exists.");
    }
    if (m_appStorePageDrafts.size() < 2) {
        return QStringLiteral("Keep at least one App Store language.");
    }
    // Without a marketing context the locale that sourceLocaleOf picks is protected: of de-DE and
    // fr-FR, de-DE has to stay and fr-FR may go.
    const QString sourceLocale = m_marketingContext ? m_marketingContext->sourceLocale
                                                    : sourceLocaleOf(m_appStorePageDrafts);
    if (locale == sourceLocale) {
        return QStringLiteral("The source language cannot be removed. Choose another source language first.");
    }
    // Either ID means that the locale exists in the store, so its removal needs the account and an
    // editable version. A purely local draft needs neither.
    if (draft->appInfoLocalizationID || draft->versionLocalizationID) {
        if (app->kind == TrackedAppKind::temporary || !m_appStoreConnectAccount) {
            return QStringLiteral("Connect Store Connect before removing a published language.");
        }
        // Only an editable version's localizations may go: a read-only
        // version's are the texts on sale.
        if (!draft->editable) {
            return QStringLiteral("Apple has no editable App Store version for this draft. Prepare a new "
                                  "version in App Store Connect, then pull the page again.");
        }
    }
    return std::nullopt;
}

// Deletes the localization in the store first and the local page second, so a failed remote
// deletion leaves the local page in place.
QCoro::Task<bool> AppModel::removeLocaleAsync(QString locale, Cancellation cancellation)
{
    if (const std::optional<QString> refusal = localeRemovalRefusal(locale)) {
        setErrorMessage(*refusal);
        co_return false;
    }
    // Both are used below without a test: localeRemovalRefusal has just found them present, and
    // nothing is awaited in between.
    const auto app = selectedApp();
    const auto draft = draftOfLocale(m_appStorePageDrafts, locale);
    setRemovingAppStorePageLocale(locale);
    // A draft with neither ID exists only locally and skips the remote call. With either ID, the
    // refusal check has already made sure that there is an account.
    if (draft->appInfoLocalizationID || draft->versionLocalizationID) {
        try {
            co_await m_appStorePageClient->deleteLocalization(*draft, *m_appStoreConnectAccount, cancellation);
        } catch (...) {
            present(std::current_exception());
            setRemovingAppStorePageLocale(std::nullopt);
            co_return false;
        }
    }
    QList<AppStorePageDraft> drafts;
    try {
        const auto toStore = [store = m_database.get(), draftID = draft->id] {
            store->deletePageLocalization(draftID);
        };
        co_await m_database->queued(toStore, cancellation,
                                    WriteOwner::userChange(QStringLiteral("the removal of ") +
                                                           pageChange(draft->locale, quotedName(app->name))));
        // Shares the try block with the deletion, so a list that cannot be read back also ends in
        // false, with the page already deleted.
        drafts = m_database->loadPageDrafts(app->id);
    } catch (...) {
        present(std::current_exception());
        setRemovingAppStorePageLocale(std::nullopt);
        co_return false;
    }
    if (isSelectedApp(app->id)) {
        setAppStorePageDrafts(std::move(drafts));
    }
    setRemovingAppStorePageLocale(std::nullopt);
    co_return true;
}

} // namespace obrel
