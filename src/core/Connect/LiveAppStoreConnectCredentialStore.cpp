/*
 * Saves, reads back and removes the App Store Connect key. Saving trims the account fields,
 * derives a fingerprint from the PEM text, which also proves that the key parses, seals the text
 * with the cipher and then queues one database write. Reading goes the other way: the sealed bytes
 * are looked up by account id, opened and decoded strictly as UTF-8. Saving and deleting both run
 * as jobs on the database's queue, while reading asks the database directly.
 */
#include "LiveAppStoreConnectCredentialStore.h"

#include "Connect/AppStoreConnectError.h"
#include "Connect/HexByteStrings.h"
#include "Platform/Crypto.h"
#include "Storage/DatabaseStore.h"

#include <QStringDecoder>

namespace obrel {

namespace {

// A key file the user chose that cannot sign tokens is refused at saving, in
// the settings' own words, rather than when the first request needs it.
AppStoreConnectError unusableKey(const CryptoError &error)
{
    switch (error.errorCase()) {
    case CryptoError::Case::encryptedKey:
        return AppStoreConnectError::invalidCredentials(QStringLiteral("The selected private key is protected by a pass phrase."));
    case CryptoError::Case::unsupportedKey:
        return AppStoreConnectError::invalidCredentials(QStringLiteral("The selected private key is not a P-256 key."));
    // Also catches operationFailed, so callers rethrow that case first; otherwise it would be
    // reported as a bad file.
    default: return AppStoreConnectError::invalidCredentials(QStringLiteral("The selected file is not a PEM private key."));
    }
}

} // namespace

QString LiveAppStoreConnectCredentialStore::fingerprint(QByteArrayView privateKeyPEM)
{
    const QByteArray der = P256SigningKey::fromPem(privateKeyPEM).publicKeyDer();
    // Of the hash's 64 hex digits the first 16 are kept, which cover its first 8 bytes.
    return hexByteStrings(Crypto::sha256(der)).join(QString()).left(16);
}

void LiveAppStoreConnectCredentialStore::checkPrivateKey(QByteArrayView privateKeyPEM)
{
    try {
        // The result is dropped; the call matters for what it throws.
        fingerprint(privateKeyPEM);
    } catch (const CryptoError &error) {
        if (error.errorCase() == CryptoError::Case::operationFailed) {
            throw;
        }
        throw unusableKey(error);
    }
}

QCoro::Task<AppStoreConnectAccount> LiveAppStoreConnectCredentialStore::saveCredentials(
    AppStoreConnectCredentialInput input, Cancellation cancellation)
{
    const QString label = input.label.trimmed();
    const QString issuerID = input.issuerID.trimmed();
    const QString keyID = input.keyID.trimmed();
    if (issuerID.isEmpty() || keyID.isEmpty()) {
        throw AppStoreConnectError::invalidCredentials(QStringLiteral("Issuer ID and Key ID are required."));
    }
    // Not trimmed, unlike the fields above, so that privateKeyPEM can return the text as entered.
    const QByteArray pem = input.privateKeyPEM.toUtf8();
    QString keyFingerprint;
    try {
        keyFingerprint = fingerprint(pem);
    } catch (const CryptoError &error) {
        if (error.errorCase() == CryptoError::Case::operationFailed) {
            throw;
        }
        throw unusableKey(error);
    }
    // Sealing comes before the write is queued, so a failure here leaves the stored account as it
    // was.
    const QByteArray sealed = co_await m_cipher.seal(pem, cancellation);
    const QString filename = input.privateKeyFilename;
    const QString newLabel = label.isEmpty() ? QStringLiteral("App Store Connect") : label;
    const auto toStore = [store = &m_database, shown = input.shown, newLabel, issuerID, keyID, sealed, filename,
                          keyFingerprint] {
        // Read inside the queued job, so the comparison uses the account as it stands at the
        // write.
        const std::optional<AppStoreConnectAccount> stored = shown ? store->currentAccount() : std::nullopt;
        // What the form left as it showed it keeps what is stored now.
        const auto edited = [&](const QString &typed, QString AppStoreConnectAccount::*field) {
            // If the form showed key ID "A" and "B" is stored by now, a typed "A" keeps "B", while
            // a typed "C" replaces it.
            return stored && typed == (*shown).*field ? (*stored).*field : typed;
        };
        return store->saveAccount(edited(newLabel, &AppStoreConnectAccount::label),
                                  edited(issuerID, &AppStoreConnectAccount::issuerID),
                                  edited(keyID, &AppStoreConnectAccount::keyID), sealed, filename, keyFingerprint);
    };
    co_return co_await m_database.queued(
        toStore, cancellation, WriteOwner::userChange(QStringLiteral("the App Store Connect key")));
}

QCoro::Task<QString> LiveAppStoreConnectCredentialStore::privateKeyPEM(QUuid accountID, Cancellation cancellation)
{
    const std::optional<QByteArray> sealed = m_database.encryptedPrivateKey(accountID);
    // A missing entry and an empty one end in the same error, before the cipher is called.
    if (!sealed || sealed->isEmpty()) {
        throw AppStoreConnectError::privateKeyUnavailable();
    }
    const QByteArray bytes = co_await m_cipher.open(*sealed, cancellation);
    // Byte for byte: a byte-order mark stays, invalid UTF-8 is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // Decoding happens on conversion to QString, so the type must be spelled out: with auto,
    // hasError would be asked too early.
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw AppStoreConnectError::privateKeyUnavailable();
    }
    co_return text;
}

QCoro::Task<void> LiveAppStoreConnectCredentialStore::deleteCredentials(QUuid accountID, Cancellation cancellation)
{
    // The job copies the id but holds only a pointer to the database, which must outlive it.
    const auto toStore = [store = &m_database, accountID] { store->deleteAccount(accountID); };
    co_await m_database.queued(toStore, cancellation,
                               WriteOwner::userChange(QStringLiteral("the removal of the App Store Connect key")));
}

} // namespace obrel
