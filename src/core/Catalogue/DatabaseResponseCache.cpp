#include "DatabaseResponseCache.h"

#include "Platform/StorageFailure.h"
#include "Storage/DatabaseStore.h"

namespace obrel {

std::optional<QByteArray> DatabaseResponseCache::cachedResponse(const QString &key, const QDateTime &now)
{
    return m_store.cachedResponse(key, now);
}

void DatabaseResponseCache::storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                                                double lifetimeSeconds)
{
    try {
        m_store.storeCachedResponse(key, body, now, lifetimeSeconds);
    } catch (const std::exception &error) {
        // The cache only saves a request: the answer in hand is good without
        // it, and waiting out another program's lock here would hold up what
        // the answer is for.
        if (!isDatabaseLocked(error)) {
            throw;
        }
    }
}

} // namespace obrel
