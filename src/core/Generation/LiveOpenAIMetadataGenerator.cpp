/*
 * Talks to the OpenAI HTTP API: it checks a key, lists models and asks for three store metadata
 * packages. Each operation first loads the key from the credential store, sends one request, and
 * passes the reply through validateResponse before using its body. verifyKey and listModels share
 * sendModelList; generatePackages joins the prompt, the ranked keyword evidence and a strict JSON
 * schema into one request and hands the answer to parsePackages. The object keeps only references
 * and the base URL, and the helpers for sorting, prompt, schema and parsing are static.
 */
#include "LiveOpenAIMetadataGenerator.h"

#include "Generation/OpenAIServiceError.h"
#include "Model/Json.h"
#include "Model/JsonText.h"
#include "Model/TextCollator.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>

#include <locale.h>

namespace obrel {

using namespace std::chrono_literals;

// The credential store and the transport are held by reference and must outlive this object and
// its running tasks.
LiveOpenAIMetadataGenerator::LiveOpenAIMetadataGenerator(OpenAICredentialStoring &credentials, HttpTransport &transport,
                                                         QUrl baseUrl)
    : m_credentials(credentials), m_transport(transport), m_baseUrl(std::move(baseUrl))
{
}

// The path must begin with a slash. A base path of "/proxy/" and "/v1/models" give
// "/proxy/v1/models".
QUrl LiveOpenAIMetadataGenerator::endpoint(const QString &path) const
{
    // Appended, not resolved: resolving would drop a base path's last segment.
    QUrl url = m_baseUrl;
    QString basePath = url.path();
    // Removes every trailing slash; a base path of "/" becomes empty, so the result does not start
    // with a double slash.
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    url.setPath(basePath + path);
    return url;
}

QCoro::Task<HttpResponse> LiveOpenAIMetadataGenerator::exchange(HttpRequest request, Cancellation cancellation)
{
    try {
        // The co_await has to stand inside the try: a transport failure is thrown where the task
        // is awaited, and returning the task unawaited would bypass the handler.
        co_return co_await m_transport.send(std::move(request), cancellation);
    } catch (const HttpTransportError &error) {
        // No HTTP answer, or one too large to read.
        if (error.isUnreadableReply()) {
            throw OpenAIServiceError::malformedResponse();
        }
        throw;
    }
}

// Runs before any request is built, so without a key nothing goes over the network.
QCoro::Task<QString> LiveOpenAIMetadataGenerator::loadKey(Cancellation cancellation)
{
    const std::optional<QString> key = co_await m_credentials.readKey(cancellation);
    if (!key || key->isEmpty()) {
        throw OpenAIServiceError::missingKey();
    }
    co_return *key;
}

// Returns the reply whatever its status; callers must run validateResponse before they rely on it.
QCoro::Task<HttpResponse> LiveOpenAIMetadataGenerator::sendModelList(Cancellation cancellation)
{
    const QString key = co_await loadKey(cancellation);
    HttpRequest request;
    request.method = "GET";
    request.url = endpoint(QStringLiteral("/v1/models"));
    request.timeout = 30s;
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()}};
    try {
        co_return co_await m_transport.send(std::move(request), cancellation);
    } catch (const HttpTransportError &error) {
        // No package was asked for here: an answer that cannot be read is a
        // model list that does not decode, as the settings report it.
        if (error.isUnreadableReply()) {
            throw JsonDecodeError("unreadable model list");
        }
        throw;
    }
}

QCoro::Task<void> LiveOpenAIMetadataGenerator::verifyKey(Cancellation cancellation)
{
    const HttpResponse response = co_await sendModelList(cancellation);
    // Throws for any status outside 2xx, so the stamp below is reached only after the key was
    // accepted. The body is not decoded here.
    validateResponse(response);
    // No stored settings is no failure: there is simply nothing to stamp.
    co_await m_credentials.markVerified(cancellation);
}

