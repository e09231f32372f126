#pragma once

#include <cstdint>
#include <span>

namespace marlet {

// XXH64 of `bytes` with `seed`, the same value as every other implementation of XXH64 gives.
std::uint64_t xxh64(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0);

}  // namespace marlet
