#pragma once

#include "Generation/AppStoreMetadataPackage.h"
#include "Generation/MetadataGenerationInput.h"
#include "Generation/OpenAICredentialStoring.h"
#include "Generation/OpenAIModel.h"
#include "Model/JsonFwd.h"
#include "Model/TrackedKeyword.h"
#include "Platform/Cancellation.h"
#include "Platform/HttpTransport.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace obrel {

class OpenAIMetadataGenerating {
public:
    virtual ~OpenAIMetadataGenerating() = default;
    virtual QCoro::Task<void> verifyKey(Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<QList<OpenAIModel>> listModels(Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<QList<AppStoreMetadataPackage>> generatePackages(MetadataGenerationInput input,
                                                                         Cancellation cancellation = {}) = 0;
};

// The system's one client of the OpenAI HTTP API. Holds no state: the key
// and settings are read from the credential store on every call. Failures it
// detects itself are OpenAIServiceError; transport, JSON and store failures
// pass through unchanged. Nothing is retried.
class LiveOpenAIMetadataGenerator final : public OpenAIMetadataGenerating {
public:
    static constexpr const char *baseUrlVariable = "OBREL_OPENAI_BASE_URL";
    static constexpr const char *liveBaseUrl = "https://api.openai.com";

    explicit LiveOpenAIMetadataGenerator(OpenAICredentialStoring &credentials,
                                         HttpTransport &transport = HttpTransport::shared(),
                                         QUrl baseUrl = serviceBaseUrl(baseUrlVariable, QString::fromLatin1(liveBaseUrl)));

    // Proves the stored key is accepted, then stamps the saved settings as verified.
    QCoro::Task<void> verifyKey(Cancellation cancellation = {}) override;
    // The models the key can use: supported ones first, each group in
    // natural (case-insensitive, numeric) order.
    QCoro::Task<QList<OpenAIModel>> listModels(Cancellation cancellation = {}) override;
    // Three metadata packages for one locale, in the order of the reply.
    QCoro::Task<QList<AppStoreMetadataPackage>> generatePackages(MetadataGenerationInput input,
                                                                 Cancellation cancellation = {}) override;
    // The stored key as stored; missingKey when there is none or it is empty.
    QCoro::Task<QString> loadKey(Cancellation cancellation);

    // Maps a reply's status: 2xx passes, 429/403/401/other throw.
    static void validateResponse(const HttpResponse &response);
    // The Retry-After delay when the header is a number in full.
    static std::optional<double> retryAfterSeconds(const HttpResponse &response);
    // Supported models first, then natural order within each group; stable.
    static QList<OpenAIModel> sortedModels(QList<OpenAIModel> models);

    // True when `a` goes before `b` in the prompt's evidence: higher
    // opportunity first, then higher popularity; unscored counts as -1.
    static bool evidenceOrder(const TrackedKeyword &a, const TrackedKeyword &b);
    static QString keywordEvidenceLine(const TrackedKeyword &keyword);
    // The 30 best keywords' lines, or the fallback sentence when there are none.
    static QString keywordEvidence(const QList<TrackedKeyword> &keywords);
    static QString prompt(const MetadataGenerationInput &input);
    // The metadata object's "properties" and the whole output schema; built once.
    static const Json &metadataSchema();
    static const Json &packagesSchema();
    // Reads a Responses reply that passed the status check.
    static QList<AppStoreMetadataPackage> parsePackages(const QByteArray &body);

private:
    QUrl endpoint(const QString &path) const;
    // One request; an answer that is not HTTP or too large is malformedResponse.
    QCoro::Task<HttpResponse> exchange(HttpRequest request, Cancellation cancellation);
    QCoro::Task<HttpResponse> sendModelList(Cancellation cancellation);

    OpenAICredentialStoring &m_credentials;
    HttpTransport &m_transport;
    QUrl m_baseUrl;
};

} // namespace obrel
