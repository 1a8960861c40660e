#pragma once

#include "Model/KeywordMetrics.h"

#include <QString>

#include <optional>

namespace obrel {

// One keyword suggested from a top-free chart.
struct KeywordOpportunity {
    QString keyword;      // lower case, as the candidate list gives it
    qint64 chartPosition = 0;  // 1-based place in the candidate list
    std::optional<KeywordMetrics> metrics;
    std::optional<QString> error;

    // The keyword trimmed, white-space runs collapsed to one space, lower-cased.
    QString id() const;

    bool operator==(const KeywordOpportunity &) const = default;
};

size_t qHash(const KeywordOpportunity &value, size_t seed = 0);

} // namespace obrel
