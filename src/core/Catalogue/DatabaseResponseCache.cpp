#include "DatabaseResponseCache.h"

#include "Storage/DatabaseStore.h"

namespace obrel {

std::optional<QByteArray> DatabaseResponseCache::cachedResponse(const QString &key, const QDateTime &now)
{
    return m_store.cachedResponse(key, now);
}

namespace {
// Kept behind the writes before it and never awaited: the cache only saves a
// request, so the answer in hand does not wait for it, and a failure to keep
// it (another program's lock outlasting the wait, say) is nobody's concern.
QCoro::Task<void> keepQuietly(DatabaseStore *store, QString key, QByteArray body, QDateTime now, double lifetimeSeconds,
                              Cancellation lifetime)
{
    try {
        const auto toStore = [store, key, body, now, lifetimeSeconds] {
            store->storeCachedResponse(key, body, now, lifetimeSeconds);
        };
        co_await store->queued(toStore, lifetime,
                               WriteOwner::program());
    } catch (...) {
    }
}
} // namespace

void DatabaseResponseCache::storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                                                double lifetimeSeconds)
{
    keepQuietly(&m_store, key, body, now, lifetimeSeconds, m_lifetime);
}

} // namespace obrel
