#include "LoopbackProxy.h"
#include "LoopbackServer.h"
#include "Model/Json.h"
#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"
#include "Platform/TaskHandle.h"
#include "Platform/WhenAll.h"
#include "RunSync.h"
#include "WaitUntil.h"

#include <QElapsedTimer>
#include <QTimer>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> sleepThenReturn(Clock &clock, Duration duration, int value, Cancellation cancellation)
{
    co_await clock.sleep(duration, cancellation);
    co_return value;
}

QCoro::Task<int> failAfter(Clock &clock, Duration duration)
{
    co_await clock.sleep(duration);
    throw std::runtime_error("boom");
}

} // namespace

TEST(Clock, ManualClockAutoAdvanceMovesBothClocks)
{
    ManualClock clock;
    const QDateTime start = clock.now();
    const Duration monotonicStart = clock.monotonicNow();
    EXPECT_EQ(runSync(sleepThenReturn(clock, 1500ms, 7, {})), 7);
    EXPECT_EQ(clock.now(), start.addMSecs(1500));
    EXPECT_EQ(clock.monotonicNow() - monotonicStart, 1500ms);
    EXPECT_EQ(clock.sleeps(), (QList<Duration>{1500ms}));
}

TEST(Clock, ManualSleepWaitsForAdvanceAndEndsOnCancel)
{
    ManualClock clock;
    clock.setAutoAdvance(false);
    Cancellation cancellation;
    auto waiting = sleepThenReturn(clock, 10s, 1, cancellation);
    EXPECT_EQ(clock.pendingSleeps(), 1);
    clock.advance(9s);
    EXPECT_EQ(clock.pendingSleeps(), 1);
    clock.advance(1s);
    EXPECT_EQ(runSync(std::move(waiting)), 1);

    auto cancelled = sleepThenReturn(clock, 10s, 2, cancellation);
    cancellation.cancel();
    EXPECT_THROW(runSync(std::move(cancelled)), CancelledError);
    EXPECT_EQ(clock.pendingSleeps(), 0);
    // A sleep asked for after cancellation ends at once.
    EXPECT_THROW(runSync(sleepThenReturn(clock, 1s, 3, cancellation)), CancelledError);
}

TEST(Clock, SystemSleepEndsEarlyWhenCancelled)
{
    Cancellation cancellation;
    QTimer::singleShot(10, [cancellation] { cancellation.cancel(); });
    EXPECT_THROW(runSync(sleepThenReturn(SystemClock::shared(), 60s, 0, cancellation)), CancelledError);
    EXPECT_EQ(runSync(sleepThenReturn(SystemClock::shared(), 1ms, 4, {})), 4);
}

TEST(Cancellation, ChildFollowsParentButNotTheOtherWay)
{
    Cancellation parent;
    Cancellation child = parent.child();
    Cancellation grandchild = child.child();
    child.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    Cancellation other = parent.child();
    parent.cancel();
    EXPECT_TRUE(other.isCancelled());
    EXPECT_TRUE(parent.child().isCancelled());
}

TEST(TaskHandle, RunsKeepsFailureAndJoins)
{
    ManualClock clock;
    clock.setAutoAdvance(false);
    int finishedSignals = 0;
    auto handle = TaskHandle::start([&clock](Cancellation c) -> QCoro::Task<void> {
        co_await clock.sleep(5s, c);
    });
    QObject::connect(handle.get(), &TaskHandle::finished, [&] { ++finishedSignals; });
    EXPECT_FALSE(handle->isFinished());
    handle->cancel();
    runSync(handle->join());
    EXPECT_TRUE(handle->isFinished());
    EXPECT_EQ(finishedSignals, 1);
    ASSERT_TRUE(handle->failure());
    EXPECT_THROW(std::rethrow_exception(handle->failure()), CancelledError);

    auto ok = TaskHandle::start([](Cancellation) -> QCoro::Task<void> { co_return; });
    EXPECT_TRUE(ok->isFinished());
    EXPECT_FALSE(ok->failure());
    runSync(ok->join());
}

