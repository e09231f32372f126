#pragma once

// Numbers stored little-endian in bytes, read and written whatever the machine's own order: the
// record of a write-back, XXH64's input, an ACL as the system encodes it.

#include <cstdint>
#include <string>

namespace marlet {

inline std::uint16_t u16_at(const unsigned char* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

inline std::uint32_t u32_at(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

inline std::uint64_t u64_at(const unsigned char* bytes) {
    return std::uint64_t{u32_at(bytes)} | std::uint64_t{u32_at(bytes + 4)} << 32;
}

inline void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(value >> (8 * i));
}

}  // namespace marlet
