/*
 * Reads JSON text into a value tree without losing the digits of decimals, and writes such trees
 * back with control over layout, key order and slash escaping. parseExact drives ExactSax, which
 * stores fractions, exponents and oversized integers as tagged binary nodes made by rawNumber.
 * writeValue walks the tree recursively and copies the text of those nodes to the output
 * unchanged. exactDecimal turns integers, tagged nodes and floats into a Decimal when a caller
 * needs to calculate.
 */
#include "JsonText.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace obrel::json {

namespace {

// The tag that sets raw numbers apart from other binary nodes; rawNumber and isRawNumber must
// agree on it.
constexpr std::uint8_t rawNumberSubtype = 0x4e;

// Builds the value tree, keeping numbers that are not plain integers as text.
class ExactSax {
public:
    using NumberInteger = Json::number_integer_t;
    using NumberUnsigned = Json::number_unsigned_t;
    using NumberFloat = Json::number_float_t;
    using String = Json::string_t;
    using Binary = Json::binary_t;

    // The finished tree, complete only after the parse has succeeded; after a failure it may hold
    // the part read so far.
    Json root;

    bool null() { return add(Json(nullptr)); }
    bool boolean(bool value) { return add(Json(value)); }
    bool number_integer(NumberInteger value) { return add(Json(value)); }
    bool number_unsigned(NumberUnsigned value) { return add(Json(value)); }
    // The parser's double is ignored, since it may already be rounded: 0.10 is kept as the text
    // "0.10", with its trailing zero.
    bool number_float(NumberFloat, const String &text) { return add(rawNumber(text)); }
    bool string(String &value) { return add(Json(std::move(value))); }
    // Returning false stops the parse. JSON text has no binary values, so this is not reached from
    // parseExact.
    bool binary(Binary &) { return false; }
    bool start_object(std::size_t) { return open(Json::object()); }
    bool key(String &key)
    {
        // Held until the value arrives. insert uses it before a nested object can overwrite it
        // with keys of its own.
        m_key = std::move(key);
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

private:
    // Only the open containers are kept by address: a container is the last
    // child of its parent while it is open, so later insertions never move it.
    Json *insert(Json value)
    {
        if (m_open.empty()) {
            root = std::move(value);
            return &root;
        }
        Json &parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key reuses its first slot and the last value wins: {"a":1,"b":2,"a":3}
        // becomes a=3, b=2, in that order.
        Json &slot = parent[m_key];
        slot = std::move(value);
        return &slot;
    }
    bool add(Json value)
    {
        insert(std::move(value));
        return true;
    }
    bool open(Json container)
    {
        // The address is taken after the container is in its place in the tree, because what
        // follows is added to that node and not to the argument.
        m_open.push_back(insert(std::move(container)));
        return true;
    }
    bool close()
    {
        m_open.pop_back();
        return true;
    }

    std::vector<Json *> m_open;
    String m_key;
};

void writeString(QByteArray &out, const std::string &text, bool escapeSlashes)
{
    static const char hex[] = "0123456789abcdef";
    out.append('"');
    for (const char ch : text) {
        // Without the cast, UTF-8 bytes from 0x80 up would be negative where char is signed, and
        // the test against 0x20 below would escape them as control characters.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append(escapeSlashes ? "\\/" : "/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (c < 0x20) {
                out.append("\\u00");
                out.append(hex[c >> 4]);
                out.append(hex[c & 0xf]);
            } else {
                out.append(char(c));
            }
        }
    }
    out.append('"');
}

// Compares byte by byte in lower case, so "apple" comes before "Banana". Keys that differ only in
// case fall back to exact order, which puts "ID" before "id" and keeps the result independent of
// the stored order.
bool keyLess(const std::string &a, const std::string &b)
{
    const auto lower = [](unsigned char c) { return char(std::tolower(c)); };
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [&](char x, char y) { return lower(x) < lower(y); });
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [&](char x, char y) { return lower(x) < lower(y); });
    if (less || greater) {
        return less;
    }
    return a < b;
}

void indent(QByteArray &out, int level)
{
    out.append(QByteArray(level * 2, ' '));
}

