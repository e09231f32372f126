#pragma once

// Text from outside the programs (a file's name, a line of an edit file, a name in a structure
// file) on its way to a person: its control bytes as \xHH, so that none can move the cursor,
// retitle a window, write the clipboard or start a line of its own. A tab stays.

#include <string>
#include <string_view>

namespace marlet {

inline bool is_control_byte(unsigned char byte) {
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

// With `keep_line_feeds`, for text whose lines are its own: a line feed stays.
inline bool shows_raw(unsigned char byte, bool keep_line_feeds) {
    return !is_control_byte(byte) || (keep_line_feeds && byte == '\n');
}

inline void append_control_bytes_shown(std::string& out, std::string_view text,
                                       bool keep_line_feeds = false) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (shows_raw(byte, keep_line_feeds)) continue;
        out.append(text.substr(plain, i - plain));
        out += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

// Whether `text` holds a byte that would be shown escaped: one pass without branches, which the
// compiler can widen, since nearly every text holds none.
inline bool has_control_bytes(std::string_view text, bool keep_line_feeds = false) {
    unsigned found = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        found |= static_cast<unsigned>(byte < 0x20 && byte != '\t' &&
                                       !(keep_line_feeds && byte == '\n')) |
                 static_cast<unsigned>(byte == 0x7f);
    }
    return found != 0;
}

inline std::string control_bytes_shown(std::string_view text, bool keep_line_feeds = false) {
    std::string out;
    out.reserve(text.size());
    append_control_bytes_shown(out, text, keep_line_feeds);
    return out;
}

}  // namespace marlet
