// marlet-check's core. checker walks the parser's edit table in line order against the image:
// raw_bytes and the parser's malformed lines give their findings first (held for their lines),
// then edits() takes each /x line, its description and its member lines, and gives each finding
// as it is found. check_edit_file then hands a sound table to marlet's own run, dry, whose
// refusal or merge is the end of the report.

#include "check/check.h"
#include "check/suggest.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

#include "edit_file/parser.h"
#include "list/diff.h"
#include "list/listing.h"
#include "structure_file/merge.h"
#include "structure_file/name_chains.h"

namespace marlet {

namespace {

bool trailing_blank(std::string_view name) {
    return !name.empty() && (name.back() == ' ' || name.back() == '\t');
}

// The kind of a finding for a malformed line.
finding_kind kind_of(fault_kind kind) {
    switch (kind) {
        case fault_kind::line_too_long:
            return finding_kind::line_too_long;
        case fault_kind::before_first_structure:
            return finding_kind::before_first_structure;
        case fault_kind::invalid_parameter:
            return finding_kind::invalid_parameter;
        case fault_kind::missing_colon:
            return finding_kind::missing_colon;
        case fault_kind::no_length:
            return finding_kind::no_length;
        case fault_kind::no_structure_name:
            return finding_kind::no_structure_name;
        case fault_kind::name_too_long:
            return finding_kind::name_too_long;
        case fault_kind::description_too_long:
            return finding_kind::description_too_long;
        case fault_kind::not_single_byte:
            return finding_kind::not_single_byte;
        case fault_kind::utf16_without_mark:
            return finding_kind::utf16_without_mark;
        case fault_kind::not_utf8:
            return finding_kind::not_utf8;
        case fault_kind::unknown_encoding:
            return finding_kind::unknown_encoding;
        case fault_kind::undefined_byte:
            return finding_kind::undefined_byte;
        case fault_kind::text_after_nul:
            return finding_kind::text_after_nul;
    }
    return finding_kind::invalid_parameter;
}

// The length in characters of the line that starts at `start` of the edit file's bytes, as the
// text that the parser reads holds it: without its LF, the CR before that, or a last Ctrl-Z.
std::size_t line_length(std::string_view bytes, std::size_t start, bool ended_at_nul) {
    std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    if (end < bytes.size() && end > start && bytes[end - 1] == '\r') {
        --end;
    } else if (end == bytes.size() && !ended_at_nul && end > start && bytes[end - 1] == '\x1a') {
        --end;
    }
    return end - start;
}

constexpr std::pair<marker, std::string_view> groups[] = {
    {format_given, "format"}, {display_given, "display"},         {kind_given, "kind"},
    {linked_given, "linked"}, {description_given, "description"}, {child_given, "child"},
};

// What a malformed line needs, said after marlet's own message: the form of its command, or the
// limit it went past.
std::string what_it_needs(const fault& at, std::string_view line) {
    const char letter = lower(line.size() > 1 ? line[1] : '\0');
    const auto at_most = [&](std::size_t limit) {
        return "at most " + std::to_string(limit) + " characters (" +
               std::to_string(at.end - at.begin) + " given)";
    };
    const std::string with_length =
        "write /" + std::string(1, letter) + "N+NAME, with N from 1 to 255";
    const std::string described = "write /ts:TEXT or /tm:NAME TEXT";
    switch (at.kind) {
        case fault_kind::line_too_long:
            return at_most(max_line_length);
        case fault_kind::before_first_structure:
            return "put the /x line of its structure above it";
        case fault_kind::invalid_parameter:
            if (letter == 'a' || letter == 'y') return with_length;
            if (letter == 'o') return "write /oSTRUCTURE+NAME";
            if (letter == 't') return described;
            return "the sign must be + or -";
        case fault_kind::missing_colon: {
            const char which = lower(line.size() > 2 ? line[2] : '\0');
            if (which == 's') return "write /ts:TEXT";
            if (which == 'm') return "write /tm:NAME TEXT";
            return described;
        }
        case fault_kind::no_length:
            return with_length;
        case fault_kind::no_structure_name:
            return "write /oSTRUCTURE+NAME, with the structure that the member refers to";
        case fault_kind::name_too_long:
        case fault_kind::description_too_long:
            return at_most(max_text_length);
        case fault_kind::not_single_byte:
        case fault_kind::utf16_without_mark:
        case fault_kind::not_utf8:
        case fault_kind::unknown_encoding:
        case fault_kind::undefined_byte:
        case fault_kind::text_after_nul:
            return {};  // its message says what to do
    }
    return {};
}

// marlet's message for a malformed line, then what the line needs; without the line and file
// that the finding's place says already.
std::string malformed_message(std::string message, const fault& at, std::string_view line,
                              std::size_t number, std::string_view edit_file) {
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    if (at.kind == fault_kind::utf16_without_mark) {
        const std::string named = std::string{edit_file} + " ";
        if (message.starts_with(named)) message.replace(0, named.size(), "the file ");
    } else {
        const std::string named =
            "Line " + std::to_string(number) + " of " + std::string{edit_file} + " ";
        if (message.starts_with(named)) message.erase(0, named.size());
    }
    const std::string needed = what_it_needs(at, line);
    return needed.empty() ? message : message + ": " + needed;
}

// The lines of a text, found from the start on as later ones are asked for.
class line_cursor {
public:
    explicit line_cursor(std::string_view text) : text_{text} {}
    std::string_view at(std::size_t number) {
        while (number_ < number) {
            const std::size_t used = next_line(text_, position_, line_);
            if (used == 0) break;
            position_ += used;
            ++number_;
        }
        return line_;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::size_t number_ = 0;
    std::string_view line_;
};

// A finding about `part`, a view into `line`, the text of its line.
check_finding about(finding_kind kind, std::size_t number, std::string_view line,
                    std::string_view part, std::string message) {
    const std::size_t column = static_cast<std::size_t>(part.data() - line.data()) + 1;
    return {.line = number,
            .column = column,
            .end_column = column + part.size(),
            .kind = kind,
            .message = std::move(message)};
}

// Findings are given in line order as soon as no later finding can come before them: the ones of
// the bytes and the parser wait until the walk of the edits reaches their lines.
class checker {
public:
    checker(const_image_bytes image, const image_check& checked, const finding_sink& found)
        : image_{image}, blocks_{checked.blocks}, found_{found} {}