TEST(WhenAll, AwaitsEveryTaskAndRethrowsTheFirstFailure)
{
    ManualClock clock;
    auto pair = runSync(whenAll(sleepThenReturn(clock, 1s, 1, {}), sleepThenReturn(clock, 2s, 2, {})));
    EXPECT_EQ(pair, std::make_pair(1, 2));

    std::vector<QCoro::Task<int>> tasks;
    tasks.push_back(sleepThenReturn(clock, 1s, 1, {}));
    tasks.push_back(failAfter(clock, 1s));
    tasks.push_back(sleepThenReturn(clock, 1s, 3, {}));
    EXPECT_THROW(runSync(whenAll(std::move(tasks))), std::runtime_error);
}

TEST(HttpTransport, SendsRequestAndReturnsAnyStatus)
{
    LoopbackServer server;
    server.enqueue(StubResponse{503, {{"Retry-After", "7"}}, "busy", false});
    server.enqueue(StubResponse::json("{\"ok\":true}", 201));
    HttpTransport transport;

    HttpRequest get;
    get.url = QUrl(server.baseUrl().toString() + QStringLiteral("/search?term=a%2Bb%20c&country=us"));
    get.headers = {{"Accept", "application/json"}, {"User-Agent", "obrel-test"}};
    const HttpResponse busy = runSync(transport.send(get));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, QByteArray("busy"));
    EXPECT_EQ(busy.header("retry-after"), QByteArray("7"));

    HttpRequest post;
    post.method = "PATCH";
    post.url = QUrl(server.baseUrl().toString() + QStringLiteral("/v1/things/1"));
    post.headers = {{"Content-Type", "application/json"}};
    post.body = "{\"a\":1}";
    const HttpResponse created = runSync(transport.send(post));
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body, QByteArray("{\"ok\":true}"));

    ASSERT_EQ(server.requests().size(), 2);
    const RecordedRequest &first = server.requests()[0];
    EXPECT_EQ(first.method, QByteArray("GET"));
    EXPECT_EQ(first.path(), QStringLiteral("/search"));
    EXPECT_EQ(first.rawQuery(), QByteArray("term=a%2Bb%20c&country=us"));
    EXPECT_EQ(first.header("accept"), QByteArray("application/json"));
    const RecordedRequest &second = server.requests()[1];
    EXPECT_EQ(second.method, QByteArray("PATCH"));
    EXPECT_EQ(second.body, QByteArray("{\"a\":1}"));
}

TEST(HttpTransport, TimeOutCancellationAndNetworkFailureAreDistinct)
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &) { return StubResponse{200, {}, {}, true}; });
    HttpTransport transport;
    HttpRequest request;
    request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/slow"));

    request.timeout = 100ms;
    try {
        runSync(transport.send(request));
        FAIL() << "expected a time-out";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::TimedOut);
        EXPECT_EQ(error.code(), -1001);
    }

    request.timeout = 60s;
    Cancellation cancellation;
    QTimer::singleShot(50, [cancellation] { cancellation.cancel(); });
    EXPECT_THROW(runSync(transport.send(request, cancellation)), CancelledError);

    // Nothing listens on a closed port.
    quint16 closedPort = 0;
    {
        LoopbackServer closed;
        closedPort = closed.port();
    }
    request.url = QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort));
    try {
        runSync(transport.send(request));
        FAIL() << "expected a connection failure";
    } catch (const HttpTransportError &error) {
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::CannotConnect);
    }
}

// The work a time-out or a cancellation resumes may go on at once: drop the
// request, start the next one on the same transport, or end. A cancellation
// has unwound that work by the time cancel() returns.
TEST(HttpTransport, ResumedWorkMayGoOnAtOnceAfterTimeOutOrCancel)
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &request) {
        return request.path() == u"/slow" ? StubResponse{200, {}, {}, true} : StubResponse::json("{}");
    });
    HttpTransport transport;
    const QString base = server.baseUrl().toString();

    // No time-out runs out by itself: a held request times out when the
    // test fires its idle timer, so a slow machine can neither time out the
    // request the test is about to cancel nor outwait the one it times out.
    QStringList log;
    auto walk = [&](Cancellation cancellation) -> QCoro::Task<void> {
        for (int attempt = 0; attempt < 3; ++attempt) {
            HttpRequest request;
            request.url = QUrl(base + (attempt == 2 ? QStringLiteral("/fast") : QStringLiteral("/slow")));
            request.timeout = hungAfter;
            try {
                const HttpResponse response = co_await transport.send(request, cancellation);
                log.append(QString::number(response.status));
            } catch (const HttpTransportError &error) {
                log.append(error.kind() == HttpTransportError::Kind::TimedOut ? QStringLiteral("timed out")
                                                                              : error.description());
            } catch (const CancelledError &) {
                log.append(QStringLiteral("cancelled"));
                co_return;
            }
        }
    };
    server.timeOutHeldRequestsIn(&transport);
    runSync(walk(Cancellation()));
    EXPECT_EQ(log, (QStringList{QStringLiteral("timed out"), QStringLiteral("timed out"), QStringLiteral("200")}));

    server.timeOutHeldRequestsIn(nullptr);
    log.clear();
    Cancellation cancellation;
    auto task = walk(cancellation);
    // The next walk's first request is held by the server.
    waitUntil([&] { return server.requests().size() >= 4; });
    cancellation.cancel();
    EXPECT_EQ(log, QStringList{QStringLiteral("cancelled")});
    runSync(std::move(task));
}

