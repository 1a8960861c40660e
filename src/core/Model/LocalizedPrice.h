#pragma once

#include "Decimal.h"
#include "Instant.h"
#include "JsonFwd.h"
#include "RawValue.h"
#include "Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// How far a localized price in force has been matched to an App Store price point.
enum class ApplePriceMappingStatus { needsValidation, validated, unavailable };

inline QString rawValue(ApplePriceMappingStatus value)
{
    switch (value) {
    case ApplePriceMappingStatus::needsValidation: return QStringLiteral("needsValidation");
    case ApplePriceMappingStatus::validated: return QStringLiteral("validated");
    case ApplePriceMappingStatus::unavailable: return QStringLiteral("unavailable");
    }
    return {};
}

template <>
struct EnumCases<ApplePriceMappingStatus> {
    static constexpr ApplePriceMappingStatus values[] = {
        ApplePriceMappingStatus::needsValidation, ApplePriceMappingStatus::validated,
        ApplePriceMappingStatus::unavailable};
};

// One country's price in a pricing plan. The price in force is the override
// when present, else the calculated price.
struct LocalizedPrice {
    QUuid id;
    QUuid planID;
    QString iso2Code;
    QString appleTerritoryID;
    QString countryName;
    QString currencyCode;
    std::optional<Decimal> pppFactor;
    std::optional<qint64> observationYear;
    std::optional<Decimal> calculatedPrice;
    std::optional<Decimal> overridePrice;
    std::optional<QString> applePricePointID;
    std::optional<Decimal> appleCustomerPrice;
    ApplePriceMappingStatus mappingStatus = ApplePriceMappingStatus::needsValidation;
    std::optional<QDateTime> validatedAt;
    std::optional<QString> validationError;

    bool operator==(const LocalizedPrice &) const = default;

    Json toJson() const;
    static LocalizedPrice fromJson(const Json &json);
};

size_t qHash(const LocalizedPrice &value, size_t seed = 0);

} // namespace obrel
