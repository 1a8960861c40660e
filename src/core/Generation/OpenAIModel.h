#pragma once

#include "Model/JsonFwd.h"

#include <QList>
#include <QString>

namespace obrel {

// A model identifier as the OpenAI API names it. Any text is a model; equality
// is that of the text under canonical equivalence, case-sensitive.
struct OpenAIModel {
    QString rawValue;

    OpenAIModel() = default;
    explicit OpenAIModel(QString raw) : rawValue(std::move(raw)) {}

    // The model used while no connection is stored.
    static OpenAIModel defaultModel();
    // The models offered before any list was fetched, in display order.
    static QList<OpenAIModel> builtInModels();

    // Whether the model can serve for metadata generation (text models only).
    bool isSupportedModel() const;
    QString displayName() const;

    bool operator==(const OpenAIModel &other) const;
};

size_t qHash(const OpenAIModel &model, size_t seed = 0);

// A model is written as a bare JSON string.
template <>
struct JsonCoder<OpenAIModel> {
    static Json encode(const OpenAIModel &model);
    static OpenAIModel decode(const Json &json);
};

} // namespace obrel
