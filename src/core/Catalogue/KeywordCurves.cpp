/*
 * Supplies the arithmetic and text splitting that keyword scoring is built on. The interpolators
 * walk a curve from its lowest x and stop at the first segment that holds the input, so they
 * depend on strictly increasing points. Tokenizing lower-cases first, then takes a quick path for
 * ASCII or a grapheme-by-grapheme path for other text.
 */
#include "KeywordCurves.h"

#include "Generation/UserPerceivedText.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace obrel {

double logInterpolate(Curve points, double x)
{
    // The negated comparison is also true for NaN, which x <= 0 would let through.
    if (!(x > 0) || points.empty()) {
        return 0;
    }
    const CurvePoint &first = points.front();
    if (x <= first.x) {
        // A logarithm would fall without limit near zero; the straight line reaches 0 instead and
        // meets the first point exactly.
        return x / first.x * first.y;
    }
    if (x >= points.back().x) {
        return points.back().y;
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const CurvePoint &a = points[i];
        const CurvePoint &b = points[i + 1];
        if (x < b.x) {
            // With points (10000, 17) and (100000, 24), x = 31623 lies halfway in log terms and
            // gives about 20.5.
            return a.y + std::log(x / a.x) / std::log(b.x / a.x) * (b.y - a.y);
        }
    }
    return points.back().y;
}

double linearInterpolate(Curve points, double x)
{
    if (points.empty()) {
        return 0;
    }
    if (x <= points.front().x) {
        return points.front().y;
    }
    if (x >= points.back().x) {
        return points.back().y;
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        const CurvePoint &a = points[i];
        const CurvePoint &b = points[i + 1];
        if (x <= b.x) {
            return a.y + (x - a.x) / (b.x - a.x) * (b.y - a.y);
        }
    }
    return points.back().y;
}

double median(QList<double> values)
{
    if (values.isEmpty()) {
        return 0;
    }
    // The list is taken by value, so sorting leaves the caller's order alone.
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1) {
        return values[middle];
    }
    return (values[middle - 1] + values[middle]) * 0.5;
}

double estimatedDailySearches(qint64 popularity)
{
    const double p = double(popularity);
    // The line p / 5 reaches 1 at popularity 5, where the curve starts, so there is no jump.
    if (popularity <= 5) {
        return p / 5;
    }
    if (popularity > 99) {
        return curves::dailySearchPoints[std::size(curves::dailySearchPoints) - 1].y;
    }
    const Curve points = curves::dailySearchPoints;
    for (size_t i = 1; i < points.size(); ++i) {
        if (points[i].x >= p) {
            const CurvePoint &a = points[i - 1];
            const CurvePoint &b = points[i];
            // Popularity 42 lies between (40, 90) and (45, 140): 90 + 50 * 2 / 5 = 110.
            return a.y + (b.y - a.y) * (p - a.x) / (b.x - a.x);
        }
    }
    return points.back().y;
}

namespace {

bool isLetterOrNumber(char32_t c)
{
    return u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)
        || u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isAscii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

} // namespace

QStringList tokenize(QStringView text)
{
    const QString lower = text.toString().toLower();
    QStringList tokens;
    QString current;
    // Ends the current token. Repeated separators add nothing, and a last call after each loop
    // saves a token that runs to the end of the text.
    const auto flush = [&] {
        if (!current.isEmpty()) {
            tokens.append(current);
            current.clear();
        }
    };
    if (isAscii(lower)) {
        // Every ASCII character is its own grapheme (CR LF aside, and both split).
        for (QChar c : lower) {
            const char16_t u = c.unicode();
            if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9')) {
                current.append(c);
            } else {
                flush();
            }
        }
        flush();
        return tokens;
    }
    // A grapheme counts by its first code point, as a user-perceived
    // character's letter and number properties do.
    for (const QStringView grapheme : userPerceivedCharacters(lower)) {
        char32_t first = grapheme.front().unicode();
        if (grapheme.front().isHighSurrogate() && grapheme.size() > 1 && grapheme[1].isLowSurrogate()) {
            // Characters beyond the basic plane take two UTF-16 units, which must be joined before
            // their properties can be looked up.
            first = QChar::surrogateToUcs4(grapheme[0], grapheme[1]);
        }
        if (isLetterOrNumber(first)) {
            current.append(grapheme);
        } else {
            flush();
        }
    }
    flush();
    return tokens;
}

} // namespace obrel
