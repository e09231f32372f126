// The parser as it was before it was made faster, kept as the reference that the differential
// test holds the parser to. The functions that did not change are the parser's own.
#include "support/previous_parser.h"

#include "edit_file/parser.h"

#include <algorithm>
#include <cstring>

#include "huge_pages.h"
#include "messages.h"

namespace marlet::previous {

namespace {

// Where a line's parts stand: position 0 is never looked at.
constexpr std::size_t selector_at = 1;
constexpr std::size_t sign_at = 2;
constexpr std::size_t name_at = 3;

// A position past the end of the line reads as its end.
char at(std::string_view line, std::size_t position) {
    return position < line.size() ? line[position] : '\0';
}

// Past the end of the line, an empty text at its end.
std::string_view from(std::string_view line, std::size_t position) {
    return line.substr(std::min(position, line.size()));
}

// Up to `length` characters at `position`, or what of them the line holds.
std::string_view part_of(std::string_view line, std::size_t position, std::size_t length) {
    return from(line, position).substr(0, length);
}

// The fault of `kind` about `part`, a view into `line`.
fault fault_at(fault_kind kind, std::string_view line, std::string_view part) {
    const auto begin = static_cast<std::uint32_t>(part.data() - line.data());
    return {kind, begin, begin + static_cast<std::uint32_t>(part.size())};
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// The two spellings of "Invalid parameter": the commands differ in the colon and the full stop.
enum class invalid_form { colon, stop };

failure invalid_parameter(std::string_view line, invalid_form form) {
    if (form == invalid_form::colon)
        return quoting(1, {"Invalid parameter: ", quote_text(line), "\n"});
    return quoting(1, {"Invalid parameter ", quote_text(line), ".\n"});
}

failure missing_colon(std::string_view line) {
    return quoting(1, {"Missing : in ", quote_text(line), ".\n"});
}

failure no_length() {
    return {"Maximum length not specified\n", 1};
}

std::optional<failure> check_name(std::string_view line, std::string_view name, fault& wrong) {
    if (name.size() <= max_text_length) return std::nullopt;
    wrong = fault_at(fault_kind::name_too_long, line, name);
    return quoting(1, {"Name longer than ", std::to_string(max_text_length),
                       " characters: ", quote_text(name), "\n"});
}

// A member line as parsed: its values and markers, and its texts as views into the line.
struct member_line {
    member_edit edit;
    std::string_view name;
    // The one other text a line gives: an /o line's structure name, a /tm line's description or
    // an /a or /y line's length; `value_field` is name_text where it gives none.
    std::string_view value;
    text_field value_field = name_text;
};

// The commands that take a sign at position 2 and nothing else: one field, one marker, one value
// for '+' and one for '-'.
struct sign_command {
    char selector;
    std::uint8_t plus;
    std::uint8_t minus;
    marker given;
    std::uint8_t member_edit::*field;
    invalid_form form;
};

constexpr sign_command sign_commands[] = {
    {'s', display_format::symbol, display_format::normal, marker::format_given,
     &member_edit::display_format, invalid_form::colon},
    {'d', 1, 0, marker::display_given, &member_edit::display, invalid_form::colon},
    {'l', 1, 0, marker::linked_given, &member_edit::linked, invalid_form::stop},
    {'c', 1, 0, marker::child_given, &member_edit::child, invalid_form::colon},
    {'e', member_kind::e_on, member_kind::off, marker::kind_given, &member_edit::member_kind,
     invalid_form::stop},
    {'r', member_kind::r_on, member_kind::off, marker::kind_given, &member_edit::member_kind,
     invalid_form::stop},
};

std::optional<failure> parse_sign_command(const sign_command& command, std::string_view line,
                                          member_line& parsed, fault& wrong) {
    std::uint8_t value = 0;
    switch (at(line, sign_at)) {
        case '+':
            value = command.plus;
            break;
        case '-':
            value = command.minus;
            break;
        default:
            wrong = fault_at(fault_kind::invalid_parameter, line, part_of(line, sign_at, 1));
            return invalid_parameter(line, command.form);
    }
    parsed.edit.given |= command.given;
    parsed.edit.*command.field = value;
    parsed.name = from(line, name_at);
    return std::nullopt;
}

// /a and /y with a length, /o with a structure name: the first '+' of the line cuts it in two.
// The value is the text from position 2 up to the cut (a cut at position 0 leaves the rest of the
// line whole); the member's name is the text behind it.
struct cut_line {
    std::string_view value;
    std::string_view name;
};

std::optional<cut_line> cut_at_first_plus(std::string_view line) {
    const std::size_t cut = line.find('+');
    if (cut == std::string_view::npos) return std::nullopt;
    return cut_line{cut > sign_at ? line.substr(sign_at, cut - sign_at) : from(line, sign_at),
                    line.substr(cut + 1)};
}

// A length of 1 to 255 is kept; 0, a negative length and one above 255 give the default.
std::uint8_t max_length_from(std::int64_t length) {
    return length >= 1 && length <= 255 ? static_cast<std::uint8_t>(length) : default_max_length;
}

std::optional<failure> parse_length_command(std::string_view line, std::uint8_t length_format,
                                            member_line& parsed, fault& wrong) {
    member_edit& edit = parsed.edit;
    const char sign = at(line, sign_at);
    if (sign == '+') {
        wrong = fault_at(fault_kind::no_length, line, part_of(line, sign_at, 0));
        return no_length();
    }
    edit.given |= marker::format_given;
    if (sign == '-') {
        edit.display_format = display_format::normal;
        parsed.name = from(line, name_at);
        return std::nullopt;
    }
    const auto cut = cut_at_first_plus(line);
    if (!cut) {
        wrong = fault_at(fault_kind::invalid_parameter, line, from(line, sign_at));
        return invalid_parameter(line, invalid_form::colon);
    }
    const auto length = read_number(cut->value);
    if (!length) {
        wrong = fault_at(fault_kind::no_length, line, cut->value);
        return no_length();
    }
    edit.display_format = length_format;
    edit.max_length = max_length_from(*length);
    parsed.value = cut->value;
    parsed.value_field = length_text;
    parsed.name = cut->name;
    return std::nullopt;
}

std::optional<failure> parse_reference_command(std::string_view line, member_line& parsed,
                                               fault& wrong) {
    member_edit& edit = parsed.edit;
    const char sign = at(line, sign_at);
    if (sign == '+') {
        wrong = fault_at(fault_kind::no_structure_name, line, part_of(line, sign_at, 0));
        return failure{"Structure name not specified\n", 1};
    }
    edit.given |= marker::kind_given;
    if (sign == '-') {
        edit.member_kind = member_kind::none;
        parsed.name = from(line, name_at);
        return std::nullopt;
    }
    const auto cut = cut_at_first_plus(line);
    if (!cut) {
        wrong = fault_at(fault_kind::invalid_parameter, line, from(line, sign_at));
        return invalid_parameter(line, invalid_form::colon);
    }
    if (auto bad = check_name(line, cut->value, wrong)) return bad;
    edit.member_kind = member_kind::reference;
    edit.struct_ref = 1;
    parsed.value = cut->value;
    parsed.value_field = struct_name_text;
    parsed.name = cut->name;
    return std::nullopt;
}

// /tm:Name Description: the name runs to the first blank or TAB, the description starts after
// the blanks and TABs that follow it. Other /t lines than /ts and /tm are refused here.
std::optional<failure> parse_description_command(std::string_view line, member_line& parsed,
                                                 fault& wrong) {
    if (at(line, 3) != ':') {
        wrong = fault_at(fault_kind::missing_colon, line, part_of(line, 3, 1));
        return missing_colon(line);
    }
    if (lower(at(line, 2)) != 'm') {
        wrong = fault_at(fault_kind::invalid_parameter, line, part_of(line, 2, 1));
        return invalid_parameter(line, invalid_form::stop);
    }
    const std::string_view rest = from(line, 4);
    std::size_t name_end = 0;
    while (name_end < rest.size() && !is_blank(rest[name_end]))
        ++name_end;
    std::size_t start = name_end;
    while (start < rest.size() && is_blank(rest[start]))
        ++start;
    const std::string_view description = rest.substr(start);
    if (description.size() > max_text_length) {
        wrong = fault_at(fault_kind::description_too_long, line, description);
        return quoting(1, {"Parameter too long ", quote_text(description), ".\n"});
    }
    parsed.edit.given |= marker::description_given;
    parsed.value = description;
    parsed.value_field = description_text;
    parsed.name = rest.substr(0, name_end);
    return std::nullopt;
}

// Fills `edit` from a line whose selector is a command letter other than x.
// Where the line is malformed, `wrong` receives its fault.
std::optional<failure> parse_member_command(std::string_view line, char selector,
                                            member_line& parsed, fault& wrong) {
    std::optional<failure> bad;
    switch (selector) {
        case 'a':
            bad = parse_length_command(line, display_format::ascii, parsed, wrong);
            break;
        case 'y':
            bad = parse_length_command(line, display_format::limited, parsed, wrong);
            break;
        case 'o':
            bad = parse_reference_command(line, parsed, wrong);
            break;
        case 't':
            bad = parse_description_command(line, parsed, wrong);
            break;
        default:
            for (const sign_command& command : sign_commands) {
                if (command.selector == selector)
                    bad = parse_sign_command(command, line, parsed, wrong);
            }
    }
    if (bad) return bad;
    return check_name(line, parsed.name, wrong);
}

}  // namespace

namespace {

// One pass over the lines of an edit text into a table.
class text_parser {
public:
    text_parser(std::string_view file_name, edit_table& table)
        : file_name_{file_name}, table_{table} {}

