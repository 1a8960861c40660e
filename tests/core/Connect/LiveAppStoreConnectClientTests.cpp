#include "Connect/LiveAppStoreConnectClient.h"

#include "ConnectTestSupport.h"
#include "LoopbackServer.h"
#include "RunSync.h"
#include "WaitUntil.h"

#include <QCoreApplication>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;
using Case = AppStoreConnectError::Case;

namespace {

constexpr char appListBody[] = R"({"data":[{"type":"apps","id":"6447","attributes":{"name":"Focus","bundleId":"com.example.focus"}}]})";

StubResponse withRetryAfter(int status, QByteArray retryAfter)
{
    StubResponse response = StubResponse::json("{}", status);
    response.headers.append({"Retry-After", retryAfter});
    return response;
}

StubResponse hang()
{
    StubResponse response;
    response.hang = true;
    return response;
}

// What a call ended with: nothing (success), an App Store Connect error, or
// a transport time-out.
struct Outcome {
    std::optional<Case> error;
    std::optional<double> retryAfter;
    int status = 0;
    std::optional<QString> text;
    bool timedOut = false;
    bool cancelled = false;
};

template <class T>
Outcome outcomeOf(QCoro::Task<T> task, std::optional<T> *value = nullptr)
{
    Outcome outcome;
    try {
        if constexpr (std::is_void_v<T>) {
            runSync(std::move(task));
        } else if (value) {
            value->emplace(runSync(std::move(task)));
        } else {
            runSync(std::move(task));
        }
    } catch (const AppStoreConnectError &error) {
        outcome.error = error.errorCase();
        outcome.retryAfter = error.retryAfter();
        outcome.status = error.status();
        outcome.text = error.text();
    } catch (const HttpTransportError &error) {
        outcome.timedOut = error.kind() == HttpTransportError::Kind::TimedOut;
    } catch (const CancelledError &) {
        outcome.cancelled = true;
    }
    return outcome;
}

struct ClientFixture : ::testing::Test {
    LoopbackServer server;
    KeyTable keys;
    ManualClock clock;
    AppStoreConnectJWTProvider tokens{keys, clock};
    HttpTransport transport;
    AppStoreConnectAccount account = testAccount();
    LiveAppStoreConnectClient client{tokens, transport, server.baseUrl(), clock};

    ClientFixture()
    {
        keys.keys.insert(account.id, QString::fromUtf8(testKey("p256.p8")));
    }

    // The requests sent from now on give up after 300 ms rather than the
    // program's limits: for requests that are never answered. One that is
    // answered keeps the program's limit, as a loaded machine may take longer
    // than that to answer.
    void shortenTimeouts() { client.setTimeouts(300ms, 300ms); }
    void restoreTimeouts() { client.setTimeouts(readLimit, publishLimit); }

    const std::chrono::milliseconds readLimit = client.readTimeout();
    const std::chrono::milliseconds publishLimit = client.publishTimeout();

    QUrl serverURL(const QString &pathAndQuery) const
    {
        return QUrl(server.baseUrl().toString() + pathAndQuery);
    }
    QString pageURL(const QString &pathAndQuery) const { return serverURL(pathAndQuery).toString(); }
};

} // namespace