QCoro::Task<QList<OpenAIModel>> LiveOpenAIMetadataGenerator::listModels(Cancellation cancellation)
{
    const HttpResponse response = co_await sendModelList(cancellation);
    // Checked before parsing, so an error reply is reported by its status and not as a list that
    // fails to decode.
    validateResponse(response);
    const Json body = json::parse(response.body);
    if (!body.is_object()) {
        throw JsonDecodeError("expected an object");
    }
    // The explicit return type makes this a reference into body; without it the lambda would
    // return a copy of the whole array.
    const Json &data = [&]() -> const Json & {
        const auto it = body.find("data");
        // A missing or non-array "data" is an error, while an empty array is a valid, empty list.
        if (it == body.end() || !it->is_array()) {
            throw JsonDecodeError("data: expected an array");
        }
        return *it;
    }();
    QList<OpenAIModel> models;
    models.reserve(qsizetype(data.size()));
    for (const Json &item : data) {
        // One entry that is not an object fails the whole list; entries are not skipped.
        if (!item.is_object()) {
            throw JsonDecodeError("data: expected an object");
        }
        models.append(OpenAIModel(json::get<QString>(item, "id")));
    }
    co_return sortedModels(std::move(models));
}

QList<OpenAIModel> LiveOpenAIMetadataGenerator::sortedModels(QList<OpenAIModel> models)
{
    // The user's locale, ignoring case, digit runs by value.
    TextCollator collator(QLocale::system());
    collator.setNumericMode(true);
    // With numeric mode "m-9" comes before "m-10". Names that compare equal keep their order from
    // the input, as the sort is stable.
    std::stable_sort(models.begin(), models.end(), [&collator](const OpenAIModel &a, const OpenAIModel &b) {
        const bool aSupported = a.isSupportedModel();
        const bool bSupported = b.isSupportedModel();
        // Support decides first; names are compared only within the same group.
        if (aSupported != bSupported) {
            return aSupported;
        }
        return collator.compare(a.rawValue, b.rawValue) < 0;
    });
    return models;
}

// "30" gives 30 and "1.5" gives 1.5, while the date form of the header gives nothing. The result
// can be negative, infinite or NaN, so a caller that waits on it has to check its range.
std::optional<double> LiveOpenAIMetadataGenerator::retryAfterSeconds(const HttpResponse &response)
{
    const std::optional<QByteArray> value = response.header("Retry-After");
    // An empty value must stop here: strtod would consume nothing, the end check below would still
    // match, and the result would be 0.
    if (!value || value->isEmpty()) {
        return std::nullopt;
    }
    const char first = value->front();
    // strtod skips leading white space by itself, so " 30" would otherwise pass as a number in
    // full.
    if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r') {
        return std::nullopt;
    }
    // strtod in the C locale reads exactly the accepted forms: signed decimal
    // with fraction and exponent, hexadecimal floats, inf, infinity and nan;
    // it saturates to infinity beyond the double range. The whole value must
    // be consumed. Its "nan(chars)" form is no number here.
    if (value->contains('(')) {
        return std::nullopt;
    }
    // Created once and kept for the life of the process. A fixed locale keeps the decimal point a
    // point even where the process locale uses a comma.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string text = value->toStdString();
    char *end = nullptr;
    const double seconds = strtod_l(text.c_str(), &end, cLocale);
    // Anything left over rejects the value: "30s" stops at the "s". An embedded null byte also
    // ends the scan early and fails here.
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return seconds;
}