    std::optional<failure> line(std::string_view line) {
        ++number_;
        // Reading the rest of an over-long line as further lines could run a command cut out of
        // its middle.
        if (line.size() > max_line_length) {
            fault_ = fault_at(fault_kind::line_too_long, line, line);
            return quoting(
                1, {"Line ", std::to_string(number_), " of ", quote(file_name_), " is longer than ",
                    std::to_string(max_line_length), " characters.\n"});
        }
        switch (classify_line(line)) {
            case line_kind::empty:
                return std::nullopt;
            case line_kind::structure:
                return open_structure(line);
            case line_kind::structure_description:
                return set_structure_description(line);
            case line_kind::member_command: {
                member_line parsed;
                if (auto bad =
                        parse_member_command(line, lower(at(line, selector_at)), parsed, fault_)) {
                    return bad;
                }
                return add_member(line, parsed);
            }
            case line_kind::no_command: {
                // Such a line before the first /x line is a comment. After it, it takes a place
                // but is never checked and never merged; its name is kept within a slot.
                if (current_ == nullptr || discarding_) return std::nullopt;
                member_line parsed;
                parsed.name = from(line, name_at).substr(0, max_text_length);
                return add_member(line, parsed);
            }
        }
        return std::nullopt;
    }

    std::size_t number() const { return number_; }
    bool out_of_memory() const { return out_of_memory_; }
    // The last malformed line's.
    const fault& last_fault() const { return fault_; }

private:
    // Where a view into the table's text stands in it; an empty view keeps its place too.
    text_ref ref(std::string_view part) const {
        if (part.data() == nullptr) return {};
        return {static_cast<std::uint32_t>(part.data() - table_.text.data()),
                static_cast<std::uint8_t>(part.size())};
    }