    // These findings are about the whole line. With `more_after_nul`, the NUL is a malformed
    // line's, not a warning's.
    void raw_bytes(std::string_view bytes, bool ended_at_nul, bool more_after_nul) {
        std::size_t line = 1;
        std::size_t start = 0;
        const auto whole_line = [&](finding_kind kind, std::string message) {
            add({.line = line,
                 .column = 1,
                 .end_column = 1 + line_length(bytes, start, ended_at_nul),
                 .kind = kind,
                 .message = std::move(message)});
        };
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n') {
                ++line;
                start = i + 1;
            }
            if (bytes[i] == '\x1a' && (i + 1 < bytes.size() || ended_at_nul)) {
                whole_line(finding_kind::ctrl_z_in_text,
                           "a Ctrl-Z that is not the file's last byte, which marlet reads as text");
            }
        }
        if (ended_at_nul && !more_after_nul) {
            whole_line(finding_kind::nul_ends_text,
                       "a NUL byte: marlet reads nothing from here on");
        }
    }

    // Walks the parser's edits, each of which knows its line, in the order of their lines: the
    // findings come in that order too, and each is given as soon as it is found.
    void edits(const edit_table& table) {
        std::string_view line;
        for (std::size_t position = 0, used = 0;
             (used = next_line(table.text, position, line)) != 0; position += used) {
            ++lines_;
        }
        index_structures(table);
        line_cursor lines{table.text};
        for (const structure_edit& structure : table.structure_edits) {
            const std::string_view name = table[structure.name];
            const std::string_view text = lines.at(structure.line);
            slash_expected(structure.line, text);
            structure_line(structure.line, text, name);
            // The description's line may come after some of the member lines.
            bool described = structure.description_line == 0;
            const auto describe = [&] {
                const std::string_view at = lines.at(structure.description_line);
                slash_expected(structure.description_line, at);
                blank_at_end(structure.description_line, at, "structure description",
                             table[structure.description]);
                described = true;
            };
            for (const member_edit& edit : table.members_of(structure)) {
                if (!described && structure.description_line < edit.line) describe();
                const std::string_view at = lines.at(edit.line);
                if (edit.given == 0) {
                    // A line that is no command: it takes a place and changes nothing.
                    no_command(edit.line, at);
                    continue;
                }
                slash_expected(edit.line, at);
                value_warnings(table, edit, at);
                member_line(table, name, edit, at);
            }
            if (!described) describe();
        }
    }

