/*
 * Wires the application model to its store and service clients, starts user operations as tasks
 * and decides which failures the user gets to read. A starter copies its arguments into a lambda
 * and hands it to launch(), which keeps the task, runs the coroutine and sends its result to the
 * completion or its exception to present(). The failure functions share the error message and the
 * flags that stop one fault from being told repeatedly. Callbacks from the store and the App Store
 * client feed the same path. Once the destructor sets m_destroying, starters give ended tasks and
 * callbacks do nothing, so that flag has to be set before anything is cancelled.
 */
#include "AppModel.h"
#include "UserChanges.h"

#include "Catalogue/LiveAppleStoreClient.h"
#include "Catalogue/LiveKeywordOpportunityChartProvider.h"
#include "Connect/AppStoreConnectJWTProvider.h"
#include "Connect/CredentialCipher.h"
#include "Connect/LiveAppStoreConnectClient.h"
#include "Connect/LiveAppStoreConnectCredentialStore.h"
#include "Generation/KeychainOpenAICredentialStore.h"
#include "Generation/LiveOpenAIMetadataGenerator.h"
#include "PageSync/LiveAppStorePageClient.h"
#include "Platform/KeychainSecretStore.h"
#include "Platform/UserFacingError.h"
#include "Storage/DatabaseStore.h"

#include <sqlite3.h>

