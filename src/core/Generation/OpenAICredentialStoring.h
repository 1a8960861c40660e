#pragma once

#include "Generation/OpenAIConnection.h"
#include "Generation/OpenAIModel.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace obrel {

// What the OpenAI client needs of the credential store.
class OpenAICredentialStoring {
public:
    virtual ~OpenAICredentialStoring() = default;

    virtual QCoro::Task<std::optional<QString>> readKey() = 0;
    virtual QCoro::Task<std::optional<OpenAIConnection>> readConnection() = 0;
    virtual QCoro::Task<OpenAIConnection> saveKey(QString key, OpenAIModel model) = 0;
    virtual QCoro::Task<std::optional<OpenAIConnection>> updateModel(OpenAIModel model) = 0;
    virtual QCoro::Task<std::optional<OpenAIConnection>> markVerified() = 0;
    virtual QCoro::Task<void> deleteCredentials() = 0;
};

} // namespace obrel
