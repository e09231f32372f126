#include "check/suggest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "edit_file/parser.h"

namespace marlet {

std::size_t edit_distance(std::string_view a, std::string_view b, std::size_t limit) {
    const std::size_t apart = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (apart > limit) return limit + 1;
    // What both start and end with costs nothing: only the rest is compared.
    while (!a.empty() && !b.empty() && a.front() == b.front()) {
        a.remove_prefix(1);
        b.remove_prefix(1);
    }
    while (!a.empty() && !b.empty() && a.back() == b.back()) {
        a.remove_suffix(1);
        b.remove_suffix(1);
    }
    if (a.empty() || b.empty()) return std::min(std::max(a.size(), b.size()), limit + 1);
    // Names hold at most a text slot's bytes; longer ones are never near.
    constexpr std::size_t most = 64;
    if (b.size() >= most) return limit + 1;
    std::array<std::size_t, most + 1> row;  // only the first b.size() + 1 are used
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t best = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] =
                std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            best = std::min(best, row[j]);
        }
        if (best > limit) return limit + 1;
    }
    return std::min(row[b.size()], limit + 1);
}

namespace {

// Which of 64 classes of bytes (the low six bits) a name holds: an edit changes at most two of
// them, so names whose classes differ in more than four are never within a distance of 2.
std::uint64_t byte_classes(std::string_view name) {
    std::uint64_t classes = 0;
    for (const char c : name)
        classes |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
    return classes;
}

}  // namespace

std::optional<std::string_view> nearest_name(std::string_view wanted,
                                             std::span<const std::string_view> known) {
    // The level of each candidate: 0 another case, 1 the blanks at the end, 2 and 3 a distance of
    // 1 and 2. A level with two names gives none.
    constexpr std::size_t levels = 4;
    std::array<std::optional<std::string_view>, levels> found{};
    std::array<bool, levels> tied{};
    std::string_view trimmed = wanted;
    while (!trimmed.empty() && trimmed.back() == ' ')
        trimmed.remove_suffix(1);
    const std::uint64_t wanted_classes = byte_classes(wanted);
    for (const std::string_view name : known) {
        if (name.empty()) continue;
        const std::size_t apart =
            name.size() > wanted.size() ? name.size() - wanted.size() : wanted.size() - name.size();
        if (apart > wanted.size() - trimmed.size() + 2) continue;  // never near
        std::size_t level = levels;
        if (same_but_case(name, wanted)) {
            return name;  // the first of them, as the file holds them
        } else if (trimmed.size() != wanted.size() && name == trimmed) {
            level = 1;
        } else if (std::popcount(byte_classes(name) ^ wanted_classes) <= 4) {
            if (const std::size_t d = edit_distance(wanted, name, 2); d <= 2) level = 1 + d;
        }
        if (level == levels) continue;
        if (found[level] && *found[level] != name) tied[level] = true;
        found[level] = name;
    }
    for (std::size_t level = 0; level < levels; ++level) {
        if (!found[level]) continue;
        if (tied[level]) return std::nullopt;
        return found[level];
    }
    return std::nullopt;
}

}  // namespace marlet