namespace obrel {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a mode is added. WorkspaceIdentity hashes this string, so two modes should not share one.
QString rawValue(AppModel::Mode mode)
{
    switch (mode) {
    case AppModel::Mode::keywords: return QStringLiteral("keywords");
    case AppModel::Mode::ratings: return QStringLiteral("ratings");
    case AppModel::Mode::priceLocalize: return QStringLiteral("priceLocalize");
    case AppModel::Mode::appStorePage: return QStringLiteral("appStorePage");
    }
    // Reached only by a value outside the enumerators, such as a bad cast; the result is then a
    // null string.
    return {};
}

// The wording the user reads, kept apart from rawValue() so that a label can change without
// touching hashes or comparisons made on the raw value.
QString title(AppModel::Mode mode)
{
    switch (mode) {
    case AppModel::Mode::keywords: return QStringLiteral("Keywords");
    case AppModel::Mode::ratings: return QStringLiteral("Ratings");
    case AppModel::Mode::priceLocalize: return QStringLiteral("Dazod Aviraruz");
    case AppModel::Mode::appStorePage: return QStringLiteral("App Store Page");
    }
    return {};
}

// The clock and transport pointers must not be null: both are dereferenced here and handed on by
// reference. Members initialise in the order the header declares them, so m_ownedSecrets has to
// stay declared before m_secrets, which may take its pointer. The clients are declared after the
// store and after the helpers they refer to, so destruction in reverse order ends each user before
// what it uses.
AppModel::AppModel(std::unique_ptr<DatabaseStore> database, Environment environment, QObject *parent)
    : QObject(parent),
      m_clock(environment.clock),
      m_transport(environment.transport),
      m_ownedSecrets(environment.secrets ? nullptr : std::make_unique<KeychainSecretStore>()),
      m_secrets(environment.secrets ? environment.secrets : m_ownedSecrets.get()),
      m_database(std::move(database)),
      m_userChanges(new UserChanges(this)),
      m_metricsCalculator(*environment.clock)
{
    auto &clock = *m_clock;
    auto &transport = *m_transport;
    // Saving that stops, or a file moved or written back, is said when it is
    // found, not only at the next write.
    m_database->setStoppedHandler([this](const DatabaseStore::ReplacedError &error) {
        // The handler captures the bare model, so it checks the flag first: a call that comes
        // while the destructor runs must not publish anything.
        if (!m_destroying) {
            present(error);
        }
    });
    m_database->setNoticeHandler([this](const QString &notice) {
        if (!m_destroying) {
            setErrorMessage(notice);
        }
    });
    // True when a write begins to wait for the lock and false when the wait is over; the value is
    // passed on as it comes, with no comparison to the one before.
    m_database->setLockWaitHandler([this](bool waiting) {
        if (!m_destroying) {
            m_isWaitingForAnotherProgram = waiting;
            Q_EMIT isWaitingForAnotherProgramChanged();
        }
    });
    // The store, transport and clock go in by reference; the model keeps the store for as long as
    // this client lives, while the other two belong to whoever filled the environment.
    m_appleClient = std::make_unique<LiveAppleStoreClient>(*m_database, transport, clock,
                                                           environment.appleServiceBaseUrl,
                                                           environment.appleWebBaseUrl);
    // Said as soon as an attempt goes unanswered, not once every attempt of
    // a keyword has.
    m_appleClient->setAttemptObserver([this](const std::exception_ptr &unanswered) {
        if (m_destroying) {
            return;
        }
        // The setter signals on each assignment, so the comparison keeps a long refresh from
        // sending one signal per attempt. With the flag false, three unanswered attempts and then
        // an answered one give two signals: one to true, one back to false.
        if (bool(unanswered) != m_isAppStoreNotAnswering) {
            setIsAppStoreNotAnswering(bool(unanswered));
        }
        // Called for answered attempts too; a null pointer makes it return at once.
        tellTimedOutAttempt(unanswered);
    });
    m_keywordOpportunityProvider = std::make_unique<LiveKeywordOpportunityChartProvider>(
        *m_database, transport, clock, environment.appleServiceBaseUrl);
    m_purchasingPowerProvider = std::make_unique<LivePurchasingPowerRateProvider>(
        BackendClient(environment.backendUrl.isEmpty() ? BackendClient::defaultDeploymentUrl() : environment.backendUrl,
                      transport),
        environment.supportDirectories);
    // A chain in which each object refers to the one before: secrets, wrapping key, cipher,
    // credential store, token provider, client. Building them in another order would dereference a
    // pointer that is still empty.
    m_wrappingKeyProvider = std::make_unique<KeychainCredentialWrappingKeyProvider>(*m_secrets);
    m_credentialCipher = std::make_unique<CredentialCipher>(*m_wrappingKeyProvider);
    m_appStoreConnectCredentialStore =
        std::make_unique<LiveAppStoreConnectCredentialStore>(*m_database, *m_credentialCipher);
    m_appStoreConnectTokenProvider =
        std::make_unique<AppStoreConnectJWTProvider>(*m_appStoreConnectCredentialStore, clock);
    // Resolved once because the pricing client and the page client both use it; they must talk to
    // the same service, as they also share the token provider.
    const QUrl connectBase = environment.appStoreConnectBaseUrl.isEmpty()
                                 ? LiveAppStoreConnectClient::defaultBaseURL()
                                 : environment.appStoreConnectBaseUrl;
    m_appStoreConnectClient =
        std::make_unique<LiveAppStoreConnectClient>(*m_appStoreConnectTokenProvider, transport, connectBase, clock);
    m_openAICredentialStore =
        std::make_unique<KeychainOpenAICredentialStore>(*m_secrets, environment.bundleIdentifier, clock);
    // An empty address picks the constructor without one, so the generator falls back on its own
    // default instead of receiving an empty URL.
    m_openAIMetadataGenerator = environment.openAIBaseUrl.isEmpty()
                                    ? std::make_unique<LiveOpenAIMetadataGenerator>(*m_openAICredentialStore, transport)
                                    : std::make_unique<LiveOpenAIMetadataGenerator>(*m_openAICredentialStore, transport,
                                                                                    environment.openAIBaseUrl);
    // The same token provider as the pricing client: one cached token.
    m_appStorePageClient =
        std::make_unique<LiveAppStorePageClient>(*m_appStoreConnectTokenProvider, transport, connectBase, clock);
}

// The order matters: first the flag, so that starters and callbacks go quiet, then the signals,
// then the store, and only then the cancellations, because cancelling can resume coroutines that
// run their cleanup straight away against this object.
AppModel::~AppModel()
{
    // Releasing the model writes nothing, publishes nothing and starts
    // nothing. Work still suspended would resume later into services that go
    // with the model (or never, leaking its frames), so it is ended here:
    // every wait throws CancelledError and unwinds now, into a store that
    // refuses writes, signals nobody hears and starters that start nothing.
    m_destroying = true;
    blockSignals(true);
    // An exception that left a destructor would end the program, so a store that fails here is
    // passed over and the cancelling still takes place.
    try {
        m_database->refuseWrites();
    } catch (...) {
    }
    // Writes that record how an operation ended listen to this token instead of their operation's,
    // so cancelling the tasks alone would not reach them.
    m_ending.cancel();
    // These two handles are kept in members of their own and may not be in m_tasks; settle() adds
    // them separately for the same reason.
    if (m_automaticRefreshTask) {
        m_automaticRefreshTask->cancel();
    }
    if (m_priceValidationTask) {
        m_priceValidationTask->cancel();
    }
    // Looping over a copy keeps the iteration valid whatever the resumed coroutines do to m_tasks.
    // The copy shares its data, so it costs next to nothing.
    const auto tasks = m_tasks;
    for (const auto &weak : tasks) {
        // The locked pointer also holds the task alive until cancel() returns, even if unwinding
        // drops its last other owner.
        if (auto task = weak.lock()) {
            task->cancel();
        }
    }
}

namespace {
// A body for a task that has nothing to do: it finishes without suspending and touches no model,
// so it can run while one is being destroyed.
QCoro::Task<void> noWork(Cancellation)
{
    co_return;
}
} // namespace

// Gives callers a real handle instead of null, so code that joins or cancels what a starter
// returned needs no special case. The completion given to the starter is not called.
TaskRef AppModel::endedTask()
{
    auto task = TaskHandle::create();
    task->cancel();
    task->run(noWork);
    return task;
}

// The store is opened before there is a model to report through, so its message is carried in the
// opening result and set afterwards. An exception from the opening passes to the caller and no
// model is made.
std::unique_ptr<AppModel> AppModel::live(Environment environment, std::unique_ptr<DatabaseClaim> claim)
{
    auto opening = DatabaseStore::openLiveOrTemporary(std::move(claim));
    auto model = std::make_unique<AppModel>(std::move(opening.store), std::move(environment));
    if (opening.errorMessage) {
        model->setErrorMessage(*opening.errorMessage);
    }
    return model;
}

// Gives a copy, so a later reload of the library does not change what the caller holds. There is
// no result when nothing is selected, and also none when the selected ID is not in the list, so a
// set ID alone does not promise an app.
std::optional<TrackedApp> AppModel::selectedApp() const
{
    if (!m_selectedAppID) {
        return std::nullopt;
    }
    for (const auto &app : m_apps) {
        if (app.id == *m_selectedAppID) {
            return app;
        }
    }
    return std::nullopt;
}

// Follows the same rule as selectedApp(): an ID without a matching row in m_pricingTargets counts
// as no selection.
std::optional<PricingTarget> AppModel::selectedPricingTarget() const
{
    if (!m_selectedPricingTargetID) {
        return std::nullopt;
    }
    for (const auto &target : m_pricingTargets) {
        if (target.id == *m_selectedPricingTargetID) {
            return target;
        }
    }
    return std::nullopt;
}

// Reads the cached points of the territory and keeps the largest price whose currency matches,
// ignoring case. With points of EUR 4.99, EUR 9.99 and USD 20, asking for "eur" gives 9.99: the
// dollar point is skipped, not converted.
std::optional<Decimal> AppModel::highestCachedPricePoint(const QString &territoryID, const QString &currencyCode) const
{
    if (!m_selectedPricingTargetID) {
        return std::nullopt;
    }
    QList<ApplePricePoint> points;
    try {
        // The age validation itself takes cached points at.
        points = m_database->cachedPricePoints(*m_selectedPricingTargetID, territoryID, 86400);
    } catch (...) {
        // Unread, they are not known: the caller falls back on its own bound.
        return std::nullopt;
    }
    // Starts empty rather than at zero, so "no point in this currency" stays distinct from a
    // highest price of zero.
    std::optional<Decimal> highest;
    for (const ApplePricePoint &point : points) {
        if (point.currencyCode.compare(currencyCode, Qt::CaseInsensitive) == 0
            && (!highest || *highest < point.customerPrice)) {
            highest = point.customerPrice;
        }
    }
    return highest;
}

namespace {
// Cancellation, ours or the network layer's, is never shown.
bool isCancellation(const std::exception &error)
{
    // Asks for the dynamic type because the error arrives as a plain std::exception reference.
    if (dynamic_cast<const CancelledError *>(&error)) {
        return true;
    }
    const auto *transport = dynamic_cast<const HttpTransportError *>(&error);
    return transport && transport->kind() == HttpTransportError::Kind::NetworkCancelled;
}

// Work whose app or keyword went while it waited ends unsaid; any other
// refusal of the store is a fault and is said.
bool endsQuietly(const std::exception &error)
{
    return dynamic_cast<const DatabaseStore::GoneError *>(&error) != nullptr;
}
} // namespace

// Not a pure question: the first replaced-file error sets the flag and the lasting notice and
// returns false, so the caller still shows it; the next one returns true and is dropped. Other
// errors give false and change nothing. Call it only when about to show the error, or its one
// telling is used up.
bool AppModel::toldAlready(const std::exception &error)
{
    // Every operation after a replaced file fails the same way: said once,
    // and shown from then on for as long as the program runs.
    if (const auto *replaced = dynamic_cast<const DatabaseStore::ReplacedError *>(&error)) {
        if (m_toldFileReplaced) {
            return true;
        }
        m_toldFileReplaced = true;
        m_savingStopped = replaced->message();
        Q_EMIT savingStoppedChanged();
    }
    return false;
}

void AppModel::present(const std::exception &error)
{
    // toldAlready() stands last because it records that the user has heard; the two checks before
    // it have no side effects.
    if (isCancellation(error) || endsQuietly(error) || toldAlready(error)) {
        return;
    }
    setErrorMessage(errorDescription(error));
}

// Inside a batch, many items can fail for one cause, so the batch decides through keepToTell()
// whether this failure is said. An item without a batch reports directly.
void AppModel::presentInBatch(RequestBatch *batch, const std::exception_ptr &error)
{
    if (!batch) {
        present(error);
        return;
    }
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // Filtered before the batch sees them: otherwise a cancelled item or a deleted keyword
        // could take the place of the first real failure and the user would hear nothing. An
        // exception of an unknown type falls through and is offered to the batch.
        if (isCancellation(e) || endsQuietly(e)) {
            return;
        }
    } catch (...) {
    }
    if (batch->keepToTell(error)) {
        present(error);
    }
}

