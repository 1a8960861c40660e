// The stand-in services answer the program's real clients in the real
// services' shapes, check writes as the services do, and keep serving
// whatever they are asked.
#include "../../core/PageSync/PageSyncTestSupport.h"

#include "Catalogue/LiveAppleStoreClient.h"
#include "Catalogue/LiveKeywordOpportunityChartProvider.h"
#include "Connect/LiveAppStoreConnectClient.h"
#include "Generation/KeychainOpenAICredentialStore.h"
#include "Generation/LiveOpenAIMetadataGenerator.h"
#include "Generation/OpenAIServiceError.h"
#include "Model/Json.h"
#include "Model/Storefront.h"
#include "Platform/SecretStore.h"
#include "Platform/UserFacingError.h"
#include "StandInServices.h"
#include "Storage/DatabaseStore.h"

#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;
using namespace Qt::StringLiterals;

namespace {

// What a raw request got back, in two forms: `raw` holds the bytes as sent, `body` the same bytes
// parsed. `body` stays a null Json when they don't parse, as with the artwork image, so a test
// that expects something other than JSON reads `raw`.
struct Reply {
    int status = 0;
    Json body;
    QByteArray raw;
};

// One request to a stand-in, as any HTTP client sends it.
HttpResponse fetch(const QUrl &url, QByteArray method = "GET", QByteArray body = {}, HttpHeaders headers = {})
{
    // The arguments are moved into the request, so from here on only the request's own copies may
    // be read; the emptiness test below asks `request.body`, because `body` itself has been moved
    // from.
    HttpRequest request;
    request.method = std::move(method);
    request.url = url;
    request.body = std::move(body);
    request.headers = std::move(headers);
    if (!request.body.isEmpty()) {
        // Only a request that carries a body declares a JSON type. It is appended after the
        // caller's headers, so a caller that passes its own Content-Type together with a body
        // would send two.
        request.headers.append({QByteArray("Content-Type"), QByteArray("application/json")});
    }
    // Blocks until the reply is in. The transport is the shared one that the real clients in these
    // tests are given too, so raw and client requests travel the same way.
    return runSync(HttpTransport::shared().send(std::move(request)));
}

// Sends through fetch() and parses the answer, for tests that look inside the document. A status
// such as 409 or 500 comes back in the Reply like any other, for the test to compare.
Reply send(const QUrl &url, QByteArray method = "GET", QByteArray body = {}, HttpHeaders headers = {})
{
    const HttpResponse response = fetch(url, std::move(method), std::move(body), std::move(headers));
    Reply reply{response.status, Json(), response.body};
    // An answer that isn't JSON is no error here: the exception is dropped, `body` keeps its null
    // value, and the status and raw bytes set above are still returned.
    try {
        reply.body = Json::parse(response.body.toStdString());
    } catch (...) {
    }
    return reply;
}

// The top level of a reply whose shape alone is checked, read by Qt's parser:
// hundreds of 200-result replies parsed into Json cost a minute under the
// sanitizers.
QJsonObject topLevelOf(const HttpResponse &response)
{
    // Bytes that don't parse, or that hold something other than an object, give an empty object
    // here. A member looked up in it is then undefined, so the caller's isArray() or isDouble()
    // check fails instead of an exception being thrown.
    return QJsonDocument::fromJson(response.body).object();
}

// The real generator with a saved key, asked for German packages.
struct StandInGenerator {
    // The initialiser names only the generator, but `secrets` and `store` are declared above it
    // and so are already built when `store` is handed over.
    explicit StandInGenerator(const QUrl &openAI) : generator{store, HttpTransport::shared(), openAI}
    {
        runSync(store.saveKey(u"sk-standin-0001"_s, OpenAIModel(u"gpt-5.4"_s)));
        input.context.appName = u"Focus Flow"_s;
        input.targetLocale = u"de-DE"_s;
    }
    // These three must stay in this order: members are initialised as declared, and each one is
    // passed to the next, secrets to the store and the store to the generator.
    InMemorySecretStore secrets;
    KeychainOpenAICredentialStore store{secrets, std::nullopt, SystemClock::shared()};
    LiveOpenAIMetadataGenerator generator;
    MetadataGenerationInput input;
};

class StandIn : public ::testing::Test {
protected:
    StandIn() : services(QStringLiteral(OBREL_TEST_DATA_DIR)) {}

    QUrl at(const LoopbackServer &server, const QString &pathAndQuery) const
    {
        // Plain joining of text: the path must begin with a slash and already be encoded, which is
        // why callers write the brackets of `filter[territory]` as %5B and %5D.
        return QUrl(server.baseUrl().toString() + pathAndQuery);
    }
    // The App Store Connect clients get their base address with a closing slash, while at() joins
    // onto the address without one because its paths bring their own.
    QUrl connectBase() const { return QUrl(services.appStoreConnect.baseUrl().toString() + u'/'); }

    // A request to App Store Connect with a token of the stand-in's key.
    Reply connect(const QString &path, QByteArray method = "GET", const Json &body = Json())
    {
        // A token is asked for on each call, so raw reads pass the same token check as the real
        // client, which is given the same provider and account.
        const QString token = runSync(tokens.token(account));
        // A null Json, the default, sends no bytes at all, and fetch() then adds no Content-Type;
        // a GET therefore goes out bare.
        return send(at(services.appStoreConnect, path), std::move(method),
                    body.is_null() ? QByteArray() : QByteArray::fromStdString(body.dump()),
                    {{"Authorization", "Bearer " + token.toUtf8()}});
    }

