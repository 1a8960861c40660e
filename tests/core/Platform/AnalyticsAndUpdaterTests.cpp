/*
 * Tests the analytics client and the update check against a loopback server. The analytics tests
 * work mostly on one client shared by the process: configureAnalytics creates or switches it,
 * trackAnalyticsEvent queues events, flush sends them as one batch, and endAnalytics removes it.
 * Because that client and the environment variables outlive a single test, each test has to leave
 * both as it found them. The updater tests serve a feed and compare the reported outcome and
 * message.
 */
#include "LoopbackServer.h"
#include "RunSync.h"
#include "WaitUntil.h"

#include "Platform/LiveAnalyticsClient.h"
#include "Platform/Updater.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::LoopbackServer;
using obrel::test::runSync;
using obrel::test::Misbehaviour;
using obrel::test::StubResponse;

namespace {

// Restores an environment variable after the test.
struct EnvironmentGuard {
    QByteArray name;
    // Unset means that the variable did not exist before, which differs from one that was set to
    // an empty value; the destructor restores either state.
    std::optional<QByteArray> saved;
    // A nullopt value removes the variable for the guard's lifetime.
    EnvironmentGuard(const char *variable, std::optional<QByteArray> value) : name(variable)
    {
        if (qEnvironmentVariableIsSet(variable)) {
            saved = qgetenv(variable);
        }
        if (value) {
            qputenv(variable, *value);
        } else {
            qunsetenv(variable);
        }
    }
    ~EnvironmentGuard()
    {
        if (saved) {
            qputenv(name.constData(), *saved);
        } else {
            qunsetenv(name.constData());
        }
    }
};

// The address and token variables are in place before SetUp runs and are restored after TearDown,
// since they are members of the fixture. TearDown therefore ends the client while the server still
// exists.
class AnalyticsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops a client that an earlier test may have left, so that configureAnalytics starts
        // from nothing.
        endAnalytics();
        setAnalyticsBundleInfo({QStringLiteral("2.3.0"), std::nullopt});
        server.setHandler([](const auto &) { return StubResponse{200, {}, "1", false, Misbehaviour::none}; });
    }
    void TearDown() override { endAnalytics(); }

    // Parses the body of the recorded request with this index as the array of events it carried.
    QJsonArray batch(int request) const
    {
        return QJsonDocument::fromJson(server.requests().at(request).body).array();
    }

    // Must be declared before url, whose initializer asks the server for its address.
    LoopbackServer server;
    EnvironmentGuard url{"OBREL_ANALYTICS_URL", server.baseUrl().toString().toUtf8() + "/track"};
    EnvironmentGuard token{"OBREL_MIXPANEL_TOKEN", QByteArray("abc123 ")};
};

} // namespace

TEST_F(AnalyticsTest, NothingIsSentWhileOptedOut)
{
    configureAnalytics(false);
    LiveAnalyticsClient *client = analyticsClient();
    ASSERT_NE(client, nullptr);
    EXPECT_TRUE(client->isOptedOut());
    EXPECT_EQ(client->projectToken(), "abc123 ") << "the token is passed as found";
    // Tracked while opted out, the event must not reach the server even though flush is called
    // explicitly.
    trackAnalyticsEvent(QStringLiteral("App Added"), {{QStringLiteral("kind"), QStringLiteral("real")}});
    runSync(client->flush());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AnalyticsTest, SwitchingOnSendsOneAnalyticsEnabledInABatchWithSuperProperties)
{
    // Starting switched off and then switching on is what produces the "Analytics Enabled" event;
    // the launch test below shows that starting switched on does not.
    configureAnalytics(false);
    configureAnalytics(true);
    LiveAnalyticsClient *client = analyticsClient();
    trackAnalyticsEvent(QStringLiteral("App Added"), {{QStringLiteral("kind"), QStringLiteral("real")},
                                                      {QStringLiteral("linked"), true}});
    runSync(client->flush());
    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/track");
    EXPECT_EQ(request.rawQuery(), "ip=0");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    const QJsonArray events = batch(0);
    // The enabled event and the tracked one travel in a single request, in the order they arose.
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0]["event"].toString(), "Analytics Enabled");
    const QJsonObject properties = events[1]["properties"].toObject();
    EXPECT_EQ(events[1]["event"].toString(), "App Added");
    EXPECT_EQ(properties["token"].toString(), "abc123 ");
    EXPECT_EQ(properties["platform"].toString(), "macOS");
    EXPECT_EQ(properties["app_version"].toString(), "2.3.0");
    // The bundle info set in SetUp has no build number, and "unknown" takes its place.
    EXPECT_EQ(properties["build"].toString(), "unknown");
    EXPECT_EQ(properties["kind"].toString(), "real");
    EXPECT_EQ(properties["linked"].toBool(), true);
    EXPECT_FALSE(properties["distinct_id"].toString().isEmpty());

    runSync(client->flush());
    EXPECT_EQ(server.requests().size(), 1) << "a delivered batch is not sent again";
}

