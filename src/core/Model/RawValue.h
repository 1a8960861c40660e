#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <type_traits>

namespace obrel {

// Enumerations with raw values: each declares
//   QString rawValue(E);
//   template<> struct EnumCases<E> { static constexpr E values[] = {...}; };
// and fromRawValue<E> matches the raw values exactly, never falling back to a case.
template <class E>
struct EnumCases;

template <class E>
concept RawRepresentable = std::is_enum_v<E> && requires(E e) {
    { rawValue(e) } -> std::convertible_to<QString>;
    EnumCases<E>::values;
};

template <RawRepresentable E>
std::optional<E> fromRawValue(QStringView text)
{
    for (E value : EnumCases<E>::values) {
        if (rawValue(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

template <RawRepresentable E>
constexpr const auto &allCases()
{
    return EnumCases<E>::values;
}

} // namespace obrel
