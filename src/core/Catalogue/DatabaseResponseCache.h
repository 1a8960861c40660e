#pragma once

#include "AppleResponseCache.h"
#include "Platform/Cancellation.h"

namespace obrel {

class DatabaseStore;

// The response cache in the database store's apple_cache table.
class DatabaseResponseCache final : public AppleResponseCache {
public:
    explicit DatabaseResponseCache(DatabaseStore &store) : m_store(store) {}
    // A response still waiting to be kept goes with the cache: its owner
    // may end long before the store's queue does.
    ~DatabaseResponseCache() override { m_lifetime.cancel(); }
    DatabaseResponseCache(const DatabaseResponseCache &) = delete;
    DatabaseResponseCache &operator=(const DatabaseResponseCache &) = delete;

    std::optional<QByteArray> cachedResponse(const QString &key, const QDateTime &now) override;
    void storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                             double lifetimeSeconds) override;

private:
    DatabaseStore &m_store;
    Cancellation m_lifetime;
};

} // namespace obrel
