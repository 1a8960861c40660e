/*
 * Drives the OpenAI client against a loopback server and an in-memory secret store. A test saves a
 * key, queues the replies it wants, runs a call to its end, then looks at the result, the recorded
 * request or the stored settings. Replies must be queued before the call that uses them. Together
 * the tests fix how models are sorted, when verification leaves a stamp, and how failures and
 * Retry-After values are reported.
 */
#include "Model/Json.h"
#include "OpenAITestSupport.h"
#include "Platform/UserFacingError.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace obrel;
using namespace obrel::test;

TEST(OpenAIClient, ListsModelsSupportedFirstInNaturalOrder)
{
    OpenAIFixture f;
    f.saveKey();
    // The ids arrive mixed, with two spellings of one model and an exact duplicate, to exercise
    // the sorting below.
    f.server.enqueue(StubResponse::json(R"({"object":"list","data":[
        {"id":"whisper-1","object":"model","owned_by":"openai"},
        {"id":"gpt-10"},{"id":"o3"},{"id":"dall-e-3"},{"id":"gpt-9"},{"id":"GPT-4o"},
        {"id":"gpt-4o"},{"id":"gpt-4o-realtime-preview"},{"id":"gpt-4o"},{"id":"chatgpt-4o-latest"}]})"));
    QStringList ids;
    for (const OpenAIModel &model : runSync(f.generator.listModels())) {
        ids << model.rawValue;
    }
    // Supported models come first, then the rest, each group in natural order: gpt-9 precedes
    // gpt-10 because the digits compare as numbers. The repeated gpt-4o stays, so the client does
    // not remove duplicates.
    EXPECT_EQ(ids, QStringList({"GPT-4o", "gpt-4o", "gpt-4o", "gpt-9", "gpt-10", "o3", "chatgpt-4o-latest",
                                "dall-e-3", "gpt-4o-realtime-preview", "whisper-1"}));

    ASSERT_EQ(f.server.requests().size(), 1);
    const RecordedRequest &request = f.server.requests().front();
    EXPECT_EQ(request.method, QByteArray("GET"));
    EXPECT_EQ(request.path(), QStringLiteral("/v1/models"));
    EXPECT_EQ(request.rawQuery(), QByteArray());
    // ownHeaders drops what the HTTP stack adds, so this also proves that the client sends no
    // other header of its own.
    EXPECT_EQ(ownHeaders(request), QStringList({"authorization: Bearer sk-test-key-0001"}));
}

TEST(OpenAIClient, ModelListBodiesThatDoNotDecodeFail)
{
    OpenAIFixture f;
    f.saveKey();
    // An empty list is a valid answer; it sets the good case apart from the bodies below that lack
    // data, or hold it in the wrong shape.
    f.server.enqueue(StubResponse::json(R"({"data":[]})"));
    EXPECT_TRUE(runSync(f.generator.listModels()).isEmpty());
    for (const char *body : {R"({"models":[]})", R"({"data":[{"name":"x"}]})", R"({"data":[{"id":5}]})",
                             R"({"data":{}})", "not json", ""}) {
        f.server.enqueue(StubResponse::json(body));
        EXPECT_THROW(runSync(f.generator.listModels()), JsonDecodeError) << body;
    }
}

TEST(OpenAIClient, VerifyingStampsTheSavedSettings)
{
    OpenAIFixture f;
    f.saveKey();
    // Any 2xx is a success, whatever the body.
    f.server.enqueue(StubResponse{204, {}, {}, false});
    runSync(f.generator.verifyKey());
    const auto connection = runSync(f.store.readConnection());
    ASSERT_TRUE(connection.has_value());
    // The store stamps from the fixture's clock, so the time can be compared exactly.
    EXPECT_EQ(connection->lastVerifiedAt, f.clock.now());

    // A key without settings verifies without stamping anything.
    f.secrets.remove(service, QStringLiteral("shared-settings"));
    f.server.enqueue(StubResponse::json("{}", 200));
    runSync(f.generator.verifyKey());
    EXPECT_FALSE(f.secrets.items().contains({service, QStringLiteral("shared-settings")}));

    // A rejected key stamps nothing.
    f.saveKey();
    f.server.enqueue(StubResponse::json(R"({"error":{"message":"Incorrect API key"}})", 401));
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.verifyKey()); }).errorCase(),
              OpenAIServiceError::Case::authenticationFailed);
    // The second saveKey has put back the settings removed above, so there is a record to read
    // here, and it is still without a stamp after the 401.
    EXPECT_FALSE(runSync(f.store.readConnection())->lastVerifiedAt.has_value());
}

