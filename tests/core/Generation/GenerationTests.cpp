/*
 * Checks a generator that asks OpenAI's responses endpoint for three metadata packages, with a
 * stub server in place of the service. A fixture saves a key and a model through the credential
 * store, a test queues a reply, and the generator then builds the request, sends it and parses
 * what comes back. Helpers build the input and the replies, so a test states just what differs.
 * The static keywordEvidence and parsePackages are also called directly, without a server. Broken
 * reply envelopes surface as JsonDecodeError, while refusals and unusable packages surface as
 * OpenAIServiceError.
 */
#include "OpenAITestSupport.h"
#include "Model/JsonText.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

using namespace obrel;
using namespace obrel::test;

namespace {

// SHA-256 of the fixed instruction text (from the colon after the locale to
// the line feed after "Confirmed marketing context:"), computed with Python's
// hashlib from the text as written down for the product.
const QByteArray instructionSha256 = "8a654d36100bf8e80510a0cb5f046223ef1751e152e526891f0174b3ccc2980a";
// Counted in UTF-16 units, because it is used to slice a QString. The same text takes 1020 bytes
// in UTF-8, so it holds characters outside ASCII and the two numbers must not be swapped.
const qsizetype instructionLength = 1014;

// Compared after parsing, so spacing and member order are free, but the order inside "required"
// and "enum" counts. Each object requires all of its properties and bars others, as strict
// structured output demands; a field with nothing to say therefore arrives as an empty string.
const char *const expectedSchema = R"({
  "type": "object", "additionalProperties": false, "required": ["packages"],
  "properties": {"packages": {"type": "array", "minItems": 3, "maxItems": 3, "items": {
    "type": "object", "additionalProperties": false,
    "required": ["kind", "metadata", "coveredKeywords", "rationale"],
    "properties": {
      "kind": {"type": "string", "enum": ["recommended", "keyword_forward", "benefit_forward"]},
      "metadata": {"type": "object", "additionalProperties": false,
        "required": ["title", "subtitle", "keywords", "description", "promotionalText", "whatsNew",
                     "supportURL", "marketingURL", "privacyPolicyURL"],
        "properties": {"title": {"type": "string"}, "subtitle": {"type": "string"},
          "keywords": {"type": "string"}, "description": {"type": "string"},
          "promotionalText": {"type": "string"}, "whatsNew": {"type": "string"},
          "supportURL": {"type": "string"}, "marketingURL": {"type": "string"},
          "privacyPolicyURL": {"type": "string"}}},
      "coveredKeywords": {"type": "array", "items": {"type": "string"}},
      "rationale": {"type": "string"}}}}}})";

struct GenerationFixture : OpenAIFixture {
    GenerationFixture()
    {
        // The key comes back in the authorization header and the model in the request body, so
        // both values are repeated in the expectations below.
        runSync(store.saveKey(QStringLiteral("sk-generate-0042"), OpenAIModel(QStringLiteral("gpt-5.4-mini"))));
    }
};

// With refreshed false the keyword has no snapshot at all, which is a different state from a
// snapshot without scores. The evidence text must treat both alike.
TrackedKeyword keyword(const char *text, std::optional<int> opportunity, std::optional<int> popularity,
                       bool refreshed = true)
{
    TrackedKeyword tracked;
    tracked.id = QUuid::createUuid();
    tracked.text = QString::fromUtf8(text);
    tracked.normalizedText = tracked.text.toLower();
    if (refreshed) {
        KeywordSnapshot snapshot;
        snapshot.id = QUuid::createUuid();
        snapshot.keywordID = tracked.id;
        snapshot.opportunity = opportunity;
        snapshot.estimatedPopularity = popularity;
        tracked.latestSnapshot = snapshot;
    }
    return tracked;
}

