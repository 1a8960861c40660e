#include "SecretStore.h"

#include <QTimer>

namespace obrel {

SecretStoreError::SecretStoreError(int status, QString detail)
    : m_status(status), m_detail(std::move(detail)),
      m_what(QStringLiteral("secret store status %1%2")
                 .arg(status)
                 .arg(m_detail.isEmpty() ? QString() : QStringLiteral(": ") + m_detail)
                 .toUtf8())
{
}

void InMemorySecretStore::maybeFail()
{
    if (m_failCount > 0) {
        --m_failCount;
        throw SecretStoreError(m_failStatus);
    }
}

struct InMemorySecretStore::HeldRead {
    InMemorySecretStore *store;
    bool await_ready() const noexcept { return !store->m_holdingReads; }
    void await_suspend(std::coroutine_handle<> reader) { store->m_heldReads.push_back(reader); }
    void await_resume() const noexcept {}
};

void InMemorySecretStore::releaseReads()
{
    m_holdingReads = false;
    for (std::coroutine_handle<> reader : std::exchange(m_heldReads, {})) {
        QTimer::singleShot(0, [reader] { reader.resume(); });
    }
}

QCoro::Task<std::optional<QByteArray>> InMemorySecretStore::read(QString service, QString account)
{
    co_await HeldRead{this};
    maybeFail();
    const auto it = m_items.constFind({service, account});
    if (it == m_items.constEnd()) {
        co_return std::nullopt;
    }
    co_return *it;
}

QCoro::Task<void> InMemorySecretStore::add(QString service, QString account, QByteArray data)
{
    maybeFail();
    if (m_items.contains({service, account})) {
        throw SecretStoreError(SecretStoreError::duplicateItem);
    }
    m_items.insert({service, account}, data);
    co_return;
}

QCoro::Task<void> InMemorySecretStore::update(QString service, QString account, QByteArray data)
{
    maybeFail();
    if (!m_items.contains({service, account})) {
        throw SecretStoreError(SecretStoreError::itemNotFound);
    }
    m_items.insert({service, account}, data);
    co_return;
}

QCoro::Task<bool> InMemorySecretStore::remove(QString service, QString account)
{
    maybeFail();
    co_return m_items.remove({service, account}) > 0;
}

} // namespace obrel