TEST(OpenAIClient, NoKeyMeansNoRequest)
{
    OpenAIFixture f;
    using C = OpenAIServiceError::Case;
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.verifyKey()); }).errorCase(), C::missingKey);
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.listModels()); }).errorCase(), C::missingKey);
    // An item that exists but is empty counts as no key.
    f.secrets.setItem(service, QStringLiteral("shared-api-key"), QByteArray());
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.listModels()); }).errorCase(), C::missingKey);
    // The byte 0xFF never occurs in UTF-8, so this item cannot be read as text and is also
    // reported as missing.
    f.secrets.setItem(service, QStringLiteral("shared-api-key"), QByteArray("\xff\xff"));
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.loadKey({})); }).errorCase(), C::missingKey);
    // A store that fails is kept apart from a key that is not there: the error is keychain, not
    // missingKey.
    f.secrets.failNext(SecretStoreError::interactionNotAllowed);
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.listModels()); }).errorCase(), C::keychain);
    EXPECT_TRUE(f.server.requests().isEmpty());

    // The key is sent exactly as stored, not checked again.
    f.secrets.setItem(service, QStringLiteral("shared-api-key"), QByteArray("sk raw key"));
    f.server.enqueue(StubResponse::json(R"({"data":[]})"));
    runSync(f.generator.listModels());
    // Exactly one request is expected because none of the failed attempts above reached the
    // server.
    ASSERT_EQ(f.server.requests().size(), 1);
    EXPECT_EQ(f.server.requests().front().header("Authorization"), QByteArray("Bearer sk raw key"));
}