TEST_F(ClientFixture, ReadRetryTable)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        const char *what;
        QList<StubResponse> replies;
        int requests;
        QList<Duration> sleeps;
        std::optional<Case> error;
        std::optional<double> retryAfter = std::nullopt;
        int status = 0;
    };
    const StubResponse ok = StubResponse::json(appListBody);
    const QList<Row> rows = {
        {"200", {ok}, 1, {}, std::nullopt},
        {"200 with an empty body", {StubResponse::json("")}, 1, {}, Case::malformedResponse},
        {"200 of another shape", {StubResponse::json(R"({"data":{}})")}, 1, {}, Case::malformedResponse},
        {"403", {StubResponse::json("{}", 403)}, 1, {}, Case::forbidden},
        {"404", {StubResponse::json("{}", 404)}, 1, {}, Case::resourceNotFound},
        {"409", {StubResponse::json("{}", 409)}, 1, {}, Case::server, std::nullopt, 409},
        {"302", {StubResponse::json("{}", 302)}, 1, {}, Case::server, std::nullopt, 302},
        {"429 for 5 s, then 200", {withRetryAfter(429, "5"), ok}, 2, {5s}, std::nullopt},
        {"429 for 120 s three times",
         {withRetryAfter(429, "120"), withRetryAfter(429, "120"), withRetryAfter(429, "120")},
         3, {30s, 30s}, Case::rateLimited, 120.0},
        {"503 without Retry-After three times",
         {StubResponse::json("{}", 503), StubResponse::json("{}", 503), StubResponse::json("{}", 503)},
         3, {1s, 2s}, Case::rateLimited, 4.0},
        {"unreadable Retry-After: trailing unit, HTTP date",
         {withRetryAfter(429, "5s"), withRetryAfter(429, "Wed, 21 Oct 2025 07:28:00 GMT"), ok}, 3, {1s, 2s},
         std::nullopt},
        {"Retry-After 2.5 and hexadecimal", {withRetryAfter(429, "2.5"), withRetryAfter(503, "0x10"), ok}, 3,
         {2500ms, 16s}, std::nullopt},
        {"negative Retry-After gives no wait", {withRetryAfter(429, "-5"), ok}, 2, {0ms}, std::nullopt},
        // Values that do not fit an integer are capped before any conversion.
        {"infinite and overflowing Retry-After",
         {withRetryAfter(429, "inf"), withRetryAfter(429, "1e400"), withRetryAfter(429, "infinity")}, 3, {30s, 30s},
         Case::rateLimited, inf},
        {"NaN Retry-After is unreadable", {withRetryAfter(429, "nan"), withRetryAfter(429, "NaN"), ok}, 3, {1s, 2s},
         std::nullopt},
        {"huge Retry-After", {withRetryAfter(429, "1e300"), ok}, 2, {30s}, std::nullopt},
        {"500, 502, then 200", {StubResponse::json("{}", 500), StubResponse::json("{}", 502), ok}, 3, {1s, 2s},
         std::nullopt},
        {"500 three times",
         {StubResponse::json("{}", 500), StubResponse::json("{}", 500), StubResponse::json("{}", 500)}, 3, {1s, 2s},
         Case::server, std::nullopt, 500},
        // A whole time-out of silence ends the read; a quick cut is tried again.
        {"time-out", {hang()}, 1, {}, std::nullopt},
        {"connection cut, then 200", {StubResponse::misbehaving(Misbehaviour::closeWithoutAnswer), ok}, 2, {1s},
         std::nullopt},
        {"an answer that is not HTTP", {StubResponse::notHttp()}, 1, {}, Case::malformedResponse},
        {"a body past the ceiling", {StubResponse::inflatingPastTheCeiling()}, 1, {}, Case::malformedResponse},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        server.clearRequests();
        clock.clearSleeps();
        for (const auto &reply : row.replies) {
            server.enqueue(reply);
        }
        // A first attempt left unanswered times out soon; the retry, after
        // the back-off, has the program's limit again.
        QMetaObject::Connection retried;
        if (row.replies.first().hang) {
            shortenTimeouts();
            retried = QObject::connect(&clock, &ManualClock::advanced, [this] { restoreTimeouts(); });
        }
        const Outcome outcome = outcomeOf(client.findOwnedApp(QStringLiteral("com.example.focus"), account));
        QObject::disconnect(retried);
        restoreTimeouts();
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(outcome.timedOut, row.replies.first().hang);
        if (row.error == Case::rateLimited) {
            ASSERT_TRUE(outcome.retryAfter.has_value());
            EXPECT_EQ(*outcome.retryAfter, *row.retryAfter);
        }
        if (row.error == Case::server) {
            EXPECT_EQ(outcome.status, row.status);
        }
        EXPECT_EQ(server.requests().size(), row.requests);
        EXPECT_EQ(clock.sleeps(), row.sleeps);
        for (const auto &request : server.requests()) {
            EXPECT_EQ(request.method, "GET");
            EXPECT_EQ(request.header("Authorization"), "Bearer " + tokens.cached()->token.toLatin1());
            EXPECT_EQ(request.header("Accept"), "application/json");
            EXPECT_EQ(request.header("User-Agent"), "obrel/1.0");
        }
    }
}

