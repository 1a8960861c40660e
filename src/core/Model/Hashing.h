#pragma once

#include "RawValue.h"

#include <QHashFunctions>
#include <QList>
#include <QMap>

#include <cstdint>
#include <optional>

namespace obrel {

// Field-by-field record hashing that agrees with defaulted operator==:
//   size_t qHash(const T &v, size_t seed = 0) { return hashFields(seed, v.a, v.b); }
// Optionals add their presence before the value, so an absent value differs
// from every present one; enumerations hash by raw value text; 0.0 and -0.0
// hash alike; lists hash element by element in order; maps by sorted key.
template <class T>
struct FieldHasher {
    static size_t hash(const T &value)
    {
        if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
            return ::qHash(double(value) == 0.0 ? 0.0 : double(value), 0);
        } else if constexpr (RawRepresentable<T>) {
            return ::qHash(rawValue(value), 0);
        } else {
            using ::qHash;
            return qHash(value, 0);
        }
    }
};

inline size_t hashCombine(size_t seed, size_t hash)
{
    return seed ^ (hash + size_t(0x9e3779b97f4a7c15ULL) + (seed << 6) + (seed >> 2));
}

template <class T>
struct FieldHasher<std::optional<T>> {
    static size_t hash(const std::optional<T> &value)
    {
        return value ? hashCombine(1, FieldHasher<T>::hash(*value)) : 0;
    }
};

template <class T>
struct FieldHasher<QList<T>> {
    static size_t hash(const QList<T> &values)
    {
        size_t seed = size_t(values.size());
        for (const T &value : values) {
            seed = hashCombine(seed, FieldHasher<T>::hash(value));
        }
        return seed;
    }
};

template <class K, class V>
struct FieldHasher<QMap<K, V>> {
    static size_t hash(const QMap<K, V> &map)
    {
        size_t seed = size_t(map.size());
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            seed = hashCombine(seed, FieldHasher<K>::hash(it.key()));
            seed = hashCombine(seed, FieldHasher<V>::hash(it.value()));
        }
        return seed;
    }
};

template <class... T>
size_t hashFields(size_t seed, const T &...values)
{
    ((seed = hashCombine(seed, FieldHasher<T>::hash(values))), ...);
    return seed;
}

} // namespace obrel
