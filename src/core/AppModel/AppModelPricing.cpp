/*
 * Calculates, stores and shows the price plan of the selected pricing target, and checks its
 * prices against Apple's price points. Entry points launch a coroutine whose name ends in Async;
 * validation instead runs under a handle kept in a field, so that a second start joins the first.
 * The coroutines copy what they need from the model, suspend in a queued database write or a
 * network call, and look again at the selected app and target before they show a result. Writes
 * take their turn through the database's queue, while plain reads call the database directly.
 */
#include "AppModel.h"

#include "AppModel/AppModelStoreSteps.h"
#include "Connect/AppStoreConnectError.h"
#include "Connect/LiveAppStoreConnectClient.h"
#include "Platform/SignalWait.h"
#include "Storage/DatabaseStore.h"

#include <qcoro/qcorosignal.h>

#include <algorithm>

// Pricing targets, their plans, the purchasing-power dataset and price
// validation against App Store price points.

namespace obrel {

// Drops an error that no longer matters: with the app deleted, a failure about its rows is
// expected and stays silent. A storage failure is shown even then, as it concerns more than the
// one app. A null error is ignored, so callers may pass what they hold without a test.
void AppModel::presentUnlessAppGone(const QUuid &appID, const std::exception_ptr &error)
{
    if (!error || (!isStorageFailure(error) && appGone(appID))) {
        return;
    }
    present(error);
}

// Turns the exception of a queued write, cancellation included, into a returned value. C++ forbids
// co_await inside a catch handler, so callers that must go on awaiting after a failure need it in
// this form.
QCoro::Task<AppModel::WriteFailure> AppModel::tryQueued(std::function<void()> write, Cancellation cancellation,
                                                        WriteOwner owner)
{
    WriteFailure failure;
    try {
        co_await m_database->queued(std::move(write), cancellation, std::move(owner));
    } catch (...) {
        failure.error = std::current_exception();
    }
    co_return failure;
}

QCoro::Task<void> AppModel::awaitPurchasingPowerDataset(Cancellation cancellation)
{
    co_await awaitCleared(m_isLoadingPurchasingPowerDataset, &AppModel::isLoadingPurchasingPowerDatasetChanged,
                          cancellation);
}

// Waits until a flag of the model is false. The flag comes by reference, so each pass of the loop
// reads its present value; a copy would never change. Only a member that lives as long as the
// model may be passed.
QCoro::Task<void> AppModel::awaitCleared(const bool &loading, void (AppModel::*changed)(), Cancellation cancellation)
{
    while (loading) {
        // Woken from the event loop by the load's end, or at once by the
        // caller's cancellation (the model's end among them), while the
        // model still lives: `loading` is the model's.
        co_await SignalWait(this, changed, cancellation, Qt::QueuedConnection);
    }
    // A load that ends just as the caller is cancelled still counts as cancelled, so the caller
    // does not go on with its work.
    cancellation.throwIfCancelled();
}

// The price is captured by value and the coroutine takes it by value again, so nothing depends on
// the caller's reference once the work has been suspended.
TaskRef AppModel::recalculatePricingPlan(const Decimal &basePriceUSD, Completion<void> done)
{
    return launch<void>([this, basePriceUSD](Cancellation c) { return recalculatePricingPlanAsync(basePriceUSD, c); },
                        std::move(done));
}

// Counts as the user's change, with a named write owner and a pending entry. The recalculation
// that follows refreshed rates comes this way too.
QCoro::Task<void> AppModel::recalculatePricingPlanAsync(Decimal basePriceUSD, Cancellation cancellation)
{
    co_await storePricingPlan(basePriceUSD, true, cancellation);
}

// Has the store calculate and save the plan in one queued write, then shows the plan that write
// returned. Without a selected app, a target or a dataset it ends silently, with nothing written.
QCoro::Task<void> AppModel::storePricingPlan(Decimal basePriceUSD, bool usersChange, Cancellation cancellation)
{
    const auto app = selectedApp();
    const auto target = selectedPricingTarget();
    if (!app || !target || !m_purchasingPowerDataset) {
        co_return;
    }
    // A copy, as a refresh may replace the member while the write waits for its turn.
    const PurchasingPowerDataset dataset = *m_purchasingPowerDataset;
    // Not a conditional expression inside the co_await: GCC 12 destroys its temporary twice there.
    WriteOwner owner = WriteOwner::program();
    if (usersChange) {
        owner = WriteOwner::userChange(QStringLiteral("the base price of ") + quotedName(app->name));
    }
    // Entered before the first suspension, so the new price shows as waiting from the start. A
    // change that is not the user's gets a null id, which endPendingPriceChange ignores.
    const QUuid pending = usersChange ? beginPendingPriceChange(target->id, std::nullopt, basePriceUSD) : QUuid();
    std::optional<PricingPlan> plan;
    std::exception_ptr failure;
    try {
        // Captures the store and plain values instead of the model, so the write reads no model
        // state that could have changed by the time it runs.
        const auto toStore = [store = m_database.get(), appID = app->id, targetID = target->id, basePriceUSD,
                              dataset, calculator = m_priceCalculator] {
            return store->savePricingPlan(appID, targetID, basePriceUSD, dataset, calculator);
        };
        plan = co_await m_database->queued(toStore, cancellation, std::move(owner));
    } catch (...) {
        failure = std::current_exception();
    }
    // The model may have begun to end during the await; from then on no setter may run and no
    // error is shown.
    if (m_destroying) {
        co_return;
    }
    // Stored or not, it waits no more; the plan shown comes with it.
    if (!plan || !isSelectedApp(app->id) || m_selectedPricingTargetID != target->id) {
        // When the new plan is about to be shown, the entry stays until after setPricingPlan
        // below; ended here, it would vanish while the old price was still on display.
        endPendingPriceChange(pending);
    }
    if (failure) {
        presentUnlessAppGone(app->id, failure);
        co_return;
    }
    // Stored either way; shown only over its own app and target.
    if (isSelectedApp(app->id) && m_selectedPricingTargetID == target->id) {
        setPricingPlan(std::move(plan));
        endPendingPriceChange(pending);
    }
}

// Records a price that is waiting to be stored and returns the id that ends it. No
// localizedPriceID means the base price; otherwise it names the row whose override changes. Each
// call makes a fresh id, so two changes of the same row can wait side by side and end separately.
// The list is changed as a copy and handed over whole to its setter.
QUuid AppModel::beginPendingPriceChange(const QUuid &targetID, const std::optional<QUuid> &localizedPriceID,
                                        const std::optional<Decimal> &price)
{
    PendingPriceChange change{QUuid::createUuid(), targetID, localizedPriceID, price};
    QList<PendingPriceChange> changes = m_pendingPriceChanges;
    changes.append(change);
    setPendingPriceChanges(std::move(changes));
    return change.id;
}

// Does nothing for a null id or one already ended, and then leaves the setter uncalled, so ending
// an entry twice does no harm.
void AppModel::endPendingPriceChange(const QUuid &changeID)
{
    if (changeID.isNull() || m_destroying) {
        return;
    }
    QList<PendingPriceChange> changes = m_pendingPriceChanges;
    if (changes.removeIf([&](const PendingPriceChange &change) { return change.id == changeID; }) > 0) {
        setPendingPriceChanges(std::move(changes));
    }
}

TaskRef AppModel::recalculateCurrentPricingPlan(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return recalculateCurrentPricingPlanAsync(c); }, std::move(done));
}

