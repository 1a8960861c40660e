/*
 * Fetches the top-free chart feed of a storefront and turns its app names into candidate keywords.
 * chartKeywords drives it: the address doubles as the cache key, a cached body is parsed at once,
 * and otherwise a single request is sent whose body is parsed and then stored. The cache holds the
 * raw feed and not the keywords, so each call applies its own limit while parsing. The parsing
 * helpers are static and use no state of the provider.
 */
#include "LiveKeywordOpportunityChartProvider.h"

#include "AppleServiceAddress.h"
#include "DatabaseResponseCache.h"
#include "KeywordOpportunityError.h"

#include "Model/Json.h"

#include <QSet>

#include <algorithm>

namespace obrel {

namespace {

constexpr std::chrono::milliseconds chartTimeout{20'000};
constexpr double chartCacheLifetimeSeconds = 3'600;

// Treats a null member like a missing one. The returned reference points into the given object, so
// the parsed document must stay alive while it is used.
const Json &requiredMember(const Json &object, const char *key)
{
    if (!object.is_object()) {
        throw JsonDecodeError(std::string("expected an object holding ") + key);
    }
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw JsonDecodeError(std::string("missing key ") + key);
    }
    return *it;
}

} // namespace

// The cache, transport and clock are held by reference and must outlive the provider.
LiveKeywordOpportunityChartProvider::LiveKeywordOpportunityChartProvider(AppleResponseCache &cache,
                                                                         HttpTransport &transport, Clock &clock,
                                                                         QUrl serviceBaseUrl)
    : LiveKeywordOpportunityChartProvider(nullptr, &cache, transport, clock, std::move(serviceBaseUrl))
{
}

LiveKeywordOpportunityChartProvider::LiveKeywordOpportunityChartProvider(DatabaseStore &store,
                                                                         HttpTransport &transport, Clock &clock,
                                                                         QUrl serviceBaseUrl)
    : LiveKeywordOpportunityChartProvider(std::make_unique<DatabaseResponseCache>(store), nullptr, transport, clock,
                                          std::move(serviceBaseUrl))
{
}

// Needs one of the two caches, since both null would leave m_cache bound to nothing. m_ownedCache
// is declared first, so it is filled before m_cache refers to it.
LiveKeywordOpportunityChartProvider::LiveKeywordOpportunityChartProvider(
    std::unique_ptr<AppleResponseCache> ownedCache, AppleResponseCache *borrowedCache, HttpTransport &transport,
    Clock &clock, QUrl serviceBaseUrl)
    : m_ownedCache(std::move(ownedCache)),
      m_cache(borrowedCache ? *borrowedCache : *m_ownedCache),
      m_transport(transport),
      m_clock(clock),
      m_serviceBaseUrl(serviceBaseUrl.isEmpty() ? appStoreServiceBaseUrl() : std::move(serviceBaseUrl))
{
}

LiveKeywordOpportunityChartProvider::~LiveKeywordOpportunityChartProvider() = default;

// US with genre 12 gives /us/rss/topfreeapplications/limit=100/genre=12/json; without a genre that
// segment is left out. The 100 is fixed, so calls with different keyword limits share one address
// and one cached feed.
std::optional<QUrl> LiveKeywordOpportunityChartProvider::chartURL(const QString &storefrontCode,
                                                                  std::optional<qint64> genreID) const
{
    QString path = QStringLiteral("/") + storefrontCode.toLower() + QStringLiteral("/rss/topfreeapplications/limit=100");
    if (genreID) {
        path += QStringLiteral("/genre=") + QString::number(*genreID);
    }
    path += QStringLiteral("/json");
    return appleServiceAddress(m_serviceBaseUrl, path);
}

// "Acme™ Notes: Daily Planner" becomes "acme notes". A separator counts even without spaces around
// it, so "To-Do List" becomes "to", and a name that starts with one becomes empty.
QString LiveKeywordOpportunityChartProvider::cleanChartName(const QString &name)
{
    static const QString separators = QStringLiteral(":-|\u2013\u2014\u2022");
    // Starts at the full length, so a name without a separator is kept whole.
    qsizetype cut = name.size();
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (separators.contains(name[i])) {
            cut = i;
            break;
        }
    }
    QString text = name.left(cut);
    // The signs go before the trimming, so "Acme ™" does not keep the space that stood before the
    // sign.
    text.remove(QChar(0x2122));
    text.remove(QChar(0x00AE));
    return text.trimmed().toLower();
}

