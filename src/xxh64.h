#pragma once

#include <cstdint>
#include <span>

namespace marlet {

// XXH64 of `bytes` with `seed`, as its published specification defines it.
std::uint64_t xxh64(std::span<const std::uint8_t> bytes, std::uint64_t seed = 0);

}  // namespace marlet
