#pragma once

// A document as the client holds it (UTF-8, positions in UTF-16 units) and as marlet reads the
// edit file (single-byte characters).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marlet::lsp {

// The path a file URI names (percent escapes decoded; on Windows "file:///C:/x" is "C:/x");
// none for another scheme, a host other than the local one, or an escape that is no byte.
std::optional<std::string> path_of_uri(std::string_view uri);

// The document's text as marlet reads an edit file that holds it: each character becomes its
// single byte (Latin-1), a byte-order mark at the start is dropped, and the text ends at a NUL.
struct single_byte_text {
    std::string bytes;
    bool ended_at_nul = false;
    std::size_t unheld_line = 0;  // the first line with a character no byte holds, if any
};
single_byte_text to_single_byte(std::string_view utf8);

// The lines of a document, without their LF or a CR before it; the first without a byte-order
// mark, which the edit file's columns do not count.
struct document_lines {
    std::vector<std::string_view> lines;
    std::size_t first_line_shift = 0;  // the mark's UTF-16 units, before the first line
};
document_lines lines_of(std::string_view utf8);

// How many UTF-16 units the first `characters` characters of a UTF-8 line take; the whole
// line's where it is shorter.
std::size_t utf16_units(std::string_view line, std::size_t characters);

// How many characters of a UTF-8 line lie before the UTF-16 unit `units` (a unit within a pair
// counts the character before it).
std::size_t characters_before(std::string_view line, std::size_t units);

// A UTF-8 text (valid, as the JSON reader leaves it) as a JSON string.
std::string utf8_json(std::string_view text);

}  // namespace marlet::lsp
