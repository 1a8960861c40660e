/*
 * Converts the purchasing-power dataset and its per-country rates to and from JSON, hashes both
 * and finds the newest observation year. The dataset reader builds the whole record first and then
 * checks its source URL, throwing the JSON decoding error if that fails. Callers therefore get
 * either a complete record or an exception.
 */
#include "PurchasingPowerDataset.h"

#include "Hashing.h"
#include "Json.h"

#include <QUrl>


namespace obrel {

Json PurchasingPowerRate::toJson() const
{
    Json json = Json::object();
    json::put(json, "iso2Code", iso2Code);
    json::put(json, "appleTerritoryID", appleTerritoryID);
    json::put(json, "countryName", countryName);
    json::put(json, "currencyCode", currencyCode);
    json::put(json, "factor", factor);
    json::put(json, "observationYear", observationYear);
    return json;
}

// A country without data keeps its row: factor and observationYear may be missing, while the names
// and codes are required.
PurchasingPowerRate PurchasingPowerRate::fromJson(const Json &json)
{
    return PurchasingPowerRate{
        json::get<QString>(json, "iso2Code"),
        json::get<QString>(json, "appleTerritoryID"),
        json::get<QString>(json, "countryName"),
        json::get<QString>(json, "currencyCode"),
        json::getOptional<Decimal>(json, "factor"),
        json::getOptional<qint64>(json, "observationYear"),
    };
}

size_t qHash(const PurchasingPowerRate &v, size_t seed)
{
    return hashFields(seed, v.iso2Code, v.appleTerritoryID, v.countryName, v.currencyCode, v.factor,
                      v.observationYear);
}

// Rates without a year are skipped, so years 2021, none and 2023 give 2023. The found flag lets
// the first year present win whatever its value, instead of comparing it with the initial 0.
qint64 PurchasingPowerDataset::latestObservationYear() const
{
    qint64 latest = 0;
    bool found = false;
    for (const PurchasingPowerRate &rate : rates) {
        if (rate.observationYear && (!found || *rate.observationYear > latest)) {
            latest = *rate.observationYear;
            found = true;
        }
    }
    return latest;
}

Json PurchasingPowerDataset::toJson() const
{
    Json json = Json::object();
    json::put(json, "schemaVersion", schemaVersion);
    json::put(json, "datasetVersion", datasetVersion);
    json::put(json, "indicator", indicator);
    json::put(json, "sourceURL", sourceURL);
    json::put(json, "retrievedAt", retrievedAt);
    json::put(json, "rates", rates);
    return json;
}

PurchasingPowerDataset PurchasingPowerDataset::fromJson(const Json &json)
{
    PurchasingPowerDataset dataset{
        json::get<qint64>(json, "schemaVersion"),
        json::get<QString>(json, "datasetVersion"),
        json::get<QString>(json, "indicator"),
        json::get<QString>(json, "sourceURL"),
        json::get<QDateTime>(json, "retrievedAt"),
        json::get<QList<PurchasingPowerRate>>(json, "rates"),
    };
    // Strict mode rejects malformed text rather than repairing it. Empty text is not valid, and
    // text without a scheme counts as relative, so both throw. The parsed URL is used just for
    // this check; the field keeps the text as it was read. toJson makes no such check, so code
    // that fills the record itself must supply an absolute URL.
    const QUrl url(dataset.sourceURL, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) {
        throw JsonDecodeError("sourceURL: expected an absolute URL");
    }
    return dataset;
}

size_t qHash(const PurchasingPowerDataset &v, size_t seed)
{
    return hashFields(seed, v.schemaVersion, v.datasetVersion, v.indicator, v.sourceURL, v.retrievedAt, v.rates);
}

} // namespace obrel
