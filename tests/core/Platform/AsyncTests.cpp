#include "LoopbackServer.h"
#include "Platform/Clock.h"
#include "Platform/HttpTransport.h"
#include "Platform/TaskHandle.h"
#include "Platform/WhenAll.h"
#include "RunSync.h"

#include <QEventLoop>
#include <QTimer>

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
    EXPECT_THROW(runSync(sleepThenReturn(SystemClock::shared(), 60s, 0, cancellation), 5s), CancelledError);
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
    EXPECT_THROW(runSync(transport.send(request, cancellation), 10s), CancelledError);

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

    QStringList log;
    auto walk = [&](Cancellation cancellation) -> QCoro::Task<void> {
        for (int attempt = 0; attempt < 3; ++attempt) {
            HttpRequest request;
            request.url = QUrl(base + (attempt == 2 ? QStringLiteral("/fast") : QStringLiteral("/slow")));
            request.timeout = attempt == 2 ? 10s : 50ms;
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
    runSync(walk(Cancellation()), 10s);
    EXPECT_EQ(log, (QStringList{QStringLiteral("timed out"), QStringLiteral("timed out"), QStringLiteral("200")}));

    log.clear();
    Cancellation cancellation;
    auto task = walk(cancellation);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (server.requests().size() >= 4) {
            loop.quit();
        }
    });
    poll.start(5);
    loop.exec();
    cancellation.cancel();
    EXPECT_EQ(log, QStringList{QStringLiteral("cancelled")});
    runSync(std::move(task), 5s);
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
        request.timeout = 10s;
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
            request.timeout = 10s;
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
