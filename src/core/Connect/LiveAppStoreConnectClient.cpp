/*
 * Talks to the App Store Connect REST service in coroutines and turns its JSON documents into the
 * app's own types. Reads build an address with requestURL(), fetch it through getDocument() and
 * sendGet(), which makes up to three attempts, and walk lists page by page with nextPage(). Writes
 * check and serialise their body first, then send it exactly once through sendPost(), since
 * repeating a POST could publish twice. Both paths get their bearer token from the shared token
 * provider and invalidate it on a 401. Refused or unreadable answers surface as
 * AppStoreConnectError; cancellations and other transport errors pass through.
 */
#include "LiveAppStoreConnectClient.h"

#include "Connect/AppStoreConnectError.h"
#include "Model/JsonText.h"
#include "Model/TextCollator.h"

#include <QHash>
#include <QSet>
#include <QLocale>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace obrel {

using namespace std::chrono_literals;

namespace {

const QByteArray connectUserAgent = "obrel/1.0";

// The largest number of subscriptions the group list brings along per group.
constexpr int includedSubscriptionsLimit = 50;

// Seconds → milliseconds for a wait, capped to [0, 30 s] while still a double.
std::chrono::milliseconds cappedWait(double seconds)
{
    // Clamping must come before the conversion, because a huge or infinite value does not fit an
    // integer. 0.25 gives 250 ms, -5 gives 0 and 3600 gives 30 000 ms. NaN would slip through the
    // clamp, so retryAfterSeconds() refuses it beforehand.
    const double capped = std::clamp(seconds, 0.0, 30.0);
    return std::chrono::milliseconds(qint64(std::llround(capped * 1000.0)));
}

// Doubles with each attempt: attempt 0 waits 1000 ms and attempt 1 waits 2000 ms. sendGet() does
// not wait after its last attempt.
std::chrono::milliseconds backoff(int attempt) { return std::chrono::milliseconds(1000LL << attempt); }

// The sort is stable, so groups whose names compare equal keep the order in which they arrived.
void sortByText(QList<SubscriptionGroup> &groups)
{
    const TextCollator collator;
    std::stable_sort(groups.begin(), groups.end(), [&](const SubscriptionGroup &a, const SubscriptionGroup &b) {
        return collator.compare(a.referenceName, b.referenceName) < 0;
    });
}

void sortByText(QList<SubscriptionProduct> &products)
{
    const TextCollator collator;
    std::stable_sort(products.begin(), products.end(), [&](const SubscriptionProduct &a, const SubscriptionProduct &b) {
        return collator.compare(a.name, b.name) < 0;
    });
}

SubscriptionProduct subscriptionProduct(const ascdocs::SubscriptionProductResource &resource, const QString &groupID,
                                        const QString &groupReferenceName)
{
    const auto &attributes = resource.attributes;
    return SubscriptionProduct{
        resource.id,
        groupID,
        groupReferenceName,
        attributes.name.value_or(attributes.productID.value_or(QStringLiteral("Subscription"))),
        attributes.productID.value_or(QString()),
        SubscriptionPeriod{attributes.subscriptionPeriod.value_or(QStringLiteral("UNKNOWN"))},
        attributes.state,
    };
}

// Each level of the relationship may be absent. The empty result compares unequal to every group
// ID, so such a product is not matched through its own link.
std::optional<QString> groupIDOf(const ascdocs::SubscriptionProductResource &resource)
{
    if (resource.relationships && resource.relationships->group && resource.relationships->group->data) {
        return resource.relationships->group->data->id;
    }
    return std::nullopt;
}

std::optional<QString> linkageID(const std::optional<ascdocs::SubscriptionPricesResponse::Item::Relationships::Relationship> &r)
{
    if (r && r->data) {
        return r->data->id;
    }
    return std::nullopt;
}

int defaultPort(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.port(scheme == QLatin1String("https") ? 443 : scheme == QLatin1String("http") ? 80 : -1);
}

} // namespace

QUrl LiveAppStoreConnectClient::defaultBaseURL()
{
    return serviceBaseUrl(baseUrlVariable, QStringLiteral("https://api.appstoreconnect.apple.com/"));
}

LiveAppStoreConnectClient::LiveAppStoreConnectClient(AppStoreConnectTokenProviding &tokens, HttpTransport &transport,
                                                     QUrl baseURL, Clock &clock)
    : m_tokens(tokens), m_transport(transport), m_baseURL(std::move(baseURL)), m_clock(clock)
{
}