    StandInServices services;
    // Holds the cache databases some tests open. Those stores are locals of the test body, so they
    // are closed before the fixture goes and the folder is deleted with them.
    QTemporaryDir folder;
    // Must stay above `tokens`, whose initialiser is passed this store.
    FixedKeyCredentialStore credentials;
    AppStoreConnectJWTProvider tokens{credentials, SystemClock::shared()};
    AppStoreConnectAccount account = obrel::test::pageSyncAccount();
};

// ---- keeping up ----

TEST_F(StandIn, AnswersEverySearchTermAndLinkWithoutAFault)
{
    // Nine awkward terms (empty, blank, a percent sign, quotes, non-Latin scripts, a joined emoji,
    // 300 characters) and the 200 below make 209, each sent for three entities: 627 searches.
    QStringList terms{u"focus flow"_s, u""_s, u" "_s, u"%"_s, u"\"quoted\""_s, u"ümlaut straße"_s, u"日本語"_s,
                      u"👩‍💻"_s, QString(300, u'x')};
    for (int i = 0; i < 200; ++i) {
        // Zero-padded to three digits: 7 gives kw007 and 199 gives kw199.
        terms << u"kw%1"_s.arg(i, 3, 10, QLatin1Char('0'));
    }
    for (const QString &entity : {u"software"_s, u"iPadSoftware"_s, u"macSoftware"_s}) {
        for (const QString &term : terms) {
            QUrlQuery query;
            query.setQueryItems({{u"term"_s, term}, {u"country"_s, u"us"_s}, {u"media"_s, u"software"_s},
                                 {u"entity"_s, entity}, {u"limit"_s, u"200"_s}, {u"version"_s, u"2"_s}});
            // The query is set as separate items instead of being joined into the address text, so
            // that quotes, spaces and emoji in a term are encoded by Qt and not taken for parts of
            // the URL.
            QUrl url = at(services.appStore, u"/search"_s);
            url.setQuery(query);
            const HttpResponse reply = fetch(url);
            ASSERT_EQ(reply.status, 200) << entity.toStdString() << ' ' << term.toStdString();
            ASSERT_TRUE(topLevelOf(reply)["results"].isArray()) << entity.toStdString() << ' ' << term.toStdString();
        }
    }
    // Lookups of every catalogue id, one by one, the way a pasted link is looked up.
    for (const QString &entity : {u"software"_s, u"iPadSoftware"_s, u"macSoftware"_s}) {
        for (const Json &entry : services.catalogue(entity)) {
            // The typed default makes value() return a 64-bit number. An entry without a trackId
            // would be looked up as id 0 instead of throwing here.
            const qint64 id = entry.value("trackId", qint64(0));
            const HttpResponse reply = fetch(at(services.appStore, u"/lookup?id=%1&country=gb"_s.arg(id)));
            ASSERT_EQ(reply.status, 200);
            const QJsonValue count = topLevelOf(reply)["resultCount"];
            // QJsonValue has a single number type, so an integer count also passes isDouble(). A
            // missing count is undefined and fails it.
            EXPECT_TRUE(count.isDouble() && count.toDouble() == 1) << id;
        }
    }
    for (const QString &path : {u"/us/iphone/search?term=kw017"_s, u"/us/iphone/search?term="_s}) {
        EXPECT_EQ(send(at(services.appStoreWeb, path)).status, 200);
    }
    // The status checks above would show a 500, but this count also covers a fault whose reply
    // nobody looked at.
    EXPECT_EQ(services.faults, 0);
}

TEST_F(StandIn, AFaultAnswers500AndTheNextRequestIsServed)
{
    int calls = 0;
    // The hook sees requests before they are answered, and what it throws stands in for a bug in a
    // service. It borrows `calls` from the test body, so no request may arrive once the body has
    // returned.
    services.onRequest = [&](const char *, const RecordedRequest &) {
        // Throws on the first request only; the second reaches the normal handler, which shows
        // that the server outlived the exception.
        if (++calls == 1) {
            throw std::runtime_error("broken on purpose");
        }
    };
    const QUrl url = at(services.appStore, u"/lookup?id=1450000001&country=us"_s);
    EXPECT_EQ(send(url).status, 500);
    EXPECT_EQ(services.faults, 1);
    const Reply next = send(url);
    EXPECT_EQ(next.status, 200);
    // The content is checked as well as the status: the same address that failed now gives the
    // full lookup result.
    EXPECT_EQ(next.body["results"][0]["trackName"], "Focus Flow: Study Timer");
}

// ---- the App Store catalogue through the real client ----

TEST_F(StandIn, CatalogueSearchesFollowTheEntityAndTheRealShapes)
{
    DatabaseStore store(folder.filePath(u"cache.sqlite"_s), SystemClock::shared());
    LiveAppleStoreClient client{store, HttpTransport::shared(), SystemClock::shared(), services.appStore.baseUrl(),
                                services.appStoreWeb.baseUrl()};
    struct Case {
        ApplePlatform platform;
        qint64 firstID;  // the catalogue's id range
        QString linkEnd;
    };
    // The three ranges of ten million ids touch without overlapping, so an entry of the wrong
    // entity is caught by its id: 310000000 is the first iPad id and already one too many for
    // iPhone.
    const Case cases[] = {{ApplePlatform::iPhone, 300000000, u"?uo=4"_s},
                          {ApplePlatform::iPad, 310000000, u"?uo=4"_s},
                          {ApplePlatform::mac, 320000000, u"?mt=12&uo=4"_s}};
    static const QRegularExpression link(u"^https://apps\\.apple\\.com/de/app/[a-z0-9-]+/id\\d+\\?"_s);
    for (const Case &c : cases) {
        SCOPED_TRACE(int(c.platform));
        // A term that lists the whole catalogue: every entry decodes,
        // integer-typed ratings and prices included.
        const QList<AppleApp> apps = runSync(client.searchWithFallback(u"kw003"_s, u"de"_s, c.platform, 200, false));
        // More than 40 results show that the term did list the catalogue. Fatal, because with a
        // short or empty list the loop below would check next to nothing.
        ASSERT_GT(apps.size(), 40);
        int fromCatalogue = 0;
        for (const AppleApp &app : apps) {
            // The app the fixture is about can turn up among the results too. The range, link and
            // rating rules below are for catalogue entries, so it is passed over and not counted.
            if (app.trackID == StandInServices::focusApp().trackID) {
                continue;
            }
            ++fromCatalogue;
            EXPECT_GE(app.trackID, c.firstID);
            EXPECT_LT(app.trackID, c.firstID + 10'000'000);
            ASSERT_TRUE(app.storeURL);
            EXPECT_TRUE(link.match(*app.storeURL).hasMatch()) << app.storeURL->toStdString();
            // The leading question mark in `linkEnd` matters: a Mac link ends in `&uo=4`, so it
            // can't pass for an iPhone or iPad link, which must end in `?uo=4`.
            EXPECT_TRUE(app.storeURL->endsWith(c.linkEnd)) << app.storeURL->toStdString();
            ASSERT_TRUE(app.artworkURL512);
            EXPECT_TRUE(app.artworkURL512->endsWith(u"/512x512bb.png"_s));
            // Either count may be absent. When both are there, the ratings of the current version
            // are part of the total and can't exceed it.
            if (app.ratingCount && app.currentVersionRatingCount) {
                EXPECT_LE(*app.currentVersionRatingCount, *app.ratingCount);
            }
            // Mac entries have to report zero ratings, apart from two that are exempt here: ids
            // 320055433 (7 × 7919 past the start) and 320261327 (33 × 7919).
            if (c.platform == ApplePlatform::mac && app.trackID != 320000000 + 7 * 7919
                && app.trackID != 320000000 + 33 * 7919) {
                // The fallback of -1 makes an absent value fail, so this asks for a zero that was
                // really sent, not for a missing number.
                EXPECT_EQ(app.ratingCount.value_or(-1), 0);
                EXPECT_EQ(app.averageRating.value_or(-1), 0);
            }
        }
        // Stricter than the size check before the loop: 41 results that include the fixture's app
        // leave only 40 from the catalogue, which isn't enough.
        EXPECT_GT(fromCatalogue, 40);
    }
    // The artwork is served where its address says.
    const QList<AppleApp> own = runSync(client.search(u"Focus Flow"_s, u"us"_s, ApplePlatform::mac, 25, false));
    ASSERT_FALSE(own.isEmpty());
    EXPECT_EQ(own.first().storeURL.value_or(QString()),
              u"https://apps.apple.com/us/app/focus-flow-study-timer/id1450000001?mt=12&uo=4"_s);
    const Reply icon = send(QUrl(*own.first().artworkURL512));
    EXPECT_EQ(icon.status, 200);
    // A status of 200 could come with any bytes, so the image is decoded. It is read from `raw`,
    // as image bytes leave the parsed body null.
    EXPECT_FALSE(QImage::fromData(icon.raw).isNull());
    EXPECT_EQ(services.faults, 0);
}

TEST_F(StandIn, ChartFeedsComeInTheRealEnvelope)
{
    // The whole envelope, as the feed sends it.
    const Reply all = send(at(services.appStore, u"/gb/rss/topfreeapplications/limit=100/json"_s));
    ASSERT_EQ(all.status, 200);
    const Json &feed = all.body["feed"];
    EXPECT_EQ(feed["author"]["name"]["label"], "iTunes Store");
    ASSERT_TRUE(feed["entry"].is_array());
    EXPECT_EQ(feed["entry"].size(), 100u);
    for (const Json &entry : feed["entry"]) {
        // The feed sends names, ids and price amounts as text, including the numeric ones, so a
        // client that expects JSON numbers would not read it.
        EXPECT_TRUE(entry["im:name"]["label"].is_string());
        EXPECT_TRUE(entry["id"]["attributes"]["im:id"].is_string());
        EXPECT_TRUE(entry["im:price"]["attributes"]["amount"].is_string());
        EXPECT_TRUE(entry["category"]["attributes"]["im:id"].is_string());
    }
    // `entry` has three shapes: an array in the usual feed, a bare object when the category holds
    // one app (6026), and no member at all when it holds none (6021).
    EXPECT_TRUE(send(at(services.appStore, u"/gb/rss/topfreeapplications/limit=100/genre=6026/json"_s)).body["feed"]["entry"].is_object());
    EXPECT_FALSE(send(at(services.appStore, u"/gb/rss/topfreeapplications/limit=100/genre=6021/json"_s)).body["feed"].contains("entry"));

    // Through the provider: the usual feed gives keywords; the one-entry
    // and the empty category are not a list of entries, which it refuses.
    DatabaseStore store(folder.filePath(u"cache.sqlite"_s), SystemClock::shared());
    LiveKeywordOpportunityChartProvider provider{store, HttpTransport::shared(), SystemClock::shared(),
                                                 services.appStore.baseUrl()};
    // Finds a category by its genre id. Two empty optionals compare equal, so std::nullopt finds
    // the entry that has no genre, which stands for the chart of all categories.
    const auto category = [](std::optional<qint64> id) {
        for (const AppStoreKeywordCategory &c : AppStoreKeywordCategory::all()) {
            if (c.id == id) {
                return c;
            }
        }
        throw std::logic_error("no such category");
    };
    // The limit of 10 is met exactly, since the feed offers far more entries than that.
    EXPECT_EQ(runSync(provider.chartKeywords(Storefront::unitedStates(), category(std::nullopt), 10)).size(), 10);
    for (const qint64 genre : {6026, 6021}) {
        EXPECT_ANY_THROW(runSync(provider.chartKeywords(Storefront::unitedStates(), category(genre), 10))) << genre;
    }
    EXPECT_EQ(services.faults, 0);
}

// ---- App Store Connect ----

TEST_F(StandIn, PricingReadsComeInRealDocumentsAndLadders)
{
    LiveAppStoreConnectClient client{tokens, HttpTransport::shared(), connectBase(), SystemClock::shared()};
    const auto app = runSync(client.findOwnedApp(StandInServices::focusApp().bundleID, account));
    ASSERT_TRUE(app);
    EXPECT_EQ(app->id, services.page.appID);
    const QList<SubscriptionGroup> groups = runSync(client.fetchSubscriptionGroups(app->id, account));
    ASSERT_EQ(groups.size(), 2);
    // The three subscriptions are counted over both groups, so how they are divided between the
    // groups is left open.
    EXPECT_EQ(groups[0].subscriptions.size() + groups[1].subscriptions.size(), 3);

    struct Ladder {
        const char *territory;
        const char *currency;
        const char *lowest;
    };
    // The lowest prices are compared as text. This also pins down how they are written: the yen
    // price is "40" with no decimals, the others have two.
    for (const Ladder &ladder : {Ladder{"USA", "USD", "0.29"}, Ladder{"JPN", "JPY", "40"}, Ladder{"NOR", "NOK", "0.29"}}) {
        SCOPED_TRACE(ladder.territory);
        // Forgets the lookups above and the ladder before, so that the request count below covers
        // this one fetch.
        services.appStoreConnect.clearRequests();
        const QList<ApplePricePoint> points =
            runSync(client.fetchAppPricePoints(app->id, QString::fromLatin1(ladder.territory), account));
        // Several hundred tiers, sent 200 to a page.
        ASSERT_GT(points.size(), 400);
        // Division rounded up, one request per page: 401 points need (401 + 199) / 200 = 3
        // requests, 800 need 999 / 200 = 4. A ladder that ends exactly on a full page must not
        // cost a further, empty request.
        EXPECT_EQ(services.appStoreConnect.requests().size(), (points.size() + 199) / 200);
        EXPECT_EQ(points.first().customerPrice.toString(), QLatin1String(ladder.lowest));
        for (qsizetype i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].currencyCode, QLatin1String(ladder.currency));
            EXPECT_EQ(points[i].appleTerritoryID, QLatin1String(ladder.territory));
            if (i > 0) {
                // Strictly rising, so no price occurs twice and no page is out of order or
                // repeated. Fatal, because one misplaced page could otherwise report many times.
                ASSERT_LT(points[i - 1].customerPrice, points[i].customerPrice) << i;
            }
        }
    }

    // The document as sent: links everywhere, the territory only when included.
    const QString path = u"/v1/apps/asc-app-1/appPricePoints?filter%5Bterritory%5D=DEU&limit=200"_s;
    // Read without the client, whose price points don't show the links, paging and relationships
    // of the document.
    const Reply linked = connect(path);
    ASSERT_EQ(linked.status, 200);
    EXPECT_TRUE(linked.body["links"]["self"].is_string());
    // With more than 400 points in total and 200 on a page, the first page has to name a next one.
    EXPECT_TRUE(linked.body["links"]["next"].is_string());
    EXPECT_GT(linked.body["meta"]["paging"]["total"].get<int>(), 400);
    const Json &point = linked.body["data"][0];
    EXPECT_EQ(point["type"], "appPricePoints");
    EXPECT_TRUE(point["links"]["self"].is_string());
    EXPECT_TRUE(point["relationships"]["territory"]["links"]["related"].is_string());
    // Without `include`, the relationship offers only a link: the territory's id is not in the
    // point, and the document has no `included` list to find it in.
    EXPECT_FALSE(point["relationships"]["territory"].contains("data"));
    EXPECT_FALSE(linked.body.contains("included"));
    const Reply included = connect(path + u"&include=territory&fields%5BappPricePoints%5D=customerPrice,territory"_s);
    EXPECT_EQ(included.body["data"][0]["relationships"]["territory"]["data"]["id"], "DEU");
    // `fields` named customerPrice and territory only, so an attribute that wasn't asked for must
    // be left out.
    EXPECT_FALSE(included.body["data"][0]["attributes"].contains("proceeds"));
    EXPECT_EQ(included.body["included"][0]["type"], "territories");
    // The currency belongs to the included territory, not to the price point, so a reader has to
    // follow the relationship's id into `included` to learn it.
    EXPECT_EQ(included.body["included"][0]["attributes"]["currency"], "EUR");
    // A page size of 500 is refused where 200 was accepted above; it is not quietly cut down. The
    // error names a query parameter, whereas errors in a written document carry a pointer into its
    // body.
    const Reply tooMany = connect(u"/v1/apps/asc-app-1/appPricePoints?filter%5Bterritory%5D=DEU&limit=500"_s);
    EXPECT_EQ(tooMany.status, 400);
    EXPECT_EQ(tooMany.body["errors"][0]["code"], "PARAMETER_ERROR.INVALID");
    EXPECT_EQ(tooMany.body["errors"][0]["source"]["parameter"], "limit");
    EXPECT_EQ(services.refusedTokens, 0);
    EXPECT_EQ(services.faults, 0);
}