// Tells the user of a silent App Store in three places: the signal for whoever waits on a request,
// the keyword suggestions, and the error message for running batches. The first two happen at each
// time-out, the message only once among the batches.
void AppModel::tellTimedOutAttempt(const std::exception_ptr &failure)
{
    if (!failure) {
        return;
    }
    // An exception_ptr can't be inspected directly, so it is rethrown to learn its type. Other
    // unanswered failures set the not-answering flag in the observer but say nothing here.
    try {
        std::rethrow_exception(failure);
    } catch (const HttpTransportError &error) {
        if (error.kind() != HttpTransportError::Kind::TimedOut) {
            return;
        }
    } catch (...) {
        return;
    }
    // A whole time-out without a byte: every road waiting on the App Store
    // says so now, where it shows its failures, not after the request's
    // further attempts and its fallback have timed out as well (a minute and
    // a half and more); the attempts go on, and an answer replaces the words.
    const QString said = QStringLiteral("The App Store is not answering. ") + errorDescription(failure);
    Q_EMIT appStoreAttemptTimedOut(said);
    tellDiscoveryOfSilence(said);
    bool running = false;
    bool told = false;
    // Keyword and ratings refreshes keep separate shared states, yet the error message is one, so
    // both are looked at before it is set.
    for (RequestBatch::Shared *shared : {m_batches.get(), m_ratingBatches.get()}) {
        if (shared->running > 0) {
            running = true;
            // exchange() must come first: with "told" on the left, a true value would skip it and
            // leave this batch unmarked. If the keyword batches were told and the ratings ones
            // were not, the old values are true and false, "told" ends true, both are marked and
            // no second message appears.
            told = std::exchange(shared->toldUnanswered, true) || told;
        }
    }
    // Without a running batch the message stays as it is; the signal above has already reached a
    // request made on its own.
    if (running && !told) {
        setErrorMessage(said);
    }
}