QUrl LiveAppStoreConnectClient::requestURL(const QString &path, const QList<std::pair<QString, QString>> &query) const
{
    // Appended as a path, never through QUrl::resolved, which would drop the
    // last segment of a base address without a trailing slash.
    QUrl url = m_baseURL;
    // The path argument has to come without a leading slash, as one is added here where the base
    // lacks it: a base path of "/proxy" and "v1/apps" give "/proxy/v1/apps".
    QString fullPath = url.path();
    if (!fullPath.endsWith(QLatin1Char('/'))) {
        fullPath += QLatin1Char('/');
    }
    url.setPath(fullPath + path);
    if (!query.isEmpty()) {
        QByteArray encoded;
        for (const auto &[name, value] : query) {
            if (!encoded.isEmpty()) {
                encoded += '&';
            }
            // Names and values are encoded separately, so an "&" or "=" inside a value cannot
            // split the pair. "filter[bundleId]" becomes "filter%5BbundleId%5D"; strict mode below
            // then takes the text as already encoded.
            encoded += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        url.setQuery(QString::fromLatin1(encoded), QUrl::StrictMode);
    } else {
        // A null string removes the query together with its question mark, including one that came
        // with the base address; an empty but non-null string would leave a lone "?".
        url.setQuery(QString());
    }
    return url;
}

// Understands only the number form of the header: "120" gives 120, while an HTTP date does not
// parse and counts as absent. The result is not limited here; negative or very large values are
// left to cappedWait().
std::optional<double> LiveAppStoreConnectClient::retryAfterSeconds(const HttpResponse &response)
{
    const auto header = response.header("Retry-After");
    if (!header || header->isEmpty()) {
        return std::nullopt;
    }
    const QByteArray text = *header;
    // strtod in the C locale: Qt's number parsing takes blanks and the user's
    // decimal separator, which the header never uses.
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // strtod skips leading blanks on its own, so they have to be refused beforehand. front()
    // relies on the test for an empty header above.
    if (!posix || std::isspace(static_cast<unsigned char>(text.front())) || text.contains('\0')) {
        return std::nullopt;
    }
    char *end = nullptr;
    const double value = strtod_l(text.constData(), &end, posix);
    // The number must use up the whole text: "5s" stops at the "s" and is refused. Infinity is let
    // through, since the clamp brings it down to 30 seconds, but NaN would survive the clamp.
    if (end != text.constData() + text.size() || std::isnan(value)) {
        return std::nullopt;
    }
    return value;
}

// Returns the body of the first 2xx answer. Lost connections, 429 and 5xx answers are tried again
// after a wait, whereas time-outs, unreadable replies, 401, 403, 404 and other statuses end the
// call at once.
QCoro::Task<QByteArray> LiveAppStoreConnectClient::sendGet(QUrl url, AppStoreConnectAccount account,
                                                           Cancellation cancellation)
{
    constexpr int attempts = 3;
    // Needs no loop condition: in the last round, attempt 2, each branch either returns or throws.
    for (int attempt = 0;; ++attempt) {
        const bool last = attempt == attempts - 1;
        cancellation.throwIfCancelled();
        // Asked for in each round, because the waits in between can bring the cached token too
        // close to its expiry.
        const QString token = co_await m_tokens.token(account, cancellation);
        // Getting a token may involve a key lookup, so a cancellation is checked again before the
        // request goes out.
        cancellation.throwIfCancelled();
        HttpRequest request;
        request.method = "GET";
        request.url = url;
        request.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                           {"Accept", "application/json"},
                           {"User-Agent", connectUserAgent}};
        request.timeout = m_readTimeout;

        std::optional<HttpResponse> response;
        try {
            response = co_await m_transport.send(request, cancellation);
        } catch (const HttpTransportError &error) {
            // No HTTP answer, or one too large to read: malformed, not retried.
            if (error.isUnreadableReply()) {
                throw AppStoreConnectError::malformedResponse();
            }
            // A whole time-out of silence is said now: two more would keep
            // the user waiting a minute and a half. A refused or lost
            // connection, quick to fail, is still tried again.
            if (last || error.kind() == HttpTransportError::Kind::TimedOut) {
                throw;
            }
        }
        // Still empty only after a transport error that may be retried. The wait stands here
        // because a catch block cannot contain co_await.
        if (!response) {
            co_await m_clock.sleep(backoff(attempt), cancellation);
            continue;
        }

        const int status = response->status;
        if (status >= 200 && status <= 299) {
            co_return response->body;
        }
        if (status == 401) {
            // The service refused this token, so it must not be reused for its remaining minutes.
            // The current call still fails; the next one gets a newly signed token.
            m_tokens.invalidate();
            throw AppStoreConnectError::authenticationFailed();
        }
        if (status == 403) {
            throw AppStoreConnectError::forbidden();
        }
        if (status == 404) {
            throw AppStoreConnectError::resourceNotFound();
        }
        if (status == 429 || status == 503) {
            // Without a readable header the same doubling as in backoff() applies: 1 second, then
            // 2, and 4 in the last round, where the value is only reported.
            const double retryAfter = retryAfterSeconds(*response).value_or(double(1LL << attempt));
            if (last) {
                // Carries the uncapped value, so after a header of 120 the error says 120 although
                // a wait in here would have been 30 seconds.
                throw AppStoreConnectError::rateLimited(retryAfter);
            }
            co_await m_clock.sleep(cappedWait(retryAfter), cancellation);
            continue;
        }
        // 503 was handled above, so this covers the other server errors. In the last round they
        // fall through to the plain server error, as do redirects and the remaining 4xx answers in
        // any round.
        if (status >= 500 && status <= 599 && !last) {
            co_await m_clock.sleep(backoff(attempt), cancellation);
            continue;
        }
        throw AppStoreConnectError::server(status);
    }
}

