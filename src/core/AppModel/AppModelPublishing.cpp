#include "AppModel.h"

#include "Connect/AppStoreConnectError.h"
#include "Connect/LiveAppStoreConnectClient.h"
#include "Connect/PriceScheduleDates.h"
#include "Platform/UserFacingError.h"
#include "Storage/DatabaseStore.h"

#include <algorithm>

// Sending validated prices to App Store Connect: one app price schedule for
// the app purchase, one subscription price per territory for a subscription.

namespace obrel {

namespace {

enum class FailureKind { cancelled, timedOut, other };

FailureKind publishFailureKind(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError &) {
        return FailureKind::cancelled;
    } catch (const HttpTransportError &error) {
        return error.kind() == HttpTransportError::Kind::NetworkCancelled ? FailureKind::cancelled
                                                                          : FailureKind::other;
    } catch (const AppStoreConnectError &error) {
        return error.errorCase() == AppStoreConnectError::Case::publishingTimedOut ? FailureKind::timedOut
                                                                                   : FailureKind::other;
    } catch (...) {
        return FailureKind::other;
    }
}

const QString pricesChangedMessage =
    QStringLiteral("Prices changed before they were sent. Validate them with Apple again before publishing.");

} // namespace

bool AppModel::publishesStoredPlan(const QUuid &targetID, const QList<AppPriceScheduleEntry> &entries) const
{
    std::optional<PricingPlan> plan;
    try {
        plan = m_database->pricingPlan(targetID);
    } catch (...) {
        return false;
    }
    if (!plan) {
        return false;
    }
    return std::all_of(entries.cbegin(), entries.cend(), [&](const AppPriceScheduleEntry &entry) {
        return std::any_of(plan->prices.cbegin(), plan->prices.cend(), [&](const LocalizedPrice &price) {
            return price.id == entry.localizedPriceID && price.appleTerritoryID == entry.territoryID
                   && price.mappingStatus == ApplePriceMappingStatus::validated
                   && price.applePricePointID == entry.pricePointID;
        });
    });
}

TaskRef AppModel::publishPrices(const QList<AppPriceScheduleEntry> &entries, const QString &effectiveDate,
                                const std::optional<ExistingSubscriberPolicy> &existingSubscriberPolicy,
                                const QString &baseTerritoryID, Completion<bool> done)
{
    return launch<bool>(
        [this, entries, effectiveDate, existingSubscriberPolicy, baseTerritoryID](Cancellation c) {
            return publishPricesAsync(entries, effectiveDate, existingSubscriberPolicy, baseTerritoryID, c);
        },
        std::move(done));
}

