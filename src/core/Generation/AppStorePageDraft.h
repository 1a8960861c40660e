#pragma once

#include "AppStoreMetadata.h"
#include "AppStoreMetadataPackage.h"

#include "Model/Instant.h"
#include "Model/JsonFwd.h"
#include "Model/Uuid.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// One locale of one app's App Store page, as last pulled (`remote`) and as
// edited (`draft`), with its App Store Connect ids.
struct AppStorePageDraft {
    QUuid id;
    QUuid appID;
    QString locale;
    std::optional<QString> appInfoLocalizationID;
    std::optional<QString> versionLocalizationID;
    std::optional<QString> appInfoID;
    std::optional<QString> versionID;
    std::optional<QString> versionString;
    // "IOS", "MAC_OS" or "VISION_OS" when pulled; the app's platform raw value
    // when created locally.
    QString platform;
    bool editable = false;
    AppStoreMetadata remote;
    AppStoreMetadata draft;
    QString remoteHash;
    QList<AppStoreMetadataPackage> generatedPackages;
    QDateTime updatedAt;

    bool operator==(const AppStorePageDraft &other) const;

    Json toJson() const;
    static AppStorePageDraft fromJson(const Json &json);
};

size_t qHash(const AppStorePageDraft &value, size_t seed = 0);

} // namespace obrel