TEST_F(AnalyticsTest, LaunchWithTheSwitchOnSendsNoEnabledEvent)
{
    configureAnalytics(true);
    runSync(analyticsClient()->flush());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_FALSE(analyticsClient()->isOptedOut());
}

TEST_F(AnalyticsTest, AFailedSendKeepsItsEventsForTheNextFlush)
{
    configureAnalytics(true);
    LiveAnalyticsClient *client = analyticsClient();
    // The 503 is queued for the first flush; the next one is answered by the handler from SetUp.
    server.enqueue(StubResponse{503, {}, "busy", false, Misbehaviour::none});
    trackAnalyticsEvent(QStringLiteral("First"), {});
    runSync(client->flush());
    EXPECT_EQ(client->queuedEventCount(), 1);
    trackAnalyticsEvent(QStringLiteral("Second"), {});
    runSync(client->flush());
    ASSERT_EQ(server.requests().size(), 2);
    // The second batch holds both events, with the one that failed earlier still in front.
    const QJsonArray events = batch(1);
    ASSERT_EQ(events.size(), 2);
    EXPECT_EQ(events[0]["event"].toString(), "First");
    EXPECT_EQ(events[1]["event"].toString(), "Second");
    EXPECT_EQ(client->queuedEventCount(), 0);
}

// Uses a client of its own with a limit of 3 events and a 50 ms interval, so that neither depends
// on the defaults.
TEST_F(AnalyticsTest, QueueIsBoundedAndFlushesOnItsOwn)
{
    LiveAnalyticsClient::Options options;
    options.ingestionUrl = server.baseUrl().resolved(QUrl(QStringLiteral("/track")));
    options.maximumQueuedEvents = 3;
    options.flushInterval = std::chrono::milliseconds(50);
    LiveAnalyticsClient client(QStringLiteral("t"), {}, false, options);
    // The service fails each time, so no send can empty the queue.
    server.setHandler([](const auto &) { return StubResponse{500, {}, "", false, Misbehaviour::none}; });
    for (int i = 0; i < 5; ++i) {
        client.track(QStringLiteral("E%1").arg(i), {});
    }
    // Five events, E0 to E4, meet a limit of 3: E0 and E1 are dropped and E2 leads the queue. The
    // count is read before the test turns the event loop.
    EXPECT_EQ(client.queuedEventCount(), 3) << "the oldest events go first";
    // No flush is called; waiting turns the event loop, which lets the client's interval run out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !server.requests().isEmpty(); }, int(test::hungAfter.count())));
    const QJsonArray events = QJsonDocument::fromJson(server.requests().first().body).array();
    ASSERT_EQ(events.size(), 3);
    EXPECT_EQ(events[0]["event"].toString(), "E2");
}

TEST_F(AnalyticsTest, ASendUnderWayEndsWithTheClient)
{
    // The program ends while the service has not answered: the send must not
    // stay suspended for a loop that will never turn again (its frame and
    // transfer would leak).
    server.setHandler([](const auto &) { return StubResponse{200, {}, "1", true, Misbehaviour::none}; });
    configureAnalytics(true);
    trackAnalyticsEvent(QStringLiteral("App Added"), {});
    QCoro::Task<void> sending = analyticsClient()->flush();
    // Waits until the request has arrived, so that the client is ended in the middle of a send and
    // not before it.
    test::waitUntil([&] { return !server.requests().isEmpty(); });
    EXPECT_FALSE(sending.isReady());
    endAnalytics();
    // The task must be finished as soon as endAnalytics returns, with no turn of the event loop in
    // between.
    EXPECT_TRUE(sending.isReady()) << "the send ended with the client";
    EXPECT_EQ(analyticsClient(), nullptr);

    // The next start makes a client of its own, which sends.
    server.setHandler([](const auto &) { return StubResponse{200, {}, "1", false, Misbehaviour::none}; });
    configureAnalytics(true);
    trackAnalyticsEvent(QStringLiteral("Second"), {});
    runSync(analyticsClient()->flush());
    ASSERT_EQ(server.requests().size(), 2);
    // The unanswered event does not carry over: the new client's batch begins with its own event.
    EXPECT_EQ(batch(1).first()["event"].toString(), "Second");
}

// A token of white space alone means no client at all, whereas a missing variable falls back to
// the built-in token. Spaces around a real token are kept, as the "abc123 " tests show.
TEST(AnalyticsTokenTest, BlankTokenLeavesAnalyticsOffForTheProcess)
{
    endAnalytics();
    EnvironmentGuard token("OBREL_MIXPANEL_TOKEN", QByteArray(" \n "));
    configureAnalytics(true);
    EXPECT_EQ(analyticsClient(), nullptr);
    // A repeated call does not bring up a client either.
    configureAnalytics(true);
    EXPECT_EQ(analyticsClient(), nullptr);
    EXPECT_EQ(AnalyticsClient::shared(), nullptr);
    {
        // Removes the variable for this block; at its end the blank value returns, and the outer
        // guard then restores the original.
        EnvironmentGuard unset("OBREL_MIXPANEL_TOKEN", std::nullopt);
        configureAnalytics(false);
        ASSERT_NE(analyticsClient(), nullptr);
        EXPECT_EQ(analyticsClient()->projectToken(), builtInAnalyticsToken());
        EXPECT_EQ(AnalyticsClient::shared(), analyticsClient());
    }
    // Ends the client created inside the block, so the next test does not inherit it.
    endAnalytics();
}

