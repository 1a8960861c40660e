#pragma once

#include "Model/Decimal.h"
#include "Model/LocalizedPrice.h"
#include "Model/PurchasingPowerDataset.h"

#include <QList>
#include <QUuid>

namespace obrel {

// The price calculator as the database store sees it while it saves a plan.
class PriceLocalizationCalculating {
public:
    virtual ~PriceLocalizationCalculating() = default;

    // One localized price per rate of the dataset, ordered by country name.
    // `existingPrices` are the plan's previous prices (at most one per Apple
    // territory); their ids, overrides and still-valid Apple mappings carry
    // over. Throws PriceLocalizationError.
    virtual QList<LocalizedPrice> calculatePrices(const Decimal &basePriceUSD, const PurchasingPowerDataset &dataset,
                                                  const QUuid &planID,
                                                  const QList<LocalizedPrice> &existingPrices) const = 0;
};

} // namespace obrel