// Repeats the calculation from the shown plan's own base price, for use after the dataset has
// changed. The price is copied into the callee's parameter, so it outlasts a replacement of the
// plan.
QCoro::Task<void> AppModel::recalculateCurrentPricingPlanAsync(Cancellation cancellation)
{
    if (!m_pricingPlan) {
        co_return;
    }
    co_await recalculatePricingPlanAsync(m_pricingPlan->basePriceUSD, cancellation);
}

TaskRef AppModel::setOverridePrice(const QUuid &localizedPriceID, const std::optional<Decimal> &overridePrice,
                                   Completion<void> done)
{
    return launch<void>([this, localizedPriceID, overridePrice](
                            Cancellation c) { return setOverridePriceAsync(localizedPriceID, overridePrice, c); },
                        std::move(done));
}

// Stores one row's override and then reads the plan back. A negative price is refused before
// anything is recorded; zero is accepted, and a missing value goes to the store as it is, meaning
// no override.
QCoro::Task<void> AppModel::setOverridePriceAsync(QUuid localizedPriceID, std::optional<Decimal> overridePrice,
                                                  Cancellation cancellation)
{
    if (overridePrice && overridePrice->isNegative()) {
        setErrorMessage(QStringLiteral("Enter a valid price greater than or equal to zero."));
        co_return;
    }
    const QString appName = quotedAppName(m_selectedAppID.value_or(QUuid()));
    // The wording used when the row is not in the shown plan; the loop below replaces it with one
    // that names the country.
    QString change = QStringLiteral("a price of ") + appName;
    if (m_pricingPlan) {
        for (const LocalizedPrice &price : m_pricingPlan->prices) {
            if (price.id == localizedPriceID) {
                // The two-argument arg() fills both places in one pass, so a percent sign and
                // digit inside a country name are not taken for a placeholder.
                change = QStringLiteral("the price in %1 of %2").arg(price.countryName, appName);
            }
        }
    }
    const QUuid pending = m_selectedPricingTargetID
                              ? beginPendingPriceChange(*m_selectedPricingTargetID, localizedPriceID, overridePrice)
                              : QUuid();
    const auto toStore = [store = m_database.get(), localizedPriceID, overridePrice] {
        store->setOverridePrice(localizedPriceID, overridePrice);
    };
    const bool stored = co_await storeWrite(toStore, cancellation, WriteOwner::userChange(change));
    if (m_destroying) {
        co_return;
    }
    // There is no plan to read back in either case, so only the waiting entry has to go.
    if (!stored || !m_selectedPricingTargetID) {
        endPendingPriceChange(pending);
        co_return;
    }
    try {
        // Uses the target selected now, not the one from before the await: if the user moved on
        // meanwhile, the plan shown is still that of the selected target.
        setPricingPlan(m_database->pricingPlan(*m_selectedPricingTargetID));
    } catch (...) {
        present(std::current_exception());
    }
    // Also reached when the read failed, since the change is stored by then and must not stay
    // listed as waiting.
    endPendingPriceChange(pending);
}

