#pragma once

#include "Generation/OpenAICredentialStoring.h"
#include "Platform/Clock.h"
#include "Platform/SecretStore.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <optional>

namespace obrel {

// Keeps the OpenAI key and the saved generator settings in two secret-store
// items under one service; the only code that touches them. Failures are
// OpenAIServiceError, except JSON errors of the settings item, which pass
// through unchanged.
class KeychainOpenAICredentialStore final : public OpenAICredentialStoring {
public:
    static constexpr const char *keyAccountName = "shared-api-key";
    static constexpr const char *settingsAccountName = "shared-settings";
    // Where the earlier product kept the same two accounts; only ever deleted.
    static constexpr const char *legacyService = "com.tesmora.quorvane.openai";

    // `bundleIdentifier` names the service (identifier + ".openai"); without
    // one the service is "com.tesmora.obrel.openai".
    KeychainOpenAICredentialStore(SecretStore &secrets, std::optional<QString> bundleIdentifier,
                                  Clock &clock = SystemClock::shared());
    ~KeychainOpenAICredentialStore() override;

    const QString &service() const { return m_service; }
    const QString &keyAccount() const { return m_keyAccount; }
    const QString &settingsAccount() const { return m_settingsAccount; }

    QCoro::Task<std::optional<QString>> readKey(Cancellation cancellation = {}) override;
    QCoro::Task<std::optional<OpenAIConnection>> readConnection(Cancellation cancellation = {}) override;
    QCoro::Task<OpenAIConnection> saveKey(QString key, OpenAIModel model, Cancellation cancellation = {}) override;
    QCoro::Task<std::optional<OpenAIConnection>> updateModel(OpenAIModel model,
                                                             Cancellation cancellation = {}) override;
    QCoro::Task<std::optional<OpenAIConnection>> markVerified(Cancellation cancellation = {}) override;
    QCoro::Task<void> deleteCredentials(Cancellation cancellation = {}) override;

private:
    class Turn;
    enum class Change { model, verified };

    QCoro::Task<std::optional<OpenAIConnection>> change(Change what, OpenAIModel model, Cancellation cancellation);
    QCoro::Task<std::optional<QByteArray>> readItem(QString account, Cancellation cancellation);
    QCoro::Task<void> writeItem(QByteArray data, QString account, Cancellation cancellation);
    QCoro::Task<void> deleteItem(QString account, QString service, Cancellation cancellation);

    SecretStore &m_secrets;
    Clock &m_clock;
    QString m_service;
    QString m_keyAccount;
    QString m_settingsAccount;
    // Operations run one at a time, as if the secret-store calls were
    // synchronous: a read-modify-write of the settings never interleaves.
    class Queue;
    std::unique_ptr<Queue> m_queue;
    // Cancelled when the store ends: every wait of its operations ends with
    // it, so none resumes into the store after it is gone.
    Cancellation m_lifetime;
};

} // namespace obrel
