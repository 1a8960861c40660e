/*
 * Scales the base price by the ratio of a country's factor to the US factor. calculatePrices
 * checks its input, indexes the previous prices by territory and sorts the rates; localizedPrice
 * then builds each row from its rate and the previous price of that territory. An override takes
 * the place of the calculated price as the target, and Apple mapping data carry over only while
 * target and currency stay the same.
 */
#include "PriceLocalizationCalculator.h"

#include "Model/TextCollator.h"
#include "Pricing/PriceLocalizationError.h"

#include <QLocale>

#include <algorithm>

namespace obrel {

namespace {

std::optional<Decimal> targetPrice(const std::optional<Decimal> &overridePrice,
                                   const std::optional<Decimal> &calculatedPrice)
{
    return overridePrice ? overridePrice : calculatedPrice;
}

} // namespace

QList<LocalizedPrice> PriceLocalizationCalculator::calculatePrices(const Decimal &basePrice,
                                                                   const PurchasingPowerDataset &dataset,
                                                                   const QUuid &planID,
                                                                   const QList<LocalizedPrice> &existingPrices) const
{
    if (basePrice < Decimal(0)) {
        throw PriceLocalizationError::invalidBasePrice();
    }
    const auto us = std::find_if(dataset.rates.begin(), dataset.rates.end(),
                                 [](const PurchasingPowerRate &rate) { return rate.iso2Code == u"US"; });
    // This factor is the divisor for the other countries, so zero or none must be stopped before
    // any row is built.
    if (us == dataset.rates.end() || !us->factor || *us->factor <= Decimal(0)) {
        throw PriceLocalizationError::invalidDataset(QStringLiteral("A positive United States factor is required."));
    }
    const Decimal usFactor = *us->factor;

    // The store keeps one price per territory; should a territory repeat
    // anyway, the first price of it is the one carried over.
    QHash<QString, LocalizedPrice> existingByTerritory;
    for (const LocalizedPrice &price : existingPrices) {
        if (!existingByTerritory.contains(price.appleTerritoryID)) {
            existingByTerritory.insert(price.appleTerritoryID, price);
        }
    }

    // A copy is sorted because the dataset is const.
    QList<PurchasingPowerRate> rates = dataset.rates;
    const TextCollator collator;
    std::stable_sort(rates.begin(), rates.end(), [&collator](const auto &a, const auto &b) {
        return collator.compare(a.countryName, b.countryName) < 0;
    });

    QList<LocalizedPrice> prices;
    prices.reserve(rates.size());
    for (const PurchasingPowerRate &rate : rates) {
        prices.append(localizedPrice(rate, existingByTerritory, basePrice, usFactor, planID));
    }
    return prices;
}

LocalizedPrice PriceLocalizationCalculator::localizedPrice(const PurchasingPowerRate &rate,
                                                           const QHash<QString, LocalizedPrice> &existingByTerritory,
                                                           const Decimal &basePrice, const Decimal &usFactor,
                                                           const QUuid &planID) const
{
    const auto found = existingByTerritory.constFind(rate.appleTerritoryID);
    // Points into the hash, which stays unchanged for the whole call.
    const LocalizedPrice *existing = found != existingByTerritory.cend() ? &found.value() : nullptr;

    std::optional<Decimal> calculated;
    if (rate.factor) {
        // With a base of 10, a factor of 0.5 and a US factor of 1.5, the result is 3.33. The US
        // row takes the base price without conversion.
        const Decimal raw = rate.iso2Code == u"US" ? basePrice : basePrice * *rate.factor / usFactor;
        calculated = raw.rounded(2);
    }
    const std::optional<Decimal> overridePrice = existing ? existing->overridePrice : std::nullopt;
    const std::optional<Decimal> newTarget = targetPrice(overridePrice, calculated);

    // With an override of 4.99, a calculated price moving from 5.20 to 5.40 leaves the target at
    // 4.99 and keeps the mapping; without the override the target changes and the mapping is
    // dropped. The currency is compared too, because the same number in another currency is a
    // different price.
    const bool carryMapping = existing && existing->currencyCode == rate.currencyCode
        && targetPrice(existing->overridePrice, existing->calculatedPrice) == newTarget;

    LocalizedPrice price;
    // Keeping the id lets references such as PendingPriceChange::localizedPriceID still find the
    // row after a recalculation.
    price.id = existing ? existing->id : QUuid::createUuid();
    price.planID = planID;
    price.iso2Code = rate.iso2Code;
    price.appleTerritoryID = rate.appleTerritoryID;
    price.countryName = rate.countryName;
    price.currencyCode = rate.currencyCode;
    price.pppFactor = rate.factor;
    price.observationYear = rate.observationYear;
    price.calculatedPrice = calculated;
    price.overridePrice = overridePrice;
    if (carryMapping) {
        price.applePricePointID = existing->applePricePointID;
        price.appleCustomerPrice = existing->appleCustomerPrice;
        price.validatedAt = existing->validatedAt;
        price.validationError = existing->validationError;
    }
    // A missing factor decides first, so such a row is unavailable even with an override or a
    // carried mapping. A carried row without a price point id still needs validation.
    if (!rate.factor) {
        price.mappingStatus = ApplePriceMappingStatus::unavailable;
    } else if (carryMapping && price.applePricePointID) {
        price.mappingStatus = ApplePriceMappingStatus::validated;
    } else {
        price.mappingStatus = ApplePriceMappingStatus::needsValidation;
    }
    return price;
}

} // namespace obrel
