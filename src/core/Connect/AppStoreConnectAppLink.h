#pragma once

#include "Model/Instant.h"
#include "Model/JsonFwd.h"
#include "Model/Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

namespace obrel {

// The link of one tracked app to its App Store Connect app; at most one per app.
struct AppStoreConnectAppLink {
    QUuid appID;
    QUuid accountID;
    QString appStoreConnectAppID;
    QString bundleID;
    QString appName;
    QDateTime linkedAt;
    QDateTime lastSyncedAt;

    bool operator==(const AppStoreConnectAppLink &) const = default;

    Json toJson() const;
    static AppStoreConnectAppLink fromJson(const Json &json);
};

size_t qHash(const AppStoreConnectAppLink &value, size_t seed = 0);

} // namespace obrel
