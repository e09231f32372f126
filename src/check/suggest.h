#pragma once

// "Did you mean": the name of those a file holds that a misspelt one most likely meant.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "letter_case.h"

namespace marlet {

// The nearest of `known` to `wanted`, which none of them is: best first, the same bytes in
// another case (the first such in `known`), `wanted` without the blanks at its end, then a name at
// a Levenshtein distance of 1 over bytes, then 2 (a transposition counts 2). None where nothing is
// that near, or where two names are equally near at the best level found. Only names of a near
// length are looked at.
std::optional<std::string_view> nearest_name(std::string_view wanted,
                                             std::span<const std::string_view> known);

// The Levenshtein distance over bytes, or `limit` + 1 where it is more than `limit`.
std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit);

}  // namespace marlet