namespace {

// Follows the locale code; begins with a colon and ends with a line feed.
const char16_t instructionText[] =
    u": recommended, keyword_forward, and benefit_forward.\nFollow these hard rules: title 2\u201330 "
    u"characters; subtitle at most 30 characters; keyword field at most 100 UTF-8 bytes; description "
    u"at most 4000 characters; promotional text at most 170 characters. Use comma-separated keywords "
    u"with no spaces. Do not repeat indexed words across title, subtitle, and keyword field. Never "
    u"use competitor brands, invent product capabilities, awards, testimonials, user counts, "
    u"ratings, or claims. The description must open with a strong benefit hook, explain benefits and "
    u"verified features, then a clear CTA. Adapt natively for the target locale rather than "
    u"translating literally. English-only singularization rules must not be applied to other "
    u"languages.\nIf additionalNote is present in the confirmed marketing context, treat it as a "
    u"required instruction for every package\u2014for example, wording or a disclaimer that must "
    u"appear\u2014unless it conflicts with these hard rules or the confirmed product facts.\n\nConfirmed "
    u"marketing context:\n";

const QString noKeywordsEvidence = QStringLiteral("No scored keywords. Any new keyword is an unscored candidate.");

// The -1 stands for both a missing snapshot and a snapshot without this score, so a real score of
// 0 still ranks above an unscored keyword.
int opportunityOf(const TrackedKeyword &keyword)
{
    return keyword.latestSnapshot && keyword.latestSnapshot->opportunity ? *keyword.latestSnapshot->opportunity : -1;
}

int popularityOf(const TrackedKeyword &keyword)
{
    return keyword.latestSnapshot && keyword.latestSnapshot->estimatedPopularity
        ? *keyword.latestSnapshot->estimatedPopularity
        : -1;
}

// Writes a word for a missing score, so the -1 used for sorting does not show up in the prompt.
QString scoreText(const std::optional<int> &score)
{
    return score ? QString::number(*score) : QStringLiteral("unscored");
}

Json stringType()
{
    return Json{{"type", "string"}};
}

} // namespace

// Opportunity 70 with popularity 20 goes before 60 with 90; popularity matters only on equal
// opportunity. Two equal keywords give false both ways, as the sort requires of its comparison.
bool LiveOpenAIMetadataGenerator::evidenceOrder(const TrackedKeyword &a, const TrackedKeyword &b)
{
    const int aOpportunity = opportunityOf(a);
    const int bOpportunity = opportunityOf(b);
    if (aOpportunity != bOpportunity) {
        return aOpportunity > bOpportunity;
    }
    return popularityOf(a) > popularityOf(b);
}

// Gives for example "habit tracker (opportunity 62, popularity unscored)". Without a snapshot both
// scores read "unscored".
QString LiveOpenAIMetadataGenerator::keywordEvidenceLine(const TrackedKeyword &keyword)
{
    const std::optional<KeywordSnapshot> &snapshot = keyword.latestSnapshot;
    return keyword.text + QStringLiteral(" (opportunity ") + scoreText(snapshot ? snapshot->opportunity : std::nullopt)
        + QStringLiteral(", popularity ") + scoreText(snapshot ? snapshot->estimatedPopularity : std::nullopt)
        + QLatin1Char(')');
}

QString LiveOpenAIMetadataGenerator::keywordEvidence(const QList<TrackedKeyword> &keywords)
{
    // Sorts pointers to avoid copying the keywords; they point into the caller's list and are used
    // only during this call.
    QList<const TrackedKeyword *> ranked;
    ranked.reserve(keywords.size());
    for (const TrackedKeyword &keyword : keywords) {
        ranked.append(&keyword);
    }
    // Stable, so keywords with equal scores keep the caller's order, which also settles which of
    // them make the cut.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const TrackedKeyword *a, const TrackedKeyword *b) { return evidenceOrder(*a, *b); });
    QStringList lines;
    // Of 45 keywords the 15 lowest ranked are left out, which bounds the length of the prompt.
    for (qsizetype i = 0; i < ranked.size() && i < 30; ++i) {
        lines.append(keywordEvidenceLine(*ranked[i]));
    }
    const QString evidence = lines.join(QLatin1Char('\n'));
    return evidence.isEmpty() ? noKeywordsEvidence : evidence;
}

