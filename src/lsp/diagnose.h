#pragma once

// A document's findings, from marlet-check's core, as the server shows them.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/check.h"
#include "structure_file/layout.h"

namespace marlet::lsp {

enum class severity { error = 1, warning = 2, information = 3, hint = 4 };

struct shown_finding {
    std::size_t line = 1;  // of the edit file, from 1
    lsp::severity severity = severity::error;
    std::string message;  // single-byte text, as marlet-check prints it after FILE:LINE:
    std::optional<std::string> suggestion = std::nullopt;  // for a name that matches nothing
};

struct document_check {
    std::vector<shown_finding> findings;
    bool ran = false;  // the edit file is sound, and the run was not refused
};

// The findings of the document's text, checked as the edit file `edit_path` against the image.
// `run` is marlet's run, dry, or none for the line checks alone.
document_check check_document(std::string_view utf8_text, const std::string& edit_path,
                              const_image_bytes image, const image_check& checked,
                              const dry_run& run);

}  // namespace marlet::lsp