TEST(OpenAIClient, FailedRepliesMapToServiceErrors)
{
    OpenAIFixture f;
    f.saveKey();
    using C = OpenAIServiceError::Case;
    // serverStatus is compared only when the expected case is server; the other rows leave it at
    // 0.
    struct Case {
        int status;
        HttpHeaders headers;
        C expected;
        std::optional<double> delay;
        int serverStatus;
    };
    // Retry-After is found whatever the case of its name, may hold a fraction, and is optional. A
    // 302 is reported as a server error with its own status, like 404 and 500.
    const Case cases[] = {
        {429, {{"Retry-After", "30"}}, C::rateLimited, 30.0, 0},
        {429, {{"retry-after", "2.5"}}, C::rateLimited, 2.5, 0},
        {429, {}, C::rateLimited, std::nullopt, 0},
        {403, {}, C::forbidden, std::nullopt, 0},
        {401, {}, C::authenticationFailed, std::nullopt, 0},
        {404, {}, C::server, std::nullopt, 404},
        {500, {}, C::server, std::nullopt, 500},
        {302, {}, C::server, std::nullopt, 302},
    };
    for (const auto &c : cases) {
        f.server.enqueue(StubResponse{c.status, c.headers, R"({"error":{"message":"details"}})", false});
        const OpenAIServiceError error = serviceErrorOf([&] { runSync(f.generator.listModels()); });
        EXPECT_EQ(error.errorCase(), c.expected) << c.status;
        EXPECT_EQ(error.retryAfterSeconds(), c.delay) << c.status;
        if (c.expected == C::server) {
            EXPECT_EQ(error.status(), c.serverStatus);
        }
    }

    // No HTTP answer, or one too large to read: the settings asked for the
    // model list, not for a metadata package, and read it as a model list
    // that does not decode.
    for (const StubResponse &reply : {StubResponse::notHttp(), StubResponse::inflatingPastTheCeiling()}) {
        // Listing and verifying must give the same message for each of the two unreadable replies.
        for (const bool verifying : {false, true}) {
            f.server.enqueue(reply);
            try {
                if (verifying) {
                    runSync(f.generator.verifyKey());
                } else {
                    runSync(f.generator.listModels());
                }
                ADD_FAILURE() << "an unreadable reply was taken";
            } catch (const std::exception &error) {
                EXPECT_EQ(errorDescription(error),
                          QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."))
                    << (verifying ? "verifying" : "listing");
            }
        }
    }
    // The verifying calls in the loop all failed, so the settings must still carry no stamp.
    EXPECT_FALSE(runSync(f.store.readConnection())->lastVerifiedAt.has_value());
}

TEST(OpenAIClient, RetryAfterMustBeANumberInFull)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        QByteArray value;
        std::optional<double> seconds;
    };
    // The whole value must be a number. Signs, exponents, hexadecimal and infinity are accepted:
    // 0x1p4 is 1 times 2 to the 4th, or 16, and 1e400 exceeds a double and becomes infinity.
    // Blanks on either side are refused. The last row holds the three bytes 3, NUL, 0, so parsing
    // that stopped at the NUL would wrongly give 3; its literal is split to keep \0 and 0 from
    // merging into one octal escape.
    const Case cases[] = {
        {"30", 30.0},        {"2.5", 2.5},         {"+4", 4.0},          {"-1", -1.0},       {".5", 0.5},
        {"5.", 5.0},         {"1e3", 1000.0},      {"1E-1", 0.1},        {"0x1p4", 16.0},    {"0X1A", 26.0},
        {"inf", inf},        {"-Infinity", -inf},  {"1e400", inf},       {"", std::nullopt}, {" 30", std::nullopt},
        {"\t30", std::nullopt}, {"30 ", std::nullopt}, {"thirty", std::nullopt}, {"1,5", std::nullopt},
        {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"+-3", std::nullopt}, {"0x", std::nullopt},
        {"nan(1)", std::nullopt}, {"-NAN()", std::nullopt},
        {QByteArray("3\0" "0", 3), std::nullopt},
    };
    for (const auto &c : cases) {
        HttpResponse response;
        response.status = 429;
        // A different header comes first, so the value has to be found by name and not by
        // position.
        response.headers = {{"Content-Type", "text/plain"}, {"RETRY-AFTER", c.value}};
        EXPECT_EQ(LiveOpenAIMetadataGenerator::retryAfterSeconds(response), c.seconds) << c.value.toStdString();
    }
    // NaN is tested outside the table because it never equals itself, so EXPECT_EQ could not match
    // it. It is accepted as a number, yet the message then leaves out the delay.
    HttpResponse response;
    response.status = 429;
    response.headers = {{"Retry-After", "NaN"}};
    const auto nan = LiveOpenAIMetadataGenerator::retryAfterSeconds(response);
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
    EXPECT_EQ(OpenAIServiceError::rateLimited(nan).message(), QStringLiteral("Open AI rate-limited the request."));
}

TEST(OpenAIClient, BaseAddressKeepsItsPath)
{
    OpenAIFixture f;
    f.saveKey();
    QUrl base = f.server.baseUrl();
    base.setPath(QStringLiteral("/proxy/"));
    // A second generator on the same store finds the saved key but uses the changed base address.
    // The trailing slash of /proxy/ must not be doubled when v1/models is added.
    LiveOpenAIMetadataGenerator generator(f.store, HttpTransport::shared(), base);
    f.server.enqueue(StubResponse::json(R"({"data":[]})"));
    runSync(generator.listModels());
    ASSERT_EQ(f.server.requests().size(), 1);
    EXPECT_EQ(f.server.requests().front().path(), QStringLiteral("/proxy/v1/models"));
}