template <class Document>
QCoro::Task<Document> LiveAppStoreConnectClient::getDocument(QUrl url, AppStoreConnectAccount account,
                                                             Cancellation cancellation)
{
    // Awaited outside the try block, so errors of the request keep their own type and only a body
    // that does not decode is reported as malformed.
    const QByteArray body = co_await sendGet(url, account, cancellation);
    try {
        co_return ascdocs::decodeDocument<Document>(body);
    } catch (const JsonDecodeError &) {
        throw AppStoreConnectError::malformedResponse();
    }
}

// Gives the address of the following page, or nothing when the walk is over, which is the case for
// an absent, empty or unparsable link. A link to another origin, or one the trail refuses, is an
// error instead, so a caller never takes a broken-off list for a whole one in those cases.
std::optional<QUrl> LiveAppStoreConnectClient::nextPage(const std::optional<ascdocs::Links> &links, PageTrail &trail) const
{
    if (!links || !links->next || links->next->isEmpty()) {
        return std::nullopt;
    }
    const QUrl next(*links->next, QUrl::StrictMode);
    if (!next.isValid()) {
        return std::nullopt;
    }
    // The next page gets our bearer token: only ever send it to our service.
    if (next.scheme().compare(m_baseURL.scheme(), Qt::CaseInsensitive) != 0
        || next.host().compare(m_baseURL.host(), Qt::CaseInsensitive) != 0 || defaultPort(next) != defaultPort(m_baseURL)
        || next.isRelative()) {
        throw AppStoreConnectError::malformedResponse();
    }
    // The callers loop until there is no next link, so a refusal has to end the walk with an error
    // here; otherwise the request would simply go out again.
    if (!trail.follow(next)) {
        throw AppStoreConnectError::malformedResponse();
    }
    return next;
}

QCoro::Task<std::optional<AppStoreConnectOwnedApp>> LiveAppStoreConnectClient::findOwnedApp(
    QString bundleID, AppStoreConnectAccount account, Cancellation cancellation)
{
    const QUrl url = requestURL(QStringLiteral("v1/apps"), {{QStringLiteral("filter[bundleId]"), bundleID},
                                                            {QStringLiteral("fields[apps]"), QStringLiteral("name,bundleId")},
                                                            {QStringLiteral("limit"), QStringLiteral("2")}});
    const auto document = co_await getDocument<ascdocs::AppListResponse>(url, account, cancellation);
    // No match is a valid answer, not an error: the caller gets an empty result. With matches, the
    // first one is used.
    if (document.data.isEmpty()) {
        co_return std::nullopt;
    }
    const auto &item = document.data.first();
    co_return AppStoreConnectOwnedApp{item.id, item.attributes.name, item.attributes.bundleID};
}