    // The blocks of the names the /x lines give, found in one walk of the blocks.
    void index_structures(const edit_table& table) {
        for (const structure_edit& structure : table.structure_edits)
            blocks_of_.want(table[structure.name]);
        blocks_of_.walk(blocks_.size(), [&](name_chains::block_number i) {
            return std::optional{read_structure_record(image_, blocks_[i]).name};
        });
    }

    // The findings of the bytes and of the parser, before the walk: held until it reaches their
    // lines. The walk's own come in line order and are given at once, after those held for
    // lines up to theirs.
    void add(check_finding f) {
        if (!walking_) {
            pending_.push_back(std::move(f));
            return;
        }
        give_before(f.line + 1);
        give(f);
    }
    // From here on findings come from the walk. Those held are put in line order; findings of
    // one line keep the order they were found in.
    void start_walk() {
        walking_ = true;
        std::stable_sort(
            pending_.begin(), pending_.end(),
            [](const check_finding& a, const check_finding& b) { return a.line < b.line; });
    }

    // Gives every finding still held.
    void give_all() { give_before(static_cast<std::size_t>(-1)); }

    // What the summary counts: the edit file's lines, those that match nothing, the findings.
    std::size_t lines() const { return lines_; }
    std::size_t unmatched() const { return unmatched_; }
    std::size_t given() const { return given_; }

private:
    void warn(finding_kind kind, std::size_t number, std::string_view line, std::string_view part,
              std::string message) {
        add(about(kind, number, line, part, std::move(message)));
    }

    void give(const check_finding& f) {
        found_(f);
        if (f.severity != finding_severity::information) ++given_;
    }

    // Gives the held findings of the lines before `line`.
    void give_before(std::size_t line) {
        for (; next_pending_ < pending_.size() && pending_[next_pending_].line < line;
             ++next_pending_) {
            give(pending_[next_pending_]);
        }
    }

    // A name that matches nothing: its finding, with the nearest name the file holds where
    // there is one. One that differs in case alone is said as such; any other is suggested.
    void matches_nothing(check_finding f, std::optional<std::string_view> nearest,
                         bool case_alone) {
        ++unmatched_;
        if (nearest && !case_alone) f.message += "; did you mean " + quoted(*nearest) + "?";
        if (nearest) f.suggestion = std::string{*nearest};
        f.about_name = true;
        add(std::move(f));
    }

    // The names of the structures the file holds, in file order; a name that repeats is one
    // candidate all the same.
    const std::vector<std::string_view>& structure_names() {
        if (structure_names_.empty()) {
            structure_names_.reserve(blocks_.size());
            for (const std::size_t block : blocks_)
                structure_names_.push_back(
                    read_text(image_, block + structure_record_layout::name));
        }
        return structure_names_;
    }

