#pragma once

#include "Connect/AppStoreConnectCredentialStoring.h"
#include "Connect/CredentialCipher.h"

namespace obrel {

class DatabaseStore;

// Keeps the Team API key in the database with its private key sealed by the
// cipher; the sealed box is the UTF-8 key text exactly as entered.
class LiveAppStoreConnectCredentialStore final : public AppStoreConnectCredentialStoring {
public:
    LiveAppStoreConnectCredentialStore(DatabaseStore &database, CredentialCipher &cipher)
        : m_database(database), m_cipher(cipher)
    {
    }

    // Refuses, before anything is written, an empty issuer ID or key ID and a
    // key text that is not an unencrypted P-256 private key.
    QCoro::Task<AppStoreConnectAccount> saveCredentials(AppStoreConnectCredentialInput input,
                                                        Cancellation cancellation = {}) override;
    QCoro::Task<QString> privateKeyPEM(QUuid accountID, Cancellation cancellation = {}) override;
    QCoro::Task<void> deleteCredentials(QUuid accountID, Cancellation cancellation = {}) override;

    // The first 16 hex digits of the SHA-256 of the key's public key (DER).
    static QString fingerprint(QByteArrayView privateKeyPEM);
    // Throws what saving `privateKeyPEM` would say of a key that cannot sign
    // tokens (invalid credentials naming what is wrong with it).
    static void checkPrivateKey(QByteArrayView privateKeyPEM);

private:
    DatabaseStore &m_database;
    CredentialCipher &m_cipher;
};

} // namespace obrel