// Works in three steps. First it gathers groups and included products from all pages, then it
// assigns products to groups, and last it asks separately for those groups whose included products
// are missing or may have been cut off. Groups come back sorted by name.
QCoro::Task<QList<SubscriptionGroup>> LiveAppStoreConnectClient::fetchSubscriptionGroups(QString appID,
                                                                                         AppStoreConnectAccount account,
                                                                                         Cancellation cancellation)
{
    struct StoredGroup {
        SubscriptionGroup group;
        qsizetype linkageCount = 0;
    };
    // Products and groups are keyed by ID across pages. A QHash has no fixed order, so the two
    // lists beside them remember when each ID was first seen, which makes the later stable sorts
    // repeatable.
    QHash<QString, ascdocs::SubscriptionProductResource> included;
    QList<QString> includedOrder;
    QHash<QString, StoredGroup> groups;
    QList<QString> groupOrder;

    std::optional<QUrl> url = requestURL(
        QStringLiteral("v1/apps/") + appID + QStringLiteral("/subscriptionGroups"),
        {{QStringLiteral("include"), QStringLiteral("subscriptions")},
         {QStringLiteral("fields[subscriptionGroups]"), QStringLiteral("referenceName,subscriptions")},
         {QStringLiteral("fields[subscriptions]"), QStringLiteral("name,productId,state,subscriptionPeriod,group")},
         {QStringLiteral("limit"), QStringLiteral("200")},
         {QStringLiteral("limit[subscriptions]"), QString::number(includedSubscriptionsLimit)}});
    PageTrail trail(*url);
    while (url) {
        const auto page = co_await getDocument<ascdocs::SubscriptionGroupsResponse>(*url, account, cancellation);
        const QList<ascdocs::SubscriptionProductResource> pageIncluded = page.included.value_or(QList<ascdocs::SubscriptionProductResource>());
        for (const auto &resource : pageIncluded) {
            if (resource.type == QLatin1String("subscriptions")) {
                // A product seen again replaces the earlier record but keeps its first position,
                // so it is not listed twice.
                if (!included.contains(resource.id)) {
                    includedOrder.append(resource.id);
                }
                included.insert(resource.id, resource);
            }
        }
        for (const auto &group : page.data) {
            const QString referenceName = group.attributes.referenceName.value_or(QStringLiteral("Subscriptions"));
            StoredGroup stored{SubscriptionGroup{group.id, referenceName, {}}, 0};
            if (group.relationships) {
                const auto &linkages = group.relationships->subscriptions.data;
                // Counts the links themselves, including those whose product was not found,
                // because this number shows whether the include limit was reached.
                stored.linkageCount = linkages.size();
                for (const auto &linkage : linkages) {
                    // Points into the hash or the page's own list, so it has to be used before
                    // either changes; the copy is made just below.
                    const ascdocs::SubscriptionProductResource *found = nullptr;
                    if (const auto it = included.constFind(linkage.id); it != included.constEnd()) {
                        found = &*it;
                    } else {
                        // The hash holds only resources of type "subscriptions". This second look
                        // accepts any resource included on this page that has the linked ID,
                        // whatever its type says.
                        const auto match = std::find_if(pageIncluded.begin(), pageIncluded.end(),
                                                        [&](const auto &r) { return r.id == linkage.id; });
                        if (match != pageIncluded.end()) {
                            found = &*match;
                        }
                    }
                    if (found) {
                        stored.group.subscriptions.append(subscriptionProduct(*found, group.id, referenceName));
                    }
                }
            }
            if (!groups.contains(group.id)) {
                groupOrder.append(group.id);
            }
            // A group that appears again on a later page replaces its earlier record as a whole,
            // while its place in the order stays the first one.
            groups.insert(group.id, stored);
        }
        url = nextPage(page.links, trail);
    }

    QList<SubscriptionGroup> result;
    // Kept as IDs, not positions, because the sort below moves the groups before this set is read.
    QSet<QString> atIncludeLimit;
    for (const QString &id : groupOrder) {
        StoredGroup stored = groups.value(id);
        // The second way to assign products goes by the group link each product carries. It looks
        // through the products of all pages, so it also finds one that arrived on a later page
        // than its group.
        QList<SubscriptionProduct> backReferenced;
        for (const QString &resourceID : includedOrder) {
            const auto &resource = included[resourceID];
            if (groupIDOf(resource) == id) {
                backReferenced.append(subscriptionProduct(resource, id, stored.group.referenceName));
            }
        }
        // Replaces the list built from the group's links instead of adding to it, so a product
        // found both ways appears once. When no product points back, the earlier list stays.
        if (!backReferenced.isEmpty()) {
            sortByText(backReferenced);
            stored.group.subscriptions = backReferenced;
        }
        // Exactly 50 links cannot be told from a list cut off at 50, so equality counts as
        // incomplete; 49 is taken as complete.
        if (stored.linkageCount >= includedSubscriptionsLimit) {
            atIncludeLimit.insert(id);
        }
        result.append(stored.group);
    }
    sortByText(result);
    for (SubscriptionGroup &group : result) {
        // A group without subscriptions came without them; one at the include
        // limit may have more than were included. Either asks the group itself.
        if (group.subscriptions.isEmpty() || atIncludeLimit.contains(group.id)) {
            // These requests run one after another, and a failure in one fails the whole call, so
            // no partly filled list is returned.
            group.subscriptions = co_await fetchGroupSubscriptions(group.id, group.referenceName, account, cancellation);
        }
    }
    co_return result;
}