TEST(LiveAppStoreConnectClient, RetryAfterIsOneWholeNumber)
{
    const std::pair<const char *, std::optional<double>> cases[] = {
        {"5", 5.0},   {"2.5", 2.5},           {"+3", 3.0},         {"-1", -1.0},  {"1e2", 100.0},
        {"0x10", 16.0}, {" 5", std::nullopt}, {"5 ", std::nullopt}, {"", std::nullopt}, {"5s", std::nullopt},
        {"1,5", std::nullopt}, {"nan", std::nullopt}, {"Wed, 21 Oct 2025 07:28:00 GMT", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        HttpResponse response;
        response.headers = {{"retry-after", text}};
        EXPECT_EQ(LiveAppStoreConnectClient::retryAfterSeconds(response), expected) << text;
    }
    HttpResponse response;
    response.headers = {{"Retry-After", "inf"}};
    EXPECT_EQ(LiveAppStoreConnectClient::retryAfterSeconds(response), std::numeric_limits<double>::infinity());
    EXPECT_EQ(LiveAppStoreConnectClient::retryAfterSeconds(HttpResponse{}), std::nullopt);
}

// A silent service is said after one time-out, not after three and their
// waits: the read ends with the transport's error at once.
TEST_F(ClientFixture, ATimeOutEndsTheReadWithTheTransportError)
{
    shortenTimeouts();
    for (int i = 0; i < 3; ++i) {
        server.enqueue(hang());
    }
    const Outcome outcome = outcomeOf(client.sendGet(serverURL(QStringLiteral("/v1/apps")), account));
    EXPECT_TRUE(outcome.timedOut);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(clock.sleeps().isEmpty());
}

TEST_F(ClientFixture, UnauthorizedDropsTheCachedToken)
{
    server.enqueue(StubResponse::json("{}", 401));
    const Outcome outcome = outcomeOf(client.sendGet(serverURL(QStringLiteral("/v1/apps")), account));
    EXPECT_EQ(outcome.error, Case::authenticationFailed);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_FALSE(tokens.cached().has_value());
    server.enqueue(StubResponse::json(appListBody));
    runSync(client.sendGet(serverURL(QStringLiteral("/v1/apps")), account));
    EXPECT_EQ(keys.reads, 2);
}

TEST_F(ClientFixture, ATokenFailureOnARetryEndsTheCall)
{
    runSync(tokens.token(account));
    clock.advance(539s);  // 61 s left: the first attempt reuses it, the second must sign
    keys.keys.clear();
    server.enqueue(StubResponse::json("{}", 500));
    server.enqueue(StubResponse::json(appListBody));
    const Outcome outcome = outcomeOf(client.sendGet(serverURL(QStringLiteral("/v1/apps")), account));
    EXPECT_EQ(outcome.error, Case::privateKeyUnavailable);
    EXPECT_EQ(server.requests().size(), 1);
}

// A redirect is followed only within the service: the token never reaches
// another host, and the redirect itself comes back as the answer.
TEST_F(ClientFixture, RedirectsToAnotherHostAreNotFollowed)
{
    LoopbackServer elsewhere;
    elsewhere.setHandler([](const RecordedRequest &) { return StubResponse::json(appListBody); });
    const auto redirect = [](int status, const QString &location) {
        StubResponse response = StubResponse::json("", status);
        response.headers.append({"Location", location.toUtf8()});
        return response;
    };
    const QString foreign = elsewhere.baseUrl().toString() + QStringLiteral("/v1/apps");

    server.enqueue(redirect(302, foreign));
    Outcome outcome = outcomeOf(client.findOwnedApp(QStringLiteral("com.example.focus"), account));
    EXPECT_EQ(outcome.error, Case::server);
    EXPECT_EQ(outcome.status, 302);

    server.enqueue(redirect(307, foreign));
    outcome = outcomeOf(client.createSubscriptionPrice(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("2025-03-12"),
                                                       true, account));
    EXPECT_EQ(outcome.error, Case::publishingFailed);
    EXPECT_EQ(outcome.status, 307);
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // Within the service a redirect is still followed.
    server.clearRequests();
    server.enqueue(redirect(302, serverURL(QStringLiteral("/v1/apps/moved")).toString()));
    server.enqueue(StubResponse::json(appListBody));
    EXPECT_TRUE(runSync(client.findOwnedApp(QStringLiteral("com.example.focus"), account)).has_value());
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[1].path(), QStringLiteral("/v1/apps/moved"));
}

