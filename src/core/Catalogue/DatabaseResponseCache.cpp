#include "DatabaseResponseCache.h"

#include "Storage/DatabaseStore.h"

namespace obrel {

std::optional<QByteArray> DatabaseResponseCache::cachedResponse(const QString &key, const QDateTime &now)
{
    return m_store.cachedResponse(key, now);
}

void DatabaseResponseCache::storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                                                double lifetimeSeconds)
{
    m_store.storeCachedResponse(key, body, now, lifetimeSeconds);
}

} // namespace obrel
