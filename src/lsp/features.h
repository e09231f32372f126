#pragma once

// What the server answers about a document besides its diagnostics: quick fixes, hover,
// completion, its outline and its folds. Functions of the document's lines and the structure
// file's image; positions in UTF-16 units of the document's lines, counted from 0.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_page.h"
#include "lsp/diagnose.h"
#include "lsp/text.h"
#include "structure_file/layout.h"

namespace marlet::lsp {

struct position {
    std::size_t line = 0;
    std::size_t character = 0;
};
struct range {
    position start;
    position end;
};

// The range of a finding: its span, or its whole line.
range range_of(const document_lines& lines, const code_page& page, std::size_t line,
               std::size_t column, std::size_t end_column);

struct text_edit {
    lsp::range range;
    std::string text;  // UTF-8
};
struct code_action {
    std::string title;  // UTF-8
    std::vector<text_edit> edits;
    std::size_t finding = 0;  // the finding it fixes, among those it was given
    bool preferred = false;
};

// The quick fixes of the findings on the lines from `first` to `last` (from 0): a name replaced
// by the suggestion or by the name in the file's case, the blanks at a line's end or its
// indentation removed, an overridden earlier line deleted, a #:vrk line added for a candidate.
std::vector<code_action> quick_fixes(const document_lines& lines, const code_page& page,
                                     const std::vector<shown_finding>& found, std::size_t first,
                                     std::size_t last, const std::vector<std::string>& candidates);

// The structures of an edit text and the members their lines name, as the parser reads them.
struct outline_member {
    std::size_t line = 0;  // from 1
    std::string name;      // the code page's text
};
struct outline_structure {
    std::size_t line = 0;      // of its /x line, from 1
    std::size_t end_line = 0;  // of the last line that belongs to it
    std::string name;
    std::vector<outline_member> members;
};
std::vector<outline_structure> outline(std::string_view utf8_text, const code_page& page);

// What hovering at `at` shows, in the code page's text: on a /x line the structures of that name
// as they are, on a member line the member's fields, each with what the line would change, and
// on the command letter what the command does. The line's change is merged into `image` and put
// back at once.
std::optional<std::string> hover(std::string_view utf8_text, const code_page& page, position at,
                                 image_bytes image, const image_check& checked);

struct completion_item {
    std::string label;  // the code page's text
    int kind = 0;       // the protocol's CompletionItemKind
    std::string detail;
    lsp::range replaces;
};
struct completion_list {
    std::vector<completion_item> items;
    bool incomplete = false;
};
// The names that may go at `at`: structure names after /x and in /o, the current structure's
// member names after a member command and in /tm:, the command letters at position 1; those that
// start with what is typed, at most `most`.
completion_list complete(std::string_view utf8_text, const code_page& page, position at,
                         const_image_bytes image, const image_check& checked, std::size_t most);

}  // namespace marlet::lsp
