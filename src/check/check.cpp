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

// Why a line that marlet takes for no command looks like one: a command indented, or an unknown
// letter followed by a sign. Empty when it does not.
std::string looks_like_a_command(std::string_view line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string_view::npos && start > 0 && line[start] == '/' &&
        start + 1 < line.size() && is_command_letter(line[start + 1])) {
        return "is an indented command, which marlet reads as no command: it changes nothing";
    }
    if (line.size() > 2 && line[0] == '/' &&
        std::string_view{"+-:"}.find(line[2]) != std::string_view::npos) {
        std::string why = "'";
        why += escaped(line.substr(1, 1));
        why += "' is no command letter, so marlet reads the line as no command: it changes nothing";
        return why;
    }
    return "";
}

// The length an /a or /y line asks for, read as marlet reads it; none where the line has none.
std::optional<std::int64_t> asked_length(std::string_view line) {
    const std::size_t cut = line.find('+');
    if (line.size() < 3 || cut == std::string_view::npos || cut <= 2) return std::nullopt;
    return read_number(line.substr(2, cut - 2));
}

constexpr std::pair<marker, std::string_view> groups[] = {
    {format_given, "format"}, {display_given, "display"},         {kind_given, "kind"},
    {linked_given, "linked"}, {description_given, "description"}, {child_given, "child"},
};

struct finding {
    std::size_t line;
    std::string message;
    bool malformed = false;
    bool about_name = false;  // a name that matches nothing
    std::optional<std::string> suggestion = std::nullopt;
};

// Findings are given in line order as soon as no later finding can come before them: the ones of
// the bytes and the parser wait until the walk of the edits reaches their lines.
class checker {
public:
    checker(const_image_bytes image, const image_check& checked,
            std::function<void(const finding&)> found)
        : image_{image}, blocks_{checked.blocks}, found_{std::move(found)} {}

