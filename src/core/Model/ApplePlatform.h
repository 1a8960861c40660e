/*
 * Gives each platform two texts: a lower-case raw value and the title people see. The case list
 * and the hash sit beside them, and the hash is taken from the raw value.
 */
#pragma once

#include "RawValue.h"

#include <QHashFunctions>
#include <QString>

namespace obrel {

// The App Store platform an app is searched and ranked on.
enum class ApplePlatform { iPhone, iPad, mac, vision };

inline QString rawValue(ApplePlatform value)
{
    switch (value) {
    case ApplePlatform::iPhone:
        return QStringLiteral("iphone");
    case ApplePlatform::iPad:
        return QStringLiteral("ipad");
    case ApplePlatform::mac:
        return QStringLiteral("mac");
    case ApplePlatform::vision:
        return QStringLiteral("vision");
    }
    // Reached only by a value cast from outside the enumerators, which gets a null string.
    return {};
}

template <>
struct EnumCases<ApplePlatform> {
    // Kept by hand: a new enumerator must be added here as well as to both switches.
    static constexpr ApplePlatform values[] = {ApplePlatform::iPhone, ApplePlatform::iPad, ApplePlatform::mac, ApplePlatform::vision};
};

// The text shown for the platform.
inline QString title(ApplePlatform value)
{
    switch (value) {
    case ApplePlatform::iPhone:
        return QStringLiteral("iPhone");
    case ApplePlatform::iPad:
        return QStringLiteral("iPad");
    case ApplePlatform::mac:
        return QStringLiteral("Mac");
    case ApplePlatform::vision:
        return QStringLiteral("Vision");
    }
    return {};
}

inline size_t qHash(ApplePlatform value, size_t seed = 0)
{
    return qHash(rawValue(value), seed);
}

} // namespace obrel