TEST_F(StandIn, SubscriptionPricesReadBackWithTheRealNames)
{
    LiveAppStoreConnectClient client{tokens, HttpTransport::shared(), connectBase(), SystemClock::shared()};
    const QList<ApplePricePoint> points = runSync(client.fetchSubscriptionPricePoints(u"sub-monthly"_s, u"DEU"_s, account));
    ASSERT_GT(points.size(), 200);
    // The `true` is the flag to keep the current price; the raw read at the end finds it again
    // under its other name. Any point would do: index 40 is covered by the size check just above.
    const QString created =
        runSync(client.createSubscriptionPrice(u"sub-monthly"_s, points[40].id, u"2026-01-05"_s, true, account));
    EXPECT_FALSE(created.isEmpty());

    // The client asks for the price point only: the territory stays a link,
    // and the flag is sent back as `preserved`, a name the client does not read.
    const QList<AppleSubscriptionPrice> prices = runSync(client.fetchSubscriptionPrices(u"sub-monthly"_s, u"DEU"_s, account));
    // One price was there before and the new one comes after it, which is why last() here and
    // index 1 in the raw read both mean the price just created.
    ASSERT_EQ(prices.size(), 2);
    const AppleSubscriptionPrice &published = prices.last();
    EXPECT_EQ(published.id, created);
    EXPECT_EQ(published.pricePointID.value_or(QString()), points[40].id);
    EXPECT_EQ(published.startDate.value_or(QString()), u"2026-01-05"_s);
    EXPECT_FALSE(published.territoryID);
    EXPECT_FALSE(published.preserveCurrentPrice);

    const Reply raw = connect(u"/v1/subscriptions/sub-monthly/prices?filter%5Bterritory%5D=DEU&include=territory"_s);
    ASSERT_EQ(raw.status, 200);
    // This time the territory was asked for and the price point wasn't, so the two swap roles: the
    // territory carries its id and the price point is only a link.
    const Json &item = raw.body["data"][1];
    EXPECT_EQ(item["type"], "subscriptionPrices");
    EXPECT_EQ(item["attributes"]["preserved"], true);
    EXPECT_EQ(item["relationships"]["territory"]["data"]["id"], "DEU");
    EXPECT_FALSE(item["relationships"]["subscriptionPricePoint"].contains("data"));
    EXPECT_TRUE(item["relationships"]["subscriptionPricePoint"]["links"]["related"].is_string());
    // Even with `include=territory` this document has no `included` list: the id in the
    // relationship is all that comes. The price point document of an app differs, as it does send
    // the territory along.
    EXPECT_FALSE(raw.body.contains("included"));
    EXPECT_EQ(services.faults, 0);
}

