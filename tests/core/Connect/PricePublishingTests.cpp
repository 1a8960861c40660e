/*
 * Drives the two price writes of LiveAppStoreConnectClient, createAppPriceSchedule and
 * createSubscriptionPrice, against an HTTP server on the loopback interface. A test first queues a
 * reply or sets a handler, then runs the coroutine to its end, and last compares the returned id
 * or the thrown error with what the server recorded. The shared rule is that a write which fails
 * is sent at most once, so request counts matter as much as results. Recorded requests add up
 * within a test unless it clears them.
 */
#include "Connect/LiveAppStoreConnectClient.h"

#include "ConnectTestSupport.h"
#include "LoopbackServer.h"
#include "RunSync.h"

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;
using Case = AppStoreConnectError::Case;

namespace {

// Only the territory and the price point vary. The random id, country name, currency and price are
// filler: none of them appears in the request body that the first test compares byte for byte.
AppPriceScheduleEntry entry(const char *territory, const char *pricePoint)
{
    return AppPriceScheduleEntry{QUuid::createUuid(), QString::fromLatin1(territory), QStringLiteral("Country"),
                                 QStringLiteral("USD"), Decimal(1), QString::fromLatin1(pricePoint)};
}

// Members are built in the order of their declaration, and later ones take earlier ones: tokens
// needs keys and clock, client needs tokens, transport, clock and the server's address. Moving
// client or tokens up would hand them objects that do not exist yet.
struct PublishFixture : ::testing::Test {
    LoopbackServer server;
    KeyTable keys;
    ManualClock clock;
    AppStoreConnectJWTProvider tokens{keys, clock};
    HttpTransport transport;
    AppStoreConnectAccount account = testAccount();
    LiveAppStoreConnectClient client{tokens, transport, server.baseUrl(), clock};
    // The slash in the second price point is deliberate: it shows how the body writer escapes it.
    // USA has to be among the territories, since the tests publish with it as the base.
    const QList<AppPriceScheduleEntry> entries = {entry("USA", "pp-usa"), entry("CAN", "pp/can"), entry("DEU", "pp-deu")};

    PublishFixture()
    {
        // The key is filed under the account's own id before any call runs, so each test starts
        // with a key to sign with and no token cached by an earlier test.
        keys.keys.insert(account.id, QString::fromUtf8(testKey("p256.p8")));
    }