// Reads the complete subscription list of one group over all its pages. Group ID and name come
// from the caller, so the request does not ask for the group link as fetchSubscriptionGroups()
// does.
QCoro::Task<QList<SubscriptionProduct>> LiveAppStoreConnectClient::fetchGroupSubscriptions(
    QString groupID, QString groupReferenceName, AppStoreConnectAccount account, Cancellation cancellation)
{
    QList<SubscriptionProduct> products;
    std::optional<QUrl> url = requestURL(
        QStringLiteral("v1/subscriptionGroups/") + groupID + QStringLiteral("/subscriptions"),
        {{QStringLiteral("fields[subscriptions]"), QStringLiteral("name,productId,state,subscriptionPeriod")},
         {QStringLiteral("limit"), QStringLiteral("200")}});
    PageTrail trail(*url);
    while (url) {
        const auto page = co_await getDocument<ascdocs::SubscriptionsResponse>(*url, account, cancellation);
        for (const auto &resource : page.data) {
            products.append(subscriptionProduct(resource, groupID, groupReferenceName));
        }
        url = nextPage(page.links, trail);
    }
    // Sorted once after the last page, since sorting each page alone would not order the whole
    // list.
    sortByText(products);
    co_return products;
}

QCoro::Task<QList<ApplePricePoint>> LiveAppStoreConnectClient::fetchAppPricePoints(QString appID, QString territoryID,
                                                                                   AppStoreConnectAccount account,
                                                                                   Cancellation cancellation)
{
    // The currency is an attribute of the territory and not of the price point, which is why the
    // territories are included and their currency field requested.
    const QUrl url = requestURL(QStringLiteral("v1/apps/") + appID + QStringLiteral("/appPricePoints"),
                                {{QStringLiteral("filter[territory]"), territoryID},
                                 {QStringLiteral("fields[appPricePoints]"), QStringLiteral("customerPrice,territory")},
                                 {QStringLiteral("fields[territories]"), QStringLiteral("currency")},
                                 {QStringLiteral("include"), QStringLiteral("territory")},
                                 {QStringLiteral("limit"), QStringLiteral("200")}});
    co_return co_await fetchPricePointPages(url, account, cancellation);
}

QCoro::Task<QList<ApplePricePoint>> LiveAppStoreConnectClient::fetchSubscriptionPricePoints(
    QString subscriptionID, QString territoryID, AppStoreConnectAccount account, Cancellation cancellation)
{
    // The answer has the same shape as for app price points; just the resource names differ, so
    // both share one page walk.
    const QUrl url =
        requestURL(QStringLiteral("v1/subscriptions/") + subscriptionID + QStringLiteral("/pricePoints"),
                   {{QStringLiteral("filter[territory]"), territoryID},
                    {QStringLiteral("fields[subscriptionPricePoints]"), QStringLiteral("customerPrice,territory")},
                    {QStringLiteral("fields[territories]"), QStringLiteral("currency")},
                    {QStringLiteral("include"), QStringLiteral("territory")},
                    {QStringLiteral("limit"), QStringLiteral("200")}});
    co_return co_await fetchPricePointPages(url, account, cancellation);
}

