/*
 * Supplies the model list, the filter and labels for it, and equality, hashing and JSON coding
 * over the raw identifier. Comparison and hash both go through canonical text, so that models that
 * compare equal share a hash. Nothing here rejects an identifier on construction or decoding;
 * isSupportedModel is a separate check.
 */
#include "OpenAIModel.h"

#include "Generation/CanonicalText.h"
#include "Model/Json.h"

#include <QHashFunctions>

namespace obrel {

OpenAIModel OpenAIModel::defaultModel()
{
    return OpenAIModel(QStringLiteral("gpt-5.6-luna"));
}

QList<OpenAIModel> OpenAIModel::builtInModels()
{
    return {
        OpenAIModel(QStringLiteral("gpt-5.6-luna")), OpenAIModel(QStringLiteral("gpt-5.6-terra")),
        OpenAIModel(QStringLiteral("gpt-5.6-sol")),  OpenAIModel(QStringLiteral("gpt-5.4")),
        OpenAIModel(QStringLiteral("gpt-5.4-mini")), OpenAIModel(QStringLiteral("gpt-5.4-nano")),
        OpenAIModel(QStringLiteral("gpt-4o-mini")),
    };
}

// Exclusions run before the prefix test, because a name such as gpt-4o-audio has an accepted
// prefix but contains an excluded word. Both tests use the lower-cased copy, and an identifier
// without a listed prefix is refused too.
bool OpenAIModel::isSupportedModel() const
{
    const QString id = rawValue.toLower();
    static const char *const excluded[] = {"audio", "realtime", "transcribe", "tts",   "image",
                                           "embedding", "moderation", "whisper", "dall-e"};
    for (const char *word : excluded) {
        if (id.contains(QLatin1String(word))) {
            return false;
        }
    }
    return id.startsWith(QLatin1String("gpt-")) || id.startsWith(QLatin1String("o1"))
        || id.startsWith(QLatin1String("o3")) || id.startsWith(QLatin1String("o4"));
}

QString OpenAIModel::displayName() const
{
    static const std::pair<const char *, const char *> names[] = {
        {"gpt-5.6-luna", "GPT-5.6 Luna"}, {"gpt-5.6-terra", "GPT-5.6 Terra"}, {"gpt-5.6-sol", "GPT-5.6 Sol"},
        {"gpt-5.4", "GPT-5.4"},           {"gpt-5.4-mini", "GPT-5.4 Mini"},   {"gpt-5.4-nano", "GPT-5.4 Nano"},
        {"gpt-4o-mini", "GPT-4o Mini"},
    };
    for (const auto &[id, name] : names) {
        if (rawValue == QLatin1String(id)) {
            return QString::fromLatin1(name);
        }
    }
    // The match above is case-sensitive: gpt-5.4 becomes GPT-5.4, while an unlisted identifier
    // shows as it stands.
    return rawValue;
}

bool OpenAIModel::operator==(const OpenAIModel &other) const
{
    return sameText(rawValue, other.rawValue);
}

size_t qHash(const OpenAIModel &model, size_t seed)
{
    return qHash(canonicalText(model.rawValue), seed);
}

Json JsonCoder<OpenAIModel>::encode(const OpenAIModel &model)
{
    return JsonCoder<QString>::encode(model.rawValue);
}

OpenAIModel JsonCoder<OpenAIModel>::decode(const Json &json)
{
    return OpenAIModel(JsonCoder<QString>::decode(json));
}

} // namespace obrel