TEST_F(ClientFixture, CancellingDuringARateLimitWaitEndsAtOnce)
{
    clock.setAutoAdvance(false);
    server.enqueue(withRetryAfter(429, "120"));
    Cancellation cancellation;
    auto task = client.sendGet(serverURL(QStringLiteral("/v1/apps")), account, cancellation);
    waitUntil([&] { return clock.pendingSleeps() > 0; });
    ASSERT_EQ(clock.pendingSleeps(), 1);
    cancellation.cancel();
    EXPECT_TRUE(outcomeOf(std::move(task)).cancelled);
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ClientFixture, FindOwnedAppSendsItsQueryAndTakesTheFirstApp)
{
    server.enqueue(StubResponse::json(R"({"data":[
        {"id":"1","attributes":{"name":"First","bundleId":"com.example+app"}},
        {"id":"2","attributes":{"name":"Second","bundleId":"com.example+app"}}]})"));
    const auto app = runSync(client.findOwnedApp(QStringLiteral("com.example+app"), account));
    EXPECT_EQ(app, (AppStoreConnectOwnedApp{QStringLiteral("1"), QStringLiteral("First"), QStringLiteral("com.example+app")}));
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests()[0].path(), QStringLiteral("/v1/apps"));
    EXPECT_EQ(server.requests()[0].rawQuery(), "filter%5BbundleId%5D=com.example%2Bapp&fields%5Bapps%5D=name%2CbundleId&limit=2");

    server.enqueue(StubResponse::json(R"({"data":[]})"));
    EXPECT_EQ(runSync(client.findOwnedApp(QStringLiteral("com.none"), account)), std::nullopt);
    EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(ClientFixture, BaseAddressesWithAndWithoutTrailingSlash)
{
    for (const QString &base : {server.baseUrl().toString() + QStringLiteral("/prefix"),
                                server.baseUrl().toString() + QStringLiteral("/prefix/")}) {
        LiveAppStoreConnectClient prefixed(tokens, transport, QUrl(base), clock);
        EXPECT_EQ(prefixed.requestURL(QStringLiteral("v1/apps")).path(), QStringLiteral("/prefix/v1/apps")) << base.toStdString();
    }
    EXPECT_EQ(LiveAppStoreConnectClient(tokens, transport, QUrl(QStringLiteral("https://api.appstoreconnect.apple.com/")))
                  .requestURL(QStringLiteral("v1/apps/1/subscriptionGroups"))
                  .toString(),
              QStringLiteral("https://api.appstoreconnect.apple.com/v1/apps/1/subscriptionGroups"));
    qputenv(LiveAppStoreConnectClient::baseUrlVariable, "http://127.0.0.1:9/");
    EXPECT_EQ(LiveAppStoreConnectClient::defaultBaseURL(), QUrl(QStringLiteral("http://127.0.0.1:9/")));
    qunsetenv(LiveAppStoreConnectClient::baseUrlVariable);
    EXPECT_EQ(LiveAppStoreConnectClient::defaultBaseURL(), QUrl(QStringLiteral("https://api.appstoreconnect.apple.com/")));
}

