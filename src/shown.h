#pragma once

// Text from outside the programs (a file's name, a line of an edit file, a name in a structure
// file) on its way to a person: its control bytes as \xHH, so that none can move the cursor,
// retitle a window, write the clipboard or start a line of its own. A tab stays.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_page.h"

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

inline void append_byte_shown(std::string& out, unsigned byte) {
    static constexpr char digits[] = "0123456789ABCDEF";
    out += {'\\', 'x', digits[(byte >> 4) & 15], digits[byte & 15]};
}

// Each character of `text`, a text from a file, as the active code page reads it: `character`
// is given each one, `undefined` each byte that the code page leaves undefined (where none is
// set, every byte above 0x7F), in the order they stand.
template <class Character, class Undefined>
void for_each_character(std::string_view text, Character&& character, Undefined&& undefined) {
    const code_page& page = active_code_page();
    if (page.byte_for_byte()) {
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x80) {
                character(char32_t{byte});
            } else {
                undefined(byte);
            }
        }
        return;
    }
    std::string characters;
    std::vector<std::pair<std::size_t, unsigned char>> undefined_at;  // where, in `characters`
    page.to_utf8(text, characters, [&](std::string& made, unsigned char byte) {
        undefined_at.emplace_back(made.size(), byte);
    });
    auto next = undefined_at.begin();
    for (std::size_t at = 0;;) {
        for (; next != undefined_at.end() && next->first == at; ++next)
            undefined(next->second);
        if (at == characters.size()) return;
        character(next_utf8(characters, at));
    }
}

// A text from a file as a terminal shows it where a code page is set (on Windows, always): the
// code page's characters, in UTF-8, with control characters (C0, DEL and C1) and the bytes it
// leaves undefined as \xHH. Where none is set, its bytes with their control bytes shown.
inline void append_file_text_shown(std::string& out, std::string_view text) {
    if (active_code_page().byte_for_byte() || first_non_ascii(text) == text.size()) {
        append_control_bytes_shown(out, text);
        return;
    }
    for_each_character(
        text,
        [&](char32_t c) {
            if (c < 0xa0 && (c >= 0x80 || is_control_byte(static_cast<unsigned char>(c)))) {
                append_byte_shown(out, static_cast<unsigned>(c));
            } else {
                append_utf8(out, c);
            }
        },
        [&](unsigned char byte) { append_byte_shown(out, byte); });
}

inline std::string control_bytes_shown(std::string_view text, bool keep_line_feeds = false) {
    std::string out;
    out.reserve(text.size());
    append_control_bytes_shown(out, text, keep_line_feeds);
    return out;
}

}  // namespace marlet