// A connection closed before the answer is a failure of that one attempt: the
// request reaches the server exactly once, whatever the method, also when it
// went out on a connection kept alive from an earlier answer.
TEST(HttpTransport, ConnectionClosedBeforeTheAnswerIsLostNotSentAgain)
{
    struct Case {
        QByteArray method;
        QByteArray body;
        bool overKeptAliveConnection;
    };
    const Case cases[] = {
        {"GET", {}, false},    {"POST", "{\"a\":1}", false}, {"PATCH", "{\"a\":1}", false},
        {"DELETE", {}, false}, {"GET", {}, true},            {"POST", "{\"a\":1}", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + (c.overKeptAliveConnection ? " (kept alive)" : ""));
        LoopbackServer server;
        HttpTransport transport;
        HttpRequest request;
        request.method = c.method;
        request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/v1/things"));
        request.headers = {{"Content-Type", "application/json"}};
        request.body = c.body;
        request.timeout = hungAfter;
        if (c.overKeptAliveConnection) {
            server.enqueue(StubResponse::json("{}"));
            EXPECT_EQ(runSync(transport.send(request)).status, 200);
        }
        const auto before = server.requests().size();
        server.enqueue(StubResponse::misbehaving(Misbehaviour::closeWithoutAnswer));
        server.enqueue(StubResponse::json("{}"));  // what a second send would get
        try {
            runSync(transport.send(request));
            ADD_FAILURE() << "expected a lost connection";
        } catch (const HttpTransportError &error) {
            EXPECT_EQ(error.kind(), HttpTransportError::Kind::ConnectionLost);
            EXPECT_EQ(error.code(), -1005);
        }
        EXPECT_EQ(server.requests().size() - before, 1);
    }
}

// A body shorter than announced never reaches the caller as an answer.
TEST(HttpTransport, BodyCutShortIsALostConnection)
{
    const QByteArray whole = "{\"data\":[" + QByteArray("{\"id\":\"1\"},").repeated(200) + "{\"id\":\"2\"}]}";
    for (const Misbehaviour cut : {Misbehaviour::cutBody, Misbehaviour::cutChunkedBody}) {
        for (const QByteArray method : {"GET", "DELETE"}) {
            SCOPED_TRACE(method.toStdString() + (cut == Misbehaviour::cutBody ? " cut" : " cut chunked"));
            LoopbackServer server;
            server.enqueue(StubResponse::misbehaving(cut, whole));
            HttpTransport transport;
            HttpRequest request;
            request.method = method;
            request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/v1/things"));
            request.timeout = hungAfter;
            try {
                const HttpResponse response = runSync(transport.send(request));
                ADD_FAILURE() << "a cut body came back as status " << response.status << " with "
                              << response.body.size() << " bytes";
            } catch (const HttpTransportError &error) {
                EXPECT_EQ(error.kind(), HttpTransportError::Kind::ConnectionLost);
            }
        }
    }
}

TEST(HttpTransport, ServiceBaseUrlFollowsTheEnvironment)
{
    qunsetenv("OBREL_TEST_SERVICE_URL");
    EXPECT_EQ(serviceBaseUrl("OBREL_TEST_SERVICE_URL", QStringLiteral("https://example.invalid")),
              QUrl(QStringLiteral("https://example.invalid")));
    qputenv("OBREL_TEST_SERVICE_URL", "http://127.0.0.1:9/");
    EXPECT_EQ(serviceBaseUrl("OBREL_TEST_SERVICE_URL", QStringLiteral("https://example.invalid")),
              QUrl(QStringLiteral("http://127.0.0.1:9/")));
    qunsetenv("OBREL_TEST_SERVICE_URL");
}

