/*
 * Hashes a run of bytes to 64 bits in one pass, with arithmetic that wraps modulo 2^64. Input of
 * 32 bytes or more goes through four parallel lanes that are then merged; shorter input starts
 * from the seed alone. The length is added, the tail is taken in ever smaller pieces, and a last
 * mixing spreads the result.
 */
#include "xxh64.h"

#include "little_endian.h"

namespace marlet {

namespace {

constexpr std::uint64_t prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t prime2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t prime3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t prime4 = 0x85EBCA77C2B2AE63ull;
constexpr std::uint64_t prime5 = 0x27D4EB2F165667C5ull;

constexpr std::uint64_t rotate_left(std::uint64_t value, int bits) {
    // `bits` must be 1 to 63, as a shift by 64 is undefined.
    return (value << bits) | (value >> (64 - bits));
}

constexpr std::uint64_t xxh64_round(std::uint64_t accumulator, std::uint64_t input) {
    return rotate_left(accumulator + input * prime2, 31) * prime1;
}

constexpr std::uint64_t xxh64_merge(std::uint64_t hash, std::uint64_t accumulator) {
    return (hash ^ xxh64_round(0, accumulator)) * prime1 + prime4;
}

}  // namespace

std::uint64_t xxh64(std::span<const std::uint8_t> bytes, std::uint64_t seed) {
    const unsigned char* at = bytes.data();
    const unsigned char* const end = at + bytes.size();
    std::uint64_t hash = 0;
    if (bytes.size() >= 32) {
        std::uint64_t lanes[4] = {seed + prime1 + prime2, seed + prime2, seed, seed - prime1};
        for (; end - at >= 32; at += 32) {
            for (int lane = 0; lane < 4; ++lane)
                lanes[lane] = xxh64_round(lanes[lane], u64_at(at + 8 * lane));
        }
        hash = rotate_left(lanes[0], 1) + rotate_left(lanes[1], 7) + rotate_left(lanes[2], 12) +
               rotate_left(lanes[3], 18);
        for (const std::uint64_t lane : lanes)
            hash = xxh64_merge(hash, lane);
    } else {
        hash = seed + prime5;
    }
    hash += bytes.size();
    // After the lanes fewer than 32 bytes are left: of 45 bytes, 13 remain, taken as 8, 4 and 1.
    for (; end - at >= 8; at += 8)
        hash = rotate_left(hash ^ xxh64_round(0, u64_at(at)), 27) * prime1 + prime4;
    if (end - at >= 4) {
        hash = rotate_left(hash ^ (std::uint64_t{u32_at(at)} * prime1), 23) * prime2 + prime3;
        at += 4;
    }
    for (; at < end; ++at)
        hash = rotate_left(hash ^ (*at * prime5), 11) * prime1;
    // Multiplying carries bits upwards only, so these shifts bring the high ones down.
    hash ^= hash >> 33;
    hash *= prime2;
    hash ^= hash >> 29;
    hash *= prime3;
    hash ^= hash >> 32;
    return hash;
}

}  // namespace marlet