void AppModel::tellDiscoveryOfSilence(const QString &said)
{
    // A time-out can belong to some other request, and words left here with no discovery running
    // would have nothing to replace them.
    if (!m_isDiscoveringKeywordOpportunities) {
        return;
    }
    // Before any candidate: the category search waits. After: the rows
    // still unmeasured do.
    if (m_keywordOpportunities.isEmpty()) {
        setKeywordOpportunityError(said);
        return;
    }
    bool changed = false;
    // Measured rows and rows with an error of their own keep what they show. Rows given the words
    // at one time-out have an error at the next, so repeated time-outs neither rewrite them nor
    // signal again.
    for (auto &entry : m_keywordOpportunities) {
        if (!entry.metrics && !entry.error) {
            entry.error = said;
            changed = true;
        }
    }
    if (changed) {
        Q_EMIT keywordOpportunitiesChanged();
    }
}

// present() does not look at m_destroying, so it is checked here. When the batch has nothing left
// to tell, the null pointer is ignored by present().
void AppModel::endBatch(const RequestBatch &batch)
{
    if (m_destroying) {
        return;
    }
    present(batch.failureToTell());
}

bool AppModel::keywordGone(const QUuid &keywordID) const
{
    try {
        return !m_database->hasKeyword(keywordID);
    } catch (...) {
        // Only a read that succeeded may report the keyword gone; otherwise a storage fault would
        // pass for a deletion.
        return false;
    }
}