namespace {

HttpTransportError sendExpectingFailure(HttpTransport &transport, const HttpRequest &request)
{
    try {
        const HttpResponse response = runSync(transport.send(request));
        ADD_FAILURE() << "answered " << response.status << " with " << response.body.size() << " bytes";
    } catch (const HttpTransportError &error) {
        return error;
    }
    return HttpTransportError(HttpTransportError::Kind::Other, {});
}

// What a deflate-encoded body of `size` zero bytes looks like on the wire.
QByteArray deflated(qsizetype size)
{
    return qCompress(QByteArray(size, '\0'), 9).mid(4);  // without Qt's length prefix
}

const QStringList transportSentences = {
    QStringLiteral("The request timed out."),
    QStringLiteral("A server with the specified hostname could not be found."),
    QStringLiteral("Could not connect to the server."),
    QStringLiteral("The network connection was lost."),
    QStringLiteral("cancelled"),
    QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made."),
    QStringLiteral("The server returned an invalid response."),
    QStringLiteral("The response from the server is too large."),
    QStringLiteral("The server redirected the request too many times."),
    QStringLiteral("An unknown error occurred."),
};

// Sets environment variables for one scope and restores what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char *, QByteArray>> values)
    {
        for (const auto &[name, value] : values) {
            m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
            qputenv(name, value);
        }
    }
    ~ScopedEnvironment()
    {
        for (const auto &[name, value] : m_saved) {
            if (value) {
                qputenv(name, *value);
            } else {
                qunsetenv(name);
            }
        }
    }

private:
    QList<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

} // namespace

// The decoded body of one reply is bounded: a small compressed reply that
// inflates past the ceiling is stopped, not held in memory.
TEST(HttpTransport, ABodyPastTheCeilingStopsTheTransfer)
{
    LoopbackServer server;
    HttpTransport transport;
    HttpRequest request;
    request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/big"));
    request.timeout = hungAfter;

    // The shipped ceiling, against a reply of 32 KB that inflates to twice it.
    server.enqueue(StubResponse::inflatingPastTheCeiling());
    HttpTransportError error = sendExpectingFailure(transport, request);
    EXPECT_EQ(error.kind(), HttpTransportError::Kind::ReplyTooLarge);
    EXPECT_TRUE(error.isUnreadableReply());
    EXPECT_EQ(error.description(), "The response from the server is too large.");

    // Exactly at a ceiling is an answer; one byte past it is not, announced
    // or not, compressed or not.
    request.maximumBodySize = 1000;
    server.enqueue(StubResponse::json(QByteArray(1000, 'a')));
    EXPECT_EQ(runSync(transport.send(request)).body.size(), 1000);
    server.enqueue(StubResponse{200, {{"Content-Encoding", "deflate"}}, deflated(1000), false});
    EXPECT_EQ(runSync(transport.send(request)).body, QByteArray(1000, '\0'));

    struct Case {
        const char *name;
        StubResponse reply;
    };
    const Case cases[] = {
        {"announced", StubResponse::json(QByteArray(1001, 'a'))},
        {"chunked", StubResponse{200, {{"Transfer-Encoding", "chunked"}},
                                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + QByteArray(1001, 'a')
                                     + "\r\n0\r\n\r\n",
                                 false, Misbehaviour::raw}},
        {"deflated", StubResponse{200, {{"Content-Encoding", "deflate"}}, deflated(1001), false}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.reply);
        EXPECT_EQ(sendExpectingFailure(transport, request).kind(), HttpTransportError::Kind::ReplyTooLarge);
    }

    // The transport goes on serving requests afterwards.
    request.maximumBodySize = maximumReplyBodySize;
    server.enqueue(StubResponse::json("{}"));
    EXPECT_EQ(runSync(transport.send(request)).status, 200);
}