TaskRef AppModel::selectPricingTarget(const QUuid &targetID, Completion<void> done)
{
    return launch<void>([this, targetID](Cancellation c) { return selectPricingTargetAsync(targetID, c); },
                        std::move(done));
}

// Shows another target with its plan and its latest publish run. An id that is not among the
// listed targets is ignored. Nothing here suspends: both reads go straight to the database.
QCoro::Task<void> AppModel::selectPricingTargetAsync(QUuid targetID, Cancellation)
{
    if (std::none_of(m_pricingTargets.cbegin(), m_pricingTargets.cend(),
                     [&](const PricingTarget &target) { return target.id == targetID; })) {
        co_return;
    }
    // The validation clears its own field when it ends.
    if (m_priceValidationTask) {
        // Until the validation has ended and cleared the field, startPriceValidation keeps
        // returning this same handle.
        m_priceValidationTask->cancel();
    }
    setSelectedPricingTargetID(targetID);
    try {
        setPricingPlan(m_database->pricingPlan(targetID));
    } catch (...) {
        present(std::current_exception());
        co_return;
    }
    try {
        setLastPricePublishRun(m_database->latestPublishRun(targetID));
    } catch (...) {
        present(std::current_exception());
    }
}

TaskRef AppModel::synchronizeSubscriptions(Completion<bool> done)
{
    return launch<bool>([this](Cancellation c) { return synchronizeSubscriptionsAsync(c); }, std::move(done));
}

