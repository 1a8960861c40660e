#pragma once

#include "Decimal.h"
#include "Json.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <string_view>

namespace obrel::json {

// Byte-exact JSON text, for the forms whose bytes matter (cache files, content
// hashes) and for replies whose numbers must keep their decimal digits.
//
// A "raw number" is a JSON value that holds the text of a number as it was
// read or is to be written, so that decimals never pass through a double. It is
// a binary node with a subtype of its own: parsed JSON text never holds binary
// nodes, so it cannot be mistaken for anything else.

// A number node holding `text` verbatim (for example a Decimal's plain text).
Json rawNumber(std::string_view text);
Json rawNumber(const Decimal &value);
bool isRawNumber(const Json &value);
// The raw number's text; empty when the value is no raw number.
std::string rawNumberText(const Json &value);

// Parses JSON text like json::parse, but keeps every number that is not a
// plain integer (fractions, exponents, integers too large for 64 bits) as a
// raw number with the text exactly as written. Throws JsonDecodeError.
Json parseExact(QByteArrayView text);

// The exact decimal value of a JSON number (integer, raw number or float);
// no value for anything else, or for an exponent out of a sane range.
std::optional<Decimal> exactDecimal(const Json &value);

struct WriteOptions {
    // One member per line, two spaces per level, " : " between key and value.
    bool pretty = false;
    // Object keys ordered case-insensitively, then by exact text; otherwise
    // in their stored order.
    bool sortedKeys = false;
    // "/" as "\/", as the system's encoder writes it; off for json::dump.
    bool escapeSlashes = true;
};

// Writes JSON text the way the system's encoder does: "/" escaped as "\/",
// control characters as \b \f \n \r \t or \u00xx, other characters as UTF-8,
// raw numbers verbatim, no trailing newline.
QByteArray write(const Json &value, WriteOptions options = {});

} // namespace obrel::json