TEST_F(ClientFixture, PricePointsArePagedAndMapped)
{
    server.enqueue(StubResponse::json(QStringLiteral(R"({"data":[
        {"id":"p1","attributes":{"customerPrice":"0.99"},"relationships":{"territory":{"data":{"type":"territories","id":"CAN"}}},"territoryID":"USA"},
        {"id":"p2","attributes":{}},
        {"id":"p3","attributes":{"customerPrice":"cheap"},"territoryID":"USA"},
        {"id":"p4","attributes":{"customerPrice":"1.99"}}],
      "included":[{"type":"territories","id":"CAN","attributes":{"currency":"USD"}},
                  {"type":"territories","id":"CAN","attributes":{"currency":"CAD"}}],
      "links":{"next":"%1"}})").arg(pageURL(QStringLiteral("/v1/apps/6447/appPricePoints?cursor=Mg%2B%2B&limit=200"))).toUtf8()));
    server.enqueue(StubResponse::json(QStringLiteral(R"({"data":[
        {"id":"p5","attributes":{"customerPrice":"2.99"},"territoryID":"USA","currencyCode":"USD"},
        {"id":"p6","attributes":{"customerPrice":"3.99"},"territoryID":"CAN"}],
      "links":{"next":"%1"}})").arg(pageURL(QStringLiteral("/v1/apps/6447/appPricePoints?cursor=Mw"))).toUtf8()));
    server.enqueue(StubResponse::json(R"({"data":[{"id":"p7","attributes":{"customerPrice":"4.99"},"territoryID":"USA"}],"links":{"next":null}})"));

    const auto points = runSync(client.fetchAppPricePoints(QStringLiteral("6447"), QStringLiteral("CAN"), account));
    const QList<ApplePricePoint> expected = {
        {QStringLiteral("p1"), QStringLiteral("CAN"), Decimal(99) / Decimal(100), QStringLiteral("CAD")},
        {QStringLiteral("p5"), QStringLiteral("USA"), *Decimal::parse(u"2.99"), QStringLiteral("USD")},
        // The currency map of one page is not used for another.
        {QStringLiteral("p6"), QStringLiteral("CAN"), *Decimal::parse(u"3.99"), QString()},
        {QStringLiteral("p7"), QStringLiteral("USA"), *Decimal::parse(u"4.99"), QString()},
    };
    EXPECT_EQ(points, expected);
    ASSERT_EQ(server.requests().size(), 3);
    EXPECT_EQ(server.requests()[0].path(), QStringLiteral("/v1/apps/6447/appPricePoints"));
    EXPECT_EQ(server.requests()[0].rawQuery(),
              "filter%5Bterritory%5D=CAN&fields%5BappPricePoints%5D=customerPrice%2Cterritory&fields%5Bterritories%5D="
              "currency&include=territory&limit=200");
    // The next address is used as given.
    EXPECT_EQ(server.requests()[1].rawQuery(), "cursor=Mg%2B%2B&limit=200");
    EXPECT_EQ(server.requests()[2].rawQuery(), "cursor=Mw");
}

