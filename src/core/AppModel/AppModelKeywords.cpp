#include "AppModel.h"

#include "AppModel/AppModelStoreSteps.h"
#include "Catalogue/AppleServiceError.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "Catalogue/LiveKeywordOpportunityChartProvider.h"
#include "Platform/WhenAll.h"
#include "Storage/DatabaseStore.h"

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace obrel {

namespace {

constexpr qsizetype maximumKeywordPieces = 100;
constexpr qint64 rankingSearchLimit = 200;
constexpr qsizetype scoredResults = 25;
constexpr qint64 staleAfterMilliseconds = 86'400'000;

// The instant a rate-limited request may be retried. The service's
// Retry-After can be any number, so the wait is kept within what an instant
// can hold (and what the store writes: a four-digit year).
std::optional<QDateTime> retryInstant(const QDateTime &now, std::optional<double> retryAfterSeconds)
{
    if (!retryAfterSeconds) {
        return std::nullopt;
    }
    static const QDateTime latest(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    const double seconds = *retryAfterSeconds;
    if (std::isnan(seconds) || seconds <= 0) {
        return now;
    }
    const qint64 room = now.msecsTo(latest);
    const double milliseconds = seconds * 1000.0;
    if (!(milliseconds < double(room))) {
        return latest;
    }
    return now.addMSecs(qint64(std::llround(milliseconds)));
}

} // namespace

void AppModel::setRefreshState(const QUuid &keywordID, RefreshState state)
{
    const RefreshState::Case kind = state.kind();
    if (kind == RefreshState::Case::failed) {
        m_failedKeywordRefreshes.insert(keywordID);
    } else if (kind == RefreshState::Case::succeeded) {
        m_failedKeywordRefreshes.remove(keywordID);
    } else if ((kind == RefreshState::Case::queued || kind == RefreshState::Case::refreshing)
               && !isRefreshingKeywords()) {
        // A refresh of its own, with nothing else under way.
        startRefreshRun();
    }
    m_refreshStates.insert(keywordID, std::move(state));
    Q_EMIT refreshStatesChanged();
    Q_EMIT refreshStateChanged(keywordID);
}

QCoro::Task<int> AppModel::addKeywordsAsync(QString text, std::optional<Storefront> storefront,
                                            Cancellation cancellation, std::shared_ptr<QString> failure)
{
    const auto app = selectedApp();
    if (!app) {
        co_return 0;
    }
    const QStringList pieces = text.split(QLatin1Char(','), Qt::KeepEmptyParts);
    if (pieces.size() > maximumKeywordPieces) {
        setErrorMessage(QStringLiteral("Add at most 100 comma-separated keywords at a time."));
        co_return 0;
    }
    const Storefront target = storefront.value_or(app->storefront);
    const QUuid appID = app->id;

    // What the app had is read as the keywords go in: the list shown by then
    // may be another app's.
    struct Inserted {
        QSet<QUuid> known;
        int stored = 0;
        bool deleted = false;
    };
    Inserted inserted;
    try {
        const auto toStore = [store = m_database.get(), pieces, appID, target, now = m_clock->now()] {
            Inserted result;
            if (!store->hasApp(appID)) {
                result.deleted = true;
                return result;
            }
            for (const auto &id : store->keywordIDs(appID)) {
                result.known.insert(id);
            }
            result.stored = store->insertKeywords(pieces, appID, target, now);
            return result;
        };
        inserted = co_await m_database->queued(
            toStore, cancellation, WriteOwner::userChange(QStringLiteral("the keywords ") + quotedName(text)));
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        presentChange(QStringLiteral("the keywords ") + quotedName(text), std::current_exception());
        if (failure) {
            *failure = errorDescription(std::current_exception());
        }
        co_return 0;
    }
    // Deleted while its keywords waited: nothing was stored, nothing to say.
    if (inserted.deleted) {
        co_return 0;
    }
    const QSet<QUuid> &known = inserted.known;
    QList<TrackedKeyword> reloaded;
    try {
        reloaded = co_await loadKeywordsAwaited(appID, cancellation);
    } catch (const CancelledError &) {
        throw;
    } catch (...) {
        present(std::current_exception());
        co_return 0;
    }
    // The list shows the selected app's keywords only.
    if (isSelectedApp(appID)) {
        setKeywords(reloaded);
    }

    QList<TrackedKeyword> added;
    for (const auto &keyword : reloaded) {
        if (!known.contains(keyword.id)) {
            added.append(keyword);
        }
    }
    if (!added.isEmpty() && !m_destroying) {
        if (!isRefreshingKeywords()) {
            startRefreshRun();
        }
        for (const auto &keyword : added) {
            m_refreshStates.insert(keyword.id, RefreshState::queued());
        }
        Q_EMIT refreshStatesChanged();
        for (const auto &keyword : added) {
            Q_EMIT refreshStateChanged(keyword.id);
        }
        // Not one of the model's working tasks: nothing cancels it but the
        // model's end.
        auto task = TaskHandle::create();
        keep(task);
        task->run([this, added](Cancellation cancellation) { return refreshNewKeywordsAsync(added, cancellation); });
    }
    co_return inserted.stored;
}

bool AppModel::isRefreshingKeywords() const
{
    return m_batches->running > 0
           || std::any_of(m_refreshStates.cbegin(), m_refreshStates.cend(), [](const RefreshState &state) {
                  return state.kind() == RefreshState::Case::queued || state.kind() == RefreshState::Case::refreshing;
              });
}

void AppModel::startRefreshRun()
{
    m_failedKeywordRefreshes.clear();
    // The App Store found not answering stays so until an attempt is
    // answered: a run whose first search waits for the search budget (spent
    // by the attempts that found it silent) says it from its start, not a
    // budget's wait and a time-out later. With the budget free, the first
    // attempt goes at once and its answer clears it.
}

std::shared_ptr<RequestBatch::Shared> AppModel::joinBatches()
{
    if (m_batches->running == 0) {
        startRefreshRun();
    }
    return m_batches;
}

QCoro::Task<void> AppModel::refreshNewKeywordsAsync(QList<TrackedKeyword> keywords, Cancellation cancellation)
{
    RequestBatch batch(joinBatches());
    for (const auto &keyword : keywords) {
        if (cancellation.isCancelled()) {
            break;
        }
        co_await refreshKeywordInBatch(keyword, true, &batch, cancellation);
    }
    // A cancelled batch ends unsaid: the model may be gone with it.
    if (!cancellation.isCancelled()) {
        endBatch(batch);
    }
}

void AppModel::endKeywordSearches(const std::function<bool(const KeywordSearch &)> &matches)
{
    // A copy: an ended search may take itself off the list at once.
    const QList<KeywordSearch> searches = m_keywordSearches;
    for (const auto &entry : searches) {
        if (matches(entry)) {
            entry.search.cancel();
        }
    }
}

void AppModel::removeRefreshStates(const QList<QUuid> &keywordIDs)
{
    QList<QUuid> removed;
    for (const auto &id : keywordIDs) {
        m_failedKeywordRefreshes.remove(id);
        if (m_refreshStates.remove(id) > 0) {
            removed.append(id);
        }
    }
    if (removed.isEmpty()) {
        return;
    }
    Q_EMIT refreshStatesChanged();
    for (const auto &id : removed) {
        Q_EMIT refreshStateChanged(id);
    }
}

QCoro::Task<void> AppModel::refreshKeywordAsync(TrackedKeyword keyword, bool bypassCache, Cancellation cancellation)
{
    // A batch of one: a silent App Store is said at its first time-out.
    RequestBatch batch(joinBatches());
    co_await refreshKeywordInBatch(std::move(keyword), bypassCache, &batch, cancellation);
    if (!cancellation.isCancelled()) {
        endBatch(batch);
    }
}

QCoro::Task<void> AppModel::refreshKeywordInBatch(TrackedKeyword keyword, bool bypassCache, RequestBatch *batch,
                                                  Cancellation cancellation)
{
    std::optional<TrackedApp> app;
    for (const auto &candidate : m_apps) {
        if (candidate.id == keyword.appID) {
            app = candidate;
            break;
        }
    }
    // Deleted before its turn (alone or with its app): not searched, not shown.
    if (keywordGone(keyword.id)) {
        removeRefreshStates({keyword.id});
        co_return;
    }
    if (!app) {
        // Nothing will refresh it now: it does not stay queued.
        if (m_refreshStates.value(keyword.id).kind() == RefreshState::Case::queued) {
            setRefreshState(keyword.id, RefreshState::idle());
        }
        co_return;
    }
    setRefreshState(keyword.id, RefreshState::refreshing());
    std::exception_ptr failure;
    try {
        if (batch && batch->unreachable()) {
            std::rethrow_exception(batch->unreachable());
        }
        // Deleting the keyword or its app ends the search, also while it still
        // waits for the search budget: nothing is sent for it then.
        const Cancellation search = cancellation.child();
        m_keywordSearches.append({keyword.id, app->id, search});
        QList<AppleApp> results;
        std::exception_ptr searchFailure;
        try {
            results = co_await m_appleClient->searchWithFallback(keyword.text, keyword.storefront.code, app->platform,
                                                                 rankingSearchLimit, bypassCache, search);
        } catch (...) {
            searchFailure = std::current_exception();
        }
        m_keywordSearches.removeIf([&](const KeywordSearch &entry) { return entry.search.state() == search.state(); });
        if (searchFailure) {
            std::rethrow_exception(searchFailure);
        }
        if (batch) {
            batch->noteOutcome(nullptr);
        }
        // Deleted while it was searched: nothing to store and nothing to say.
        if (keywordGone(keyword.id)) {
            removeRefreshStates({keyword.id});
            co_return;
        }
        const KeywordMetrics metrics = m_metricsCalculator.calculate(keyword.text, results.mid(0, scoredResults));
        std::optional<int> position;
        if (app->trackID) {
            const auto found = std::find_if(results.cbegin(), results.cend(),
                                            [&](const AppleApp &result) { return result.trackID == *app->trackID; });
            if (found != results.cend()) {
                position = int(found - results.cbegin()) + 1;
            }
        }
        const auto toStore = [store = m_database.get(), keywordID = keyword.id, metrics, position,
                              results]() -> std::optional<KeywordSnapshot> {
            if (!store->hasKeyword(keywordID)) {
                return std::nullopt;
            }
            return store->saveKeywordSnapshot(keywordID, metrics, position, results);
        };
        // Stored only while the keyword still is, when its turn comes.
        const std::optional<KeywordSnapshot> snapshot = co_await m_database->queued(
            toStore, cancellation, WriteOwner::program());
        if (!snapshot) {
            removeRefreshStates({keyword.id});
            co_return;
        }
        setRefreshState(keyword.id, RefreshState::succeeded(m_clock->now()));
        if (m_selectedAppID && *m_selectedAppID == app->id) {
            applyKeywordSnapshot(keyword.id, *snapshot);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        co_return;
    }
    if (keywordGone(keyword.id)) {
        removeRefreshStates({keyword.id});
        co_return;
    }
    if (batch) {
        batch->noteOutcome(failure);
    }
    try {
        std::rethrow_exception(failure);
    } catch (const AppleServiceError &error) {
        if (error.errorCase() == AppleServiceError::Case::RateLimited) {
            setRefreshState(keyword.id, RefreshState::rateLimited(retryInstant(m_clock->now(), error.retryAfter())));
        } else {
            setRefreshState(keyword.id, RefreshState::failed(error.message()));
        }
        presentInBatch(batch, failure);
    } catch (const CancelledError &) {
        setRefreshState(keyword.id, RefreshState::idle());
    } catch (const std::exception &error) {
        setRefreshState(keyword.id, RefreshState::failed(errorDescription(error)));
        presentInBatch(batch, failure);
    }
}

void AppModel::applyKeywordSnapshot(const QUuid &keywordID, const KeywordSnapshot &snapshot)
{
    const auto &keywords = std::as_const(m_keywords);
    const auto found = std::find_if(keywords.cbegin(), keywords.cend(),
                                    [&](const TrackedKeyword &keyword) { return keyword.id == keywordID; });
    if (found == keywords.cend()) {
        return;
    }
    // The list is shared with the views: the first snapshot of a turn copies
    // it, the others of the same turn write into that copy.
    TrackedKeyword &keyword = m_keywords[found - keywords.cbegin()];
    keyword.latestSnapshot = snapshot;
    keyword.updatedAt = snapshot.capturedAt;
    Q_EMIT keywordUpdated(keywordID);
    // A zero timer fires once the posted work of this turn is done, however
    // many results it delivered.
    if (!std::exchange(m_keywordsChangeDue, true)) {
        QTimer::singleShot(0, this, [this] {
            if (std::exchange(m_keywordsChangeDue, false)) {
                Q_EMIT keywordsChanged();
            }
        });
    }
}

QCoro::Task<SaveResult> AppModel::updateKeywordNotesAsync(TrackedKeyword keyword, QString notes,
                                                          Cancellation cancellation)
{
    const auto toStore = [store = m_database.get(), keywordID = keyword.id, notes] {
        store->updateKeywordNotes(keywordID, notes);
    };
    const SaveResult result = co_await storeChange(toStore, cancellation,
                                                   QStringLiteral("the notes of ") + quotedName(keyword.text));
    if (!result.stored() || m_destroying) {
        co_return result;
    }
    // The save ends once stored; the list is read again after it, off the
    // window's thread. Not one of the model's working tasks: nothing cancels
    // it but the model's end.
    auto task = TaskHandle::create();
    keep(task);
    task->run([this, appID = keyword.appID](Cancellation reload) { return rereadKeywordsAsync(appID, reload); });
    co_return result;
}

QCoro::Task<void> AppModel::rereadKeywordsAsync(QUuid appID, Cancellation cancellation)
{
    try {
        auto keywords = co_await loadKeywordsAwaited(appID, cancellation);
        // The list shows the selected app's keywords only.
        if (isSelectedApp(appID)) {
            setKeywords(std::move(keywords));
        }
    } catch (const CancelledError &) {
    } catch (...) {
        present(std::current_exception());
    }
}

QCoro::Task<void> AppModel::deleteKeywordsAsync(QList<QUuid> keywordIDs, Cancellation cancellation)
{
    if (!keywordIDs.isEmpty()) {
        QStringList texts;
        for (const TrackedKeyword &keyword : std::as_const(m_keywords)) {
            if (keywordIDs.contains(keyword.id)) {
                texts.append(keyword.text);
            }
        }
        const QString change = texts.isEmpty() ? QStringLiteral("the deletion of keywords")
                                               : QStringLiteral("the deletion of the keywords ") +
                                                     quotedName(texts.join(QStringLiteral(", ")));
        const auto toStore = [store = m_database.get(), keywordIDs] { store->deleteKeyword(keywordIDs); };
        if (!co_await storeWrite(toStore, cancellation,
                                 WriteOwner::userChange(change))) {
            co_return;
        }
        const QSet<QUuid> deleted(keywordIDs.cbegin(), keywordIDs.cend());
        endKeywordSearches([&](const KeywordSearch &entry) { return deleted.contains(entry.keywordID); });
    }
    co_await loadWorkspaceAsync(cancellation);
}

// Automatic refresh.

void AppModel::startAutomaticRefresh()
{
    if (m_destroying) {
        return;
    }
    if (m_automaticRefreshTask) {
        m_automaticRefreshTask->cancel();
    }
    // The field holds the handle before the pass can run.
    auto task = TaskHandle::create();
    m_automaticRefreshTask = task;
    task->run([self = QPointer<AppModel>(this)](Cancellation cancellation) -> QCoro::Task<void> {
        if (!self) {
            return []() -> QCoro::Task<void> { co_return; }();
        }
        return self->refreshStaleKeywordsAsync(cancellation);
    });
}

QCoro::Task<void> AppModel::refreshStaleKeywordsAsync(Cancellation cancellation)
{
    RequestBatch batch(joinBatches());
    co_await refreshStaleKeywordsInBatch(&batch, cancellation);
    if (!cancellation.isCancelled()) {
        endBatch(batch);
    }
}

QCoro::Task<void> AppModel::refreshStaleKeywordsInBatch(RequestBatch *batch, Cancellation cancellation)
{
    const QList<TrackedApp> apps = m_apps;
    for (const auto &app : apps) {
        if (app.kind == TrackedAppKind::temporary) {
            continue;
        }
        // Read and sorted out off the window's thread, app by app: a large
        // library never holds the window still, stale or not.
        auto readStale = [store = m_database.get(), appID = app.id, now = m_clock->now()] {
            QList<TrackedKeyword> keywords = store->loadKeywords(appID);
            keywords.removeIf([&](const TrackedKeyword &keyword) {
                return keyword.latestSnapshot && keyword.latestSnapshot->capturedAt.msecsTo(now) < staleAfterMilliseconds;
            });
            return keywords;
        };
        QList<TrackedKeyword> stale;
        try {
            stale = co_await m_database->awaitedRead(std::move(readStale), cancellation);
        } catch (const CancelledError &) {
            co_return;
        } catch (...) {
            // Skipped silently: the next pass tries again.
        }
        for (const auto &keyword : stale) {
            if (cancellation.isCancelled()) {
                co_return;
            }
            co_await refreshKeywordInBatch(keyword, false, batch, cancellation);
        }
    }
}

QCoro::Task<QList<TrackedKeyword>> AppModel::loadKeywordsAwaited(QUuid appID, Cancellation cancellation)
{
    auto read = [store = m_database.get(), appID] { return store->loadKeywords(appID); };
    co_return co_await m_database->awaitedRead(std::move(read), std::move(cancellation));
}

// Keyword opportunity discovery.

namespace {

constexpr qint64 chartKeywordLimit = 10;
constexpr qsizetype candidateLimit = 10;
constexpr qint64 candidateSearchLimit = 25;
constexpr qsizetype batchSize = 2;
constexpr Duration discoveryDebounce{300};

struct Measurement {
    QString keyword;
    std::optional<KeywordMetrics> metrics;
    std::optional<QString> error;
};

QCoro::Task<Measurement> measureCandidate(LiveAppleStoreClient *client, const KeywordMetricsCalculator *calculator,
                                          QString keyword, QString country, ApplePlatform platform,
                                          Cancellation cancellation)
{
    Measurement measurement{keyword, std::nullopt, std::nullopt};
    try {
        const QList<AppleApp> results =
            co_await client->searchWithFallback(keyword, country, platform, candidateSearchLimit, false, cancellation);
        measurement.metrics = calculator->calculate(keyword, results.mid(0, scoredResults));
    } catch (const std::exception &error) {
        measurement.error = errorDescription(error);
    }
    co_return measurement;
}

} // namespace

QCoro::Task<void> AppModel::discoverKeywordOpportunitiesAsync(AppStoreKeywordCategory category,
                                                              Cancellation cancellation)
{
    const auto selected = selectedApp();
    if (!selected) {
        co_return;
    }
    const TrackedApp app = *selected;
    const QUuid requestID = QUuid::createUuid();
    m_keywordOpportunityRequestID = requestID;

    const auto requestCurrent = [&] { return m_keywordOpportunityRequestID == requestID; };
    const auto selectionCurrent = [&] { return m_selectedAppID && *m_selectedAppID == app.id; };
    // The cancellation rule: only the latest run turns its flag off.
    const auto endCancelled = [&] {
        if (requestCurrent()) {
            setIsDiscoveringKeywordOpportunities(false);
        }
    };
    // The failure rule of the chart request and the category search.
    const auto endFailed = [&](const std::exception &error) {
        if (requestCurrent()) {
            setKeywordOpportunityError(errorDescription(error));
            setIsDiscoveringKeywordOpportunities(false);
        }
    };

    try {
        co_await m_clock->sleep(discoveryDebounce, cancellation);
    } catch (const CancelledError &) {
        co_return;
    }
    if (!requestCurrent() || !selectionCurrent()) {
        co_return;
    }
    setKeywordOpportunities({});
    setKeywordOpportunityError(std::nullopt);
    setIsDiscoveringKeywordOpportunities(true);

    QStringList chart;
    try {
        chart = co_await m_keywordOpportunityProvider->chartKeywords(app.storefront, category, chartKeywordLimit,
                                                                     cancellation);
    } catch (const CancelledError &) {
        endCancelled();
        co_return;
    } catch (const std::exception &error) {
        endFailed(error);
        co_return;
    }
    if (!requestCurrent()) {
        co_return;
    }
    if (!selectionCurrent()) {
        setIsDiscoveringKeywordOpportunities(false);
        co_return;
    }

    QStringList candidates = chart;
    if (chart.isEmpty() && category.id) {
        QList<AppleApp> results;
        try {
            results = co_await m_appleClient->search(category.name, app.storefront.code, app.platform,
                                                     candidateSearchLimit, false, cancellation);
        } catch (const CancelledError &) {
            endCancelled();
            co_return;
        } catch (const std::exception &error) {
            endFailed(error);
            co_return;
        }
        if (!requestCurrent()) {
            co_return;
        }
        if (!selectionCurrent()) {
            setIsDiscoveringKeywordOpportunities(false);
            co_return;
        }
        // Each candidate is measured and merged by its text, so two apps that
        // clean to the same text (or to nothing) would share one result and
        // leave an entry unscored: keep each text once, and none empty.
        QSet<QString> seen;
        for (const auto &result : results) {
            if (!result.primaryGenreID || *result.primaryGenreID != *category.id) {
                continue;
            }
            const QString cleaned = LiveKeywordOpportunityChartProvider::cleanChartName(result.name);
            const QString key = LiveKeywordOpportunityChartProvider::keywordKey(cleaned);
            if (key.isEmpty() || seen.contains(key)) {
                continue;
            }
            seen.insert(key);
            candidates.append(cleaned);
        }
    }
    if (candidates.size() > candidateLimit) {
        candidates.resize(candidateLimit);
    }

    QList<KeywordOpportunity> opportunities;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        opportunities.append(KeywordOpportunity{candidates[i], qint64(i + 1), std::nullopt, std::nullopt});
    }
    // Answered after all: a silence said meanwhile is over.
    setKeywordOpportunityError(std::nullopt);
    setKeywordOpportunities(opportunities);
    if (candidates.isEmpty()) {
        setIsDiscoveringKeywordOpportunities(false);
        co_return;
    }
    if (cancellation.isCancelled()) {
        endCancelled();
        co_return;
    }

    for (qsizetype start = 0; start < candidates.size(); start += batchSize) {
        std::vector<QCoro::Task<Measurement>> batch;
        for (qsizetype i = start; i < std::min(start + batchSize, candidates.size()); ++i) {
            batch.push_back(measureCandidate(m_appleClient.get(), &m_metricsCalculator, candidates[i],
                                             app.storefront.code, app.platform, cancellation));
        }
        const std::vector<Measurement> measured = co_await whenAll(std::move(batch));
        if (cancellation.isCancelled()) {
            endCancelled();
            co_return;
        }
        if (!requestCurrent()) {
            co_return;
        }
        if (!selectionCurrent()) {
            setIsDiscoveringKeywordOpportunities(false);
            co_return;
        }
        for (const auto &measurement : measured) {
            for (auto &entry : m_keywordOpportunities) {
                if (entry.keyword == measurement.keyword) {
                    entry.metrics = measurement.metrics;
                    Q_EMIT keywordOpportunitiesChanged();
                    entry.error = measurement.error;
                    Q_EMIT keywordOpportunitiesChanged();
                    break;
                }
            }
        }
    }
    if (requestCurrent()) {
        setIsDiscoveringKeywordOpportunities(false);
    }
}

} // namespace obrel