// Fetches the subscription groups of the linked app, stores them as targets and shows those. True
// means they were stored, even if another app is shown by then; false covers a refusal, a failure
// and a cancellation alike.
QCoro::Task<bool> AppModel::synchronizeSubscriptionsAsync(Cancellation cancellation)
{
    const auto app = selectedApp();
    if (m_isSynchronizingSubscriptions || !app || app->kind == TrackedAppKind::temporary || !m_appStoreConnectAccount
        || !m_appStoreConnectAppLink) {
        setErrorMessage(QStringLiteral("Link this app to App Store Connect before synchronizing subscriptions."));
        co_return false;
    }
    // Copies, as the members follow the selected app, which may change while Apple answers.
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    const AppStoreConnectAppLink link = *m_appStoreConnectAppLink;
    // Set before the first suspension, so a second call meets it and is refused. Each way out
    // below has to clear it, or no later synchronization could start.
    setIsSynchronizingSubscriptions(true);

    QList<PricingTarget> targets;
    try {
        const auto groups =
            co_await m_appStoreConnectClient->fetchSubscriptionGroups(link.appStoreConnectAppID, account, cancellation);
        // The time is taken here, when the write is queued, not when its turn comes.
        const auto toStore = [store = m_database.get(), appID = app->id, groups, now = m_clock->now()] {
            store->syncSubscriptionTargets(appID, groups, now);
            return store->pricingTargets(appID);
        };
        // Reading the targets may create the app-purchase one: a write, so in the same turn.
        targets = co_await m_database->queued(toStore, cancellation, WriteOwner::program());
    } catch (...) {
        setIsSynchronizingSubscriptions(false);
        presentUnlessAppGone(app->id, std::current_exception());
        co_return false;
    }

    // The targets are stored either way; they are shown only for their own app.
    if (isSelectedApp(app->id)) {
        setPricingTargets(targets);
        // A selected target that is still in the new list stays selected. If it is gone, the
        // selection falls back to the app purchase, or to nothing when the list has none.
        const bool keepsSelection =
            m_selectedPricingTargetID && std::any_of(targets.cbegin(), targets.cend(), [&](const PricingTarget &t) {
                return t.id == *m_selectedPricingTargetID;
            });
        if (!keepsSelection) {
            const auto appPurchase = std::find_if(targets.cbegin(), targets.cend(), [](const PricingTarget &t) {
                return t.kind == PricingTargetKind::appPurchase;
            });
            setSelectedPricingTargetID(appPurchase == targets.cend() ? std::nullopt
                                                                     : std::optional<QUuid>(appPurchase->id));
        }
    }
    setIsSynchronizingSubscriptions(false);
    co_return true;
}

TaskRef AppModel::autoSynchronizeSubscriptions(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return autoSynchronizeSubscriptionsAsync(c); }, std::move(done));
}

// Synchronizes without being asked, for a linked app that lists no subscription yet. The set of
// attempted ids keeps it to one try per app, so an app that has no subscriptions does not cause a
// fetch at each opening.
QCoro::Task<void> AppModel::autoSynchronizeSubscriptionsAsync(Cancellation cancellation)
{
    const auto app = selectedApp();
    // A synchronisation already running (the one that linking starts) brings
    // the subscriptions itself; starting another would only be refused, with
    // a message telling the user to link an app that was just linked.
    if (!app || app->kind == TrackedAppKind::temporary || !m_appStoreConnectAppLink || m_isSynchronizingSubscriptions
        || std::any_of(m_pricingTargets.cbegin(), m_pricingTargets.cend(),
                       [](const PricingTarget &t) { return t.kind == PricingTargetKind::subscription; })
        || m_subscriptionAutoSyncAttemptedAppIDs.contains(app->id)) {
        co_return;
    }
    // Marked before the await, so a second call during the fetch already finds the app in the set.
    // A failure other than cancellation leaves the mark in place.
    m_subscriptionAutoSyncAttemptedAppIDs.insert(app->id);
    const bool synchronized = co_await synchronizeSubscriptionsAsync(cancellation);
    if (!synchronized && cancellation.isCancelled()) {
        // The view went away: the next opening tries again.
        m_subscriptionAutoSyncAttemptedAppIDs.remove(app->id);
    }
}

