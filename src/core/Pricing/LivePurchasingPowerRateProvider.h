#pragma once

#include "PurchasingPowerRateProviding.h"

#include "Model/PurchasingPowerDataset.h"
#include "Platform/BackendClient.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace obrel {

// The cache file could not be written (folder or file); the previous file is
// left as it was.
class CacheWriteError : public UserFacingError {
public:
    explicit CacheWriteError(QString message) : m_message(std::move(message)) {}
    QString message() const override { return m_message; }

private:
    QString m_message;
};

// Fetches the purchasing-power dataset from the backend ("ppp:current"),
// validates it, keeps the last good one in "purchasing-power-rates.json" and
// falls back to that file when the backend cannot deliver.
class LivePurchasingPowerRateProvider : public PurchasingPowerRateProviding {
public:
    // The user's Application Support folders, first one used; tests pass a
    // temporary folder (or none).
    using SupportDirectories = std::function<QStringList()>;

    explicit LivePurchasingPowerRateProvider(BackendClient client = BackendClient(),
                                             SupportDirectories supportDirectories = applicationSupportDirectories);

    QCoro::Task<PurchasingPowerDataset> loadDataset(Cancellation cancellation = {}) override;
    QCoro::Task<PurchasingPowerDataset> refreshDataset(Cancellation cancellation = {}) override;
    // Path of the cache file; throws PriceLocalizationError datasetMissing when
    // there is no Application Support folder. Creates nothing.
    QString datasetCacheURL() const;

    // Throws PriceLocalizationError invalidDataset with the first failed check.
    static void validateDataset(const PurchasingPowerDataset &dataset);

    // The cache file's bytes: pretty-printed, sorted keys, whole-second UTC
    // instant, factors with their exact digits, "/" escaped.
    static QByteArray encodeCacheFile(const PurchasingPowerDataset &dataset);
    // Throws JsonDecodeError.
    static PurchasingPowerDataset decodeCacheFile(QByteArrayView bytes);

    static QStringList applicationSupportDirectories();

private:
    BackendClient m_client;
    SupportDirectories m_supportDirectories;
};

} // namespace obrel
