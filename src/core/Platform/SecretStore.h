#pragma once

#include "Cancellation.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <utility>
#include <memory>

namespace obrel {

// A failed secret-store call. `status()` follows the Keychain's status codes:
// -25300 no such item, -25299 duplicate item, -25308 interaction not allowed,
// other values for other failures.
class SecretStoreError : public std::exception {
public:
    static constexpr int itemNotFound = -25300;
    static constexpr int duplicateItem = -25299;
    static constexpr int interactionNotAllowed = -25308;
    static constexpr int failure = -25293;

    explicit SecretStoreError(int status, QString detail = {});
    int status() const { return m_status; }
    QString detail() const { return m_detail; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    int m_status;
    QString m_detail;
    QByteArray m_what;
};

namespace detail {
// Answers the reads an in-memory store holds.
class HeldReads : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void released();
};
} // namespace detail

// Generic-password items addressed by service and account; never asks the user.
// A call whose `cancellation` ends it while the secret service has not yet
// answered throws CancelledError at once (a write may still be carried out).
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The item's data, or no value when there is no such item; other failures throw.
    virtual QCoro::Task<std::optional<QByteArray>> read(QString service, QString account,
                                                        Cancellation cancellation = {}) = 0;
    // Adds a new item; throws SecretStoreError(duplicateItem) when it exists.
    virtual QCoro::Task<void> add(QString service, QString account, QByteArray data,
                                  Cancellation cancellation = {}) = 0;
    // Replaces an item's data; throws SecretStoreError(itemNotFound) when missing.
    virtual QCoro::Task<void> update(QString service, QString account, QByteArray data,
                                     Cancellation cancellation = {}) = 0;
    // Deletes an item; false when there was none.
    virtual QCoro::Task<bool> remove(QString service, QString account, Cancellation cancellation = {}) = 0;
};

// In-process store for tests and for runs without a secret service. Can be
// told to fail the next calls with a given status, or to leave reads
// unanswered, as a locked or silent secret service does, until released
// or cancelled.
class InMemorySecretStore final : public SecretStore {
public:
    ~InMemorySecretStore() override;

    QCoro::Task<std::optional<QByteArray>> read(QString service, QString account,
                                                Cancellation cancellation = {}) override;
    QCoro::Task<void> add(QString service, QString account, QByteArray data, Cancellation cancellation = {}) override;
    QCoro::Task<void> update(QString service, QString account, QByteArray data,
                             Cancellation cancellation = {}) override;
    QCoro::Task<bool> remove(QString service, QString account, Cancellation cancellation = {}) override;

    // The next `count` calls throw SecretStoreError(status).
    void failNext(int status, int count = 1)
    {
        m_failStatus = status;
        m_failCount = count;
    }
    // Reads wait from now on; releaseReads() answers them, from the event loop
    // (a test releases them before its end).
    void holdReads() { m_holdingReads = true; }
    void releaseReads();
    // How many reads wait for releaseReads().
    qsizetype heldReads() const { return m_heldCount; }
    const QHash<std::pair<QString, QString>, QByteArray> &items() const { return m_items; }
    void setItem(const QString &service, const QString &account, const QByteArray &data)
    {
        m_items.insert({service, account}, data);
    }

private:
    void maybeFail();

    bool m_holdingReads = false;
    std::unique_ptr<detail::HeldReads> m_held = std::make_unique<detail::HeldReads>();
    qsizetype m_heldCount = 0;

    QHash<std::pair<QString, QString>, QByteArray> m_items;
    int m_failStatus = 0;
    int m_failCount = 0;
};

} // namespace obrel
