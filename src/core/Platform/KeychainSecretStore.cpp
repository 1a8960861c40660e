#include "KeychainSecretStore.h"

#include "SignalWait.h"

#include <qt6keychain/keychain.h>

#include <QVariant>

#include <memory>

namespace obrel {

namespace {

// Set on a job once started, and once its finished signal came.
constexpr char startedProperty[] = "obrel.started";
constexpr char finishedProperty[] = "obrel.finished";

struct DeleteLater {
    void operator()(QKeychain::Job *job) const
    {
        // A job still under way is answered later by the keyring's library,
        // which holds its address (a caller cancelled): deleted now, that
        // answer would find it freed. It deletes itself once answered.
        if (job->property(startedProperty).toBool() && !job->property(finishedProperty).toBool()) {
            job->setAutoDelete(true);
        } else {
            job->deleteLater();
        }
    }
};

template <class JobType>
std::unique_ptr<JobType, DeleteLater> makeJob(const QString &service, const QString &account)
{
    std::unique_ptr<JobType, DeleteLater> job(new JobType(service));
    // The job resumes us inside its finished signal, so it must outlive the
    // emission: we delete it later ourselves.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    QObject::connect(job.get(), &QKeychain::Job::finished, job.get(),
                     [job = job.get()] { job->setProperty(finishedProperty, true); });
    return job;
}

// Starts the job and waits for its finished signal on the caller's event
// loop, or for the cancellation: a late answer then finds nobody waiting.
QCoro::Task<void> run(QKeychain::Job *job, Cancellation cancellation)
{
    cancellation.throwIfCancelled();
    bool finished = false;
    const auto connection = QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->setProperty(startedProperty, true);
    job->start();
    QObject::disconnect(connection);
    if (!finished) {
        co_await SignalWait(job, &QKeychain::Job::finished, cancellation);
    }
}

[[noreturn]] void throwFailure(const QKeychain::Job &job)
{
    switch (job.error()) {
    case QKeychain::EntryNotFound: throw SecretStoreError(SecretStoreError::itemNotFound, job.errorString());
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        throw SecretStoreError(SecretStoreError::interactionNotAllowed, job.errorString());
    default: throw SecretStoreError(SecretStoreError::failure, job.errorString());
    }
}

QCoro::Task<std::optional<QByteArray>> readKeychainItem(QString service, QString account, Cancellation cancellation)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await run(job.get(), cancellation);
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throwFailure(*job);
    }
    co_return job->binaryData();
}

QCoro::Task<void> writeItem(QString service, QString account, QByteArray data, Cancellation cancellation)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(data);
    co_await run(job.get(), cancellation);
    if (job->error() != QKeychain::NoError) {
        throwFailure(*job);
    }
}

} // namespace

// Free functions do the waiting: nothing resumes into the store.
QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::read(QString service, QString account,
                                                                 Cancellation cancellation)
{
    return readKeychainItem(std::move(service), std::move(account), std::move(cancellation));
}

// QtKeychain only knows "write", which replaces; add and update look first.
namespace {

QCoro::Task<void> addItem(QString service, QString account, QByteArray data, Cancellation cancellation)
{
    // g++ 12 mishandles co_await inside an if condition: await into a local.
    const auto existing = co_await readKeychainItem(service, account, cancellation);
    if (existing) {
        throw SecretStoreError(SecretStoreError::duplicateItem);
    }
    co_await writeItem(service, account, data, cancellation);
}

QCoro::Task<void> updateItem(QString service, QString account, QByteArray data, Cancellation cancellation)
{
    const auto existing = co_await readKeychainItem(service, account, cancellation);
    if (!existing) {
        throw SecretStoreError(SecretStoreError::itemNotFound);
    }
    co_await writeItem(service, account, data, cancellation);
}

QCoro::Task<bool> removeItem(QString service, QString account, Cancellation cancellation)
{
    const auto existing = co_await readKeychainItem(service, account, cancellation);
    if (!existing) {
        co_return false;
    }
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get(), cancellation);
    if (job->error() == QKeychain::EntryNotFound) {
        co_return false;
    }
    if (job->error() != QKeychain::NoError) {
        throwFailure(*job);
    }
    co_return true;
}

} // namespace

QCoro::Task<void> KeychainSecretStore::add(QString service, QString account, QByteArray data,
                                           Cancellation cancellation)
{
    return addItem(std::move(service), std::move(account), std::move(data), std::move(cancellation));
}

QCoro::Task<void> KeychainSecretStore::update(QString service, QString account, QByteArray data,
                                              Cancellation cancellation)
{
    return updateItem(std::move(service), std::move(account), std::move(data), std::move(cancellation));
}

QCoro::Task<bool> KeychainSecretStore::remove(QString service, QString account, Cancellation cancellation)
{
    return removeItem(std::move(service), std::move(account), std::move(cancellation));
}

} // namespace obrel
