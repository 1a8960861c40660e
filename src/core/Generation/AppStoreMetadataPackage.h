#pragma once

#include "AppStoreMetadata.h"

#include "Model/JsonFwd.h"

#include <QList>
#include <QString>

namespace obrel {

// One generated proposal; identified by its kind ("recommended",
// "keyword_forward" or "benefit_forward" as generated; any text is held).
struct AppStoreMetadataPackage {
    QString kind;
    AppStoreMetadata metadata;
    QList<QString> coveredKeywords;
    QString rationale;

    const QString &id() const { return kind; }

    bool operator==(const AppStoreMetadataPackage &other) const;

    Json toJson() const;
    static AppStoreMetadataPackage fromJson(const Json &json);
};

size_t qHash(const AppStoreMetadataPackage &value, size_t seed = 0);

} // namespace obrel
