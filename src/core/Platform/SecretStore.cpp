/*
 * Builds the text of secret-store errors and implements the in-memory store over a hash keyed by
 * service and account. Each operation passes through maybeFail() before it touches the items, so
 * an injected failure leaves them unchanged. Reads can also be parked on a signal until released
 * or cancelled.
 */
#include "SecretStore.h"

#include "SignalWait.h"

#include <QTimer>

namespace obrel {

// Without a detail, what() reads "secret store status -25299"; with one, a colon and the detail
// follow.
SecretStoreError::SecretStoreError(int status, QString detail)
    : m_status(status), m_detail(std::move(detail)),
      m_what(QStringLiteral("secret store status %1%2")
                 .arg(status)
                 .arg(m_detail.isEmpty() ? QString() : QStringLiteral(": ") + m_detail)
                 .toUtf8())
{
}

// Each call uses up one planned failure: after failNext(status, 2) two calls throw and the third
// proceeds.
void InMemorySecretStore::maybeFail()
{
    if (m_failCount > 0) {
        --m_failCount;
        throw SecretStoreError(m_failStatus);
    }
}

InMemorySecretStore::~InMemorySecretStore() = default;

void InMemorySecretStore::releaseReads()
{
    // Cleared first, so new reads pass straight through; one emission then resumes all that wait.
    m_holdingReads = false;
    QTimer::singleShot(0, m_held.get(), &detail::HeldReads::released);
}

QCoro::Task<std::optional<QByteArray>> InMemorySecretStore::read(QString service, QString account,
                                                                 Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    if (m_holdingReads) {
        ++m_heldCount;
        detail::HeldReads *held = m_held.get();
        try {
            co_await SignalWait(held, &detail::HeldReads::released, cancellation);
        } catch (...) {
            // A cancelled wait must lower the count too, or heldReads() would stay too high.
            --m_heldCount;
            throw;
        }
        --m_heldCount;
    }
    // Tested after the wait, so a read cancelled while held uses up no planned failure.
    maybeFail();
    const auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd()) {
        co_return std::nullopt;
    }
    co_return *it;
}

QCoro::Task<void> InMemorySecretStore::add(QString service, QString account, QByteArray data, Cancellation)
{
    maybeFail();
    if (m_items.contains({service, account})) {
        throw SecretStoreError(SecretStoreError::duplicateItem);
    }
    m_items.insert({service, account}, data);
    co_return;
}

QCoro::Task<void> InMemorySecretStore::update(QString service, QString account, QByteArray data, Cancellation)
{
    maybeFail();
    if (!m_items.contains({service, account})) {
        throw SecretStoreError(SecretStoreError::itemNotFound);
    }
    m_items.insert({service, account}, data);
    co_return;
}

QCoro::Task<bool> InMemorySecretStore::remove(QString service, QString account, Cancellation)
{
    maybeFail();
    co_return m_items.remove({service, account}) > 0;
}

} // namespace obrel
