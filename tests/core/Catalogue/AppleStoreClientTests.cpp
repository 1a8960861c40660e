/*
 * Drives the App Store client with real HTTP requests to a loopback server, using a manual clock
 * in place of real waiting and a response cache kept in a store. The fixture tests queue replies
 * or install a handler, run a client coroutine to its end, then check the apps returned, the exact
 * targets the server recorded and the waits the clock recorded. Server, clock and cache live for a
 * whole test, so request and sleep counts keep growing until they are cleared, and an answer kept
 * by one step can serve a later one. Reply decoding and Retry-After parsing are also checked
 * directly, without the network.
 */
#include "CatalogueTestSupport.h"

#include "Catalogue/AppleServiceAddress.h"
#include "Catalogue/AppleServiceError.h"
#include "Catalogue/KeywordMetricsCalculator.h"
#include "Catalogue/LiveAppleStoreClient.h"
#include "Model/Json.h"

#include "LoopbackServer.h"
#include "RunSync.h"

#include <gtest/gtest.h>

#include <QUrlQuery>

#include <cmath>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;
using Body = nlohmann::json;

namespace {

// Members are built in declaration order and destroyed in reverse. The cache needs the clock, and
// the client needs the server's address, the cache's store, the transport and the clock, so the
// client has to stay last.
class AppleStoreClientTest : public ::testing::Test {
protected:
    LoopbackServer server;
    ManualClock clock;
    StoreCache cache{clock};
    HttpTransport transport;
    // The service address and the web address are the same server here, so tests tell a service
    // request from a page request by its path.
    LiveAppleStoreClient client{cache.store(), transport, clock, server.baseUrl(), server.baseUrl()};

    QString base() const { return server.baseUrl().toString(); }
    // Path and query of each request, exactly as sent.
    QStringList sent() const
    {
        QStringList targets;
        for (const RecordedRequest &request : server.requests()) {
            // The query is kept percent-encoded, so a space sent as %20 and a plus sent as %2B can
            // be told apart in the expected text. The question mark is added even when a request
            // has no query.
            targets.append(request.path() + QStringLiteral("?") + QString::fromLatin1(request.rawQuery()));
        }
        return targets;
    }

    // Runs a task to its end and hands back its value. If the task throws, the exception leaves
    // from the first runSync, before the wait for queued writes, which lets callers wrap this in
    // EXPECT_THROW.
    template <class T>
    T run(QCoro::Task<T> task)
    {
        T result = runSync(std::move(task));
        // The answer is kept in the cache by a write of its own on the
        // store's thread; the next search looks once it has landed.
        EXPECT_TRUE(runSync(cache.store().queuedWritesEnded(std::chrono::minutes(1))));
        return result;
    }

    // Order and repeats are kept, so comparing the result with a list also checks the order of the
    // apps.
    QList<qint64> ids(const QList<AppleApp> &apps)
    {
        QList<qint64> result;
        for (const AppleApp &app : apps) {
            result.append(app.trackID);
        }
        return result;
    }

    // Fails the test unless `task` throws an AppleServiceError equal to `expected`.
    template <class T>
    void expectServiceError(QCoro::Task<T> task, const AppleServiceError &expected)
    {
        // Only AppleServiceError is caught. An exception of another type leaves this function and
        // fails the test in the framework. Unlike run, nothing here waits for queued cache writes.
        try {
            runSync(std::move(task));
            ADD_FAILURE() << "no error; expected " << expected.what();
        } catch (const AppleServiceError &error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    }
};

// Replies to /lookup with an app for each requested id listed in `known`.
StubResponse lookupReply(const RecordedRequest &request, const QList<qint64> &known)
{
    const QUrlQuery query(request.url);
    Body results = Body::array();
    // The ids arrive joined by encoded commas, so the value has to be decoded before the split:
    // 5%2C4%2C3 becomes 5, 4 and 3. Results follow the order of the request, and an id asked for
    // twice is answered twice.
    for (const QString &id : query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded).split(u',')) {
        if (known.contains(id.toLongLong())) {
            results.push_back(appResult(id.toLongLong(), "App " + id.toStdString()));
        }
    }
    return StubResponse::json(resultsBody(results));
}

} // namespace

// The text is trimmed at both ends, and a plus goes out as %2B because a bare plus in a query is
// commonly read as a space. The country is put in lower case, and the limit of 500 is cut to 200.
TEST_F(AppleStoreClientTest, SearchRequestIsExactText)
{
    // The reply must hold a usable app. With none, the client would repeat the search by developer
    // name and the count of one request below would fail.
    server.enqueue(StubResponse::json(resultsBody(Body::array({appResult(1, "Photo+ Editor")}))));
    const auto apps = run(client.search(" photo editor+pro & co/x\n", "US", ApplePlatform::iPad, 500, false));
    ASSERT_EQ(apps.size(), 1);
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest &request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(sent().first(), "/search?term=photo%20editor%2Bpro%20%26%20co%2Fx&country=us&media=software"
                              "&entity=iPadSoftware&limit=200&version=2");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("User-Agent"), "obrel/1.0 macOS");
    // The whole address is the cache key.
    EXPECT_TRUE(cache.contains(base() + "/search?term=photo%20editor%2Bpro%20%26%20co%2Fx&country=us&media=software"
                                        "&entity=iPadSoftware&limit=200&version=2"));

    struct Case {
        ApplePlatform platform;
        qint64 limit;
        const char *query;
    };
    // Limits are forced into the range 1 to 200: 0 and -9 both go out as 1, while 25 and 200 pass
    // unchanged. iPhone and vision share the entity "software", so the first and third cases
    // produce the same address.
    const Case cases[] = {
        {ApplePlatform::iPhone, 0, "term=chess&country=de&media=software&entity=software&limit=1&version=2"},
        {ApplePlatform::mac, 25, "term=chess&country=de&media=software&entity=macSoftware&limit=25&version=2"},
        {ApplePlatform::vision, -9, "term=chess&country=de&media=software&entity=software&limit=1&version=2"},
        {ApplePlatform::iPhone, 200, "term=chess&country=de&media=software&entity=software&limit=200&version=2"},
    };
    for (const Case &c : cases) {
        server.clearRequests();
        server.enqueue(StubResponse::json(resultsBody(Body::array({appResult(1, "Chess")}))));
        // The last argument bypasses the cache. Without it the vision case would be answered from
        // the entry the first iPhone case left under the same address, and no request would be
        // recorded.
        run(client.search("chess", "De", c.platform, c.limit, true));
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(QString::fromLatin1(server.requests().first().rawQuery()), QString::fromLatin1(c.query));
    }
}