// Serves for comparison only: names that differ just in inner spacing get the same key, while the
// keyword handed out keeps its own spacing.
QString LiveKeywordOpportunityChartProvider::keywordKey(const QString &keyword)
{
    return keyword.simplified().toLower();
}

QStringList LiveKeywordOpportunityChartProvider::parseChartKeywords(QByteArrayView body, qint64 limit)
{
    QStringList names;
    // All names are read before any is cleaned, and one entry without a name label rejects the
    // whole feed. A feed whose entry is a single object and not an array is rejected too.
    try {
        const Json document = json::parse(body);
        const Json &entries = requiredMember(requiredMember(document, "feed"), "entry");
        if (!entries.is_array()) {
            throw JsonDecodeError("entry: expected an array");
        }
        names.reserve(qsizetype(entries.size()));
        for (const Json &entry : entries) {
            names.append(JsonCoder<QString>::decode(requiredMember(requiredMember(entry, "im:name"), "label")));
        }
    } catch (const JsonDecodeError &) {
        throw KeywordOpportunityError(KeywordOpportunityError::Case::InvalidResponse);
    }

    QStringList keywords;
    QSet<QString> seen;
    for (const QString &name : names) {
        const QString keyword = cleanChartName(name);
        // A name that began with a separator or held nothing but signs leaves no keyword.
        if (keyword.isEmpty()) {
            continue;
        }
        const QString key = keywordKey(keyword);
        // The first of several equal names wins, which keeps the keyword at its highest chart
        // position.
        if (seen.contains(key)) {
            continue;
        }
        seen.insert(key);
        keywords.append(keyword);
    }
    // Applied after duplicates are gone, so the limit counts distinct keywords: names a, a, b with
    // a limit of 2 give a and b. A limit of 0 or less still gives one keyword.
    const qint64 most = std::max<qint64>(1, limit);
    if (keywords.size() > most) {
        keywords.resize(qsizetype(most));
    }
    return keywords;
}

QCoro::Task<QStringList> LiveKeywordOpportunityChartProvider::chartKeywords(Storefront storefront,
                                                                            AppStoreKeywordCategory category,
                                                                            qint64 limit, Cancellation cancellation)
{
    // A category without an id asks for the chart of all categories.
    const auto address = chartURL(storefront.code, category.id);
    if (!address) {
        throw KeywordOpportunityError(KeywordOpportunityError::Case::InvalidResponse);
    }
    const QString key = addressText(*address);
    // The cached feed is parsed again with this call's limit, so a body stored by a call for 5
    // keywords can serve one for 50.
    if (const auto body = m_cache.cachedResponse(key, m_clock.now())) {
        co_return parseChartKeywords(*body, limit);
    }

    HttpRequest request;
    request.method = "GET";
    request.url = *address;
    request.headers = {{"Accept", "application/json"}, {"User-Agent", "obrel/1.0 macOS"}};
    request.timeout = chartTimeout;
    HttpResponse response;
    try {
        response = co_await m_transport.send(request, cancellation);
    } catch (const HttpTransportError &error) {
        // No HTTP answer is unavailable; one too large to read is no chart.
        if (error.kind() == HttpTransportError::Kind::NotHttp) {
            throw KeywordOpportunityError(KeywordOpportunityError::Case::Unavailable);
        }
        if (error.kind() == HttpTransportError::Kind::ReplyTooLarge) {
            throw KeywordOpportunityError(KeywordOpportunityError::Case::InvalidResponse);
        }
        // Other transport errors reach the caller with their own type.
        throw;
    }
    // Such a reply is neither parsed nor stored, so the next call asks the service again.
    if (response.status < 200 || response.status > 299) {
        throw KeywordOpportunityError(KeywordOpportunityError::Case::Unavailable);
    }
    // Parsed before it is kept: a reply that does not decode must not be
    // served from the cache for the next hour.
    QStringList keywords = parseChartKeywords(response.body, limit);
    // The clock is read again here, so the hour runs from the arrival of the reply and not from
    // the start of the call.
    m_cache.storeCachedResponse(key, response.body, m_clock.now(), chartCacheLifetimeSeconds);
    co_return keywords;
}

} // namespace obrel
