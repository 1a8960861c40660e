/*
 * Gets the dataset from the backend, checks it and stores it as a cache file. The reply and the
 * file both pass through decodeDataset, which leaves the retrieval instant as text because the two
 * sources use different instant parsers, and then through validateDataset. refreshDataset writes
 * the file only once the checks have passed. loadDataset tries a refresh first and turns to the
 * file when that fails for a reason other than cancellation.
 */
#include "LivePurchasingPowerRateProvider.h"

#include "Generation/UserPerceivedText.h"
#include "Model/Instant.h"
#include "Model/JsonText.h"
#include "Pricing/PriceLocalizationError.h"
#include "Storage/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <limits>

namespace obrel {

namespace {

const QString cacheFolderName = QStringLiteral("obrel");
const QString cacheFileName = QStringLiteral("purchasing-power-rates.json");

// Reply and cache file share one strict reading: every listed key required
// (factor and observationYear optional), types exact, other keys ignored.

const Json &member(const Json &object, const char *key)
{
    // A null value counts as missing. The returned reference points into the object passed in and
    // must not outlive it.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw JsonDecodeError(std::string("missing key ") + key);
    }
    return *it;
}

QString text(const Json &object, const char *key)
{
    const Json &value = member(object, key);
    if (!value.is_string()) {
        throw JsonDecodeError(std::string(key) + ": expected a string");
    }
    return textFromUtf8(value.get_ref<const std::string &>());
}

qint64 integer(const Json &value, const char *key)
{
    // Signed integers fit qint64 and return at once. An unsigned one may be too large, so it takes
    // the path below, where toLongLong reports overflow: 18446744073709551615 ends in the error
    // instead of wrapping to -1.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return value.get<std::int64_t>();
    }
    // A number written with a zero fraction or an exponent is still an integer.
    const auto decimal = json::exactDecimal(value);
    // A scale of 0 means there are no fractional digits, so 2.5 is refused rather than cut to 2.
    if (decimal && decimal->scale() == 0) {
        bool ok = false;
        const qint64 result = decimal->toString().toLongLong(&ok);
        if (ok) {
            return result;
        }
    }
    throw JsonDecodeError(std::string(key) + ": expected an integer");
}

std::optional<Decimal> optionalDecimal(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    // Refused before the conversion, so that a quoted number such as "1.5" is an error whatever
    // exactDecimal would make of it.
    if (it->is_string() || it->is_boolean()) {
        throw JsonDecodeError(std::string(key) + ": expected a number");
    }
    const auto decimal = json::exactDecimal(*it);
    if (!decimal) {
        throw JsonDecodeError(std::string(key) + ": expected a number");
    }
    return decimal;
}

// Only an absent or null key gives none; a present value of the wrong type still throws, through
// integer.
std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return integer(*it, key);
}

QString urlText(const Json &object, const char *key)
{
    // The URL is parsed only as a check. The text is returned as received, so the cache file keeps
    // the backend's spelling.
    const QString value = text(object, key);
    const QUrl url(value, QUrl::StrictMode);
    if (value.isEmpty() || !url.isValid()) {
        throw JsonDecodeError(std::string(key) + ": expected a URL");
    }
    return value;
}

// The retrievedAt of the dataset is not filled in here; each caller parses retrievedAtText and
// sets it.
struct DecodedDataset {
    PurchasingPowerDataset dataset;
    QString retrievedAtText;
};

DecodedDataset decodeDataset(const Json &object)
{
    if (!object.is_object()) {
        throw JsonDecodeError("expected an object");
    }
    DecodedDataset decoded;
    PurchasingPowerDataset &dataset = decoded.dataset;
    dataset.schemaVersion = integer(member(object, "schemaVersion"), "schemaVersion");
    dataset.datasetVersion = text(object, "datasetVersion");
    dataset.indicator = text(object, "indicator");
    dataset.sourceURL = urlText(object, "sourceURL");
    decoded.retrievedAtText = text(object, "retrievedAt");
    const Json &rates = member(object, "rates");
    if (!rates.is_array()) {
        throw JsonDecodeError("rates: expected an array");
    }
    for (const Json &rate : rates) {
        if (!rate.is_object()) {
            throw JsonDecodeError("rates: expected objects");
        }
        // The values follow the member order of PurchasingPowerRate. Braces evaluate them left to
        // right, so with several bad keys the first in this order is the one reported.
        dataset.rates.append(PurchasingPowerRate{
            text(rate, "iso2Code"),
            text(rate, "appleTerritoryID"),
            text(rate, "countryName"),
            text(rate, "currencyCode"),
            optionalDecimal(rate, "factor"),
            optionalInteger(rate, "observationYear"),
        });
    }
    return decoded;
}

