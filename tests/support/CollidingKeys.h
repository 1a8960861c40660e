#pragma once

#include <QByteArray>
#include <QList>

#include <cstdint>

namespace obrel::test {

// `count` distinct 16-byte keys (every byte below 0x80) that all share one
// std::hash<std::string_view> value under libstdc++ (its 64-bit _Hash_bytes,
// seed 0xc70f6907): the keys a hostile reply would send against an index
// keyed by std::hash. Each key's second block is solved from its first; one
// first block in about 256 gives a second block of 7-bit bytes.
inline QList<QByteArray> collidingKeys(int count)
{
    constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ULL;
    std::uint64_t inverse = mul;  // Newton's iteration for the inverse mod 2^64
    for (int i = 0; i < 6; ++i) {
        inverse *= 2 - mul * inverse;
    }
    const auto shiftMix = [](std::uint64_t v) { return v ^ (v >> 47); };
    const auto mix = [&](std::uint64_t k) { return shiftMix(k * mul) * mul; };
    const auto unmix = [&](std::uint64_t d) { return shiftMix(d * inverse) * inverse; };
    const std::uint64_t start = 0xc70f6907ULL ^ (16 * mul);
    const std::uint64_t target = 0x0123456789abcdefULL;  // the state after both blocks

    QList<QByteArray> keys;
    for (std::uint64_t n = 0; keys.size() < count; ++n) {
        std::uint64_t first = 0;  // n in base 64 over printable letters
        for (int i = 0; i < 8; ++i) {
            first |= std::uint64_t(0x30 + ((n >> (6 * i)) & 63)) << (8 * i);
        }
        const std::uint64_t afterFirst = (start ^ mix(first)) * mul;
        const std::uint64_t second = unmix((target * inverse) ^ afterFirst);
        if ((second & 0x8080808080808080ULL) != 0) {
            continue;
        }
        QByteArray key(16, '\0');
        for (int i = 0; i < 8; ++i) {
            key[i] = char((first >> (8 * i)) & 0xff);
            key[8 + i] = char((second >> (8 * i)) & 0xff);
        }
        keys.append(key);
    }
    return keys;
}

// A JSON string of a key (control bytes, quotes and backslashes escaped).
inline QByteArray jsonString(const QByteArray &key)
{
    QByteArray text = "\"";
    for (const char c : key) {
        if (c < 0x20 || c == '"' || c == '\\') {
            text += "\\u00" + QByteArray::number(int(c), 16).rightJustified(2, '0');
        } else {
            text += c;
        }
    }
    return text + '"';
}

// An object with one member "key": "value" per key.
inline QByteArray objectWithKeys(const QList<QByteArray> &keys)
{
    QByteArray body = "{";
    for (const QByteArray &key : keys) {
        body += jsonString(key) + ":\"value\",";
    }
    body.chop(1);
    return body + '}';
}

} // namespace obrel::test