// The repeat depends on the apps left after mapping, not on the raw number of results: three
// entries that are all unusable still count as nothing found. The second request is the first
// address with the developer attribute added at the end, and its apps become the answer.
TEST_F(AppleStoreClientTest, SearchRepeatsOnceByDeveloperName)
{
    // Every result lacks a usable name or id: the search found no app.
    server.enqueue(StubResponse::json(resultsBody(
        Body::array({Body{{"trackId", 5}}, Body{{"trackId", 6}, {"trackName", ""}}, Body{{"trackName", "No id"}}}))));
    server.enqueue(StubResponse::json(resultsBody(Body::array({appResult(9, "Acme Notes")}))));
    const auto apps = run(client.search("Acme", "us", ApplePlatform::iPhone, 25, false));
    EXPECT_EQ(ids(apps), QList<qint64>({9}));
    EXPECT_EQ(sent(), QStringList({
                          "/search?term=Acme&country=us&media=software&entity=software&limit=25&version=2",
                          "/search?term=Acme&country=us&media=software&entity=software&limit=25&version=2"
                          "&attribute=softwareDeveloper",
                      }));
    // Both are paced searches; no third request when the repeat is empty too.
    server.clearRequests();
    server.enqueue(StubResponse::json(resultsBody(Body::array())));
    server.enqueue(StubResponse::json(resultsBody(Body::array())));
    EXPECT_TRUE(run(client.search("Nothing", "us", ApplePlatform::iPhone, 25, false)).isEmpty());
    EXPECT_EQ(server.requests().size(), 2);

    // Blank text sends nothing.
    server.clearRequests();
    // Trimming leaves nothing of this text, and the result is an empty list, not an error.
    EXPECT_TRUE(run(client.search(" \n\t ", "us", ApplePlatform::iPhone, 25, false)).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AppleStoreClientTest, AppIdFromNumbersAndLinks)
{
    const QString host = server.baseUrl().host();
    // A bare number must be positive, fit 64 bits and have nothing around it but an optional sign,
    // so even a leading space or a trailing newline rules it out. A link needs a scheme and a
    // known host, compared without regard to case, and these links leave out the port. The two
    // forms differ on zero: "0" gives no id, while a link ending in id0 gives the id 0, which
    // search then refuses.
    const std::pair<QString, std::optional<qint64>> cases[] = {
        {"123456789", 123456789},
        {"+123456789", 123456789},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {" 123456789", std::nullopt},
        {"123456789\n", std::nullopt},
        {"123456789x", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"http://" + host + "/us/app/some-name/id123456789?l=en", 123456789},
        {"HTTP://" + host.toUpper() + "/us/app/some-name/id123456789", 123456789},
        {"https://elsewhere.example/us/app/some-name/id123456789", std::nullopt},
        {host + "/app/id123456789", std::nullopt},
        {"http://" + host + "/us/app/x/id99999999999999999999", std::nullopt},
        {"http://" + host + "/us/app/x/id0", 0},
        {"http://" + host + "/us/app/no-id", std::nullopt},
        {"photo editor", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(client.appID(text), expected) << text.toStdString();
    }
    // The live hosts are recognised by the live client.
    LiveAppleStoreClient live(cache.store(), transport, clock, QUrl("https://itunes.apple.com"), QUrl("https://apps.apple.com"));
    // The id is read from the path, on either host: /app/id77 gives 77, while id=123456789 in the
    // query of a lookup address gives nothing.
    EXPECT_EQ(live.appID("https://apps.apple.com/us/app/some-name/id123456789?l=en"), 123456789);
    EXPECT_EQ(live.appID("https://itunes.apple.com/lookup?id=123456789"), std::nullopt);
    EXPECT_EQ(live.appID("https://itunes.apple.com/app/id77"), 77);
}

// Search text that reads as an app id goes to /lookup instead of /search, and only the first
// result is considered. Id 7 is therefore absent from the answer although the reply contains it.
TEST_F(AppleStoreClientTest, DirectLookupTakesTheFirstResultOnly)
{
    server.enqueue(StubResponse::json(resultsBody(Body::array({appResult(123456789, "Mine"), appResult(7, "Other")}))));
    const auto apps = run(client.search("123456789", "GB", ApplePlatform::iPhone, 25, false));
    EXPECT_EQ(ids(apps), QList<qint64>({123456789}));
    EXPECT_EQ(sent(), QStringList({"/lookup?id=123456789&country=gb"}));

    // A link whose id is 0 fails before any request.
    server.clearRequests();
    // The link yields an id, namely 0, so the text is not searched as words. Zero cannot be looked
    // up, and the call ends as an invalid request.
    expectServiceError(client.search("http://" + server.baseUrl().host() + "/us/app/x/id0", "us",
                                     ApplePlatform::iPhone, 25, false),
                       AppleServiceError::invalidRequest());
    EXPECT_TRUE(server.requests().isEmpty());

    // A first result without a name gives nothing, and no developer repeat.
    server.enqueue(StubResponse::json(resultsBody(Body::array({Body{{"trackId", 55}}, appResult(56, "Next")}))));
    EXPECT_TRUE(run(client.search("55", "us", ApplePlatform::iPhone, 25, false)).isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
}

// Ids go out at most 50 to a request, so 120 of them need three requests of 50, 50 and 20. The
// apps come back in the order the caller gave.
TEST_F(AppleStoreClientTest, LookupInBatchesOfFifty)
{
    QList<qint64> wanted;
    for (qint64 id = 1; id <= 120; ++id) {
        wanted.append(id * 3);
    }
    QList<qint64> known = wanted;
    known.append(999);  // answered although not asked for: never returned
    // The handler holds known by reference, so the assignment to known further down changes its
    // replies without installing a new handler.
    server.setHandler([&known](const RecordedRequest &request) {
        StubResponse reply = lookupReply(request, known);
        if (request.rawQuery().startsWith("id=3%2C")) {
            // The service may add an app nobody asked for.
            Body body = Body::parse(reply.body.toStdString());
            body["results"].push_back(appResult(999, "Stray"));
            reply.body = QByteArray::fromStdString(body.dump());
        }
        return reply;
    });
    // The ids now run from 360 down to 3, so an answer sorted by id would not match wanted.
    std::reverse(wanted.begin(), wanted.end());
    const auto apps = run(client.lookup(wanted, "US"));
    EXPECT_EQ(ids(apps), wanted);
    ASSERT_EQ(server.requests().size(), 3);
    const int batchSizes[] = {50, 50, 20};
    for (int i = 0; i < 3; ++i) {
        const QString query = QString::fromLatin1(server.requests()[i].rawQuery());
        EXPECT_TRUE(query.endsWith("&country=us")) << query.toStdString();
        // Ids in a request are joined by encoded commas, one fewer than there are ids: 49 commas
        // mean a batch of 50. The country part adds none.
        EXPECT_EQ(query.count("%2C") + 1, batchSizes[i]);
    }
    // Position i of the reversed list holds 360 - 3 * i. The third batch starts at position 100,
    // which gives 360 - 300 = 60. The sections cut the query at the first ampersand, then at the
    // equals sign, then at the first encoded comma.
    EXPECT_EQ(QString::fromLatin1(server.requests()[2].rawQuery()).section('&', 0, 0).section('=', 1).section("%2C", 0, 0),
              "60");
    EXPECT_TRUE(clock.sleeps().isEmpty());  // lookups are not paced

    // Repeated ids come back repeated, unknown ones are left out; nothing sent for none.
    server.clearRequests();
    known = {3, 5};
    // The repeated 5 is sent twice, not merged, and 4 drops out because the handler does not know
    // it.
    EXPECT_EQ(ids(run(client.lookup({5, 4, 3, 5}, "us"))), QList<qint64>({5, 3, 5}));
    EXPECT_EQ(sent(), QStringList({"/lookup?id=5%2C4%2C3%2C5&country=us"}));
    server.clearRequests();
    EXPECT_TRUE(run(client.lookup({}, "us")).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
}

// The 153rd result of the fixture is expected to carry the id 300000000 + 152 * 7919 = 301203688.
// The three dropped entries all come before it, so it ends up at index 149.
TEST_F(AppleStoreClientTest, RealisticSearchBody)
{
    server.enqueue(StubResponse::json(catalogueFixture("search-photo-editor.json")));
    const auto apps = run(client.searchWithFallback("photo editor", "us", ApplePlatform::iPhone, 200, false));
    // 200 results, three without a usable id or name.
    ASSERT_EQ(apps.size(), 197);
    // The result after the dropped ones keeps its order: position 150 is the 153rd result.
    EXPECT_EQ(apps[149].trackID, 300000000 + 152 * 7919);
    const AppleApp &first = apps.first();
    EXPECT_EQ(first.trackID, 300000000);
    EXPECT_TRUE(first.name.startsWith("Photo Editor - "));
    EXPECT_EQ(first.bundleID, "com.example.app0");
    EXPECT_EQ(first.storeURL, "https://apps.example.invalid/us/app/app-0/id300000000?uo=4");
    EXPECT_EQ(first.primaryGenreID, 6008);
    EXPECT_EQ(first.languageCodes, QList<QString>({"EN", "DE", "FR", "JA"}));
    EXPECT_TRUE(first.releaseDate.has_value());
    EXPECT_FALSE(apps[5].ratingCount.has_value());  // result 5 has no count

    // The keyword's scores from the first 25, as a refresh computes them; the
    // values are the arithmetic of the scoring rules over this fixture.
    const KeywordMetrics metrics = KeywordMetricsCalculator(clock).calculate("photo editor", apps.first(25));
    EXPECT_EQ(metrics.popularity, 31);   // 31.46
    // The expected 63 for a raw 63.95 means the fraction is cut off. Rounding to the nearest whole
    // number would give 64 and fail here.
    EXPECT_EQ(metrics.difficulty, 63);   // raw 63.95, a leader far above 999 ratings
    EXPECT_EQ(metrics.opportunity, 21);
    EXPECT_EQ(metrics.classification, "Avoid");
    EXPECT_NEAR(metrics.difficultyBreakdown.value("dominantPlayers"), 80.008216862601, 1e-9);
    EXPECT_NEAR(metrics.difficultyBreakdown.value("ratingQuality"), 19.388994972685317, 1e-9);
    EXPECT_NEAR(metrics.difficultyBreakdown.value("marketAge"), 36.4, 1e-9);
    EXPECT_EQ(metrics.difficultyBreakdown.value("medianReviews"), 1525090);
    // 1458167.76 * 25 is the whole number 36454194, while dividing among 24 apps would not fit a
    // whole total, so the app without a rating count is still part of the divisor. Doubles of this
    // size lie about 2.3e-10 apart, which would make a margin of 1e-9 only about four steps wide.
    EXPECT_NEAR(metrics.difficultyBreakdown.value("averageReviews"), 1458167.76, 1e-6);
    // This has to be an ASSERT, which ends the test on failure, because the loop below indexes
    // three tiers.
    ASSERT_EQ(metrics.rankingTiers.size(), 3);
    const int scores[] = {72, 70, 65};
    const qint64 medians[] = {2267800, 1353796, 1739795};
    const int matches[] = {1, 2, 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(metrics.rankingTiers[i].score, scores[i]);
        EXPECT_EQ(metrics.rankingTiers[i].medianReviews, medians[i]);
        EXPECT_EQ(metrics.rankingTiers[i].titleMatchCount, matches[i]);
    }
    EXPECT_EQ(metrics.rankingTiers[1].weakestApp, "Crop Pic Collage Beauty");
}

// The two stages treat bad data differently. decode throws for the whole reply when a value has
// the wrong type, while apps() quietly leaves out single entries whose id is not positive or whose
// name is missing or empty.
TEST(SearchResponse, DecodingIsStrictAndMappingDropsUnusableResults)
{
    // Wrong types anywhere fail the whole reply; missing results fail; missing count does not.
    const char *failing[] = {
        R"({"results": [{"trackId": "123", "trackName": "A"}]})",
        R"({"results": [{"trackId": 1.5, "trackName": "A"}]})",
        R"({"results": [{"trackId": 99999999999999999999, "trackName": "A"}]})",
        R"({"results": [{"trackId": 1, "trackName": "A", "userRatingCount": "12"}]})",
        R"({"results": [{"trackId": 1, "trackName": "A", "userRatingCount": -9223372036854775809}]})",
        R"({"results": [{"trackId": 1, "trackName": "A", "genres": "Games"}]})",
        R"({"results": [{"trackId": 1, "trackName": "A", "genres": [1]}]})",
        R"({"results": [{"trackId": 1, "trackName": "A", "averageUserRating": "4.5"}]})",
        R"({"resultCount": 1})",
        R"({"resultCount": 1, "results": null})",
        R"({"resultCount": "1", "results": []})",
        R"({"results": [5]})",
        R"([])",
        "not json",
    };
    // Whole numbers must fit 64 bits: 99999999999999999999 is too large, and -9223372036854775809
    // is one below the smallest signed value. A fraction such as 1.5 is refused as an id too,
    // while the 5.0 further down is accepted because its value is whole.
    for (const char *body : failing) {
        EXPECT_THROW(SearchResponseDTO::decode(QByteArray(body)), JsonDecodeError) << body;
    }
    // Nine entries go in and four come out, with ids 9 to 12. The first five have a zero or
    // negative id, no id, no name or an empty name. A null sellerName counts as absent, and the
    // unknown key with nested data is ignored.
    const auto decoded = SearchResponseDTO::decode(QByteArray(R"({"results": [
        {"trackId": 0, "trackName": "Zero"}, {"trackId": -4, "trackName": "Negative"}, {"trackName": "No id"},
        {"trackId": 7}, {"trackId": 8, "trackName": ""}, {"trackId": 9, "trackName": "  ", "sellerName": null},
        {"trackId": 10, "trackName": "Full", "releaseDate": "2008-07-11T07:00:00Z",
         "currentVersionReleaseDate": "2008-07-11T07:00:00.000Z", "trackViewUrl": "not a url with spaces",
         "artworkUrl100": "https://x.example/a.png", "userRatingCount": 5.0, "unknownKey": {"deep": [1, 2]}},
        {"trackId": 11, "trackName": "Date only", "releaseDate": "2008-07-11", "currentVersionReleaseDate": "2008-07-11T09:00:00+02:00"},
        {"trackId": 12, "trackName": "\ufeff", "releaseDate": "2024-05-01T24:00:00Z"}
    ]})"));
    // The count stays empty when the reply has none. It is not filled in from the number of
    // results.
    EXPECT_FALSE(decoded.resultCount.has_value());
    const QList<AppleApp> apps = decoded.apps();
    ASSERT_EQ(apps.size(), 4);
    // Only an id and a name (white space is a name): every optional absent, lists empty.
    AppleApp minimal;
    minimal.trackID = 9;
    minimal.name = "  ";
    EXPECT_EQ(apps[0], minimal);
    // One instant stands for three spellings: 07:00:00Z, 07:00:00.000Z and 09:00:00+02:00, where 9
    // hours less the offset of 2 gives 7 hours UTC. Fractional seconds and offsets must both be
    // understood for the comparisons below to hold.
    const QDateTime july11(QDate(2008, 7, 11), QTime(7, 0), Qt::UTC);
    EXPECT_EQ(apps[1].releaseDate, july11);
    EXPECT_EQ(apps[1].currentVersionReleaseDate, july11);
    // A link that is not a valid address leaves the field empty, and the app is kept. Only a wrong
    // JSON type fails the reply.
    EXPECT_FALSE(apps[1].storeURL.has_value());
    EXPECT_EQ(apps[1].artworkURL100, "https://x.example/a.png");
    EXPECT_EQ(apps[1].ratingCount, 5);
    // A date without a time is a string, so it passes decoding, but it is not accepted as a
    // release date and the field stays empty.
    EXPECT_FALSE(apps[2].releaseDate.has_value());
    EXPECT_EQ(apps[2].currentVersionReleaseDate, july11);
    // A name of one U+FEFF is still a name; hour 24 is no date.
    EXPECT_EQ(apps[3].name, QStringLiteral("\uFEFF"));
    EXPECT_FALSE(apps[3].releaseDate.has_value());
}

// A fetch makes at most three attempts, so there are at most two waits, by default 1 s and then 2
// s. On 429 and 503 a usable Retry-After replaces the default wait, capped at 30 s, but the error
// reports the number uncapped: 120 gives two waits of 30 s and rateLimited(120). The final error
// describes the last reply, so 500, 500, 302 ends as status 302.
TEST_F(AppleStoreClientTest, RetriesWithBackOffAndRetryAfter)
{
    struct Case {
        const char *name;
        QList<StubResponse> replies;
        QList<Duration> waits;
        std::optional<AppleServiceError> error;  // none: succeeds
    };
    // The default argument is a null byte array, which means no header at all. An empty but
    // non-null value would still be sent as a header.
    const auto status = [](int code, QByteArray retryAfter = {}) {
        StubResponse reply{code, {}, "busy", false};
        if (!retryAfter.isNull()) {
            reply.headers.append({"Retry-After", retryAfter});
        }
        return reply;
    };
    const StubResponse ok = StubResponse::json(resultsBody(Body::array({appResult(1, "Chess")})));
    // Infinity equals itself, so the expected error can be matched by plain equality. NaN would
    // not, and the "nan" case expects no number at all.
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"404 three times", {status(404), status(404), status(404)}, {1000ms, 2000ms}, AppleServiceError::httpStatus(404)},
        {"500 then 302", {status(500), status(500), status(302)}, {1000ms, 2000ms}, AppleServiceError::httpStatus(302)},
        {"429 with 120", {status(429, "120"), status(429, "120"), status(429, "120")}, {30'000ms, 30'000ms},
         AppleServiceError::rateLimited(120)},
        {"503 without", {status(503), status(503), status(503)}, {1000ms, 2000ms}, AppleServiceError::rateLimited(std::nullopt)},
        {"429 then ok", {status(429, "1.5"), ok}, {1500ms}, std::nullopt},
        {"500 then ok", {status(500), ok}, {1000ms}, std::nullopt},
        // Only a plain number counts; a negative one waits not at all.
        {"not plain numbers", {status(429, "5s"), status(429, "0x10"), status(429, "Wed, 21 Oct 2015 07:28:00 GMT")},
         {1000ms, 2000ms}, AppleServiceError::rateLimited(std::nullopt)},
        {"negative", {status(429, "-3"), ok}, {0ms}, std::nullopt},
        // Not finite or beyond any integer: the wait is the cap, the value passes on.
        {"infinite", {status(429, "inf"), status(503, "Infinity"), status(429, "1e400")}, {30'000ms, 30'000ms},
         AppleServiceError::rateLimited(inf)},
        {"huge", {status(429, "99999999999999999999999"), ok}, {30'000ms}, std::nullopt},
        {"not a number", {status(429, "nan"), status(429, "NaN"), status(429, "nan")}, {1000ms, 2000ms},
         AppleServiceError::rateLimited(std::nullopt)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        clock.clearSleeps();
        for (const StubResponse &reply : c.replies) {
            server.enqueue(reply);
        }
        // The cases share one address, and a successful one leaves its answer in the cache. The
        // fetches below therefore bypass the cache; otherwise the cases after "429 then ok" would
        // finish without sending anything.
        const QUrl url(base() + "/lookup?id=1&country=us");
        if (c.error) {
            expectServiceError(client.fetch(url, false, true), *c.error);
        } else {
            EXPECT_EQ(run(client.fetch(url, false, true)).results.size(), 1);
        }
        // The waits are compared exactly, zero included: a Retry-After of -3 must record one sleep
        // of 0 ms, not skip the sleep.
        EXPECT_EQ(clock.sleeps(), c.waits);
        EXPECT_EQ(server.requests().size(), c.replies.size());
        for (const RecordedRequest &request : server.requests()) {
            EXPECT_EQ(request.rawQuery(), "id=1&country=us");
            EXPECT_EQ(request.header("Accept"), "application/json");
        }
    }
}

// The whole header must be one decimal number. Parsers in the style of strtod would take the 5
// from "5s", skip the space in " 5" and read "0x10" as 16, and all of these must give nothing
// here. Numbers out of range are kept as limits: 1e400 becomes infinity and 1e-400 becomes 0.
TEST(RetryAfter, OnlyAWholePlainNumberCounts)
{
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"120", 120}, {"1.5", 1.5}, {"0", 0}, {"-3", -3}, {"+2", 2}, {".5", 0.5}, {"2.", 2}, {"1e3", 1000},
        {"inf", inf}, {"-Infinity", -inf}, {"1e400", inf}, {"-1e400", -inf}, {"1e-400", 0},
        {" 5", std::nullopt}, {"5 ", std::nullopt}, {"5\n", std::nullopt}, {"", std::nullopt}, {"5s", std::nullopt}, {"nan", std::nullopt},
        {"1,5", std::nullopt}, {"0x10", std::nullopt}, {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(LiveAppleStoreClient::retryAfterSeconds(QByteArray(text)), expected) << text;
    }
    // A header that is absent gives the same answer as one that cannot be read.
    EXPECT_EQ(LiveAppleStoreClient::retryAfterSeconds(std::nullopt), std::nullopt);
}

// A reply with status 200 still counts as a failed attempt when its body does not decode. It goes
// through the same three attempts and the waits of 1 s and 2 s, and the decoding error of the last
// one reaches the caller.
TEST_F(AppleStoreClientTest, MalformedBodiesAreRetriedThenFailToDecode)
{
    const QUrl url(base() + "/lookup?id=1&country=us");
    for (int i = 0; i < 3; ++i) {
        server.enqueue(StubResponse::json(R"({"resultCount": 0})"));
    }
    EXPECT_THROW(run(client.fetch(url, false, false)), JsonDecodeError);
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(clock.sleeps(), QList<Duration>({1000ms, 2000ms}));
    EXPECT_EQ(cache.size(), 0);  // nothing kept
}

TEST_F(AppleStoreClientTest, TimeOutIsRetried)
{
    // A held request times out as soon as it is held, through the
    // transport's own idle time-out; never on the clock.
    client.setRequestTimeout(2 * hungAfter);
    server.timeOutHeldRequestsIn(&transport);
    // The last field set to true holds the request open without an answer, so the client can only
    // get past it by timing out. The reply queued next serves the second attempt.
    server.enqueue(StubResponse{200, {}, {}, true});
    server.enqueue(StubResponse::json(resultsBody(Body::array({appResult(1, "Chess")}))));
    EXPECT_EQ(run(client.fetch(QUrl(base() + "/lookup?id=1&country=us"), false, false)).results.size(), 1);
    // Only the back-off before the second attempt shows up here. The time-out itself passes
    // outside the manual clock.
    EXPECT_EQ(clock.sleeps(), QList<Duration>({1000ms}));

    // Three time-outs end with the transport's time-out.
    for (int i = 0; i < 3; ++i) {
        server.enqueue(StubResponse{200, {}, {}, true});
    }
    try {
        // The id differs from the one above on purpose: the answer for id=1 is now in the cache
        // and would be returned without any request.
        run(client.fetch(QUrl(base() + "/lookup?id=2&country=us"), false, false));
        ADD_FAILURE() << "no error";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::TimedOut);
    }
}

TEST_F(AppleStoreClientTest, CacheForADayAndBypass)
{
    // The counter gives each reply a new track id, so an answer from the cache can be told from a
    // fresh one by comparing the lists.
    server.setHandler([](const RecordedRequest &request) {
        static int served = 0;
        ++served;
        return StubResponse::json(
            resultsBody(Body::array({appResult(served, request.rawQuery().contains("softwareDeveloper") ? "Dev" : "Chess")})));
    });
    const auto first = run(client.search("chess", "us", ApplePlatform::iPhone, 25, false));
    ASSERT_EQ(server.requests().size(), 1);
    // Answered from the cache: no request, no search slot.
    clock.advance(86'399'999ms);
    // A day is 86,400,000 ms. One millisecond short of that, the first entry still answers.
    EXPECT_EQ(run(client.search("chess", "us", ApplePlatform::iPhone, 25, false)), first);
    EXPECT_EQ(server.requests().size(), 1);
    // An entry whose expiry is now is not used.
    clock.advance(1ms);
    // The clock now stands exactly one day after the first entry was kept, which is already too
    // late for it. The fresh answer takes its place under the same address.
    const auto second = run(client.search("chess", "us", ApplePlatform::iPhone, 25, false));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_NE(second, first);
    // Bypassing sends the request and overwrites the entry.
    const auto third = run(client.search("chess", "us", ApplePlatform::iPhone, 25, true));
    EXPECT_EQ(server.requests().size(), 3);
    // Equality with third, not second, shows that the bypassing search replaced the entry as well
    // as skipping it.
    EXPECT_EQ(run(client.search("chess", "us", ApplePlatform::iPhone, 25, false)), third);
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(AppleStoreClientTest, CacheFailures)
{
    const QUrl url(base() + "/lookup?id=1&country=us");
    server.setHandler([](const RecordedRequest &) {
        return StubResponse::json(resultsBody(Body::array({appResult(1, "Chess")})));
    });
    // A kept body that no longer decodes fails the fetch; it is not fetched again.
    cache.store().storeCachedResponse(addressText(url), "{\"resultCount\": 1}", clock.now(), 60);
    // The kept body has a count but no results, so it fails to decode. The empty request list
    // below shows that a bad entry is neither dropped in favour of the network nor retried.
    EXPECT_THROW(run(client.fetch(url, false, false)), JsonDecodeError);
    EXPECT_TRUE(server.requests().isEmpty());

    // Without its table the store fails: a read ends the fetch before any
    // request; a failed write only loses the cache entry, never the answer
    // in hand, and sends nothing again.
    cache.store().connection().exec("DROP TABLE apple_cache");
    EXPECT_ANY_THROW(run(client.fetch(url, false, false)));
    EXPECT_TRUE(server.requests().isEmpty());
    // Bypassing skips the cache read, so the missing table is first met when the answer is
    // written. The answer is already decoded by then and is returned all the same.
    const auto fetched = run(client.fetch(url, false, true));
    ASSERT_EQ(fetched.results.size(), 1);
    EXPECT_EQ(server.requests().size(), 1);
    // Counted over the whole test: neither the bad entry nor the failures of the store led to a
    // back-off wait.
    EXPECT_TRUE(clock.sleeps().isEmpty());
}

// Searches that reach the service are limited to 20 in a minute. Answers from the cache and
// lookups use up none of that allowance.
TEST_F(AppleStoreClientTest, SearchesArePacedButCacheHitsAndLookupsAreNot)
{
    server.setHandler([](const RecordedRequest &request) { return lookupReply(request, {1, 2, 3}); });
    server.setHandler([](const RecordedRequest &request) {
        if (request.path() == "/lookup") {
            return lookupReply(request, {1, 2, 3});
        }
        return StubResponse::json(resultsBody(Body::array({appResult(1, "Chess")})));
    });
    // The terms differ so that each one is a new address and really takes a slot. The manual clock
    // does not move on its own, so all 20 fall at the same instant.
    for (int i = 0; i < 20; ++i) {
        run(client.search(QStringLiteral("term %1").arg(i), "us", ApplePlatform::iPhone, 25, false));
    }
    EXPECT_TRUE(clock.sleeps().isEmpty());
    // A cached search and any number of lookups pass without waiting.
    run(client.search("term 3", "us", ApplePlatform::iPhone, 25, false));
    // The changing third id makes each lookup a new address. With fixed ids the cache would answer
    // from the second round on, and the loop would prove nothing about requests.
    for (int i = 0; i < 25; ++i) {
        run(client.lookup({1, 2, qint64(100 + i)}, "us"));
    }
    EXPECT_TRUE(clock.sleeps().isEmpty());
    // The 21st new search waits for the window to roll.
    run(client.search("term 20", "us", ApplePlatform::iPhone, 25, false));
    // The first 20 searches happened at the present instant, so the oldest slot frees up a full
    // minute later and the wait is the whole 60,000 ms.
    EXPECT_EQ(clock.sleeps(), QList<Duration>({60'000ms}));
}

// When the search service fails, an iPhone search reads app ids from the public web page and looks
// them up through the service. The order is three search attempts, one page request, one lookup.
TEST_F(AppleStoreClientTest, FallbackToTheWebSearchPage)
{
    // Ids may be quoted or bare, with spaces around the colon. The second 11 is dropped, the
    // number of 20 digits does not fit 64 bits, and "abc" is no number, which leaves 11, 22 and 33
    // in the order first seen.
    const QByteArray page = R"(<html><script>{"items":[{"adamId":"11"},{"adamId": 22},{"adamId" : "11"},
        {"x":1,"adamId":33}, {"adamId":"99999999999999999999"}, {"adamId":"abc"}]}</script></html>)";
    server.setHandler([&page](const RecordedRequest &request) {
        if (request.path() == "/search") {
            return StubResponse{500, {}, "oops", false};
        }
        if (request.path() == "/us/iphone/search") {
            return StubResponse{200, {{"Content-Type", "text/html"}}, page, false};
        }
        return lookupReply(request, {11, 22, 33});
    });
    const auto apps = run(client.searchWithFallback(" photo+editor ", "US", ApplePlatform::iPhone, 200, true));
    EXPECT_EQ(ids(apps), QList<qint64>({11, 22, 33}));
    EXPECT_EQ(sent(), QStringList({
                          // The keyword goes out untrimmed, to the service and to the page.
                          "/search?term=%20photo%2Beditor%20&country=us&media=software&entity=software&limit=200&version=2",
                          "/search?term=%20photo%2Beditor%20&country=us&media=software&entity=software&limit=200&version=2",
                          "/search?term=%20photo%2Beditor%20&country=us&media=software&entity=software&limit=200&version=2",
                          "/us/iphone/search?term=%20photo%2Beditor%20",
                          "/lookup?id=11%2C22%2C33&country=us",
                      }));
    // Index 3 follows the three failed search attempts. The page is asked for with a browser's
    // User-Agent and without the Accept header that requests to the service carry.
    const RecordedRequest &pageRequest = server.requests()[3];
    EXPECT_EQ(pageRequest.header("User-Agent"),
              "Mozilla/5.0 (Macintosh; Intel Mac OS X) AppleWebKit/605.1.15 Safari/605.1.15");
    EXPECT_FALSE(pageRequest.header("Accept").has_value());

    // A user refresh that falls back again within a day reads the lookup from
    // the cache: only the page is fetched again, a second after the last one.
    server.clearRequests();
    clock.clearSleeps();
    EXPECT_EQ(ids(run(client.searchWithFallback(" photo+editor ", "US", ApplePlatform::iPhone, 200, true))),
              QList<qint64>({11, 22, 33}));
    // Three failed searches and one page request make four. The bypass asked for by the caller
    // does not extend to the lookup, whose answer comes from the cache.
    EXPECT_EQ(server.requests().size(), 4);
    EXPECT_EQ(server.requests().last().path(), "/us/iphone/search");
}

TEST_F(AppleStoreClientTest, FallbackLimitsAndFailures)
{
    QByteArray page;
    int pageStatus = 200;
    // The page text and its status are held by reference, so the steps below change the page by
    // assigning to these variables.
    server.setHandler([&page, &pageStatus](const RecordedRequest &request) {
        if (request.path() == "/search") {
            return StubResponse{404, {}, "gone", false};
        }
        if (request.path().endsWith("/iphone/search")) {
            return StubResponse{pageStatus, {}, page, false};
        }
        QList<qint64> all;
        for (qint64 id = 1; id <= 300; ++id) {
            all.append(id);
        }
        return lookupReply(request, all);
    });
    for (qint64 id = 1; id <= 300; ++id) {
        page += "\"adamId\":" + QByteArray::number(id) + ",";
    }
    // The limit is forced into 1 to 200 on this path as well and applied to the ids of the page:
    // 500 gives 200 apps, while 0 and -3 give one. The first app stays id 1 because the page order
    // is kept.
    const std::pair<qint64, qsizetype> limits[] = {{25, 25}, {500, 200}, {0, 1}, {-3, 1}};
    for (const auto &[limit, count] : limits) {
        const auto apps = run(client.searchWithFallback("x", "gb", ApplePlatform::iPhone, limit, false));
        EXPECT_EQ(apps.size(), count) << limit;
        EXPECT_EQ(apps.first().trackID, 1);
    }

    const auto unavailable = AppleServiceError::unavailable();
    page = "<html>no ids here</html>";
    expectServiceError(client.searchWithFallback("x", "gb", ApplePlatform::iPhone, 25, false), unavailable);
    // The bytes FF and FE cannot occur in UTF-8. The page is refused as a whole, although a
    // readable id stands before them.
    page = "\"adamId\":\"5\" \xff\xfe broken";
    expectServiceError(client.searchWithFallback("x", "gb", ApplePlatform::iPhone, 25, false), unavailable);
    page = "\"adamId\":\"5\"";
    pageStatus = 503;
    // A page status other than success also ends as unavailable. The 503 is not passed on as a
    // rate limit, as it would be from the service.
    expectServiceError(client.searchWithFallback("x", "gb", ApplePlatform::iPhone, 25, false), unavailable);

    // Other platforms keep the search's own failure and never fetch the page.
    server.clearRequests();
    // Three requests are the ordinary attempts of the search. After them the caller gets the
    // status itself, 404, not the unavailable error of the page path.
    expectServiceError(client.searchWithFallback("x", "gb", ApplePlatform::iPad, 25, false),
                       AppleServiceError::httpStatus(404));
    EXPECT_EQ(server.requests().size(), 3);
    EXPECT_EQ(AppleServiceError::httpStatus(500).message(), "The App Store returned HTTP 500.");
}

TEST_F(AppleStoreClientTest, RateLimitAndEmptyAnswersNeverFallBack)
{
    // A request for the page would be answered with a usable id, so an unwanted fallback would
    // show up as an app or an extra request instead of failing unnoticed.
    server.setHandler([](const RecordedRequest &request) {
        if (request.rawQuery().startsWith("term=busy")) {
            return StubResponse{429, {{"Retry-After", "2"}}, {}, false};
        }
        if (request.path() == "/search") {
            return StubResponse::json(resultsBody(Body::array()));
        }
        return StubResponse{200, {}, "\"adamId\":\"5\"", false};
    });
    // Being rate limited ends the call after three attempts with its own error, which tells the
    // caller how long to wait. The page is not tried in its place.
    expectServiceError(client.searchWithFallback("busy", "us", ApplePlatform::iPhone, 200, false),
                       AppleServiceError::rateLimited(2));
    EXPECT_EQ(server.requests().size(), 3);

    // An empty answer is an answer: no developer repeat, no page. Ids are searched as text.
    server.clearRequests();
    EXPECT_TRUE(run(client.searchWithFallback("123456789", "us", ApplePlatform::iPhone, 200, false)).isEmpty());
    EXPECT_EQ(sent(), QStringList({"/search?term=123456789&country=us&media=software&entity=software&limit=200&version=2"}));
}

// Cancelling takes precedence over whatever failure the service reports. Treating it as an
// ordinary failure would start the page fallback for a search nobody wants any more.
TEST_F(AppleStoreClientTest, CancelledSearchNeverFallsBack)
{
    // The service is cancelled mid-request, or while waiting to retry: either
    // way the search ends as cancelled and the page is never asked for.
    for (const bool duringRequest : {true, false}) {
        SCOPED_TRACE(duringRequest ? "during the request" : "during the retry wait");
        server.clearRequests();
        Cancellation cancellation;
        server.setHandler([&cancellation, duringRequest](const RecordedRequest &) {
            cancellation.cancel();
            // The last field decides where the cancellation is noticed. When true, the request is
            // held open and has to be broken off; when false, a 500 arrives and the client is
            // stopped on its way to the next attempt.
            return StubResponse{500, {}, {}, duringRequest};
        });
        EXPECT_THROW(run(client.searchWithFallback("chess", "us", ApplePlatform::iPhone, 200, false, cancellation)),
                     CancelledError);
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests().first().path(), "/search");
    }
    // Cancelled while the last attempt is answered with a failure: the search
    // is still cancelled, not failed with the status, on every platform.
    for (const ApplePlatform platform : {ApplePlatform::iPad, ApplePlatform::iPhone}) {
        server.clearRequests();
        Cancellation cancellation;
        int served = 0;
        server.setHandler([&cancellation, &served](const RecordedRequest &) {
            // The third attempt is the last, so no retry wait follows in which the cancellation
            // could be noticed. It must be checked before the 500 is turned into an error or a
            // fallback.
            if (++served == 3) {
                cancellation.cancel();
            }
            return StubResponse{500, {}, {}, false};
        });
        EXPECT_THROW(run(client.searchWithFallback("chess", "us", platform, 200, false, cancellation)), CancelledError);
        EXPECT_EQ(server.requests().size(), 3);
    }
    // None of them went on towards the page: the next page request is not
    // held back by a page slot they took.
    clock.clearSleeps();
    // The handler from the loop refers to variables that ended with it, so it has to be replaced
    // before another request is made.
    server.setHandler([](const RecordedRequest &request) {
        if (request.path() == "/lookup") {
            return lookupReply(request, {5});
        }
        return StubResponse{200, {}, "\"adamId\":5", false};
    });
    EXPECT_EQ(ids(run(client.webSearch("chess", "us", 25))), QList<qint64>({5}));
    EXPECT_TRUE(clock.sleeps().isEmpty());
    drainEvents();
}

// The environment is read when a client is built without addresses. The variables are removed
// straight after the first construction, so that client must already hold its hosts, and later
// clients and tests see the defaults again.
TEST_F(AppleStoreClientTest, HostsComeFromTheEnvironment)
{
    qputenv("OBREL_APPSTORE_BASE_URL", server.baseUrl().toString().toUtf8());
    // The web address has a path of its own, to check that /web is kept in front of the country
    // and the page path, while lookups go to the service address without it.
    qputenv("OBREL_APPSTORE_WEB_BASE_URL", server.baseUrl().toString().toUtf8() + "/web");
    LiveAppleStoreClient configured(cache.store(), transport, clock);
    qunsetenv("OBREL_APPSTORE_BASE_URL");
    qunsetenv("OBREL_APPSTORE_WEB_BASE_URL");
    server.setHandler([](const RecordedRequest &request) {
        if (request.path() == "/search") {
            return StubResponse{500, {}, {}, false};
        }
        if (request.path() == "/web/fr/iphone/search") {
            return StubResponse{200, {}, "\"adamId\":\"8\"", false};
        }
        return lookupReply(request, {8});
    });
    EXPECT_EQ(ids(run(configured.searchWithFallback("échecs", "FR", ApplePlatform::iPhone, 25, false))),
              QList<qint64>({8}));
    EXPECT_EQ(sent().last(), "/lookup?id=8&country=fr");
    // Index 3 is again the request after three failed searches. The country is in lower case in
    // the page path, and the é goes out as its two UTF-8 bytes, C3 A9.
    EXPECT_EQ(sent()[3], "/web/fr/iphone/search?term=%C3%A9checs");

    LiveAppleStoreClient live(cache.store(), transport, clock);
    EXPECT_EQ(live.serviceBaseUrl(), QUrl("https://itunes.apple.com"));
    EXPECT_EQ(live.webBaseUrl(), QUrl("https://apps.apple.com"));
}

// An answer that is not HTTP, or one too large to read, is tried again like
// any failed attempt and ends as the catalogue's invalid response; the web
// page fallback reads either as unavailable.
TEST_F(AppleStoreClientTest, AnswersThatCannotBeReadAreInvalidResponses)
{
    // The third argument of the fetches below leaves the cache in use. That does no harm across
    // the two replies, because a failed fetch keeps nothing that the next could find.
    const QUrl url(base() + "/lookup?id=1&country=us");
    for (const StubResponse &reply : {StubResponse::notHttp(), StubResponse::inflatingPastTheCeiling()}) {
        server.clearRequests();
        clock.clearSleeps();
        // Three copies cover the three attempts a fetch makes. The matching waits of 1 s and 2 s
        // show that an unreadable answer is retried like a bad status.
        for (int i = 0; i < 3; ++i) {
            server.enqueue(reply);
        }
        expectServiceError(client.fetch(url, false, false), AppleServiceError::invalidResponse());
        EXPECT_EQ(server.requests().size(), 3);
        EXPECT_EQ(clock.sleeps(), QList<Duration>({1000ms, 2000ms}));
        EXPECT_EQ(AppleServiceError::invalidResponse().message(), "The App Store returned an invalid response.");
    }

    for (const StubResponse &reply : {StubResponse::notHttp(), StubResponse::inflatingPastTheCeiling()}) {
        server.setHandler([&reply](const RecordedRequest &request) {
            // Only the page gets the unreadable answer. The search must fail with a plain 404
            // first, since that is what sends an iPhone search on to the page.
            return request.path().endsWith("/iphone/search") ? reply : StubResponse{404, {}, "gone", false};
        });
        expectServiceError(client.searchWithFallback("x", "gb", ApplePlatform::iPhone, 25, false),
                           AppleServiceError::unavailable());
    }
}
