/*
 * Each operation is started through launch, and its coroutine changes the credential store or asks
 * the generator first, updating the model's connection only once that has succeeded. Failures end
 * up in present, except that loading the model list can be told to stay quiet. Writes to the
 * credential store are given the model's ending signal and not the caller's cancellation, so
 * cancelling the task does not break them off halfway.
 */
#include "AppModel.h"

#include "Generation/KeychainOpenAICredentialStore.h"
#include "Generation/LiveOpenAIMetadataGenerator.h"

#include <algorithm>

// The one OpenAI key of the Mac: saving it with a model, the model list,
// verification and disconnecting. The key stays in the secret store; the
// model only keeps the non-secret connection record. Each waits for the
// start-up read of that record, so none acts on a connection not yet read.

namespace obrel {

TaskRef AppModel::saveOpenAIKey(const QString &key, const OpenAIModel &model, Completion<void> done)
{
    // The lambda copies key and model, as the coroutine can outlive the caller's references.
    return launch<void>([this, key, model](Cancellation c) { return saveOpenAIKeyAsync(key, model, c); },
                        std::move(done));
}

QCoro::Task<void> AppModel::saveOpenAIKeyAsync(QString key, OpenAIModel model, Cancellation cancellation)
{
    co_await awaitOpenAIConnection(cancellation);
    // Read before the save, because afterwards a connection exists either way.
    const bool isReplacement = m_openAIConnection.has_value();
    OpenAIConnection connection;
    try {
        // Two items: only the model's end stops it between them.
        connection = co_await m_openAICredentialStore->saveKey(key, model, m_ending);
    } catch (...) {
        present(std::current_exception());
        co_return;
    }
    setOpenAIConnection(connection);
    trackEvent(QStringLiteral("OpenAI Credential Saved"),
               {{QStringLiteral("is_replacement"), isReplacement}, {QStringLiteral("model"), model.rawValue}});
    co_await loadOpenAIModelsAsync(false, cancellation);
}

TaskRef AppModel::loadOpenAIModels(bool reportErrors, Completion<void> done)
{
    return launch<void>([this, reportErrors](Cancellation c) { return loadOpenAIModelsAsync(reportErrors, c); },
                        std::move(done));
}

// Without a connection the built-in models are offered and no request is sent. When the request
// fails, the list shown before stays; reportErrors decides only whether the user is told.
QCoro::Task<void> AppModel::loadOpenAIModelsAsync(bool reportErrors, Cancellation cancellation)
{
    co_await awaitOpenAIConnection(cancellation);
    if (!m_openAIConnection) {
        setAvailableOpenAIModels(OpenAIModel::builtInModels());
        co_return;
    }
    setIsLoadingOpenAIModels(true);
    QList<OpenAIModel> models;
    std::exception_ptr failure;
    try {
        models = co_await m_openAIMetadataGenerator->listModels(cancellation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (reportErrors) {
            present(failure);
        }
        setIsLoadingOpenAIModels(false);
        co_return;
    }
    // The chosen model stays choosable even when the key cannot list it.
    if (m_openAIConnection) {
        // The connection can have gone during the request, hence the second check around this. If
        // m3 is chosen and the key lists m1 and m2, the result is m3, m1, m2.
        const QString chosen = m_openAIConnection->model.rawValue;
        if (std::none_of(models.cbegin(), models.cend(),
                         [&](const OpenAIModel &listed) { return listed.rawValue == chosen; })) {
            models.prepend(m_openAIConnection->model);
        }
    }
    setAvailableOpenAIModels(std::move(models));
    setIsLoadingOpenAIModels(false);
}

TaskRef AppModel::setOpenAIModel(const OpenAIModel &model, Completion<void> done)
{
    return launch<void>([this, model](Cancellation c) { return setOpenAIModelAsync(model, c); }, std::move(done));
}

// Takes over the record the store returns, which may be empty, instead of patching the one in
// memory, so both agree.
QCoro::Task<void> AppModel::setOpenAIModelAsync(OpenAIModel model, Cancellation cancellation)
{
    co_await awaitOpenAIConnection(cancellation);
    std::optional<OpenAIConnection> connection;
    try {
        connection = co_await m_openAICredentialStore->updateModel(model, m_ending);
    } catch (...) {
        present(std::current_exception());
        co_return;
    }
    setOpenAIConnection(std::move(connection));
}

TaskRef AppModel::verifyOpenAIConnection(Completion<bool> done)
{
    return launch<bool>([this](Cancellation c) { return verifyOpenAIConnectionAsync(c); }, std::move(done));
}

// False means that the key check or reading the record back failed. A model list that cannot be
// loaded afterwards does not change the true.
QCoro::Task<bool> AppModel::verifyOpenAIConnectionAsync(Cancellation cancellation)
{
    co_await awaitOpenAIConnection(cancellation);
    // Taken before the record is replaced below; it separates a first successful verification from
    // a repeated one when the event is named.
    const bool neverVerified = !m_openAIConnection || !m_openAIConnection->lastVerifiedAt;
    std::optional<OpenAIConnection> connection;
    try {
        co_await m_openAIMetadataGenerator->verifyKey(cancellation);
    } catch (...) {
        present(std::current_exception());
        co_return false;
    }
    try {
        connection = co_await m_openAICredentialStore->readConnection(cancellation);
    } catch (...) {
        present(std::current_exception());
        co_return false;
    }
    setOpenAIConnection(std::move(connection));
    co_await loadOpenAIModelsAsync(false, cancellation);
    // The record read back may be empty, and it can also change while the models load, hence the
    // fallback.
    const QString model = m_openAIConnection ? m_openAIConnection->model.rawValue : QStringLiteral("unknown");
    trackEvent(neverVerified ? QStringLiteral("OpenAI Connected") : QStringLiteral("OpenAI Connection Verified"),
               {{QStringLiteral("model"), model}});
    co_return true;
}

TaskRef AppModel::disconnectOpenAI(Completion<void> done)
{
    return launch<void>([this](Cancellation c) { return disconnectOpenAIAsync(c); }, std::move(done));
}

// The connection is cleared only after the deletion succeeded. On failure the model goes on
// showing it, as the credentials may still be there.
QCoro::Task<void> AppModel::disconnectOpenAIAsync(Cancellation cancellation)
{
    co_await awaitOpenAIConnection(cancellation);
    try {
        co_await m_openAICredentialStore->deleteCredentials(m_ending);
    } catch (...) {
        present(std::current_exception());
        co_return;
    }
    setOpenAIConnection(std::nullopt);
    setAvailableOpenAIModels(OpenAIModel::builtInModels());
    trackEvent(QStringLiteral("OpenAI Disconnected"), {});
}

} // namespace obrel
