#pragma once

#include "Platform/SecretStore.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace obrel {

// Gives the 256-bit key that seals stored private keys.
class CredentialWrappingKeyProviding {
public:
    virtual ~CredentialWrappingKeyProviding() = default;
    // Fails with AppStoreConnectError::keyringUnavailable when the keyring
    // cannot be read or written; opening turns every failure into
    // privateKeyUnavailable, so this is what saving says.
    virtual QCoro::Task<QByteArray> wrappingKey() = 0;
};

namespace detail {
class WrappingKeyGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void opened();
};
} // namespace detail

// The wrapping key in a secret-store item, made of 32 random bytes by the
// first use that finds the item missing. Never cached: every use reads it.
class KeychainCredentialWrappingKeyProvider final : public CredentialWrappingKeyProviding {
public:
    static constexpr auto defaultService = "com.tesmora.quorvane.credentials";
    static constexpr auto defaultAccount = "kussfr-jwikup-wxg";

    explicit KeychainCredentialWrappingKeyProvider(SecretStore &store,
                                                   QString service = QString::fromLatin1(defaultService),
                                                   QString account = QString::fromLatin1(defaultAccount));

    QCoro::Task<QByteArray> wrappingKey() override;

    QString service() const { return m_service; }
    QString account() const { return m_account; }

private:
    QCoro::Task<QByteArray> readOrCreate();

    SecretStore &m_store;
    QString m_service;
    QString m_account;
    // One lookup at a time, so two first uses cannot both create the item.
    bool m_busy = false;
    detail::WrappingKeyGate m_gate;
};

// AES-256-GCM sealing of private keys under the wrapping key, as combined
// boxes: nonce(12) ‖ ciphertext ‖ tag(16).
class CredentialCipher {
public:
    explicit CredentialCipher(CredentialWrappingKeyProviding &keyProvider) : m_keyProvider(keyProvider) {}

    // Fails with the key provider's error, or the library's (CryptoError).
    QCoro::Task<QByteArray> seal(QByteArray plaintext);
    // Every failure is AppStoreConnectError::privateKeyUnavailable.
    QCoro::Task<QByteArray> open(QByteArray box);

private:
    CredentialWrappingKeyProviding &m_keyProvider;
};

} // namespace obrel
