#pragma once

// Appending numbers to output without a string of their own: the listings write hundreds of
// millions of them.

#include <charconv>
#include <string>

namespace marlet {

template <class Number>
void append_number(std::string& out, Number value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

}  // namespace marlet
