/*
 * Converts a folder to and from JSON and hashes it over its six fields, the same ones the
 * defaulted equality compares.
 */
#include "AppFolder.h"

#include "Hashing.h"
#include "Json.h"

namespace obrel {

Json AppFolder::toJson() const
{
    Json j = Json::object();
    json::put(j, "id", id);
    json::put(j, "name", name);
    json::put(j, "color", color);
    json::put(j, "sortOrder", sortOrder);
    json::put(j, "createdAt", createdAt);
    json::put(j, "updatedAt", updatedAt);
    return j;
}

AppFolder AppFolder::fromJson(const Json &j)
{
    // Values fill the members by position, so this list must follow the declaration order in the
    // struct.
    return AppFolder{json::get<QUuid>(j, "id"),          json::get<QString>(j, "name"),
                     json::get<FolderColor>(j, "color"), json::get<qint64>(j, "sortOrder"),
                     json::get<QDateTime>(j, "createdAt"), json::get<QDateTime>(j, "updatedAt")};
}

size_t qHash(const AppFolder &v, size_t seed)
{
    return hashFields(seed, v.id, v.name, v.color, v.sortOrder, v.createdAt, v.updatedAt);
}

} // namespace obrel
