#include "AppModel.h"

#include "Connect/AppStoreConnectError.h"
#include "Connect/PriceScheduleDates.h"

#include <algorithm>

// Sending validated prices to App Store Connect: one app price schedule for
// the app purchase, one subscription price per territory for a subscription.

namespace obrel {

namespace {

enum class FailureKind { cancelled, timedOut, other };

FailureKind kindOf(const std::exception_ptr &failure)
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

QString descriptionOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return errorDescription(error);
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

} // namespace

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
    // Subscription prices are sent territory by territory, so resuming an
    // unfinished run sends only what it left unresolved: a United States
    // price that went live is not sent again. The run it resumes checked
    // the base territory when it started.
    const auto resumesUnresolved = [&] {
        if (!subscription || entries.isEmpty()) {
            return false;
        }
        std::optional<PricePublishRun> latest;
        try {
            latest = m_database->latestPublishRun(target->id);
        } catch (...) {
        }
        if (!latest || latest->status == PricePublishRun::Status::running
            || latest->status == PricePublishRun::Status::succeeded) {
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
        if (kindOf(datasetFailure) != FailureKind::cancelled) {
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
        run = m_database->startPublishRun(app->id, plan.id, *target, entries, usedDate, existingSubscriberPolicy);
    } catch (...) {
        present(std::current_exception());
        setIsPublishingPrices(false);
        co_return false;
    }
    // The run is shown only while its app and target are.
    const auto shown = [&] { return isSelectedApp(app->id) && m_selectedPricingTargetID == target->id; };
    if (shown()) {
        setLastPricePublishRun(run);
    }
    const auto markItem = [&](const AppPriceScheduleEntry &entry, TerritoryPublishStatus status,
                              const std::optional<QString> &resourceID, const std::optional<QString> &message) {
        try {
            m_database->updatePublishItem(run.id, entry.territoryID, status, resourceID, message);
        } catch (...) {
        }
    };
    // Assigns the target's latest stored run, or `fallback` when it cannot be read.
    const auto showLatestRun = [&](std::optional<PricePublishRun> fallback) {
        std::optional<PricePublishRun> latest;
        try {
            latest = m_database->latestPublishRun(target->id);
        } catch (...) {
            latest = std::move(fallback);
        }
        if (shown()) {
            setLastPricePublishRun(std::move(latest));
        }
    };

    if (!subscription) {
        for (const auto &entry : entries) {
            markItem(entry, TerritoryPublishStatus::publishing, std::nullopt, std::nullopt);
        }
        QString scheduleID;
        std::exception_ptr failure;
        try {
            scheduleID = co_await m_appStoreConnectClient->createAppPriceSchedule(
                link.appStoreConnectAppID, baseTerritoryID, entries, account, cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            const bool cancelled = kindOf(failure) == FailureKind::cancelled;
            const QString message = descriptionOf(failure);
            for (const auto &entry : entries) {
                markItem(entry, cancelled ? TerritoryPublishStatus::cancelled : TerritoryPublishStatus::failed,
                         std::nullopt, message);
            }
            try {
                m_database->updatePublishRun(
                    run.id, cancelled ? PricePublishRun::Status::cancelled : PricePublishRun::Status::failed,
                    std::nullopt, cancelled ? std::nullopt : std::optional<QString>(message));
            } catch (...) {
            }
            showLatestRun(std::nullopt);
            present(failure);
            setIsPublishingPrices(false);
            co_return false;
        }

        // App Store Connect holds the schedule now: whatever fails locally
        // from here on, the prices are published and stay recorded as such.
        for (const auto &entry : entries) {
            markItem(entry, TerritoryPublishStatus::succeeded, scheduleID, std::nullopt);
        }
        std::exception_ptr localFailure;
        try {
            m_database->updatePublishRun(run.id, PricePublishRun::Status::succeeded, scheduleID, std::nullopt);
        } catch (...) {
            localFailure = std::current_exception();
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
                localFailure = std::current_exception();
            }
        }
        if (shown()) {
            setLastPricePublishRun(std::move(shownRun));
        }
        if (localFailure) {
            present(localFailure);
        }
        setIsPublishingPrices(false);
        co_return true;
    }

    if (!target->subscriptionID || !existingSubscriberPolicy) {
        const QString message = QStringLiteral("The selected subscription cannot be published.");
        setErrorMessage(message);
        // Nothing was sent: the run ends failed rather than staying running.
        try {
            m_database->updatePublishRun(run.id, PricePublishRun::Status::failed, std::nullopt, message);
        } catch (...) {
        }
        showLatestRun(std::nullopt);
        setIsPublishingPrices(false);
        co_return false;
    }
    const QString subscriptionID = *target->subscriptionID;
    const bool preserve = *existingSubscriberPolicy == ExistingSubscriberPolicy::preserve;

    int successes = 0;
    std::optional<QString> lastMessage;
    bool cancelled = false;
    // A price App Store Connect created counts as published even when its
    // result cannot be written; the write's failure is what gets reported.
    const auto recordCreated = [&](const AppPriceScheduleEntry &entry, const QString &priceID) {
        ++successes;
        try {
            m_database->updatePublishItem(run.id, entry.territoryID, TerritoryPublishStatus::succeeded, priceID,
                                          std::nullopt);
        } catch (const std::exception &error) {
            lastMessage = errorDescription(error);
        }
    };

    for (const auto &entry : entries) {
        if (cancellation.isCancelled()) {
            markItem(entry, TerritoryPublishStatus::cancelled, std::nullopt, std::nullopt);
            cancelled = true;
            break;
        }
        markItem(entry, TerritoryPublishStatus::publishing, std::nullopt, std::nullopt);
        QString priceID;
        std::exception_ptr failure;
        try {
            priceID = co_await m_appStoreConnectClient->createSubscriptionPrice(subscriptionID, entry.pricePointID,
                                                                                usedDate, preserve, account,
                                                                                cancellation);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            recordCreated(entry, priceID);
            continue;
        }
        const FailureKind kind = kindOf(failure);
        if (kind == FailureKind::cancelled) {
            markItem(entry, TerritoryPublishStatus::cancelled, std::nullopt, std::nullopt);
            cancelled = true;
            break;
        }
        if (kind == FailureKind::other) {
            const QString message = descriptionOf(failure);
            markItem(entry, TerritoryPublishStatus::failed, std::nullopt, message);
            lastMessage = message;
            continue;
        }

        // Timed out: the price may exist anyway. Look for it before saying so.
        std::optional<QString> found;
        bool verificationCancelled = false;
        try {
            const auto prices =
                co_await m_appStoreConnectClient->fetchSubscriptionPrices(subscriptionID, entry.territoryID, account,
                                                                          cancellation);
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
            recordCreated(entry, *found);
            continue;
        }
        const QString message = AppStoreConnectError::publishingTimedOut().message();
        markItem(entry, TerritoryPublishStatus::verificationRequired, std::nullopt, message);
        lastMessage = message;
        cancelled = verificationCancelled;
        break;
    }

    const int total = int(entries.size());
    cancelled = cancelled || cancellation.isCancelled();
    const PricePublishRun::Status status = cancelled             ? PricePublishRun::Status::cancelled
                                           : successes == total ? PricePublishRun::Status::succeeded
                                           : successes == 0     ? PricePublishRun::Status::failed
                                                                : PricePublishRun::Status::partial;
    try {
        m_database->updatePublishRun(run.id, status, std::nullopt, lastMessage);
    } catch (...) {
    }
    showLatestRun(std::nullopt);
    if (lastMessage) {
        setErrorMessage(*lastMessage);
    }
    setIsPublishingPrices(false);
    co_return status == PricePublishRun::Status::succeeded;
}

} // namespace obrel