    void blank_at_end(std::size_t number, std::string_view line, std::string_view what,
                      std::string_view text) {
        if (trailing_blank(text)) {
            warn(finding_kind::trailing_blank, number, line, text,
                 "the " + std::string{what} + " " + quoted(text) +
                     " ends in a blank, which marlet keeps in the file");
        }
    }

    // Why a line that marlet takes for no command looks like one: a command indented (about its
    // indentation), or an unknown letter followed by a sign (about the letter).
    void no_command(std::size_t number, std::string_view line) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start != std::string_view::npos && start > 0 && line[start] == '/' &&
            start + 1 < line.size() && is_command_letter(line[start + 1])) {
            warn(finding_kind::indented_command, number, line, line.substr(0, start),
                 "is an indented command, which marlet reads as no command: it changes nothing");
        } else if (line.size() > 2 && line[0] == '/' &&
                   std::string_view{"+-:"}.find(line[2]) != std::string_view::npos) {
            warn(finding_kind::no_command_letter, number, line, line.substr(1, 1),
                 "'" + escaped(line.substr(1, 1)) +
                     "' is no command letter, so marlet reads the line as no command: it changes "
                     "nothing");
        }
    }

    // Values that marlet takes without a word, though they are likely mistakes.
    void value_warnings(const edit_table& table, const member_edit& edit, std::string_view text) {
        const char selector = lower(text.size() > 1 ? text[1] : '\0');
        if ((selector == 'a' || selector == 'y') && edit.has(format_given)) {
            if (uses_max_length(edit.display_format)) {
                const std::string_view asked = table.text_of(edit, length_text);
                const auto length = read_number(asked);
                if (length && (*length < 1 || *length > 255)) {
                    warn(finding_kind::length_out_of_range, edit.line, text, asked,
                         "the length " + std::to_string(*length) +
                             " is out of range (1 to 255); marlet stores " +
                             std::to_string(default_max_length));
                }
            } else {
                const std::string_view name = table.text_of(edit, name_text);
                const std::size_t plus = name.find('+');
                if (plus != std::string_view::npos && plus > 0 &&
                    name.find_first_not_of("0123456789") == plus) {
                    warn(finding_kind::length_not_taken, edit.line, text, name,
                         "'-' takes no length: marlet reads " + quoted(name) +
                             " as the member's name");
                }
            }
        }
        if (edit.has(description_given)) {
            blank_at_end(edit.line, text, "description", table.text_of(edit, description_text));
        }
    }

    void slash_expected(std::size_t number, std::string_view line) {
        if (line[0] != '/') {
            warn(finding_kind::no_slash, number, line, line.substr(0, 1),
                 "starts with '" + escaped(line.substr(0, 1)) +
                     "' rather than '/'; marlet reads it as a command all the same");
        }
    }

    void structure_line(std::size_t line, std::string_view text, std::string_view name) {
        if (trailing_blank(name)) {
            warn(finding_kind::trailing_blank, line, text, name,
                 "the structure name " + quoted(name) + " ends in a blank");
        }
        if (blocks_of_.of(name).count > 0) return;
        // Wanted only for a name that matches nothing: the first that differs in case alone,
        // else the nearest.
        const auto nearest = name.empty() ? std::nullopt : nearest_name(name, structure_names());
        const bool case_alone = nearest && same_but_case(*nearest, name);
        std::string message = "no structure is named " + quoted(name);
        if (case_alone) message += "; " + quoted(*nearest) + " matches only with case ignored";
        matches_nothing(about(finding_kind::unknown_structure, line, text, name, message), nearest,
                        case_alone);
    }

    // A structure that an /o line names and the file does not hold: information, with the
    // nearest name where there is one, since marlet writes the name whatever it is.
    // Each name looked up once: an edit file may refer to one structure from thousands of lines.
    void referred_structure(std::size_t line, std::string_view text, std::string_view name) {
        if (name.empty() || blocks_of_.of(name).count > 0) return;
        auto [known, first] = referred_nearest_.try_emplace(name);
        if (first) {
            const auto& names = structure_names();
            known->second.lacking = std::find(names.begin(), names.end(), name) == names.end();
            if (known->second.lacking) known->second.nearest = nearest_name(name, names);
        }
        if (!known->second.lacking) return;
        check_finding f = about(finding_kind::referred_structure_missing, line, text, name,
                                "no structure is named " + quoted(name));
        f.severity = finding_severity::information;
        if (const auto nearest = known->second.nearest) {
            referred_.push_back({line, std::string{name}, std::string{*nearest}});
            f.message += "; did you mean " + quoted(*nearest) + "?";
            f.suggestion = std::string{*nearest};
        }
        add(std::move(f));
    }

