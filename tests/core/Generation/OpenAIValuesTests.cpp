/*
 * Covers the small value types of the OpenAI integration without any network or key store. Model
 * ids are classified, named and compared; the connection record is written to JSON and read back;
 * service errors are turned into their exact messages. The tests are mostly tables of input and
 * expected result, so a changed rule shows up as the row it breaks.
 */
#include "Generation/OpenAIConnection.h"
#include "Generation/OpenAIModel.h"
#include "Generation/OpenAIServiceError.h"
#include "Model/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace obrel;

TEST(OpenAIModel, SupportedModelsAreTextModelsJudgedInLowerCase)
{
    struct Case {
        const char *id;
        bool supported;
    };
    // An id needs an accepted beginning, gpt- or one of o1, o3 and o4, and must also be free of
    // words such as audio, tts, image or whisper. gpt-REALTIME shows that the second check ignores
    // case as well, while o2-mini and o5 fail the first one.
    const Case cases[] = {
        {"gpt-4o", true},
        {"GPT-4O-MINI", true},
        {"o1-preview", true},
        {"o3", true},
        {"O4-mini", true},
        {"gpt-4o-audio-preview", false},
        {"gpt-4o-realtime-preview", false},
        {"gpt-4o-transcribe", false},
        {"gpt-4o-mini-tts", false},
        {"gpt-image-1", false},
        {"gpt-embedding-x", false},
        {"gpt-moderation", false},
        {"gpt-whisper", false},
        {"gpt-dall-e-3", false},
        {"gpt-REALTIME", false},
        {"chatgpt-4o-latest", false},  // "gpt-" only after other letters
        {"o2-mini", false},
        {"o5", false},
        {"text-davinci-003", false},
        {"whisper-1", false},
        {"", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OpenAIModel(QString::fromLatin1(c.id)).isSupportedModel(), c.supported) << c.id;
    }
}

TEST(OpenAIModel, DisplayNamesMatchTheTableExactly)
{
    QStringList names;
    // Id and display name are joined for each built-in model, so the comparison covers the order
    // of the list along with the names.
    for (const OpenAIModel &model : OpenAIModel::builtInModels()) {
        names << model.rawValue + QStringLiteral("=") + model.displayName();
    }
    EXPECT_EQ(names, QStringList({"gpt-5.6-luna=GPT-5.6 Luna", "gpt-5.6-terra=GPT-5.6 Terra",
                                  "gpt-5.6-sol=GPT-5.6 Sol", "gpt-5.4=GPT-5.4", "gpt-5.4-mini=GPT-5.4 Mini",
                                  "gpt-5.4-nano=GPT-5.4 Nano", "gpt-4o-mini=GPT-4o Mini"}));
    EXPECT_EQ(OpenAIModel::defaultModel().rawValue, QStringLiteral("gpt-5.6-luna"));
    // Case-sensitive match: other spellings show their id.
    EXPECT_EQ(OpenAIModel(QStringLiteral("GPT-4O-MINI")).displayName(), QStringLiteral("GPT-4O-MINI"));
    // A model outside the table falls back to its id, even when it is a supported one.
    EXPECT_EQ(OpenAIModel(QStringLiteral("o3")).displayName(), QStringLiteral("o3"));
}

TEST(OpenAIModel, EqualityIsCanonicalAndCaseSensitive)
{
    // The same word with a precomposed U+00E8 and with e plus the combining U+0300. Equal models
    // must hash alike, but the difference in case further down still separates two ids.
    const OpenAIModel composed(QStringLiteral("mod\u00e8le"));
    const OpenAIModel decomposed(QStringLiteral("mode\u0300le"));
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
    EXPECT_NE(OpenAIModel(QStringLiteral("gpt-4o")), OpenAIModel(QStringLiteral("GPT-4o")));
    // Construction keeps the text as given.
    EXPECT_EQ(decomposed.rawValue, QStringLiteral("mode\u0300le"));
    // A model is encoded as a bare JSON string, not as an object with a field.
    EXPECT_EQ(json::encode(OpenAIModel(QStringLiteral("gpt-5.4"))), QByteArray("\"gpt-5.4\""));
}