// Builds the text in a fixed order: locale, rules, confirmed context, current metadata, keyword
// evidence. The context and the current metadata are embedded as JSON.
QString LiveOpenAIMetadataGenerator::prompt(const MetadataGenerationInput &input)
{
    const QString context = QString::fromUtf8(json::write(input.context.toJson()));
    const QString current = QString::fromUtf8(json::write(input.current.toJson()));
    QString text;
    // Only sets the starting capacity; the text may grow past it.
    text.reserve(1142);
    text += QStringLiteral("Create three coherent Apple App Store metadata packages for locale ");
    text += input.targetLocale;
    // The instruction text starts with a colon, so the locale must come directly before it: "for
    // locale de-DE: recommended, ...".
    text += QStringView(instructionText);
    text += context;
    text += QStringLiteral("\n\nCurrent metadata:\n");
    text += current;
    text += QStringLiteral("\n\nRanked keyword evidence:\n");
    text += keywordEvidence(input.keywords);
    return text;
}

const Json &LiveOpenAIMetadataGenerator::metadataSchema()
{
    // A function-local static is initialised once, even with concurrent first calls, so the
    // returned reference stays valid until the program ends.
    static const Json properties = [] {
        Json object = Json::object();
        // This list also feeds "required" in packagesSchema, so a field added here becomes
        // mandatory in the reply as well.
        for (const char *key : {"title", "subtitle", "keywords", "description", "promotionalText", "whatsNew",
                                "supportURL", "marketingURL", "privacyPolicyURL"}) {
            object[key] = stringType();
        }
        return object;
    }();
    return properties;
}

const Json &LiveOpenAIMetadataGenerator::packagesSchema()
{
    static const Json schema = [] {
        Json required = Json::array();
        // Taken from the properties instead of being written out again, because strict mode wants
        // every property listed as required.
        for (const auto &[key, value] : metadataSchema().items()) {
            required.push_back(key);
        }
        const Json metadata = {
            {"type", "object"},
            {"additionalProperties", false},
            {"properties", metadataSchema()},
            {"required", required},
        };
        // Strict mode also wants additionalProperties set to false on every object, hence its
        // presence at all three levels.
        const Json package = {
            {"type", "object"},
            {"additionalProperties", false},
            {"properties",
             {
                 {"kind", {{"type", "string"}, {"enum", {"recommended", "keyword_forward", "benefit_forward"}}}},
                 {"metadata", metadata},
                 {"coveredKeywords", {{"type", "array"}, {"items", stringType()}}},
                 {"rationale", stringType()},
             }},
            {"required", {"kind", "metadata", "coveredKeywords", "rationale"}},
        };
        // minItems and maxItems ask for exactly three packages, the count parsePackages checks
        // again. The last "required" names Json::array because a braced list with one string may
        // be taken as the string itself.
        return Json{
            {"type", "object"},
            {"additionalProperties", false},
            {"properties", {{"packages", {{"type", "array"}, {"minItems", 3}, {"maxItems", 3}, {"items", package}}}}},
            {"required", Json::array({"packages"})},
        };
    }();
    return schema;
}

QCoro::Task<QList<AppStoreMetadataPackage>> LiveOpenAIMetadataGenerator::generatePackages(MetadataGenerationInput input,
                                                                                          Cancellation cancellation)
{
    const QString key = co_await loadKey(cancellation);
    const std::optional<OpenAIConnection> connection = co_await m_credentials.readConnection(cancellation);
    // Without saved settings the default model is used, so a stored key alone is enough to
    // generate.
    const OpenAIModel model = connection ? connection->model : OpenAIModel::defaultModel();

    // "store" set to false asks the service not to keep the response. The schema goes under
    // text.format, which makes the answer a JSON document delivered as text.
    const Json body = {
        {"model", model.rawValue.toStdString()},
        {"store", false},
        {"input", prompt(input).toStdString()},
        {"text", {{"format", {{"type", "json_schema"}, {"name", "app_store_metadata_packages"}, {"strict", true},
                              {"schema", packagesSchema()}}}}},
    };
    HttpRequest request;
    request.method = "POST";
    request.url = endpoint(QStringLiteral("/v1/responses"));
    // Four times the limit of the model list, as the reply arrives only once all three packages
    // are written.
    request.timeout = 120s;
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()}, {"Content-Type", "application/json"}};
    request.body = json::write(body);
    // Goes through exchange and not straight to the transport, so an unreadable reply becomes
    // malformedResponse here instead of the JSON error used for the model list.
    const HttpResponse response = co_await exchange(std::move(request), cancellation);
    validateResponse(response);
    co_return parsePackages(response.body);
}

