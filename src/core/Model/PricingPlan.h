#pragma once

#include "Decimal.h"
#include "Instant.h"
#include "JsonFwd.h"
#include "LocalizedPrice.h"
#include "Uuid.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

namespace obrel {

// The price plan of one pricing target: a US dollar base price, the dataset it
// was calculated from and one localized price per country.
struct PricingPlan {
    QUuid id;
    QUuid appID;
    QUuid targetID;
    Decimal basePriceUSD;
    QString sourceIndicator;
    QString datasetVersion;
    qint64 datasetYear = 0;
    QDateTime createdAt;
    QDateTime updatedAt;
    QList<LocalizedPrice> prices;

    bool operator==(const PricingPlan &) const = default;

    Json toJson() const;
    static PricingPlan fromJson(const Json &json);
};

size_t qHash(const PricingPlan &value, size_t seed = 0);

} // namespace obrel