TEST_F(ClientFixture, PagingFailuresAndForeignNextAddresses)
{
    const QString nextPage = pageURL(QStringLiteral("/v1/subscriptions/s1/pricePoints?cursor=2"));
    const auto firstPage = [&](const QString &next) {
        return StubResponse::json(QStringLiteral(R"({"data":[{"id":"p1","attributes":{"customerPrice":"1"},"territoryID":"USA"}],
            "links":{"next":"%1"}})").arg(next).toUtf8());
    };
    struct Row {
        const char *what;
        QString next;
        QList<StubResponse> later;
        int requests;
        std::optional<Case> error;
    };
    const QList<Row> rows = {
        {"a failure on the second page drops the first", nextPage, {StubResponse::json("{}", 404)}, 2,
         Case::resourceNotFound},
        {"an unreadable second page", nextPage, {StubResponse::json(R"({"data":[{"id":"p","attributes":{"customerPrice":2}}]})")}, 2,
         Case::malformedResponse},
        {"a next text that forms no URL ends the paging", QStringLiteral("http://[broken"), {}, 1, std::nullopt},
        {"another host", QStringLiteral("https://collector.example/v1/next"), {}, 1, Case::malformedResponse},
        {"another port", QStringLiteral("http://127.0.0.1:1/v1/next"), {}, 1, Case::malformedResponse},
        {"another scheme", QStringLiteral("https://127.0.0.1:%1/v1/next").arg(server.port()), {}, 1,
         Case::malformedResponse},
        {"a relative address", QStringLiteral("/v1/next"), {}, 1, Case::malformedResponse},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        server.clearRequests();
        server.enqueue(firstPage(row.next));
        for (const auto &reply : row.later) {
            server.enqueue(reply);
        }
        std::optional<QList<ApplePricePoint>> points;
        const Outcome outcome =
            outcomeOf(client.fetchSubscriptionPricePoints(QStringLiteral("s1"), QStringLiteral("USA"), account), &points);
        EXPECT_EQ(outcome.error, row.error);
        EXPECT_EQ(server.requests().size(), row.requests);
        if (!row.error) {
            ASSERT_TRUE(points.has_value());
            EXPECT_EQ(points->size(), 1);
        }
    }
}

// A next link back to a page of the same read, or a listing that never ends,
// stops the read as an unreadable response instead of paging forever.
TEST_F(ClientFixture, NextLinksThatLoopOrNeverEndStopTheRead)
{
    struct Row {
        const char *what;
        std::function<int(int)> nextCursor;  // of the page with that cursor (0: the first page)
        int requests;
    };
    const Row rows[] = {
        {"a page that names itself", [](int cursor) { return cursor == 0 ? 1 : cursor; }, 2},
        {"two pages that name each other", [](int cursor) { return cursor == 2 ? 1 : cursor + 1; }, 3},
        {"a listing without end", [](int cursor) { return cursor + 1; }, PageTrail::maximumPages},
    };
    const std::pair<const char *, std::function<QCoro::Task<void>()>> reads[] = {
        {"app price points",
         [&]() -> QCoro::Task<void> {
             co_await client.fetchAppPricePoints(QStringLiteral("6447"), QStringLiteral("USA"), account);
         }},
        {"subscription groups",
         [&]() -> QCoro::Task<void> { co_await client.fetchSubscriptionGroups(QStringLiteral("6447"), account); }},
    };
    for (const auto &[readName, read] : reads) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(readName) + ": " + row.what);
            server.clearRequests();
            server.setHandler([&](const RecordedRequest &request) {
                const int cursor = QUrlQuery(request.url).queryItemValue(QStringLiteral("cursor")).toInt();
                return StubResponse::json(QStringLiteral(R"({"data":[],"links":{"next":"%1"}})")
                                              .arg(pageURL(QStringLiteral("/v1/pages?cursor=%1").arg(row.nextCursor(cursor))))
                                              .toUtf8());
            });
            const Outcome outcome = outcomeOf(read());
            EXPECT_EQ(outcome.error, Case::malformedResponse);
            EXPECT_EQ(server.requests().size(), row.requests);
        }
    }
}

