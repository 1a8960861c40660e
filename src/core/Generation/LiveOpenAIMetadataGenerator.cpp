#include "LiveOpenAIMetadataGenerator.h"

#include "Generation/OpenAIServiceError.h"
#include "Model/Json.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <string>

#include <locale.h>

namespace obrel {

using namespace std::chrono_literals;

LiveOpenAIMetadataGenerator::LiveOpenAIMetadataGenerator(OpenAICredentialStoring &credentials, HttpTransport &transport,
                                                         QUrl baseUrl)
    : m_credentials(credentials), m_transport(transport), m_baseUrl(std::move(baseUrl))
{
}

QUrl LiveOpenAIMetadataGenerator::endpoint(const QString &path) const
{
    // Appended, not resolved: resolving would drop a base path's last segment.
    QUrl url = m_baseUrl;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/'))) {
        basePath.chop(1);
    }
    url.setPath(basePath + path);
    return url;
}

QCoro::Task<QString> LiveOpenAIMetadataGenerator::loadKey()
{
    const std::optional<QString> key = co_await m_credentials.readKey();
    if (!key || key->isEmpty()) {
        throw OpenAIServiceError::missingKey();
    }
    co_return *key;
}

QCoro::Task<HttpResponse> LiveOpenAIMetadataGenerator::sendModelList(Cancellation cancellation)
{
    const QString key = co_await loadKey();
    HttpRequest request;
    request.method = "GET";
    request.url = endpoint(QStringLiteral("/v1/models"));
    request.timeout = 30s;
    request.headers = {{"Authorization", "Bearer " + key.toUtf8()}};
    co_return co_await m_transport.send(std::move(request), cancellation);
}

QCoro::Task<void> LiveOpenAIMetadataGenerator::verifyKey(Cancellation cancellation)
{
    const HttpResponse response = co_await sendModelList(cancellation);
    validateResponse(response);
    // No stored settings is no failure: there is simply nothing to stamp.
    co_await m_credentials.markVerified();
}

QCoro::Task<QList<OpenAIModel>> LiveOpenAIMetadataGenerator::listModels(Cancellation cancellation)
{
    const HttpResponse response = co_await sendModelList(cancellation);
    validateResponse(response);
    const Json body = json::parse(response.body);
    if (!body.is_object()) {
        throw JsonDecodeError("expected an object");
    }
    const Json &data = [&]() -> const Json & {
        const auto it = body.find("data");
        if (it == body.end() || !it->is_array()) {
            throw JsonDecodeError("data: expected an array");
        }
        return *it;
    }();
    QList<OpenAIModel> models;
    models.reserve(qsizetype(data.size()));
    for (const Json &item : data) {
        if (!item.is_object()) {
            throw JsonDecodeError("data: expected an object");
        }
        models.append(OpenAIModel(json::get<QString>(item, "id")));
    }
    co_return sortedModels(std::move(models));
}

QList<OpenAIModel> LiveOpenAIMetadataGenerator::sortedModels(QList<OpenAIModel> models)
{
    // The user's locale, ignoring case, digit runs by value. The C locale has
    // no collation of its own (and Qt's C collator ignores numeric mode), so
    // it falls back to English.
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    std::stable_sort(models.begin(), models.end(), [&collator](const OpenAIModel &a, const OpenAIModel &b) {
        const bool aSupported = a.isSupportedModel();
        const bool bSupported = b.isSupportedModel();
        if (aSupported != bSupported) {
            return aSupported;
        }
        return collator.compare(a.rawValue, b.rawValue) < 0;
    });
    return models;
}

std::optional<double> LiveOpenAIMetadataGenerator::retryAfterSeconds(const HttpResponse &response)
{
    const std::optional<QByteArray> value = response.header("Retry-After");
    if (!value || value->isEmpty()) {
        return std::nullopt;
    }
    const char first = value->front();
    if (first == ' ' || first == '\t' || first == '\n' || first == '\v' || first == '\f' || first == '\r') {
        return std::nullopt;
    }
    // strtod in the C locale reads exactly the accepted forms: signed decimal
    // with fraction and exponent, hexadecimal floats, inf, infinity and nan;
    // it saturates to infinity beyond the double range. The whole value must
    // be consumed.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const std::string text = value->toStdString();
    char *end = nullptr;
    const double seconds = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return seconds;
}

void LiveOpenAIMetadataGenerator::validateResponse(const HttpResponse &response)
{
    const int status = response.status;
    if (status <= 0) {
        throw OpenAIServiceError::malformedResponse();
    }
    if (status >= 200 && status <= 299) {
        return;
    }
    switch (status) {
    case 429: throw OpenAIServiceError::rateLimited(retryAfterSeconds(response));
    case 403: throw OpenAIServiceError::forbidden();
    case 401: throw OpenAIServiceError::authenticationFailed();
    default: throw OpenAIServiceError::server(status);
    }
}

} // namespace obrel
