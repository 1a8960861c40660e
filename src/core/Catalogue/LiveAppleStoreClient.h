#pragma once

#include "AppleRequestLimiter.h"
#include "AppleResponseCache.h"
#include "SearchResponseDTO.h"

#include "Model/AppleApp.h"
#include "Model/ApplePlatform.h"
#include "Platform/Cancellation.h"
#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"
#include "Platform/WorkerPool.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace obrel {

class DatabaseStore;

// Client of the public App Store search and lookup services and the web
// search page. Keeps no mutable state of its own beyond its limiter;
// concurrent calls meet only in the limiter, the cache and the transport.
class LiveAppleStoreClient {
public:
    LiveAppleStoreClient(AppleResponseCache &cache, HttpTransport &transport = HttpTransport::shared(),
                         Clock &clock = SystemClock::shared(), QUrl serviceBaseUrl = {}, QUrl webBaseUrl = {});
    // Caches in the store's response cache.
    explicit LiveAppleStoreClient(DatabaseStore &store, HttpTransport &transport = HttpTransport::shared(),
                                  Clock &clock = SystemClock::shared(), QUrl serviceBaseUrl = {}, QUrl webBaseUrl = {});
    ~LiveAppleStoreClient();
    LiveAppleStoreClient(const LiveAppleStoreClient &) = delete;
    LiveAppleStoreClient &operator=(const LiveAppleStoreClient &) = delete;

    // The host of search, lookup and the chart feed; the host of app pages.
    const QUrl &serviceBaseUrl() const { return m_serviceBaseUrl; }
    const QUrl &webBaseUrl() const { return m_webBaseUrl; }

    // The one request path of the JSON services: cache (unless bypassed),
    // pacing of searches, up to three attempts, 24-hour cache write.
    QCoro::Task<SearchResponseDTO> fetch(QUrl url, bool isSearch, bool bypassCache, Cancellation cancellation = {});

    // The App Store id a text names: a plain positive id, or an app link on
    // one of the client's two hosts.
    std::optional<qint64> appID(const QString &text) const;

    // The add-app search: ids and links are looked up directly; other text is
    // a catalogue search, repeated once by developer name when it finds nothing.
    QCoro::Task<QList<AppleApp>> search(QString term, QString country, ApplePlatform platform, qint64 limit,
                                        bool bypassCache, Cancellation cancellation = {});
    // Apps by id, 50 ids per request, in the order of `ids`.
    QCoro::Task<QList<AppleApp>> lookup(QList<qint64> ids, QString country, Cancellation cancellation = {});
    // The keyword ranking search, with the web page fallback for iPhone.
    QCoro::Task<QList<AppleApp>> searchWithFallback(QString term, QString country, ApplePlatform platform,
                                                    qint64 limit, bool bypassCache, Cancellation cancellation = {});
    // Apps whose ids the App Store web search page lists, in page order.
    QCoro::Task<QList<AppleApp>> webSearch(QString term, QString country, qint64 limit,
                                           Cancellation cancellation = {});

    // Request addresses (no value when they cannot be formed).
    std::optional<QUrl> searchAddress(const QString &term, const QString &country, ApplePlatform platform,
                                      qint64 limit, bool byDeveloper = false) const;
    std::optional<QUrl> lookupAddress(const QList<qint64> &ids, const QString &country) const;
    std::optional<QUrl> webSearchAddress(const QString &term, const QString &country) const;

    // 30 seconds per request; tests shorten it.
    void setRequestTimeout(Duration timeout) { m_requestTimeout = timeout; }
    // Told after each attempt of the JSON services how it went: null when
    // the service answered at all, else the failure that was no answer (a
    // time-out, a refused or lost connection), so a caller can say at once
    // that it keeps trying.
    using AttemptObserver = std::function<void(const std::exception_ptr &unanswered)>;
    void setAttemptObserver(AttemptObserver observer) { m_attemptObserver = std::move(observer); }

    // The app ids that a web search page lists, in page order, at most
    // `limit` (1 to 200) of them; AppleServiceError::unavailable when the page
    // is not UTF-8 or lists none.
    static QList<qint64> parseWebSearchPage(QByteArrayView page, qint64 limit);

    // Seconds of a Retry-After value that is a plain number; no value otherwise.
    static std::optional<double> retryAfterSeconds(const std::optional<QByteArray> &header);

private:
    // Uses `borrowedCache` when given, else the owned one.
    LiveAppleStoreClient(std::unique_ptr<AppleResponseCache> ownedCache, AppleResponseCache *borrowedCache,
        HttpTransport &transport, Clock &clock, QUrl serviceBaseUrl, QUrl webBaseUrl);

    // A reply decoded and its apps made off the awaiting thread: two hundred
    // results would hold the window for a frame or more.
    QCoro::Task<SearchResponseDTO> decoded(QByteArray body, Cancellation cancellation);
    QCoro::Task<QList<AppleApp>> fetchApps(QUrl url, bool isSearch, bool bypassCache, Cancellation cancellation);

    std::unique_ptr<AppleResponseCache> m_ownedCache;
    AppleResponseCache &m_cache;
    HttpTransport &m_transport;
    Clock &m_clock;
    AppleRequestLimiter m_limiter;
    QUrl m_serviceBaseUrl;
    QUrl m_webBaseUrl;
    Duration m_requestTimeout{30'000};
    AttemptObserver m_attemptObserver;
    // Last: ended first, before what its work's callers use.
    WorkerPool m_decoder;
};

} // namespace obrel
