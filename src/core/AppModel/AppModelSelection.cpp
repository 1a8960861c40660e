/*
 * Switches the selected app or mode and fills the workspace from the database. Each load stamps
 * m_selectionRequestID with a fresh ID and compares it after its reads, so a load overtaken by a
 * newer one publishes nothing. Modes already read for the current app are kept in
 * m_loadedWorkspaceModes and are shown again without a read. Price localization goes further: it
 * picks a target, shows its stored plan, and launches the writes for a missing target or an
 * outdated plan separately.
 */
#include "AppModel.h"

#include "Storage/DatabaseStore.h"

namespace obrel {

// The loaded modes are cleared and the workspace emptied before the load, so nothing of the
// previous app stays visible or counts as already read. The mode goes back to keywords whatever it
// was.
QCoro::Task<void> AppModel::selectAppAsync(std::optional<QUuid> appID, Cancellation cancellation)
{
    m_selectionRequestID = QUuid::createUuid();
    setSelectedAppID(appID);
    setMode(Mode::keywords);
    m_loadedWorkspaceModes.clear();
    resetWorkspace();
    co_await loadWorkspaceAsync(cancellation);
}

QCoro::Task<void> AppModel::selectModeAsync(Mode mode, Cancellation cancellation)
{
    if (mode == m_mode) {
        co_return;
    }
    setMode(mode);
    // The request ID stays as it is here: a load still running for the mode just left remains the
    // latest one and must still clear the loading flag when it ends.
    if (m_loadedWorkspaceModes.contains(mode)) {
        co_return;
    }
    m_selectionRequestID = QUuid::createUuid();
    co_await loadWorkspaceAsync(cancellation);
}

// Leaves m_loadedWorkspaceModes alone. A caller that empties a workspace with an app selected must
// clear that set too, or selectModeAsync would return early on an emptied mode.
void AppModel::resetWorkspace()
{
    setKeywords({});
    setRatingSnapshots({});
    setPricingTargets({});
    setSelectedPricingTargetID(std::nullopt);
    setPricingPlan(std::nullopt);
    setAppStoreConnectAppLink(std::nullopt);
    setLastPricePublishRun(std::nullopt);
    setMarketingContext(std::nullopt);
    setAppStorePageDrafts({});
}

// The mode is compared as well as the ID because moving to an already loaded mode issues no new
// ID. Example: ratings are loading, the user returns to loaded keywords; the ID still matches, but
// the mode does not, and the ratings are dropped.
bool AppModel::isCurrentSelection(const QUuid &requestID, const QUuid &appID, Mode mode) const
{
    return m_selectionRequestID == requestID && m_selectedAppID && *m_selectedAppID == appID && m_mode == mode;
}

QCoro::Task<void> AppModel::loadWorkspaceAsync(Cancellation cancellation)
{
    const QUuid requestID = QUuid::createUuid();
    m_selectionRequestID = requestID;
    // Copied before the first suspension: the members may name another app or mode once a read
    // resumes.
    const std::optional<QUuid> appID = m_selectedAppID;
    const Mode mode = m_mode;
    setIsLoadingSelection(true);

    bool accountCurrent = true;
    try {
        auto account = m_database->currentAccount();
        if (m_selectionRequestID == requestID && m_selectedAppID == appID) {
            setAppStoreConnectAccount(std::move(account));
        } else {
            accountCurrent = false;
        }
    } catch (...) {
        // Shown whatever the selection is by now; the load goes on without it.
        present(std::current_exception());
    }

    if (accountCurrent) {
        if (!appID) {
            if (m_selectionRequestID == requestID) {
                resetWorkspace();
            }
        } else {
            try {
                switch (mode) {
                case Mode::keywords: {
                    // Off the window's thread: a library of thousands of keywords
                    // takes a while, and the view says it loads meanwhile.
                    auto keywords = co_await loadKeywordsAwaited(*appID, cancellation);
                    // A dropped result leaves its mode unmarked, so the next visit reads it again.
                    if (isCurrentSelection(requestID, *appID, mode)) {
                        setKeywords(std::move(keywords));
                        m_loadedWorkspaceModes.insert(mode);
                    }
                    break;
                }
                case Mode::ratings: {
                    auto snapshots = co_await loadRatingSnapshotsAwaited(*appID, cancellation);
                    if (isCurrentSelection(requestID, *appID, mode)) {
                        setRatingSnapshots(std::move(snapshots));
                        m_loadedWorkspaceModes.insert(mode);
                    }
                    break;
                }
                case Mode::priceLocalize:
                    co_await loadPriceLocalizeWorkspace(requestID, *appID, cancellation);
                    break;
                case Mode::appStorePage: {
                    // All three reads come before the first setter, so one that throws leaves the
                    // page's earlier values untouched.
                    auto link = m_database->appLink(*appID);
                    auto context = m_database->marketingContext(*appID);
                    auto drafts = m_database->loadPageDrafts(*appID);
                    if (isCurrentSelection(requestID, *appID, mode)) {
                        setAppStoreConnectAppLink(std::move(link));
                        setMarketingContext(std::move(context));
                        setAppStorePageDrafts(std::move(drafts));
                        m_loadedWorkspaceModes.insert(mode);
                    }
                    break;
                }
                }
            } catch (...) {
                if (m_selectionRequestID == requestID) {
                    present(std::current_exception());
                }
            }
        }
    }

    // Compares the ID alone, so the flag also clears after a switch to a loaded mode. An overtaken
    // load leaves it to the newer one.
    if (m_selectionRequestID == requestID) {
        setIsLoadingSelection(false);
    }
}

// Throws the first failed read; what was published before it stays. Showing
// the mode only reads: what is missing or out of date (the app-purchase
// target, a plan of an older dataset) is written afterwards, in the queue's
// turn, without keeping the view waiting behind another program's lock.
QCoro::Task<void> AppModel::loadPriceLocalizeWorkspace(QUuid requestID, QUuid appID, Cancellation)
{
    const Mode mode = Mode::priceLocalize;
    // For an app that is gone the list is empty and lacksAppPurchase stays false, so no target is
    // queued for it.
    const bool appExists = m_database->hasApp(appID);
    auto targets = appExists ? m_database->storedPricingTargets(appID) : QList<PricingTarget>{};
    auto link = m_database->appLink(appID);
    if (!isCurrentSelection(requestID, appID, mode)) {
        co_return;
    }
    setAppStoreConnectAppLink(std::move(link));
    setPricingTargets(std::move(targets));
    const bool lacksAppPurchase =
        appExists && std::none_of(m_pricingTargets.cbegin(), m_pricingTargets.cend(), [](const PricingTarget &t) {
            return t.kind == PricingTargetKind::appPurchase;
        });

    // A selection still in the list survives the reload; otherwise the first app-purchase target
    // is taken, or none.
    const bool keepsTarget =
        m_selectedPricingTargetID && std::any_of(m_pricingTargets.cbegin(), m_pricingTargets.cend(), [&](const auto &t) {
            return t.id == *m_selectedPricingTargetID;
        });
    if (!keepsTarget) {
        std::optional<QUuid> chosen;
        for (const auto &target : m_pricingTargets) {
            if (target.kind == PricingTargetKind::appPurchase) {
                chosen = target.id;
                break;
            }
        }
        setSelectedPricingTargetID(chosen);
    }
    if (m_selectedPricingTargetID) {
        showPricingTarget(*m_selectedPricingTargetID);
    }
    // Must precede the launch below, since addAppPurchaseTargetAsync publishes only when this mode
    // counts as loaded. A throw from showPricingTarget skips it, and the next visit reads again.
    m_loadedWorkspaceModes.insert(mode);
    if (lacksAppPurchase) {
        launch<void>([this, appID](Cancellation c) { return addAppPurchaseTargetAsync(appID, c); }, {});
    }
    co_return;
}

// The target must be selected before the call, or the plan and run read here are discarded.
void AppModel::showPricingTarget(const QUuid &targetID)
{
    auto plan = m_database->pricingPlan(targetID);
    auto run = m_database->latestPublishRun(targetID);
    if (m_selectedPricingTargetID != targetID) {
        return;
    }
    // Without a dataset nothing counts as outdated; startAsync makes the same comparison once the
    // dataset arrives.
    const bool outdated =
        plan && m_purchasingPowerDataset && plan->datasetVersion != m_purchasingPowerDataset->datasetVersion;
    // Taken before the plan is moved away; the recalculation starts from this price.
    const Decimal basePriceUSD = plan ? plan->basePriceUSD : Decimal();
    setPricingPlan(std::move(plan));
    setLastPricePublishRun(std::move(run));
    if (outdated) {
        // Shown as stored until the recalculation lands.
        launch<void>([this, basePriceUSD](Cancellation c) { return storePricingPlan(basePriceUSD, false, c); },
                     {});
    }
}

QCoro::Task<void> AppModel::addAppPurchaseTargetAsync(QUuid appID, Cancellation cancellation)
{
    QList<PricingTarget> targets;
    try {
        const auto toStore = [store = m_database.get(), appID] {
            return store->hasApp(appID) ? store->pricingTargets(appID) : QList<PricingTarget>{};
        };
        targets = co_await m_database->queued(toStore, cancellation, WriteOwner::program());
    } catch (...) {
        presentUnlessAppGone(appID, std::current_exception());
        co_return;
    }
    // The workspace shows another app by now, or a later load read them.
    if (!isSelectedApp(appID) || !m_loadedWorkspaceModes.contains(Mode::priceLocalize)) {
        co_return;
    }
    setPricingTargets(targets);
    // A target already selected by now keeps its place, with the plan it shows.
    if (m_selectedPricingTargetID) {
        co_return;
    }
    for (const auto &target : targets) {
        if (target.kind == PricingTargetKind::appPurchase) {
            setSelectedPricingTargetID(target.id);
            // Caught here so that a failed plan read is reported while the new targets and the
            // selection stay.
            try {
                showPricingTarget(target.id);
            } catch (...) {
                present(std::current_exception());
            }
            co_return;
        }
    }
}

} // namespace obrel
