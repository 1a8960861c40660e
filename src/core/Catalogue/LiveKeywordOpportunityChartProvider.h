#pragma once

#include "AppStoreKeywordCategory.h"
#include "AppleResponseCache.h"

#include "Model/Storefront.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"

#include <QByteArrayView>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace obrel {

class DatabaseStore;

// A source of candidate keywords from the App Store's top-free charts.
class KeywordOpportunityChartProviding {
public:
    virtual ~KeywordOpportunityChartProviding() = default;
    virtual QCoro::Task<QStringList> chartKeywords(Storefront storefront, AppStoreKeywordCategory category,
                                                   qint64 limit, Cancellation cancellation = {}) = 0;
};

// Reads the top-free chart feed of a storefront (all categories or one), keeps
// a decodable answer for an hour in the response cache, and turns the app
// names into unique candidate keywords in chart order. No pacing, no retries.
class LiveKeywordOpportunityChartProvider final : public KeywordOpportunityChartProviding {
public:
    LiveKeywordOpportunityChartProvider(AppleResponseCache &cache, HttpTransport &transport = HttpTransport::shared(),
                                        Clock &clock = SystemClock::shared(), QUrl serviceBaseUrl = {});

    // Caches in the store's response cache.
    explicit LiveKeywordOpportunityChartProvider(DatabaseStore &store, HttpTransport &transport = HttpTransport::shared(),
                                                 Clock &clock = SystemClock::shared(), QUrl serviceBaseUrl = {});
    ~LiveKeywordOpportunityChartProvider() override;

    // At most max(1, limit) keywords; fails with KeywordOpportunityError, the
    // transport's error, JsonDecodeError or the cache's error.
    QCoro::Task<QStringList> chartKeywords(Storefront storefront, AppStoreKeywordCategory category, qint64 limit,
                                           Cancellation cancellation = {}) override;

    std::optional<QUrl> chartURL(const QString &storefrontCode, std::optional<qint64> genreID) const;

    // Throws KeywordOpportunityError(InvalidResponse) when the body is not a
    // chart feed: the user reads that sentence, not the decoder's.
    static QStringList parseChartKeywords(QByteArrayView body, qint64 limit);
    // The text an app name contributes: before the first separator, without
    // trade mark signs, trimmed, lower-cased (possibly empty).
    static QString cleanChartName(const QString &name);
    // Trimmed, white-space runs collapsed to one space, lower-cased.
    static QString keywordKey(const QString &keyword);

private:
    // Uses `borrowedCache` when given, else the owned one.
    LiveKeywordOpportunityChartProvider(std::unique_ptr<AppleResponseCache> ownedCache, AppleResponseCache *borrowedCache,
        HttpTransport &transport, Clock &clock, QUrl serviceBaseUrl);

    std::unique_ptr<AppleResponseCache> m_ownedCache;
    AppleResponseCache &m_cache;
    HttpTransport &m_transport;
    Clock &m_clock;
    QUrl m_serviceBaseUrl;
};

} // namespace obrel
