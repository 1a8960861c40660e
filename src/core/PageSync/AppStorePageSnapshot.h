#pragma once

#include "Generation/AppStorePageDraft.h"

#include "Model/JsonFwd.h"

#include <QList>
#include <QString>

#include <optional>

namespace obrel {

// The result of a page pull: the chosen app info and version and one draft per
// locale, in ascending locale order.
struct AppStorePageSnapshot {
    std::optional<QString> appInfoID;
    std::optional<QString> versionID;
    std::optional<QString> versionString;
    QString platform;  // "IOS", "MAC_OS" or "VISION_OS"
    bool editable = false;
    QList<AppStorePageDraft> drafts;

    bool operator==(const AppStorePageSnapshot &) const = default;

    Json toJson() const;
    static AppStorePageSnapshot fromJson(const Json &json);
};

size_t qHash(const AppStorePageSnapshot &value, size_t seed = 0);

} // namespace obrel
