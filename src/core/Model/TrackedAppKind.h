#pragma once

#include "RawValue.h"

#include <QHashFunctions>
#include <QString>

namespace obrel {

// A real App Store app, or a placeholder the user made.
enum class TrackedAppKind { real, temporary };

inline QString rawValue(TrackedAppKind value)
{
    switch (value) {
    case TrackedAppKind::real:
        return QStringLiteral("real");
    case TrackedAppKind::temporary:
        return QStringLiteral("temporary");
    }
    return {};
}

template <>
struct EnumCases<TrackedAppKind> {
    static constexpr TrackedAppKind values[] = {TrackedAppKind::real, TrackedAppKind::temporary};
};

inline size_t qHash(TrackedAppKind value, size_t seed = 0)
{
    return qHash(rawValue(value), seed);
}

} // namespace obrel