    // Runs a publishing call; the error, if any.
    template <class T>
    std::optional<AppStoreConnectError> failure(QCoro::Task<T> task)
    {
        // Only AppStoreConnectError is turned into a value. A transport error or a cancellation
        // leaves this function and fails the test, unless the test expects it. The call's result
        // is dropped, so an empty optional says that the call succeeded, not what it returned.
        try {
            runSync(std::move(task));
        } catch (const AppStoreConnectError &error) {
            return error;
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(PublishFixture, BodiesAreCompactWithSortedKeysByteForByte)
{
    // Each reply is queued before its call because runSync returns only when the call has
    // finished.
    server.enqueue(StubResponse::json(R"({"data":{"type":"appPriceSchedules","id":"sched-1"}})", 201));
    EXPECT_EQ(runSync(client.createAppPriceSchedule(QStringLiteral("6447"), QStringLiteral("USA"), entries, account)),
              QStringLiteral("sched-1"));
    server.enqueue(StubResponse::json(R"({"data":{"type":"subscriptionPrices","id":"price-1"}})", 201));
    EXPECT_EQ(runSync(client.createSubscriptionPrice(QStringLiteral("sub-1"), QStringLiteral("spp-1"),
                                                     QStringLiteral("2025-03-12"), true, account)),
              QStringLiteral("price-1"));
    // A 200 whose data has no type is accepted as well: this call would throw out of the test
    // otherwise.
    server.enqueue(StubResponse::json(R"({"data":{"id":"price-2"}})", 200));
    runSync(client.createSubscriptionPrice(QStringLiteral("sub-1"), QStringLiteral("spp-2"), QStringLiteral("2025-04-01"),
                                           false, account));

    // Stops the test here if a request is absent, as the lines below index the list.
    ASSERT_EQ(server.requests().size(), 3);
    const auto &schedule = server.requests()[0];
    EXPECT_EQ(schedule.method, "POST");
    EXPECT_EQ(schedule.path(), QStringLiteral("/v1/appPriceSchedules"));
    // Keys are sorted at each level, so "data" precedes "included" and "id" precedes "type". The
    // entries keep their order: entry 0 becomes ${newprice-0}, listed under manualPrices and
    // defined under included with the price point pp-usa, and the two places must use the same
    // placeholder. The start date is written as an explicit null, and the slash of pp/can comes
    // out as \/.
    EXPECT_EQ(schedule.body,
              R"({"data":{"relationships":{"app":{"data":{"id":"6447","type":"apps"}},)"
              R"("baseTerritory":{"data":{"id":"USA","type":"territories"}},)"
              R"("manualPrices":{"data":[{"id":"${newprice-0}","type":"appPrices"},{"id":"${newprice-1}","type":"appPrices"},)"
              R"({"id":"${newprice-2}","type":"appPrices"}]}},"type":"appPriceSchedules"},)"
              R"("included":[)"
              R"({"attributes":{"startDate":null},"id":"${newprice-0}","relationships":{"appPricePoint":{"data":{"id":"pp-usa","type":"appPricePoints"}}},"type":"appPrices"},)"
              R"({"attributes":{"startDate":null},"id":"${newprice-1}","relationships":{"appPricePoint":{"data":{"id":"pp\/can","type":"appPricePoints"}}},"type":"appPrices"},)"
              R"({"attributes":{"startDate":null},"id":"${newprice-2}","relationships":{"appPricePoint":{"data":{"id":"pp-deu","type":"appPricePoints"}}},"type":"appPrices"}]})");
    EXPECT_EQ(server.requests()[1].path(), QStringLiteral("/v1/subscriptionPrices"));
    EXPECT_EQ(server.requests()[1].body,
              R"({"data":{"attributes":{"preserveCurrentPrice":true,"startDate":"2025-03-12"},)"
              R"("relationships":{"subscription":{"data":{"id":"sub-1","type":"subscriptions"}},)"
              R"("subscriptionPricePoint":{"data":{"id":"spp-1","type":"subscriptionPricePoints"}}},"type":"subscriptionPrices"}})");
    // False is written out rather than left off, and the comma after it shows that another
    // attribute, the start date, follows.
    EXPECT_TRUE(server.requests()[2].body.contains(R"("preserveCurrentPrice":false,)"));
    // All three requests are compared with the one token cached at the end, so they must have
    // shared it.
    for (const auto &request : server.requests()) {
        EXPECT_EQ(request.header("Authorization"), "Bearer " + tokens.cached()->token.toLatin1());
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "obrel/1.0");
    }
}

TEST_F(PublishFixture, InputChecksRunInOrderAndSendNothing)
{
    // The rows fix the order of the checks. The first breaks several rules at once and gets the
    // app ID message. The second has an empty base, which is reported as not chosen rather than as
    // lacking a price. The third has a base but no entries, and the empty list is reported before
    // the base is looked up in it. The last shows that the lookup is case-sensitive: "usa" does
    // not match "USA".
    const struct {
        QString appID;
        QString base;
        QList<AppPriceScheduleEntry> entries;
        const char *message;
    } scheduleCases[] = {
        {QString(), QString(), {}, "The linked App Store Connect app ID is missing."},
        {QStringLiteral("6447"), QString(), entries, "Choose a base territory before publishing."},
        {QStringLiteral("6447"), QStringLiteral("USA"), {}, "Validate at least one Apple price before publishing."},
        {QStringLiteral("6447"), QStringLiteral("usa"), entries, "The base territory must have a validated Apple price."},
    };
    for (const auto &c : scheduleCases) {
        const auto error = failure(client.createAppPriceSchedule(c.appID, c.base, c.entries, account));
        ASSERT_TRUE(error.has_value()) << c.message;
        EXPECT_EQ(error->errorCase(), Case::invalidPriceSchedule);
        EXPECT_EQ(error->message(), QString::fromUtf8(c.message));
    }
    // Either id being empty gives the same message. The date is empty too, yet the ids are what is
    // reported.
    for (const auto &[subscription, pricePoint] : {std::pair{QString(), QStringLiteral("spp")}, std::pair{QStringLiteral("s"), QString()}}) {
        const auto error = failure(client.createSubscriptionPrice(subscription, pricePoint, QString(), true, account));
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message(), QStringLiteral("The subscription or price-point ID is missing."));
    }
    EXPECT_TRUE(server.requests().isEmpty());
    // No key was read either, so the checks come before a token is signed, not just before the
    // request is sent.
    EXPECT_EQ(keys.reads, 0);
}

TEST_F(PublishFixture, StatusesAreMappedAndNothingIsRepeated)
{
    const auto withRetryAfter = [](int status, QByteArray value) {
        StubResponse response = StubResponse::json("{}", status);
        response.headers.append({"Retry-After", value});
        return response;
    };
    struct Row {
        const char *what;
        StubResponse reply;
        bool schedule;  // else a subscription price
        // Empty means that the call must succeed.
        std::optional<Case> error;
        QString result = {};
        // An absent text and an empty one are different results: {"errors":[{}]} gives an empty
        // string, while {"errors":[]} and a body that is not JSON give none.
        std::optional<QString> detail = std::nullopt;
        // In seconds. It stays empty when the header is absent or holds an HTTP date, which is not
        // converted.
        std::optional<double> retryAfter = std::nullopt;
    };
    // The two calls differ on an empty id: a schedule needs one, a subscription price does not.
    // For a refusal only the first error object counts, and its title and detail are joined as
    // "Invalid: Price point unknown"; an empty detail leaves the title without a colon. 503 is
    // grouped with 429 as rate limiting, whereas 500 and 502 are publishing failures.
    const QList<Row> rows = {
        {"201 with an empty id, schedule", StubResponse::json(R"({"data":{"id":""}})", 201), true, Case::malformedResponse},
        {"201 with an empty id, subscription price", StubResponse::json(R"({"data":{"id":""}})", 201), false, std::nullopt},
        {"201 of another shape", StubResponse::json(R"({"data":[{"id":"x"}]})", 201), false, Case::malformedResponse},
        {"500 with title and detail",
         StubResponse::json(R"({"errors":[{"title":"Invalid","detail":"Price point unknown"},{"title":"Second"}]})", 500),
         true, Case::publishingFailed, {}, QStringLiteral("Invalid: Price point unknown")},
        {"409 with a title only", StubResponse::json(R"({"errors":[{"title":"Conflict","detail":""}]})", 409), false,
         Case::publishingFailed, {}, QStringLiteral("Conflict")},
        {"422 with neither", StubResponse::json(R"({"errors":[{}]})", 422), true, Case::publishingFailed, {}, QString()},
        {"422 with no errors", StubResponse::json(R"({"errors":[]})", 422), true, Case::publishingFailed},
        {"502 with a page of text", StubResponse{502, {}, "Bad Gateway", false}, true, Case::publishingFailed},
        {"403", StubResponse::json("{}", 403), true, Case::forbidden},
        {"404", StubResponse::json("{}", 404), false, Case::resourceNotFound},
        {"429 for 120 s", withRetryAfter(429, "120"), true, Case::rateLimited, {}, std::nullopt, 120.0},
        {"503 without a time", StubResponse::json("{}", 503), false, Case::rateLimited},
        {"429 with an HTTP date", withRetryAfter(429, "Wed, 21 Oct 2025 07:28:00 GMT"), true, Case::rateLimited},
        {"an answer that is not HTTP", StubResponse::notHttp(), true, Case::malformedResponse},
        {"a body past the ceiling", StubResponse::inflatingPastTheCeiling(), false, Case::malformedResponse},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // All rows share one server, so the count of 1 below holds per row only after clearing.
        server.clearRequests();
        server.enqueue(row.reply);
        std::optional<AppStoreConnectError> error;
        if (row.schedule) {
            error = failure(client.createAppPriceSchedule(QStringLiteral("6447"), QStringLiteral("USA"), entries, account));
        } else {
            error = failure(client.createSubscriptionPrice(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("2025-03-12"),
                                                          false, account));
        }
        EXPECT_EQ(server.requests().size(), 1);
        // The sleeps are not cleared between rows, so this also covers the rows before. Even a 429
        // that names 120 seconds must not make the client wait.
        EXPECT_EQ(clock.sleeps().size(), 0);
        // Both sides are optionals, so one comparison covers rows that succeed and rows that fail.
        EXPECT_EQ(error ? std::optional(error->errorCase()) : std::nullopt, row.error);
        if (error && row.error == Case::publishingFailed) {
            EXPECT_EQ(error->status(), row.reply.status);
            EXPECT_EQ(error->text(), row.detail);
        }
        if (error && row.error == Case::rateLimited) {
            EXPECT_EQ(error->retryAfter(), row.retryAfter);
        }
    }
}

// A price write answered by a redirect that would re-send it as a read is
// Apple's refusal with that status, sent once (a read of the new address
// would come back as a created schedule); 307 and 308 send the same write
// once more to the new address.
TEST_F(PublishFixture, ARedirectNeverTurnsAPriceWriteIntoARead)
{
    for (const bool schedule : {true, false}) {
        for (const int redirect : {301, 302, 303, 307, 308}) {
            SCOPED_TRACE((schedule ? "schedule " : "subscription price ") + std::to_string(redirect));
            server.clearRequests();
            // The write's own address moves; the new one answers whatever
            // comes with a resource that exists already.
            server.setHandler([redirect](const RecordedRequest &request) {
                if (request.path() == u"/v1/appPriceSchedules" || request.path() == u"/v1/subscriptionPrices") {
                    StubResponse moved = StubResponse::json({}, redirect);
                    moved.headers.append({"Location", request.path().toUtf8() + "/existing"});
                    return moved;
                }
                // A read gets a well-formed 200 with an id. A client that followed a 303 with a
                // GET would therefore return "existing" as if it had published, and the check for
                // an error below would catch it.
                return StubResponse::json(R"({"data":{"type":"x","id":"existing"}})", request.method == "POST" ? 201 : 200);
            });
            std::optional<QString> id;
            std::optional<AppStoreConnectError> error;
            // The fixture's failure() drops the result, and here the id is needed as well as the
            // error.
            try {
                id = schedule ? runSync(client.createAppPriceSchedule(QStringLiteral("6447"), QStringLiteral("USA"),
                                                                      entries, account))
                              : runSync(client.createSubscriptionPrice(QStringLiteral("s"), QStringLiteral("p"),
                                                                       QStringLiteral("2025-03-12"), false, account));
            } catch (const AppStoreConnectError &failure) {
                error = failure;
            }
            const QList<RecordedRequest> &sent = server.requests();
            // 307 and 308 keep method and body, so the second request must equal the first. The
            // checks after this block are for 301, 302 and 303.
            if (redirect >= 307) {
                EXPECT_EQ(id, QStringLiteral("existing"));
                ASSERT_EQ(sent.size(), 2);
                EXPECT_EQ(sent[1].method, QByteArray("POST"));
                EXPECT_EQ(sent[1].body, sent[0].body);
                continue;
            }
            ASSERT_TRUE(error.has_value());
            // The text says "price schedule" for a subscription price too; only the status varies,
            // as in "(HTTP 302)".
            EXPECT_EQ(error->message(), QStringLiteral("Apple rejected the price schedule (HTTP %1).").arg(redirect));
            ASSERT_EQ(sent.size(), 1);
            EXPECT_EQ(sent[0].method, QByteArray("POST"));
        }
    }
}

TEST_F(PublishFixture, UnauthorizedDropsTheTokenAndATimeOutIsReportedAsSuch)
{
    server.enqueue(StubResponse::json("{}", 401));
    auto error = failure(client.createSubscriptionPrice(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("d"), true, account));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::authenticationFailed);
    // With the refused token gone from the cache, the next call has to sign a new one, which the
    // count of key reads confirms at the end.
    EXPECT_FALSE(tokens.cached().has_value());

