#pragma once

// A document's findings, from marlet-check's core, as the server shows them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "code_page.h"
#include "structure_file/layout.h"

namespace marlet::lsp {

enum class severity { error = 1, warning = 2, information = 3, hint = 4 };

struct shown_finding {
    std::size_t line = 1;  // of the edit file, from 1
    // Columns of the line as marlet reads it, from 1, the end excluded; 0: the whole line.
    std::size_t column = 0;
    std::size_t end_column = 0;
    lsp::severity severity = severity::error;
    std::string code;     // the kind's identifier, empty for the server's own findings
    std::string message;  // the code page's text, as marlet-check prints it after FILE:LINE:
    std::optional<std::string> suggestion = std::nullopt;  // for a name that matches nothing
    std::vector<std::size_t> earlier_lines = {};           // that set the same fields
};

// A finding of the server's own, about the whole line.
inline shown_finding line_finding(std::size_t line, severity level, std::string message) {
    shown_finding f;
    f.line = line;
    f.severity = level;
    f.message = std::move(message);
    return f;
}

struct document_check {
    std::vector<shown_finding> findings;
    bool ran = false;  // the edit file is sound, and the run was not refused
};

// The findings of the document's text, read as a UTF-8 edit file in `page`, checked as the edit
// file `edit_path` against the image. `run` is marlet's run, dry, or none for the line checks
// alone.
document_check check_document(std::string_view utf8_text, const code_page& page,
                              const std::string& edit_path, const_image_bytes image,
                              const image_check& checked, const dry_run& run);

}  // namespace marlet::lsp
