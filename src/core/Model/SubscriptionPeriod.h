#pragma once

#include "JsonFwd.h"

#include <QString>

namespace obrel {

// A subscription's billing period exactly as App Store Connect writes it
// ("ONE_MONTH", ...). Any text is a valid period; unknown ones keep their text.
struct SubscriptionPeriod {
    QString rawValue;

    // "Monthly" and the like for the known periods; otherwise the text with
    // "_" as spaces and each word capitalized ("TWO_WEEKS" -> "Two Weeks").
    QString displayName() const;

    bool operator==(const SubscriptionPeriod &) const = default;
};

size_t qHash(const SubscriptionPeriod &value, size_t seed = 0);

// Coded as its bare text, not as an object.
template <>
struct JsonCoder<SubscriptionPeriod> {
    static Json encode(const SubscriptionPeriod &value);
    static SubscriptionPeriod decode(const Json &json);
};

} // namespace obrel