bool AppModel::appGone(const QUuid &appID) const
{
    try {
        return !m_database->hasApp(appID);
    } catch (...) {
        return false;
    }
}

// Says the failure by the name of the change. Without a name, or without an error, it is left to
// present(), which also ignores a null one.
void AppModel::presentChange(const QString &change, std::exception_ptr error)
{
    if (!error || change.isEmpty()) {
        present(error);
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        // The same filters as in present(), repeated because the sentence is set directly and does
        // not pass through there.
        if (isCancellation(e) || endsQuietly(e) || toldAlready(e)) {
            return;
        }
        setErrorMessage(changeFailureSentence(change, errorDescription(e)));
    } catch (...) {
        // Nothing can be read from an exception of unknown type, so the general sentence is used
        // and the name of the change is left out.
        present(error);
    }
}

// Null is accepted, so callers can pass on a result without testing it. A std::exception goes to
// the other overload with its filters; anything else gets a fixed sentence.
void AppModel::present(std::exception_ptr error)
{
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        present(e);
    } catch (...) {
        setErrorMessage(QStringLiteral("An unexpected error occurred."));
    }
}

QString AppModel::quotedName(const QString &name)
{
    // Trims the ends and turns line breaks and runs of spaces into single spaces, so pasted text
    // of several lines fits into a sentence.
    const QString simplified = name.simplified();
    constexpr qsizetype longest = 40;
    // The ellipsis takes the last of the 40 places: a name of 40 characters stays whole, one of 45
    // becomes its first 39 and the ellipsis. The quotation marks come on top of that.
    const QString shown = simplified.size() > longest ? simplified.left(longest - 1) + QChar(0x2026) : simplified;
    return QChar(0x201C) + shown + QChar(0x201D);
}

