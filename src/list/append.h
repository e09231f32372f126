#pragma once

// Appending numbers and texts to output without a string of their own: the listings write
// hundreds of millions of them.

#include <charconv>
#include <cstdint>
#include <cstring>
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

// Output gathered on the stack and appended to `out` a few hundred bytes at a time, since each
// append to a string costs a call: for records made of many short pieces. Everything put is
// in `out` once the object is gone or flushed.
class staged_output {
public:
    explicit staged_output(std::string& out) : out_{out} {}
    staged_output(const staged_output&) = delete;
    staged_output& operator=(const staged_output&) = delete;
    ~staged_output() { flush(); }

    // What `out` holds with what is gathered here.
    std::size_t size() const { return out_.size() + used_; }
    std::string& flush() {
        out_.append(buffer_, used_);
        used_ = 0;
        return out_;
    }
    void put(std::string_view text) {
        if (text.size() <= sizeof buffer_ - used_) {
            std::memcpy(buffer_ + used_, text.data(), text.size());
            used_ += text.size();
        } else {
            flush() += text;
        }
    }
    void put(char c) {
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = c;
    }
    template <class Number>
    void number(Number value) {
        if (sizeof buffer_ - used_ < 24) flush();
        used_ = static_cast<std::size_t>(
            std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value).ptr - buffer_);
    }

private:
    std::string& out_;
    char buffer_[512];
    std::size_t used_ = 0;
};

// How many bytes from the start of `text` are printable ASCII and neither `a` nor `b` (0x7f,
// never printable, where no other byte is wanted): the part that a text's escaping can copy as it
// is. Most texts are all plain, and are looked at eight bytes at a time.
inline std::size_t plain_prefix(std::string_view text, char a, char b) {
    constexpr std::uint64_t ones = 0x0101010101010101;
    constexpr std::uint64_t highs = ones * 0x80;
    const auto holds_zero = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
    std::size_t at = 0;
    for (std::uint64_t word; at + 8 <= text.size(); at += 8) {
        std::memcpy(&word, text.data() + at, 8);
        const std::uint64_t below = (word - ones * 0x20) & ~word & highs;
        const std::uint64_t above = ((word + ones) | word) & highs;
        const std::uint64_t others = holds_zero(word ^ (ones * static_cast<unsigned char>(a))) |
                                     holds_zero(word ^ (ones * static_cast<unsigned char>(b)));
        if ((below | above | others) != 0) break;
    }
    for (; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte >= 0x7f || text[at] == a || text[at] == b) break;
    }
    return at;
}

// A text as the listings show it, with an empty name shown as "" (listing.h's shown_name).
void append_shown_name(std::string& out, std::string_view name);
// The same in double quotes (quoted).
void append_quoted(std::string& out, std::string_view text);

// A display format with its length, and a member kind, as format_with_length and kind_shown.
void append_format_with_length(staged_output& out, std::uint8_t format, std::uint8_t max_length);
void append_kind_shown(staged_output& out, std::uint8_t kind);

}  // namespace marlet
