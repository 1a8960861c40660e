#pragma once

#include "AppleResponseCache.h"

namespace obrel {

class DatabaseStore;

// The response cache in the database store's apple_cache table.
class DatabaseResponseCache final : public AppleResponseCache {
public:
    explicit DatabaseResponseCache(DatabaseStore &store) : m_store(store) {}

    std::optional<QByteArray> cachedResponse(const QString &key, const QDateTime &now) override;
    void storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                             double lifetimeSeconds) override;

private:
    DatabaseStore &m_store;
};

} // namespace obrel