QString AppModel::quotedAppName(const QUuid &appID) const
{
    for (const TrackedApp &app : m_apps) {
        if (app.id == appID) {
            return quotedName(app.name);
        }
    }
    // An app may have left the list by the time a message is built; the phrase still reads well
    // inside a sentence.
    return QStringLiteral("an app");
}

void AppModel::clearErrorMessage()
{
    setErrorMessage(std::nullopt);
}

// The failure may stand in the message with or without the name of the change, so both forms are
// compared. Any other text belongs to a different failure and is kept.
void AppModel::clearChangeFailure(const QString &change, const QString &reason)
{
    if (m_errorMessage == reason || m_errorMessage == changeFailureSentence(change, reason)) {
        clearErrorMessage();
    }
}

// Defined here and not in the header because turning the live class into a reference to its base
// needs the full class, which the header only declares. The same holds for the two accessors
// below.
KeywordOpportunityChartProviding &AppModel::keywordOpportunityProvider() const
{
    return *m_keywordOpportunityProvider;
}

AppStoreConnectClient &AppModel::appStoreConnectClient() const
{
    return *m_appStoreConnectClient;
}

OpenAIMetadataGenerating &AppModel::openAIMetadataGenerator() const
{
    return *m_openAIMetadataGenerator;
}

void AppModel::trackEvent(const QString &event, const AnalyticsProperties &properties) const
{
    if (m_destroying) {
        return;
    }
    trackAnalyticsEvent(event, properties, m_analytics);
}

// Holds tasks weakly, so being listed does not keep a finished one alive. Ended tasks are dropped
// at each addition, which keeps the list near the number still running.
void AppModel::keep(const TaskRef &task)
{
    m_tasks.removeIf([](const std::weak_ptr<TaskHandle> &weak) {
        const auto task = weak.lock();
        return !task || task->isFinished();
    });
    m_tasks.append(task);
}

// Waits for one unfinished task at a time and gathers the list afresh after each, because a task
// can start others before it ends. A task kept by this model must not await this: it would be
// waiting for itself.
QCoro::Task<void> AppModel::settle()
{
    for (;;) {
        // Held outside the gathered list so that the task stays alive across the wait, even if
        // every other owner lets go of it.
        TaskRef pending;
        QList<TaskRef> all;
        for (const auto &weak : m_tasks) {
            if (auto task = weak.lock()) {
                all.append(task);
            }
        }
        all.append(m_automaticRefreshTask);
        all.append(m_priceValidationTask);
        for (const auto &task : all) {
            if (task && !task->isFinished()) {
                pending = task;
                break;
            }
        }
        if (!pending) {
            co_return;
        }
        co_await pending->join();
    }
}

// Starters of the operations: each keeps its task and reports through present().

TaskRef AppModel::start(Completion<void> done)
{
    // The pattern for the starters below: launch() hands the lambda a cancellation token and the
    // lambda calls the coroutine. Arguments taken by reference are captured by value, since the
    // work can outlast the caller's objects.
    return launch<void>([this](Cancellation c) { return startAsync(c); }, std::move(done));
}

TaskRef AppModel::refreshSelectedApp(bool force, Completion<void> done)
{
    return launch<void>([this, force](Cancellation c) { return refreshSelectedAppAsync(force, c); }, std::move(done));
}

TaskRef AppModel::reloadLibrary(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return reloadLibraryAsync(c); }, std::move(done));
}

