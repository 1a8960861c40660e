#include "KeychainOpenAICredentialStore.h"

#include "Generation/OpenAIServiceError.h"
#include "Generation/UserPerceivedText.h"
#include "Model/JsonText.h"

#include <QStringConverter>

#include <coroutine>
#include <deque>

namespace obrel {

// A first-come, first-served turn for the store's operations. The next
// waiter is resumed from the event loop, never inside the releasing frame.
class KeychainOpenAICredentialStore::Queue {
public:
    struct Awaiter {
        Queue *queue;
        bool await_ready() const noexcept
        {
            if (!queue->m_busy) {
                queue->m_busy = true;
                return true;
            }
            return false;
        }
        void await_suspend(std::coroutine_handle<> waiter) { queue->m_waiters.push_back(waiter); }
        void await_resume() const noexcept {}
    };

    Awaiter acquire() { return Awaiter{this}; }

    void release()
    {
        if (m_waiters.empty()) {
            m_busy = false;
            return;
        }
        // The turn passes straight to the next waiter; m_busy stays set.
        const std::coroutine_handle<> next = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(&m_context, [next] { next.resume(); }, Qt::QueuedConnection);
    }

private:
    QObject m_context;
    bool m_busy = false;
    std::deque<std::coroutine_handle<>> m_waiters;
};

class KeychainOpenAICredentialStore::Turn {
public:
    explicit Turn(Queue &queue) : m_queue(queue) {}
    ~Turn() { m_queue.release(); }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    Queue &m_queue;
};

KeychainOpenAICredentialStore::KeychainOpenAICredentialStore(SecretStore &secrets,
                                                             std::optional<QString> bundleIdentifier, Clock &clock)
    : m_secrets(secrets), m_clock(clock),
      m_service(bundleIdentifier ? *bundleIdentifier + QStringLiteral(".openai")
                                 : QStringLiteral("com.tesmora.obrel.openai")),
      m_keyAccount(QString::fromLatin1(keyAccountName)), m_settingsAccount(QString::fromLatin1(settingsAccountName)),
      m_queue(std::make_unique<Queue>())
{
}

KeychainOpenAICredentialStore::~KeychainOpenAICredentialStore() = default;

QCoro::Task<std::optional<QByteArray>> KeychainOpenAICredentialStore::readItem(QString account)
{
    try {
        co_return co_await m_secrets.read(m_service, account);
    } catch (const SecretStoreError &error) {
        throw OpenAIServiceError::keychain(error.status());
    }
}

QCoro::Task<void> KeychainOpenAICredentialStore::writeItem(QByteArray data, QString account)
{
    // Update first, so an existing item keeps its protection; add only when missing.
    int status = 0;
    try {
        co_await m_secrets.update(m_service, account, data);
        co_return;
    } catch (const SecretStoreError &error) {
        status = error.status();
    }
    if (status != SecretStoreError::itemNotFound) {
        throw OpenAIServiceError::keychain(status);
    }
    try {
        co_await m_secrets.add(m_service, account, data);
    } catch (const SecretStoreError &error) {
        throw OpenAIServiceError::keychain(error.status());
    }
}

QCoro::Task<void> KeychainOpenAICredentialStore::deleteItem(QString account, QString service)
{
    try {
        // Deleting what is not there counts as done.
        co_await m_secrets.remove(service, account);
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStoreError::itemNotFound) {
            throw OpenAIServiceError::keychain(error.status());
        }
    }
}

QCoro::Task<std::optional<QString>> KeychainOpenAICredentialStore::readKey()
{
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    const std::optional<QByteArray> data = co_await readItem(m_keyAccount);
    if (!data) {
        co_return std::nullopt;
    }
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString key = decoder(*data);
    if (decoder.hasError()) {
        co_return std::nullopt;
    }
    co_return key;
}

QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::readConnection()
{
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    const std::optional<QByteArray> data = co_await readItem(m_settingsAccount);
    if (!data) {
        co_return std::nullopt;
    }
    co_return json::decode<OpenAIConnection>(*data);
}

QCoro::Task<OpenAIConnection> KeychainOpenAICredentialStore::saveKey(QString key, OpenAIModel model)
{
    // The format is checked before anything is written.
    const QString trimmed = trimmedWhiteSpaceAndLineBreaks(key);
    if (trimmed.isEmpty()) {
        throw OpenAIServiceError::missingKey();
    }
    if (userPerceivedLength(trimmed) < 8) {
        throw OpenAIServiceError::invalidCredentialFormat();
    }
    for (const char32_t codePoint : trimmed.toUcs4()) {
        if (isWhiteSpaceOrLineBreak(codePoint)) {
            throw OpenAIServiceError::invalidCredentialFormat();
        }
    }
    const OpenAIConnection connection{std::move(model), lastUserPerceivedCharacters(trimmed, 4), std::nullopt};
    const QByteArray settings = json::write(connection.toJson());

    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    co_await writeItem(trimmed.toUtf8(), m_keyAccount);
    co_await writeItem(settings, m_settingsAccount);
    co_return connection;
}

QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::updateModel(OpenAIModel model)
{
    return change(Change::model, std::move(model));
}

QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::markVerified()
{
    return change(Change::verified, OpenAIModel());
}

QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::change(Change what, OpenAIModel model)
{
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    const std::optional<QByteArray> data = co_await readItem(m_settingsAccount);
    if (!data) {
        co_return std::nullopt;
    }
    OpenAIConnection connection = json::decode<OpenAIConnection>(*data);
    if (what == Change::model) {
        connection.model = std::move(model);
    } else {
        connection.lastVerifiedAt = m_clock.now();
    }
    co_await writeItem(json::write(connection.toJson()), m_settingsAccount);
    co_return connection;
}

QCoro::Task<void> KeychainOpenAICredentialStore::deleteCredentials()
{
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    co_await deleteItem(m_keyAccount, m_service);
    co_await deleteItem(m_settingsAccount, m_service);
    const QString legacy = QString::fromLatin1(legacyService);
    for (const QString &account : {m_keyAccount, m_settingsAccount}) {
        try {
            co_await deleteItem(account, legacy);
        } catch (const OpenAIServiceError &) {
            // The earlier product's items are removed on a best-effort basis.
        }
    }
}

} // namespace obrel
