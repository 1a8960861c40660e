#pragma once

#include "Model/Instant.h"
#include "Model/JsonFwd.h"
#include "Model/RawValue.h"
#include "Model/Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// One run that checks a plan's localized prices against App Store price points.
struct PriceValidationRun {
    enum class Status { running, succeeded, partial, cancelled, failed };

    QUuid id;
    QUuid appID;
    QUuid planID;
    Status status = Status::running;
    int completedCount = 0;
    int totalCount = 0;
    std::optional<QString> errorMessage;
    QDateTime startedAt;
    std::optional<QDateTime> completedAt;

    bool operator==(const PriceValidationRun &) const = default;

    Json toJson() const;
    static PriceValidationRun fromJson(const Json &json);
};

QString rawValue(PriceValidationRun::Status value);

template <>
struct EnumCases<PriceValidationRun::Status> {
    using S = PriceValidationRun::Status;
    static constexpr S values[] = {S::running, S::succeeded, S::partial, S::cancelled, S::failed};
};

size_t qHash(const PriceValidationRun &value, size_t seed = 0);

// Live progress of the running validation; never stored.
struct PriceValidationProgress {
    int completed = 0;
    int total = 0;
    std::optional<QString> territoryName;  // absent once the last territory is done

    bool operator==(const PriceValidationProgress &) const = default;
};

} // namespace obrel
