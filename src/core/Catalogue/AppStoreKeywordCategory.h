#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace obrel {

// A category of the App Store's top-free chart offered for keyword discovery.
struct AppStoreKeywordCategory {
    std::optional<qint64> id;  // App Store genre id; absent for all categories
    QString name;

    bool operator==(const AppStoreKeywordCategory &) const = default;

    // "All Categories" first, then the categories alphabetically (26 in all).
    static const QList<AppStoreKeywordCategory> &all();
};

size_t qHash(const AppStoreKeywordCategory &value, size_t seed = 0);

} // namespace obrel
