#pragma once

#include "Generation/OpenAIConnection.h"
#include "Generation/OpenAIModel.h"
#include "Platform/Cancellation.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace obrel {

// What the OpenAI client needs of the credential store. A call ended by its
// cancellation throws CancelledError; a write may have been carried out.
class OpenAICredentialStoring {
public:
    virtual ~OpenAICredentialStoring() = default;

    virtual QCoro::Task<std::optional<QString>> readKey(Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<std::optional<OpenAIConnection>> readConnection(Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<OpenAIConnection> saveKey(QString key, OpenAIModel model, Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<std::optional<OpenAIConnection>> updateModel(OpenAIModel model,
                                                                     Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<std::optional<OpenAIConnection>> markVerified(Cancellation cancellation = {}) = 0;
    virtual QCoro::Task<void> deleteCredentials(Cancellation cancellation = {}) = 0;
};

} // namespace obrel
