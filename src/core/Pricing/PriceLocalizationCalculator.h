#pragma once

#include "Model/LocalizedPrice.h"
#include "Pricing/PriceLocalizationCalculating.h"
#include "Model/PurchasingPowerDataset.h"

#include <QHash>
#include <QList>
#include <QUuid>

namespace obrel {

// Turns a US base price and the purchasing-power dataset into one localized
// price per rate, keeping overrides and still-valid Apple mappings of the
// plan's previous prices. Pure apart from the ids of new prices.
class PriceLocalizationCalculator : public PriceLocalizationCalculating {
public:
    // Throws PriceLocalizationError invalidBasePrice (below zero) or
    // invalidDataset (no positive US factor). Prices come in country-name order
    // (the user's locale, case-insensitive, stable).
    QList<LocalizedPrice> calculatePrices(const Decimal &basePrice, const PurchasingPowerDataset &dataset,
                                          const QUuid &planID,
                                          const QList<LocalizedPrice> &existingPrices) const override;

    LocalizedPrice localizedPrice(const PurchasingPowerRate &rate,
                                  const QHash<QString, LocalizedPrice> &existingByTerritory,
                                  const Decimal &basePrice, const Decimal &usFactor, const QUuid &planID) const;
};

} // namespace obrel
