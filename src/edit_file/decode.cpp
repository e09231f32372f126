#include "edit_file/decode.h"

#include <algorithm>

namespace marlet {

namespace {

constexpr std::string_view utf8_mark = "\xEF\xBB\xBF";

// Where a position of a text stands: its line, and its column from 0 in characters (in UTF-8
// text, a character its bytes together).
struct place {
    std::size_t line = 1;
    std::uint32_t column = 0;
};

place place_of(std::string_view text, std::size_t position, bool utf8) {
    const std::string_view before = text.substr(0, position);
    const std::size_t line_start = before.rfind('\n') + 1;  // 0 where there is none
    std::size_t column = 0;
    for (std::size_t i = line_start; i < position; ++i)
        column += !utf8 || (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 ? 1 : 0;
    return {1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n')),
            static_cast<std::uint32_t>(column)};
}

// The failure of a malformed line, with its fault where `at` asks for it.
class failing {
public:
    failing(std::string_view file_name, fault* at) : file_name_{file_name}, at_{at} {}

    failure on_line(std::size_t line, fault where, std::initializer_list<message_part> rest) const {
        failure made = quoting(1, {"Line ", std::to_string(line), " of ", quote(file_name_)});
        made = followed_by(std::move(made), quoting(1, rest));
        made.line = line;
        if (at_ != nullptr) *at_ = where;
        return made;
    }

    // A lone UTF-16 surrogate is a character that no code page holds either.
    failure cannot_hold(place where, const code_page& page) const {
        return on_line(
            where.line, {fault_kind::not_single_byte, where.column, where.column + 1},
            {" holds a character that code page ", quote(page.name()), " cannot hold.\n"});
    }

    std::string_view file_name() const { return file_name_; }

private:
    std::string_view file_name_;
    fault* at_;
};

// ISO-8859-1, through which UTF-16 goes where no code page is set: each character up to U+00FF
// its own byte.
const code_page& latin1() {
    static const code_page page = code_page::named("ISO-8859-1").value_or(code_page{});
    return page;
}

// The name that an `#:encoding NAME` line before the first /x line gives, its line, and where
// the name stands in that line.
struct declaration {
    std::string_view name;
    std::size_t line = 0;
    std::uint32_t column = 0;
};

std::optional<declaration> declared_encoding(std::string_view text) {
    constexpr std::string_view directive = "#:encoding";
    std::string_view line;
    std::size_t number = 0;
    for (std::size_t position = 0, used = 0; (used = next_line(text, position, line)) != 0;
         position += used) {
        ++number;
        if (classify_line(line) == line_kind::structure) return std::nullopt;
        if (!line.starts_with(directive)) continue;
        std::string_view name = line.substr(directive.size());
        if (!name.empty() && name.front() != ' ' && name.front() != '\t') continue;
        const std::size_t start = std::min(name.find_first_not_of(" \t"), name.size());
        name = name.substr(start);
        name = name.substr(0, name.find_last_not_of(" \t\r") + 1);
        return declaration{name, number, static_cast<std::uint32_t>(name.data() - line.data())};
    }
    return std::nullopt;
}

bool names(std::string_view name, std::string_view wanted) {
    return name.size() == wanted.size() &&
           std::equal(name.begin(), name.end(), wanted.begin(),
                      [](char a, char b) { return lower(a) == lower(b); });
}

// UTF-8 text, valid, as `page`'s bytes.
std::optional<failure> utf8_to_page(std::string& text, const failing& fail, const code_page& page) {
    if (page.keeps_utf8()) return std::nullopt;
    std::string converted;
    converted.reserve(text.size());
    const std::size_t unheld = page.from_utf8(text, converted);
    if (unheld != std::string_view::npos) {
        // Its column among the characters before it on its line, as they were converted.
        const place in_text = place_of(text, unheld, true);
        place where = place_of(converted, converted.size(), false);
        where.line = in_text.line;
        return fail.cannot_hold(where, page);
    }
    text = std::move(converted);
    return std::nullopt;
}

// Text with a UTF-16 mark, 16-bit units after it, as UTF-8: false, `out` holding what came
// before, at an odd last byte or a surrogate alone.
bool utf16_to_utf8(std::string_view bytes, bool little, std::string& out) {
    const auto unit = [&](std::size_t at) {
        const auto first = static_cast<unsigned char>(bytes[at]);
        const auto second = static_cast<unsigned char>(bytes[at + 1]);
        return little ? char32_t(second << 8 | first) : char32_t(first << 8 | second);
    };
    out.reserve(bytes.size() / 2);
    for (std::size_t at = 2; at < bytes.size(); at += 2) {
        if (at + 1 == bytes.size()) return false;
        char32_t character = unit(at);
        if (character >= 0xDC00 && character <= 0xDFFF) return false;
        if (character >= 0xD800 && character <= 0xDBFF) {
            if (at + 3 >= bytes.size()) return false;
            const char32_t low = unit(at + 2);
            if (low < 0xDC00 || low > 0xDFFF) return false;
            character = 0x10000 + ((character - 0xD800) << 10) + (low - 0xDC00);
            at += 2;
        }
        append_utf8(out, character);
    }
    return true;
}

// Whether what the reading found after the first NUL holds a character but NUL and Ctrl-Z: in
// UTF-16, a unit but 0 and 0x1A.
bool text_after(std::string_view after_nul, bool utf16, bool little) {
    if (!utf16) return after_nul.find_first_not_of(std::string_view{"\0\x1a", 2}) != after_nul.npos;
    for (std::size_t at = 0; at < after_nul.size(); at += 2) {
        const auto first = static_cast<unsigned char>(after_nul[at]);
        const auto second =
            at + 1 < after_nul.size() ? static_cast<unsigned char>(after_nul[at + 1]) : 0;
        const unsigned unit = little ? second << 8 | first : first << 8 | second;
        if (unit != 0 && unit != 0x1A) return true;
    }
    return false;
}

// A text in a code page other than `page`, as `page`'s bytes.
std::optional<failure> between_code_pages(std::string& bytes, const code_page& from,
                                          const code_page& page, const failing& fail) {
    std::string text;
    std::optional<std::size_t> undefined;
    from.to_utf8(bytes, text, [&](std::string&, unsigned char) {
        if (!undefined) undefined = text.size();
    });
    if (undefined) {
        const place where = place_of(text, *undefined, true);
        return fail.on_line(where.line,
                            {fault_kind::undefined_byte, where.column, where.column + 1},
                            {" holds a byte that code page ", quote(from.name()),
                             " leaves undefined; name the file's own code page in its #:encoding "
                             "line, then run again.\n"});
    }
    if (auto unheld = utf8_to_page(text, fail, page)) return unheld;
    bytes = std::move(text);
    return std::nullopt;
}

}  // namespace

std::optional<failure> decode_edit_file(std::string& bytes, bool ended_at_nul,
                                        std::string_view after_nul, std::string_view file_name,
                                        const code_page& page, edit_encoding* read, fault* at) {
    edit_encoding ignored;
    edit_encoding& how = read != nullptr ? *read : ignored;
    how = {};
    const failing fail{file_name, at};
    const bool little = bytes.starts_with("\xFF\xFE");
    const bool utf16 = little || bytes.starts_with("\xFE\xFF");
    // Read as single-byte text, it would end after its first character.
    if (!utf16 && bytes.size() == 1 && ended_at_nul) {
        failure unmarked =
            quoting(1, {quote(file_name),
                        " looks like UTF-16 text without a byte-order mark, which marlet cannot "
                        "read; save it as ANSI, UTF-8 or Unicode, then run again.\n"});
        unmarked.line = 1;
        if (at != nullptr) *at = {fault_kind::utf16_without_mark, 0, 1};
        return unmarked;
    }
    if (utf16) {
        std::string text;
        const code_page& into = page.byte_for_byte() ? latin1() : page;
        if (!utf16_to_utf8(bytes, little, text))
            return fail.cannot_hold(place_of(text, text.size(), true), into);
        how.read_as = "UTF-16";
        how.code_page = into.name();
        if (auto unheld = utf8_to_page(text, fail, into)) return unheld;
        bytes = std::move(text);
    } else {
        const bool marked = bytes.starts_with(utf8_mark);
        if (marked) bytes.erase(0, utf8_mark.size());
        // The ASCII before the first byte above 0x7F is the same in every encoding.
        const std::size_t first = first_non_ascii(bytes);
        const bool ascii = first == bytes.size();
        const auto declared = declared_encoding(bytes);
        if (declared && names(declared->name, "bytes")) {
            // as it is
        } else if (declared && !names(declared->name, "utf-8") && !names(declared->name, "utf8")) {
            const auto named = code_page::named(declared->name);
            if (!named) {
                const auto end =
                    declared->column + static_cast<std::uint32_t>(declared->name.size());
                return fail.on_line(
                    declared->line, {fault_kind::unknown_encoding, declared->column, end},
                    {" names the encoding \"", quote(declared->name),
                     "\", which marlet does not know; name bytes, utf-8 or a code page (cp1252, "
                     "iso-8859-15, ...), then run again.\n"});
            }
            if (!ascii) how.read_as = named->name();
            if (ascii || same_code_page(*named, page)) {
                // as it is
            } else if (page.byte_for_byte()) {
                how.no_code_page = true;
            } else {
                if (auto bad = between_code_pages(bytes, *named, page, fail)) return bad;
                how.code_page = page.name();
            }
        } else if (!ascii) {
            const std::size_t invalid = first_invalid_utf8(std::string_view{bytes}.substr(first));
            if (invalid == std::string_view::npos || declared || marked) {
                if (invalid != std::string_view::npos) {
                    const place where = place_of(bytes, first + invalid, false);
                    return fail.on_line(
                        where.line, {fault_kind::not_utf8, where.column, where.column + 1},
                        {" is not valid UTF-8; save the file as UTF-8 again, or name its "
                         "encoding in an #:encoding line, then run again.\n"});
                }
                how.read_as = "UTF-8";
                if (page.byte_for_byte()) {
                    how.no_code_page = true;
                } else if (!page.keeps_utf8()) {
                    if (auto unheld = utf8_to_page(bytes, fail, page)) return unheld;
                    how.code_page = page.name();
                }
            }
        }
    }
    if (ended_at_nul && text_after(after_nul, utf16, little)) {
        // The last line the text holds: the one the NUL ends, or the one before it.
        std::size_t line = place_of(bytes, bytes.size(), false).line;
        if (line > 1 && (bytes.empty() || bytes.back() == '\n')) --line;
        how.more_after_nul = true;
        // The fault spans that line, without its line end.
        const std::string_view text = bytes;
        std::size_t start = 0;
        for (std::size_t n = 1; n < line; ++n)
            start = text.find('\n', start) + 1;
        std::size_t end = std::min(text.find('\n', start), text.size());
        if (end < text.size() && end > start && text[end - 1] == '\r') --end;
        return fail.on_line(
            line, {fault_kind::text_after_nul, 0, static_cast<std::uint32_t>(end - start)},
            {" is followed by a NUL and more text; marlet reads no further than "
             "the NUL, so save the whole file again in one encoding (Windows "
             "PowerShell's >> adds UTF-16), then run again.\n"});
    }
    return std::nullopt;
}

}  // namespace marlet