TEST_F(StandIn, WritesAreCheckedAsAppStoreConnectChecksThem)
{
    LiveAppStoreConnectClient client{tokens, HttpTransport::shared(), connectBase(), SystemClock::shared()};
    // One valid price point each for the app in two territories and for a subscription. The cases
    // reuse them in the wrong place, so a refusal comes from the misuse and not from an unknown
    // id.
    const QString usa = runSync(client.fetchAppPricePoints(u"asc-app-1"_s, u"USA"_s, account))[30].id;
    const QString deu = runSync(client.fetchAppPricePoints(u"asc-app-1"_s, u"DEU"_s, account))[30].id;
    const QString monthly = runSync(client.fetchSubscriptionPricePoints(u"sub-monthly"_s, u"USA"_s, account))[30].id;

    // Builds a price schedule in which each point is a new price with a temporary id, named once
    // in `manualPrices` and described once in `included`. The service pairs the two by that id.
    const auto schedule = [&](const QStringList &points, const char *base = "USA", bool withApp = true,
                              qsizetype includedCount = -1) {
        Json manual = Json::array();
        Json included = Json::array();
        for (qsizetype i = 0; i < points.size(); ++i) {
            const std::string id = "${newprice-" + std::to_string(i) + "}";
            manual.push_back(Json{{"type", "appPrices"}, {"id", id}});
            // A negative count includes every price. With {usa, deu} and a count of 1, only
            // ${newprice-0} is described and ${newprice-1} is left dangling, so the refusal points
            // at manualPrices/data/1.
            if (includedCount < 0 || i < includedCount) {
                included.push_back(Json{{"type", "appPrices"},
                                        {"id", id},
                                        {"attributes", {{"startDate", nullptr}}},
                                        {"relationships",
                                         {{"appPricePoint", {{"data", {{"type", "appPricePoints"}, {"id", points[i].toStdString()}}}}}}}});
            }
        }
        Json relationships{{"baseTerritory", {{"data", {{"type", "territories"}, {"id", base}}}}},
                           {"manualPrices", {{"data", manual}}}};
        if (withApp) {
            relationships["app"] = {{"data", {{"type", "apps"}, {"id", "asc-app-1"}}}};
        }
        return Json{{"data", {{"type", "appPriceSchedules"}, {"relationships", relationships}}}, {"included", included}};
    };
    // Takes the flag as Json so that a case can send the text "true" where a boolean belongs.
    const auto subscriptionPrice = [&](const Json &preserve) {
        return Json{{"data",
                     {{"type", "subscriptionPrices"},
                      {"attributes", {{"startDate", "2026-01-05"}, {"preserveCurrentPrice", preserve}}},
                      {"relationships",
                       {{"subscription", {{"data", {{"type", "subscriptions"}, {"id", "sub-monthly"}}}}},
                        {"subscriptionPricePoint",
                         {{"data", {{"type", "subscriptionPricePoints"}, {"id", monthly.toStdString()}}}}}}}}}};
    };
    const auto versionPatch = [](const Json &attributes) {
        return Json{{"data", {{"type", "appStoreVersionLocalizations"}, {"id", "vl-en-US"}, {"attributes", attributes}}}};
    };
    const auto localizationPost = [](const char *type, const char *relation, const char *relatedType, const char *related) {
        Json body{{"data", {{"type", type}, {"attributes", {{"locale", "fr-FR"}}}}}};
        // A null id leaves out the whole relationship, not just its data, which is what the case
        // without a version needs.
        if (related) {
            body["data"]["relationships"] = {{relation, {{"data", {{"type", relatedType}, {"id", related}}}}}};
        }
        return body;
    };
    struct Case {
        const char *what;
        const char *method;
        QString path;
        Json body;
        int status;
        const char *code;  // of the first error, when refused
        const char *pointer;
    };
    // Run from top to bottom against the same services, so accepted writes stay in place for the
    // cases after them. Four of the 17 are accepted. The refused subtitle has 31 characters, one
    // over the limit. A URL is cleared with null and refused as an empty string, while promotional
    // text may be empty.
    const Case cases[] = {
        {"schedule without app", "POST", u"/v1/appPriceSchedules"_s, schedule({usa}, "USA", false), 409,
         "ENTITY_ERROR.RELATIONSHIP.REQUIRED", "/data/relationships/app"},
        {"manual price not included", "POST", u"/v1/appPriceSchedules"_s, schedule({usa, deu}, "USA", true, 1), 409,
         "ENTITY_ERROR.INCLUDED.REQUIRED", "/data/relationships/manualPrices/data/1"},
        {"price point of a subscription", "POST", u"/v1/appPriceSchedules"_s, schedule({usa, monthly}), 409,
         "ENTITY_ERROR.INCLUDED.INVALID", "/included/1/relationships/appPricePoint"},
        {"base territory without a price", "POST", u"/v1/appPriceSchedules"_s, schedule({deu}), 409,
         "ENTITY_ERROR.RELATIONSHIP.INVALID", "/data/relationships/baseTerritory"},
        {"schedule", "POST", u"/v1/appPriceSchedules"_s, schedule({usa, deu}), 201, nullptr, nullptr},
        {"preserve flag as text", "POST", u"/v1/subscriptionPrices"_s, subscriptionPrice("true"), 409,
         "ENTITY_ERROR.ATTRIBUTE.TYPE", "/data/attributes/preserveCurrentPrice"},
        {"subscription price", "POST", u"/v1/subscriptionPrices"_s, subscriptionPrice(false), 201, nullptr, nullptr},
        {"empty marketing URL", "PATCH", u"/v1/appStoreVersionLocalizations/vl-en-US"_s,
         versionPatch({{"marketingUrl", ""}}), 409, "ENTITY_ERROR.ATTRIBUTE.TYPE", "/data/attributes/marketingUrl"},
        {"support URL without scheme", "PATCH", u"/v1/appStoreVersionLocalizations/vl-en-US"_s,
         versionPatch({{"supportUrl", "example.com/help"}}), 409, "ENTITY_ERROR.ATTRIBUTE.TYPE", "/data/attributes/supportUrl"},
        {"keywords as a number", "PATCH", u"/v1/appStoreVersionLocalizations/vl-en-US"_s, versionPatch({{"keywords", 4}}),
         409, "ENTITY_ERROR.ATTRIBUTE.TYPE", "/data/attributes/keywords"},
        {"locale changed", "PATCH", u"/v1/appStoreVersionLocalizations/vl-en-US"_s, versionPatch({{"locale", "en-GB"}}),
         409, "ENTITY_ERROR.ATTRIBUTE.UNKNOWN", "/data/attributes/locale"},
        {"subtitle past 30 characters", "PATCH", u"/v1/appInfoLocalizations/ail-en-US"_s,
         Json{{"data", {{"type", "appInfoLocalizations"}, {"id", "ail-en-US"},
                        {"attributes", {{"subtitle", "Pomodoro for deep, calm work!!!"}}}}}},
         409, "ENTITY_ERROR.ATTRIBUTE.INVALID.TOO_LONG", "/data/attributes/subtitle"},
        {"marketing URL cleared", "PATCH", u"/v1/appStoreVersionLocalizations/vl-en-US"_s,
         versionPatch({{"marketingUrl", nullptr}, {"promotionalText", ""}}), 200, nullptr, nullptr},
        {"version localization without version", "POST", u"/v1/appStoreVersionLocalizations"_s,
         localizationPost("appStoreVersionLocalizations", "appStoreVersion", "appStoreVersions", nullptr), 409,
         "ENTITY_ERROR.RELATIONSHIP.REQUIRED", "/data/relationships/appStoreVersion"},
        {"language on the live app info", "POST", u"/v1/appInfoLocalizations"_s,
         localizationPost("appInfoLocalizations", "appInfo", "appInfos", "info-live"), 409,
         "ENTITY_ERROR.RELATIONSHIP.INVALID", "/data/relationships/appInfo"},
        {"existing language", "POST", u"/v1/appStoreVersionLocalizations"_s,
         Json{{"data", {{"type", "appStoreVersionLocalizations"}, {"attributes", {{"locale", "de-DE"}}},
                        {"relationships", {{"appStoreVersion", {{"data", {{"type", "appStoreVersions"}, {"id", "ver-1"}}}}}}}}}},
         409, "ENTITY_ERROR.ATTRIBUTE.INVALID.DUPLICATE", "/data/attributes/locale"},
        {"new language", "POST", u"/v1/appInfoLocalizations"_s,
         localizationPost("appInfoLocalizations", "appInfo", "appInfos", "info-1"), 201, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = connect(c.path, c.method, c.body);
        // Fatal, because the lines below index into the error or data part, which a reply with
        // another status may not have. The raw reply is printed since it says what was refused.
        ASSERT_EQ(reply.status, c.status) << reply.raw.toStdString();
        // A null code marks an accepted case, which has to come back with links for both the
        // resource and the document.
        if (c.code) {
            const Json &error = reply.body["errors"][0];
            // The error document gives the status as text, "409" and not 409.
            EXPECT_EQ(error["status"], std::to_string(c.status));
            EXPECT_EQ(error["code"], c.code);
            EXPECT_TRUE(error["title"].is_string());
            EXPECT_TRUE(error["detail"].is_string());
            EXPECT_EQ(error["source"]["pointer"], c.pointer);
        } else {
            EXPECT_TRUE(reply.body["data"]["links"]["self"].is_string());
            EXPECT_TRUE(reply.body["links"]["self"].is_string());
        }
    }
    // Only the accepted writes took effect.
    EXPECT_EQ(services.publishedPriceSchedules.size(), 1);
    // One of five schedules and one of two subscription prices were accepted; a higher count would
    // mean that a refused write was stored.
    EXPECT_EQ(services.publishedSubscriptionPrices.size(), 1);
    const auto *english = services.page.versionLocalization(u"en-US"_s);
    ASSERT_NE(english, nullptr);
    // Cleared by the accepted PATCH with null. The keywords below still have their first text, so
    // the refused number left them alone.
    EXPECT_TRUE(english->attributes["marketingUrl"].is_null());
    EXPECT_EQ(english->attributes["keywords"], "focus,timer,study,pomodoro,productivity");
    // The new language's unsent texts are unset, not empty.
    const auto *french = services.page.appInfoLocalization(u"fr-FR"_s);
    // The accepted POST sent nothing but the locale, so the name was never given a value.
    ASSERT_NE(french, nullptr);
    EXPECT_TRUE(french->attributes["name"].is_null());
    EXPECT_EQ(services.faults, 0);
}

TEST_F(StandIn, ALiveAppListsTheAppInfoOnSaleFirstAndThePullEditsTheOtherOne)
{
    const Reply infos = connect(u"/v1/apps/asc-app-1/appInfos?fields%5BappInfos%5D=appStoreState,state&limit=200"_s);
    ASSERT_EQ(infos.status, 200);
    ASSERT_EQ(infos.body["data"].size(), 2u);
    // The app info on sale comes first, so a client that simply takes the first one would edit the
    // wrong document. The pull below must choose by state instead.
    EXPECT_EQ(infos.body["data"][0]["attributes"]["state"], "READY_FOR_DISTRIBUTION");
    EXPECT_EQ(infos.body["data"][1]["attributes"]["state"], "PREPARE_FOR_SUBMISSION");
    for (const Json &info : infos.body["data"]) {
        EXPECT_EQ(info["type"], "appInfos");
        // Exactly the two fields the request named, `appStoreState` and `state`.
        EXPECT_EQ(info["attributes"].size(), 2u) << "sparse fields";
        EXPECT_TRUE(info["links"]["self"].is_string());
    }
    EXPECT_TRUE(infos.body["links"]["self"].is_string());

    LiveAppStorePageClient client{tokens, HttpTransport::shared(), connectBase(), SystemClock::shared()};
    const AppStorePageSnapshot snapshot =
        runSync(client.pullPage(QUuid::createUuid(), u"asc-app-1"_s, ApplePlatform::iPhone, account));
    EXPECT_EQ(snapshot.appInfoID.value_or(QString()), u"info-1"_s);
    EXPECT_EQ(snapshot.versionID.value_or(QString()), u"ver-1"_s);
    EXPECT_TRUE(snapshot.editable);
    // Fatal, because the checks below index the second draft.
    ASSERT_EQ(snapshot.drafts.size(), 2);
    EXPECT_EQ(snapshot.drafts[1].locale, u"en-US"_s);
    // Unset texts arrive as null and read as empty.
    EXPECT_EQ(snapshot.drafts[1].remote.marketingURL, QString());
    EXPECT_EQ(snapshot.drafts[1].remote.whatsNew, QString());
    EXPECT_EQ(snapshot.drafts[1].remote.supportURL, u"https://example.com/support"_s);

    // Changes to the localizations of the version on sale are refused.
    const Reply live = connect(u"/v1/appInfoLocalizations/live-ail-en-US"_s, "PATCH",
                               Json{{"data", {{"type", "appInfoLocalizations"}, {"id", "live-ail-en-US"},
                                              {"attributes", {{"name", "x"}}}}}});
    EXPECT_EQ(live.status, 409);
    EXPECT_EQ(services.faults, 0);
}

// ---- OpenAI ----

TEST_F(StandIn, OpenAIAnswersCarryTheServicesMembers)
{
    const HttpHeaders key{{"Authorization", "Bearer sk-standin-0001"}};
    const Json request{{"model", "gpt-5.4"},
                       {"store", false},
                       {"input", "Write for locale de-DE: ..."},
                       {"text", {{"format", {{"type", "json_schema"}, {"name", "packages"}, {"strict", true},
                                             {"schema", {{"type", "object"}, {"additionalProperties", false},
                                                         {"properties", {{"a", {{"type", "string"}}}}},
                                                         {"required", Json::array({"a"})}}}}}}}};
    const QUrl responses = at(services.openAI, u"/v1/responses"_s);
    const Reply reply = send(responses, "POST", QByteArray::fromStdString(request.dump()), key);
    ASSERT_EQ(reply.status, 200) << reply.raw.toStdString();
    const Json &body = reply.body;
    EXPECT_TRUE(body["id"].get<std::string>().starts_with("resp_"));
    EXPECT_EQ(body["object"], "response");
    EXPECT_TRUE(body["created_at"].is_number_integer());
    EXPECT_EQ(body["status"], "completed");
    EXPECT_TRUE(body["model"].is_string());
    EXPECT_TRUE(body["error"].is_null());
    EXPECT_TRUE(body["incomplete_details"].is_null());
    EXPECT_TRUE(body["usage"]["total_tokens"].is_number_integer());
    // The message is the second output item, after the reasoning, so a client has to look for it
    // by type and can't take the first.
    ASSERT_EQ(body["output"].size(), 2u);
    EXPECT_EQ(body["output"][0]["type"], "reasoning");
    const Json &message = body["output"][1];
    EXPECT_EQ(message["type"], "message");
    EXPECT_TRUE(message["id"].get<std::string>().starts_with("msg_"));
    EXPECT_EQ(message["role"], "assistant");
    EXPECT_EQ(message["status"], "completed");
    EXPECT_EQ(message["content"][0]["type"], "output_text");
    EXPECT_TRUE(message["content"][0]["annotations"].is_array());

    // Refusals in the error document.
    struct Refused {
        const char *what;
        Json body;
        HttpHeaders headers;
        int status;
        const char *code;
        const char *param;
    };
    // Each copy breaks a single rule, so the expected code can have only one cause.
    Json unknownModel = request;
    unknownModel["model"] = "gpt-0";
    Json loose = request;
    // A strict schema has to forbid additional properties at its object; without this member the
    // schema counts as open.
    loose["text"]["format"]["schema"].erase("additionalProperties");
    Json extra = request;
    extra["response_format"] = "json";
    const Refused refusals[] = {
        {"bad key", request, {{"Authorization", "Bearer nope"}}, 401, "invalid_api_key", nullptr},
        {"unknown model", unknownModel, key, 400, "model_not_found", "model"},
        {"open schema", loose, key, 400, "invalid_json_schema", "text.format.schema"},
        {"unknown parameter", extra, key, 400, "unknown_parameter", "response_format"},
    };
    for (const Refused &r : refusals) {
        SCOPED_TRACE(r.what);
        const Reply refused = send(responses, "POST", QByteArray::fromStdString(r.body.dump()), r.headers);
        EXPECT_EQ(refused.status, r.status);
        const Json &error = refused.body["error"];
        EXPECT_TRUE(error["message"].is_string());
        EXPECT_EQ(error["type"], "invalid_request_error");
        EXPECT_EQ(error["code"], r.code);
        // An error that isn't about a parameter must send `param` as null. The choice is made
        // before a Json is built, because a null C string can't be turned into one.
        EXPECT_EQ(error["param"], r.param ? Json(r.param) : Json());
    }

    // Through the real generator: packages, a refusal, and a reply cut off
    // at max_output_tokens.
    StandInGenerator g(services.openAI.baseUrl());
    EXPECT_EQ(runSync(g.generator.generatePackages(g.input)).size(), 3);
    services.generationReplies.push_back(StubResponse::json(refusalReply(u"I can't help with that."_s)));
    services.generationReplies.push_back(StubResponse::json(incompleteReply(u"de-DE"_s)));
    // Caught by hand because the test reads the error's case and text. An exception of another
    // type isn't caught here and fails the test.
    try {
        runSync(g.generator.generatePackages(g.input));
        ADD_FAILURE() << "a refusal is no package";
    } catch (const OpenAIServiceError &error) {
        EXPECT_EQ(error.errorCase(), OpenAIServiceError::Case::refused);
        EXPECT_EQ(error.refusal(), u"I can't help with that."_s);
    }
    try {
        runSync(g.generator.generatePackages(g.input));
        ADD_FAILURE() << "a cut-off reply is no package";
    } catch (const OpenAIServiceError &error) {
        EXPECT_EQ(error.errorCase(), OpenAIServiceError::Case::malformedResponse);
    }
    // Four generations: the first raw request and three through the generator. The four refused
    // requests add nothing, and a failed generation was not sent again.
    EXPECT_EQ(services.generationLocales, (QStringList{u"de-DE"_s, u"de-DE"_s, u"de-DE"_s, u"de-DE"_s}));
    EXPECT_EQ(services.faults, 0);
}

} // namespace

