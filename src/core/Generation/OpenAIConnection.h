#pragma once

#include "Generation/OpenAIModel.h"
#include "Model/Instant.h"
#include "Model/JsonFwd.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace obrel {

// The saved generator settings. Never holds the key itself, only its last
// four characters for display.
struct OpenAIConnection {
    OpenAIModel model;
    QString keySuffix;
    std::optional<QDateTime> lastVerifiedAt;

    bool operator==(const OpenAIConnection &other) const;

    Json toJson() const;
    static OpenAIConnection fromJson(const Json &json);
};

size_t qHash(const OpenAIConnection &connection, size_t seed = 0);

} // namespace obrel