// The values are picked for what encoding could spoil: a slash, quotation marks, a blank entry
// among the features, and a UUID written in lower case that the record gives in upper case.
MetadataGenerationInput sampleInput()
{
    MetadataGenerationInput input;
    input.context.appID = QUuid(QStringLiteral("{6f1c2a4e-0b7d-4c55-9a11-3e2f4d5c6b7a}"));
    input.context.appName = QStringLiteral("Habitual");
    input.context.productIdea = QStringLiteral("Track habits and to-do/streaks");
    input.context.targetAudience = QStringLiteral("People building routines");
    input.context.problemSolved = QStringLiteral("Forgetting \"small\" habits");
    input.context.primaryBenefit = QStringLiteral("Stay consistent");
    input.context.features = {QStringLiteral("Streaks"), QString(), QStringLiteral("Widgets")};
    input.context.sourceLocale = QStringLiteral("en-US");
    input.context.targetMarket = QStringLiteral("Germany");
    // One second after the start of 2001 in UTC. The record counts seconds from that moment, so
    // this date must appear as 1.
    input.context.updatedAt = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1), Qt::UTC);
    input.current.title = QStringLiteral("Habitual");
    input.current.supportURL = QStringLiteral("https://example.com/support");
    input.targetLocale = QStringLiteral("de-DE");
    // The weaker keyword comes first, so the evidence is in the right order only if it was sorted:
    // 80 before 72.
    input.keywords = {keyword("habit tracker", 72, std::nullopt), keyword("routine", 80, 40)};
    return input;
}

Json packageJson(const char *kind, const char *title)
{
    return Json{{"kind", kind},
                {"metadata",
                 {{"title", title}, {"subtitle", "Daily streaks"}, {"keywords", "routine,goals"},
                  {"description", "Build habits."}, {"promotionalText", ""}, {"whatsNew", ""},
                  {"supportURL", "https://example.com/support"}, {"marketingURL", ""}, {"privacyPolicyURL", ""}}},
                {"coveredKeywords", Json::array({"routine"})},
                {"rationale", "Leads with the benefit."}};
}

// Puts the parts into the content of a single message, the nesting the parser has to walk: output,
// then content, then part.
QByteArray replyWithParts(const Json &parts)
{
    return json::dump(Json{{"id", "resp_1"}, {"output", Json::array({Json{{"type", "message"}, {"content", parts}}})}});
}

// The packages are encoded twice: first to JSON text, then as a string inside the reply's own
// JSON. The generator has to parse twice as well, which is why the two levels can fail in
// different ways.
QByteArray replyWithPackages(const Json &packages)
{
    const std::string text = json::dump(Json{{"packages", packages}}).toStdString();
    return replyWithParts(Json::array({Json{{"type", "output_text"}, {"text", text}}}));
}

// The three kinds stand in the order of the schema's enum, and the titles differ, so a test can
// tell whether order was kept.
Json threePackages()
{
    return Json::array({packageJson("recommended", "Habitual: Habit Tracker"),
                        packageJson("keyword_forward", "Habit Tracker Habitual"),
                        packageJson("benefit_forward", "Habitual: Stay Consistent")});
}

} // namespace

