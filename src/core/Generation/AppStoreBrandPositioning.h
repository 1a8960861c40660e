/*
 * Defines the choice between brand and keyword emphasis, with two texts for each case: a raw value
 * that identifies it and a title for display. Because the two are separate, a title can be
 * reworded without changing the identifier.
 */
#pragma once

#include "Model/RawValue.h"

#include <QString>

namespace obrel {

// Brand versus keyword emphasis of generated metadata; identified by its raw value.
enum class AppStoreBrandPositioning { brandFirst, keywordFirst, balanced };

inline QString rawValue(AppStoreBrandPositioning value)
{
    switch (value) {
    case AppStoreBrandPositioning::brandFirst: return QStringLiteral("brandFirst");
    case AppStoreBrandPositioning::keywordFirst: return QStringLiteral("keywordFirst");
    case AppStoreBrandPositioning::balanced: return QStringLiteral("balanced");
    }
    // A value outside the three cases yields a null string.
    return {};
}

template <>
struct EnumCases<AppStoreBrandPositioning> {
    // Keep this in step with the enum and both switches; the compiler does not check the array for
    // missing cases.
    static constexpr AppStoreBrandPositioning values[] = {AppStoreBrandPositioning::brandFirst,
                                                          AppStoreBrandPositioning::keywordFirst,
                                                          AppStoreBrandPositioning::balanced};
};

// "Brand first", "Keyword first", "Balanced".
inline QString title(AppStoreBrandPositioning value)
{
    switch (value) {
    case AppStoreBrandPositioning::brandFirst: return QStringLiteral("Brand first");
    case AppStoreBrandPositioning::keywordFirst: return QStringLiteral("Keyword first");
    case AppStoreBrandPositioning::balanced: return QStringLiteral("Balanced");
    }
    return {};
}

} // namespace obrel