// An answer that is not HTTP, or whose head passes every sane size, is
// NotHttp; the library's own words never become the description.
TEST(HttpTransport, AnAnswerThatIsNotHttpIsNotHttpInTheSystemsOwnWords)
{
    QByteArray manyHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 3000; ++i) {
        manyHeaders += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(100, 'x') + "\r\n";
    }
    manyHeaders += "Content-Length: 2\r\n\r\n{}";
    struct Case {
        const char *name;
        QByteArray answer;
    };
    const Case cases[] = {
        {"not HTTP at all", "hello, this is not HTTP\r\n"},
        {"a 200 KiB header line", "HTTP/1.1 200 OK\r\nX-Big: " + QByteArray(200 * 1024, 'x') + "\r\nContent-Length: 2\r\n\r\n{}"},
        {"300 KB of header lines", manyHeaders},
        {"a status line without a status", "HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\n{}"},
        {"a body that does not inflate", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 9\r\n\r\nnot gzip!"},
    };
    LoopbackServer server;
    HttpTransport transport;
    HttpRequest request;
    request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/odd"));
    request.timeout = hungAfter;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(StubResponse{200, {}, c.answer, false, Misbehaviour::raw});
        const HttpTransportError error = sendExpectingFailure(transport, request);
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::NotHttp) << error.detail().toStdString();
        EXPECT_EQ(error.description(), "The server returned an invalid response.");
        EXPECT_EQ(QString::fromUtf8(error.what()), error.description());
    }
}

// A write answered by a redirect that would turn it into a read (301, 302,
// 303) comes back as that answer, sent once; 307 and 308 send the same method
// and body once more to the new address. A read follows every redirect.
TEST(HttpTransport, AWriteIsNeverTurnedIntoARead)
{
    struct Case {
        QByteArray method;
        int redirect;
        bool followed;
    };
    QList<Case> cases;
    for (const QByteArray method : {"POST", "PUT", "PATCH", "DELETE"}) {
        for (const int redirect : {301, 302, 303}) {
            cases.append({method, redirect, false});
        }
        for (const int redirect : {307, 308}) {
            cases.append({method, redirect, true});
        }
    }
    for (const int redirect : {301, 302, 303, 307, 308}) {
        cases.append({"GET", redirect, true});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + ' ' + std::to_string(c.redirect));
        LoopbackServer server;
        StubResponse moved{c.redirect, {{"Location", "/v1/things/moved"}}, {}, false};
        server.enqueue(moved);
        // What the new address answers any request with: a resource that
        // exists already, which a read would take for the created one.
        server.enqueue(StubResponse::json(R"({"data":{"id":"existing"}})", 200));
        HttpTransport transport;
        HttpRequest request;
        request.method = c.method;
        request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/v1/things"));
        request.timeout = hungAfter;
        if (c.method != "GET") {
            request.headers = {{"Content-Type", "application/json"}};
            request.body = "{\"a\":1}";
        }
        const HttpResponse response = runSync(transport.send(request));
        const QList<RecordedRequest> &sent = server.requests();
        if (!c.followed) {
            EXPECT_EQ(response.status, c.redirect);
            ASSERT_EQ(sent.size(), 1);
            continue;
        }
        EXPECT_EQ(response.status, 200);
        ASSERT_EQ(sent.size(), 2);
        EXPECT_EQ(sent[1].path(), QStringLiteral("/v1/things/moved"));
        EXPECT_EQ(sent[1].method, c.method);
        EXPECT_EQ(sent[1].body, request.body);
    }
}

// A redirect that never ends stops, in the system's words: a read after the
// usual limit, a write (sent again with the same method and body) after one
// redirect, so a service that keeps redirecting it never has it sent on and on.
TEST(HttpTransport, ARedirectLoopStopsInTheSystemsWords)
{
    struct Case {
        QByteArray method;
        int redirect;
        qsizetype sent;
    };
    QList<Case> cases = {{"GET", 302, 21}, {"GET", 307, 21}};
    for (const QByteArray method : {"POST", "PUT", "PATCH", "DELETE"}) {
        for (const int redirect : {307, 308}) {
            cases.append({method, redirect, 2});
        }
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method.toStdString() + ' ' + std::to_string(c.redirect));
        LoopbackServer server;
        const int redirect = c.redirect;
        server.setHandler([redirect](const RecordedRequest &) {
            return StubResponse{redirect, {{"Location", "/again"}}, {}, false};
        });
        HttpTransport transport;
        HttpRequest request;
        request.method = c.method;
        request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/again"));
        request.timeout = hungAfter;
        if (c.method != "GET") {
            request.headers = {{"Content-Type", "application/json"}};
            request.body = "{\"a\":1}";
        }
        const HttpTransportError error = sendExpectingFailure(transport, request);
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::TooManyRedirects);
        EXPECT_EQ(error.code(), -1007);
        EXPECT_EQ(errorDescription(error), QStringLiteral("The server redirected the request too many times."));
        const QList<RecordedRequest> &sent = server.requests();
        ASSERT_EQ(sent.size(), c.sent);
        for (const RecordedRequest &each : sent) {
            EXPECT_EQ(each.method, c.method);
            EXPECT_EQ(each.body, request.body);
        }
    }
}