TEST(MetadataGeneration, RequestCarriesModelPromptAndStrictSchema)
{
    GenerationFixture f;
    const MetadataGenerationInput input = sampleInput();
    f.server.enqueue(StubResponse::json(replyWithPackages(threePackages())));
    const QList<AppStoreMetadataPackage> packages = runSync(f.generator.generatePackages(input));

    // Stops the test on a wrong count, because the lines after it index into the list.
    ASSERT_EQ(packages.size(), 3);
    EXPECT_EQ(packages[0].kind, QStringLiteral("recommended"));
    EXPECT_EQ(packages[1].metadata.title, QStringLiteral("Habit Tracker Habitual"));
    EXPECT_EQ(packages[2].kind, QStringLiteral("benefit_forward"));
    EXPECT_EQ(packages[2].coveredKeywords, QList<QString>({QStringLiteral("routine")}));
    EXPECT_EQ(packages[2].rationale, QStringLiteral("Leads with the benefit."));
    EXPECT_EQ(packages[2].metadata.supportURL, QStringLiteral("https://example.com/support"));

    ASSERT_EQ(f.server.requests().size(), 1);
    const RecordedRequest &request = f.server.requests().front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path(), QStringLiteral("/v1/responses"));
    EXPECT_EQ(ownHeaders(request),
              QStringList({"authorization: Bearer sk-generate-0042", "content-type: application/json"}));

    const nlohmann::json body = nlohmann::json::parse(request.body.toStdString());
    // The four members are model, store, input and text. Counting them catches a member added to
    // the request by accident.
    EXPECT_EQ(body.size(), 4u);
    EXPECT_EQ(body.at("model"), "gpt-5.4-mini");
    // Asks the service not to keep the response.
    EXPECT_EQ(body.at("store"), false);
    const nlohmann::json &format = body.at("text").at("format");
    EXPECT_EQ(body.at("text").size(), 1u);
    EXPECT_EQ(format.size(), 4u);
    EXPECT_EQ(format.at("type"), "json_schema");
    EXPECT_EQ(format.at("name"), "app_store_metadata_packages");
    EXPECT_EQ(format.at("strict"), true);
    // Both sides are parsed JSON, so the difference shown on a failure is one of content and not
    // of layout.
    EXPECT_EQ(format.at("schema"), nlohmann::json::parse(expectedSchema));

    // The prompt: prefix, locale, the fixed instructions, then the two
    // records and the evidence.
    const QString prompt = QString::fromStdString(body.at("input").get<std::string>());
    const QString prefix = QStringLiteral("Create three coherent Apple App Store metadata packages for locale de-DE");
    ASSERT_TRUE(prompt.startsWith(prefix));
    // Starts right after the locale and has a fixed length. New wording in the instructions
    // therefore needs a new length, byte count and hash together; with a wrong length the
    // remaining slices shift too.
    const QString instructions = prompt.mid(prefix.size(), instructionLength);
    EXPECT_EQ(instructions.toUtf8().size(), 1020);
    EXPECT_EQ(QCryptographicHash::hash(instructions.toUtf8(), QCryptographicHash::Sha256).toHex(), instructionSha256);
    // Helps to read a hash mismatch: if this still holds, the slice starts at the right place and
    // the difference lies further on.
    EXPECT_TRUE(instructions.startsWith(QStringLiteral(": recommended, keyword_forward, and benefit_forward.\n")));

    const QString rest = prompt.mid(prefix.size() + instructionLength);
    const QString currentMarker = QStringLiteral("\n\nCurrent metadata:\n");
    const QString evidenceMarker = QStringLiteral("\n\nRanked keyword evidence:\n");
    const qsizetype currentAt = rest.indexOf(currentMarker);
    const qsizetype evidenceAt = rest.indexOf(evidenceMarker);
    // The context record must stand before the marker, so 0 would mean an empty record and -1 a
    // missing marker. Both stop the test before the slices below are cut.
    ASSERT_GT(currentAt, 0);
    ASSERT_GT(evidenceAt, currentAt);
    const QString contextText = rest.left(currentAt);
    // The marker itself is 20 characters long. With the markers at 500 and 900, the record would
    // start at 520 and run for 380 characters.
    const QString currentText = rest.mid(currentAt + currentMarker.size(), evidenceAt - currentAt - currentMarker.size());
    // Compact record JSON with "\/" for slashes, reading back as the input.
    for (const QString &spacing : {QStringLiteral("\": "), QStringLiteral(", \""), QStringLiteral("\n")}) {
        // The three patterns are a space after a colon, a space after a comma and a line break,
        // the traces of indented output. The sample values contain none of them, so a match can
        // come only from the encoder.
        EXPECT_FALSE(contextText.contains(spacing) || currentText.contains(spacing)) << spacing.toStdString();
    }
    EXPECT_TRUE(contextText.contains(QStringLiteral("to-do\\/streaks")));
    EXPECT_TRUE(contextText.contains(QStringLiteral("\"appID\":\"6F1C2A4E-0B7D-4C55-9A11-3E2F4D5C6B7A\"")));
    EXPECT_TRUE(contextText.contains(QStringLiteral("\"updatedAt\":1")));
    // The input leaves this member unset, and the record omits it instead of writing null.
    EXPECT_FALSE(contextText.contains(QStringLiteral("additionalNote")));
    EXPECT_EQ(AppMarketingContext::fromJson(json::parse(contextText.toUtf8())), input.context);
    EXPECT_TRUE(currentText.contains(QStringLiteral("https:\\/\\/example.com\\/support")));
    EXPECT_EQ(AppStoreMetadata::fromJson(json::parse(currentText.toUtf8())), input.current);
    // Taking everything up to the end also shows that the evidence closes the prompt, with no line
    // break after the last keyword.
    EXPECT_EQ(rest.mid(evidenceAt + evidenceMarker.size()),
              QStringLiteral("routine (opportunity 80, popularity 40)\n"
                             "habit tracker (opportunity 72, popularity unscored)"));
}