public:
    const std::vector<referred_name>& referred() const { return referred_; }

private:
    void member_line(const edit_table& table, std::string_view structure, const member_edit& edit,
                     std::string_view text) {
        const std::size_t line = edit.line;
        const std::string_view name = table.text_of(edit, name_text);
        if (trailing_blank(name)) {
            warn(finding_kind::trailing_blank, line, text, name,
                 "the member name " + quoted(name) + " ends in a blank");
        }
        const name_chains::chain blocks = blocks_of_.of(structure);
        if (blocks.count == 0) {
            ++unmatched_;  // said at its /x line
            return;
        }
        if (edit.has(kind_given) && edit.member_kind == member_kind::reference) {
            referred_structure(line, text, table.text_of(edit, struct_name_text));
        }
        std::size_t found = 0;
        std::string like;
        for (name_chains::block_number i = blocks.first; i != name_chains::none;
             i = blocks_of_.next(i)) {
            const std::size_t block = blocks_[i];
            const auto members = static_cast<std::size_t>(block_member_count(image_, block));
            bool here = false;
            for (std::size_t j = 0; j < members && !here; ++j) {
                const std::string_view other =
                    read_member_record(image_, member_offset(block, j)).name;
                here = other == name;
                if (!here && like.empty() && same_but_case(other, name)) like = other;
            }
            found += here ? 1 : 0;
        }
        const std::size_t total = blocks.count;
        const std::string of =
            "structure" + std::string{total == 1 ? "" : "s"} + " named " + quoted(structure);
        if (found == 0) {
            if (!like.empty()) {
                matches_nothing(about(finding_kind::unknown_member, line, text, name,
                                      "no member " + quoted(name) + " in the " + of + "; " +
                                          quoted(like) + " matches only with case ignored"),
                                like, true);
                return;
            }
            // The members of the structures of that name, each once, for the nearest.
            std::set<std::string_view> seen;
            std::vector<std::string_view> members_named;
            for (name_chains::block_number i = blocks.first; i != name_chains::none;
                 i = blocks_of_.next(i)) {
                const std::size_t block = blocks_[i];
                const auto count = static_cast<std::size_t>(block_member_count(image_, block));
                for (std::size_t j = 0; j < count; ++j) {
                    const std::string_view other =
                        read_member_record(image_, member_offset(block, j)).name;
                    if (seen.insert(other).second) members_named.push_back(other);
                }
            }
            matches_nothing(about(finding_kind::unknown_member, line, text, name,
                                  "no member " + quoted(name) + " in the " + of),
                            nearest_name(name, members_named), false);
            return;
        }
        if (found < total) {
            warn(finding_kind::member_in_some, line, text, name,
                 "the member " + quoted(name) + " is in only " + std::to_string(found) +
                     " of the " + std::to_string(total) + " " + of);
        }
        auto& set_by = set_at_[{std::string{structure}, std::string{name}}];
        for (const auto& [group, group_name] : groups) {
            if (!edit.has(group)) continue;
            set_lines& lines = set_by[group];
            if (lines.first != 0) {
                check_finding f =
                    about(finding_kind::set_again, line, text, name,
                          "sets the " + std::string{group_name} + " of " + quoted(structure) + "." +
                              quoted(name) + " again, which line " + std::to_string(lines.first) +
                              " set already");
                if (!lines.all)
                    lines.all = std::make_shared<std::vector<std::size_t>>(1, lines.first);
                f.earlier_lines = {lines.all, lines.all->size()};
                lines.all->push_back(line);
                add(std::move(f));
            } else {
                lines.first = line;
            }
        }
    }

    // The lines that set one field group of one member, in file order: the first, and once a
    // line sets it again, all of them.
    struct set_lines {
        std::size_t first = 0;
        std::shared_ptr<std::vector<std::size_t>> all;
    };

    // What the file says of a name that /o lines refer to.
    struct referred_lookup {
        bool lacking = false;
        std::optional<std::string_view> nearest;
    };

    const_image_bytes image_;
    const std::vector<std::size_t>& blocks_;
    const finding_sink& found_;
    std::vector<check_finding> pending_;  // in line order once the walk starts
    std::size_t next_pending_ = 0;
    bool walking_ = false;
    std::size_t lines_ = 0;
    std::size_t unmatched_ = 0;
    std::size_t given_ = 0;
    // The blocks of each name an /x line gives, in file order.
    name_chains blocks_of_;
    std::vector<std::string_view> structure_names_;
    // For each structure that /o lines name and no /x line does: whether the file lacks it, and
    // then the nearest.
    std::unordered_map<std::string_view, referred_lookup> referred_nearest_;
    std::vector<referred_name> referred_;
    std::map<std::pair<std::string, std::string>, std::map<marker, set_lines>> set_at_;
};

}  // namespace

