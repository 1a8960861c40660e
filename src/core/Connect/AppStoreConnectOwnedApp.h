#pragma once

#include "Model/JsonFwd.h"

#include <QString>

namespace obrel {

// An app of the account, as found by bundle ID; never stored.
struct AppStoreConnectOwnedApp {
    QString id;
    QString name;
    QString bundleID;

    bool operator==(const AppStoreConnectOwnedApp &) const = default;

    Json toJson() const;
    static AppStoreConnectOwnedApp fromJson(const Json &json);
};

size_t qHash(const AppStoreConnectOwnedApp &value, size_t seed = 0);

} // namespace obrel
