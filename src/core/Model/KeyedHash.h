#pragma once

#include <cstdint>
#include <string_view>

namespace obrel {

// SipHash-2-4 of `data` under a 128-bit key (k0 holds key bytes 0-7, k1 bytes
// 8-15, each read little-endian).
std::uint64_t sipHash24(std::uint64_t k0, std::uint64_t k1, std::string_view data) noexcept;

// SipHash-2-4 under a key drawn once per process from the system's random
// source: text from outside cannot be made to collide on purpose.
std::uint64_t keyedHash(std::string_view data) noexcept;

} // namespace obrel
