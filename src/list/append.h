#pragma once

// Appending numbers and texts to output without a string of their own: the listings write
// hundreds of millions of them.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace marlet {

template <class Number>
void append_number(std::string& out, Number value) {
    if (static_cast<std::uint64_t>(value) < 10) {  // most fields are flags and small codes
        out += static_cast<char>('0' + value);
        return;
    }
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// A text as the listings show it, with an empty name shown as "" (listing.h's shown_name).
void append_shown_name(std::string& out, std::string_view name);
// The same in double quotes (quoted).
void append_quoted(std::string& out, std::string_view text);

// A display format with its length, and a member kind, as format_with_length and kind_shown.
void append_format_with_length(std::string& out, std::uint8_t format, std::uint8_t max_length);
void append_kind_shown(std::string& out, std::uint8_t kind);

}  // namespace marlet