TEST_F(ClientFixture, SubscriptionGroupsMergeIncludedLinkedAndFetchedSubscriptions)
{
    QString included;
    QString linkages;
    for (int i = 100; i < 150; ++i) {
        included += QStringLiteral(R"(,{"type":"subscriptions","id":"s%1","attributes":{"name":"Plan %1","productId":"plan.%1","subscriptionPeriod":"ONE_MONTH","state":"APPROVED"},
            "relationships":{"group":{"data":{"type":"subscriptionGroups","id":"g3"}}}})").arg(i);
        linkages += QStringLiteral(R"(%1{"type":"subscriptions","id":"s%2"})").arg(i == 100 ? "" : ",").arg(i);
    }
    const QString firstPage = QStringLiteral(R"({"data":[
        {"type":"subscriptionGroups","id":"g1","attributes":{"referenceName":"beta"},
         "relationships":{"subscriptions":{"data":[{"type":"subscriptions","id":"s2"},{"type":"subscriptions","id":"s1"}]}}},
        {"type":"subscriptionGroups","id":"g2","attributes":{},"relationships":{"subscriptions":{"data":[]}}},
        {"type":"subscriptionGroups","id":"g3","attributes":{"referenceName":"Alpha"},
         "relationships":{"subscriptions":{"data":[%1]}}}],
      "included":[
        {"type":"subscriptions","id":"s1","attributes":{"name":"Zed"},"relationships":{"group":{"data":{"id":"g1"}}}},
        {"type":"subscriptions","id":"s2","attributes":{"productId":"pro.monthly"},"relationships":{"group":{"data":{"id":"g1"}}}},
        {"type":"subscriptionGroups","id":"s9","attributes":{"name":"not a subscription"}}%2],
      "links":{"next":"%3"}})")
                                  .arg(linkages, included,
                                       pageURL(QStringLiteral("/v1/apps/6447/subscriptionGroups?cursor=2")));
    // The second page: a group found through its linkage only, whose
    // subscription names no group.
    const QByteArray secondPage = R"({"data":[
        {"type":"subscriptionGroups","id":"g4","attributes":{"referenceName":"alpha 2"},
         "relationships":{"subscriptions":{"data":[{"id":"s5"}]}}},
        {"type":"subscriptionGroups","id":"g5","attributes":{"referenceName":"gamma"}}],
      "included":[{"type":"subscriptions","id":"s5","attributes":{"subscriptionPeriod":"ONE_YEAR"}}]})";
    // The group's own list has one more subscription than the include limit let through.
    QString all = QStringLiteral(R"({"type":"subscriptions","id":"s150","attributes":{"name":"Plan 150"}})");
    for (int i = 100; i < 150; ++i) {
        all += QStringLiteral(R"(,{"type":"subscriptions","id":"s%1","attributes":{"name":"Plan %1"}})").arg(i);
    }
    server.setHandler([&](const RecordedRequest &request) {
        const QString path = request.path();
        if (path == QLatin1String("/v1/apps/6447/subscriptionGroups")) {
            return StubResponse::json(request.rawQuery() == "cursor=2" ? secondPage : firstPage.toUtf8());
        }
        if (path == QLatin1String("/v1/subscriptionGroups/g3/subscriptions")) {
            return StubResponse::json(QStringLiteral(R"({"data":[%1]})").arg(all).toUtf8());
        }
        if (path == QLatin1String("/v1/subscriptionGroups/g2/subscriptions")) {
            return StubResponse::json(R"({"data":[],"links":{}})");
        }
        if (path == QLatin1String("/v1/subscriptionGroups/g5/subscriptions")) {
            return StubResponse::json(R"({"data":[{"type":"subscriptions","id":"s7","attributes":{"name":"b"}},
                                                  {"type":"subscriptions","id":"s8","attributes":{"name":"A"}}]})");
        }
        return StubResponse::json("{}", 404);
    });

    const auto groups = runSync(client.fetchSubscriptionGroups(QStringLiteral("6447"), account));
    QStringList names;
    for (const auto &group : groups) {
        names.append(group.referenceName);
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Alpha"), QStringLiteral("alpha 2"), QStringLiteral("beta"),
                                  QStringLiteral("gamma"), QStringLiteral("Subscriptions")}));
    ASSERT_EQ(groups.size(), 5);
    // At the include limit: the group's own request gives all 51, none dropped.
    EXPECT_EQ(groups[0].subscriptions.size(), 51);
    EXPECT_EQ(groups[0].subscriptions.first().name, QStringLiteral("Plan 100"));
    EXPECT_EQ(groups[0].subscriptions.last().name, QStringLiteral("Plan 150"));
    EXPECT_EQ(groups[1].subscriptions,
              (QList<SubscriptionProduct>{{QStringLiteral("s5"), QStringLiteral("g4"), QStringLiteral("alpha 2"),
                                           QStringLiteral("Subscription"), QString(), SubscriptionPeriod{QStringLiteral("ONE_YEAR")},
                                           std::nullopt}}));
    ASSERT_EQ(groups[2].subscriptions.size(), 2);
    EXPECT_EQ(groups[2].subscriptions[0],
              (SubscriptionProduct{QStringLiteral("s2"), QStringLiteral("g1"), QStringLiteral("beta"),
                                   QStringLiteral("pro.monthly"), QStringLiteral("pro.monthly"),
                                   SubscriptionPeriod{QStringLiteral("UNKNOWN")}, std::nullopt}));
    EXPECT_EQ(groups[2].subscriptions[1].name, QStringLiteral("Zed"));
    EXPECT_EQ(groups[3].subscriptions.size(), 2);
    EXPECT_EQ(groups[3].subscriptions[0].name, QStringLiteral("A"));
    EXPECT_TRUE(groups[4].subscriptions.isEmpty());

    QStringList paths;
    for (const auto &request : server.requests()) {
        paths.append(request.path());
    }
    EXPECT_EQ(paths, (QStringList{QStringLiteral("/v1/apps/6447/subscriptionGroups"),
                                  QStringLiteral("/v1/apps/6447/subscriptionGroups"),
                                  QStringLiteral("/v1/subscriptionGroups/g3/subscriptions"),
                                  QStringLiteral("/v1/subscriptionGroups/g5/subscriptions"),
                                  QStringLiteral("/v1/subscriptionGroups/g2/subscriptions")}));
    EXPECT_EQ(server.requests()[0].rawQuery(),
              "include=subscriptions&fields%5BsubscriptionGroups%5D=referenceName%2Csubscriptions&fields%5Bsubscriptions%5D="
              "name%2CproductId%2Cstate%2CsubscriptionPeriod%2Cgroup&limit=200&limit%5Bsubscriptions%5D=50");
    EXPECT_EQ(server.requests()[2].rawQuery(), "fields%5Bsubscriptions%5D=name%2CproductId%2Cstate%2CsubscriptionPeriod&limit=200");
}

