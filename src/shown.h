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
inline void append_control_bytes_shown(std::string& out, std::string_view text,
                                       bool keep_line_feeds = false) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_control_byte(byte) && !(keep_line_feeds && c == '\n')) {
            out += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
        } else {
            out += c;
        }
    }
}

inline std::string control_bytes_shown(std::string_view text, bool keep_line_feeds = false) {
    std::string out;
    out.reserve(text.size());
    append_control_bytes_shown(out, text, keep_line_feeds);
    return out;
}

}  // namespace marlet
