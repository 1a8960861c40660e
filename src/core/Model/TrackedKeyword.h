#pragma once

#include "Instant.h"
#include "JsonFwd.h"
#include "KeywordSnapshot.h"
#include "Storefront.h"
#include "Uuid.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace obrel {

// A keyword tracked for one app in one storefront, with its latest snapshot.
struct TrackedKeyword {
    QUuid id;
    QUuid appID;
    QString text;            // as entered, trimmed
    QString normalizedText;  // white-space runs collapsed, lower-cased
    QString notes;
    Storefront storefront;
    QDateTime createdAt;
    QDateTime updatedAt;
    std::optional<KeywordSnapshot> latestSnapshot;

    bool operator==(const TrackedKeyword &) const = default;

    Json toJson() const;
    static TrackedKeyword fromJson(const Json &json);
};

size_t qHash(const TrackedKeyword &value, size_t seed = 0);

} // namespace obrel
