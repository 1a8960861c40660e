#pragma once

#include "RawValue.h"

#include <QString>

namespace obrel {

// Whether existing subscribers keep their current price when subscription
// prices are published (`preserveCurrentPrice` true for preserve).
enum class ExistingSubscriberPolicy { preserve, applyChange };

inline QString rawValue(ExistingSubscriberPolicy value)
{
    switch (value) {
    case ExistingSubscriberPolicy::preserve: return QStringLiteral("preserve");
    case ExistingSubscriberPolicy::applyChange: return QStringLiteral("applyChange");
    }
    return {};
}

template <>
struct EnumCases<ExistingSubscriberPolicy> {
    static constexpr ExistingSubscriberPolicy values[] = {ExistingSubscriberPolicy::preserve,
                                                          ExistingSubscriberPolicy::applyChange};
};

} // namespace obrel
