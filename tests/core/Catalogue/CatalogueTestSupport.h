#pragma once

#include "Catalogue/AppleResponseCache.h"

#include <QFile>
#include <QHash>

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace obrel::test {

// A fixture file under tests/data/catalogue.
inline QByteArray catalogueFixture(const char *name)
{
    QFile file(QStringLiteral(OBREL_TEST_DATA_DIR "/catalogue/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(std::string("missing fixture ") + name);
    }
    return file.readAll();
}

// One search or lookup result with the fields the client reads.
inline nlohmann::json appResult(qint64 id, const std::string &name)
{
    return {{"trackId", id}, {"trackName", name}, {"sellerName", "Seller " + std::to_string(id)},
            {"userRatingCount", id * 10}, {"averageUserRating", 4.5}, {"kind", "software"}};
}

inline QByteArray resultsBody(const nlohmann::json &results)
{
    const std::string text = nlohmann::json{{"resultCount", results.size()}, {"results", results}}.dump();
    return QByteArray(text.data(), qsizetype(text.size()));
}

} // namespace obrel::test

namespace obrel::test {

// Stand-in for the database-backed cache until the store offers one.
class MemoryResponseCache : public AppleResponseCache {
public:
    std::optional<QByteArray> cachedResponse(const QString &key, const QDateTime &now) override
    {
        const auto it = m_entries.constFind(key);
        if (it == m_entries.cend() || !(it->second > now)) {
            return std::nullopt;
        }
        return it->first;
    }
    void storeCachedResponse(const QString &key, const QByteArray &body, const QDateTime &now,
                             double lifetimeSeconds) override
    {
        m_entries.insert(key, {body, now.addMSecs(qint64(lifetimeSeconds * 1000))});
    }
    qsizetype size() const { return m_entries.size(); }
    bool contains(const QString &key) const { return m_entries.contains(key); }

private:
    QHash<QString, std::pair<QByteArray, QDateTime>> m_entries;
};

} // namespace obrel::test