TaskRef AppModel::refreshPurchasingPowerRates(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return refreshPurchasingPowerRatesAsync(c); }, std::move(done));
}

// Loads a new dataset and re-prices the shown plan with it. The flag covers both steps and turns
// away a second call until the recalculation is over.
QCoro::Task<void> AppModel::refreshPurchasingPowerRatesAsync(Cancellation cancellation)
{
    if (m_isRefreshingPurchasingPowerRates) {
        co_return;
    }
    setIsRefreshingPurchasingPowerRates(true);
    std::exception_ptr failure;
    try {
        // The setter is reached only with a complete dataset; if the refresh throws, the former
        // one stays in use and the plan is not recalculated.
        setPurchasingPowerDataset(co_await m_purchasingPowerProvider->refreshDataset(cancellation));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        present(failure);
    } else {
        try {
            co_await recalculateCurrentPricingPlanAsync(cancellation);
        } catch (...) {
            present(std::current_exception());
        }
    }
    setIsRefreshingPurchasingPowerRates(false);
}

// Price validation.

TaskRef AppModel::startPriceValidation(const std::optional<QUuid> &localizedPriceID)
{
    // Without a row id the whole plan is validated. While a validation runs its handle is
    // returned, and the row id of the new request is not used.
    if (m_destroying) {
        return endedTask();
    }
    if (m_priceValidationTask) {
        return m_priceValidationTask;
    }
    // The field holds the handle before the work can run: a validation that
    // ends at once clears it again instead of leaving a finished task behind.
    auto task = TaskHandle::create();
    m_priceValidationTask = task;
    // The work holds its own handle weakly, as a strong reference from the task's work to its
    // handle could keep both alive. The QPointer turns null when the model is destroyed.
    task->run([self = QPointer<AppModel>(this), localizedPriceID,
               handle = std::weak_ptr<TaskHandle>(task)](Cancellation cancellation) {
        return runPriceValidation(self, localizedPriceID, handle, cancellation);
    });
    // Returns the local reference, as the field may already be empty again at this point.
    return task;
}

// Runs without relying on a living model: all it needs comes by value, and the model is reached
// through a pointer that is tested again after the await. Errors of the validation that were not
// handled inside it are presented here.
QCoro::Task<void> AppModel::runPriceValidation(QPointer<AppModel> self, std::optional<QUuid> localizedPriceID,
                                               std::weak_ptr<TaskHandle> handle, Cancellation cancellation)
{
    if (!self) {
        co_return;
    }
    try {
        co_await self->validatePricesAsync(localizedPriceID, cancellation);
    } catch (...) {
        if (self && !self->m_destroying) {
            self->present(std::current_exception());
        }
    }
    // Clears the field only if it still holds this task, so that an ending validation cannot drop
    // the handle of another.
    if (self && self->m_priceValidationTask && self->m_priceValidationTask == handle.lock()) {
        self->m_priceValidationTask.reset();
    }
}

namespace {

// Cancellation, ours or the network layer's.
bool isCancelledFailure(const std::exception_ptr &failure)
{
    // An exception_ptr shows its type only when rethrown. It must not be null here, as rethrowing
    // a null one is undefined; callers test for that first.
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return true;
    } catch (const HttpTransportError &error) {
        return error.kind() == HttpTransportError::Kind::NetworkCancelled;
    } catch (...) {
        return false;
    }
}

