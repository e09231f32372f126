#pragma once

// marlet-check: what a run of marlet with an edit file would do to a structure file, told before
// it runs. It parses the edit file with marlet's parser and merges it into the image in memory with
// marlet's merge, and finds every malformed line, every line that would change nothing, the lines
// that are likely mistakes, then every field the run would change.

#include <functional>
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
    std::size_t findings = 0;  // how many were given
    std::vector<difference> changes;
    // The summary: the counts, why marlet would stop (a malformed line), or why the check could
    // not be done (status 2).
    std::string last_line;
    std::size_t lines = 0;
    std::size_t unmatched = 0;
    // 0 sound and every line matches; 1 malformed, a line that matches nothing, a warning, or
    // (when changes fail) a field that would change; 2 the check could not be done.
    int status = 0;
    bool malformed = false;  // marlet would stop at a line and change nothing
};

// Each finding as soon as it is known, in line order, so that none has to be held.
using finding_sink = std::function<void(const check_finding&)>;

// `edit_bytes` are the edit file's bytes up to its first NUL, `ended_at_nul` whether one stopped
// the reading. The image must have passed check_image; the edits are merged into it, in place, and
// the pages they change kept as they were, so that the changes are told without a second image.
check_result check_edit_file(std::string_view edit_file, std::string edit_bytes, bool ended_at_nul,
                             image_bytes image, const image_check& checked, bool changes_fail,
                             const finding_sink& found);

}  // namespace marlet
