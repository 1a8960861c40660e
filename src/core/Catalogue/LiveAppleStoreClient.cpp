/*
 * Queries the App Store search and lookup services and, as a last resort for iPhone rankings,
 * reads app ids out of the web search page. JSON requests all run through fetch, which tries the
 * cache, takes a limiter slot if the request is a search, sends with retries, and stores a body
 * once it has decoded. The methods above it build addresses and turn decoded results into AppleApp
 * values, with the bulky decoding handed to the worker pool. The web page route yields bare ids,
 * so it ends in lookup and returns the same kind of values as the others.
 */
#include "LiveAppleStoreClient.h"

#include "AppleServiceAddress.h"
#include "AppleServiceError.h"
#include "DatabaseResponseCache.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <exception>

namespace obrel {

namespace {

// Counts sends, not retries: three sends with at most two waits between them.
constexpr int attempts = 3;
constexpr double cacheLifetimeSeconds = 86'400;
constexpr double longestRetryWaitSeconds = 30;
constexpr qint64 largestSearchLimit = 200;
constexpr qsizetype lookupBatchSize = 50;
constexpr qsizetype mostPageIds = 200;

const QByteArray catalogueUserAgent = "obrel/1.0 macOS";
const QByteArray browserUserAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/605.1.15 Safari/605.1.15";

// Keeps a caller's limit inside 1 to 200: 0 and negatives become 1, and 500 becomes 200.
qint64 clampedLimit(qint64 limit)
{
    return std::clamp<qint64>(limit, 1, largestSearchLimit);
}

QString entityFor(ApplePlatform platform)
{
    // iPhone and vision share the plain entity below the switch.
    switch (platform) {
    case ApplePlatform::iPad: return QStringLiteral("iPadSoftware");
    case ApplePlatform::mac: return QStringLiteral("macSoftware");
    case ApplePlatform::iPhone:
    case ApplePlatform::vision: break;
    }
    return QStringLiteral("software");
}

// Whole seconds as a wait; never more than the cap, nothing for a negative value.
Duration retryWait(double seconds)
{
    // Written as a negation so that NaN, for which every comparison is false, also ends as no
    // wait.
    if (!(seconds > 0)) {
        return Duration(0);
    }
    // The cap comes before the rounding, so an infinite value becomes 30 seconds and does not
    // reach llround, which has no defined result for it. Fractions survive: 2.5 gives 2500 ms.
    return Duration(std::llround(std::min(seconds, longestRetryWaitSeconds) * 1000));
}

// Doubles with each attempt, counted from 0: 1000 ms after the first, 2000 ms after the second.
Duration retryBackoff(int attempt)
{
    return Duration(1000LL << attempt);
}

// Digits only (after an optional sign), fitting a signed 64-bit integer.
// \z, not $: a trailing line break is not part of a number.
std::optional<qint64> parseWholeNumber(QStringView text)
{
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // The pattern does not bound the length, so 9223372036854775808 matches it and is turned away
    // here.
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// The cache, transport and clock are held by reference and must outlive the client.
LiveAppleStoreClient::LiveAppleStoreClient(AppleResponseCache &cache, HttpTransport &transport, Clock &clock,
                                           QUrl serviceBaseUrl, QUrl webBaseUrl)
    : LiveAppleStoreClient(nullptr, &cache, transport, clock, std::move(serviceBaseUrl), std::move(webBaseUrl))
{
}

LiveAppleStoreClient::LiveAppleStoreClient(DatabaseStore &store, HttpTransport &transport, Clock &clock,
                                           QUrl serviceBaseUrl, QUrl webBaseUrl)
    : LiveAppleStoreClient(std::make_unique<DatabaseResponseCache>(store), nullptr, transport, clock,
                           std::move(serviceBaseUrl), std::move(webBaseUrl))
{
}

// The two public constructors meet here, each passing exactly one cache; with both null, m_cache
// would bind to nothing. m_ownedCache is declared before m_cache, so it already holds the cache
// when m_cache is bound to it. An empty base URL selects the default service or web address.
LiveAppleStoreClient::LiveAppleStoreClient(std::unique_ptr<AppleResponseCache> ownedCache,
                                           AppleResponseCache *borrowedCache, HttpTransport &transport, Clock &clock,
                                           QUrl serviceBaseUrl, QUrl webBaseUrl)
    : m_ownedCache(std::move(ownedCache)),
      m_cache(borrowedCache ? *borrowedCache : *m_ownedCache),
      m_transport(transport),
      m_clock(clock),
      m_limiter(clock),
      m_serviceBaseUrl(serviceBaseUrl.isEmpty() ? appStoreServiceBaseUrl() : std::move(serviceBaseUrl)),
      m_webBaseUrl(webBaseUrl.isEmpty() ? appStoreWebBaseUrl() : std::move(webBaseUrl))
{
}

LiveAppleStoreClient::~LiveAppleStoreClient() = default;

std::optional<double> LiveAppleStoreClient::retryAfterSeconds(const std::optional<QByteArray> &header)
{
    if (!header) {
        return std::nullopt;
    }
    // Only a plain number counts; blanks, HTTP dates and other text do not.
    static const QRegularExpression number(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?\\z"));
    static const QRegularExpression infinity(QStringLiteral("^[+-]?inf(?:inity)?\\z"),
                                             QRegularExpression::CaseInsensitiveOption);
    // Latin-1 maps every byte to one character, so odd bytes cannot fail to decode; they just
    // match neither pattern.
    const QString text = QString::fromLatin1(*header);
    if (number.match(text).hasMatch()) {
        // Out of range reads as ±infinity (too large) or 0 (too small).
        bool ok = false;
        return text.toDouble(&ok);
    }
    if (infinity.match(text).hasMatch()) {
        // In retryWait a negative infinity ends as no wait and a positive one as the 30 second
        // cap.
        return text.startsWith(u'-') ? -HUGE_VAL : HUGE_VAL;
    }
    // "nan" and everything else: no usable value.
    return std::nullopt;
}

// Arguments are taken by value because the coroutine may suspend, and a reference could dangle by
// the time it resumes.
QCoro::Task<SearchResponseDTO> LiveAppleStoreClient::fetch(QUrl url, bool isSearch, bool bypassCache,
                                                           Cancellation cancellation)
{
    // The address text is the cache key. Bypassing skips only the read: a fresh reply is still
    // stored under this key.
    const QString key = addressText(url);
    if (!bypassCache) {
        // A hit returns before the limiter, so cached searches use up no search slot.
        if (const auto body = m_cache.cachedResponse(key, m_clock.now())) {
            co_return co_await decoded(*body, cancellation);
        }
    }
    // One slot covers the whole retry loop; later attempts are spaced by their wait alone. Lookups
    // take no slot.
    if (isSearch) {
        co_await m_limiter.waitForSearchSlot(cancellation);
    }

    HttpRequest request;
    request.method = "GET";
    request.url = url;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", catalogueUserAgent}};
    request.timeout = m_requestTimeout;

    for (int attempt = 0; attempt < attempts; ++attempt) {
        const bool last = attempt == attempts - 1;
        // co_await is not allowed inside a catch handler, so a failure is kept here and the wait
        // happens after the handlers.
        std::exception_ptr failure;
        // Stands unless a 429 or 503 reply names its own wait.
        Duration wait = retryBackoff(attempt);
        std::optional<HttpResponse> response;
        bool unanswered = false;
        try {
            response = co_await m_transport.send(request, cancellation);
        } catch (const CancelledError &) {
            // Without this clause the catch-all below would record the cancellation as a failure
            // and try again.
            throw;
        } catch (const HttpTransportError &error) {
            // Read from the error itself, because failure may hold a replacement by the time the
            // observer is told.
            unanswered = error.isUnanswered();
            // No HTTP answer, or one too large to read: an invalid response,
            // tried again like one.
            failure = error.isUnreadableReply() ? std::make_exception_ptr(AppleServiceError::invalidResponse())
                                                : std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs before the status and body are judged, so a 500 or a body that does not decode
        // still reports null. A cancelled send has already left and is not reported.
        if (m_attemptObserver) {
            m_attemptObserver(unanswered ? failure : nullptr);
        }
        if (response) {
            const int status = response->status;
            if (status == 429 || status == 503) {
                const auto retryAfter = retryAfterSeconds(response->header("Retry-After"));
                // The error carries the header's value as parsed, without the 30 second cap, so a
                // caller may see a very large, infinite or negative number.
                if (last) {
                    throw AppleServiceError::rateLimited(retryAfter);
                }
                // Retry-After 120 waits 30 seconds and 0 waits not at all; a date or a missing
                // header falls back to the 1 or 2 second backoff.
                wait = retryAfter ? retryWait(*retryAfter) : retryBackoff(attempt);
            } else if (status >= 200 && status <= 299) {
                try {
                    // Decoding comes before storing, so a body that does not decode is not served
                    // from the cache for the next day but leads to another attempt.
                    SearchResponseDTO reply = co_await decoded(response->body, cancellation);
                    m_cache.storeCachedResponse(key, response->body, m_clock.now(), cacheLifetimeSeconds);
                    co_return reply;
                } catch (const CancelledError &) {
                    throw;
                } catch (...) {
                    failure = std::current_exception();
                }
            } else if (last) {
                // Other statuses, such as 404 or 500, record no failure, so before the last
                // attempt they fall through to the wait and are tried again.
                throw AppleServiceError::httpStatus(status);
            }
        }
        if (last && failure) {
            std::rethrow_exception(failure);
        }
        co_await m_clock.sleep(wait, cancellation);
    }
    // The last attempt returns or throws inside the loop, so this is not reached while attempts is
    // positive; it gives the coroutine a defined end on every path.
    throw AppleServiceError::invalidResponse();
}

// QByteArray shares its data, so taking the body by value costs no deep copy and fetch can still
// store the same bytes afterwards.
QCoro::Task<SearchResponseDTO> LiveAppleStoreClient::decoded(QByteArray body, Cancellation cancellation)
{
    // Named, not a temporary of the await: what it holds is handed on whole.
    auto decode = [body = std::move(body)] { return SearchResponseDTO::decode(body); };
    co_return co_await m_decoder.run(std::move(decode), std::move(cancellation));
}

// Uses the worker pool twice: once inside fetch to decode the body, and again here to convert the
// results. The reply moves into the closure, which keeps it alive while the worker reads it.
QCoro::Task<QList<AppleApp>> LiveAppleStoreClient::fetchApps(QUrl url, bool isSearch, bool bypassCache,
                                                             Cancellation cancellation)
{
    SearchResponseDTO reply = co_await fetch(std::move(url), isSearch, bypassCache, cancellation);
    auto apps = [reply = std::move(reply)] { return reply.apps(); };
    co_return co_await m_decoder.run(std::move(apps), std::move(cancellation));
}

std::optional<qint64> LiveAppleStoreClient::appID(const QString &text) const
{
    // A plain number is tried first. 0 and negative numbers fall through to the link check, where
    // they have no host and so give no id.
    if (const auto value = parseWholeNumber(text); value && *value > 0) {
        return value;
    }
    const QUrl url(text, QUrl::StrictMode);
    // A word such as weather parses as a valid relative URL, so it is the missing host that rules
    // it out.
    if (!url.isValid() || url.host().isEmpty()) {
        return std::nullopt;
    }
    const QString host = url.host().toLower();
    // The whole host must match; a subdomain of either host is not accepted.
    if (host != m_webBaseUrl.host().toLower() && host != m_serviceBaseUrl.host().toLower()) {
        return std::nullopt;
    }
    // Takes the first run of digits after /id, wherever it stands in the address:
    // /us/app/name/id123?mt=8 gives 123.
    static const QRegularExpression idPattern(QStringLiteral("/id(\\d+)"));
    const auto match = idPattern.match(url.toString(QUrl::FullyEncoded));
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Digits too large for 64 bits give no id, but /id0 gives 0, which search has to reject
    // itself.
    return parseWholeNumber(match.capturedView(1));
}

std::optional<QUrl> LiveAppleStoreClient::searchAddress(const QString &term, const QString &country,
                                                        ApplePlatform platform, qint64 limit, bool byDeveloper) const
{
    // Lower-casing the country lets US and us share one address and therefore one cache entry.
    QueryItems items{
        {QStringLiteral("term"), term},
        {QStringLiteral("country"), country.toLower()},
        {QStringLiteral("media"), QStringLiteral("software")},
        {QStringLiteral("entity"), entityFor(platform)},
        {QStringLiteral("limit"), QString::number(clampedLimit(limit))},
        {QStringLiteral("version"), QStringLiteral("2")},
    };
    if (byDeveloper) {
        items.append({QStringLiteral("attribute"), QStringLiteral("softwareDeveloper")});
    }
    return appleServiceAddress(m_serviceBaseUrl, QStringLiteral("/search"), items);
}

// Joins the ids in the given order, so 12 and 34 become 12,34. It sets no bound on their number;
// lookup slices its list before calling.
std::optional<QUrl> LiveAppleStoreClient::lookupAddress(const QList<qint64> &ids, const QString &country) const
{
    QStringList idTexts;
    idTexts.reserve(ids.size());
    for (qint64 id : ids) {
        idTexts.append(QString::number(id));
    }
    return appleServiceAddress(m_serviceBaseUrl, QStringLiteral("/lookup"),
                               {{QStringLiteral("id"), idTexts.join(u',')}, {QStringLiteral("country"), country.toLower()}});
}

// The path is fixed to the iPhone search page, which is why searchWithFallback turns to it for
// that platform alone.
std::optional<QUrl> LiveAppleStoreClient::webSearchAddress(const QString &term, const QString &country) const
{
    return appleServiceAddress(m_webBaseUrl, QStringLiteral("/") + country.toLower() + QStringLiteral("/iphone/search"),
                               {{QStringLiteral("term"), term}});
}

QCoro::Task<QList<AppleApp>> LiveAppleStoreClient::search(QString term, QString country, ApplePlatform platform,
                                                          qint64 limit, bool bypassCache, Cancellation cancellation)
{
    const QString trimmed = term.trimmed();
    if (trimmed.isEmpty()) {
        co_return QList<AppleApp>{};
    }
    // Text that is only digits is taken as an id, so 2048 is looked up and not searched for by
    // name. This branch ends the search even when the lookup finds nothing.
    if (const auto id = appID(trimmed)) {
        // Reached through a link such as /id0, since a plain number has to be positive to count as
        // an id.
        if (*id < 1) {
            throw AppleServiceError::invalidRequest();
        }
        const auto address = lookupAddress({*id}, country);
        if (!address) {
            throw AppleServiceError::invalidRequest();
        }
        const SearchResponseDTO response = co_await fetch(*address, false, bypassCache, cancellation);
        if (response.results.isEmpty()) {
            co_return QList<AppleApp>{};
        }
        // One id was asked for, so the first result is enough; one without a usable id or name
        // counts as nothing found.
        if (auto app = response.results.first().appleApp()) {
            co_return QList<AppleApp>{std::move(*app)};
        }
        co_return QList<AppleApp>{};
    }

    const auto address = searchAddress(trimmed, country, platform, limit);
    if (!address) {
        throw AppleServiceError::invalidRequest();
    }
    QList<AppleApp> apps = co_await fetchApps(*address, true, bypassCache, cancellation);
    // Tests the converted apps, so a reply whose results were all dropped as unusable also leads
    // to the developer search. An error from the first search goes to the caller instead.
    if (!apps.isEmpty()) {
        co_return apps;
    }
    // The second search has an address of its own, and so its own cache entry and search slot.
    const auto developerAddress = searchAddress(trimmed, country, platform, limit, true);
    if (!developerAddress) {
        throw AppleServiceError::invalidRequest();
    }
    co_return co_await fetchApps(*developerAddress, true, bypassCache, cancellation);
}

QCoro::Task<QList<AppleApp>> LiveAppleStoreClient::lookup(QList<qint64> ids, QString country,
                                                          Cancellation cancellation)
{
    if (ids.isEmpty()) {
        co_return QList<AppleApp>{};
    }
    QHash<qint64, AppleApp> found;
    // 120 ids make three requests, of 50, 50 and 20; mid stops at the end of the list. An error in
    // one batch ends the whole lookup and drops what earlier batches found.
    for (qsizetype start = 0; start < ids.size(); start += lookupBatchSize) {
        const auto address = lookupAddress(ids.mid(start, lookupBatchSize), country);
        if (!address) {
            continue;
        }
        const SearchResponseDTO response = co_await fetch(*address, false, false, cancellation);
        for (const AppleAppDTO &result : response.results) {
            if (auto app = result.appleApp()) {
                // Keyed by the id in the reply, so the order of results does not matter and a
                // repeated id keeps the later entry.
                found.insert(app->trackID, std::move(*app));
            }
        }
    }
    QList<AppleApp> apps;
    apps.reserve(ids.size());
    // Walking the requested ids restores their order, which carries the page ranking for
    // webSearch. Ids that were not found are skipped, and an id given twice appears twice.
    for (qint64 id : ids) {
        if (const auto it = found.constFind(id); it != found.cend()) {
            apps.append(*it);
        }
    }
    co_return apps;
}

// Unlike search, this takes the term as it is, with no trimming and no id or link check. An empty
// result is a valid answer and is returned without trying the page.
QCoro::Task<QList<AppleApp>> LiveAppleStoreClient::searchWithFallback(QString term, QString country,
                                                                      ApplePlatform platform, qint64 limit,
                                                                      bool bypassCache, Cancellation cancellation)
{
    std::exception_ptr failure;
    try {
        const auto address = searchAddress(term, country, platform, limit);
        if (!address) {
            throw AppleServiceError::invalidRequest();
        }
        co_return co_await fetchApps(*address, true, bypassCache, cancellation);
    } catch (const CancelledError &) {
        throw;
    } catch (const AppleServiceError &error) {
        // When the service asks for fewer requests the caller is told so, and no page request is
        // sent on top.
        if (error.errorCase() == AppleServiceError::Case::RateLimited) {
            throw;
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancelled search ends as cancelled, whatever error the cancellation
    // surfaced as: it is never a reason to try the page.
    cancellation.throwIfCancelled();
    // The other platforms have no page to turn to, so they get the original error.
    if (platform != ApplePlatform::iPhone) {
        std::rethrow_exception(failure);
    }
    // From here the first failure is dropped: if the page fails too, the caller sees the page's
    // error.
    co_return co_await webSearch(term, country, limit, cancellation);
}

// Sends once, with no retry, and does not cache the page; the lookup that follows has both.
QCoro::Task<QList<AppleApp>> LiveAppleStoreClient::webSearch(QString term, QString country, qint64 limit,
                                                             Cancellation cancellation)
{
    co_await m_limiter.waitForWebpageSlot(cancellation);
    const auto address = webSearchAddress(term, country);
    if (!address) {
        throw AppleServiceError::invalidRequest();
    }
    HttpRequest request;
    request.method = "GET";
    request.url = *address;
    request.headers = {{"User-Agent", browserUserAgent}};
    request.timeout = m_requestTimeout;
    HttpResponse response;
    try {
        response = co_await m_transport.send(request, cancellation);
    } catch (const HttpTransportError &error) {
        // An unreadable reply is reported like a bad status, while other transport errors keep
        // their own type.
        if (error.isUnreadableReply()) {
            throw AppleServiceError::unavailable();
        }
        throw;
    }
    if (response.status < 200 || response.status > 299) {
        throw AppleServiceError::unavailable();
    }
    co_return co_await lookup(parseWebSearchPage(response.body, limit), country, cancellation);
}

QList<qint64> LiveAppleStoreClient::parseWebSearchPage(QByteArrayView body, qint64 limit)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString page = decoder.decode(body);
    // decode returns a lazy result that is converted when page is built, so the error flag means
    // something only after that line.
    if (decoder.hasError()) {
        throw AppleServiceError::unavailable();
    }

    // Accepts quoted and bare values, so "adamId":"123" and "adamId" : 123 both give 123. With
    // Unicode properties on, \d also matches digits of other scripts; parseWholeNumber then
    // refuses those.
    static const QRegularExpression pattern(QStringLiteral("\\\"adamId\\\"\\s*:\\s*\\\"?(\\d+)\\\"?"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const qsizetype most = std::clamp<qint64>(limit, 1, mostPageIds);
    QList<qint64> ids;
    auto matches = pattern.globalMatch(page);
    // Only accepted ids count towards the limit: with a limit of 2, a page listing 7, 7, 9 gives 7
    // and 9.
    while (matches.hasNext() && ids.size() < most) {
        const auto match = matches.next();
        const auto id = parseWholeNumber(match.capturedView(1));
        if (!id || ids.contains(*id)) {
            continue;
        }
        ids.append(*id);
    }
    if (ids.isEmpty()) {
        throw AppleServiceError::unavailable();
    }
    return ids;
}

} // namespace obrel
