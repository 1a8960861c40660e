#pragma once

#include "Decimal.h"
#include "Instant.h"
#include "JsonFwd.h"
#include "JsonObjectMap.h"
#include "RawValue.h"
#include "Utf8Text.h"
#include "Uuid.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace obrel {

// Record JSON: keys are field names, an absent optional is left out, decoding
// applies no defaults (missing or null required keys, wrong types and unknown
// enumeration texts fail the whole value), unknown keys are ignored. Instants
// are seconds since 2001-01-01T00:00:00Z, ids upper-case UUID text.
// The value type itself is declared in JsonFwd.h.

// Records provide `Json toJson() const` and `static T fromJson(const Json&)`.
template <class T>
concept JsonRecord = requires(const T &value, const Json &json) {
    { value.toJson() } -> std::same_as<Json>;
    { T::fromJson(json) } -> std::same_as<T>;
};

template <JsonRecord T>
struct JsonCoder<T> {
    static Json encode(const T &value) { return value.toJson(); }
    static T decode(const Json &json)
    {
        if (!json.is_object()) {
            throw JsonDecodeError("expected an object");
        }
        return T::fromJson(json);
    }
};

// Raw numbers (JsonText.h): numbers kept as their text, so decimals never pass
// through a double.
namespace json {
Json rawNumber(const Decimal &value);
bool isRawNumber(const Json &value);
std::string rawNumberText(const Json &value);
// The exact decimal value of a JSON number, raw numbers included.
std::optional<Decimal> exactDecimal(const Json &value);
Json parseExact(QByteArrayView text);
} // namespace json

template <>
struct JsonCoder<QString> {
    static Json encode(const QString &value) { return value.toStdString(); }
    static QString decode(const Json &json)
    {
        if (!json.is_string()) {
            throw JsonDecodeError("expected a string");
        }
        return textFromUtf8(json.get_ref<const std::string &>());
    }
};

template <>
struct JsonCoder<bool> {
    static Json encode(bool value) { return value; }
    static bool decode(const Json &json)
    {
        if (!json.is_boolean()) {
            throw JsonDecodeError("expected a Boolean");
        }
        return json.get<bool>();
    }
};

template <class I>
struct JsonCoder<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
    static Json encode(I value) { return value; }
    static I decode(const Json &json)
    {
        if (json.is_number_integer() || json.is_number_unsigned()) {
            if (json.is_number_unsigned()) {
                const auto v = json.get<std::uint64_t>();
                if (v > std::uint64_t(std::numeric_limits<I>::max())) {
                    throw JsonDecodeError("integer out of range");
                }
                return I(v);
            }
            const auto v = json.get<std::int64_t>();
            if (v < std::int64_t(std::numeric_limits<I>::min())
                || (v > 0 && std::uint64_t(v) > std::uint64_t(std::numeric_limits<I>::max()))) {
                throw JsonDecodeError("integer out of range");
            }
            return I(v);
        }
        if (json.is_number_float()) {
            // An integral number written with a fraction ("5.0") still reads.
            // Where I has more digits than a double, the double at I's lowest
            // value may stand for a number below it (-2^63 - 1 parses so).
            const double d = json.get<double>();
            const double lowest = double(std::numeric_limits<I>::min());
            const bool lowestIsExact = std::numeric_limits<I>::digits <= std::numeric_limits<double>::digits;
            if (std::isfinite(d) && std::trunc(d) == d && (lowestIsExact ? d >= lowest : d > lowest)
                && d < double(std::numeric_limits<I>::max())) {
                return I(d);
            }
        }
        if (json::isRawNumber(json)) {
            const auto exact = json::exactDecimal(json);
            if (exact && exact->scale() == 0) {
                bool ok = false;
                const qlonglong v = exact->toString().toLongLong(&ok);
                if (ok && v >= std::numeric_limits<I>::min()
                    && (v <= 0 || std::uint64_t(v) <= std::uint64_t(std::numeric_limits<I>::max()))) {
                    return I(v);
                }
            }
        }
        throw JsonDecodeError("expected an integer");
    }
};

template <>
struct JsonCoder<double> {
    static Json encode(double value)
    {
        if (!std::isfinite(value)) {
            throw JsonEncodeError("a non-finite number cannot be encoded");
        }
        return value;
    }
    static double decode(const Json &json)
    {
        if (json::isRawNumber(json)) {
            bool ok = false;
            const double value = QByteArray::fromStdString(json::rawNumberText(json)).toDouble(&ok);
            if (!ok || !std::isfinite(value)) {
                throw JsonDecodeError("number out of range");
            }
            return value;
        }
        if (!json.is_number()) {
            throw JsonDecodeError("expected a number");
        }
        return json.get<double>();
    }
};