QCoro::Task<QList<ApplePricePoint>> LiveAppStoreConnectClient::fetchPricePointPages(QUrl firstPage,
                                                                                    AppStoreConnectAccount account,
                                                                                    Cancellation cancellation)
{
    QList<ApplePricePoint> points;
    std::optional<QUrl> url = firstPage;
    PageTrail trail(*url);
    while (url) {
        const auto page = co_await getDocument<ascdocs::PricePointResponse>(*url, account, cancellation);
        // Built anew for each page, as it is filled from the territories that page includes.
        QHash<QString, QString> currencies;
        for (const auto &territory : page.included.value_or(QList<ascdocs::PricePointResponse::Included>())) {
            if (territory.attributes.currency) {
                currencies.insert(territory.id, *territory.attributes.currency);
            }
        }
        for (const auto &item : page.data) {
            // An item without a price, with a price that does not parse, or without a territory is
            // left out, so one incomplete item does not fail the whole list.
            if (!item.attributes.customerPrice) {
                continue;
            }
            const auto price = Decimal::parse(*item.attributes.customerPrice);
            if (!price) {
                continue;
            }
            std::optional<QString> territory;
            // The relationship has priority; the item's own territory field is used only when the
            // relationship or its data is absent.
            if (item.relationships && item.relationships->territory.data) {
                territory = item.relationships->territory.data->id;
            } else {
                territory = item.territoryID;
            }
            if (!territory) {
                continue;
            }
            // The included territory decides the currency first, then the item's own code. If
            // neither has one, the currency is an empty string and the point is still kept.
            const QString currency = currencies.contains(*territory) ? currencies.value(*territory)
                                                                     : item.currencyCode.value_or(QString());
            points.append(ApplePricePoint{item.id, *territory, *price, currency});
        }
        url = nextPage(page.links, trail);
    }
    co_return points;
}

// Lists the existing prices of a subscription in one territory, in the order of the service.
// Unlike price points, items with missing parts are kept: an absent relationship or attribute just
// leaves its field empty.
QCoro::Task<QList<AppleSubscriptionPrice>> LiveAppStoreConnectClient::fetchSubscriptionPrices(
    QString subscriptionID, QString territoryID, AppStoreConnectAccount account, Cancellation cancellation)
{
    QList<AppleSubscriptionPrice> prices;
    std::optional<QUrl> url = requestURL(QStringLiteral("v1/subscriptions/") + subscriptionID + QStringLiteral("/prices"),
                                         {{QStringLiteral("filter[territory]"), territoryID},
                                          {QStringLiteral("include"), QStringLiteral("subscriptionPricePoint")},
                                          {QStringLiteral("limit"), QStringLiteral("200")}});
    PageTrail trail(*url);
    while (url) {
        const auto page = co_await getDocument<ascdocs::SubscriptionPricesResponse>(*url, account, cancellation);
        for (const auto &item : page.data) {
            std::optional<QString> territory;
            std::optional<QString> pricePoint;
            if (item.relationships) {
                territory = linkageID(item.relationships->territory);
                pricePoint = linkageID(item.relationships->subscriptionPricePoint);
            }
            prices.append(AppleSubscriptionPrice{item.id, territory, pricePoint,
                                                 item.attributes ? item.attributes->startDate : std::nullopt,
                                                 item.attributes ? item.attributes->preserveCurrentPrice : std::nullopt});
        }
        url = nextPage(page.links, trail);
    }
    co_return prices;
}

namespace {

Json linkage(const char *type, const QString &id)
{
    Json object = Json::object();
    object["type"] = type;
    object["id"] = id.toStdString();
    return object;
}

// Wraps one link the way JSON:API expects a to-one relationship: "apps" and "42" give
// {"data":{"id":"42","type":"apps"}}.
Json related(const char *type, const QString &id)
{
    Json object = Json::object();
    object["data"] = linkage(type, id);
    return object;
}

QByteArray compactSorted(const Json &body)
{
    // Sorted keys keep the text independent of the order in which the fields were set, so equal
    // input gives equal bytes.
    json::WriteOptions options;
    options.sortedKeys = true;
    return json::write(body, options);
}

} // namespace