namespace {

// A generation that OpenAI answers with a redirect to the same address, again
// and again: sent once more at most, so it is billed at most twice, and the
// failure reads as a sentence.
TEST_F(StandIn, AGenerationRedirectedToItselfIsBilledAtMostTwice)
{
    StandInGenerator g(services.openAI.baseUrl());
    // Both statuses tell a client to repeat the request with its method and body unchanged, so
    // following one sends the whole generation again.
    for (const int redirect : {307, 308}) {
        SCOPED_TRACE(redirect);
        // Each pass uses two of its three queued replies. Without clearing, the 307 left over
        // would be the first answer in the 308 pass, and the locales of both passes would add up.
        services.generationLocales.clear();
        services.generationReplies.clear();
        // One more than the client may use, so that a third send would meet another redirect and
        // show up in the locales, not end in a normal answer.
        for (int i = 0; i < 3; ++i) {
            services.generationReplies.push_back(StubResponse{redirect, {{"Location", "/v1/responses"}}, {}, false});
        }
        try {
            runSync(g.generator.generatePackages(g.input));
            ADD_FAILURE() << "a redirected generation is no package";
        } catch (const std::exception &error) {
            // Compares the sentence a user would read, not just the fact that something was
            // thrown.
            EXPECT_EQ(errorDescription(error), u"The server redirected the request too many times."_s);
        }
        // Redirected sends are recorded too: the original and the one repeat.
        EXPECT_EQ(services.generationLocales, (QStringList{u"de-DE"_s, u"de-DE"_s}));
    }
    EXPECT_EQ(services.faults, 0);
}

} // namespace