template <>
struct JsonCoder<Decimal> {
    static Json encode(const Decimal &value)
    {
        bool isInteger = false;
        const qlonglong integer = value.scale() == 0 ? value.toString().toLongLong(&isInteger) : 0;
        if (isInteger) {
            return integer;
        }
        // A double only when it prints as exactly the same digits; otherwise
        // the digits themselves.
        const Json number = value.toDouble();
        if (number.dump() == value.toString().toStdString()) {
            return number;
        }
        return json::rawNumber(value);
    }
    static Decimal decode(const Json &json)
    {
        // Numbers read with json::parseExact keep their digits; plain numbers
        // go through their shortest round-trip text.
        auto parsed = json::exactDecimal(json);
        if (!parsed) {
            throw JsonDecodeError("expected a decimal number");
        }
        return *parsed;
    }
};

template <>
struct JsonCoder<QDateTime> {
    static Json encode(const QDateTime &value) { return referenceSeconds(value); }
    static QDateTime decode(const Json &json)
    {
        if (!json.is_number() && !json::isRawNumber(json)) {
            throw JsonDecodeError("expected a date as a number");
        }
        const double seconds = JsonCoder<double>::decode(json);
        // Beyond this the milliseconds overflow 64 bits.
        if (std::abs(seconds) > 9e15) {
            throw JsonDecodeError("date out of range");
        }
        return fromReferenceSeconds(seconds);
    }
};

template <>
struct JsonCoder<QUuid> {
    static Json encode(const QUuid &value) { return uuidUpper(value).toStdString(); }
    static QUuid decode(const Json &json)
    {
        const auto id = parseUuid(JsonCoder<QString>::decode(json));
        if (!id) {
            throw JsonDecodeError("expected a UUID");
        }
        return *id;
    }
};

template <RawRepresentable E>
struct JsonCoder<E> {
    static Json encode(E value) { return rawValue(value).toStdString(); }
    static E decode(const Json &json)
    {
        const auto value = fromRawValue<E>(JsonCoder<QString>::decode(json));
        if (!value) {
            throw JsonDecodeError("unknown enumeration value");
        }
        return *value;
    }
};

template <class T>
struct JsonCoder<QList<T>> {
    static Json encode(const QList<T> &values)
    {
        Json array = Json::array();
        for (const T &value : values) {
            array.push_back(JsonCoder<T>::encode(value));
        }
        return array;
    }
    static QList<T> decode(const Json &json)
    {
        if (!json.is_array()) {
            throw JsonDecodeError("expected an array");
        }
        QList<T> values;
        values.reserve(qsizetype(json.size()));
        for (const Json &element : json) {
            values.append(JsonCoder<T>::decode(element));
        }
        return values;
    }
};

namespace json {

template <class T>
void put(Json &object, std::string_view key, const T &value)
{
    object[std::string(key)] = JsonCoder<T>::encode(value);
}

template <class T>
void put(Json &object, std::string_view key, const std::optional<T> &value)
{
    if (value) {
        object[std::string(key)] = JsonCoder<T>::encode(*value);
    }
}

template <class T>
T get(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        throw JsonDecodeError("missing key " + std::string(key));
    }
    try {
        return JsonCoder<T>::decode(*it);
    } catch (const JsonDecodeError &error) {
        throw JsonDecodeError(std::string(key) + ": " + error.what());
    }
}

// Absent or null gives no value; a present value of the wrong type fails.
template <class T>
std::optional<T> getOptional(const Json &object, std::string_view key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    try {
        return JsonCoder<T>::decode(*it);
    } catch (const JsonDecodeError &error) {
        throw JsonDecodeError(std::string(key) + ": " + error.what());
    }
}

// Text nested deeper than this is refused before it is parsed: walks and
// copies of a value recurse once per level.
inline constexpr int maximumNestingDepth = 512;
// Throws JsonDecodeError when arrays and objects nest deeper than the limit.
void requireBoundedNesting(QByteArrayView text);

// Parses JSON text; throws JsonDecodeError when it is not JSON or nests too
// deeply.
Json parse(QByteArrayView text);
// Compact text of a JSON value.
QByteArray dump(const Json &value);

template <class T>
QByteArray encode(const T &value)
{
    return dump(JsonCoder<T>::encode(value));
}

// Numbers keep their exact digits (parseExact), so decimals read exactly.
template <class T>
T decode(QByteArrayView text)
{
    return JsonCoder<T>::decode(parseExact(text));
}

} // namespace json

} // namespace obrel