// Works in two stages with different errors. Faults in the outer envelope leave as JSON errors;
// once that is decoded, a refusal, missing text or a bad package document becomes an
// OpenAIServiceError.
QList<AppStoreMetadataPackage> LiveOpenAIMetadataGenerator::parsePackages(const QByteArray &body)
{
    struct Part {
        QString type;
        std::optional<QString> text;
        std::optional<QString> refusal;
    };
    // The envelope is decoded whole first: a malformed part anywhere fails it.
    const Json envelope = json::parse(body);
    if (!envelope.is_object()) {
        throw JsonDecodeError("expected an object");
    }
    const auto output = envelope.find("output");
    if (output == envelope.end() || !output->is_array()) {
        throw JsonDecodeError("output: expected an array");
    }
    QList<Part> parts;
    for (const Json &item : *output) {
        if (!item.is_object()) {
            throw JsonDecodeError("output: expected an object");
        }
        const auto content = item.find("content");
        // Output items without content, such as reasoning items, are normal and are skipped;
        // content of another type than array is an error.
        if (content == item.end() || content->is_null()) {
            continue;
        }
        if (!content->is_array()) {
            throw JsonDecodeError("content: expected an array");
        }
        for (const Json &part : *content) {
            if (!part.is_object()) {
                throw JsonDecodeError("content: expected an object");
            }
            parts.append(Part{json::get<QString>(part, "type"), json::getOptional<QString>(part, "text"),
                              json::getOptional<QString>(part, "refusal")});
        }
    }

    // Only the first part of each type counts.
    const auto refusal = std::find_if(parts.cbegin(), parts.cend(),
                                      [](const Part &part) { return part.type == QLatin1String("refusal"); });
    // Looked for before the text, so a refusal wins even when an output_text part precedes it. A
    // refusal part without its message is passed over.
    if (refusal != parts.cend() && refusal->refusal) {
        throw OpenAIServiceError::refused(*refusal->refusal);
    }
    const auto outputText = std::find_if(parts.cbegin(), parts.cend(),
                                         [](const Part &part) { return part.type == QLatin1String("output_text"); });
    // If the first output_text part has no text, the reply is malformed; later parts are not
    // tried.
    if (outputText == parts.cend() || !outputText->text) {
        throw OpenAIServiceError::malformedResponse();
    }
    QList<AppStoreMetadataPackage> packages;
    try {
        // The text is itself a JSON document inside a JSON string, so it needs a second parse.
        const Json packageEnvelope = json::parse(outputText->text->toUtf8());
        if (!packageEnvelope.is_object()) {
            throw JsonDecodeError("expected an object");
        }
        packages = json::get<QList<AppStoreMetadataPackage>>(packageEnvelope, "packages");
    } catch (const JsonDecodeError &) {
        throw OpenAIServiceError::malformedResponse();
    } catch (const Json::exception &) {
        throw OpenAIServiceError::malformedResponse();
    }
    // Checked here too, so callers can count on three packages whatever the service returned.
    if (packages.size() != 3) {
        throw OpenAIServiceError::malformedResponse();
    }
    return packages;
}

void LiveOpenAIMetadataGenerator::validateResponse(const HttpResponse &response)
{
    const int status = response.status;
    // Zero or less is no HTTP status, so it is reported as a malformed reply and not as a server
    // error.
    if (status <= 0) {
        throw OpenAIServiceError::malformedResponse();
    }
    if (status >= 200 && status <= 299) {
        return;
    }
    switch (status) {
    // The delay is empty when the header is missing or not a plain number; the error is thrown
    // either way.
    case 429: throw OpenAIServiceError::rateLimited(retryAfterSeconds(response));
    case 403: throw OpenAIServiceError::forbidden();
    case 401: throw OpenAIServiceError::authenticationFailed();
    // Takes all remaining codes, redirects included: 302 and 500 both end here with their status.
    default: throw OpenAIServiceError::server(status);
    }
}

} // namespace obrel