TEST_F(ClientFixture, AnAppWithoutGroupsTakesOneRequest)
{
    server.enqueue(StubResponse::json(R"({"data":[]})"));
    EXPECT_TRUE(runSync(client.fetchSubscriptionGroups(QStringLiteral("1"), account)).isEmpty());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(ClientFixture, SubscriptionPricesKeepWhatWasSent)
{
    server.enqueue(StubResponse::json(R"({"data":[
        {"id":"x1","attributes":{"startDate":"2025-03-12","preserveCurrentPrice":false},
         "relationships":{"territory":{"data":{"type":"territories","id":"USA"}},"subscriptionPricePoint":{"data":{"id":"spp"}}}},
        {"id":"x2","relationships":{"territory":{}}}],
      "included":[{"type":"subscriptionPricePoints","id":"spp"}]})"));
    const auto prices = runSync(client.fetchSubscriptionPrices(QStringLiteral("sub"), QStringLiteral("USA"), account));
    EXPECT_EQ(prices, (QList<AppleSubscriptionPrice>{
                          {QStringLiteral("x1"), QStringLiteral("USA"), QStringLiteral("spp"), QStringLiteral("2025-03-12"), false},
                          {QStringLiteral("x2"), std::nullopt, std::nullopt, std::nullopt, std::nullopt}}));
    EXPECT_EQ(server.requests()[0].path(), QStringLiteral("/v1/subscriptions/sub/prices"));
    EXPECT_EQ(server.requests()[0].rawQuery(), "filter%5Bterritory%5D=USA&include=subscriptionPricePoint&limit=200");
}