    // Only the request that is never answered has a short limit.
    client.setTimeouts(300ms, 300ms);
    StubResponse hang;
    hang.hang = true;
    server.enqueue(hang);
    error = failure(client.createAppPriceSchedule(QStringLiteral("6447"), QStringLiteral("USA"), entries, account));
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), Case::publishingTimedOut);
    // One request for the 401 and one for the reply that never came: neither was repeated.
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_EQ(keys.reads, 2);  // the 401 made the second request sign anew
}

TEST_F(PublishFixture, ATransportFailureOtherThanATimeOutPassesThrough)
{
    // Port 1 on the local machine is expected to refuse the connection. The refusal arrives as
    // HttpTransportError, not wrapped in an AppStoreConnectError as a time-out is.
    LiveAppStoreConnectClient unreachable(tokens, transport, QUrl(QStringLiteral("http://127.0.0.1:1/")), clock);
    EXPECT_THROW(runSync(unreachable.createSubscriptionPrice(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("d"),
                                                             true, account)),
                 HttpTransportError);
    // Cancelled before the call starts, so the call must end without sending anything.
    Cancellation cancelled;
    cancelled.cancel();
    EXPECT_THROW(runSync(client.createSubscriptionPrice(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("d"), true,
                                                        account, cancelled)),
                 CancelledError);
    // The first client was aimed at another port, so an empty list here speaks for the cancelled
    // call.
    EXPECT_TRUE(server.requests().isEmpty());
}