// Checks its input and builds the JSON:API document that sets all app prices at once. The checks
// run in a fixed order and the first to fail supplies the sentence of the error: with no entries,
// the user is asked for a validated price and not told about the base territory.
QByteArray LiveAppStoreConnectClient::appPriceScheduleBody(const QString &appID, const QString &baseTerritoryID,
                                                           const QList<AppPriceScheduleEntry> &entries)
{
    if (appID.isEmpty()) {
        throw AppStoreConnectError::invalidPriceSchedule(QStringLiteral("The linked App Store Connect app ID is missing."));
    }
    if (baseTerritoryID.isEmpty()) {
        throw AppStoreConnectError::invalidPriceSchedule(QStringLiteral("Choose a base territory before publishing."));
    }
    if (entries.isEmpty()) {
        throw AppStoreConnectError::invalidPriceSchedule(
            QStringLiteral("Validate at least one Apple price before publishing."));
    }
    // The document names the base territory separately from the prices, so nothing else here would
    // notice that it has no price of its own.
    if (std::none_of(entries.begin(), entries.end(),
                     [&](const AppPriceScheduleEntry &entry) { return entry.territoryID == baseTerritoryID; })) {
        throw AppStoreConnectError::invalidPriceSchedule(
            QStringLiteral("The base territory must have a validated Apple price."));
    }
    Json manualPrices = Json::array();
    Json included = Json::array();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // A temporary ID that exists only inside this document. It links each item of manualPrices
        // to its definition in the included list, so both must use the same text. The index keeps
        // it unique: the first entry gets ${newprice-0}, the second ${newprice-1}.
        const QString localID = QStringLiteral("${newprice-%1}").arg(i);
        manualPrices.push_back(linkage("appPrices", localID));
        Json price = Json::object();
        price["type"] = "appPrices";
        price["id"] = localID.toStdString();
        // The key is sent with an explicit null, meaning no start date is set, and is not left
        // out.
        price["attributes"] = Json::object({{"startDate", nullptr}});
        price["relationships"] = Json::object({{"appPricePoint", related("appPricePoints", entries[i].pricePointID)}});
        included.push_back(price);
    }
    Json relationships = Json::object();
    relationships["app"] = related("apps", appID);
    relationships["baseTerritory"] = related("territories", baseTerritoryID);
    // A to-many relationship, so its data is an array of links; related() would produce a single
    // object.
    relationships["manualPrices"] = Json::object({{"data", manualPrices}});
    Json data = Json::object();
    data["type"] = "appPriceSchedules";
    data["relationships"] = relationships;
    Json body = Json::object();
    body["data"] = data;
    body["included"] = included;
    return compactSorted(body);
}

// Builds the document for one price of one subscription. Only the two IDs are checked; the start
// date goes out exactly as given, so the caller has to supply it in the form the service expects.
QByteArray LiveAppStoreConnectClient::subscriptionPriceBody(const QString &subscriptionID, const QString &pricePointID,
                                                            const QString &startDate, bool preserveCurrentPrice)
{
    if (subscriptionID.isEmpty() || pricePointID.isEmpty()) {
        throw AppStoreConnectError::invalidPriceSchedule(QStringLiteral("The subscription or price-point ID is missing."));
    }
    Json attributes = Json::object();
    attributes["startDate"] = startDate.toStdString();
    attributes["preserveCurrentPrice"] = preserveCurrentPrice;
    Json relationships = Json::object();
    relationships["subscription"] = related("subscriptions", subscriptionID);
    relationships["subscriptionPricePoint"] = related("subscriptionPricePoints", pricePointID);
    Json data = Json::object();
    data["type"] = "subscriptionPrices";
    data["attributes"] = attributes;
    data["relationships"] = relationships;
    Json body = Json::object();
    body["data"] = data;
    return compactSorted(body);
}

// Condenses an error answer to one line, using its first error only. Title "Conflict" and detail
// "Already set" give "Conflict: Already set"; with one of them missing or empty, the other stands
// alone without a colon. If both are, the result is an empty text, which differs from the absent
// result for an empty list.
std::optional<QString> LiveAppStoreConnectClient::errorDetail(
    const QList<ascdocs::AppStoreConnectErrorResponse::Item> &errors)
{
    if (errors.isEmpty()) {
        return std::nullopt;
    }
    QStringList parts;
    for (const auto &part : {errors.first().title, errors.first().detail}) {
        if (part && !part->isEmpty()) {
            parts.append(*part);
        }
    }
    return parts.join(QStringLiteral(": "));
}