    void raw_bytes(std::string_view bytes, bool ended_at_nul) {
        std::size_t line = 1;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\n') ++line;
            if (bytes[i] == '\x1a' && (i + 1 < bytes.size() || ended_at_nul)) {
                warn(line, "a Ctrl-Z that is not the file's last byte, which marlet reads as text");
            }
        }
        if (ended_at_nul) warn(line, "a NUL byte: marlet reads nothing from here on");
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
            slash_expected(structure.line, lines.at(structure.line));
            structure_line(structure.line, name);
            // The description's line may come after some of the member lines.
            bool described = structure.description_line == 0;
            const auto describe = [&] {
                slash_expected(structure.description_line, lines.at(structure.description_line));
                blank_at_end(structure.description_line, "structure description",
                             table[structure.description]);
                described = true;
            };
            for (const member_edit& edit : table.members_of(structure)) {
                if (!described && structure.description_line < edit.line) describe();
                if (edit.given == 0) {
                    // A line that is no command: it takes a place and changes nothing.
                    const std::string why = looks_like_a_command(lines.at(edit.line));
                    if (!why.empty()) warn(edit.line, why);
                    continue;
                }
                slash_expected(edit.line, lines.at(edit.line));
                value_warnings(table, edit, lines.at(edit.line));
                member_line(table, name, edit);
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
    void add(finding f) {
        if (!walking_) {
            pending_.push_back(std::move(f));
            return;
        }
        give_before(f.line + 1);
        found_(f);
        ++given_;
    }
    // From here on findings come from the walk. Those held are put in line order; findings of
    // one line keep the order they were found in.
    void start_walk() {
        walking_ = true;
        std::stable_sort(pending_.begin(), pending_.end(),
                         [](const finding& a, const finding& b) { return a.line < b.line; });
    }

    // Gives every finding still held.
    void give_all() { give_before(static_cast<std::size_t>(-1)); }

    // What the summary counts: the edit file's lines, those that match nothing, the findings.
    std::size_t lines() const { return lines_; }
    std::size_t unmatched() const { return unmatched_; }
    std::size_t given() const { return given_; }

private:
    void warn(std::size_t line, std::string message) { add({line, std::move(message)}); }

    // The lines of the text, found from the start on as the walk asks for later ones.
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

    // Gives the held findings of the lines before `line`.
    void give_before(std::size_t line) {
        for (; next_pending_ < pending_.size() && pending_[next_pending_].line < line;
             ++next_pending_) {
            found_(pending_[next_pending_]);
            ++given_;
        }
    }

    // A name that matches nothing: its finding, with the nearest name the file holds where
    // there is one. One that differs in case alone is said as such; any other is suggested.
    void matches_nothing(std::size_t line, std::string message,
                         std::optional<std::string_view> nearest, bool case_alone) {
        ++unmatched_;
        if (nearest && !case_alone) message += "; did you mean " + quoted(*nearest) + "?";
        std::optional<std::string> suggestion;
        if (nearest) suggestion = std::string{*nearest};
        add({line, std::move(message), false, true, std::move(suggestion)});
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

    void blank_at_end(std::size_t line, std::string_view what, std::string_view text) {
        if (trailing_blank(text)) {
            warn(line, "the " + std::string{what} + " " + quoted(text) +
                           " ends in a blank, which marlet keeps in the file");
        }
    }

    // Values that marlet takes without a word, though they are likely mistakes.
    void value_warnings(const edit_table& table, const member_edit& edit, std::string_view text) {
        const char selector = lower(text.size() > 1 ? text[1] : '\0');
        if ((selector == 'a' || selector == 'y') && edit.has(format_given)) {
            if (uses_max_length(edit.display_format)) {
                const auto length = asked_length(text);
                if (length && (*length < 1 || *length > 255)) {
                    warn(edit.line, "the length " + std::to_string(*length) +
                                        " is out of range (1 to 255); marlet stores " +
                                        std::to_string(default_max_length));
                }
            } else {
                const std::string_view name = table.text_of(edit, name_text);
                const std::size_t plus = name.find('+');
                if (plus != std::string_view::npos && plus > 0 &&
                    name.find_first_not_of("0123456789") == plus) {
                    warn(edit.line, "'-' takes no length: marlet reads " + quoted(name) +
                                        " as the member's name");
                }
            }
        }
        if (edit.has(description_given)) {
            blank_at_end(edit.line, "description", table.text_of(edit, description_text));
        }
    }

    void slash_expected(std::size_t line, std::string_view text) {
        if (text[0] != '/') {
            warn(line, "starts with '" + escaped(text.substr(0, 1)) +
                           "' rather than '/'; marlet reads it as a command all the same");
        }
    }

    void structure_line(std::size_t line, std::string_view name) {
        if (trailing_blank(name)) {
            warn(line, "the structure name " + quoted(name) + " ends in a blank");
        }
        if (blocks_of_.of(name).count > 0) return;
        // Wanted only for a name that matches nothing: the first that differs in case alone,
        // else the nearest.
        const auto nearest = name.empty() ? std::nullopt : nearest_name(name, structure_names());
        const bool case_alone = nearest && same_but_case(*nearest, name);
        if (case_alone) {
            matches_nothing(line,
                            "no structure is named " + quoted(name) + "; " + quoted(*nearest) +
                                " matches only with case ignored",
                            nearest, true);
        } else {
            matches_nothing(line, "no structure is named " + quoted(name), nearest, false);
        }
    }

    // A structure that an /o line names and the file does not hold: a suggestion for the JSON
    // report alone, since marlet writes the name whatever it is.
    // Each name once: an edit file may refer to one structure from thousands of lines.
    void referred_structure(std::size_t line, std::string_view name) {
        if (name.empty() || blocks_of_.of(name).count > 0) return;
        auto [known, first] = referred_nearest_.try_emplace(name);
        if (first) {
            const auto& names = structure_names();
            if (std::find(names.begin(), names.end(), name) == names.end()) {
                known->second = nearest_name(name, names);
            }
        }
        if (known->second) {
            referred_.push_back({line, std::string{name}, std::string{*known->second}});
        }
    }

public:
    const std::vector<referred_name>& referred() const { return referred_; }

private:
    void member_line(const edit_table& table, std::string_view structure, const member_edit& edit) {
        const std::size_t line = edit.line;
        const std::string_view name = table.text_of(edit, name_text);
        if (trailing_blank(name))
            warn(line, "the member name " + quoted(name) + " ends in a blank");
        const name_chains::chain blocks = blocks_of_.of(structure);
        if (blocks.count == 0) {
            ++unmatched_;  // said at its /x line
            return;
        }
        if (edit.has(kind_given) && edit.member_kind == member_kind::reference) {
            referred_structure(line, table.text_of(edit, struct_name_text));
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
                matches_nothing(line,
                                "no member " + quoted(name) + " in the " + of + "; " +
                                    quoted(like) + " matches only with case ignored",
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
            matches_nothing(line, "no member " + quoted(name) + " in the " + of,
                            nearest_name(name, members_named), false);
            return;
        }
        if (found < total) {
            warn(line, "the member " + quoted(name) + " is in only " + std::to_string(found) +
                           " of the " + std::to_string(total) + " " + of);
        }
        auto& set_by = set_at_[{std::string{structure}, std::string{name}}];
        for (const auto& [group, group_name] : groups) {
            if (!edit.has(group)) continue;
            if (const auto earlier = set_by.find(group); earlier != set_by.end()) {
                warn(line, "sets the " + std::string{group_name} + " of " + quoted(structure) +
                               "." + quoted(name) + " again, which line " +
                               std::to_string(earlier->second) + " set already");
            } else {
                set_by[group] = line;
            }
        }
    }

    const_image_bytes image_;
    const std::vector<std::size_t>& blocks_;
    std::function<void(const finding&)> found_;
    std::vector<finding> pending_;  // in line order once the walk starts
    std::size_t next_pending_ = 0;
    bool walking_ = false;
    std::size_t lines_ = 0;
    std::size_t unmatched_ = 0;
    std::size_t given_ = 0;
    // The blocks of each name an /x line gives, in file order.
    name_chains blocks_of_;
    std::vector<std::string_view> structure_names_;
    // For each structure that /o lines name and no /x line does: the nearest, where the file
    // lacks it.
    std::unordered_map<std::string_view, std::optional<std::string_view>> referred_nearest_;
    std::vector<referred_name> referred_;
    std::map<std::pair<std::string, std::string>, std::map<marker, std::size_t>> set_at_;
};

}  // namespace

check_result check_edit_file(std::string_view edit_file, std::string edit_bytes, bool ended_at_nul,
                             const_image_bytes image, const image_check& checked, bool changes_fail,
                             const finding_sink& found, const dry_run& run) {
    check_result result;
    checker check{image, checked, [&](const finding& f) {
                      found({f.line, f.malformed ? "error" : "warning", f.message, false,
                             f.about_name, f.suggestion});
                  }};
    // Every malformed line is reported, and the lines after it are checked all the same; a file
    // that cannot be decoded is one malformed line, before which marlet reads nothing.
    edit_table table;
    std::vector<failure> malformed;
    if (auto bad = decode_edit_file(edit_bytes, ended_at_nul, edit_file)) {
        malformed.push_back(std::move(*bad));
    } else {
        check.raw_bytes(edit_bytes, ended_at_nul);
        const auto first =
            parse_edit_text(edit_text_from_bytes(std::move(edit_bytes), ended_at_nul), edit_file,
                            table, &malformed);
        if (first && malformed.empty()) {
            // Memory ran out: the parser stopped there.
            result.last_line = std::string{edit_file} + ": " + first->message;
            result.status = 2;
            return result;
        }
    }
    for (failure& bad : malformed) {
        while (!bad.message.empty() && bad.message.back() == '\n')
            bad.message.pop_back();
        check.add({bad.line, bad.message, true});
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
                           "; marlet would stop at line " + std::to_string(malformed.front().line) +
                           " and change nothing";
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
        found({0, "error", "marlet would refuse: " + message, true});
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