// Every failure reads as one of the system's sentences, whatever curl said.
TEST(HttpTransport, DescriptionsAreTheSystemsSentencesOnly)
{
    using Kind = HttpTransportError::Kind;
    for (const Kind kind : {Kind::TimedOut, Kind::CannotFindHost, Kind::CannotConnect, Kind::ConnectionLost,
                            Kind::NetworkCancelled, Kind::SecureConnectionFailed, Kind::NotHttp, Kind::ReplyTooLarge,
                            Kind::TooManyRedirects, Kind::Other}) {
        const HttpTransportError error(kind, QStringLiteral("Received HTTP/0.9 when not allowed"));
        EXPECT_TRUE(transportSentences.contains(error.description())) << error.description().toStdString();
        EXPECT_EQ(QString::fromUtf8(error.what()), error.description());
        EXPECT_EQ(errorDescription(error), error.description());
    }
}

// The time-out is an idle time: a reply that keeps arriving, however slowly,
// outlives it; one that stops is cut once nothing came for that long, never
// earlier.
TEST(HttpTransport, TheTimeOutCountsIdleTimeOnly)
{
    LoopbackServer server;
    HttpTransport transport;
    HttpRequest request;
    request.url = QUrl(server.baseUrl().toString() + QStringLiteral("/slow"));
    request.timeout = 250ms;

    const QByteArray body = "{\"trickled\":true}";  // 17 bytes, one per 50 ms: 0.85 s in all
    server.enqueue(StubResponse::trickling(body, 50ms));
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(runSync(transport.send(request)).body, body);
    EXPECT_GT(clock.elapsed(), 500);

    server.enqueue(StubResponse::misbehaving(Misbehaviour::stall, body));
    clock.restart();
    EXPECT_EQ(sendExpectingFailure(transport, request).kind(), HttpTransportError::Kind::TimedOut);
    EXPECT_GE(clock.elapsed(), 250);

    // Nothing at all after the request: the same.
    server.enqueue(StubResponse{200, {}, {}, true});
    clock.restart();
    EXPECT_EQ(sendExpectingFailure(transport, request).kind(), HttpTransportError::Kind::TimedOut);
    EXPECT_GE(clock.elapsed(), 250);
}