TaskRef AppModel::createFolder(const QString &name, FolderColor color, Completion<SaveResult> done)
{
    return launch<SaveResult>([this, name, color](Cancellation c) { return createFolderAsync(name, color, c); },
                        std::move(done));
}

TaskRef AppModel::updateFolder(const AppFolder &folder, Completion<void> done)
{
    return launch<void>([this, folder](Cancellation c) { return updateFolderAsync(folder, c); }, std::move(done));
}

TaskRef AppModel::saveFolderEdit(const AppFolder &shown, const QString &name, FolderColor color,
                                 Completion<SaveResult> done)
{
    // "shown" is copied at the moment of the call: it is the base the edit is compared with, so it
    // must be what the editor displayed and not the folder read again later.
    return launch<SaveResult>([this, shown, name, color](Cancellation c) { return saveFolderEditAsync(shown, name, color, c); },
                        std::move(done));
}

TaskRef AppModel::deleteFolder(const QUuid &folderID, Completion<void> done)
{
    return launch<void>([this, folderID](Cancellation c) { return deleteFolderAsync(folderID, c); }, std::move(done));
}

TaskRef AppModel::moveApp(const QUuid &appID, const std::optional<QUuid> &folderID, Completion<void> done)
{
    return launch<void>([this, appID, folderID](Cancellation c) { return moveAppAsync(appID, folderID, c); },
                        std::move(done));
}

TaskRef AppModel::addTemporaryApp(ApplePlatform platform, const Storefront &storefront,
                                  Completion<std::optional<TrackedApp>> done)
{
    return launch<std::optional<TrackedApp>>(
        [this, platform, storefront](Cancellation c) { return addTemporaryAppAsync(platform, storefront, c); },
        std::move(done));
}

TaskRef AppModel::addApp(const AppleApp &result, ApplePlatform platform, const Storefront &storefront,
                         Completion<std::optional<TrackedApp>> done)
{
    return launch<std::optional<TrackedApp>>(
        [this, result, platform, storefront](Cancellation c) { return addAppAsync(result, platform, storefront, c); },
        std::move(done));
}

namespace {
// Turns the search's exceptions into a result, so that launch() sees a normal end and the
// completion runs instead of present(). A cancellation of either kind leaves both the app and the
// message empty.
QCoro::Task<AppModel::OwnedAppSearch> searchOwnedApp(AppModel *model, QString bundleID, Cancellation cancellation)
{
    AppModel::OwnedAppSearch search;
    try {
        search.app = co_await model->findAppStoreConnectAppAsync(bundleID, cancellation);
    } catch (const CancelledError &) {
    } catch (const HttpTransportError &error) {
        // This handler has to precede the general one, which would otherwise take a network
        // cancellation and show it as an error.
        if (error.kind() != HttpTransportError::Kind::NetworkCancelled) {
            search.errorMessage = errorDescription(error);
        }
    } catch (const std::exception &error) {
        search.errorMessage = errorDescription(error);
    }
    co_return search;
}
} // namespace

TaskRef AppModel::findAppStoreConnectApp(const QString &bundleID, Completion<OwnedAppSearch> done)
{
    return launch<OwnedAppSearch>([this, bundleID](Cancellation c) { return searchOwnedApp(this, bundleID, c); },
                                  std::move(done));
}

TaskRef AppModel::addAppFromAppStoreConnect(const AppStoreConnectOwnedApp &ownedApp, ApplePlatform platform,
                                            const Storefront &storefront, Completion<std::optional<TrackedApp>> done)
{
    return launch<std::optional<TrackedApp>>(
        [this, ownedApp, platform, storefront](Cancellation c) {
            return addAppFromAppStoreConnectAsync(ownedApp, platform, storefront, c);
        },
        std::move(done));
}

TaskRef AppModel::deleteApp(const QUuid &appID, Completion<void> done)
{
    return launch<void>([this, appID](Cancellation c) { return deleteAppAsync(appID, c); }, std::move(done));
}

