#include "AppModel.h"

#include "Catalogue/AppleServiceError.h"
#include "Model/Instant.h"

#include <SQLiteCpp/Exception.h>

namespace obrel {

namespace {
constexpr int ratingsReloadInterval = 8;

// A rating that was fetched but could not be stored: never skipped unsaid.
bool isStoreFailure(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SQLite::Exception &) {
        return true;
    } catch (const DatabaseStore::ReplacedError &) {
        return true;
    } catch (...) {
        return false;
    }
}
} // namespace

bool AppModel::isRefreshingRatingsOfAnotherApp() const
{
    return m_ratingRefreshProgress && !isSelectedApp(m_ratingRefreshProgress->appID);
}

QCoro::Task<void> AppModel::refreshRatingsAsync(bool force, Cancellation cancellation)
{
    if (m_ratingRefreshProgress) {
        co_return;
    }
    const auto selected = selectedApp();
    if (!selected || selected->kind == TrackedAppKind::temporary || !selected->trackID) {
        co_return;
    }
    const TrackedApp app = *selected;
    const QString today = dayKey(m_clock->now());
    QSet<QString> done;
    for (const auto &snapshot : m_ratingSnapshots) {
        if (snapshot.snapshotDay == today) {
            done.insert(snapshot.storefront.code);
        }
    }
    QList<Storefront> storefronts;
    for (const auto &storefront : Storefront::all()) {
        if (force || !done.contains(storefront.code)) {
            storefronts.append(storefront);
        }
    }
    const int total = int(storefronts.size());
    if (total == 0) {
        co_return;
    }
    setRatingRefreshProgress(RatingRefreshProgress{0, total, app.id});

    // Reloads publish only while the app is still the selected one.
    const auto reload = [&] {
        try {
            auto snapshots = m_database->loadRatingSnapshots(app.id);
            if (m_selectedAppID && *m_selectedAppID == app.id) {
                setRatingSnapshots(std::move(snapshots));
            }
        } catch (...) {
        }
    };

    RequestBatch batch;
    for (int i = 0; i < total; ++i) {
        const Storefront &storefront = storefronts[i];
        if (cancellation.isCancelled() || m_mode != Mode::ratings || !m_selectedAppID || *m_selectedAppID != app.id) {
            setRatingRefreshProgress(std::nullopt);
            co_return;
        }
        try {
            // Once the service looks gone, the storefronts left end with that failure.
            if (batch.unreachable()) {
                std::rethrow_exception(batch.unreachable());
            }
            const auto address = *app.trackID >= 1 ? m_appleClient->lookupAddress({*app.trackID}, storefront.code)
                                                   : std::nullopt;
            if (!address) {
                throw AppleServiceError::invalidRequest();
            }
            const SearchResponseDTO response = co_await m_appleClient->fetch(*address, false, force, cancellation);
            batch.noteOutcome(nullptr);
            const auto result = response.results.isEmpty() ? std::nullopt : response.results.first().appleApp();
            if (result) {
                co_await m_database->queued([&] { m_database->saveRatingSnapshot(app, storefront, m_clock->now(), *result); }, cancellation);
            }
        } catch (const CancelledError &) {
            setRatingRefreshProgress(std::nullopt);
            co_return;
        } catch (...) {
            // This storefront only: the others are still asked, unless the
            // service looks gone, which the user hears of once.
            const std::exception_ptr failure = std::current_exception();
            const bool wasReachable = !batch.unreachable();
            batch.noteOutcome(failure);
            if (wasReachable && batch.unreachable()) {
                presentOnce(&batch, batch.unreachable());
            } else if (isStoreFailure(failure)) {
                presentOnce(&batch, failure);
            }
        }
        setRatingRefreshProgress(RatingRefreshProgress{i + 1, total, app.id});
        if ((i + 1) % ratingsReloadInterval == 0) {
            reload();
        }
    }
    reload();
    setRatingRefreshProgress(std::nullopt);
}

} // namespace obrel
