#pragma once

#include "Platform/UserFacingError.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace obrel {

// The one error of the OpenAI credential store, API client and generation.
class OpenAIServiceError : public UserFacingError {
public:
    enum class Case {
        rateLimited,
        server,
        refused,
        keychain,
        missingKey,
        invalidCredentialFormat,
        authenticationFailed,
        forbidden,
        malformedResponse,
    };

    static OpenAIServiceError rateLimited(std::optional<double> retryAfterSeconds);
    static OpenAIServiceError server(int status);
    static OpenAIServiceError refused(QString refusal);
    static OpenAIServiceError keychain(std::int32_t status);
    static OpenAIServiceError missingKey() { return OpenAIServiceError(Case::missingKey); }
    static OpenAIServiceError invalidCredentialFormat() { return OpenAIServiceError(Case::invalidCredentialFormat); }
    static OpenAIServiceError authenticationFailed() { return OpenAIServiceError(Case::authenticationFailed); }
    static OpenAIServiceError forbidden() { return OpenAIServiceError(Case::forbidden); }
    static OpenAIServiceError malformedResponse() { return OpenAIServiceError(Case::malformedResponse); }

    Case errorCase() const { return m_case; }
    // rateLimited: the Retry-After delay as parsed (may be huge or not finite).
    std::optional<double> retryAfterSeconds() const { return m_retryAfter; }
    // server: the HTTP status.
    int status() const { return m_status; }
    // keychain: the secret store's status.
    std::int32_t keychainStatus() const { return m_status; }
    // refused: the model's refusal text.
    QString refusal() const { return m_text; }

    QString message() const override;

private:
    explicit OpenAIServiceError(Case errorCase) : m_case(errorCase) {}

    Case m_case;
    std::optional<double> m_retryAfter;
    int m_status = 0;
    QString m_text;
};

} // namespace obrel
