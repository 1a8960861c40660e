/*
 * Turns the JSON of the search and lookup services into AppleApp values in two steps. Decoding
 * checks the outer shape strictly and copies each result into a record of optional fields; the
 * conversion then decides which records are usable and tidies addresses, dates and lists. Because
 * the steps are separate, a caller can take all apps at once or walk the raw results itself.
 * Nothing here keeps state between calls.
 */
#include "SearchResponseDTO.h"

#include "Model/Instant.h"
#include "Model/Json.h"

#include <QUrl>

namespace obrel {

namespace {

// QUrl serves only as a check; a valid text is returned exactly as it came, not in a normalised
// form.
std::optional<QString> addressOf(const std::optional<QString> &text)
{
    if (!text || text->isEmpty() || !QUrl(*text, QUrl::StrictMode).isValid()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QDateTime> dateOf(const std::optional<QString> &text)
{
    if (!text) {
        return std::nullopt;
    }
    return parseServiceDate(*text);
}

} // namespace

// Tries parseInstant first and parseWholeSecondInstant only when that gives nothing; the second
// answer is final, so it may still be no date.
std::optional<QDateTime> parseServiceDate(const QString &text)
{
    if (auto instant = parseInstant(text)) {
        return instant;
    }
    return parseWholeSecondInstant(text);
}

// Decides nothing about which fields are needed: each one is read as optional under the service's
// own key, and appleApp judges the record later.
AppleAppDTO AppleAppDTO::fromJson(const Json &json)
{
    AppleAppDTO dto;
    dto.trackId = json::getOptional<qint64>(json, "trackId");
    dto.trackName = json::getOptional<QString>(json, "trackName");
    dto.bundleId = json::getOptional<QString>(json, "bundleId");
    dto.sellerName = json::getOptional<QString>(json, "sellerName");
    dto.trackViewUrl = json::getOptional<QString>(json, "trackViewUrl");
    dto.artworkUrl100 = json::getOptional<QString>(json, "artworkUrl100");
    dto.artworkUrl512 = json::getOptional<QString>(json, "artworkUrl512");
    dto.averageUserRating = json::getOptional<double>(json, "averageUserRating");
    dto.userRatingCount = json::getOptional<qint64>(json, "userRatingCount");
    dto.averageUserRatingForCurrentVersion = json::getOptional<double>(json, "averageUserRatingForCurrentVersion");
    dto.userRatingCountForCurrentVersion = json::getOptional<qint64>(json, "userRatingCountForCurrentVersion");
    dto.primaryGenreName = json::getOptional<QString>(json, "primaryGenreName");
    dto.primaryGenreId = json::getOptional<qint64>(json, "primaryGenreId");
    dto.description = json::getOptional<QString>(json, "description");
    dto.version = json::getOptional<QString>(json, "version");
    dto.releaseDate = json::getOptional<QString>(json, "releaseDate");
    dto.currentVersionReleaseDate = json::getOptional<QString>(json, "currentVersionReleaseDate");
    dto.minimumOsVersion = json::getOptional<QString>(json, "minimumOsVersion");
    dto.supportedDevices = json::getOptional<QList<QString>>(json, "supportedDevices");
    dto.formattedPrice = json::getOptional<QString>(json, "formattedPrice");
    dto.price = json::getOptional<double>(json, "price");
    dto.currency = json::getOptional<QString>(json, "currency");
    dto.genres = json::getOptional<QList<QString>>(json, "genres");
    dto.languageCodesISO2A = json::getOptional<QList<QString>>(json, "languageCodesISO2A");
    return dto;
}

std::optional<AppleApp> AppleAppDTO::appleApp() const
{
    // A positive id and a name are the least an app needs. LiveAppleStoreClient::lookup relies on
    // the id, which it uses as its key for matching results to requests.
    if (!trackId || *trackId <= 0 || !trackName || trackName->isEmpty()) {
        return std::nullopt;
    }
    AppleApp app;
    app.trackID = *trackId;
    app.name = *trackName;
    app.bundleID = bundleId;
    app.sellerName = sellerName;
    // An address that fails the check clears just this field; the app itself is kept. Dates below
    // work the same way.
    app.storeURL = addressOf(trackViewUrl);
    app.artworkURL100 = addressOf(artworkUrl100);
    app.artworkURL512 = addressOf(artworkUrl512);
    // Ratings and counts stay optional, so a missing rating is not mistaken for a rating of 0.
    app.averageRating = averageUserRating;
    app.ratingCount = userRatingCount;
    app.currentVersionAverageRating = averageUserRatingForCurrentVersion;
    app.currentVersionRatingCount = userRatingCountForCurrentVersion;
    app.primaryGenreName = primaryGenreName;
    app.primaryGenreID = primaryGenreId;
    app.description = description;
    app.version = version;
    app.releaseDate = dateOf(releaseDate);
    app.currentVersionReleaseDate = dateOf(currentVersionReleaseDate);
    app.minimumOSVersion = minimumOsVersion;
    // An absent list becomes an empty one, so AppleApp does not tell the two apart. The same holds
    // for genres and language codes.
    app.supportedDevices = supportedDevices.value_or(QList<QString>{});
    app.formattedPrice = formattedPrice;
    app.price = price;
    app.currency = currency;
    app.genres = genres.value_or(QList<QString>{});
    app.languageCodes = languageCodesISO2A.value_or(QList<QString>{});
    return app;
}

SearchResponseDTO SearchResponseDTO::fromJson(const Json &json)
{
    if (!json.is_object()) {
        throw JsonDecodeError("expected an object");
    }
    SearchResponseDTO response;
    // Kept as the service reports it and not compared with the length of results.
    response.resultCount = json::getOptional<qint64>(json, "resultCount");
    const auto it = json.find("results");
    // A reply without results is an error, whereas an empty array is a valid answer of no apps. In
    // LiveAppleStoreClient::fetch the error makes the attempt fail and keeps the body out of the
    // cache.
    if (it == json.end() || it->is_null()) {
        throw JsonDecodeError("missing key results");
    }
    if (!it->is_array()) {
        throw JsonDecodeError("results: expected an array");
    }
    response.results.reserve(qsizetype(it->size()));
    for (const Json &element : *it) {
        // An element that is not an object rejects the whole reply. An object that merely lacks an
        // id or name passes here and is dropped later by appleApp.
        if (!element.is_object()) {
            throw JsonDecodeError("results: expected an object");
        }
        response.results.append(AppleAppDTO::fromJson(element));
    }
    return response;
}

// Works on a view, so the caller must keep the bytes alive for the length of the call.
SearchResponseDTO SearchResponseDTO::decode(QByteArrayView body)
{
    return fromJson(json::parse(body));
}

// Keeps the reply's order but may return fewer entries than results: three results, one of them
// without a name, give two apps.
QList<AppleApp> SearchResponseDTO::apps() const
{
    QList<AppleApp> apps;
    apps.reserve(results.size());
    for (const AppleAppDTO &result : results) {
        if (auto app = result.appleApp()) {
            apps.append(std::move(*app));
        }
    }
    return apps;
}

} // namespace obrel