TEST(OpenAIConnection, RecordJsonRoundTrips)
{
    const OpenAIConnection unverified{OpenAIModel(QStringLiteral("gpt-5.4")), QStringLiteral("wxyz"), std::nullopt};
    // A connection that was never verified writes no lastVerifiedAt key at all, not a null.
    EXPECT_EQ(json::encode(unverified), QByteArray(R"({"model":"gpt-5.4","keySuffix":"wxyz"})"));
    EXPECT_EQ(json::decode<OpenAIConnection>(json::encode(unverified)), unverified);

    // The time is 1.5 seconds after the start of 2001 in UTC, which is why the JSON below holds
    // 1.5. The half second shows that fractions survive.
    const OpenAIConnection verified{OpenAIModel(QStringLiteral("o3")), QStringLiteral("abcd"),
                                    QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC)};
    EXPECT_EQ(json::encode(verified), QByteArray(R"({"model":"o3","keySuffix":"abcd","lastVerifiedAt":1.5})"));
    EXPECT_EQ(json::decode<OpenAIConnection>(json::encode(verified)), verified);

    // null reads as absent, other keys are ignored, order is free.
    EXPECT_EQ(json::decode<OpenAIConnection>(R"({"lastVerifiedAt":null,"x":1,"keySuffix":"wxyz","model":"gpt-5.4"})"),
              unverified);
    // Model and key suffix are required, and a date given as text is refused. A wrong top-level
    // type and text that is not JSON end in the same exception.
    for (const char *bad : {R"({"keySuffix":"wxyz"})", R"({"model":"gpt-5.4"})", R"({"model":5,"keySuffix":"a"})",
                            R"({"model":"m","keySuffix":"a","lastVerifiedAt":"yesterday"})", "[]", "not json"}) {
        EXPECT_THROW(json::decode<OpenAIConnection>(QByteArray(bad)), JsonDecodeError) << bad;
    }
}

TEST(OpenAIServiceError, MessagesAreExact)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        OpenAIServiceError error;
        const char *message;
    };
    // The delay is cut toward zero, so 12.9 gives 12 and -2.7 gives -2, where rounding down would
    // give -3. The retry sentence is dropped when the number does not fit a signed 64-bit integer,
    // whose limit is about 9.22e18: 1e18 is shown, 9.3e18 is not, nor are infinity and NaN. The
    // refusal text contains %1, which must come through as written and not be taken for a QString
    // placeholder. Both keychain rows expect the same sentence, so the status code does not appear
    // in it.
    const Case cases[] = {
        {OpenAIServiceError::rateLimited(std::nullopt), "Open AI rate-limited the request."},
        {OpenAIServiceError::rateLimited(12.9), "Open AI rate-limited the request. Retry in 12 seconds."},
        {OpenAIServiceError::rateLimited(0.4), "Open AI rate-limited the request. Retry in 0 seconds."},
        {OpenAIServiceError::rateLimited(-2.7), "Open AI rate-limited the request. Retry in -2 seconds."},
        {OpenAIServiceError::rateLimited(1e18), "Open AI rate-limited the request. Retry in 1000000000000000000 seconds."},
        {OpenAIServiceError::rateLimited(9.3e18), "Open AI rate-limited the request."},
        {OpenAIServiceError::rateLimited(-9.3e18), "Open AI rate-limited the request."},
        {OpenAIServiceError::rateLimited(inf), "Open AI rate-limited the request."},
        {OpenAIServiceError::rateLimited(nan), "Open AI rate-limited the request."},
        {OpenAIServiceError::server(503), "Open AI returned HTTP 503."},
        {OpenAIServiceError::refused(QStringLiteral("I can't help with %1 that.")),
         "Open AI could not generate this metadata: I can't help with %1 that."},
        {OpenAIServiceError::keychain(-25308), "The Open AI secret key could not be accessed in Keychain."},
        {OpenAIServiceError::keychain(0), "The Open AI secret key could not be accessed in Keychain."},
        {OpenAIServiceError::missingKey(),
         "Add an Open AI secret key in Settings to use optimization and localization."},
        {OpenAIServiceError::invalidCredentialFormat(),
         "Enter an OpenAI API key or access token without spaces or line breaks."},
        {OpenAIServiceError::authenticationFailed(),
         "OpenAI rejected this credential. Confirm it is an active Platform API key or access token with API "
         "access, then try again."},
        {OpenAIServiceError::forbidden(), "This Open AI key cannot use the selected model."},
        {OpenAIServiceError::malformedResponse(), "Open AI returned an unreadable metadata package."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.message(), QString::fromUtf8(c.message));
        // what() has to give the same text as message(), here compared as UTF-8 bytes.
        EXPECT_STREQ(c.error.what(), c.message);
    }
}
