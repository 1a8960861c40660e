#pragma once

#include "Instant.h"
#include "JsonFwd.h"
#include "PurchasingPowerRate.h"

#include <QDateTime>
#include <QList>
#include <QString>

namespace obrel {

// One release of the purchasing-power factors per country. The provider checks
// a dataset before the rest of the system sees it; the record enforces nothing.
struct PurchasingPowerDataset {
    qint64 schemaVersion = 0;
    QString datasetVersion;
    QString indicator;
    QString sourceURL;  // absolute URL text
    QDateTime retrievedAt;
    QList<PurchasingPowerRate> rates;

    // The largest observation year among the rates, 0 when none has one.
    qint64 latestObservationYear() const;

    bool operator==(const PurchasingPowerDataset &) const = default;

    Json toJson() const;
    // Fails also when `sourceURL` is not a valid absolute URL.
    static PurchasingPowerDataset fromJson(const Json &json);
};

size_t qHash(const PurchasingPowerDataset &value, size_t seed = 0);

} // namespace obrel
