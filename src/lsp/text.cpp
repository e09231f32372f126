#include "lsp/text.h"

namespace marlet::lsp {

namespace {

// The length of the UTF-8 sequence that starts with `lead`; 1 for a byte that starts none, so
// that a walk always moves on.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

char32_t code_point(std::string_view text, std::size_t at, std::size_t length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 1 || at + length > text.size()) return byte(0);
    char32_t value = byte(0) & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i)
        value = (value << 6) | (byte(i) & 0x3F);
    return value;
}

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
    if (uri.size() < scheme.size()) return std::nullopt;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = uri[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) {
            return std::nullopt;
        }
    }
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

single_byte_text to_single_byte(std::string_view utf8) {
    single_byte_text text;
    if (utf8.starts_with(mark)) utf8.remove_prefix(mark.size());
    text.bytes.reserve(utf8.size());
    std::size_t line = 1;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(utf8[at]));
        const char32_t c = code_point(utf8, at, length);
        at += length;
        if (c == 0) {
            text.ended_at_nul = true;
            break;
        }
        if (c == '\n') ++line;
        if (c > 0xFF) {
            if (text.unheld_line == 0) text.unheld_line = line;
            continue;
        }
        text.bytes += static_cast<char>(c);
    }
    return text;
}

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

std::size_t utf16_units(std::string_view line, std::size_t characters) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < line.size() && characters > 0; --characters) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(line[at]));
        units += length == 4 ? 2 : 1;
        at += length;
    }
    return units;
}

std::size_t characters_before(std::string_view line, std::size_t units) {
    std::size_t characters = 0;
    for (std::size_t at = 0, seen = 0; at < line.size(); ++characters) {
        const std::size_t length = sequence_length(static_cast<unsigned char>(line[at]));
        seen += length == 4 ? 2 : 1;
        if (seen > units) break;
        at += length;
    }
    return characters;
}

std::string utf8_json(std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += {'\\', c};
        } else if (byte < 0x20 || byte == 0x7F) {
            out += {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 15]};
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace marlet::lsp
