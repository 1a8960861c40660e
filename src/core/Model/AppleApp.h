#pragma once

#include "Instant.h"
#include "JsonFwd.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace obrel {

// One app as the public App Store search and lookup services describe it in
// one storefront. Transient: turned into library apps, competitors and rating
// snapshots, never stored as such.
struct AppleApp {
    qint64 trackID = 0;
    QString name;
    std::optional<QString> bundleID;
    std::optional<QString> sellerName;
    std::optional<QString> storeURL;
    std::optional<QString> artworkURL100;
    std::optional<QString> artworkURL512;
    std::optional<double> averageRating;
    std::optional<qint64> ratingCount;
    std::optional<double> currentVersionAverageRating;
    std::optional<qint64> currentVersionRatingCount;
    std::optional<QString> primaryGenreName;
    std::optional<qint64> primaryGenreID;
    std::optional<QString> description;
    std::optional<QString> version;
    std::optional<QDateTime> releaseDate;
    std::optional<QDateTime> currentVersionReleaseDate;
    std::optional<QString> minimumOSVersion;
    QList<QString> supportedDevices;
    std::optional<QString> formattedPrice;
    std::optional<double> price;
    std::optional<QString> currency;
    QList<QString> genres;
    QList<QString> languageCodes;

    qint64 id() const { return trackID; }

    bool operator==(const AppleApp &) const = default;

    Json toJson() const;
    static AppleApp fromJson(const Json &json);
};

size_t qHash(const AppleApp &value, size_t seed = 0);

} // namespace obrel
