#include "AppModel.h"

#include "Catalogue/AppleServiceError.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "Generation/KeychainOpenAICredentialStore.h"
#include "Storage/DatabaseStore.h"

#include <QPointer>

namespace obrel {

QCoro::Task<void> AppModel::startAsync(Cancellation cancellation)
{
    // The saved OpenAI connection is read beside the library: a locked keyring
    // waits for its unlock prompt and a silent one for its time-out, and
    // neither may keep the window empty. What needs the key waits for it.
    const quint64 read = ++m_openAIConnectionReads;
    setIsLoadingOpenAIConnection(true);
    QCoro::Task<void> connectionRead = readSavedOpenAIConnection(read);

    // The library and the selected workspace come first: a slow or silent
    // backend must not keep the window empty. Price localization shows its
    // own loading state until the dataset arrives.
    co_await reloadLibraryAsync(cancellation);
    setIsLoading(false);
    startAutomaticRefresh();

    const quint64 load = ++m_purchasingPowerDatasetLoads;
    setIsLoadingPurchasingPowerDataset(true);
    try {
        auto dataset = co_await m_purchasingPowerProvider->loadDataset(cancellation);
        m_purchasingPowerFailureSaid.reset();
        setPurchasingPowerDataset(std::move(dataset));
        // A plan shown from an older dataset is recalculated, as loading its
        // workspace does when the dataset is already there.
        if (m_pricingPlan && m_purchasingPowerDataset
            && m_pricingPlan->datasetVersion != m_purchasingPowerDataset->datasetVersion) {
            co_await storePricingPlan(m_pricingPlan->basePriceUSD, false, cancellation);
        }
    } catch (const CancelledError &) {
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        const QString said = errorDescription(failure);
        if (said != m_purchasingPowerFailureSaid) {
            m_purchasingPowerFailureSaid = said;
            present(failure);
        }
    }
    if (load == m_purchasingPowerDatasetLoads) {
        setIsLoadingPurchasingPowerDataset(false);
    }
    co_await std::move(connectionRead);
}

QCoro::Task<void> AppModel::readSavedOpenAIConnection(quint64 read)
{
    const QPointer<AppModel> self(this);
    std::optional<OpenAIConnection> connection;
    try {
        // Ended with the model: a keyring that answers after it is gone
        // finds nobody waiting.
        connection = co_await m_openAICredentialStore->readConnection(m_ending);
    } catch (...) {
        // No item, a secret-store failure or settings that do not decode: none.
    }
    // A later start's read has the last word.
    if (!self || m_destroying || read != m_openAIConnectionReads) {
        co_return;
    }
    setOpenAIConnection(std::move(connection));
    setIsLoadingOpenAIConnection(false);
}

QCoro::Task<void> AppModel::awaitOpenAIConnection(Cancellation cancellation)
{
    co_await awaitCleared(m_isLoadingOpenAIConnection, &AppModel::isLoadingOpenAIConnectionChanged, cancellation);
}

QCoro::Task<void> AppModel::refreshSelectedAppAsync(bool force, Cancellation cancellation)
{
    const auto selected = selectedApp();
    if (!selected) {
        co_return;
    }
    switch (m_mode) {
    case Mode::priceLocalize:
        co_await recalculateCurrentPricingPlanAsync(cancellation);
        co_return;
    case Mode::ratings:
        co_await refreshRatingsAsync(force, cancellation);
        co_return;
    case Mode::appStorePage:
        co_await pullAppStorePageAsync(cancellation);
        co_return;
    case Mode::keywords:
        co_await refreshSelectedKeywordsAsync(*selected, force, cancellation);
        co_return;
    }
}

QCoro::Task<void> AppModel::refreshSelectedKeywordsAsync(TrackedApp app, bool force, Cancellation cancellation)
{
    RequestBatch batch(joinBatches());
    try {
        co_await refreshSelectedKeywordsInBatch(std::move(app), force, &batch, cancellation);
    } catch (...) {
        presentInBatch(&batch, std::current_exception());
    }
    if (!cancellation.isCancelled()) {
        endBatch(batch);
    }
}

QCoro::Task<void> AppModel::refreshSelectedKeywordsInBatch(TrackedApp app, bool force, RequestBatch *batch,
                                                           Cancellation cancellation)
{
    const Mode mode = Mode::keywords;
    const auto stillShown = [&] { return m_mode == mode && m_selectedAppID && *m_selectedAppID == app.id; };
    const QList<TrackedKeyword> keywords = m_keywords;
    for (const auto &keyword : keywords) {
        if (cancellation.isCancelled() || !stillShown()) {
            co_return;
        }
        co_await refreshKeywordInBatch(keyword, force, batch, cancellation);
    }
    if (!stillShown()) {
        co_return;
    }
    if (app.kind != TrackedAppKind::real || !app.trackID) {
        co_return;
    }
    std::optional<AppleApp> result;
    try {
        // The service looked gone during the keywords: the lookup ends the same way.
        if (batch->unreachable()) {
            std::rethrow_exception(batch->unreachable());
        }
        const auto address = *app.trackID >= 1 ? m_appleClient->lookupAddress({*app.trackID}, app.storefront.code)
                                               : std::nullopt;
        if (!address) {
            throw AppleServiceError::invalidRequest();
        }
        const SearchResponseDTO response = co_await m_appleClient->fetch(*address, false, force, cancellation);
        // No result, or a first result that is not an app: nothing to record.
        if (response.results.isEmpty()) {
            co_return;
        }
        result = response.results.first().appleApp();
        if (!result) {
            co_return;
        }
        const auto toStore = [store = m_database.get(), app, result = *result, now = m_clock->now()] {
            if (!store->hasApp(app.id)) {
                return true;
            }
            store->saveRatingSnapshot(app, app.storefront, now, result);
            return false;
        };
        // Deleted while it was looked up or waited: nothing to store and nothing to say.
        const bool deleted = co_await m_database->queued(toStore, cancellation, WriteOwner::program());
        if (deleted) {
            co_return;
        }
    } catch (...) {
        if (!appGone(app.id)) {
            presentInBatch(batch, std::current_exception());
        }
        co_return;
    }
    co_await reloadLibraryAsync(cancellation);
}

} // namespace obrel
