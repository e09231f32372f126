#pragma once

// marlet-check: what a run of marlet with an edit file would do to a structure file, told before
// it runs. It parses the edit file with marlet's parser and merges it into the image in memory with
// marlet's merge, and finds every malformed line, every line that would change nothing, the lines
// that are likely mistakes, then every field the run would change.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "code_page.h"
#include "edit_file/decode.h"
#include "edit_file/edit_table.h"
#include "failure.h"
#include "list/diff.h"
#include "structure_file/layout.h"

namespace marlet {

// Each kind of finding, one stable identifier each (check_code() gives its name in JSON).
enum class finding_kind : std::uint8_t {
    // Malformed lines, as the parser finds them.
    line_too_long,
    before_first_structure,
    invalid_parameter,
    missing_colon,
    no_length,
    no_structure_name,
    name_too_long,
    description_too_long,
    not_single_byte,  // a character that the code page cannot hold
    utf16_without_mark,
    not_utf8,
    unknown_encoding,
    undefined_byte,
    text_after_nul,
    // What marlet takes without a word.
    ctrl_z_in_text,
    nul_ends_text,
    no_slash,           // position 0 holds another character
    indented_command,   // read as no command
    no_command_letter,  // read as no command
    length_out_of_range,
    length_not_taken,  // /a- and /y- take no length: it becomes part of the name
    trailing_blank,
    unknown_structure,  // a /x name that matches nothing
    unknown_member,     // a member name that matches nothing
    member_in_some,     // in only some of the structures of that name
    set_again,          // a field group that an earlier line set already
    refused,            // marlet's own run would refuse
    // Information.
    referred_structure_missing,  // an /o line names a structure that the file lacks
};

enum class finding_severity : std::uint8_t { error, warning, information };

// The kind's identifier, as JSON and the language server give it: "invalid-parameter".
std::string_view check_code(finding_kind kind);
// "error", "warning", "information".
std::string_view severity_name(finding_severity severity);

// The earlier lines of a setting made again, the first first: the first `count` of the lines that
// set the same fields, a list that every finding about those fields shares, since a copy in each
// would take time in the square of their number. A later finding of the check makes the list
// longer, which may move it: iterators taken before that are not to be used after it.
class earlier_line_list {
public:
    earlier_line_list() = default;
    earlier_line_list(std::shared_ptr<const std::vector<std::size_t>> all, std::size_t count)
        : all_{std::move(all)}, count_{count} {}

    const std::size_t* begin() const { return all_ ? all_->data() : nullptr; }
    const std::size_t* end() const { return begin() + count_; }
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    operator std::vector<std::size_t>() const { return {begin(), end()}; }

private:
    std::shared_ptr<const std::vector<std::size_t>> all_;
    std::size_t count_ = 0;
};

struct check_finding {
    // The edit file's line, counted from 1; a refusal of the run stands on line 1.
    std::size_t line = 0;
    // The part of the line that the finding is about: columns counted in characters of the
    // decoded line from 1, the end excluded. Where something is missing, an empty span stands
    // where it would be; a finding about the whole line spans it.
    std::size_t column = 1;
    std::size_t end_column = 1;
    finding_kind kind = finding_kind::refused;
    // error for a malformed line, warning for any other finding, information for what marlet
    // accepts and the writer may not mean (a note, which counts for no status)
    finding_severity severity = finding_severity::warning;
    std::string message;
    bool refused = false;     // marlet's own run would refuse
    bool about_name = false;  // a /x or member name that matches nothing
    std::optional<std::string> suggestion = std::nullopt;  // the nearest the file holds, for those
    // For a setting made again: each earlier line that set the same fields, the first first.
    earlier_line_list earlier_lines = {};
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
    // (when changes fail) a field that would change; 2 the check could not be done. Findings of
    // information count for neither the status nor `findings`.
    int status = 0;
    bool malformed = false;  // marlet would stop at a line and change nothing
    bool refused = false;    // marlet's run would refuse, for the reason of the last line
    // Those with a nearest name, also in JSON's list of its own, beside their findings.
    std::vector<referred_name> referred;
    edit_encoding encoding;  // how the edit file was read
};

// marlet's own run with the edits of a sound edit file, dry: the fields it would change, or the
// failure with which it would refuse.
using dry_run = std::function<std::optional<failure>(const edit_table& table,
                                                     std::vector<difference>& changes)>;

// Each finding in line order, as soon as the lines before it are checked: the caller need hold
// none. Findings of one line keep the order they were found in.
using finding_sink = std::function<void(const check_finding&)>;

// `edit_bytes` are the edit file's bytes up to its first NUL, `ended_at_nul` whether one stopped
// the reading, `after_nul` what was read after it; they are decoded into `page` as marlet decodes
// them. The image must have passed check_image; its lines are checked against it, and
// then, where the edit file is sound, `run` tells what the run would do. The image is not looked
// at once `run` is called, which may take it.
check_result check_edit_file(std::string_view edit_file, std::string edit_bytes, bool ended_at_nul,
                             std::string_view after_nul, const code_page& page,
                             const_image_bytes image, const image_check& checked, bool changes_fail,
                             const finding_sink& found, const dry_run& run);

}  // namespace marlet