// Appends one value to `out`. `level` is the depth of the line the value starts on: children are
// indented by level + 1 and the closing bracket by level. It recurses once per nesting level, so
// stack use grows with the depth of the tree. After an exception `out` holds partial text.
void writeValue(QByteArray &out, const Json &value, const WriteOptions &options, int level)
{
    switch (value.type()) {
    case Json::value_t::null: out.append("null"); return;
    case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: {
        // The third argument turns off ASCII escaping, and an indent of -1 keeps the output on one
        // line.
        const std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
        out.append(text.data(), qsizetype(text.size()));
        return;
    }
    case Json::value_t::binary: {
        // Binary nodes without the raw number tag have no form in JSON text.
        if (!isRawNumber(value)) {
            throw JsonEncodeError("binary data cannot be written as JSON text");
        }
        const std::string text = rawNumberText(value);
        out.append(text.data(), qsizetype(text.size()));
        return;
    }
    case Json::value_t::string: writeString(out, value.get_ref<const std::string &>(), options.escapeSlashes); return;
    case Json::value_t::array: {
        out.append('[');
        bool first = true;
        for (const Json &element : value) {
            if (!first) {
                out.append(',');
            }
            first = false;
            if (options.pretty) {
                out.append('\n');
                indent(out, level + 1);
            }
            writeValue(out, element, options, level + 1);
        }
        // Empty containers stay closed up as [] or {} even in pretty mode.
        if (options.pretty && !value.empty()) {
            out.append('\n');
            indent(out, level);
        }
        out.append(']');
        return;
    }
    case Json::value_t::object: {
        // Sorting pointers leaves the value itself untouched; it is const here, and its members
        // have const keys that cannot be assigned.
        std::vector<const Json::object_t::value_type *> members;
        for (const auto &member : value.get_ref<const Json::object_t &>()) {
            members.push_back(&member);
        }
        if (options.sortedKeys) {
            std::stable_sort(members.begin(), members.end(),
                             [](const auto *a, const auto *b) { return keyLess(a->first, b->first); });
        }
        out.append('{');
        bool first = true;
        for (const auto *member : members) {
            if (!first) {
                out.append(',');
            }
            first = false;
            if (options.pretty) {
                out.append('\n');
                indent(out, level + 1);
            }
            writeString(out, member->first, options.escapeSlashes);
            out.append(options.pretty ? " : " : ":");
            writeValue(out, member->second, options, level + 1);
        }
        if (options.pretty && !value.empty()) {
            out.append('\n');
            indent(out, level);
        }
        out.append('}');
        return;
    }
    case Json::value_t::discarded: break;
    }
    throw JsonEncodeError("this value cannot be written as JSON text");
}

} // namespace

// The text is not checked here and is later written verbatim, so the caller must pass a valid JSON
// number or the output will not be valid JSON.
Json rawNumber(std::string_view text)
{
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), rawNumberSubtype);
}

Json rawNumber(const Decimal &value)
{
    return rawNumber(value.toString().toStdString());
}

bool isRawNumber(const Json &value)
{
    return value.is_binary() && value.get_binary().has_subtype()
        && value.get_binary().subtype() == rawNumberSubtype;
}

std::string rawNumberText(const Json &value)
{
    if (!isRawNumber(value)) {
        return {};
    }
    const auto &bytes = value.get_binary();
    return std::string(bytes.begin(), bytes.end());
}

Json parseExact(QByteArrayView text)
{
    requireBoundedNesting(text);
    ExactSax sax;
    // The final argument makes the parser reject anything but whitespace after the value. ExactSax
    // reports syntax errors by returning false, so they all end in the one exception below.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
    if (!ok) {
        throw JsonDecodeError("the data is not valid JSON");
    }
    // root is a member, not a local variable, so without std::move the whole tree would be copied.
    return std::move(sax.root);
}

std::optional<Decimal> exactDecimal(const Json &value)
{
    // The library counts unsigned numbers as integers too. They are left to the text route below
    // because values above the signed 64-bit maximum would not fit the cast.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return Decimal(static_cast<long long>(value.get<std::int64_t>()));
    }
    std::string text;
    if (value.is_number_unsigned()) {
        text = std::to_string(value.get<std::uint64_t>());
    } else if (isRawNumber(value)) {
        text = rawNumberText(value);
    } else if (value.is_number_float()) {
        return Decimal::fromDouble(value.get<double>());
    } else {
        return std::nullopt;
    }
    // JSON number: mantissa, then an optional exponent.
    const auto e = text.find_first_of("eE");
    // Without an exponent, e is npos and the mantissa is the whole text.
    const std::string mantissa = text.substr(0, e);
    auto result = Decimal::parse(QString::fromStdString(mantissa));
    if (!result || e == std::string::npos) {
        return result;
    }
    bool ok = false;
    const int exponent = QString::fromStdString(text.substr(e + 1)).toInt(&ok);
    // The limit also bounds the loop below to 400 multiplications, however large an exponent the
    // text names.
    if (!ok || exponent > 400 || exponent < -400) {
        return std::nullopt;
    }
    static const Decimal ten(10);
    // Parsed from text because 0.1 has no exact double. The loop turns 1.5e3 into 1.5 times ten,
    // three times, which is 1500, and 25e-1 into 25 times a tenth, which is 2.5.
    static const Decimal tenth = *Decimal::parse(u"0.1");
    for (int i = 0; i < std::abs(exponent); ++i) {
        *result *= exponent > 0 ? ten : tenth;
    }
    return result;
}

QByteArray write(const Json &value, WriteOptions options)
{
    QByteArray out;
    writeValue(out, value, options, 0);
    return out;
}

} // namespace obrel::json
