#include "LoopbackServer.h"
#include "RunSync.h"

#include "Model/JsonText.h"
#include "Platform/BackendClient.h"

#include <gtest/gtest.h>

using namespace obrel;
using obrel::test::LoopbackServer;
using obrel::test::runSync;
using obrel::test::StubResponse;

TEST(BackendClient, PostsTheNamedQueryAndReturnsItsValueWithExactNumbers)
{
    LoopbackServer server;
    server.enqueue(StubResponse::json(R"({"status": "success", "value": {"factor": 0.10, "year": 2024}})"));
    // A deployment address with a trailing slash still gives one "/api/query".
    BackendClient client(QUrl(server.baseUrl().toString() + "/"));

    const Json value = runSync(client.query("ppp:current"));
    EXPECT_EQ(json::rawNumberText(value["factor"]), "0.10");
    EXPECT_EQ(value["year"].get<int>(), 2024);

    ASSERT_EQ(server.requests().size(), 1);
    const auto &request = server.requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), "/api/query");
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    const Json sent = json::parse(request.body);
    EXPECT_EQ(sent, Json::parse(R"({"path": "ppp:current", "args": {}})"));
}

TEST(BackendClient, ReportsFailuresOfTheBackend)
{
    struct Case {
        StubResponse reply;
        BackendError::Case expected;
        const char *message;
    };
    const Case cases[] = {
        {StubResponse::json(R"({"status": "error", "errorMessage": "Function not found"})"),
         BackendError::Case::queryFailed, "The backend reported an error: Function not found"},
        {StubResponse::json("{}", 500), BackendError::Case::server, "The backend returned HTTP 500."},
        {StubResponse::json("not json"), BackendError::Case::malformedResponse,
         "The backend returned an unreadable response."},
        {StubResponse::json(R"({"status": "success"})"), BackendError::Case::malformedResponse, nullptr},
        {StubResponse::json(R"({"status": "pending", "value": 1})"), BackendError::Case::malformedResponse, nullptr},
        {StubResponse::json(R"([1])"), BackendError::Case::malformedResponse, nullptr},
    };
    for (const auto &c : cases) {
        LoopbackServer server;
        server.enqueue(c.reply);
        BackendClient client(server.baseUrl());
        try {
            runSync(client.query("ppp:current"));
            ADD_FAILURE() << "no failure for " << c.reply.body.toStdString();
        } catch (const BackendError &error) {
            EXPECT_EQ(error.errorCase(), c.expected) << c.reply.body.toStdString();
            if (c.message) {
                EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
            }
        }
    }
}

TEST(BackendClient, PassesTransportFailuresOnUnchanged)
{
    quint16 port = 0;
    {
        LoopbackServer closed;
        port = closed.port();
    }
    BackendClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)));
    EXPECT_THROW(runSync(client.query("ppp:current")), HttpTransportError);
}
