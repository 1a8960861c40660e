#include "AppModel.h"

#include "Catalogue/AppleServiceError.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "Model/Instant.h"
#include "Storage/DatabaseStore.h"

#include <SQLiteCpp/Exception.h>

namespace obrel {

namespace {
constexpr int ratingsReloadInterval = 8;

// How one rating's write ended: its failure, if any.
struct SaveOutcome {
    std::exception_ptr failure;
};

// One storefront's rating, written in its turn behind every earlier write.
// An app deleted meanwhile gets nothing, unsaid.
QCoro::Task<SaveOutcome> saveRating(DatabaseStore *store, TrackedApp app, Storefront storefront,
                                           QDateTime capturedAt, AppleApp result, Cancellation cancellation)
{
    try {
        const auto toStore = [store, app, storefront, capturedAt, result] {
            if (store->hasApp(app.id)) {
                store->saveRatingSnapshot(app, storefront, capturedAt, result);
            }
        };
        co_await store->queued(toStore, cancellation, WriteOwner::program());
    } catch (...) {
        co_return SaveOutcome{std::current_exception()};
    }
    co_return SaveOutcome{};
}

QString unsavedRatingsLead(int countries)
{
    return countries == 1 ? QStringLiteral("The rating of 1 country could not be saved")
                          : QStringLiteral("The ratings of %1 countries could not be saved").arg(countries);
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
    const auto reload = [this, appID = app.id, cancellation]() -> QCoro::Task<void> {
        try {
            auto snapshots = co_await loadRatingSnapshotsAwaited(appID, cancellation);
            if (m_selectedAppID && *m_selectedAppID == appID) {
                setRatingSnapshots(std::move(snapshots));
            }
        } catch (...) {
        }
    };

    RequestBatch batch(m_ratingBatches);
    // What was fetched is written in order while the next storefronts are
    // asked: another program's lock holds up neither the refresh nor any
    // rating, and the writes are awaited before the refresh ends.
    std::vector<QCoro::Task<SaveOutcome>> writes;
    bool stopped = false;
    for (int i = 0; i < total; ++i) {
        const Storefront &storefront = storefronts[i];
        if (cancellation.isCancelled() || m_mode != Mode::ratings || !m_selectedAppID || *m_selectedAppID != app.id) {
            stopped = true;
            break;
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
                writes.push_back(
                    saveRating(m_database.get(), app, storefront, m_clock->now(), *result, cancellation));
            }
        } catch (const CancelledError &) {
            stopped = true;
            break;
        } catch (...) {
            // This storefront only: the others are still asked, unless the
            // service looks gone, which the user hears of at once.
            batch.noteOutcome(std::current_exception());
            if (batch.unreachable()) {
                presentInBatch(&batch, batch.unreachable());
            }
        }
        setRatingRefreshProgress(RatingRefreshProgress{i + 1, total, app.id});
        if ((i + 1) % ratingsReloadInterval == 0) {
            co_await reload();
        }
    }
    if (stopped) {
        setRatingRefreshProgress(std::nullopt);
    }

    // Only a lock that outlasted the wait (or another storage failure) costs
    // ratings: said once, with how many.
    QList<std::exception_ptr> unsaved;
    for (auto &write : writes) {
        if (const std::exception_ptr failure = (co_await std::move(write)).failure) {
            if (isStorageFailure(failure)) {
                unsaved.append(failure);
            }
        }
    }
    if (cancellation.isCancelled()) {
        setRatingRefreshProgress(std::nullopt);
        co_return;
    }
    if (!unsaved.isEmpty()) {
        try {
            std::rethrow_exception(unsaved.first());
        } catch (const std::exception &error) {
            if (const auto told = storageFailure(error, unsavedRatingsLead(int(unsaved.size())))) {
                presentInBatch(&batch, std::make_exception_ptr(*told));
            } else {
                presentInBatch(&batch, unsaved.first());
            }
        }
    }
    endBatch(batch);
    if (stopped) {
        co_return;
    }
    co_await reload();
    setRatingRefreshProgress(std::nullopt);
}

QCoro::Task<QList<RatingSnapshot>> AppModel::loadRatingSnapshotsAwaited(QUuid appID, Cancellation cancellation)
{
    auto read = [store = m_database.get(), appID] { return store->loadRatingSnapshots(appID); };
    co_return co_await m_database->awaitedRead(std::move(read), std::move(cancellation));
}

} // namespace obrel