TaskRef AppModel::selectApp(const std::optional<QUuid> &appID, Completion<void> done)
{
    return launch<void>([this, appID](Cancellation c) { return selectAppAsync(appID, c); }, std::move(done));
}

TaskRef AppModel::selectMode(Mode mode, Completion<void> done)
{
    return launch<void>([this, mode](Cancellation c) { return selectModeAsync(mode, c); }, std::move(done));
}

TaskRef AppModel::loadWorkspace(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return loadWorkspaceAsync(c); }, std::move(done));
}

TaskRef AppModel::addKeywords(const QString &text, const std::optional<Storefront> &storefront,
                              Completion<KeywordsAdded> done)
{
    return launch<KeywordsAdded>(
        [this, text, storefront](Cancellation c) { return addKeywordsTellingAsync(text, storefront, c); },
        std::move(done));
}

// Wraps addKeywordsAsync(), which returns only a count, and adds the reason for a failure. The
// reason travels in a shared string, so it stays valid for both coroutines whichever is released
// first.
QCoro::Task<KeywordsAdded> AppModel::addKeywordsTellingAsync(QString text, std::optional<Storefront> storefront,
                                                             Cancellation cancellation)
{
    const auto failure = std::make_shared<QString>();
    KeywordsAdded result;
    // Built before the next statement moves the text away; afterwards there would be nothing left
    // to quote.
    const QString change = QStringLiteral("the keywords ") + quotedName(text);
    result.added = co_await addKeywordsAsync(std::move(text), std::move(storefront), std::move(cancellation), failure);
    // An empty string means nothing failed, and the result then carries neither a reason nor a
    // name. The count is set in both cases.
    if (!failure->isEmpty()) {
        result.failure = *failure;
        result.change = change;
    }
    co_return result;
}

TaskRef AppModel::refreshKeyword(const TrackedKeyword &keyword, bool bypassCache, Completion<void> done)
{
    // The whole keyword is copied, not just its ID, so the refresh works from the row as it was
    // when asked for, even if the list is replaced meanwhile.
    return launch<void>(
        [this, keyword, bypassCache](Cancellation c) { return refreshKeywordAsync(keyword, bypassCache, c); },
        std::move(done));
}

TaskRef AppModel::updateKeywordNotes(const TrackedKeyword &keyword, const QString &notes,
                                    Completion<SaveResult> done)
{
    return launch<SaveResult>([this, keyword, notes](Cancellation c) { return updateKeywordNotesAsync(keyword, notes, c); },
                        std::move(done));
}

TaskRef AppModel::deleteKeywords(const QList<QUuid> &keywordIDs, Completion<void> done)
{
    // The captured list is the selection at the time of the call; a later change of selection in
    // the view does not alter what is deleted.
    return launch<void>([this, keywordIDs](Cancellation c) { return deleteKeywordsAsync(keywordIDs, c); },
                        std::move(done));
}

TaskRef AppModel::discoverKeywordOpportunities(const AppStoreKeywordCategory &category, Completion<void> done)
{
    return launch<void>(
        [this, category](Cancellation c) { return discoverKeywordOpportunitiesAsync(category, c); }, std::move(done));
}

TaskRef AppModel::refreshRatings(bool force, Completion<void> done)
{
    return launch<void>([this, force](Cancellation c) { return refreshRatingsAsync(force, c); }, std::move(done));
}

TaskRef AppModel::exportKeywordsCSV(const std::optional<QUuid> &appID, const QList<KeywordCSVColumn> &columns,
                                    Completion<std::optional<QString>> done)
{
    // An empty optional is a normal result here and still reaches the completion, whereas a
    // failure goes to present() and the completion is not called.
    return launch<std::optional<QString>>(
        [this, appID, columns](Cancellation c) { return exportKeywordsCSVAsync(appID, columns, c); },
        std::move(done));
}

} // namespace obrel