std::string_view check_code(finding_kind kind) {
    switch (kind) {
        case finding_kind::line_too_long:
            return "line-too-long";
        case finding_kind::before_first_structure:
            return "before-first-structure";
        case finding_kind::invalid_parameter:
            return "invalid-parameter";
        case finding_kind::missing_colon:
            return "missing-colon";
        case finding_kind::no_length:
            return "no-length";
        case finding_kind::no_structure_name:
            return "no-structure-name";
        case finding_kind::name_too_long:
            return "name-too-long";
        case finding_kind::description_too_long:
            return "description-too-long";
        case finding_kind::not_single_byte:
            return "not-single-byte";
        case finding_kind::utf16_without_mark:
            return "utf16-without-mark";
        case finding_kind::not_utf8:
            return "not-utf8";
        case finding_kind::unknown_encoding:
            return "unknown-encoding";
        case finding_kind::undefined_byte:
            return "undefined-byte";
        case finding_kind::text_after_nul:
            return "text-after-nul";
        case finding_kind::ctrl_z_in_text:
            return "ctrl-z-in-text";
        case finding_kind::nul_ends_text:
            return "nul-ends-text";
        case finding_kind::no_slash:
            return "no-slash";
        case finding_kind::indented_command:
            return "indented-command";
        case finding_kind::no_command_letter:
            return "no-command-letter";
        case finding_kind::length_out_of_range:
            return "length-out-of-range";
        case finding_kind::length_not_taken:
            return "length-not-taken";
        case finding_kind::trailing_blank:
            return "trailing-blank";
        case finding_kind::unknown_structure:
            return "unknown-structure";
        case finding_kind::unknown_member:
            return "unknown-member";
        case finding_kind::member_in_some:
            return "member-in-some";
        case finding_kind::set_again:
            return "set-again";
        case finding_kind::refused:
            return "refused";
        case finding_kind::referred_structure_missing:
            return "referred-structure-missing";
    }
    return "unknown";
}

std::string_view severity_name(finding_severity severity) {
    switch (severity) {
        case finding_severity::error:
            return "error";
        case finding_severity::warning:
            return "warning";
        case finding_severity::information:
            return "information";
    }
    return "unknown";
}

