#pragma once

#include "AppModel/KeywordCSVColumn.h"
#include "AppModel/RequestBatch.h"
#include "Catalogue/AppStoreKeywordCategory.h"
#include "Catalogue/KeywordMetricsCalculator.h"
#include "Catalogue/KeywordOpportunity.h"
#include "Connect/AppPriceScheduleEntry.h"
#include "Connect/AppStoreConnectAccount.h"
#include "Connect/AppStoreConnectAppLink.h"
#include "Connect/AppStoreConnectCredentialStoring.h"
#include "Connect/AppStoreConnectOwnedApp.h"
#include "Connect/PricePublishRun.h"
#include "Connect/PriceValidationRun.h"
#include "Generation/AppMarketingContext.h"
#include "Generation/AppStorePageDraft.h"
#include "Generation/MetadataAuditResult.h"
#include "Generation/OpenAIConnection.h"
#include "Generation/OpenAIModel.h"
#include "Generation/SkillMetadataAuditor.h"
#include "Model/AppFolder.h"
#include "Model/AppleApp.h"
#include "Model/ApplePlatform.h"
#include "Model/Decimal.h"
#include "Model/ExistingSubscriberPolicy.h"
#include "Model/FolderColor.h"
#include "Model/KeywordSnapshot.h"
#include "Model/PricingPlan.h"
#include "Pricing/PendingPriceChange.h"
#include "Model/PricingTarget.h"
#include "Model/PurchasingPowerDataset.h"
#include "Model/RatingSnapshot.h"
#include "Model/RawValue.h"
#include "Model/RefreshState.h"
#include "Model/Storefront.h"
#include "Model/TrackedApp.h"
#include "Model/TrackedKeyword.h"
#include "Platform/AnalyticsClient.h"
#include "Platform/BackendClient.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"
#include "Platform/SecretStore.h"
#include "Platform/TaskHandle.h"
#include "Platform/UserFacingError.h"
#include "Pricing/LivePurchasingPowerRateProvider.h"
#include "Pricing/NearestApplePricePointResolver.h"
#include "Pricing/PriceLocalizationCalculator.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace obrel {

// The store and the service clients, by name only: a view that includes this
// header does not compile them.
class AppStoreConnectClient;
class AppStoreConnectJWTProvider;
class CredentialCipher;
class DatabaseClaim;
class DatabaseStore;
class UserChanges;
class KeychainCredentialWrappingKeyProvider;
class KeychainOpenAICredentialStore;
class KeywordOpportunityChartProviding;
class LiveAppStoreConnectClient;
class LiveAppStoreConnectCredentialStore;
class LiveAppStorePageClient;
class LiveAppleStoreClient;
class LiveKeywordOpportunityChartProvider;
class LiveOpenAIMetadataGenerator;
class OpenAIMetadataGenerating;
struct AppStorePageSnapshot;
struct WriteOwner;

// What to do with an operation's result once it has finished normally. The
// callback is skipped when its context object has gone away meanwhile.
template <class T>
struct Completion {
    Completion() = default;
    template <class F>
    Completion(const QObject *context, F &&callback)
        : context(context), hasContext(context != nullptr), callback(std::forward<F>(callback))
    {
    }

    void operator()(T value) const
    {
        if (callback && (!hasContext || context)) {
            callback(std::move(value));
        }
    }

    QPointer<const QObject> context;
    bool hasContext = false;
    std::function<void(T)> callback;
};

template <>
struct Completion<void> {
    Completion() = default;
    template <class F>
    Completion(const QObject *context, F &&callback)
        : context(context), hasContext(context != nullptr), callback(std::forward<F>(callback))
    {
    }

    void operator()() const
    {
        if (callback && (!hasContext || context)) {
            callback();
        }
    }

    QPointer<const QObject> context;
    bool hasContext = false;
    std::function<void()> callback;
};

// How a change made in a sheet ended: stored, or why it was not, as the user
// reads it. A change its sheet cancelled ends without one.
struct SaveResult {
    std::optional<QString> failure;
    // The change as the user knows it ("the notes of “focus timer”"), when
    // it failed and has a name.
    QString change;
    bool stored() const { return !failure; }
};

// What an add of keywords stored, and why not when it failed.
struct KeywordsAdded {
    int added = 0;
    std::optional<QString> failure;
    QString change;
};

// Where the services live and what they run on. The defaults are the live
// ones; tests point the clients at loopback stand-ins and use a manual
// clock and an in-memory secret store.
struct AppModelEnvironment {
    Clock *clock = &SystemClock::shared();
    HttpTransport *transport = &HttpTransport::shared();
    // Null: the system's secret service, owned by the model.
    SecretStore *secrets = nullptr;
    // Empty: the clients' own defaults (their environment variables, else live).
    QUrl appleServiceBaseUrl;
    QUrl appleWebBaseUrl;
    QUrl appStoreConnectBaseUrl;
    QUrl openAIBaseUrl;
    QUrl backendUrl;
    // Where the purchasing-power cache file lives.
    LivePurchasingPowerRateProvider::SupportDirectories supportDirectories =
        LivePurchasingPowerRateProvider::applicationSupportDirectories;
    // Names the OpenAI credentials' secret-store service; none gives the fallback.
    std::optional<QString> bundleIdentifier;
};

using TaskRef = std::shared_ptr<TaskHandle>;
using RefreshStates = QHash<QUuid, RefreshState>;