QString formatWholeSecondInstant(const QDateTime &instant)
{
    // The conversion to UTC must come first, because the Z is appended as plain text. Fractions of
    // a second are dropped: 14:30:05.750 at +02:00 becomes 12:30:05Z.
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + u'Z';
}

} // namespace

LivePurchasingPowerRateProvider::LivePurchasingPowerRateProvider(BackendClient client,
                                                                 SupportDirectories supportDirectories)
    : m_client(std::move(client)), m_supportDirectories(std::move(supportDirectories))
{
}

QStringList LivePurchasingPowerRateProvider::applicationSupportDirectories()
{
    // The generic location has no application name in it, which is why datasetCacheURL adds a
    // folder of its own.
    return QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
}

QString LivePurchasingPowerRateProvider::datasetCacheURL() const
{
    // Calling an empty std::function would throw std::bad_function_call, so an unset one is
    // treated as giving no folders.
    const QStringList directories = m_supportDirectories ? m_supportDirectories() : QStringList();
    if (directories.isEmpty() || directories.first().isEmpty()) {
        throw PriceLocalizationError::datasetMissing();
    }
    return QDir(directories.first()).filePath(cacheFolderName + u'/' + cacheFileName);
}

void LivePurchasingPowerRateProvider::validateDataset(const PurchasingPowerDataset &dataset)
{
    if (dataset.schemaVersion != 2) {
        throw PriceLocalizationError::invalidDataset(QStringLiteral("Unsupported schema version."));
    }
    // The set collapses repeated codes, so a smaller count reveals a duplicate: US, DE, DE gives 2
    // codes for 3 rates.
    QSet<QString> codes;
    for (const PurchasingPowerRate &rate : dataset.rates) {
        codes.insert(rate.iso2Code);
    }
    if (codes.size() != dataset.rates.size()) {
        throw PriceLocalizationError::invalidDataset(QStringLiteral("Duplicate country codes."));
    }
    if (dataset.rates.isEmpty()) {
        throw PriceLocalizationError::invalidDataset(QStringLiteral("United States is missing."));
    }
    for (const PurchasingPowerRate &rate : dataset.rates) {
        // A rate without a factor passes, and the price calculator then gives it no calculated
        // price. A factor that is present must be above zero.
        if (userPerceivedLength(rate.iso2Code) != 2 || userPerceivedLength(rate.appleTerritoryID) != 3
            || (rate.factor && *rate.factor <= Decimal(0))) {
            throw PriceLocalizationError::invalidDataset(QStringLiteral("Invalid country code or factor."));
        }
    }
    // Prices are computed by dividing by the US factor, so a US rate without a factor is reported
    // as missing too.
    const bool hasUnitedStates = std::any_of(dataset.rates.begin(), dataset.rates.end(), [](const auto &rate) {
        return rate.iso2Code == u"US" && rate.factor && *rate.factor > Decimal(0);
    });
    if (!hasUnitedStates) {
        throw PriceLocalizationError::invalidDataset(QStringLiteral("United States is missing."));
    }
}