check_result check_edit_file(std::string_view edit_file, std::string edit_bytes, bool ended_at_nul,
                             std::string_view after_nul, const code_page& page,
                             const_image_bytes image, const image_check& checked, bool changes_fail,
                             const finding_sink& found, const dry_run& run) {
    check_result result;
    checker check{image, checked, found};
    // Every malformed line is reported, and the lines after it are checked all the same; a file
    // that cannot be decoded is one malformed line, before which marlet reads nothing. Text after
    // a NUL is one too, but what comes before that NUL is checked.
    edit_table table;
    std::vector<malformed_line> malformed;
    fault undecodable;
    if (auto bad = decode_edit_file(edit_bytes, ended_at_nul, after_nul, edit_file, page,
                                    &result.encoding, &undecodable)) {
        malformed.push_back({std::move(*bad), undecodable});
    }
    if (malformed.empty() || result.encoding.more_after_nul) {
        check.raw_bytes(edit_bytes, ended_at_nul, result.encoding.more_after_nul);
        const std::size_t before = malformed.size();
        const auto first =
            parse_edit_text(edit_text_from_bytes(std::move(edit_bytes), ended_at_nul), edit_file,
                            table, &malformed);
        if (first && malformed.size() == before) {
            // Memory ran out: the parser stopped there.
            result.last_line = std::string{edit_file} + ": " + first->message;
            result.status = 2;
            return result;
        }
    }
    // In line order, as the parser finds them; a file that cannot be decoded has no table text.
    line_cursor lines{table.text};
    for (malformed_line& bad : malformed) {
        const std::size_t number = bad.failed.line;
        check.add({.line = number,
                   .column = bad.at.begin + std::size_t{1},
                   .end_column = bad.at.end + std::size_t{1},
                   .kind = kind_of(bad.at.kind),
                   .severity = finding_severity::error,
                   .message = malformed_message(std::move(bad.failed.message), bad.at,
                                                lines.at(number), number, edit_file)});
    }
    check.start_walk();
    check.edits(table);
    check.give_all();
    result.findings = check.given();
    result.lines = check.lines();
    result.unmatched = check.unmatched();
    result.referred = check.referred();
    if (!malformed.empty()) {
        // marlet stops at the first and changes nothing, so no change is foretold.
        result.last_line = std::string{edit_file} + ": " + std::to_string(malformed.size()) +
                           " malformed " + (malformed.size() == 1 ? "line" : "lines") +
                           "; marlet would stop at line " +
                           std::to_string(malformed.front().failed.line) + " and change nothing";
        result.status = 1;
        result.malformed = true;
        return result;
    }

    if (auto refused = run(table, result.changes)) {
        // Its message as one line: the lines it is made of joined by a blank.
        std::string message;
        for (const char c : refused->message) {
            if (c != '\n') {
                message += c;
            } else if (!message.empty() && message.back() != ' ') {
                message += ' ';
            }
        }
        while (!message.empty() && message.back() == ' ')
            message.pop_back();
        // It stands on line 1, all of it.
        std::string_view first_line;
        next_line(table.text, 0, first_line);
        found({.line = 1,
               .column = 1,
               .end_column = 1 + first_line.size(),
               .kind = finding_kind::refused,
               .severity = finding_severity::error,
               .message = "marlet would refuse: " + message,
               .refused = true});
        ++result.findings;
        result.changes.clear();
        result.last_line = std::string{edit_file} + ": marlet would refuse: " + message;
        result.status = refused->status == 2 ? 2 : 1;
        result.refused = true;
        return result;
    }
    const std::vector<difference>& changes = result.changes;
    const auto plural = [](std::size_t n, std::string_view one, std::string_view many) {
        return std::to_string(n) + " " + std::string{n == 1 ? one : many};
    };
    result.last_line = std::string{edit_file} + ": " + plural(check.lines(), "line", "lines") +
                       ", " + plural(changes.size(), "field would change", "fields would change") +
                       ", " +
                       plural(check.unmatched(), "line matches nothing", "lines match nothing");
    const bool failed = check.given() != 0 || (changes_fail && !changes.empty());
    result.status = failed ? 1 : 0;
    return result;
}

}  // namespace marlet
