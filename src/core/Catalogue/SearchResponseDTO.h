#pragma once

#include "Model/AppleApp.h"
#include "Model/Instant.h"
#include "Model/JsonFwd.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace obrel {

// One result of the App Store search or lookup service, as sent. Every field
// is optional; a value of the wrong JSON type fails the whole reply.
struct AppleAppDTO {
    std::optional<qint64> trackId;
    std::optional<QString> trackName;
    std::optional<QString> bundleId;
    std::optional<QString> sellerName;
    std::optional<QString> trackViewUrl;
    std::optional<QString> artworkUrl100;
    std::optional<QString> artworkUrl512;
    std::optional<double> averageUserRating;
    std::optional<qint64> userRatingCount;
    std::optional<double> averageUserRatingForCurrentVersion;
    std::optional<qint64> userRatingCountForCurrentVersion;
    std::optional<QString> primaryGenreName;
    std::optional<qint64> primaryGenreId;
    std::optional<QString> description;
    std::optional<QString> version;
    std::optional<QString> releaseDate;
    std::optional<QString> currentVersionReleaseDate;
    std::optional<QString> minimumOsVersion;
    std::optional<QList<QString>> supportedDevices;
    std::optional<QString> formattedPrice;
    std::optional<double> price;
    std::optional<QString> currency;
    std::optional<QList<QString>> genres;
    std::optional<QList<QString>> languageCodesISO2A;

    // The app, or nothing when the result has no positive id or no name.
    std::optional<AppleApp> appleApp() const;

    static AppleAppDTO fromJson(const Json &json);
};

// The reply of the search and lookup services.
struct SearchResponseDTO {
    std::optional<qint64> resultCount;
    QList<AppleAppDTO> results;

    // Throws JsonDecodeError when the body is not such a reply.
    static SearchResponseDTO decode(QByteArrayView body);
    static SearchResponseDTO fromJson(const Json &json);

    // Every result mapped to an app, in order, dropping those without id or name.
    QList<AppleApp> apps() const;
};

// A service date: internet date-time with fractional seconds, else without;
// any other text gives no instant.
std::optional<QDateTime> parseServiceDate(const QString &text);

} // namespace obrel
