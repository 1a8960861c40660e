/*
 * Stores an API key and its settings as two items of a secret store and lets one operation at a
 * time reach them. Each public operation joins its caller's cancellation with the store's
 * lifetime, awaits a turn from the queue, holds it in a Turn until its coroutine body ends, and
 * goes through readItem, writeItem or deleteItem, which turn secret-store errors into
 * OpenAIServiceError. The two settings edits share one read-modify-write in change. Destroying the
 * store ends the queue first, while the members that resumed operations use still exist.
 */
#include "KeychainOpenAICredentialStore.h"

#include "Generation/OpenAIServiceError.h"
#include "Generation/UserPerceivedText.h"
#include "Model/JsonText.h"

#include <QStringConverter>

#include <coroutine>
#include <deque>
#include <utility>

namespace obrel {

// A first-come, first-served turn for the store's operations. The next
// waiter is resumed from the event loop, never inside the releasing frame.
// Ended with the store: every waiter then resumes at once with
// CancelledError, while the store still lives.
class KeychainOpenAICredentialStore::Queue {
public:
    struct Awaiter {
        Queue *queue;
        // Ready means no suspension: either the idle queue is claimed here by setting m_busy, or
        // the queue has ended and await_resume throws at once.
        bool await_ready() const
        {
            if (queue->m_ended) {
                return true;
            }
            if (!queue->m_busy) {
                queue->m_busy = true;
                return true;
            }
            return false;
        }
        // Reached only while another operation holds the turn or is about to receive it, so a
        // later release or end will find this handle.
        void await_suspend(std::coroutine_handle<> waiter) { queue->m_waiters.push_back(waiter); }
        void await_resume() const
        {
            if (queue->m_ended) {
                throw CancelledError();
            }
        }
    };

    Awaiter acquire() { return Awaiter{this}; }

    // Called from Turn's destructor. After the end it posts nothing, because end resumes the
    // remaining waiters itself.
    void release()
    {
        if (m_waiters.empty() || m_ended) {
            m_busy = false;
            return;
        }
        // The turn passes straight to the next waiter; m_busy stays set.
        m_passed = m_waiters.front();
        m_waiters.pop_front();
        QMetaObject::invokeMethod(
            &m_context,
            [this, next = m_passed] {
                // The handle no longer matches if end has already taken and resumed this waiter;
                // resuming it a second time would be undefined behaviour.
                if (m_passed == next) {
                    // Cleared before resuming: the resumed operation may finish inside resume()
                    // and pass the turn on, and clearing afterwards would wipe out that next
                    // waiter.
                    m_passed = {};
                    next.resume();
                }
            },
            Qt::QueuedConnection);
    }

