/*
 * Gives each folder colour its raw text, and derives both the title and the hash from that text.
 * Changing a raw value therefore changes the other two as well.
 */
#pragma once

#include "RawValue.h"

#include <QHashFunctions>
#include <QString>

namespace obrel {

// Swatch colour of a library folder.
enum class FolderColor { red, orange, yellow, green, mint, blue, purple, pink };

inline QString rawValue(FolderColor value)
{
    switch (value) {
    case FolderColor::red:
        return QStringLiteral("red");
    case FolderColor::orange:
        return QStringLiteral("orange");
    case FolderColor::yellow:
        return QStringLiteral("yellow");
    case FolderColor::green:
        return QStringLiteral("green");
    case FolderColor::mint:
        return QStringLiteral("mint");
    case FolderColor::blue:
        return QStringLiteral("blue");
    case FolderColor::purple:
        return QStringLiteral("purple");
    case FolderColor::pink:
        return QStringLiteral("pink");
    }
    // Only a value cast from outside the enumerators gets here, and it yields a null string.
    return {};
}

template <>
struct EnumCases<FolderColor> {
    // The compiler does not check this list against the enum, so a new colour has to be added here
    // by hand.
    static constexpr FolderColor values[] = {FolderColor::red, FolderColor::orange, FolderColor::yellow, FolderColor::green, FolderColor::mint, FolderColor::blue, FolderColor::purple, FolderColor::pink};
};

// The raw value with its first letter capitalized.
inline QString title(FolderColor value)
{
    QString text = rawValue(value);
    // Needs a non-empty raw value, which every enumerator has; "red" becomes "Red".
    text[0] = text[0].toUpper();
    return text;
}

inline size_t qHash(FolderColor value, size_t seed = 0)
{
    return qHash(rawValue(value), seed);
}

} // namespace obrel
