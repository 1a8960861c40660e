/*
 * Defines the tones of voice for generated metadata, their raw values and their display titles.
 * The title is computed from the raw value, so renaming a raw value changes the displayed text
 * too.
 */
#pragma once

#include "Model/RawValue.h"

#include <QString>

namespace obrel {

// Tone of voice of generated metadata; identified by its raw value.
enum class AppStoreTone { professional, friendly, playful, premium, technical };

inline QString rawValue(AppStoreTone value)
{
    switch (value) {
    case AppStoreTone::professional: return QStringLiteral("professional");
    case AppStoreTone::friendly: return QStringLiteral("friendly");
    case AppStoreTone::playful: return QStringLiteral("playful");
    case AppStoreTone::premium: return QStringLiteral("premium");
    case AppStoreTone::technical: return QStringLiteral("technical");
    }
    return {};
}

template <>
struct EnumCases<AppStoreTone> {
    // A tone added to the enum needs an entry here as well as in rawValue.
    static constexpr AppStoreTone values[] = {AppStoreTone::professional, AppStoreTone::friendly,
                                              AppStoreTone::playful, AppStoreTone::premium, AppStoreTone::technical};
};

// The raw value capitalized: "Professional", "Friendly", ...
inline QString title(AppStoreTone value)
{
    const QString raw = rawValue(value);
    // "friendly" splits into "f" and "riendly" and becomes "Friendly". An empty raw value stays
    // empty, as left and mid both accept it.
    return raw.left(1).toUpper() + raw.mid(1);
}

} // namespace obrel