    failure before_first_structure(std::string_view line) {
        fault_ = fault_at(fault_kind::before_first_structure, line, line);
        return quoting(1, {"Line ", std::to_string(number_), " of ", quote(file_name_),
                           " comes before any /x line: ", quote_text(line), "\n"});
    }

    std::optional<failure> open_structure(std::string_view line) {
        const std::string_view name = from(line, name_at);
        if (auto bad = check_name(line, name, fault_)) {
            // Going on past it, the lines below belong to no structure edit.
            discarding_ = true;
            return bad;
        }
        discarding_ = false;
        structure_edit edit;
        edit.line = static_cast<std::uint32_t>(number_);
        edit.first_member = table_.member_edits.size();
        edit.name = ref(name);
        edit.structure_flag = at(line, sign_at) == '-' ? 0 : 1;
        table_.structure_edits.push_back(std::move(edit));
        current_ = &table_.structure_edits.back();
        return std::nullopt;
    }

    std::optional<failure> set_structure_description(std::string_view line) {
        const std::string_view description = from(line, 4);
        if (description.size() > max_text_length) {
            fault_ = fault_at(fault_kind::description_too_long, line, description);
            return quoting(1, {"Parameter too long: ", quote_text(from(line, 3)), ".\n"});
        }
        if (discarding_) return std::nullopt;
        if (current_ == nullptr) return before_first_structure(line);
        current_->description = ref(description);
        current_->description_line = static_cast<std::uint32_t>(number_);
        return std::nullopt;
    }

    std::optional<failure> add_member(std::string_view line, member_line& parsed) {
        if (discarding_) return std::nullopt;
        if (current_ == nullptr) return before_first_structure(line);
        parsed.edit.line = static_cast<std::uint32_t>(number_);
        parsed.edit.set_text(name_text, ref(parsed.name));
        if (parsed.value_field != name_text)
            parsed.edit.set_text(parsed.value_field, ref(parsed.value));
        try {
            table_.member_edits.push_back(parsed.edit);
            ++current_->member_count;
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
            return messages::member_memory_error();
        }
        return std::nullopt;
    }

    std::string_view file_name_;
    edit_table& table_;
    structure_edit* current_ = nullptr;
    bool discarding_ = false;  // the last /x line was malformed
    bool out_of_memory_ = false;
    std::size_t number_ = 0;
    fault fault_;
};

}  // namespace

std::optional<failure> parse_edit_text(std::string bytes, std::string_view file_name,
                                       edit_table& table, std::vector<malformed_line>* every) {
    // The edits say where their texts stand in 32 bits.
    if (bytes.size() > UINT32_MAX) return messages::memory_allocation_error();
    table.text = std::move(bytes);
    const std::string_view text = table.text;
    // Every member line takes two bytes at least: room for all of them, taken as it is used.
    table.member_edits.reserve(std::min<std::size_t>(text.size() / 2, std::size_t{1} << 22));
    prefer_huge_pages(table.member_edits.data(),
                      table.member_edits.capacity() * sizeof(member_edit));
    text_parser parser{file_name, table};
    std::string_view line;
    std::size_t position = 0;
    std::optional<failure> first;
    while (const std::size_t used = next_line(text, position, line)) {
        position += used;
        auto bad = parser.line(line);
        if (!bad) continue;
        bad->line = parser.number();
        if (every == nullptr || parser.out_of_memory()) return bad;
        every->push_back({*bad, parser.last_fault()});
        if (!first) first = std::move(bad);
    }
    return first;
}

}  // namespace marlet::previous
