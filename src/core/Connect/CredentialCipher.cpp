/*
 * Seals and opens private keys under a wrapping key kept in a secret store. The cipher asks its
 * key provider for the key on each call; the provider reads the stored item or, if there is none,
 * creates it. Lookups run one after another, held apart by a busy flag and a signal that wakes the
 * waiters. Sealing lets errors through unchanged, while opening folds all but a cancellation into
 * one error.
 */
#include "CredentialCipher.h"

#include "AppStoreConnectError.h"
#include "Platform/Crypto.h"
#include "Platform/UserFacingError.h"

#include <QTimer>

#include "Platform/SignalWait.h"

namespace obrel {

KeychainCredentialWrappingKeyProvider::KeychainCredentialWrappingKeyProvider(SecretStore &store, QString service,
                                                                             QString account)
    : m_store(store), m_service(std::move(service)), m_account(std::move(account))
{
}

KeychainCredentialWrappingKeyProvider::~KeychainCredentialWrappingKeyProvider()
{
    m_lifetime.cancel();
}

QCoro::Task<QByteArray> KeychainCredentialWrappingKeyProvider::wrappingKey(Cancellation caller)
{
    const Cancellation cancellation = m_lifetime.orWhen(caller);
    // A loop, not a single test: the signal can wake several waiters, the first to resume sets the
    // flag again, and the others have to go back to waiting.
    while (m_busy) {
        co_await SignalWait(&m_gate, &detail::WrappingKeyGate::opened, cancellation);
    }
    m_busy = true;
    std::exception_ptr failure;
    QByteArray key;
    try {
        key = co_await readOrCreate(cancellation);
    } catch (...) {
        // Kept for later so that a failed lookup also clears the flag and wakes the next waiter;
        // otherwise later callers would wait forever.
        failure = std::current_exception();
    }
    m_busy = false;
    // Wake the next waiter from the event loop, not from inside this frame.
    QTimer::singleShot(0, &m_gate, &detail::WrappingKeyGate::opened);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return key;
}

QCoro::Task<QByteArray> KeychainCredentialWrappingKeyProvider::readOrCreate(Cancellation cancellation)
{
    std::optional<QByteArray> stored;
    try {
        stored = co_await m_store.read(m_service, m_account, cancellation);
    } catch (const SecretStoreError &error) {
        throw AppStoreConnectError::keyringUnavailable(error.status());
    }
    if (stored) {
        // Used whatever its length: a wrong one fails in sealing or opening.
        co_return *stored;
    }
    // Handed out only after the store has accepted it, so nothing gets sealed under a key that was
    // never saved.
    const QByteArray key = Crypto::randomBytes(32);
    try {
        co_await m_store.add(m_service, m_account, key, cancellation);
    } catch (const SecretStoreError &error) {
        // Another process made the item in between: the keyring works.
        if (error.status() == SecretStoreError::duplicateItem) {
            throw AppStoreConnectError::privateKeyUnavailable();
        }
        throw AppStoreConnectError::keyringUnavailable(error.status());
    }
    co_return key;
}

QCoro::Task<QByteArray> CredentialCipher::seal(QByteArray plaintext, Cancellation cancellation)
{
    const QByteArray key = co_await m_keyProvider.wrappingKey(cancellation);
    co_return Crypto::sealAesGcm(key, plaintext);
}

QCoro::Task<QByteArray> CredentialCipher::open(QByteArray box, Cancellation cancellation)
{
    // A box needs at least 12 + 16 = 28 bytes, which is an empty plaintext. Testing this first
    // means a short box never reads the store or creates a key.
    if (box.size() < Crypto::gcmNonceLength + Crypto::gcmTagLength) {
        throw AppStoreConnectError::privateKeyUnavailable();
    }
    QByteArray key;
    try {
        key = co_await m_keyProvider.wrappingKey(cancellation);
    } catch (const CancelledError &) {
        // Must come before the catch-all, which would report a cancellation as a missing key.
        throw;
    } catch (...) {
        throw AppStoreConnectError::privateKeyUnavailable();
    }
    try {
        co_return Crypto::openAesGcm(key, box);
    } catch (const CryptoError &) {
        throw AppStoreConnectError::privateKeyUnavailable();
    }
}

} // namespace obrel
