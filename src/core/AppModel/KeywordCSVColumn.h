/*
 * Defines the keyword export's columns, an ordered list of them for EnumCases, and a hash that
 * goes through the header title.
 */
#pragma once

#include "Model/RawValue.h"

#include <QHashFunctions>
#include <QString>

namespace obrel {

// A column of the keyword export; the raw value is its header title.
enum class KeywordCSVColumn {
    app,
    appKind,
    platform,
    keyword,
    notes,
    storefront,
    country,
    lastUpdate,
    popularity,
    difficulty,
    position,
    opportunity,
    classification,
    top5Difficulty,
    top10Difficulty,
    top20Difficulty,
    topApps,
};

QString rawValue(KeywordCSVColumn column);

template <>
struct EnumCases<KeywordCSVColumn> {
    using C = KeywordCSVColumn;
    // Written by hand: a new enumerator has to be added here as well as to the enum and to
    // rawValue.
    static constexpr C values[] = {C::app,         C::appKind,        C::platform,       C::keyword,
                                   C::notes,       C::storefront,     C::country,        C::lastUpdate,
                                   C::popularity,  C::difficulty,     C::position,       C::opportunity,
                                   C::classification, C::top5Difficulty, C::top10Difficulty, C::top20Difficulty,
                                   C::topApps};
};

inline size_t qHash(KeywordCSVColumn column, size_t seed = 0)
{
    // Calls the QString overload. Equal columns have equal titles, so their hashes agree for the
    // same seed.
    return qHash(rawValue(column), seed);
}

} // namespace obrel
