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
    virtual QCoro::Task<QByteArray> wrappingKey(Cancellation cancellation = {}) = 0;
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

    ~KeychainCredentialWrappingKeyProvider() override;
    KeychainCredentialWrappingKeyProvider(const KeychainCredentialWrappingKeyProvider &) = delete;
    KeychainCredentialWrappingKeyProvider &operator=(const KeychainCredentialWrappingKeyProvider &) = delete;

    QCoro::Task<QByteArray> wrappingKey(Cancellation cancellation = {}) override;

    QString service() const { return m_service; }
    QString account() const { return m_account; }

private:
    QCoro::Task<QByteArray> readOrCreate(Cancellation cancellation);

    SecretStore &m_store;
    QString m_service;
    QString m_account;
    // One lookup at a time, so two first uses cannot both create the item.
    bool m_busy = false;
    detail::WrappingKeyGate m_gate;
    // Cancelled when the provider ends: its waits end with it.
    Cancellation m_lifetime;
};

// AES-256-GCM sealing of private keys under the wrapping key, as combined
// boxes: nonce(12) ‖ ciphertext ‖ tag(16).
class CredentialCipher {
public:
    explicit CredentialCipher(CredentialWrappingKeyProviding &keyProvider) : m_keyProvider(keyProvider) {}

    // Fails with the key provider's error, or the library's (CryptoError).
    QCoro::Task<QByteArray> seal(QByteArray plaintext, Cancellation cancellation = {});
    // Every failure but a cancellation is AppStoreConnectError::privateKeyUnavailable.
    QCoro::Task<QByteArray> open(QByteArray box, Cancellation cancellation = {});

private:
    CredentialWrappingKeyProviding &m_keyProvider;
};

} // namespace obrel
