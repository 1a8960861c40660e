#pragma once

#include "UserFacingError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace obrel {

// A failure of the cryptographic layer: a key that cannot be used, or an
// operation that the library refused.
class CryptoError : public UserFacingError {
public:
    enum class Case {
        notPrivateKey,      // no PEM private key in the text
        encryptedKey,       // a private key protected by a pass phrase
        unsupportedKey,     // a private key of another type or curve than P-256
        invalidKeyLength,   // a symmetric key that is not 256 bits long
        authenticationFailed,  // a sealed box that was altered or sealed under another key
        operationFailed,    // the library failed
    };

    CryptoError(Case errorCase, QString detail = {});
    Case errorCase() const { return m_case; }
    QString message() const override;

private:
    Case m_case;
    QString m_detail;
};

// An ECDSA P-256 private key read from PEM text (PKCS #8 or SEC 1).
class P256SigningKey {
public:
    // Refuses at once, without asking for a pass phrase, a text that holds no
    // private key, an encrypted key, or a key of another type or curve.
    static P256SigningKey fromPem(QByteArrayView pemText);

    // The public key as DER SubjectPublicKeyInfo, with the point uncompressed.
    QByteArray publicKeyDer() const;
    // ES256: ECDSA over SHA-256 of `message`, as raw r ‖ s (32 bytes each).
    QByteArray signEs256(QByteArrayView message) const;

private:
    explicit P256SigningKey(std::shared_ptr<EVP_PKEY> key) : m_key(std::move(key)) {}
    std::shared_ptr<EVP_PKEY> m_key;
};

class Crypto {
public:
    static constexpr int gcmNonceLength = 12;
    static constexpr int gcmTagLength = 16;

    static QByteArray sha256(QByteArrayView data);
    // Bytes from the system's secure random generator.
    static QByteArray randomBytes(int count);
    // AES-256-GCM under a 32-byte key with a fresh random nonce and no
    // additional data; returns nonce(12) ‖ ciphertext ‖ tag(16).
    static QByteArray sealAesGcm(QByteArrayView key, QByteArrayView plaintext);
    // Opens a combined box made by sealAesGcm; throws CryptoError when the box
    // is too short, altered, or sealed under another key.
    static QByteArray openAesGcm(QByteArrayView key, QByteArrayView box);
};

} // namespace obrel