TEST(MetadataGeneration, WithoutSavedSettingsTheDefaultModelIsAsked)
{
    GenerationFixture f;
    // Takes away just the settings item. The key stays, so the request is still sent and has to
    // find its model elsewhere.
    f.secrets.remove(service, QStringLiteral("shared-settings"));
    f.server.enqueue(StubResponse::json(replyWithPackages(threePackages())));
    runSync(f.generator.generatePackages(sampleInput()));
    ASSERT_EQ(f.server.requests().size(), 1);
    EXPECT_EQ(nlohmann::json::parse(f.server.requests().front().body.toStdString()).at("model"), "gpt-5.6-luna");
}

TEST(MetadataGeneration, KeywordEvidenceRanksAndCaps)
{
    const QString fallback = QStringLiteral("No scored keywords. Any new keyword is an unscored candidate.");
    // An empty list gives a sentence, so the prompt does not end in a bare heading. Keywords
    // without scores still get their own lines, as the next check shows.
    EXPECT_EQ(LiveOpenAIMetadataGenerator::keywordEvidence({}), fallback);
    EXPECT_EQ(LiveOpenAIMetadataGenerator::keywordEvidence(
                  {keyword("never refreshed", std::nullopt, std::nullopt, false), keyword("unscored", std::nullopt, std::nullopt)}),
              QStringLiteral("never refreshed (opportunity unscored, popularity unscored)\n"
                             "unscored (opportunity unscored, popularity unscored)"));

    // Opportunity first, then popularity, ties in input order; unscored last.
    EXPECT_EQ(LiveOpenAIMetadataGenerator::keywordEvidence({keyword("c", std::nullopt, 90), keyword("b", 50, std::nullopt),
                                                            keyword("a", 50, 10), keyword("d", 0, 0),
                                                            keyword("e", 50, 10), keyword("Caf\u00e9 Log", 51, 5)}),
              QStringLiteral("Caf\u00e9 Log (opportunity 51, popularity 5)\na (opportunity 50, popularity 10)\n"
                             "e (opportunity 50, popularity 10)\nb (opportunity 50, popularity unscored)\n"
                             "d (opportunity 0, popularity 0)\nc (opportunity unscored, popularity 90)"));

    // 45 keywords: the 30 best lines only.
    QList<TrackedKeyword> many;
    for (int i = 0; i < 45; ++i) {
        // No two opportunities are equal, so popularity does not decide any place here. For
        // example, i = 1 gives 7 and i = 7 gives 49 % 45 = 4, so input order and rank order
        // differ.
        many.append(keyword(QByteArray("k" + QByteArray::number(i)).constData(), (i * 7) % 45, i % 3));
    }
    const QStringList lines = LiveOpenAIMetadataGenerator::keywordEvidence(many).split(QLatin1Char('\n'));
    // Also rules out a line break after the last line, which would make the split return 31 parts.
    ASSERT_EQ(lines.size(), 30);
    // (i * 7) % 45 is a permutation of 0…44: the best 30 are opportunities 44 down to 15.
    for (int rank = 0; rank < 30; ++rank) {
        // Rank 0 looks for 44 and rank 29 for 15. The bracket and the comma tie the number to the
        // opportunity, so a popularity cannot match by chance.
        EXPECT_TRUE(lines[rank].contains(QStringLiteral("(opportunity %1,").arg(44 - rank))) << lines[rank].toStdString();
    }
}

TEST(MetadataGeneration, RepliesWithRefusalsOrTheWrongPackageCountFail)
{
    GenerationFixture f;
    using C = OpenAIServiceError::Case;

    f.server.enqueue(StubResponse::json(replyWithParts(Json::array(
        {Json{{"type", "refusal"}, {"refusal", "I can't help with that."}}}))));
    // The service's own refusal text ends up in the message, so the user can read why nothing was
    // generated.
    const OpenAIServiceError refused = serviceErrorOf([&] { runSync(f.generator.generatePackages(sampleInput())); });
    EXPECT_EQ(refused.errorCase(), C::refused);
    EXPECT_EQ(refused.message(), QStringLiteral("Open AI could not generate this metadata: I can't help with that."));

    // Both packages are complete in themselves; the count alone makes the reply unusable.
    f.server.enqueue(StubResponse::json(replyWithPackages(
        Json::array({packageJson("recommended", "A"), packageJson("benefit_forward", "B")}))));
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.generatePackages(sampleInput())); }).errorCase(),
              C::malformedResponse);

    // The wait of 7.5 seconds is announced as 7: the fraction is dropped, where ordinary rounding
    // would give 8.
    f.server.enqueue(StubResponse{429, {{"Retry-After", "7.5"}}, "{}", false});
    const OpenAIServiceError limited = serviceErrorOf([&] { runSync(f.generator.generatePackages(sampleInput())); });
    EXPECT_EQ(limited.message(), QStringLiteral("Open AI rate-limited the request. Retry in 7 seconds."));

    // Here the envelope has the wrong shape, since output is a string and not a list. That is a
    // decoding error, unlike a bad package inside a sound envelope.
    f.server.enqueue(StubResponse::json("{\"output\":\"none\"}"));
    EXPECT_THROW(runSync(f.generator.generatePackages(sampleInput())), JsonDecodeError);

    // Without a key nothing is sent.
    f.server.clearRequests();
    // The requests were cleared just before, so the count below covers this call alone. The
    // generator has to notice the missing key before it contacts the server.
    runSync(f.store.deleteCredentials());
    EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.generatePackages(sampleInput())); }).errorCase(),
              C::missingKey);
    EXPECT_TRUE(f.server.requests().isEmpty());
}

