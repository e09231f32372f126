#pragma once

// A document as the client holds it (UTF-8, positions in UTF-16 units) and as marlet reads the
// edit file (single-byte characters).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"

namespace marlet::lsp {

// The path a file URI names (percent escapes decoded; on Windows "file:///C:/x" is "C:/x");
// none for another scheme, a host other than the local one, or an escape that is no byte.
std::optional<std::string> path_of_uri(std::string_view uri);

// The document's text as marlet reads a UTF-8 edit file that holds it: its characters become
// bytes of the code page, a byte-order mark at the start is dropped, and the text ends at a NUL.
struct single_byte_text {
    std::string bytes;
    bool ended_at_nul = false;
    std::size_t unheld_line = 0;  // the first line with a character the code page lacks, if any
};
single_byte_text to_single_byte(std::string_view utf8, const code_page& page);

// The lines of a document, without their LF or a CR before it; the first without a byte-order
// mark, which the edit file's columns do not count.
struct document_lines {
    std::vector<std::string_view> lines;
    std::size_t first_line_shift = 0;  // the mark's UTF-16 units, before the first line
};
document_lines lines_of(std::string_view utf8);

// How many UTF-16 units the characters of a UTF-8 line take that stand before `column` (from
// 0) of the line as marlet reads it, in bytes of the code page; the whole line's where it is
// shorter.
std::size_t utf16_units(std::string_view line, std::size_t column, const code_page& page);

// The column (from 0, in bytes of the code page) of the character of a UTF-8 line in which the
// UTF-16 unit `units` stands, or the line's end.
std::size_t column_of(std::string_view line, std::size_t units, const code_page& page);

// A UTF-8 text (valid, as the JSON reader leaves it) as a JSON string.
std::string utf8_json(std::string_view text);

// A text of the code page (a message, a name from the structure file) as a JSON string: its
// characters in UTF-8, a byte the page leaves undefined as the character of its value. Without a
// code page, text that is valid UTF-8 (the document's own) stays as it is.
std::string text_json(std::string_view text, const code_page& page);

// The same, as UTF-8.
std::string text_utf8(std::string_view text, const code_page& page);

}  // namespace marlet::lsp
