#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace obrel {

// Estimated daily downloads of an app at one ranking position.
struct PositionDownloadEstimate {
    int position = 0;  // 1-based; the entry's identity
    double low = 0;
    double high = 0;

    int id() const { return position; }
    bool operator==(const PositionDownloadEstimate &) const = default;
};

// Daily searches for a keyword in a storefront and the downloads of ranking
// positions 1 to 20. Computed on demand, never stored.
struct DownloadForecast {
    double dailySearches = 0;
    QList<PositionDownloadEstimate> positions;

    bool operator==(const DownloadForecast &) const = default;

    // No forecast for an absent popularity or one below 1.
    static std::optional<DownloadForecast> make(std::optional<qint64> popularity, QStringView storefrontCode);
    // Estimated daily searches in the United States (the keyword calculator's curve).
    static double searchVolume(qint64 popularity);

    // Share of the United States' search volume by upper-case storefront code.
    static const QHash<QString, double> &marketFactors();
    // Share of searchers who download the app at each position 1 to 20.
    static const QHash<int, double> &clickThroughRates();
};

} // namespace obrel
