/*
 * Declares the outcome record for one territory of a publishing run and its status enum, with the
 * case list, text form, equality, hash and JSON conversion that go with them. `runID` holds the id
 * of the run, while the run itself holds these records by value.
 */
#pragma once

#include "Model/Decimal.h"
#include "Model/Instant.h"
#include "Model/JsonFwd.h"
#include "Model/RawValue.h"
#include "Model/Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

enum class TerritoryPublishStatus { pending, publishing, succeeded, failed, verificationRequired, cancelled };

QString rawValue(TerritoryPublishStatus value);

template <>
struct EnumCases<TerritoryPublishStatus> {
    using S = TerritoryPublishStatus;
    // Must list each enumerator once; one left out here still compiles.
    static constexpr S values[] = {S::pending, S::publishing,
                                   S::succeeded, S::failed, S::verificationRequired, S::cancelled};
};

// The outcome of one territory of a price publishing run.
struct TerritoryPublishResult {
    // The order of the members is also the order in which fromJson supplies them.
    QUuid id;
    QUuid runID;
    QUuid localizedPriceID;
    QString territoryID;
    QString countryName;
    QString pricePointID;
    Decimal customerPrice;
    TerritoryPublishStatus status = TerritoryPublishStatus::pending;
    std::optional<QString> appleResourceID;
    std::optional<QString> errorMessage;
    QDateTime createdAt;
    QDateTime updatedAt;

    bool operator==(const TerritoryPublishResult &) const = default;

    Json toJson() const;
    static TerritoryPublishResult fromJson(const Json &json);
};

size_t qHash(const TerritoryPublishResult &value, size_t seed = 0);

} // namespace obrel