// Sends one POST and returns the ID of the created resource. There is no retry on any path,
// neither after a lost connection nor after a 429 or 5xx, because the service may already have
// acted on the request. Trying again is left to the caller.
QCoro::Task<QString> LiveAppStoreConnectClient::sendPost(QString path, QByteArray body, AppStoreConnectAccount account,
                                                         Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    const QString token = co_await m_tokens.token(account, cancellation);
    // Up to this point a cancellation guarantees that nothing was sent. Once the transport has the
    // request, the outcome at the service is open.
    cancellation.throwIfCancelled();
    HttpRequest request;
    request.method = "POST";
    request.url = requestURL(path);
    request.headers = {{"Authorization", "Bearer " + token.toUtf8()},
                       {"Accept", "application/json"},
                       {"Content-Type", "application/json"},
                       {"User-Agent", connectUserAgent}};
    request.body = body;
    request.timeout = m_publishTimeout;

    std::optional<HttpResponse> response;
    try {
        response = co_await m_transport.send(request, cancellation);
    } catch (const HttpTransportError &error) {
        // A time-out has its own case because it does not tell whether the service has created the
        // price.
        if (error.kind() == HttpTransportError::Kind::TimedOut) {
            throw AppStoreConnectError::publishingTimedOut();
        }
        if (error.isUnreadableReply()) {
            throw AppStoreConnectError::malformedResponse();
        }
        throw;
    }
    // Each path through the catch block throws, so a response is present here.
    const int status = response->status;
    if (status >= 200 && status <= 299) {
        try {
            co_return ascdocs::decodeDocument<ascdocs::PriceScheduleResponse>(response->body).data.id;
        } catch (const JsonDecodeError &) {
            throw AppStoreConnectError::malformedResponse();
        }
    }
    switch (status) {
    // Drops the refused token, so that the next call signs a new one; this POST is not repeated.
    case 401: m_tokens.invalidate(); throw AppStoreConnectError::authenticationFailed();
    case 403: throw AppStoreConnectError::forbidden();
    case 404: throw AppStoreConnectError::resourceNotFound();
    case 429:
    // No waiting time is made up here as it is for GET requests: without a readable header the
    // error carries none.
    case 503: throw AppStoreConnectError::rateLimited(retryAfterSeconds(*response));
    default: break;
    }
    // The detail is optional extra information. If the body is not a JSON error document, for
    // example an HTML page from a gateway, the decode error is swallowed on purpose and the status
    // is still reported.
    std::optional<QString> detail;
    try {
        detail = errorDetail(ascdocs::decodeDocument<ascdocs::AppStoreConnectErrorResponse>(response->body).errors);
    } catch (const JsonDecodeError &) {
    }
    throw AppStoreConnectError::publishingFailed(status, detail);
}

QCoro::Task<QString> LiveAppStoreConnectClient::createAppPriceSchedule(QString appID, QString baseTerritoryID,
                                                                       QList<AppPriceScheduleEntry> entries,
                                                                       AppStoreConnectAccount account,
                                                                       Cancellation cancellation)
{
    // Built before a token is requested, so an invalid schedule fails without any network traffic.
    const QByteArray body = appPriceScheduleBody(appID, baseTerritoryID, entries);
    const QString id = co_await sendPost(QStringLiteral("v1/appPriceSchedules"), body, account, cancellation);
    // An empty ID in a successful answer would leave the caller without a handle on the schedule,
    // so it counts as malformed.
    if (id.isEmpty()) {
        throw AppStoreConnectError::malformedResponse();
    }
    co_return id;
}

QCoro::Task<QString> LiveAppStoreConnectClient::createSubscriptionPrice(QString subscriptionID, QString pricePointID,
                                                                        QString startDate, bool preserveCurrentPrice,
                                                                        AppStoreConnectAccount account,
                                                                        Cancellation cancellation)
{
    // Missing IDs are refused here, before a token is fetched or anything is sent.
    const QByteArray body = subscriptionPriceBody(subscriptionID, pricePointID, startDate, preserveCurrentPrice);
    co_return co_await sendPost(QStringLiteral("v1/subscriptionPrices"), body, account, cancellation);
}

} // namespace obrel
