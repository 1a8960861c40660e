#pragma once

#include "Generation/OpenAICredentialStoring.h"
#include "Generation/OpenAIModel.h"
#include "Platform/Cancellation.h"
#include "Platform/HttpTransport.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace obrel {

// The system's one client of the OpenAI HTTP API. Holds no state: the key
// and settings are read from the credential store on every call. Failures it
// detects itself are OpenAIServiceError; transport, JSON and store failures
// pass through unchanged. Nothing is retried.
class LiveOpenAIMetadataGenerator {
public:
    static constexpr const char *baseUrlVariable = "OBREL_OPENAI_BASE_URL";
    static constexpr const char *liveBaseUrl = "https://api.openai.com";

    explicit LiveOpenAIMetadataGenerator(OpenAICredentialStoring &credentials,
                                         HttpTransport &transport = HttpTransport::shared(),
                                         QUrl baseUrl = serviceBaseUrl(baseUrlVariable, QString::fromLatin1(liveBaseUrl)));

    // Proves the stored key is accepted, then stamps the saved settings as verified.
    QCoro::Task<void> verifyKey(Cancellation cancellation = {});
    // The models the key can use: supported ones first, each group in
    // natural (case-insensitive, numeric) order.
    QCoro::Task<QList<OpenAIModel>> listModels(Cancellation cancellation = {});
    // The stored key as stored; missingKey when there is none or it is empty.
    QCoro::Task<QString> loadKey();

    // Maps a reply's status: 2xx passes, 429/403/401/other throw.
    static void validateResponse(const HttpResponse &response);
    // The Retry-After delay when the header is a number in full.
    static std::optional<double> retryAfterSeconds(const HttpResponse &response);
    // Supported models first, then natural order within each group; stable.
    static QList<OpenAIModel> sortedModels(QList<OpenAIModel> models);

private:
    QUrl endpoint(const QString &path) const;
    QCoro::Task<HttpResponse> sendModelList(Cancellation cancellation);

    OpenAICredentialStoring &m_credentials;
    HttpTransport &m_transport;
    QUrl m_baseUrl;
};

} // namespace obrel
