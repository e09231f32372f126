#pragma once

// marlet-check: what a run of marlet with an edit file would do to a structure file, told before
// it runs. It parses the edit file with marlet's parser and merges it into the image in memory with
// marlet's merge, and finds every malformed line, every line that would change nothing, the lines
// that are likely mistakes, then every field the run would change.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "edit_file/edit_table.h"
#include "failure.h"
#include "list/diff.h"
#include "structure_file/layout.h"

namespace marlet {

struct check_finding {
    std::size_t line = 0;
    std::string severity;  // "error" for a malformed line, "warning" for any other finding
    std::string message;
    bool refused = false;     // marlet's own run would refuse: line 0, severity "error"
    bool about_name = false;  // a /x or member name that matches nothing
    std::optional<std::string> suggestion = std::nullopt;  // the nearest the file holds, for those
};

// A structure that an /o line names and the file does not hold, with the nearest it does.
struct referred_name {
    std::size_t line = 0;
    std::string name;
    std::string suggestion;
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
    bool refused = false;    // marlet's run would refuse, for the reason of the last line
    std::vector<referred_name> referred;  // told in JSON alone: no finding, no status
};

// marlet's own run with the edits of a sound edit file, dry: the fields it would change, or the
// failure with which it would refuse.
using dry_run = std::function<std::optional<failure>(const edit_table& table,
                                                     std::vector<difference>& changes)>;

// Each finding in line order, as soon as the lines before it are checked: the caller need hold
// none.
using finding_sink = std::function<void(const check_finding&)>;

// `edit_bytes` are the edit file's bytes up to its first NUL, `ended_at_nul` whether one stopped
// the reading. The image must have passed check_image; its lines are checked against it, and
// then, where the edit file is sound, `run` tells what the run would do. The image is not looked
// at once `run` is called, which may take it.
check_result check_edit_file(std::string_view edit_file, std::string edit_bytes, bool ended_at_nul,
                             const_image_bytes image, const image_check& checked, bool changes_fail,
                             const finding_sink& found, const dry_run& run);

}  // namespace marlet
