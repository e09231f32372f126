#pragma once

// marlet-check: what a run of marlet with an edit file would do to a structure file, told before
// it runs. It parses the edit file with marlet's parser and merges it into a private copy of the
// image with marlet's merge, and reports, a line each in the FILE:LINE: form, a malformed line,
// every line that would change nothing, the lines that are likely mistakes, then every field the
// run would change and a summary.

#include <string>
#include <string_view>
#include <vector>

#include "list/diff.h"
#include "structure_file/layout.h"

namespace marlet {

struct check_finding {
    std::size_t line = 0;
    std::string severity;  // "error" for a malformed line, "warning" for any other finding
    std::string message;
};

struct check_result {
    std::vector<std::string> report;  // the lines to print, each without its newline
    // The same, for the JSON report.
    std::vector<check_finding> findings;
    std::vector<difference> changes;
    std::size_t lines = 0;
    std::size_t unmatched = 0;
    // 0 sound and every line matches; 1 malformed, a line that matches nothing, a warning, or
    // (when changes fail) a field that would change.
    int status = 0;
    bool malformed = false;  // marlet would stop at a line and change nothing
};

// `edit_bytes` are the edit file's bytes up to its first NUL, `ended_at_nul` whether one stopped
// the reading. The image must have passed check_image.
check_result check_edit_file(std::string_view edit_file, std::string edit_bytes, bool ended_at_nul,
                             const_image_bytes image, const image_check& checked,
                             bool changes_fail);

}  // namespace marlet