TEST(MetadataGeneration, ParsingTheReply)
{
    using C = OpenAIServiceError::Case;
    const std::string three = json::dump(Json{{"packages", threePackages()}}).toStdString();
    Json extraMember = threePackages();
    // One extra member goes at the package level and one inside the metadata, so both levels are
    // shown to accept more than the schema allows.
    extraMember[1]["score"] = 5;
    extraMember[1]["metadata"]["extra"] = "x";
    Json oddKind = threePackages();
    // The enum in the schema binds the model's output, not this parser, which passes the value on
    // as it stands.
    oddKind[0]["kind"] = "wild_card";
    Json noRationale = threePackages();
    // Removes the member altogether. An empty string would be accepted, as the empty fields in
    // packageJson show.
    noRationale[2].erase("rationale");
    Json noWhatsNew = threePackages();
    noWhatsNew[0]["metadata"].erase("whatsNew");
    Json four = threePackages();
    four.push_back(packageJson("recommended", "D"));

    // Valid by itself, so in the rows that combine it with other parts the outcome depends on
    // those parts and their order.
    const Json outputText = Json{{"type", "output_text"}, {"text", three}};
    struct Case {
        const char *name;
        QByteArray body;
        std::optional<C> failure;  // no value: three packages come back
        // Kept apart from failure because JsonDecodeError is not an OpenAIServiceError and so has
        // no case to compare.
        bool decodingFailure = false;
    };
    // The first refusal decides: with text it wins even over output that precedes it, and without
    // text it is passed over, along with later refusals. The first output text decides likewise,
    // so one that lacks its text fails although a good one follows. Output items with absent or
    // null content are skipped, which leaves no text and gives malformedResponse. A missing output
    // list, a part without type or a text of the wrong type breaks the envelope and gives a
    // decoding error.
    const Case cases[] = {
        {"three packages", replyWithPackages(threePackages()), std::nullopt},
        {"extra members are ignored", replyWithPackages(extraMember), std::nullopt},
        {"an unknown kind is kept", replyWithPackages(oddKind), std::nullopt},
        {"refusal without text, then output", replyWithParts(Json::array({Json{{"type", "refusal"}}, outputText})),
         std::nullopt},
        {"refusal with text after the output",
         replyWithParts(Json::array({outputText, Json{{"type", "refusal"}, {"refusal", "No."}}})), C::refused},
        {"only the first refusal counts",
         replyWithParts(Json::array({Json{{"type", "refusal"}, {"refusal", nullptr}}, outputText,
                                     Json{{"type", "refusal"}, {"refusal", "No."}}})),
         std::nullopt},
        {"first output text without text",
         replyWithParts(Json::array({Json{{"type", "output_text"}}, outputText})), C::malformedResponse},
        {"no output text", replyWithParts(Json::array({Json{{"type", "reasoning"}, {"text", three}}})),
         C::malformedResponse},
        {"no content at all", json::dump(Json{{"output", Json::array({Json{{"type", "reasoning"}},
                                                                       Json{{"content", nullptr}}})}}),
         C::malformedResponse},
        {"output text that is not JSON",
         replyWithParts(Json::array({Json{{"type", "output_text"}, {"text", "Here you go!"}}})), C::malformedResponse},
        {"two packages", replyWithPackages(Json::array({packageJson("a", "A"), packageJson("b", "B")})),
         C::malformedResponse},
        {"four packages", replyWithPackages(four), C::malformedResponse},
        {"a package without rationale", replyWithPackages(noRationale), C::malformedResponse},
        {"metadata without whatsNew", replyWithPackages(noWhatsNew), C::malformedResponse},
        {"packages not in an object",
         replyWithParts(Json::array({Json{{"type", "output_text"}, {"text", json::dump(threePackages()).toStdString()}}})),
         C::malformedResponse},
        {"no output member", "{\"id\":\"resp\"}", std::nullopt, true},
        {"a part without type", replyWithParts(Json::array({Json{{"text", three}}})), std::nullopt, true},
        {"a text that is no string", replyWithParts(Json::array({Json{{"type", "output_text"}, {"text", 5}}})),
         std::nullopt, true},
        {"not JSON", "<html>", std::nullopt, true},
    };
    for (const auto &c : cases) {
        // Checked first, since those rows carry no service failure and would otherwise be taken
        // for successes.
        if (c.decodingFailure) {
            EXPECT_THROW(LiveOpenAIMetadataGenerator::parsePackages(c.body), JsonDecodeError) << c.name;
        } else if (c.failure) {
            EXPECT_EQ(serviceErrorOf([&] { LiveOpenAIMetadataGenerator::parsePackages(c.body); }).errorCase(),
                      *c.failure)
                << c.name;
        } else {
            // Declared outside the macro so that the size can be checked afterwards. If parsing
            // throws, the list stays empty and the size check fails too.
            QList<AppStoreMetadataPackage> packages;
            EXPECT_NO_THROW(packages = LiveOpenAIMetadataGenerator::parsePackages(c.body)) << c.name;
            EXPECT_EQ(packages.size(), 3) << c.name;
        }
    }
    const auto kept = LiveOpenAIMetadataGenerator::parsePackages(replyWithPackages(oddKind));
    EXPECT_EQ(kept.front().kind, QStringLiteral("wild_card"));
}