    // Ends the running operation through `lifetime`, then every waiter.
    void end(const Cancellation &lifetime)
    {
        // Set before the cancel, since cancelling may unwind the running operation right here, and
        // its release must then not pass the turn to a waiter.
        m_ended = true;
        lifetime.cancel();
        // Moved out first, so nothing a resumed waiter does can change the list being walked.
        std::deque<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
        if (m_passed) {
            // A waiter that was given the turn but not yet resumed was ahead of the rest, so it
            // goes to the front.
            waiters.push_front(std::exchange(m_passed, {}));
        }
        // await_resume throws in each of these, before a Turn is built, so none of them releases a
        // turn it never had.
        for (const std::coroutine_handle<> waiter : waiters) {
            waiter.resume();
        }
    }

private:
    // Target of the queued resume calls; Qt drops calls still pending for it when it is destroyed.
    QObject m_context;
    // Stays true while the turn travels from one operation to the next, so a newcomer cannot slip
    // in ahead of the waiter.
    bool m_busy = false;
    bool m_ended = false;
    std::deque<std::coroutine_handle<>> m_waiters;
    // Given the turn, to be resumed from the event loop.
    std::coroutine_handle<> m_passed;
};

// Gives the turn back on every way out of a scope, including exceptions. Build it directly after
// acquire() has returned: earlier it would release a turn not yet held, and a throw in between
// would keep the queue busy for good.
class KeychainOpenAICredentialStore::Turn {
public:
    explicit Turn(Queue &queue) : m_queue(queue) {}
    ~Turn() { m_queue.release(); }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    Queue &m_queue;
};

// The secret store and the clock are kept by reference and must outlive this object.
KeychainOpenAICredentialStore::KeychainOpenAICredentialStore(SecretStore &secrets,
                                                             std::optional<QString> bundleIdentifier, Clock &clock)
    : m_secrets(secrets), m_clock(clock),
      m_service(bundleIdentifier ? *bundleIdentifier + QStringLiteral(".openai")
                                 : QStringLiteral("com.tesmora.obrel.openai")),
      m_keyAccount(QString::fromLatin1(keyAccountName)), m_settingsAccount(QString::fromLatin1(settingsAccountName)),
      m_queue(std::make_unique<Queue>())
{
}

KeychainOpenAICredentialStore::~KeychainOpenAICredentialStore()
{
    m_queue->end(m_lifetime);
}

QCoro::Task<std::optional<QByteArray>> KeychainOpenAICredentialStore::readItem(QString account, Cancellation cancellation)
{
    try {
        co_return co_await m_secrets.read(m_service, account, cancellation);
    } catch (const SecretStoreError &error) {
        throw OpenAIServiceError::keychain(error.status());
    }
}

QCoro::Task<void> KeychainOpenAICredentialStore::writeItem(QByteArray data, QString account, Cancellation cancellation)
{
    // Update first, so an existing item keeps its protection; add only when missing.
    int status = 0;
    try {
        co_await m_secrets.update(m_service, account, data, cancellation);
        co_return;
    } catch (const SecretStoreError &error) {
        // Only noted here, because C++ does not allow co_await inside a catch handler; the add has
        // to follow after the block.
        status = error.status();
    }
    if (status != SecretStoreError::itemNotFound) {
        throw OpenAIServiceError::keychain(status);
    }
    try {
        co_await m_secrets.add(m_service, account, data, cancellation);
    } catch (const SecretStoreError &error) {
        throw OpenAIServiceError::keychain(error.status());
    }
}

// Takes the service as an argument, unlike the other two helpers, because deleteCredentials also
// clears the legacy service.
QCoro::Task<void> KeychainOpenAICredentialStore::deleteItem(QString account, QString service, Cancellation cancellation)
{
    try {
        // Deleting what is not there counts as done.
        co_await m_secrets.remove(service, account, cancellation);
    } catch (const SecretStoreError &error) {
        if (error.status() != SecretStoreError::itemNotFound) {
            throw OpenAIServiceError::keychain(error.status());
        }
    }
}

QCoro::Task<std::optional<QString>> KeychainOpenAICredentialStore::readKey(Cancellation caller)
{
    const Cancellation cancellation = m_lifetime.orWhen(caller);
    // acquire() takes no cancellation, so a caller's cancel has no effect in the queue; it counts
    // from the store call onwards.
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    const std::optional<QByteArray> data = co_await readItem(m_keyAccount, cancellation);
    if (!data) {
        co_return std::nullopt;
    }
    // Stateless makes a sequence cut off at the end an error instead of leaving it pending for
    // more input, and ConvertInitialBom keeps a leading byte order mark in the text.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    // The decoder converts lazily, on assignment to QString, so hasError() means something only
    // after this line. Bytes that are not valid UTF-8 read as no key.
    QString key = decoder(*data);
    if (decoder.hasError()) {
        co_return std::nullopt;
    }
    co_return key;
}

QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::readConnection(Cancellation caller)
{
    const Cancellation cancellation = m_lifetime.orWhen(caller);
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    const std::optional<QByteArray> data = co_await readItem(m_settingsAccount, cancellation);
    if (!data) {
        co_return std::nullopt;
    }
    co_return json::decode<OpenAIConnection>(*data);
}

QCoro::Task<OpenAIConnection> KeychainOpenAICredentialStore::saveKey(QString key, OpenAIModel model, Cancellation caller)
{
    // The format is checked before anything is written.
    const QString trimmed = trimmedWhiteSpaceAndLineBreaks(key);
    if (trimmed.isEmpty()) {
        throw OpenAIServiceError::missingKey();
    }
    // Counted after trimming: seven characters are refused, eight pass.
    if (userPerceivedLength(trimmed) < 8) {
        throw OpenAIServiceError::invalidCredentialFormat();
    }
    // Trimming cleared the ends, so this finds inner gaps: "sk-ab cdef" has ten characters and
    // passes the length check but fails here.
    for (const char32_t codePoint : trimmed.toUcs4()) {
        if (isWhiteSpaceOrLineBreak(codePoint)) {
            throw OpenAIServiceError::invalidCredentialFormat();
        }
    }
    // The settings get only the key's tail, "1234" for "sk-test1234"; they replace the previous
    // settings as a whole.
    const OpenAIConnection connection{std::move(model), lastUserPerceivedCharacters(trimmed, 4), std::nullopt};
    const QByteArray settings = json::write(connection.toJson());

    const Cancellation cancellation = m_lifetime.orWhen(caller);
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    // Both writes share one turn, so no other operation of this store runs between the new key and
    // its settings.
    co_await writeItem(trimmed.toUtf8(), m_keyAccount, cancellation);
    co_await writeItem(settings, m_settingsAccount, cancellation);
    co_return connection;
}

QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::updateModel(OpenAIModel model, Cancellation cancellation)
{
    return change(Change::model, std::move(model), std::move(cancellation));
}

QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::markVerified(Cancellation cancellation)
{
    // The empty model is a filler that change ignores for this case.
    return change(Change::verified, OpenAIModel(), std::move(cancellation));
}

// Reads, edits and writes the settings within a single turn. Without saved settings it returns
// nothing and writes nothing, so neither caller can create the item.
QCoro::Task<std::optional<OpenAIConnection>> KeychainOpenAICredentialStore::change(Change what, OpenAIModel model, Cancellation caller)
{
    const Cancellation cancellation = m_lifetime.orWhen(caller);
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    const std::optional<QByteArray> data = co_await readItem(m_settingsAccount, cancellation);
    if (!data) {
        co_return std::nullopt;
    }
    OpenAIConnection connection = json::decode<OpenAIConnection>(*data);
    if (what == Change::model) {
        // The other fields, lastVerifiedAt among them, stay as they were read.
        connection.model = std::move(model);
    } else {
        connection.lastVerifiedAt = m_clock.now();
    }
    co_await writeItem(json::write(connection.toJson()), m_settingsAccount, cancellation);
    co_return connection;
}

QCoro::Task<void> KeychainOpenAICredentialStore::deleteCredentials(Cancellation caller)
{
    const Cancellation cancellation = m_lifetime.orWhen(caller);
    co_await m_queue->acquire();
    const Turn turn(*m_queue);
    // A failure in these two deletes reaches the caller and skips the rest; the key goes first.
    co_await deleteItem(m_keyAccount, m_service, cancellation);
    co_await deleteItem(m_settingsAccount, m_service, cancellation);
    const QString legacy = QString::fromLatin1(legacyService);
    for (const QString &account : {m_keyAccount, m_settingsAccount}) {
        // The try sits inside the loop, so a failure on one account does not keep the other from
        // being tried.
        try {
            co_await deleteItem(account, legacy, cancellation);
        } catch (const OpenAIServiceError &) {
            // The earlier product's items are removed on a best-effort basis.
        }
    }
}

} // namespace obrel