// The price in force of a row: its override, else its calculated price.
std::optional<Decimal> priceInForce(const LocalizedPrice &price)
{
    // The test is for presence, not for value: an override of 0 over a calculated 9.99 gives 0.
    // With neither price the result is empty.
    return price.overridePrice ? price.overridePrice : price.calculatedPrice;
}

} // namespace

// Works in three stages: checks and copies, one pass over the rows, then the closing record. For
// each row it takes price points from the cache or from Apple, checks their currency, finds the
// nearest point and marks the row. A row's own failure is noted on that row and the pass goes on;
// a cancellation, a deleted app or a refused write ends the pass.
QCoro::Task<void> AppModel::validatePricesAsync(std::optional<QUuid> localizedPriceID, Cancellation cancellation)
{
    // A dataset on its way re-prices the plan when it arrives: rows are
    // validated for the prices it brings, not for the ones it replaces.
    co_await awaitPurchasingPowerDataset(cancellation);
    // Read only after the wait, during which the user may have selected another app or target.
    const auto app = selectedApp();
    const auto target = selectedPricingTarget();
    if (!app || !target || !m_pricingPlan || !m_appStoreConnectAccount || !m_appStoreConnectAppLink) {
        setErrorMessage(QStringLiteral("Connect this app to App Store Connect before validating prices."));
        co_return;
    }
    if (target->kind == PricingTargetKind::subscription && target->availability != PricingTargetAvailability::current) {
        setErrorMessage(QStringLiteral("This subscription is no longer available. Synchronize products before validating."));
        co_return;
    }
    // From here on the work uses these copies, so a change of selection or plan during an await
    // cannot mix two apps in one run.
    const PricingPlan plan = *m_pricingPlan;
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    const AppStoreConnectAppLink link = *m_appStoreConnectAppLink;

    QList<LocalizedPrice> rows;
    for (const auto &price : plan.prices) {
        // Rows with no price in force are left out and do not count in the total: a plan of three
        // rows, one of them unpriced, gives a totalCount of 2.
        if (priceInForce(price) && (!localizedPriceID || price.id == *localizedPriceID)) {
            rows.append(price);
        }
    }
    if (rows.isEmpty()) {
        setErrorMessage(QStringLiteral("There are no supported prices to validate."));
        co_return;
    }

    PriceValidationRun run;
    run.id = QUuid::createUuid();
    run.appID = app->id;
    run.planID = plan.id;
    run.status = PriceValidationRun::Status::running;
    run.totalCount = int(rows.size());
    run.startedAt = m_clock->now();
    // Holds a copy of the run as it is now, so later edits to the local run do not reach this
    // write.
    const auto recordRun = [store = m_database.get(), run, targetID = target->id] {
        store->insertValidationRun(run, targetID);
    };
    // Not ended by the validation's cancellation: a run cancelled at once is
    // still recorded, as cancelled, by the check before the first row.
    if (const auto failure = co_await tryQueued(recordRun, m_ending, WriteOwner::program())) {
        presentUnlessAppGone(app->id, failure);
        co_return;
    }
    // The run and its progress are the model's one validation, whichever app
    // is shown meanwhile; only the re-read plan belongs to the app.
    setLastPriceValidationRun(run);
    const auto showProgress = [&](int completed, std::optional<QString> territory) {
        setPriceValidationProgress(PriceValidationProgress{completed, run.totalCount, std::move(territory)});
    };

    int failures = 0;
    std::optional<QString> latestMessage;
    bool cancelled = false;
    // The app may be deleted while Apple answers (its run and prices go with
    // it): the validation then ends without a word.
    bool appDeleted = false;
    // A write the store refused (no space, a lock outlasting the wait): the
    // validation stops there and says so once.
    std::exception_ptr stopped;
    // Whether a write of the validation was stored; when not, notes why.
    const auto classify = [&](const std::exception_ptr &failure) {
        if (!failure) {
            return true;
        }
        if (isCancelledFailure(failure)) {
            cancelled = true;
        } else if (isStorageFailure(failure)) {
            stopped = failure;
        } else if (appGone(app->id)) {
            appDeleted = true;
        } else {
            stopped = failure;
        }
        return false;
    };
    for (int i = 0; i < rows.size(); ++i) {
        const LocalizedPrice &row = rows[i];
        if (cancellation.isCancelled()) {
            cancelled = true;
            break;
        }
        showProgress(i, row.countryName);
        std::exception_ptr rowFailure;
        try {
            // An empty list means the cache has nothing to offer and leads to a fetch; otherwise
            // the row needs neither the network nor a cache write.
            QList<ApplePricePoint> points = m_database->cachedPricePoints(target->id, row.appleTerritoryID, 86400);
            if (points.isEmpty()) {
                if (target->kind == PricingTargetKind::appPurchase) {
                    points = co_await m_appStoreConnectClient->fetchAppPricePoints(
                        link.appStoreConnectAppID, row.appleTerritoryID, account, cancellation);
                } else {
                    if (!target->subscriptionID) {
                        throw AppStoreConnectError::subscriptionUnavailable();
                    }
                    points = co_await m_appStoreConnectClient->fetchSubscriptionPricePoints(
                        *target->subscriptionID, row.appleTerritoryID, account, cancellation);
                }
                // The app may have been deleted during the fetch, and then there is no target left
                // to cache the points for.
                if (appGone(app->id)) {
                    appDeleted = true;
                    break;
                }
                // An empty answer is stored as well, and then fails the row just below.
                const auto toStore = [store = m_database.get(), target = *target,
                                      territoryID = row.appleTerritoryID, points] {
                    store->replaceCachedPricePoints(target, territoryID, points);
                };
                const auto cacheFailure = co_await tryQueued(toStore, cancellation, WriteOwner::program());
                if (!classify(cacheFailure)) {
                    break;
                }
            }
            if (points.isEmpty()) {
                throw AppStoreConnectError::noPricePoints(row.appleTerritoryID);
            }
            // The points must agree on one currency, and it must be the row's. Codes "usd" and
            // "USD" count as one, but a row in EUR then fails with USD named in the error. Points
            // without a code are passed over; if none has one, the set is empty and the size test
            // fails the row before cbegin() is read.
            QSet<QString> currencies;
            for (const auto &point : points) {
                if (!point.currencyCode.isEmpty()) {
                    currencies.insert(point.currencyCode.toUpper());
                }
            }
            const QString expected = row.currencyCode.toUpper();
            if (currencies.size() != 1 || *currencies.cbegin() != expected) {
                QStringList codes(currencies.cbegin(), currencies.cend());
                // A QSet has no fixed order; sorting gives the same message for the same codes.
                codes.sort();
                throw AppStoreConnectError::priceCurrencyMismatch(row.appleTerritoryID, expected,
                                                                  codes.join(QStringLiteral(", ")));
            }
            // The dereference relies on the filter above, which admitted only rows with a price in
            // force.
            const auto nearest = m_applePriceValidator.nearestPricePoint(*priceInForce(row), points);
            if (!nearest) {
                throw AppStoreConnectError::noPricePoints(row.appleTerritoryID);
            }
            const auto toStore = [store = m_database.get(), row, point = *nearest, now = m_clock->now()] {
                store->markPriceValidated(row, point, now);
            };
            // Only while the row still asks the price it was validated for: a
            // recalculation or an override meanwhile leaves it to validate again.
            const auto markFailure = co_await tryQueued(toStore, cancellation, WriteOwner::program());
            if (!classify(markFailure)) {
                break;
            }
        } catch (...) {
            // Kept for later, because recording the error below needs a co_await, which a handler
            // may not contain. Failures of the queued writes do not come this way: tryQueued
            // returns them and classify judges them.
            rowFailure = std::current_exception();
        }
        if (rowFailure) {
            if (isCancelledFailure(rowFailure)) {
                cancelled = true;
                break;
            }
            // Tested before counting: with the app deleted there is no row left to hold the
            // message.
            if (appGone(app->id)) {
                appDeleted = true;
                break;
            }
            ++failures;
            latestMessage = errorDescription(rowFailure);
            const auto toStore = [store = m_database.get(), rowID = row.id, message = *latestMessage] {
                store->setPriceValidationError(rowID, message);
            };
            const auto errorFailure = co_await tryQueued(toStore, cancellation, WriteOwner::program());
            if (!classify(errorFailure)) {
                break;
            }
        }
        // Counts rows dealt with, not rows that passed: after a failure in the third row it is 3,
        // with failures at 1.
        run.completedCount = i + 1;
        const auto toStore = [store = m_database.get(), runID = run.id, completed = run.completedCount, latestMessage] {
            store->updateValidationRun(runID, PriceValidationRun::Status::running, completed, latestMessage,
                                       false);
        };
        const auto progressFailure = co_await tryQueued(toStore, cancellation, WriteOwner::program());
        if (!classify(progressFailure)) {
            break;
        }
        // Names the row that comes next. Of three rows, the first pass ends with 1 and the second
        // row's country, the last with 3 and no name.
        showProgress(i + 1, i + 1 < rows.size() ? std::optional<QString>(rows[i + 1].countryName) : std::nullopt);
    }

    if (appDeleted) {
        setLastPriceValidationRun(std::nullopt);
        setPriceValidationProgress(std::nullopt);
        co_return;
    }
    if (stopped) {
        present(stopped);
        run.status = PriceValidationRun::Status::failed;
        run.errorMessage = errorDescription(stopped);
    } else if (cancelled) {
        run.status = PriceValidationRun::Status::cancelled;
        run.errorMessage = std::nullopt;
    } else {
        // Of five rows, no failure gives succeeded, five give failed and two give partial. The
        // list was checked not to be empty, so no failures and all failures cannot coincide.
        run.status = failures == 0                   ? PriceValidationRun::Status::succeeded
                     : failures == run.totalCount ? PriceValidationRun::Status::failed
                                                  : PriceValidationRun::Status::partial;
        // Only a full pass sets the count to the total; a stopped or cancelled run keeps the
        // number the loop had reached.
        run.completedCount = run.totalCount;
        run.errorMessage = latestMessage;
    }
    run.completedAt = m_clock->now();
    // Recorded even when the validation was cancelled; a storage failure
    const auto endRun = [store = m_database.get(), run] {
        store->updateValidationRun(run.id, run.status, run.completedCount, run.errorMessage, true);
    };
    // that refuses this too was said above.
    const auto endFailure = co_await tryQueued(endRun, m_ending, WriteOwner::program());
    // Silent after an earlier stop, so the user gets one message and not two, and silent when the
    // write was merely cancelled.
    if (endFailure && !stopped && !isCancelledFailure(endFailure)) {
        presentUnlessAppGone(app->id, endFailure);
    }
    if (m_destroying) {
        co_return;
    }
    setLastPriceValidationRun(run);
    setPriceValidationProgress(std::nullopt);
    if (cancelled) {
        co_return;
    }
    std::optional<PricingPlan> refreshed;
    try {
        // Reads the plan anew to bring in the marks and error messages that were stored row by
        // row.
        refreshed = m_database->pricingPlan(target->id);
    } catch (...) {
        present(std::current_exception());
        co_return;
    }
    // Only over the plan of the same target: another one may be shown by now.
    if (isSelectedApp(app->id) && m_selectedPricingTargetID == target->id) {
        setPricingPlan(std::move(refreshed));
    }
}

} // namespace obrel
