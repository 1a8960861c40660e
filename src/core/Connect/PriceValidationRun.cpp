/*
 * Converts price validation runs to and from JSON, gives their status as text and hashes them. The
 * struct, both JSON directions and the hash each spell out the same nine fields, so they have to
 * change together.
 */
#include "PriceValidationRun.h"

#include "Model/Hashing.h"
#include "Model/Json.h"

namespace obrel {

QString rawValue(PriceValidationRun::Status value)
{
    using S = PriceValidationRun::Status;
    switch (value) {
    case S::running: return QStringLiteral("running");
    case S::succeeded: return QStringLiteral("succeeded");
    case S::partial: return QStringLiteral("partial");
    case S::cancelled: return QStringLiteral("cancelled");
    case S::failed: return QStringLiteral("failed");
    }
    // Reached when the value matches none of the five cases; the result is a null string.
    return {};
}

Json PriceValidationRun::toJson() const
{
    Json json = Json::object();
    json::put(json, "id", id);
    json::put(json, "appID", appID);
    json::put(json, "planID", planID);
    json::put(json, "status", status);
    json::put(json, "completedCount", completedCount);
    json::put(json, "totalCount", totalCount);
    json::put(json, "errorMessage", errorMessage);
    json::put(json, "startedAt", startedAt);
    json::put(json, "completedAt", completedAt);
    return json;
}

PriceValidationRun PriceValidationRun::fromJson(const Json &json)
{
    // Positional, in declaration order. completedCount and totalCount are neighbouring ints, so
    // swapping them would compile and turn 3 of 10 into 10 of 3.
    return PriceValidationRun{
        json::get<QUuid>(json, "id"),
        json::get<QUuid>(json, "appID"),
        json::get<QUuid>(json, "planID"),
        json::get<Status>(json, "status"),
        json::get<int>(json, "completedCount"),
        json::get<int>(json, "totalCount"),
        json::getOptional<QString>(json, "errorMessage"),
        json::get<QDateTime>(json, "startedAt"),
        json::getOptional<QDateTime>(json, "completedAt"),
    };
}

size_t qHash(const PriceValidationRun &v, size_t seed)
{
    // Covers the fields of the defaulted operator==, including the progress count, so a run hashes
    // differently as it advances.
    return hashFields(seed, v.id, v.appID, v.planID, v.status, v.completedCount, v.totalCount, v.errorMessage,
                      v.startedAt, v.completedAt);
}

} // namespace obrel