QCoro::Task<bool> AppModel::publishPricesAsync(QList<AppPriceScheduleEntry> entries, QString effectiveDate,
                                               std::optional<ExistingSubscriberPolicy> existingSubscriberPolicy,
                                               QString baseTerritoryID, Cancellation cancellation)
{
    if (m_isPublishingPrices) {
        co_return false;
    }
    if (m_isLoadingPurchasingPowerDataset) {
        // A dataset on its way re-prices the plan when it arrives: prices are
        // published against it, not against the plan it replaces. Held over
        // the wait, so a second click cannot publish twice.
        setIsPublishingPrices(true);
        bool waited = true;
        try {
            co_await awaitPurchasingPowerDataset(cancellation);
        } catch (...) {
            waited = false;
        }
        setIsPublishingPrices(false);
        if (!waited) {
            co_return false;
        }
    }
    const auto app = selectedApp();
    const auto target = selectedPricingTarget();
    if (!app || app->kind == TrackedAppKind::temporary || !target
        || (target->kind == PricingTargetKind::subscription
            && target->availability != PricingTargetAvailability::current)
        || !m_pricingPlan || !m_appStoreConnectAccount
        || m_appStoreConnectAccount->verificationStatus != AppStoreConnectVerificationStatus::verified
        || !m_appStoreConnectAppLink) {
        setErrorMessage(QStringLiteral("Connect and verify this app with App Store Connect before publishing."));
        co_return false;
    }
    const bool subscription = target->kind == PricingTargetKind::subscription;
    std::optional<PricePublishRun> latest;
    try {
        latest = m_database->latestPublishRun(target->id);
    } catch (...) {
        present(std::current_exception());
        co_return false;
    }
    const bool latestEnded = latest && latest->status != PricePublishRun::Status::running
                             && latest->status != PricePublishRun::Status::succeeded;
    // Subscription prices are sent territory by territory, so resuming an
    // unfinished run sends only what it left unresolved: a United States
    // price that went live is not sent again. The run it resumes checked
    // the base territory when it started.
    const auto resumesUnresolved = [&] {
        if (!subscription || entries.isEmpty() || !latestEnded) {
            return false;
        }
        QSet<QString> unresolved;
        for (const auto &item : latest->items) {
            if (item.status == TerritoryPublishStatus::pending || item.status == TerritoryPublishStatus::failed
                || item.status == TerritoryPublishStatus::verificationRequired) {
                unresolved.insert(item.territoryID);
            }
        }
        return std::all_of(entries.cbegin(), entries.cend(),
                           [&](const AppPriceScheduleEntry &entry) { return unresolved.contains(entry.territoryID); });
    };
    if (std::none_of(entries.cbegin(), entries.cend(),
                     [&](const AppPriceScheduleEntry &entry) { return entry.territoryID == baseTerritoryID; })
        && !resumesUnresolved()) {
        setErrorMessage(QStringLiteral("Validate the United States price before publishing."));
        co_return false;
    }
    if (subscription && !existingSubscriberPolicy) {
        setErrorMessage(QStringLiteral("Choose how existing subscribers should be handled before publishing."));
        co_return false;
    }
    // Territories whose last request may have reached Apple unanswered: their
    // prices at Apple are read before anything is sent again.
    QSet<QString> unconfirmed;
    if (subscription && latestEnded) {
        for (const auto &item : latest->items) {
            if (item.status == TerritoryPublishStatus::verificationRequired) {
                unconfirmed.insert(item.territoryID);
            }
        }
    }
    const PricingPlan plan = *m_pricingPlan;
    const AppStoreConnectAccount account = *m_appStoreConnectAccount;
    const AppStoreConnectAppLink link = *m_appStoreConnectAppLink;

    // Held from before the first wait, so a second click cannot publish twice.
    setIsPublishingPrices(true);

    std::optional<PurchasingPowerDataset> dataset;
    std::exception_ptr datasetFailure;
    try {
        dataset = co_await m_purchasingPowerProvider->refreshDataset(cancellation);
    } catch (...) {
        datasetFailure = std::current_exception();
    }
    if (datasetFailure) {
        if (publishFailureKind(datasetFailure) != FailureKind::cancelled) {
            setErrorMessage(QStringLiteral("The current PPP dataset could not be verified. Connect to the internet and "
                                           "try again before publishing."));
        }
        setIsPublishingPrices(false);
        co_return false;
    }
    setPurchasingPowerDataset(dataset);
    if (dataset->datasetVersion != plan.datasetVersion) {
        setErrorMessage(QStringLiteral(
            "Refresh the PPP dataset, recalculate prices, and validate them with Apple before publishing."));
        setIsPublishingPrices(false);
        co_return false;
    }

    // The entries were built from the plan as it was shown; what the waits
    // brought (a new dataset, a recalculation, an override) may have left
    // them no longer validated for the prices the plan holds.
    if (!publishesStoredPlan(target->id, entries)) {
        setErrorMessage(pricesChangedMessage);
        setIsPublishingPrices(false);
        co_return false;
    }

    const QDateTime now = m_clock->now();
    QString usedDate;
    if (subscription) {
        const QString earliest = earliestEffectiveDate(now);
        usedDate = effectiveDate > earliest ? effectiveDate : earliest;
    } else {
        usedDate = pacificDateString(now);
    }

    PricePublishRun run;
    try {
        const auto toStore = [store = m_database.get(), appID = app->id, planID = plan.id, target = *target,
                              entries, usedDate, existingSubscriberPolicy] {
            return store->startPublishRun(appID, planID, target, entries, usedDate, existingSubscriberPolicy);
        };
        run = co_await m_database->queued(toStore, cancellation, WriteOwner::program());
    } catch (...) {
        // The app deleted meanwhile: nothing to publish for.
        presentUnlessAppGone(app->id, std::current_exception());
        setIsPublishingPrices(false);
        co_return false;
    }
    // The write of one item's state; it owns what it writes.
    const auto itemWrite = [store = m_database.get(), runID = run.id](
                               QString territoryID, TerritoryPublishStatus status, std::optional<QString> resourceID,
                               std::optional<QString> message) {
        return [store, runID, territoryID, status, resourceID, message] {
            store->updatePublishItem(runID, territoryID, status, resourceID, message);
        };
    };
    // The run is shown only while its app and target are.
    const auto shown = [&] { return isSelectedApp(app->id) && m_selectedPricingTargetID == target->id; };
    if (shown()) {
        setLastPricePublishRun(run);
    }
    // Assigns the target's latest stored run, or `fallback` when it cannot be read.
    const auto showLatestRun = [&](std::optional<PricePublishRun> fallback) {
        std::optional<PricePublishRun> stored;
        try {
            stored = m_database->latestPublishRun(target->id);
        } catch (...) {
            present(std::current_exception());
            stored = std::move(fallback);
        }
        if (shown()) {
            setLastPricePublishRun(std::move(stored));
        }
    };
    if (!subscription) {
        const auto markPublishing = [store = m_database.get(), runID = run.id, entries] {
            for (const auto &entry : entries) {
                store->updatePublishItem(runID, entry.territoryID, TerritoryPublishStatus::publishing,
                                         std::nullopt, std::nullopt);
            }
        };
        const auto markFailure = co_await tryQueued(markPublishing, cancellation, WriteOwner::program());
        QString scheduleID;
        std::exception_ptr failure = markFailure;
        if (!failure && appGone(app->id)) {
            setIsPublishingPrices(false);
            co_return false;
        }
        // A change that landed while the mark waited its turn: nothing is sent.
        if (!failure && !publishesStoredPlan(target->id, entries)) {
            failure = std::make_exception_ptr(MessageError(pricesChangedMessage));
        }
        if (!failure) {
            try {
                scheduleID = co_await m_appStoreConnectClient->createAppPriceSchedule(
                    link.appStoreConnectAppID, baseTerritoryID, entries, account, cancellation);
            } catch (...) {
                failure = std::current_exception();
            }
        }
        if (failure) {
            const bool cancelled = publishFailureKind(failure) == FailureKind::cancelled;
            // Not sent: the publishing mark could not be stored.
            const bool unsent = markFailure && !cancelled;
            if (unsent && !isStorageFailure(failure) && appGone(app->id)) {
                setIsPublishingPrices(false);
                co_return false;
            }
            const QString message = errorDescription(failure);
            const auto toStore = [store = m_database.get(), runID = run.id, entries, cancelled, message] {
                for (const auto &entry : entries) {
                    store->updatePublishItem(
                        runID, entry.territoryID,
                        cancelled ? TerritoryPublishStatus::cancelled : TerritoryPublishStatus::failed,
                        std::nullopt, message);
                }
                store->updatePublishRun(
                    runID, cancelled ? PricePublishRun::Status::cancelled : PricePublishRun::Status::failed,
                    std::nullopt, cancelled ? std::nullopt : std::optional<QString>(message));
            };
            const auto endFailure = co_await tryQueued(toStore, m_ending, WriteOwner::program());
            if (m_destroying) {
                co_return false;
            }
            present(failure);
            if (endFailure && !(unsent && isStorageFailure(endFailure))) {
                presentUnlessAppGone(app->id, endFailure);
            }
            showLatestRun(std::nullopt);
            setIsPublishingPrices(false);
            co_return false;
        }

        // App Store Connect holds the schedule now: whatever fails locally
        // from here on, the prices are published and stay recorded as such.
        const auto runFailure = std::make_shared<std::exception_ptr>();
        const auto markPublished = [store = m_database.get(), runID = run.id, entries, scheduleID, runFailure] {
            *runFailure = nullptr;
            for (const auto &entry : entries) {
                store->updatePublishItem(runID, entry.territoryID, TerritoryPublishStatus::succeeded, scheduleID,
                                         std::nullopt);
            }
            // The items are stored even when the run's own record fails.
            try {
                store->updatePublishRun(runID, PricePublishRun::Status::succeeded, scheduleID, std::nullopt);
            } catch (...) {
                *runFailure = std::current_exception();
            }
        };
        std::exception_ptr localFailure = co_await tryQueued(markPublished, m_ending, WriteOwner::program());
        if (!localFailure) {
            localFailure = *runFailure;
        }
        if (m_destroying) {
            co_return true;
        }
        PricePublishRun published = run;
        published.status = PricePublishRun::Status::succeeded;
        published.appPriceScheduleID = scheduleID;
        published.completedAt = m_clock->now();
        for (auto &item : published.items) {
            item.status = TerritoryPublishStatus::succeeded;
            item.appleResourceID = scheduleID;
        }
        // What is stored, unless storing the outcome failed: then what Apple did.
        std::optional<PricePublishRun> shownRun = published;
        if (!localFailure) {
            try {
                shownRun = m_database->latestPublishRun(target->id);
            } catch (...) {
                present(std::current_exception());
            }
        }
        if (shown()) {
            setLastPricePublishRun(std::move(shownRun));
        }
        presentUnlessAppGone(app->id, localFailure);
        setIsPublishingPrices(false);
        co_return true;
    }

    if (!target->subscriptionID || !existingSubscriberPolicy) {
        const QString message = QStringLiteral("The selected subscription cannot be published.");
        setErrorMessage(message);
        const auto toStore = [store = m_database.get(), runID = run.id, message] {
            store->updatePublishRun(runID, PricePublishRun::Status::failed, std::nullopt, message);
        };
        // Nothing was sent: the run ends failed rather than staying running.
        const auto endFailure = co_await tryQueued(toStore, m_ending, WriteOwner::program());
        if (m_destroying) {
            co_return false;
        }
        presentUnlessAppGone(app->id, endFailure);
        showLatestRun(std::nullopt);
        setIsPublishingPrices(false);
        co_return false;
    }
    const QString subscriptionID = *target->subscriptionID;
    const bool preserve = *existingSubscriberPolicy == ExistingSubscriberPolicy::preserve;

    int successes = 0;
    std::optional<QString> lastMessage;
    bool cancelled = false;
    // A write of the run the store refused: the run stops there, before
    // anything more is sent.
    std::exception_ptr stopped;
    // The app deleted meanwhile: the run went with it; nothing more is sent or said.
    bool gone = false;
    // The run as this publish knows it, written or not: shown when its end
    // cannot be stored, so the sheet offers only what was not sent.
    PricePublishRun known = run;
    const auto note = [&](const QString &territoryID, TerritoryPublishStatus status,
                          const std::optional<QString> &resourceID, const std::optional<QString> &message) {
        for (auto &item : known.items) {
            if (item.territoryID == territoryID) {
                item.status = status;
                item.appleResourceID = resourceID;
                item.errorMessage = message;
            }
        }
    };
    for (const auto &entry : entries) {
        if (cancellation.isCancelled()) {
            note(entry.territoryID, TerritoryPublishStatus::cancelled, std::nullopt, std::nullopt);
            stopped = co_await tryQueued(
                itemWrite(entry.territoryID, TerritoryPublishStatus::cancelled, std::nullopt, std::nullopt),
                m_ending, WriteOwner::program());
            cancelled = true;
            break;
        }

        // Whether Apple has this territory's price: read after a request that
        // may have reached it unanswered (an earlier run's, or a time-out).
        std::optional<QString> found;
        bool readCancelled = false;
        std::optional<QString> readFailure;
        if (unconfirmed.contains(entry.territoryID)) {
            try {
                const auto prices = co_await m_appStoreConnectClient->fetchSubscriptionPrices(
                    subscriptionID, entry.territoryID, account, cancellation);
                for (const auto &price : prices) {
                    if (price.pricePointID == entry.pricePointID) {
                        found = price.id;
                        break;
                    }
                }
            } catch (...) {
                const auto failure = std::current_exception();
                if (publishFailureKind(failure) == FailureKind::cancelled) {
                    readCancelled = true;
                } else {
                    readFailure = errorDescription(failure);
                }
            }
            if (appGone(app->id)) {
                gone = true;
                break;
            }
        }
        std::optional<TerritoryPublishStatus> outcome;
        std::optional<QString> resourceID;
        std::optional<QString> message;
        QString priceID;
        std::exception_ptr failure;
        if (found) {
            ++successes;
            outcome = TerritoryPublishStatus::succeeded;
            resourceID = found;
        } else if (readCancelled) {
            // Still unknown: it stays to be verified.
            outcome = TerritoryPublishStatus::verificationRequired;
            message = AppStoreConnectError::publishingTimedOut().message();
            cancelled = true;
        } else if (readFailure) {
            // Not sent while it cannot be known whether Apple has it.
            outcome = TerritoryPublishStatus::verificationRequired;
            message = readFailure;
            lastMessage = readFailure;
        }
        if (outcome) {
            note(entry.territoryID, *outcome, resourceID, message);
            stopped = co_await tryQueued(
                itemWrite(entry.territoryID, *outcome, resourceID, message),
                m_ending, WriteOwner::program());
            if (stopped || cancelled) {
                break;
            }
            continue;
        }

        // Sent only once the mark that it was sent is stored.
        const auto markFailure = co_await tryQueued(
            itemWrite(entry.territoryID, TerritoryPublishStatus::publishing, std::nullopt, std::nullopt),
            cancellation, WriteOwner::program());
        if (markFailure && publishFailureKind(markFailure) == FailureKind::cancelled) {
            note(entry.territoryID, TerritoryPublishStatus::cancelled, std::nullopt, std::nullopt);
            stopped = co_await tryQueued(
                itemWrite(entry.territoryID, TerritoryPublishStatus::cancelled, std::nullopt, std::nullopt),
                m_ending, WriteOwner::program());
            cancelled = true;
            break;
        }
        if (markFailure) {
            stopped = markFailure;
            break;
        }
        note(entry.territoryID, TerritoryPublishStatus::publishing, std::nullopt, std::nullopt);
        if (appGone(app->id)) {
            gone = true;
            break;
        }
        // A change that landed while the mark waited its turn stops the run
        // here: nothing more is sent at prices the plan no longer holds.
        if (!publishesStoredPlan(target->id, {entry})) {
            note(entry.territoryID, TerritoryPublishStatus::failed, std::nullopt, pricesChangedMessage);
            lastMessage = pricesChangedMessage;
            stopped = co_await tryQueued(
                itemWrite(entry.territoryID, TerritoryPublishStatus::failed, std::nullopt, pricesChangedMessage),
                m_ending, WriteOwner::program());
            break;
        }
        try {
            priceID = co_await m_appStoreConnectClient->createSubscriptionPrice(subscriptionID, entry.pricePointID,
                                                                                usedDate, preserve, account,
                                                                                cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        bool verificationCancelled = false;
        if (!failure) {
            ++successes;
            outcome = TerritoryPublishStatus::succeeded;
            resourceID = priceID;
        } else if (publishFailureKind(failure) == FailureKind::cancelled) {
            outcome = TerritoryPublishStatus::cancelled;
            cancelled = true;
        } else if (publishFailureKind(failure) == FailureKind::other) {
            outcome = TerritoryPublishStatus::failed;
            message = errorDescription(failure);
            lastMessage = message;
        } else {
            // Timed out: the price may exist anyway. Look for it before saying so.
            try {
                const auto prices = co_await m_appStoreConnectClient->fetchSubscriptionPrices(
                    subscriptionID, entry.territoryID, account, cancellation);
                for (const auto &price : prices) {
                    if (price.pricePointID == entry.pricePointID) {
                        found = price.id;
                        break;
                    }
                }
            } catch (const CancelledError &) {
                verificationCancelled = true;
            } catch (...) {
            }
            if (found) {
                ++successes;
                outcome = TerritoryPublishStatus::succeeded;
                resourceID = found;
            } else {
                outcome = TerritoryPublishStatus::verificationRequired;
                message = AppStoreConnectError::publishingTimedOut().message();
                lastMessage = message;
                cancelled = verificationCancelled;
            }
        }
        // A price App Store Connect created counts as published even when its
        // result cannot be stored: the item stays publishing, to be verified.
        note(entry.territoryID, *outcome, resourceID, message);
        stopped = co_await tryQueued(
            itemWrite(entry.territoryID, *outcome, resourceID, message),
            m_ending, WriteOwner::program());
        if (stopped || cancelled || *outcome == TerritoryPublishStatus::verificationRequired) {
            break;
        }
    }
    if (m_destroying) {
        co_return false;
    }
    if (stopped && !isStorageFailure(stopped) && appGone(app->id)) {
        gone = true;
    }
    if (gone) {
        setIsPublishingPrices(false);
        co_return false;
    }

    const int total = int(entries.size());
    cancelled = cancelled || cancellation.isCancelled();
    const PricePublishRun::Status status = cancelled             ? PricePublishRun::Status::cancelled
                                           : successes == total ? PricePublishRun::Status::succeeded
                                           : successes == 0     ? PricePublishRun::Status::failed
                                                                : PricePublishRun::Status::partial;
    if (stopped) {
        // Said at once; the run's end waits in line behind the refused write.
        // The run is shown as it ends meanwhile, so the sheet that started it
        // says why on its own line.
        lastMessage = errorDescription(stopped);
        if (shown()) {
            PricePublishRun ending = known;
            ending.status = status;
            ending.errorMessage = lastMessage;
            ending.completedAt = m_clock->now();
            setLastPricePublishRun(std::move(ending));
        }
        present(stopped);
        setIsPublishingPrices(false);
    }
    const auto toStore = [store = m_database.get(), runID = run.id, status, lastMessage] {
        store->updatePublishRun(runID, status, std::nullopt, lastMessage);
    };
    const auto endFailure = co_await tryQueued(toStore, m_ending, WriteOwner::program());
    if (m_destroying) {
        co_return false;
    }
    if (endFailure && !(stopped && isStorageFailure(endFailure))) {
        presentUnlessAppGone(app->id, endFailure);
    }
    if (endFailure) {
        // The file still says running: what was sent is not offered again.
        known.status = status;
        known.errorMessage = lastMessage;
        known.completedAt = m_clock->now();
        if (shown()) {
            setLastPricePublishRun(std::move(known));
        }
    } else {
        showLatestRun(std::nullopt);
    }
    if (lastMessage && !stopped) {
        setErrorMessage(*lastMessage);
    }
    if (!stopped) {
        setIsPublishingPrices(false);
    }
    co_return status == PricePublishRun::Status::succeeded;
}

} // namespace obrel
