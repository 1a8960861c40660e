/*
 * Computes SipHash-2-4 over a byte string, with a caller's key or with one drawn for this process.
 * sipHash24 feeds the input to SipState in 8-byte blocks, adds a last block with the leftover
 * bytes and the length, and folds the four state words into one. keyedHash gives different results
 * in each run, so they must not be stored or compared between processes.
 */
#include "KeyedHash.h"

#include <QRandomGenerator>

#include <bit>

namespace obrel {

namespace {

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() noexcept
    {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void absorb(std::uint64_t m) noexcept
    {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

// Shifting bytes into place gives the same result on any machine byte order. `count` must not
// exceed 8; zero gives 0.
std::uint64_t loadLittleEndian(const char *bytes, std::size_t count) noexcept
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        value |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

struct ProcessKey {
    std::uint64_t k0;
    std::uint64_t k1;
};

const ProcessKey &processKey() noexcept
{
    // A function-local static is initialised once, even when several threads arrive together.
    static const ProcessKey key{QRandomGenerator::system()->generate64(), QRandomGenerator::system()->generate64()};
    return key;
}

} // namespace

std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept
{
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const std::size_t size = data.size();
    const std::size_t whole = size - size % 8;
    for (std::size_t i = 0; i < whole; i += 8) {
        s.absorb(loadLittleEndian(data.data() + i, 8));
    }
    // Runs even for empty input. For 11 bytes, the last three fill bits 0 to 23 and the length 11
    // goes into the top byte.
    s.absorb(loadLittleEndian(data.data() + whole, size % 8) | (std::uint64_t(size & 0xff) << 56));
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t keyedHash(std::string_view data) noexcept
{
    const ProcessKey &key = processKey();
    return sipHash24(key.k0, key.k1, data);
}

} // namespace obrel