// A connection that closes without an answer: a publishing request went out
// once and fails with the lost connection (never sent again, whatever the
// outcome); a read makes its three attempts, each sent once.
TEST_F(PublishFixture, AConnectionClosedWithoutAnswerIsNeverSentAgain)
{
    // A handler answers however many requests arrive, which the read with its three attempts
    // needs.
    server.setHandler([](const RecordedRequest &) { return StubResponse::misbehaving(Misbehaviour::closeWithoutAnswer); });
    // Generic because the writes and the read yield different result types. Success and transport
    // errors of another kind both give false; an error of another type escapes and fails the test.
    const auto lost = [](auto task) {
        try {
            runSync(std::move(task));
        } catch (const HttpTransportError &error) {
            return error.kind() == HttpTransportError::Kind::ConnectionLost;
        }
        return false;
    };
    EXPECT_TRUE(lost(client.createAppPriceSchedule(QStringLiteral("6447"), QStringLiteral("USA"), entries, account)));
    // The counts are running totals, as nothing clears them: 1, then 2, then 5 after the read.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(lost(client.createSubscriptionPrice(QStringLiteral("s"), QStringLiteral("p"), QStringLiteral("2025-03-12"),
                                                    false, account)));
    EXPECT_EQ(server.requests().size(), 2);
    EXPECT_TRUE(lost(client.fetchAppPricePoints(QStringLiteral("6447"), QStringLiteral("USA"), account)));
    EXPECT_EQ(server.requests().size(), 2 + 3);
}
