#include "KeychainSecretStore.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace obrel {

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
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
    return job;
}

// Starts the job and waits for its finished signal on the caller's event loop.
QCoro::Task<void> run(QKeychain::Job *job)
{
    bool finished = false;
    const auto connection = QObject::connect(job, &QKeychain::Job::finished, job, [&finished] { finished = true; });
    job->start();
    if (!finished) {
        co_await qCoro(job, &QKeychain::Job::finished);
    }
    QObject::disconnect(connection);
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

} // namespace

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::read(QString service, QString account)
{
    auto job = makeJob<QKeychain::ReadPasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) {
        co_return std::nullopt;
    }
    if (job->error() != QKeychain::NoError) {
        throwFailure(*job);
    }
    co_return job->binaryData();
}

QCoro::Task<void> KeychainSecretStore::write(QString service, QString account, QByteArray data)
{
    auto job = makeJob<QKeychain::WritePasswordJob>(service, account);
    job->setBinaryData(data);
    co_await run(job.get());
    if (job->error() != QKeychain::NoError) {
        throwFailure(*job);
    }
}

// QtKeychain only knows "write", which replaces; add and update look first.
QCoro::Task<void> KeychainSecretStore::add(QString service, QString account, QByteArray data)
{
    // g++ 12 mishandles co_await inside an if condition: await into a local.
    const auto existing = co_await read(service, account);
    if (existing) {
        throw SecretStoreError(SecretStoreError::duplicateItem);
    }
    co_await write(service, account, data);
}

QCoro::Task<void> KeychainSecretStore::update(QString service, QString account, QByteArray data)
{
    const auto existing = co_await read(service, account);
    if (!existing) {
        throw SecretStoreError(SecretStoreError::itemNotFound);
    }
    co_await write(service, account, data);
}

QCoro::Task<bool> KeychainSecretStore::remove(QString service, QString account)
{
    const auto existing = co_await read(service, account);
    if (!existing) {
        co_return false;
    }
    auto job = makeJob<QKeychain::DeletePasswordJob>(service, account);
    co_await run(job.get());
    if (job->error() == QKeychain::EntryNotFound) {
        co_return false;
    }
    if (job->error() != QKeychain::NoError) {
        throwFailure(*job);
    }
    co_return true;
}

} // namespace obrel