// A generation answered by a redirect that would re-send it as a read is
// OpenAI's failure with that status, sent once; 307 and 308 send the same
// request once more to the new address.
TEST(MetadataGeneration, ARedirectNeverTurnsTheRequestIntoARead)
{
    // The first three codes may lead an HTTP client to repeat a POST as a GET, while 307 and 308
    // require the method and the body to stay the same.
    for (const int redirect : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(redirect);
        // A new fixture for each status starts with no recorded requests and no replies left over
        // from the round before.
        GenerationFixture f;
        f.server.enqueue(StubResponse{redirect, {{"Location", "/v1/responses/resp_1"}}, {}, false});
        // A reply already made, which a read of the new address would get.
        f.server.enqueue(StubResponse::json(replyWithPackages(threePackages())));
        if (redirect == 307 || redirect == 308) {
            // The second queued reply answers the repeated request, so the caller sees an ordinary
            // success.
            EXPECT_EQ(runSync(f.generator.generatePackages(sampleInput())).size(), 3);
            ASSERT_EQ(f.server.requests().size(), 2);
            EXPECT_EQ(f.server.requests()[1].method, QByteArray("POST"));
            // Comparing the bodies shows that the whole prompt went along, not just the method.
            EXPECT_EQ(f.server.requests()[1].body, f.server.requests()[0].body);
            continue;
        }
        const OpenAIServiceError error = serviceErrorOf([&] { runSync(f.generator.generatePackages(sampleInput())); });
        // A 303, for example, is reported as "Open AI returned HTTP 303." The single recorded
        // request below shows that the reply waiting in the queue was not fetched.
        EXPECT_EQ(error.message(), QStringLiteral("Open AI returned HTTP %1.").arg(redirect));
        ASSERT_EQ(f.server.requests().size(), 1);
        EXPECT_EQ(f.server.requests()[0].method, QByteArray("POST"));
    }

    // An answer that cannot be read is still an unreadable package here.
    GenerationFixture f;
    // Both replies run through one fixture, so the second round also shows that a failed answer
    // does not keep the generator from sending the next request.
    for (const StubResponse &reply : {StubResponse::notHttp(), StubResponse::inflatingPastTheCeiling()}) {
        f.server.enqueue(reply);
        EXPECT_EQ(serviceErrorOf([&] { runSync(f.generator.generatePackages(sampleInput())); }).message(),
                  QStringLiteral("Open AI returned an unreadable metadata package."));
    }
}