// The one application model: owns the store and every service client, holds
// everything the windows show and carries out every user operation. Lives on
// the main thread. Every published property announces each assignment through
// its <name>Changed signal, also when the value did not change.
//
// Each operation comes in two forms: `name(...)` starts it as a task the model
// keeps, returns at once, reports failures through `errorMessage` and hands
// the result to an optional completion; `nameAsync(...)` is the coroutine
// itself, for callers (and tests) that await it.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<AppFolder> folders READ folders NOTIFY foldersChanged)
    Q_PROPERTY(QList<TrackedApp> apps READ apps NOTIFY appsChanged)
    Q_PROPERTY(QList<TrackedKeyword> keywords READ keywords NOTIFY keywordsChanged)
    Q_PROPERTY(QList<RatingSnapshot> ratingSnapshots READ ratingSnapshots NOTIFY ratingSnapshotsChanged)
    Q_PROPERTY(QList<PricingTarget> pricingTargets READ pricingTargets NOTIFY pricingTargetsChanged)
    Q_PROPERTY(std::optional<QUuid> selectedPricingTargetID READ selectedPricingTargetID NOTIFY selectedPricingTargetIDChanged)
    Q_PROPERTY(std::optional<PricingPlan> pricingPlan READ pricingPlan NOTIFY pricingPlanChanged)
    // The user's price changes whose saves are queued and not yet ended.
    Q_PROPERTY(QList<PendingPriceChange> pendingPriceChanges READ pendingPriceChanges NOTIFY pendingPriceChangesChanged)
    Q_PROPERTY(std::optional<PurchasingPowerDataset> purchasingPowerDataset READ purchasingPowerDataset NOTIFY purchasingPowerDatasetChanged)
    Q_PROPERTY(bool isRefreshingPurchasingPowerRates READ isRefreshingPurchasingPowerRates NOTIFY isRefreshingPurchasingPowerRatesChanged)
    Q_PROPERTY(bool isLoadingPurchasingPowerDataset READ isLoadingPurchasingPowerDataset NOTIFY isLoadingPurchasingPowerDatasetChanged)
    Q_PROPERTY(std::optional<AppStoreConnectAccount> appStoreConnectAccount READ appStoreConnectAccount NOTIFY appStoreConnectAccountChanged)
    Q_PROPERTY(std::optional<AppStoreConnectAppLink> appStoreConnectAppLink READ appStoreConnectAppLink NOTIFY appStoreConnectAppLinkChanged)
    Q_PROPERTY(std::optional<PriceValidationProgress> priceValidationProgress READ priceValidationProgress NOTIFY priceValidationProgressChanged)
    Q_PROPERTY(std::optional<PriceValidationRun> lastPriceValidationRun READ lastPriceValidationRun NOTIFY lastPriceValidationRunChanged)
    Q_PROPERTY(std::optional<PricePublishRun> lastPricePublishRun READ lastPricePublishRun NOTIFY lastPricePublishRunChanged)
    Q_PROPERTY(bool isPublishingPrices READ isPublishingPrices NOTIFY isPublishingPricesChanged)
    Q_PROPERTY(bool isSynchronizingSubscriptions READ isSynchronizingSubscriptions NOTIFY isSynchronizingSubscriptionsChanged)
    // A write waits for another program that holds the database's lock.
    Q_PROPERTY(bool isWaitingForAnotherProgram READ isWaitingForAnotherProgram NOTIFY isWaitingForAnotherProgramChanged)
    Q_PROPERTY(std::optional<OpenAIConnection> openAIConnection READ openAIConnection NOTIFY openAIConnectionChanged)
    Q_PROPERTY(QList<OpenAIModel> availableOpenAIModels READ availableOpenAIModels NOTIFY availableOpenAIModelsChanged)
    Q_PROPERTY(bool isLoadingOpenAIModels READ isLoadingOpenAIModels NOTIFY isLoadingOpenAIModelsChanged)
    Q_PROPERTY(bool isLoadingOpenAIConnection READ isLoadingOpenAIConnection NOTIFY isLoadingOpenAIConnectionChanged)
    Q_PROPERTY(std::optional<AppMarketingContext> marketingContext READ marketingContext NOTIFY marketingContextChanged)
    Q_PROPERTY(QList<AppStorePageDraft> appStorePageDrafts READ appStorePageDrafts NOTIFY appStorePageDraftsChanged)
    Q_PROPERTY(bool isPullingAppStorePage READ isPullingAppStorePage NOTIFY isPullingAppStorePageChanged)
    Q_PROPERTY(std::optional<QString> generatingLocale READ generatingLocale NOTIFY generatingLocaleChanged)
    Q_PROPERTY(std::optional<QString> publishingLocale READ publishingLocale NOTIFY publishingLocaleChanged)
    Q_PROPERTY(std::optional<QString> removingAppStorePageLocale READ removingAppStorePageLocale NOTIFY removingAppStorePageLocaleChanged)
    Q_PROPERTY(std::optional<QUuid> selectedAppID READ selectedAppID NOTIFY selectedAppIDChanged)
    Q_PROPERTY(Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool isLoadingSelection READ isLoadingSelection NOTIFY isLoadingSelectionChanged)
    Q_PROPERTY(std::optional<QString> errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(std::optional<QString> savingStopped READ savingStopped NOTIFY savingStoppedChanged)
    Q_PROPERTY(RefreshStates refreshStates READ refreshStates NOTIFY refreshStatesChanged)
    Q_PROPERTY(QSet<QUuid> failedKeywordRefreshes READ failedKeywordRefreshes NOTIFY refreshStatesChanged)
    Q_PROPERTY(bool isAppStoreNotAnswering READ isAppStoreNotAnswering NOTIFY isAppStoreNotAnsweringChanged)
    Q_PROPERTY(QList<KeywordOpportunity> keywordOpportunities READ keywordOpportunities NOTIFY keywordOpportunitiesChanged)
    Q_PROPERTY(bool isDiscoveringKeywordOpportunities READ isDiscoveringKeywordOpportunities NOTIFY isDiscoveringKeywordOpportunitiesChanged)
    Q_PROPERTY(std::optional<QString> keywordOpportunityError READ keywordOpportunityError NOTIFY keywordOpportunityErrorChanged)
    Q_PROPERTY(std::optional<RatingRefreshProgress> ratingRefreshProgress READ ratingRefreshProgress NOTIFY ratingRefreshProgressChanged)

public:
    // The workspace mode of the selected app.
    enum class Mode { keywords, ratings, priceLocalize, appStorePage };
    Q_ENUM(Mode)

    // How far the running ratings refresh has come.
    struct RatingRefreshProgress {
        int completed = 0;
        int total = 0;
        // The app whose ratings are refreshed.
        QUuid appID;
        bool operator==(const RatingRefreshProgress &) const = default;
    };

    // What finding an owned App Store Connect app by bundle ID gave: the app,
    // or the message the add-app sheet shows (empty after a cancellation).
    struct OwnedAppSearch {
        std::optional<AppStoreConnectOwnedApp> app;
        QString errorMessage;
    };

    using Environment = AppModelEnvironment;

    explicit AppModel(std::unique_ptr<DatabaseStore> database, Environment environment = {},
                      QObject *parent = nullptr);
    ~AppModel() override;
    AppModel(const AppModel &) = delete;
    AppModel &operator=(const AppModel &) = delete;

    // The model over the on-disk database, or over a throw-away one with
    // `errorMessage` saying so. Throws std::runtime_error ("Unable to
    // initialize obrel storage: ...") when neither can be opened, and the
    // OpenError when another process has the database. Opened under `claim`
    // when the program's start took it.
    static std::unique_ptr<AppModel> live(Environment environment = {}, std::unique_ptr<DatabaseClaim> claim = nullptr);

    // Published properties.
    const QList<AppFolder> &folders() const { return m_folders; }
    const QList<TrackedApp> &apps() const { return m_apps; }
    const QList<TrackedKeyword> &keywords() const { return m_keywords; }
    // Moves on each time the list is replaced rather than updated in place
    // (a snapshot applied says which keyword with keywordUpdated).
    quint64 keywordListGeneration() const { return m_keywordListGeneration; }
    const QList<RatingSnapshot> &ratingSnapshots() const { return m_ratingSnapshots; }
    const QList<PricingTarget> &pricingTargets() const { return m_pricingTargets; }
    const std::optional<QUuid> &selectedPricingTargetID() const { return m_selectedPricingTargetID; }
    const std::optional<PricingPlan> &pricingPlan() const { return m_pricingPlan; }
    const QList<PendingPriceChange> &pendingPriceChanges() const { return m_pendingPriceChanges; }
    const std::optional<PurchasingPowerDataset> &purchasingPowerDataset() const { return m_purchasingPowerDataset; }
    bool isRefreshingPurchasingPowerRates() const { return m_isRefreshingPurchasingPowerRates; }
    // True while the start-up load waits for the dataset (after the library).
    bool isLoadingPurchasingPowerDataset() const { return m_isLoadingPurchasingPowerDataset; }
    const std::optional<AppStoreConnectAccount> &appStoreConnectAccount() const { return m_appStoreConnectAccount; }
    const std::optional<AppStoreConnectAppLink> &appStoreConnectAppLink() const { return m_appStoreConnectAppLink; }
    const std::optional<PriceValidationProgress> &priceValidationProgress() const { return m_priceValidationProgress; }
    const std::optional<PriceValidationRun> &lastPriceValidationRun() const { return m_lastPriceValidationRun; }
    const std::optional<PricePublishRun> &lastPricePublishRun() const { return m_lastPricePublishRun; }
    bool isPublishingPrices() const { return m_isPublishingPrices; }
    bool isSynchronizingSubscriptions() const { return m_isSynchronizingSubscriptions; }
    bool isWaitingForAnotherProgram() const { return m_isWaitingForAnotherProgram; }
    const std::optional<OpenAIConnection> &openAIConnection() const { return m_openAIConnection; }
    const QList<OpenAIModel> &availableOpenAIModels() const { return m_availableOpenAIModels; }
    bool isLoadingOpenAIModels() const { return m_isLoadingOpenAIModels; }
    // True while the start-up load reads the saved OpenAI connection (beside
    // the library): until then no connection does not mean no key.
    bool isLoadingOpenAIConnection() const { return m_isLoadingOpenAIConnection; }
    const std::optional<AppMarketingContext> &marketingContext() const { return m_marketingContext; }
    const QList<AppStorePageDraft> &appStorePageDrafts() const { return m_appStorePageDrafts; }
    bool isPullingAppStorePage() const { return m_isPullingAppStorePage; }
    const std::optional<QString> &generatingLocale() const { return m_generatingLocale; }
    const std::optional<QString> &publishingLocale() const { return m_publishingLocale; }
    const std::optional<QString> &removingAppStorePageLocale() const { return m_removingAppStorePageLocale; }
    const std::optional<QUuid> &selectedAppID() const { return m_selectedAppID; }
    Mode mode() const { return m_mode; }
    bool isLoading() const { return m_isLoading; }
    bool isLoadingSelection() const { return m_isLoadingSelection; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    // Set for good once the store let the database file go: why, and what
    // to do. Every window shows it for as long as it lasts and takes no edit.
    const std::optional<QString> &savingStopped() const { return m_savingStopped; }
    const RefreshStates &refreshStates() const { return m_refreshStates; }
    // The keywords whose refresh failed since the refreshes under way began
    // and that were not measured since: one tried again (Refresh All beside
    // the automatic pass) stays failed while it is.
    const QSet<QUuid> &failedKeywordRefreshes() const { return m_failedKeywordRefreshes; }
    // True once an attempt of the App Store got no answer at all (it is
    // tried again), until one is answered or the refreshes end.
    bool isAppStoreNotAnswering() const { return m_isAppStoreNotAnswering; }
    const QList<KeywordOpportunity> &keywordOpportunities() const { return m_keywordOpportunities; }
    bool isDiscoveringKeywordOpportunities() const { return m_isDiscoveringKeywordOpportunities; }
    const std::optional<QString> &keywordOpportunityError() const { return m_keywordOpportunityError; }
    const std::optional<RatingRefreshProgress> &ratingRefreshProgress() const { return m_ratingRefreshProgress; }
    // Whether a ratings refresh of an app other than the selected one still
    // runs (it ends at its next storefront): the selected app's ratings
    // refresh cannot start until then.
    bool isRefreshingRatingsOfAnotherApp() const;

    // Derived selections, recomputed on every read.
    std::optional<TrackedApp> selectedApp() const;
    std::optional<PricingTarget> selectedPricingTarget() const;
    // The highest price App Store Connect offers in a territory for the
    // selected pricing target, in `currencyCode`, as the price points that
    // validation cached there (less than a day ago) tell; none while none
    // in that currency are cached.
    std::optional<Decimal> highestCachedPricePoint(const QString &territoryID, const QString &currencyCode) const;

    // The error sink of every operation: cancellation (ours, or the network
    // layer's -999) is ignored; anything else replaces `errorMessage`.
    void present(const std::exception &error);
    void present(std::exception_ptr error);
    // A failure of the user's change `change`, said of it by name: "The notes
    // of “focus timer” could not be saved. …".
    void presentChange(const QString &change, std::exception_ptr error);
    // The main window's alert was dismissed.
    void clearErrorMessage();
    // The failure of `change` is said where the user looks (the sheet's own
    // line): not again in the window's alert.
    void clearChangeFailure(const QString &change, const QString &reason);

    // Services, set once at construction.
    DatabaseStore &database() const { return *m_database; }
    // The user's changes not stored yet: saves that wait or failed, and
    // edits typed and not saved.
    UserChanges &userChanges() const { return *m_userChanges; }
    // How a change to a named thing reads in a question: “name”, a long name cut short.
    static QString quotedName(const QString &name);
    // quotedName of the app, as the library lists it.
    QString quotedAppName(const QUuid &appID) const;
    Clock &clock() const { return *m_clock; }
    LiveAppleStoreClient &appleClient() const { return *m_appleClient; }
    const KeywordMetricsCalculator &metricsCalculator() const { return m_metricsCalculator; }
    KeywordOpportunityChartProviding &keywordOpportunityProvider() const;
    PurchasingPowerRateProviding &purchasingPowerProvider() const { return *m_purchasingPowerProvider; }
    const PriceLocalizationCalculator &priceCalculator() const { return m_priceCalculator; }
    LiveAppStoreConnectCredentialStore &appStoreConnectCredentialStore() const { return *m_appStoreConnectCredentialStore; }
    AppStoreConnectJWTProvider &appStoreConnectTokenProvider() const { return *m_appStoreConnectTokenProvider; }
    AppStoreConnectClient &appStoreConnectClient() const;
    const NearestApplePricePointResolver &applePriceValidator() const { return m_applePriceValidator; }
    KeychainOpenAICredentialStore &openAICredentialStore() const { return *m_openAICredentialStore; }
    OpenAIMetadataGenerating &openAIMetadataGenerator() const;
    const SkillMetadataAuditor &metadataAuditor() const { return m_metadataAuditor; }
    LiveAppStorePageClient &appStorePageClient() const { return *m_appStorePageClient; }

    // Usage analytics: the process-wide client unless one is set here.
    void setAnalyticsClient(AnalyticsClient *client) { m_analytics = client; }
    void trackEvent(const QString &event, const AnalyticsProperties &properties) const;

    // Working state.
    const TaskRef &automaticRefreshTask() const { return m_automaticRefreshTask; }
    const TaskRef &priceValidationTask() const { return m_priceValidationTask; }
    // The linking wizard keeps the validation it starts here.
    void setPriceValidationTask(TaskRef task) { m_priceValidationTask = std::move(task); }
    const QSet<QUuid> &subscriptionAutoSyncAttemptedAppIDs() const { return m_subscriptionAutoSyncAttemptedAppIDs; }
    QUuid keywordOpportunityRequestID() const { return m_keywordOpportunityRequestID; }
    QUuid selectionRequestID() const { return m_selectionRequestID; }
    const QSet<Mode> &loadedWorkspaceModes() const { return m_loadedWorkspaceModes; }

    // Resumes when every task this model started has ended.
    QCoro::Task<void> settle();

    // Start-up and workspace refresh.
    TaskRef start(Completion<void> done = {});
    QCoro::Task<void> startAsync(Cancellation cancellation = {});
    // Returns once no start-up read of the saved OpenAI connection is under way.
    QCoro::Task<void> awaitOpenAIConnection(Cancellation cancellation = {});
    TaskRef refreshSelectedApp(bool force, Completion<void> done = {});
    QCoro::Task<void> refreshSelectedAppAsync(bool force, Cancellation cancellation = {});

    // Library: folders and apps.
    TaskRef reloadLibrary(Completion<void> done = {});
    QCoro::Task<void> reloadLibraryAsync(Cancellation cancellation = {});
    TaskRef createFolder(const QString &name, FolderColor color, Completion<SaveResult> done = {});
    QCoro::Task<SaveResult> createFolderAsync(QString name, FolderColor color, Cancellation cancellation = {});
    TaskRef updateFolder(const AppFolder &folder, Completion<void> done = {});
    QCoro::Task<void> updateFolderAsync(AppFolder folder, Cancellation cancellation = {});
    // The folder editor's Save: of `name` and `color`, what differs from
    // `shown` (the folder as the editor showed it) is written over the
    // stored folder as it is when the write's turn comes, so an edit still
    // waiting when the editor opened is kept.
    TaskRef saveFolderEdit(const AppFolder &shown, const QString &name, FolderColor color,
                           Completion<SaveResult> done = {});
    QCoro::Task<SaveResult> saveFolderEditAsync(AppFolder shown, QString name, FolderColor color,
                                                Cancellation cancellation = {});
    TaskRef deleteFolder(const QUuid &folderID, Completion<void> done = {});
    QCoro::Task<void> deleteFolderAsync(QUuid folderID, Cancellation cancellation = {});
    TaskRef moveApp(const QUuid &appID, const std::optional<QUuid> &folderID, Completion<void> done = {});
    QCoro::Task<void> moveAppAsync(QUuid appID, std::optional<QUuid> folderID, Cancellation cancellation = {});
    TaskRef addTemporaryApp(ApplePlatform platform, const Storefront &storefront,
                            Completion<std::optional<TrackedApp>> done = {});
    QCoro::Task<std::optional<TrackedApp>> addTemporaryAppAsync(ApplePlatform platform, Storefront storefront,
                                                                Cancellation cancellation = {});
    TaskRef addApp(const AppleApp &result, ApplePlatform platform, const Storefront &storefront,
                   Completion<std::optional<TrackedApp>> done = {});
    QCoro::Task<std::optional<TrackedApp>> addAppAsync(AppleApp result, ApplePlatform platform, Storefront storefront,
                                                       Cancellation cancellation = {});
    // Reports its failure to the completion, never through `errorMessage`.
    TaskRef findAppStoreConnectApp(const QString &bundleID, Completion<OwnedAppSearch> done = {});
    // Throws AppStoreConnectError (accountNotConfigured, appNotFound) and the client's errors.
    QCoro::Task<AppStoreConnectOwnedApp> findAppStoreConnectAppAsync(QString bundleID, Cancellation cancellation = {});
    TaskRef addAppFromAppStoreConnect(const AppStoreConnectOwnedApp &ownedApp, ApplePlatform platform,
                                      const Storefront &storefront, Completion<std::optional<TrackedApp>> done = {});
    QCoro::Task<std::optional<TrackedApp>> addAppFromAppStoreConnectAsync(AppStoreConnectOwnedApp ownedApp,
                                                                          ApplePlatform platform, Storefront storefront,
                                                                          Cancellation cancellation = {});
    TaskRef deleteApp(const QUuid &appID, Completion<void> done = {});
    QCoro::Task<void> deleteAppAsync(QUuid appID, Cancellation cancellation = {});

    // Selection and workspace loading.
    TaskRef selectApp(const std::optional<QUuid> &appID, Completion<void> done = {});
    QCoro::Task<void> selectAppAsync(std::optional<QUuid> appID, Cancellation cancellation = {});
    TaskRef selectMode(Mode mode, Completion<void> done = {});
    QCoro::Task<void> selectModeAsync(Mode mode, Cancellation cancellation = {});
    void resetWorkspace();
    bool isCurrentSelection(const QUuid &requestID, const QUuid &appID, Mode mode) const;
    TaskRef loadWorkspace(Completion<void> done = {});
    QCoro::Task<void> loadWorkspaceAsync(Cancellation cancellation = {});

    // Keywords.
    TaskRef addKeywords(const QString &text, const std::optional<Storefront> &storefront,
                        Completion<KeywordsAdded> done = {});
    // `failure`, when given, receives why the keywords could not be stored.
    QCoro::Task<int> addKeywordsAsync(QString text, std::optional<Storefront> storefront,
                                      Cancellation cancellation = {}, std::shared_ptr<QString> failure = {});
    TaskRef refreshKeyword(const TrackedKeyword &keyword, bool bypassCache, Completion<void> done = {});
    QCoro::Task<void> refreshKeywordAsync(TrackedKeyword keyword, bool bypassCache, Cancellation cancellation = {});
    void applyKeywordSnapshot(const QUuid &keywordID, const KeywordSnapshot &snapshot);
    TaskRef updateKeywordNotes(const TrackedKeyword &keyword, const QString &notes, Completion<SaveResult> done = {});
    QCoro::Task<SaveResult> updateKeywordNotesAsync(TrackedKeyword keyword, QString notes,
                                                    Cancellation cancellation = {});
    TaskRef deleteKeywords(const QList<QUuid> &keywordIDs, Completion<void> done = {});
    QCoro::Task<void> deleteKeywordsAsync(QList<QUuid> keywordIDs, Cancellation cancellation = {});

    // Automatic refresh of stale keywords.
    void startAutomaticRefresh();
    QCoro::Task<void> refreshStaleKeywordsAsync(Cancellation cancellation = {});

    // Keyword opportunity discovery. Cancel the returned task to stop it.
    TaskRef discoverKeywordOpportunities(const AppStoreKeywordCategory &category, Completion<void> done = {});
    QCoro::Task<void> discoverKeywordOpportunitiesAsync(AppStoreKeywordCategory category,
                                                        Cancellation cancellation = {});

    // Ratings across storefronts.
    TaskRef refreshRatings(bool force, Completion<void> done = {});
    QCoro::Task<void> refreshRatingsAsync(bool force, Cancellation cancellation = {});

    // Keyword CSV export: the file's text, or none when nothing is to be written.
    TaskRef exportKeywordsCSV(const std::optional<QUuid> &appID, const QList<KeywordCSVColumn> &columns,
                              Completion<std::optional<QString>> done = {});
    QCoro::Task<std::optional<QString>> exportKeywordsCSVAsync(std::optional<QUuid> appID,
                                                               QList<KeywordCSVColumn> columns,
                                                               Cancellation cancellation = {});

    // ---- App Store Connect, pricing, OpenAI and App Store page operations ----
    // (bodies in AppModelConnect, AppModelPricing, AppModelPublishing, AppModelOpenAI and AppModelPages.cpp)

    // App Store Connect connection.
    // The form's Save: its completion says why when nothing was stored.
    TaskRef saveAppStoreConnectCredentials(const AppStoreConnectCredentialInput &input,
                                           Completion<SaveResult> done = {});
    QCoro::Task<bool> saveAppStoreConnectCredentialsAsync(AppStoreConnectCredentialInput input,
                                                          Cancellation cancellation = {});
    TaskRef updateSelectedAppDetails(const QString &name, const QString &bundleID, Completion<bool> done = {});
    QCoro::Task<bool> updateSelectedAppDetailsAsync(QString name, QString bundleID, Cancellation cancellation = {});
    // As the linking sheet saves: of `name` and `bundleID`, only what differs
    // from `shown` (the app as the sheet showed it) is written over the
    // stored app, so details saved while this one waited are kept. Its
    // completion says why when nothing was stored (an empty reason when the
    // app went meanwhile).
    TaskRef updateSelectedAppDetails(const QString &name, const QString &bundleID, const TrackedApp &shown,
                                     Completion<SaveResult> done = {});
    QCoro::Task<bool> updateSelectedAppDetailsAsync(QString name, QString bundleID, std::optional<TrackedApp> shown,
                                                    Cancellation cancellation = {});
    TaskRef linkSelectedApp(Completion<bool> done = {});
    QCoro::Task<bool> linkSelectedAppAsync(Cancellation cancellation = {});
    TaskRef disconnectAppStoreConnect(Completion<void> done = {});
    QCoro::Task<void> disconnectAppStoreConnectAsync(Cancellation cancellation = {});

    // Pricing targets and plan.
    TaskRef recalculatePricingPlan(const Decimal &basePriceUSD, Completion<void> done = {});
    QCoro::Task<void> recalculatePricingPlanAsync(Decimal basePriceUSD, Cancellation cancellation = {});
    TaskRef recalculateCurrentPricingPlan(Completion<void> done = {});
    QCoro::Task<void> recalculateCurrentPricingPlanAsync(Cancellation cancellation = {});
    TaskRef setOverridePrice(const QUuid &localizedPriceID, const std::optional<Decimal> &overridePrice,
                             Completion<void> done = {});
    QCoro::Task<void> setOverridePriceAsync(QUuid localizedPriceID, std::optional<Decimal> overridePrice,
                                            Cancellation cancellation = {});
    TaskRef selectPricingTarget(const QUuid &targetID, Completion<void> done = {});
    QCoro::Task<void> selectPricingTargetAsync(QUuid targetID, Cancellation cancellation = {});
    TaskRef synchronizeSubscriptions(Completion<bool> done = {});
    QCoro::Task<bool> synchronizeSubscriptionsAsync(Cancellation cancellation = {});
    TaskRef autoSynchronizeSubscriptions(Completion<void> done = {});
    QCoro::Task<void> autoSynchronizeSubscriptionsAsync(Cancellation cancellation = {});
    TaskRef refreshPurchasingPowerRates(Completion<void> done = {});
    QCoro::Task<void> refreshPurchasingPowerRatesAsync(Cancellation cancellation = {});

    // Price validation. startPriceValidation keeps its task in
    // `priceValidationTask` (only while none is kept) and returns it.
    QCoro::Task<void> validatePricesAsync(std::optional<QUuid> localizedPriceID, Cancellation cancellation = {});
    TaskRef startPriceValidation(const std::optional<QUuid> &localizedPriceID);

    // Price publishing.
    TaskRef publishPrices(const QList<AppPriceScheduleEntry> &entries, const QString &effectiveDate,
                          const std::optional<ExistingSubscriberPolicy> &existingSubscriberPolicy,
                          const QString &baseTerritoryID, Completion<bool> done = {});
    QCoro::Task<bool> publishPricesAsync(QList<AppPriceScheduleEntry> entries, QString effectiveDate,
                                         std::optional<ExistingSubscriberPolicy> existingSubscriberPolicy,
                                         QString baseTerritoryID, Cancellation cancellation = {});

    // OpenAI connection.
    TaskRef saveOpenAIKey(const QString &key, const OpenAIModel &model, Completion<void> done = {});
    QCoro::Task<void> saveOpenAIKeyAsync(QString key, OpenAIModel model, Cancellation cancellation = {});
    TaskRef loadOpenAIModels(bool reportErrors, Completion<void> done = {});
    QCoro::Task<void> loadOpenAIModelsAsync(bool reportErrors, Cancellation cancellation = {});
    TaskRef setOpenAIModel(const OpenAIModel &model, Completion<void> done = {});
    QCoro::Task<void> setOpenAIModelAsync(OpenAIModel model, Cancellation cancellation = {});
    TaskRef verifyOpenAIConnection(Completion<bool> done = {});
    QCoro::Task<bool> verifyOpenAIConnectionAsync(Cancellation cancellation = {});
    TaskRef disconnectOpenAI(Completion<void> done = {});
    QCoro::Task<void> disconnectOpenAIAsync(Cancellation cancellation = {});

    // App Store page pull, marketing context and drafts.
    TaskRef pullAppStorePage(Completion<void> done = {});
    QCoro::Task<void> pullAppStorePageAsync(Cancellation cancellation = {});
    TaskRef saveMarketingContext(const AppMarketingContext &context, Completion<bool> done = {});
    QCoro::Task<bool> saveMarketingContextAsync(AppMarketingContext context, Cancellation cancellation = {});
    // The setup sheet's Save: of `edited`, what differs from `shown` (the
    // context as the sheet showed it) is written over the stored context as
    // it is when the write's turn comes, so an edit still waiting when the
    // sheet opened is kept.
    TaskRef saveMarketingContextEdit(const AppMarketingContext &shown, const AppMarketingContext &edited,
                                     Completion<SaveResult> done = {});
    QCoro::Task<SaveResult> saveMarketingContextEditAsync(AppMarketingContext shown, AppMarketingContext edited,
                                                          Cancellation cancellation = {});
    std::optional<AppMarketingContext> currentMarketingContext() const;
    TaskRef ensureDraft(const QString &locale, Completion<std::optional<AppStorePageDraft>> done = {});
    QCoro::Task<std::optional<AppStorePageDraft>> ensureDraftAsync(QString locale, Cancellation cancellation = {});
    TaskRef saveDraft(const AppStorePageDraft &draft, Completion<bool> done = {});
    QCoro::Task<bool> saveDraftAsync(AppStorePageDraft draft, Cancellation cancellation = {});

    // App Store page generation, audit and publishing.
    TaskRef generateMetadata(const QString &locale, bool applyRecommended, Completion<bool> done = {});
    QCoro::Task<bool> generateMetadataAsync(QString locale, bool applyRecommended, Cancellation cancellation = {});
    MetadataAuditResult auditDraft(const AppStorePageDraft &draft) const;
    TaskRef publishMetadata(const QString &locale, Completion<bool> done = {});
    QCoro::Task<bool> publishMetadataAsync(QString locale, Cancellation cancellation = {});
    TaskRef removeLocale(const QString &locale, Completion<bool> done = {});
    QCoro::Task<bool> removeLocaleAsync(QString locale, Cancellation cancellation = {});
    // Why `removeLocale` would refuse this language now, in the words it
    // refuses with; none when it may go.
    std::optional<QString> localeRemovalRefusal(const QString &locale) const;

    // ---- end of the App Store Connect, pricing, OpenAI and App Store page operations ----

Q_SIGNALS:
    void foldersChanged();
    void appsChanged();
    void keywordsChanged();
    void ratingSnapshotsChanged();
    void pricingTargetsChanged();
    void selectedPricingTargetIDChanged();
    void pricingPlanChanged();
    void pendingPriceChangesChanged();
    void purchasingPowerDatasetChanged();
    void isRefreshingPurchasingPowerRatesChanged();
    void isLoadingPurchasingPowerDatasetChanged();
    void appStoreConnectAccountChanged();
    void appStoreConnectAppLinkChanged();
    void priceValidationProgressChanged();
    void lastPriceValidationRunChanged();
    void lastPricePublishRunChanged();
    void isPublishingPricesChanged();
    void isSynchronizingSubscriptionsChanged();
    void isWaitingForAnotherProgramChanged();
    void openAIConnectionChanged();
    void availableOpenAIModelsChanged();
    void isLoadingOpenAIModelsChanged();
    void isLoadingOpenAIConnectionChanged();
    void marketingContextChanged();
    void appStorePageDraftsChanged();
    void isPullingAppStorePageChanged();
    void generatingLocaleChanged();
    void publishingLocaleChanged();
    void removingAppStorePageLocaleChanged();
    void selectedAppIDChanged();
    void modeChanged();
    void isLoadingChanged();
    void isLoadingSelectionChanged();
    void errorMessageChanged();
    void savingStoppedChanged();
    void refreshStatesChanged();
    void isAppStoreNotAnsweringChanged();
    // An App Store request went a whole time-out without an answer: a road
    // waiting on it shows `message` while its attempts go on.
    void appStoreAttemptTimedOut(const QString &message);
    void keywordOpportunitiesChanged();
    void isDiscoveringKeywordOpportunitiesChanged();
    void keywordOpportunityErrorChanged();
    void ratingRefreshProgressChanged();

    // Finer-grained news, sent right after keywordsChanged / refreshStatesChanged
    // when only one keyword's row changed, so a table can redraw that row alone.
    void keywordUpdated(const QUuid &keywordID);
    void refreshStateChanged(const QUuid &keywordID);

private:
    void setFolders(QList<AppFolder> value)
    {
        m_folders = std::move(value);
        Q_EMIT foldersChanged();
    }
    void setApps(QList<TrackedApp> value)
    {
        m_apps = std::move(value);
        Q_EMIT appsChanged();
    }
    void setKeywords(QList<TrackedKeyword> value)
    {
        m_keywords = std::move(value);
        ++m_keywordListGeneration;
        m_keywordsChangeDue = false;
        Q_EMIT keywordsChanged();
    }
    void setRatingSnapshots(QList<RatingSnapshot> value)
    {
        m_ratingSnapshots = std::move(value);
        Q_EMIT ratingSnapshotsChanged();
    }
    void setPricingTargets(QList<PricingTarget> value)
    {
        m_pricingTargets = std::move(value);
        Q_EMIT pricingTargetsChanged();
    }
    void setSelectedPricingTargetID(std::optional<QUuid> value)
    {
        m_selectedPricingTargetID = std::move(value);
        Q_EMIT selectedPricingTargetIDChanged();
    }
    void setPricingPlan(std::optional<PricingPlan> value)
    {
        m_pricingPlan = std::move(value);
        Q_EMIT pricingPlanChanged();
    }
    void setPendingPriceChanges(QList<PendingPriceChange> value)
    {
        m_pendingPriceChanges = std::move(value);
        Q_EMIT pendingPriceChangesChanged();
    }
    void setPurchasingPowerDataset(std::optional<PurchasingPowerDataset> value)
    {
        m_purchasingPowerDataset = std::move(value);
        Q_EMIT purchasingPowerDatasetChanged();
    }
    void setIsRefreshingPurchasingPowerRates(bool value)
    {
        m_isRefreshingPurchasingPowerRates = value;
        Q_EMIT isRefreshingPurchasingPowerRatesChanged();
    }
    void setIsLoadingPurchasingPowerDataset(bool value)
    {
        m_isLoadingPurchasingPowerDataset = value;
        Q_EMIT isLoadingPurchasingPowerDatasetChanged();
    }
    void setIsAppStoreNotAnswering(bool value)
    {
        m_isAppStoreNotAnswering = value;
        Q_EMIT isAppStoreNotAnsweringChanged();
    }
    void setIsLoadingOpenAIConnection(bool value)
    {
        m_isLoadingOpenAIConnection = value;
        Q_EMIT isLoadingOpenAIConnectionChanged();
    }
    void setAppStoreConnectAccount(std::optional<AppStoreConnectAccount> value)
    {
        m_appStoreConnectAccount = std::move(value);
        Q_EMIT appStoreConnectAccountChanged();
    }
    void setAppStoreConnectAppLink(std::optional<AppStoreConnectAppLink> value)
    {
        m_appStoreConnectAppLink = std::move(value);
        Q_EMIT appStoreConnectAppLinkChanged();
    }
    void setPriceValidationProgress(std::optional<PriceValidationProgress> value)
    {
        m_priceValidationProgress = std::move(value);
        Q_EMIT priceValidationProgressChanged();
    }
    void setLastPriceValidationRun(std::optional<PriceValidationRun> value)
    {
        m_lastPriceValidationRun = std::move(value);
        Q_EMIT lastPriceValidationRunChanged();
    }
    void setLastPricePublishRun(std::optional<PricePublishRun> value)
    {
        m_lastPricePublishRun = std::move(value);
        Q_EMIT lastPricePublishRunChanged();
    }
    void setIsPublishingPrices(bool value)
    {
        m_isPublishingPrices = value;
        Q_EMIT isPublishingPricesChanged();
    }
    void setIsSynchronizingSubscriptions(bool value)
    {
        m_isSynchronizingSubscriptions = value;
        Q_EMIT isSynchronizingSubscriptionsChanged();
    }
    void setOpenAIConnection(std::optional<OpenAIConnection> value)
    {
        m_openAIConnection = std::move(value);
        Q_EMIT openAIConnectionChanged();
    }
    void setAvailableOpenAIModels(QList<OpenAIModel> value)
    {
        m_availableOpenAIModels = std::move(value);
        Q_EMIT availableOpenAIModelsChanged();
    }
    void setIsLoadingOpenAIModels(bool value)
    {
        m_isLoadingOpenAIModels = value;
        Q_EMIT isLoadingOpenAIModelsChanged();
    }
    void setMarketingContext(std::optional<AppMarketingContext> value)
    {
        m_marketingContext = std::move(value);
        Q_EMIT marketingContextChanged();
    }
    void setAppStorePageDrafts(QList<AppStorePageDraft> value)
    {
        m_appStorePageDrafts = std::move(value);
        Q_EMIT appStorePageDraftsChanged();
    }
    void setIsPullingAppStorePage(bool value)
    {
        m_isPullingAppStorePage = value;
        Q_EMIT isPullingAppStorePageChanged();
    }
    void setGeneratingLocale(std::optional<QString> value)
    {
        m_generatingLocale = std::move(value);
        Q_EMIT generatingLocaleChanged();
    }
    void setPublishingLocale(std::optional<QString> value)
    {
        m_publishingLocale = std::move(value);
        Q_EMIT publishingLocaleChanged();
    }
    void setRemovingAppStorePageLocale(std::optional<QString> value)
    {
        m_removingAppStorePageLocale = std::move(value);
        Q_EMIT removingAppStorePageLocaleChanged();
    }
    void setSelectedAppID(std::optional<QUuid> value)
    {
        m_selectedAppID = std::move(value);
        Q_EMIT selectedAppIDChanged();
    }
    void setMode(Mode value)
    {
        m_mode = value;
        Q_EMIT modeChanged();
    }
    void setIsLoading(bool value)
    {
        m_isLoading = value;
        Q_EMIT isLoadingChanged();
    }
    void setIsLoadingSelection(bool value)
    {
        m_isLoadingSelection = value;
        Q_EMIT isLoadingSelectionChanged();
    }
    void setErrorMessage(std::optional<QString> value)
    {
        m_errorMessage = std::move(value);
        Q_EMIT errorMessageChanged();
    }
    void setRefreshStates(RefreshStates value)
    {
        m_refreshStates = std::move(value);
        Q_EMIT refreshStatesChanged();
    }
    void setKeywordOpportunities(QList<KeywordOpportunity> value)
    {
        m_keywordOpportunities = std::move(value);
        Q_EMIT keywordOpportunitiesChanged();
    }
    void setIsDiscoveringKeywordOpportunities(bool value)
    {
        m_isDiscoveringKeywordOpportunities = value;
        Q_EMIT isDiscoveringKeywordOpportunitiesChanged();
    }
    void setKeywordOpportunityError(std::optional<QString> value)
    {
        m_keywordOpportunityError = std::move(value);
        Q_EMIT keywordOpportunityErrorChanged();
    }
    void setRatingRefreshProgress(std::optional<RatingRefreshProgress> value)
    {
        m_ratingRefreshProgress = std::move(value);
        Q_EMIT ratingRefreshProgressChanged();
    }

    // Runs one synchronous store step; a failure is presented and gives false.
    template <class Step>
    bool storeStep(Step &&step)
    {
        try {
            std::forward<Step>(step)();
            return true;
        } catch (...) {
            present(std::current_exception());
            return false;
        }
    }

    // storeStep for a write: another program's lock is waited out without
    // blocking the event loop (queued) before the failure is presented.
    // `owner` says whether a quit waits for it and how it names it.
    // storeWrite and storeChange are defined in AppModelStoreSteps.h.
    template <class Step>
    QCoro::Task<bool> storeWrite(Step step, Cancellation cancellation, WriteOwner owner);

    // storeWrite for a change the user made in a sheet, named as a quit names
    // it: the sheet learns why it failed; a cancellation passes through.
    template <class Step>
    QCoro::Task<SaveResult> storeChange(Step step, Cancellation cancellation, QString change);
    // addKeywordsAsync with why it failed, for the sheet.
    QCoro::Task<SaveResult> updateSelectedAppDetailsTellingAsync(QString name, QString bundleID,
                                                                 std::optional<TrackedApp> shown,
                                                                 Cancellation cancellation);
    QCoro::Task<SaveResult> saveAppStoreConnectCredentialsTellingAsync(AppStoreConnectCredentialInput input,
                                                                       Cancellation cancellation);
    QCoro::Task<KeywordsAdded> addKeywordsTellingAsync(QString text, std::optional<Storefront> storefront,
                                                       Cancellation cancellation);

    // Reloads the library and selects a new app, unless the user chose
    // another one since `selectedBefore`.
    QCoro::Task<void> showAddedApp(QUuid appID, std::optional<QUuid> selectedBefore, Cancellation cancellation);

    // Assigns one keyword's refresh state (refreshStatesChanged, then refreshStateChanged).
    void setRefreshState(const QUuid &keywordID, RefreshState state);
    // Forgets the refresh states of keywords that are gone.
    void removeRefreshStates(const QList<QUuid> &keywordIDs);
    // For a batch that starts now: the first one of a new run of batches
    // starts with nothing failed (the App Store found silent stays so until
    // an attempt is answered).
    std::shared_ptr<RequestBatch::Shared> joinBatches();
    // Forgets the failures of the refreshes before.
    void startRefreshRun();
    // A batch runs or a keyword is queued for or under refresh.
    bool isRefreshingKeywords() const;
    // A keyword's ranking search under way or waiting for the search budget.
    struct KeywordSearch {
        QUuid keywordID;
        QUuid appID;
        Cancellation search;
    };
    // Cancels the searches `matches` picks (their keywords are gone).
    void endKeywordSearches(const std::function<bool(const KeywordSearch &)> &matches);
    // Whether the store no longer has the row (a failed read counts as still there).
    bool keywordGone(const QUuid &keywordID) const;
    bool appGone(const QUuid &appID) const;
    // Whether the user has heard of this failure already and must not again;
    // notes that they now have.
    bool toldAlready(const std::exception &error);
    // present() for an item of `batch` (none: on its own): the batch's first
    // failure is said at once, later ones not; endBatch() says the failure
    // that ended the batch when none was said before.
    void presentInBatch(RequestBatch *batch, const std::exception_ptr &error);
    void endBatch(const RequestBatch &batch);
    // After each App Store attempt, its failure when it went unanswered (else
    // null): a time-out is said at once, once between the batches running.
    void tellTimedOutAttempt(const std::exception_ptr &failure);
    // The keyword suggestions waiting on a silent App Store say `said`.
    void tellDiscoveryOfSilence(const QString &said);

    // Starts `body` (called with the task's cancellation) as a kept task whose
    // failure goes to present() and whose result goes to `done`.
    template <class T, class Body>
    TaskRef launch(Body body, Completion<T> done);
    template <class T, class Body>
    static QCoro::Task<void> runOperation(QPointer<AppModel> self, Body body, Completion<T> done,
                                          Cancellation cancellation);
    // Remembers a task so settle() can await it and the destructor cancel it.
    void keep(const TaskRef &task);
    // What a starter gives once the model is ending: a task that ran nothing.
    static TaskRef endedTask();

    // ---- App Store Connect, pricing, OpenAI and App Store page: private helpers ----
    // Whether `appID` is the app shown now: per-app results read back after a
    // wait are published only while it is.
    bool isSelectedApp(const QUuid &appID) const { return m_selectedAppID && *m_selectedAppID == appID; }
    // The body of the validation task: validates, then clears its own handle.
    static QCoro::Task<void> runPriceValidation(QPointer<AppModel> self, std::optional<QUuid> localizedPriceID,
                                                std::weak_ptr<TaskHandle> handle, Cancellation cancellation);
    // Returns once the start-up load of the purchasing-power dataset (and the
    // recalculation it brings) has ended: prices are validated and published
    // only against the dataset the plan is shown with.
    QCoro::Task<void> awaitPurchasingPowerDataset(Cancellation cancellation);
    // Returns once `loading` reads false; `changed` is its notify signal.
    QCoro::Task<void> awaitCleared(const bool &loading, void (AppModel::*changed)(), Cancellation cancellation);
    // The start-up load's read of the saved OpenAI connection.
    QCoro::Task<void> readSavedOpenAIConnection(quint64 read);
    // Says a failure of work on `appID`'s rows, except a store failure that is
    // not the storage's own while the app is gone: that work ends quietly.
    void presentUnlessAppGone(const QUuid &appID, const std::exception_ptr &error);
    // Whether every entry is a row of `targetID`'s stored plan that is
    // validated at the entry's price point: what a publish may send now.
    bool publishesStoredPlan(const QUuid &targetID, const QList<AppPriceScheduleEntry> &entries) const;
    // A write's failure; empty when it was stored.
    struct WriteFailure {
        std::exception_ptr error;
        explicit operator bool() const { return bool(error); }
        operator std::exception_ptr() const { return error; }
    };
    // Runs `write` through the store's queue; gives back its failure instead
    // of throwing it.
    QCoro::Task<WriteFailure> tryQueued(std::function<void()> write, Cancellation cancellation, WriteOwner owner);
    // recalculatePricingPlanAsync; a plan the program recalculates for a
    // newer dataset is its own write, not the user's change.
    QCoro::Task<void> storePricingPlan(Decimal basePriceUSD, bool usersChange, Cancellation cancellation);
    // A user's price change whose save is queued, shown until it ends.
    QUuid beginPendingPriceChange(const QUuid &targetID, const std::optional<QUuid> &localizedPriceID,
                                  const std::optional<Decimal> &price);
    void endPendingPriceChange(const QUuid &changeID);
    // Moves the stored pages of locales a pull did not bring to the version it read.
    // On the store's thread, inside the pull's write.
    static void adoptPulledVersion(DatabaseStore &store, const QUuid &appID, const AppStorePageSnapshot &snapshot,
                                   const QDateTime &now);
    // Pulls `app`'s page and stores it; shows it while `app` is selected.
    QCoro::Task<void> pullPageFor(TrackedApp app, AppStoreConnectAppLink link, AppStoreConnectAccount account,
                                  Cancellation cancellation);
    // ---- end of the App Store Connect, pricing, OpenAI and App Store page helpers ----

    // Part of the library and keyword work shared by several operations.
    QCoro::Task<void> refreshNewKeywordsAsync(QList<TrackedKeyword> keywords, Cancellation cancellation);
    // One keyword's refresh as an item of `batch` (none: on its own).
    QCoro::Task<void> refreshKeywordInBatch(TrackedKeyword keyword, bool bypassCache, RequestBatch *batch,
                                            Cancellation cancellation);
    QCoro::Task<void> loadPriceLocalizeWorkspace(QUuid requestID, QUuid appID, Cancellation cancellation);
    // Publishes a target's stored plan and latest run; a plan of an older
    // dataset is recalculated afterwards. Throws a failed read.
    void showPricingTarget(const QUuid &targetID);
    // Makes the app-purchase target an app lacks, in the queue's turn.
    QCoro::Task<void> addAppPurchaseTargetAsync(QUuid appID, Cancellation cancellation);
    QCoro::Task<void> refreshSelectedKeywordsAsync(TrackedApp app, bool force, Cancellation cancellation);
    QCoro::Task<void> refreshSelectedKeywordsInBatch(TrackedApp app, bool force, RequestBatch *batch,
                                                     Cancellation cancellation);
    QCoro::Task<void> refreshStaleKeywordsInBatch(RequestBatch *batch, Cancellation cancellation);
    // The app's keywords, read off the window's thread.
    QCoro::Task<QList<TrackedKeyword>> loadKeywordsAwaited(QUuid appID, Cancellation cancellation = {});
    // Every storefront's history: grows with the days, read off the window's thread.
    QCoro::Task<QList<RatingSnapshot>> loadRatingSnapshotsAwaited(QUuid appID, Cancellation cancellation = {});
    // Reads the app's keywords again and shows them while it is selected.
    QCoro::Task<void> rereadKeywordsAsync(QUuid appID, Cancellation cancellation);

    // Published state.
    QList<AppFolder> m_folders;
    QList<TrackedApp> m_apps;
    QList<TrackedKeyword> m_keywords;
    // Snapshots applied this turn, said to the views once at its end.
    bool m_keywordsChangeDue = false;
    quint64 m_keywordListGeneration = 0;
    QList<RatingSnapshot> m_ratingSnapshots;
    QList<PricingTarget> m_pricingTargets;
    std::optional<QUuid> m_selectedPricingTargetID;
    std::optional<PricingPlan> m_pricingPlan;
    QList<PendingPriceChange> m_pendingPriceChanges;
    std::optional<PurchasingPowerDataset> m_purchasingPowerDataset;
    bool m_isRefreshingPurchasingPowerRates{false};
    bool m_isLoadingPurchasingPowerDataset{false};
    // Counts the start-up loads' dataset requests: only the latest one ends
    // the loading state.
    quint64 m_purchasingPowerDatasetLoads{0};
    // The dataset's load failure last said: each window's start loads
    // again, and the same failure is said once until a load succeeds.
    std::optional<QString> m_purchasingPowerFailureSaid;
    std::optional<AppStoreConnectAccount> m_appStoreConnectAccount;
    std::optional<AppStoreConnectAppLink> m_appStoreConnectAppLink;
    std::optional<PriceValidationProgress> m_priceValidationProgress;
    std::optional<PriceValidationRun> m_lastPriceValidationRun;
    std::optional<PricePublishRun> m_lastPricePublishRun;
    bool m_isPublishingPrices{false};
    bool m_isSynchronizingSubscriptions{false};
    bool m_isWaitingForAnotherProgram{false};
    std::optional<OpenAIConnection> m_openAIConnection;
    QList<OpenAIModel> m_availableOpenAIModels{OpenAIModel::builtInModels()};
    bool m_isLoadingOpenAIModels{false};
    bool m_isLoadingOpenAIConnection{false};
    // Counts the start-up loads' connection reads: only the latest one ends
    // the loading state.
    quint64 m_openAIConnectionReads{0};
    std::optional<AppMarketingContext> m_marketingContext;
    QList<AppStorePageDraft> m_appStorePageDrafts;
    bool m_isPullingAppStorePage{false};
    std::optional<QString> m_generatingLocale;
    std::optional<QString> m_publishingLocale;
    std::optional<QString> m_removingAppStorePageLocale;
    std::optional<QUuid> m_selectedAppID;
    Mode m_mode{Mode::keywords};
    bool m_isLoading{true};
    bool m_isLoadingSelection{false};
    std::optional<QString> m_errorMessage;
    RefreshStates m_refreshStates;
    QSet<QUuid> m_failedKeywordRefreshes;
    bool m_isAppStoreNotAnswering{false};
    QList<KeywordOpportunity> m_keywordOpportunities;
    bool m_isDiscoveringKeywordOpportunities{false};
    std::optional<QString> m_keywordOpportunityError;
    std::optional<RatingRefreshProgress> m_ratingRefreshProgress;

    // Services.
    Clock *m_clock;
    HttpTransport *m_transport;
    std::unique_ptr<SecretStore> m_ownedSecrets;
    SecretStore *m_secrets;
    std::unique_ptr<DatabaseStore> m_database;
    UserChanges *m_userChanges;
    std::unique_ptr<LiveAppleStoreClient> m_appleClient;
    KeywordMetricsCalculator m_metricsCalculator;
    std::unique_ptr<LiveKeywordOpportunityChartProvider> m_keywordOpportunityProvider;
    std::unique_ptr<LivePurchasingPowerRateProvider> m_purchasingPowerProvider;
    PriceLocalizationCalculator m_priceCalculator;
    std::unique_ptr<KeychainCredentialWrappingKeyProvider> m_wrappingKeyProvider;
    std::unique_ptr<CredentialCipher> m_credentialCipher;
    std::unique_ptr<LiveAppStoreConnectCredentialStore> m_appStoreConnectCredentialStore;
    std::unique_ptr<AppStoreConnectJWTProvider> m_appStoreConnectTokenProvider;
    std::unique_ptr<LiveAppStoreConnectClient> m_appStoreConnectClient;
    NearestApplePricePointResolver m_applePriceValidator;
    std::unique_ptr<KeychainOpenAICredentialStore> m_openAICredentialStore;
    std::unique_ptr<LiveOpenAIMetadataGenerator> m_openAIMetadataGenerator;
    SkillMetadataAuditor m_metadataAuditor;
    std::unique_ptr<LiveAppStorePageClient> m_appStorePageClient;
    AnalyticsClient *m_analytics = nullptr;

    // Working state.
    TaskRef m_automaticRefreshTask;
    TaskRef m_priceValidationTask;
    QSet<QUuid> m_subscriptionAutoSyncAttemptedAppIDs;
    QUuid m_keywordOpportunityRequestID = QUuid::createUuid();
    QUuid m_selectionRequestID = QUuid::createUuid();
    QSet<Mode> m_loadedWorkspaceModes;
    QList<std::weak_ptr<TaskHandle>> m_tasks;
    QList<KeywordSearch> m_keywordSearches;
    // Shared by the keyword refresh batches running at one time.
    std::shared_ptr<RequestBatch::Shared> m_batches = std::make_shared<RequestBatch::Shared>();
    // Shared by the ratings refreshes running at one time.
    std::shared_ptr<RequestBatch::Shared> m_ratingBatches = std::make_shared<RequestBatch::Shared>();
    bool m_destroying = false;
    // Cancelled when the model ends: for writes that record how an operation
    // ended, which its own cancellation must not stop (a cancelled publish
    // still stores that it was cancelled).
    Cancellation m_ending;
    bool m_toldFileReplaced = false;
    std::optional<QString> m_savingStopped;
};

QString rawValue(AppModel::Mode mode);
// "Keywords", "Ratings", "Dazod Aviraruz", "App Store Page".
QString title(AppModel::Mode mode);

template <>
struct EnumCases<AppModel::Mode> {
    using M = AppModel::Mode;
    static constexpr M values[] = {M::keywords, M::ratings, M::priceLocalize, M::appStorePage};
};

inline size_t qHash(AppModel::Mode mode, size_t seed = 0)
{
    return qHash(static_cast<int>(mode), seed);
}

template <class T, class Body>
TaskRef AppModel::launch(Body body, Completion<T> done)
{
    if (m_destroying) {
        return endedTask();
    }
    auto task = TaskHandle::create();
    keep(task);
    task->run([self = QPointer<AppModel>(this), body = std::move(body), done = std::move(done)](
                  Cancellation cancellation) { return runOperation<T>(self, body, done, cancellation); });
    return task;
}

template <class T, class Body>
QCoro::Task<void> AppModel::runOperation(QPointer<AppModel> self, Body body, Completion<T> done,
                                         Cancellation cancellation)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await body(cancellation);
            if (self && !self->m_destroying) {
                done();
            }
        } else {
            T value = co_await body(cancellation);
            if (self && !self->m_destroying) {
                done(std::move(value));
            }
        }
    } catch (...) {
        if (self && !self->m_destroying) {
            self->present(std::current_exception());
        }
    }
}

} // namespace obrel
