/*
 * Holds a folder's data as a plain value that can be compared, hashed and converted to and from
 * JSON.
 */
#pragma once

#include "FolderColor.h"
#include "Instant.h"
#include "JsonFwd.h"
#include "Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace obrel {

// A coloured folder of the library sidebar.
struct AppFolder {
    QUuid id;
    QString name;
    FolderColor color = FolderColor::blue;
    qint64 sortOrder = 0;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Compares all members, so folders that share an id but differ in updatedAt are unequal.
    bool operator==(const AppFolder &) const = default;

    Json toJson() const;
    static AppFolder fromJson(const Json &json);
};

size_t qHash(const AppFolder &value, size_t seed = 0);

} // namespace obrel