TEST(UpdaterTest, ComparesTheFeedsNewestReleaseWithTheRunningVersion)
{
    // The newer release comes second and has its versions as attributes of the enclosure, while
    // the first item has them as elements; both forms must be read. Against 1.9.2, release 1.10.0
    // is newer only if the parts are compared as numbers, since as text "1.10" sorts before "1.9".
    const QByteArray feed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle"><channel><title>obrel</title>
<item><title>1.4</title><sparkle:version>14</sparkle:version><sparkle:shortVersionString>1.4.0</sparkle:shortVersionString>
<enclosure url="https://obrel.app/1.4.tar.gz" length="1" type="application/octet-stream"/></item>
<item><title>1.10</title><enclosure url="https://obrel.app/1.10.tar.gz" sparkle:version="110" sparkle:shortVersionString="1.10.0"/></item>
</channel></rss>)";
    const struct {
        const char *name;
        StubResponse response;
        const char *current;
        UpdateCheckResult::Outcome outcome;
        // A null message means that just the opening sentence is checked, because the rest depends
        // on the XML parser's wording.
        const char *message;
    } cases[] = {
        {"newer", StubResponse{200, {}, feed, false, Misbehaviour::none}, "1.9.2", UpdateCheckResult::Outcome::newerVersionAvailable,
         "obrel 1.10.0 is available. You have version 1.9.2."},
        {"same", StubResponse{200, {}, feed, false, Misbehaviour::none}, "1.10.0", UpdateCheckResult::Outcome::upToDate,
         "You’re up to date. obrel 1.10.0 is the newest version available."},
        {"not found", StubResponse{404, {}, "no", false, Misbehaviour::none}, "1.0.0", UpdateCheckResult::Outcome::failed,
         "The update feed could not be read. The update feed answered with HTTP 404."},
        {"not xml", StubResponse{200, {}, "{\"json\": true}", false, Misbehaviour::none}, "1.0.0", UpdateCheckResult::Outcome::failed, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server;
        server.enqueue(c.response);
        HttpTransport transport;
        Updater updater(server.baseUrl().resolved(QUrl(QStringLiteral("/appcast.xml"))), QString::fromLatin1(c.current),
                        transport);
        // The spy is connected before start(), so the change signal cannot be missed.
        QSignalSpy reported(&updater, &Updater::canCheckForUpdatesChanged);
        updater.start();
        // Checking is not possible right after start(); it becomes so once the event loop has
        // turned and the signal has come.
        EXPECT_FALSE(updater.canCheckForUpdates());
        ASSERT_TRUE(reported.wait(int(test::hungAfter.count())));
        EXPECT_TRUE(updater.canCheckForUpdates());
        const UpdateCheckResult result = runSync(updater.checkForUpdates());
        EXPECT_EQ(result.outcome, c.outcome);
        if (c.message) {
            EXPECT_EQ(result.message, QString::fromUtf8(c.message));
        } else {
            EXPECT_TRUE(result.message.startsWith(QStringLiteral("The update feed could not be read. ")));
        }
        if (c.outcome == UpdateCheckResult::Outcome::newerVersionAvailable) {
            EXPECT_EQ(result.downloadUrl, QUrl(QStringLiteral("https://obrel.app/1.10.tar.gz")));
        }
        // A finished check, failed or not, leaves the updater ready for another.
        EXPECT_TRUE(updater.canCheckForUpdates());
    }
}

TEST(UpdaterTest, AnUnreachableFeedFailsInsteadOfHanging)
{
    LoopbackServer server;
    const QUrl feed = server.baseUrl().resolved(QUrl(QStringLiteral("/appcast.xml")));
    // Closes the listeners while the server object lives on, so the address stays well formed but
    // nothing accepts the connection.
    for (QTcpServer *listener : server.servers()) {
        listener->close();
    }
    HttpTransport transport;
    Updater updater(feed, QStringLiteral("1.0.0"), transport);
    // The explicit limit of 30 seconds bounds the wait, so a check that hangs fails the test.
    const UpdateCheckResult result = runSync(updater.checkForUpdates(), std::chrono::seconds(30));
    EXPECT_EQ(result.outcome, UpdateCheckResult::Outcome::failed);
    EXPECT_TRUE(result.message.startsWith(QStringLiteral("The update feed could not be read. ")));
}