// Proxies come from the environment as curl reads it; certificates are still
// verified through a tunnel.
TEST(HttpTransport, ProxiesComeFromTheEnvironment)
{
    LoopbackServer server;
    server.setHandler([](const RecordedRequest &) { return StubResponse::json("{\"via\":\"origin\"}"); });
    const QByteArray target = server.baseUrl().toString().toLatin1() + "/hello?a=1";
    HttpTransport transport;
    HttpRequest request;
    request.url = QUrl::fromEncoded(target);
    // The time-out only bounds a fault: under a memory checker on a busy
    // machine a handshake through the proxy alone takes many seconds.
    request.timeout = hungAfter;

    for (const char *variable : {"http_proxy", "all_proxy", "ALL_PROXY"}) {
        SCOPED_TRACE(variable);
        LoopbackProxy proxy;
        ScopedEnvironment environment{{variable, proxy.address()}};
        const auto before = server.requests().size();
        EXPECT_EQ(runSync(transport.send(request)).body, QByteArray("{\"via\":\"origin\"}"));
        EXPECT_EQ(proxy.requestLines(), QList<QByteArray>{"GET " + target + " HTTP/1.1"});
        ASSERT_EQ(server.requests().size(), before + 1);
        EXPECT_EQ(server.requests().last().path(), "/hello");
    }

    // Hosts listed in no_proxy, either case, are reached directly.
    for (const char *variable : {"no_proxy", "NO_PROXY"}) {
        SCOPED_TRACE(variable);
        LoopbackProxy proxy;
        ScopedEnvironment environment{{"http_proxy", proxy.address()}, {variable, "localhost,127.0.0.1"}};
        EXPECT_EQ(runSync(transport.send(request)).status, 200);
        EXPECT_TRUE(proxy.requestLines().isEmpty());
    }

    // HTTPS goes through a tunnel, either case of the variable, and a
    // certificate that nothing vouches for is refused there as anywhere.
    for (const char *variable : {"https_proxy", "HTTPS_PROXY"}) {
        SCOPED_TRACE(variable);
        LoopbackProxy proxy;
        UntrustedTlsServer tls;
        ScopedEnvironment environment{{variable, proxy.address()}};
        HttpRequest secure;
        secure.url = QUrl(QStringLiteral("https://127.0.0.1:%1/secret").arg(tls.serverPort()));
        secure.timeout = hungAfter;
        EXPECT_EQ(sendExpectingFailure(transport, secure).kind(), HttpTransportError::Kind::SecureConnectionFailed);
        EXPECT_EQ(proxy.requestLines(), QList<QByteArray>{"CONNECT 127.0.0.1:" + QByteArray::number(tls.serverPort())
                                                          + " HTTP/1.1"});
        EXPECT_EQ(tls.handshakesStarted(), 1);
    }

    // A proxy that wants credentials refuses the tunnel: the connection could
    // not be made, nothing was lost on it.
    {
        LoopbackProxy proxy;
        proxy.refuseTunnels();
        UntrustedTlsServer tls;
        ScopedEnvironment environment{{"https_proxy", proxy.address()}};
        HttpRequest secure;
        secure.url = QUrl(QStringLiteral("https://127.0.0.1:%1/secret").arg(tls.serverPort()));
        secure.timeout = hungAfter;
        const HttpTransportError error = sendExpectingFailure(transport, secure);
        EXPECT_EQ(error.kind(), HttpTransportError::Kind::CannotConnect);
        EXPECT_EQ(errorDescription(error), QStringLiteral("Could not connect to the server."));
        EXPECT_EQ(proxy.requestLines().size(), 1);
        EXPECT_EQ(tls.handshakesStarted(), 0);
    }
}

// Whatever fails, the user reads a sentence of the system's own: a library's
// text (the JSON reader's, curl's, an allocation failure's) never shows.
TEST(ErrorDescription, ShowsOnlyTheSystemsOwnSentences)
{
    EXPECT_EQ(errorDescription(MessageError(QStringLiteral("Select an app first."))), "Select an app first.");
    EXPECT_EQ(errorDescription(HttpTransportError(HttpTransportError::Kind::Other, QStringLiteral("Out of memory"))),
              "An unknown error occurred.");
    EXPECT_EQ(errorDescription(JsonDecodeError("entry: expected an array")),
              "The data couldn\u2019t be read because it isn\u2019t in the correct format.");
    EXPECT_EQ(errorDescription(JsonEncodeError("a non-finite number cannot be encoded")),
              "The data couldn\u2019t be written because it isn\u2019t in the correct format.");
    EXPECT_EQ(errorDescription(std::runtime_error("basic_string::_M_create")), "An unexpected error occurred.");
    EXPECT_EQ(errorDescription(std::bad_alloc()), "An unexpected error occurred.");
    // A full disk, a folder that cannot be written, another program's lock or
    // a damaged file reads as what happened; never in the database's words.
    EXPECT_EQ(errorDescription(SQLite::Exception("database or disk is full", SQLITE_FULL)),
              "There is no space left on the disk.");
    EXPECT_EQ(errorDescription(SQLite::Exception("database is locked", SQLITE_BUSY)),
              "Another program is using the database.");
    EXPECT_EQ(errorDescription(SQLite::Exception("database disk image is malformed", SQLITE_CORRUPT)),
              "The database file is damaged.");
    EXPECT_EQ(errorDescription(SQLite::Exception("UNIQUE constraint failed: folders.id", SQLITE_CONSTRAINT)),
              "An unexpected error occurred.");
    // A rule's refusal (a trigger's RAISE) carries a reason written for
    // people: quoted as the refusal's, never said as the program's own.
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t (n INTEGER); CREATE TRIGGER r BEFORE INSERT ON t "
            "BEGIN SELECT RAISE(ABORT, 'closed for the night'); END");
    try {
        db.exec("INSERT INTO t VALUES (1)");
        ADD_FAILURE() << "the trigger refused nothing";
    } catch (const SQLite::Exception &refused) {
        EXPECT_EQ(errorDescription(refused), "The database refused the change: \u201Cclosed for the night\u201D.");
    }
}
