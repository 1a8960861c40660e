#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

namespace obrel {

// Where the catalogue client and the chart provider keep raw replies, keyed
// by the request address. Synchronous, like the database store behind it;
// failures are thrown.
class AppleResponseCache {
public:
    virtual ~AppleResponseCache() = default;

    // The body stored under `key` when its expiry lies after `now`.
    virtual std::optional<QByteArray> cachedResponse(const QString &key, const QDateTime &now) = 0;
    // Inserts or replaces the entry: expiry `now` + `lifetimeSeconds`.
    virtual void storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                                     double lifetimeSeconds) = 0;
};

} // namespace obrel
