/*
 * Compares, hashes and converts to and from JSON the saved generator settings. Equality takes the
 * key suffix through sameText and the hash takes it through canonicalText, so both must treat the
 * same suffixes as one.
 */
#include "OpenAIConnection.h"

#include "Generation/CanonicalText.h"
#include "Model/Json.h"

#include <QHashFunctions>

namespace obrel {

bool OpenAIConnection::operator==(const OpenAIConnection &other) const
{
    return model == other.model
        && sameText(keySuffix, other.keySuffix)
        && lastVerifiedAt == other.lastVerifiedAt;
}

Json OpenAIConnection::toJson() const
{
    Json object = Json::object();
    json::put(object, "model", model);
    json::put(object, "keySuffix", keySuffix);
    json::put(object, "lastVerifiedAt", lastVerifiedAt);
    return object;
}

OpenAIConnection OpenAIConnection::fromJson(const Json &object)
{
    return OpenAIConnection{
        json::get<OpenAIModel>(object, "model"),
        json::get<QString>(object, "keySuffix"),
        json::getOptional<QDateTime>(object, "lastVerifiedAt"),
    };
}

size_t qHash(const OpenAIConnection &connection, size_t seed)
{
    QtPrivate::QHashCombine combine;
    seed = combine(seed, qHash(connection.model));
    seed = combine(seed, qHash(canonicalText(connection.keySuffix)));
    // An absent time adds 0, a present one its hash under seed 1. Equal connections agree on
    // whether it is set, so they still hash alike.
    seed = combine(seed, connection.lastVerifiedAt ? qHash(*connection.lastVerifiedAt, 1) : size_t(0));
    return seed;
}

} // namespace obrel
