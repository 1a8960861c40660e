#pragma once

#include "Model/JsonFwd.h"

#include <QString>

namespace obrel {

// The nine App Store texts of one locale; an empty text means "not set".
// Texts compare as canonically equivalent Unicode. The stored form is
// `json::write(toJson())` (keys in field order, "/" written as "\/").
struct AppStoreMetadata {
    QString title;
    QString subtitle;
    QString keywords;
    QString description;
    QString promotionalText;
    QString whatsNew;
    QString supportURL;
    QString marketingURL;
    QString privacyPolicyURL;

    bool operator==(const AppStoreMetadata &other) const;

    Json toJson() const;
    static AppStoreMetadata fromJson(const Json &json);
};

size_t qHash(const AppStoreMetadata &value, size_t seed = 0);

} // namespace obrel
