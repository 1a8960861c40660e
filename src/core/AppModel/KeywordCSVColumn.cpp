/*
 * Turns each column of the keyword export into the header title written for it. The switch has no
 * default branch, so a compiler that warns about unhandled enumerators can point at a column added
 * without a title. Titles also feed the qHash of the column in the header.
 */
#include "KeywordCSVColumn.h"

namespace obrel {

QString rawValue(KeywordCSVColumn column)
{
    switch (column) {
    case KeywordCSVColumn::app: return QStringLiteral("App");
    case KeywordCSVColumn::appKind: return QStringLiteral("App Kind");
    case KeywordCSVColumn::platform: return QStringLiteral("Platform");
    case KeywordCSVColumn::keyword: return QStringLiteral("Keyword");
    case KeywordCSVColumn::notes: return QStringLiteral("Notes");
    case KeywordCSVColumn::storefront: return QStringLiteral("Storefront");
    case KeywordCSVColumn::country: return QStringLiteral("Country");
    case KeywordCSVColumn::lastUpdate: return QStringLiteral("Last Update");
    case KeywordCSVColumn::popularity: return QStringLiteral("Estimated Popularity");
    case KeywordCSVColumn::difficulty: return QStringLiteral("Estimated Difficulty");
    case KeywordCSVColumn::position: return QStringLiteral("Position");
    case KeywordCSVColumn::opportunity: return QStringLiteral("Opportunity");
    case KeywordCSVColumn::classification: return QStringLiteral("Classification");
    case KeywordCSVColumn::top5Difficulty: return QStringLiteral("Top 5 Difficulty");
    case KeywordCSVColumn::top10Difficulty: return QStringLiteral("Top 10 Difficulty");
    case KeywordCSVColumn::top20Difficulty: return QStringLiteral("Top 20 Difficulty");
    case KeywordCSVColumn::topApps: return QStringLiteral("Top Apps");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; it gives
    // a null QString.
    return {};
}

} // namespace obrel
