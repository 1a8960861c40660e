#pragma once

#include "SecretStore.h"

namespace obrel {

// The system's secret service (Keychain on macOS, Secret Service on Linux,
// Credential Manager on Windows) through QtKeychain. QtKeychain's plain-text
// fallback is never used: without a secret service every call fails.
class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account,
                                                Cancellation cancellation = {}) override;
    QCoro::Task<void> add(QString service, QString account, QByteArray data, Cancellation cancellation = {}) override;
    QCoro::Task<void> update(QString service, QString account, QByteArray data,
                             Cancellation cancellation = {}) override;
    QCoro::Task<bool> remove(QString service, QString account, Cancellation cancellation = {}) override;
};

} // namespace obrel
