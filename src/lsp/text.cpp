/*
 * Translates between the client's view of a document and marlet's: a URI becomes a path, text
 * becomes code-page bytes, and positions and messages are converted for the exchange. utf16_units
 * and column_of are opposite walks over one line, both measuring it through next_character, so
 * they agree on each character's size. They fit the lines that lines_of cuts, given the same page
 * as to_single_byte. The functions share no state.
 */
#include "lsp/text.h"

#include <algorithm>

#include "letter_case.h"

namespace marlet::lsp {

namespace {

// The character at `at` of valid UTF-8, moved past: its UTF-16 units and its bytes in the code
// page (one for a character the page lacks, which makes its line malformed anyway).
struct character_size {
    std::size_t units;
    std::size_t bytes;
};
// A character above U+FFFF takes a surrogate pair, two units. In cp1252 the euro sign is one unit
// and one byte, though three bytes in UTF-8; where the page keeps UTF-8 it counts three.
character_size next_character(std::string_view line, std::size_t& at, const code_page& page) {
    const std::size_t start = at;
    const char32_t c = next_utf8(line, at);
    const std::size_t units = c != not_utf8 && c > 0xFFFF ? 2 : 1;
    if (c < 0x80 || page.keeps_utf8()) return {units, at - start};
    std::string bytes;
    if (page.from_utf8(line.substr(start, at - start), bytes) != std::string::npos)
        return {units, 1};
    return {units, bytes.size()};
}

// Returns -1 for a character that is no hex digit, which path_of_uri takes as a bad escape.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr std::string_view mark = "\xEF\xBB\xBF";

}  // namespace

std::optional<std::string> path_of_uri(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!same_but_case(uri.substr(0, scheme.size()), scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    uri.remove_prefix(slash);
    std::string path;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] != '%') {
            path += uri[i];
            continue;
        }
        // Both digits must lie inside the text, so a URI ending in "%4" is refused. "%20" gives 2
        // * 16 + 0 = 32, a space. "%00" is refused too, since a NUL would cut the path short in
        // system calls.
        const int high = i + 2 < uri.size() ? hex_digit(uri[i + 1]) : -1;
        const int low = i + 2 < uri.size() ? hex_digit(uri[i + 2]) : -1;
        if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
        path += static_cast<char>(high * 16 + low);
        i += 2;
    }
#ifdef _WIN32
    // "/C:/x" is the drive's path "C:/x".
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
#endif
    return path;
}

single_byte_text to_single_byte(std::string_view utf8, const code_page& page) {
    single_byte_text text;
    if (utf8.starts_with(mark)) utf8.remove_prefix(mark.size());
    if (const std::size_t nul = utf8.find('\0'); nul != std::string_view::npos) {
        utf8 = utf8.substr(0, nul);
        text.ended_at_nul = true;
    }
    if (page.keeps_utf8()) {
        text.bytes = utf8;
        return text;
    }
    text.bytes.reserve(utf8.size());
    for (std::size_t from = 0; from < utf8.size();) {
        // The offset returned counts from `from`, not from the start of the text. Each round adds
        // to text.bytes, so what was converted before a lacking character stays.
        const std::size_t lacking = page.from_utf8(utf8.substr(from), text.bytes);
        if (lacking == std::string::npos) break;
        // The character the page lacks is left out; the line is malformed all the same.
        const std::size_t at = from + lacking;
        if (text.unheld_line == 0) {
            text.unheld_line =
                1 + static_cast<std::size_t>(std::count(utf8.begin(), utf8.begin() + at, '\n'));
        }
        from = at;
        // Steps over the lacking character; without this the loop would meet it again forever.
        static_cast<void>(next_utf8(utf8, from));
    }
    return text;
}

// The lines are views into `utf8`, which must outlive them. There is at least one: an empty text
// gives one empty line, and "a\n" gives "a" and an empty line. A CR at the very end, with no LF
// after it, stays.
document_lines lines_of(std::string_view utf8) {
    document_lines result;
    if (utf8.starts_with(mark)) {
        utf8.remove_prefix(mark.size());
        result.first_line_shift = 1;
    }
    for (std::size_t start = 0;;) {
        const std::size_t end = utf8.find('\n', start);
        std::string_view line =
            utf8.substr(start, end == std::string_view::npos ? end : end - start);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        result.lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return result;
}

std::size_t utf16_units(std::string_view line, std::size_t column, const code_page& page) {
    std::size_t units = 0;
    // A column inside a character counts that character whole: where the page keeps UTF-8, column
    // 1 of a two-byte letter gives 1 unit.
    for (std::size_t at = 0, bytes = 0; at < line.size() && bytes < column;) {
        const character_size size = next_character(line, at, page);
        units += size.units;
        bytes += size.bytes;
    }
    return units;
}

std::size_t column_of(std::string_view line, std::size_t units, const code_page& page) {
    std::size_t column = 0;
    for (std::size_t at = 0, seen = 0; at < line.size();) {
        const character_size size = next_character(line, at, page);
        seen += size.units;
        // Stops before adding the character that holds the unit, so either half of a surrogate
        // pair gives its start. For a four-byte character kept as UTF-8, units 0 and 1 give column
        // 0, and unit 2 gives column 4.
        if (seen > units) break;
        column += size.bytes;
    }
    return column;
}

std::string utf8_json(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    // Start of the run not yet copied; runs between escapes are appended whole.
    std::size_t plain = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters;
        // they are copied as they are.
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte != 0x7F && byte != '"' && byte != '\\') continue;
        out.append(text.substr(plain, i - plain));
        if (byte == '"' || byte == '\\') {
            out += {'\\', text[i]};
        } else {
            out += {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 15]};
        }
        plain = i + 1;
    }
    out.append(text.substr(plain));
    out += '"';
    return out;
}

std::string text_utf8(std::string_view text, const code_page& page) {
    if (first_non_ascii(text) == text.size()) return std::string{text};
    if (page.keeps_utf8() && first_invalid_utf8(text) == std::string_view::npos) {
        return std::string{text};
    }
    std::string utf8;
    // The callback serves bytes without a character in the page: 0x81, where undefined, becomes
    // U+0081, the bytes C2 81.
    page.to_utf8(text, utf8, [](std::string& out, unsigned char byte) { append_utf8(out, byte); });
    return utf8;
}

std::string text_json(std::string_view text, const code_page& page) {
    // Converted first, because utf8_json passes bytes from 0x80 up unchanged and would let
    // code-page bytes into the JSON.
    return utf8_json(text_utf8(text, page));
}

}  // namespace marlet::lsp
