#pragma once

// The case of ASCII letters alone: how Windows takes names that differ only in case for one name,
// and how encodings' names and protocol fields are matched. Other bytes are compared as they are.

#include <cstddef>
#include <string>
#include <string_view>

namespace marlet {

constexpr char lower_case(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The same bytes but for the case of ASCII letters.
inline bool same_but_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // Bytes 0x20 apart are the two cases of a letter only where they are letters.
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y && (x | 0x20) != (y | 0x20)) return false;
        if (x != y && ((x | 0x20) < 'a' || (x | 0x20) > 'z')) return false;
    }
    return true;
}

// `name` with its ASCII letters in lower case: one key for all the names same_but_case takes as
// one.
inline std::string folded(std::string name) {
    for (char& c : name)
        c = lower_case(c);
    return name;
}

}  // namespace marlet