QByteArray LivePurchasingPowerRateProvider::encodeCacheFile(const PurchasingPowerDataset &dataset)
{
    Json rates = Json::array();
    for (const PurchasingPowerRate &rate : dataset.rates) {
        Json object = Json::object();
        object["appleTerritoryID"] = rate.appleTerritoryID.toStdString();
        object["countryName"] = rate.countryName.toStdString();
        object["currencyCode"] = rate.currencyCode.toStdString();
        // Optional values that are not set leave their key out, which decodeDataset reads back as
        // none. The factor is written as a raw number because a double cannot hold a value such as
        // 0.1 exactly.
        if (rate.factor) {
            object["factor"] = json::rawNumber(*rate.factor);
        }
        object["iso2Code"] = rate.iso2Code.toStdString();
        if (rate.observationYear) {
            object["observationYear"] = *rate.observationYear;
        }
        rates.push_back(std::move(object));
    }
    Json object = Json::object();
    object["datasetVersion"] = dataset.datasetVersion.toStdString();
    object["indicator"] = dataset.indicator.toStdString();
    object["rates"] = std::move(rates);
    object["retrievedAt"] = formatWholeSecondInstant(dataset.retrievedAt).toStdString();
    object["schemaVersion"] = dataset.schemaVersion;
    object["sourceURL"] = dataset.sourceURL.toStdString();
    return json::write(object, {.pretty = true, .sortedKeys = true});
}

// Checks structure and types only; the caller has to run validateDataset on the result.
PurchasingPowerDataset LivePurchasingPowerRateProvider::decodeCacheFile(QByteArrayView bytes)
{
    DecodedDataset decoded = decodeDataset(json::parseExact(bytes));
    // Reads the whole-second form that encodeCacheFile writes, whereas the backend's instant goes
    // through parseInstant.
    const auto retrievedAt = parseWholeSecondInstant(decoded.retrievedAtText);
    if (!retrievedAt) {
        throw JsonDecodeError("retrievedAt: expected an ISO 8601 date");
    }
    decoded.dataset.retrievedAt = *retrievedAt;
    // The move is needed because returning a member of a local object would otherwise copy it.
    return std::move(decoded.dataset);
}

QCoro::Task<PurchasingPowerDataset> LivePurchasingPowerRateProvider::refreshDataset(Cancellation cancellation)
{
    const Json reply = co_await m_client.query(QStringLiteral("ppp:current"), cancellation);
    DecodedDataset decoded = decodeDataset(reply);

    const auto retrievedAt = parseInstant(decoded.retrievedAtText);
    if (!retrievedAt) {
        throw PriceLocalizationError::invalidDataset(QStringLiteral("The publication date is invalid."));
    }
    PurchasingPowerDataset dataset = std::move(decoded.dataset);
    dataset.retrievedAt = *retrievedAt;

    // Must come before the write below, so that a reply that fails a check leaves the last good
    // file in place.
    validateDataset(dataset);

    const QByteArray bytes = encodeCacheFile(dataset);
    const QString path = datasetCacheURL();
    const QString folder = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the folder already exists, so this runs on each refresh.
    if (!QDir().mkpath(folder)) {
        throw CacheWriteError(QStringLiteral("The folder ") + folder + QStringLiteral(" could not be created."));
    }
    // The returned value is the error text, none meaning success. A failed write fails the whole
    // refresh, so a dataset returned from here has also been stored.
    if (const std::optional<QString> error = replaceFileContents(path, bytes)) {
        throw CacheWriteError(QStringLiteral("The purchasing-power cache file could not be written: ") + *error);
    }
    co_return dataset;
}

QCoro::Task<PurchasingPowerDataset> LivePurchasingPowerRateProvider::loadDataset(Cancellation cancellation)
{
    try {
        // The co_await has to stay inside the try block, since an exception from the refresh is
        // rethrown at this point.
        co_return co_await refreshDataset(cancellation);
    } catch (const CancelledError &) {
        // Rethrown ahead of the general handler, so that a cancelled load ends instead of
        // answering with cached data.
        throw;
    } catch (...) {
        // Any other failure falls back to the cache.
    }
    std::optional<PurchasingPowerDataset> cached;
    // No support folder, an unreadable file, broken JSON and a failed check all end the same way:
    // cached stays empty and the caller gets datasetUnavailable. The file is validated like a
    // reply, so one with another schema version is not used, and cached is set only after that.
    try {
        QFile file(datasetCacheURL());
        if (file.exists() && file.open(QIODevice::ReadOnly)) {
            PurchasingPowerDataset dataset = decodeCacheFile(file.readAll());
            validateDataset(dataset);
            cached = std::move(dataset);
        }
    } catch (...) {
    }
    if (!cached) {
        throw PriceLocalizationError::datasetUnavailable();
    }
    co_return std::move(*cached);
}

} // namespace obrel
