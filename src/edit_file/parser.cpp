#include "edit_file/parser.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "huge_pages.h"
#include "messages.h"

namespace marlet {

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

// How a malformed line is told: one message form each. A line's parse says only which, and where;
// the failure is made from it when a line fails, never for a line that does not.
enum class wording : std::uint8_t {
    none,
    invalid_with_colon,  // the two spellings of "Invalid parameter": the commands differ in the
    invalid_with_stop,   // colon and the full stop
    missing_colon,
    no_length,
    no_structure_name,
    name_too_long,
    description_too_long,  // a /tm line's
    structure_description_too_long,
    line_too_long,
    before_first_structure,
    out_of_memory,
};

// The fault of `kind` from `begin` to `end`, and its wording.
wording fail(fault& wrong, fault_kind kind, std::size_t begin, std::size_t end, wording told) {
    wrong = {kind, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
    return told;
}

// The failure of a line whose parse gave `told` and `wrong`.
failure failure_of(wording told, const fault& wrong, std::string_view line, std::size_t number,
                   std::string_view file_name) {
    const std::string_view part = line.substr(wrong.begin, wrong.end - wrong.begin);
    switch (told) {
        case wording::invalid_with_colon:
            return quoting(1, {"Invalid parameter: ", quote_text(line), "\n"});
        case wording::invalid_with_stop:
            return quoting(1, {"Invalid parameter ", quote_text(line), ".\n"});
        case wording::missing_colon:
            return quoting(1, {"Missing : in ", quote_text(line), ".\n"});
        case wording::no_length:
            return {"Maximum length not specified\n", 1};
        case wording::no_structure_name:
            return {"Structure name not specified\n", 1};
        case wording::name_too_long:
            return quoting(1, {"Name longer than ", std::to_string(max_text_length),
                               " characters: ", quote_text(part), "\n"});
        case wording::description_too_long:
            return quoting(1, {"Parameter too long ", quote_text(part), ".\n"});
        case wording::structure_description_too_long:
            // The quote starts at the colon, one before the description.
            return quoting(1, {"Parameter too long: ", quote_text(from(line, 3)), ".\n"});
        case wording::line_too_long:
            return quoting(
                1, {"Line ", std::to_string(number), " of ", quote(file_name), " is longer than ",
                    std::to_string(max_line_length), " characters.\n"});
        case wording::before_first_structure:
            return quoting(1, {"Line ", std::to_string(number), " of ", quote(file_name),
                               " comes before any /x line: ", quote_text(line), "\n"});
        case wording::out_of_memory:
        case wording::none:
            break;
    }
    return messages::member_memory_error();
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Where the first blank or TAB at or after `position` stands in `line`, or its size: eight
// characters at a time while eight remain.
std::size_t first_blank(std::string_view line, std::size_t position) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr std::uint64_t ones = 0x0101010101010101;
        constexpr std::uint64_t highs = 0x8080808080808080;
        for (; position + 8 <= line.size(); position += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, line.data() + position, 8);
            const std::uint64_t blanks = word ^ (ones * ' ');
            const std::uint64_t tabs = word ^ (ones * '\t');
            // The lowest byte flagged is the first zero byte of either; a flag above it may be
            // false.
            const std::uint64_t found =
                ((blanks - ones) & ~blanks & highs) | ((tabs - ones) & ~tabs & highs);
            if (found != 0) return position + static_cast<std::size_t>(std::countr_zero(found) / 8);
        }
    }
    while (position < line.size() && !is_blank(line[position]))
        ++position;
    return position;
}

// A member line as parsed: its values and markers, and where its texts stand in the line. The
// one other text a line gives is an /o line's structure name, a /tm line's description or an
// /a or /y line's length; `gives_value` says whether it gives one.
struct member_line {
    member_edit edit;
    std::uint32_t name_at = 0;
    std::uint32_t name_size = 0;
    std::uint32_t value_at = 0;
    std::uint32_t value_size = 0;
    bool gives_value = false;
};

// The text from `begin` to the end of the line is the member's name.
void name_from(member_line& parsed, std::string_view line, std::size_t begin) {
    begin = std::min(begin, line.size());
    parsed.name_at = static_cast<std::uint32_t>(begin);
    parsed.name_size = static_cast<std::uint32_t>(line.size() - begin);
}

wording sign_command(std::string_view line, std::uint8_t plus, std::uint8_t minus, marker given,
                     std::uint8_t& field, wording invalid, member_line& parsed, fault& wrong) {
    const char sign = at(line, sign_at);
    if (sign != '+' && sign != '-') {
        return fail(wrong, fault_kind::invalid_parameter, std::min(sign_at, line.size()),
                    std::min(sign_at + 1, line.size()), invalid);
    }
    parsed.edit.given |= given;
    field = sign == '+' ? plus : minus;
    name_from(parsed, line, name_at);
    return wording::none;
}

// A length of 1 to 255 is kept; 0, a negative length and one above 255 give the default.
std::uint8_t max_length_from(std::int64_t length) {
    return length >= 1 && length <= 255 ? static_cast<std::uint8_t>(length) : default_max_length;
}

// /a and /y with a length, /o with a structure name: the first '+' of the line cuts it in two.
// The value is the text from position 2 up to the cut (a cut at position 0 leaves the rest of the
// line whole); the member's name is the text behind it. False where the line has no '+'.
bool cut_at_first_plus(std::string_view line, member_line& parsed) {
    const void* plus = std::memchr(line.data(), '+', line.size());
    if (plus == nullptr) return false;
    const auto cut = static_cast<std::size_t>(static_cast<const char*>(plus) - line.data());
    const std::size_t begin = std::min(sign_at, line.size());
    parsed.value_at = static_cast<std::uint32_t>(begin);
    parsed.value_size =
        static_cast<std::uint32_t>(cut > sign_at ? cut - sign_at : line.size() - begin);
    parsed.gives_value = true;
    name_from(parsed, line, cut + 1);
    return true;
}

wording length_command(std::string_view line, std::uint8_t length_format, member_line& parsed,
                       fault& wrong) {
    member_edit& edit = parsed.edit;
    const char sign = at(line, sign_at);
    if (sign == '+')
        return fail(wrong, fault_kind::no_length, sign_at, sign_at, wording::no_length);
    edit.given |= marker::format_given;
    if (sign == '-') {
        edit.display_format = display_format::normal;
        name_from(parsed, line, name_at);
        return wording::none;
    }
    if (!cut_at_first_plus(line, parsed)) {
        return fail(wrong, fault_kind::invalid_parameter, std::min(sign_at, line.size()),
                    line.size(), wording::invalid_with_colon);
    }
    const auto length = read_number(line.substr(parsed.value_at, parsed.value_size));
    if (!length) {
        return fail(wrong, fault_kind::no_length, parsed.value_at,
                    parsed.value_at + parsed.value_size, wording::no_length);
    }
    edit.display_format = length_format;
    edit.max_length = max_length_from(*length);
    return wording::none;
}

wording reference_command(std::string_view line, member_line& parsed, fault& wrong) {
    member_edit& edit = parsed.edit;
    const char sign = at(line, sign_at);
    if (sign == '+') {
        return fail(wrong, fault_kind::no_structure_name, sign_at, sign_at,
                    wording::no_structure_name);
    }
    edit.given |= marker::kind_given;
    if (sign == '-') {
        edit.member_kind = member_kind::none;
        name_from(parsed, line, name_at);
        return wording::none;
    }
    if (!cut_at_first_plus(line, parsed)) {
        return fail(wrong, fault_kind::invalid_parameter, std::min(sign_at, line.size()),
                    line.size(), wording::invalid_with_colon);
    }
    if (parsed.value_size > max_text_length) {
        return fail(wrong, fault_kind::name_too_long, parsed.value_at,
                    parsed.value_at + parsed.value_size, wording::name_too_long);
    }
    edit.member_kind = member_kind::reference;
    edit.struct_ref = 1;
    return wording::none;
}

// /tm:Name Description: the name runs to the first blank or TAB, the description starts after
// the blanks and TABs that follow it. Other /t lines than /ts and /tm are refused here.
wording description_command(std::string_view line, member_line& parsed, fault& wrong) {
    if (at(line, 3) != ':') {
        return fail(wrong, fault_kind::missing_colon, std::min<std::size_t>(3, line.size()),
                    std::min<std::size_t>(4, line.size()), wording::missing_colon);
    }
    if (lower(line[2]) != 'm') {
        return fail(wrong, fault_kind::invalid_parameter, 2, 3, wording::invalid_with_stop);
    }
    const std::size_t name_end = first_blank(line, 4);
    std::size_t start = name_end;
    while (start < line.size() && is_blank(line[start]))
        ++start;
    if (line.size() - start > max_text_length) {
        return fail(wrong, fault_kind::description_too_long, start, line.size(),
                    wording::description_too_long);
    }
    parsed.edit.given |= marker::description_given;
    parsed.value_at = static_cast<std::uint32_t>(start);
    parsed.value_size = static_cast<std::uint32_t>(line.size() - start);
    parsed.gives_value = true;
    parsed.name_at = 4;
    parsed.name_size = static_cast<std::uint32_t>(name_end - 4);
    return wording::none;
}

// Fills `parsed` from a line whose selector, in lower case, is a command letter other than x.
// Where the line is malformed, `wrong` receives its fault.
wording member_command(std::string_view line, char selector, member_line& parsed, fault& wrong) {
    member_edit& edit = parsed.edit;
    wording told = wording::none;
    switch (selector) {
        case 'a':
            told = length_command(line, display_format::ascii, parsed, wrong);
            break;
        case 'y':
            told = length_command(line, display_format::limited, parsed, wrong);
            break;
        case 'o':
            told = reference_command(line, parsed, wrong);
            break;
        case 't':
            told = description_command(line, parsed, wrong);
            break;
        case 's':
            told = sign_command(line, display_format::symbol, display_format::normal,
                                marker::format_given, edit.display_format,
                                wording::invalid_with_colon, parsed, wrong);
            break;
        case 'd':
            told = sign_command(line, 1, 0, marker::display_given, edit.display,
                                wording::invalid_with_colon, parsed, wrong);
            break;
        case 'l':
            told = sign_command(line, 1, 0, marker::linked_given, edit.linked,
                                wording::invalid_with_stop, parsed, wrong);
            break;
        case 'c':
            told = sign_command(line, 1, 0, marker::child_given, edit.child,
                                wording::invalid_with_colon, parsed, wrong);
            break;
        case 'e':
            told = sign_command(line, member_kind::e_on, member_kind::off, marker::kind_given,
                                edit.member_kind, wording::invalid_with_stop, parsed, wrong);
            break;
        default:  // 'r'
            told = sign_command(line, member_kind::r_on, member_kind::off, marker::kind_given,
                                edit.member_kind, wording::invalid_with_stop, parsed, wrong);
    }
    if (told != wording::none) return told;
    if (parsed.name_size > max_text_length) {
        return fail(wrong, fault_kind::name_too_long, parsed.name_at,
                    parsed.name_at + parsed.name_size, wording::name_too_long);
    }
    return wording::none;
}

}  // namespace

line_kind classify_line(std::string_view line) {
    if (line.empty()) return line_kind::empty;
    const char selector = lower(at(line, selector_at));
    if (selector == 'x') return line_kind::structure;
    if (selector == 't' && at(line, 3) == ':' && lower(at(line, 2)) == 's') {
        return line_kind::structure_description;
    }
    return is_command_letter(selector) ? line_kind::member_command : line_kind::no_command;
}

namespace {

// One pass over the lines of an edit text into a table.
class text_parser {
public:
    text_parser(std::string_view file_name, edit_table& table)
        : file_name_{file_name}, table_{table} {}

    // `line` is a view into the table's text. Where it is malformed, its wording; the fault is
    // then last_fault().
    wording line(std::string_view line) {
        ++number_;
        // Reading the rest of an over-long line as further lines could run a command cut out of
        // its middle.
        if (line.size() > max_line_length) {
            return fail(fault_, fault_kind::line_too_long, 0, line.size(), wording::line_too_long);
        }
        if (line.empty()) return wording::none;
        const char selector = lower(at(line, selector_at));
        if (selector == 'x') return open_structure(line);
        if (selector == 't' && at(line, 3) == ':' && lower(at(line, 2)) == 's')
            return set_structure_description(line);
        member_line parsed;
        if (!is_command_letter(selector)) {
            // Such a line before the first /x line is a comment. After it, it takes a place but
            // is never checked and never merged; its name is kept within a slot.
            if (current_ == nullptr || discarding_) return wording::none;
            name_from(parsed, line, name_at);
            parsed.name_size = std::min<std::uint32_t>(parsed.name_size, max_text_length);
            return add_member(line, parsed);
        }
        if (const wording told = member_command(line, selector, parsed, fault_);
            told != wording::none) {
            return told;
        }
        return add_member(line, parsed);
    }

    std::size_t number() const { return number_; }
    // The last malformed line's.
    const fault& last_fault() const { return fault_; }

private:
    // Where a part of `line` stands in the table's text.
    std::uint32_t offset_of(std::string_view line, std::uint32_t at) const {
        return static_cast<std::uint32_t>(line.data() - table_.text.data()) + at;
    }

    wording before_first_structure(std::string_view line) {
        return fail(fault_, fault_kind::before_first_structure, 0, line.size(),
                    wording::before_first_structure);
    }

    wording open_structure(std::string_view line) {
        const std::size_t begin = std::min(name_at, line.size());
        if (line.size() - begin > max_text_length) {
            // Going on past it, the lines below belong to no structure edit.
            discarding_ = true;
            return fail(fault_, fault_kind::name_too_long, begin, line.size(),
                        wording::name_too_long);
        }
        discarding_ = false;
        structure_edit edit;
        edit.line = static_cast<std::uint32_t>(number_);
        edit.first_member = table_.member_edits.size();
        edit.name = {offset_of(line, static_cast<std::uint32_t>(begin)),
                     static_cast<std::uint8_t>(line.size() - begin)};
        edit.structure_flag = at(line, sign_at) == '-' ? 0 : 1;
        table_.structure_edits.push_back(std::move(edit));
        current_ = &table_.structure_edits.back();
        return wording::none;
    }

    wording set_structure_description(std::string_view line) {
        // A /ts: line holds four characters at least.
        if (line.size() - 4 > max_text_length) {
            return fail(fault_, fault_kind::description_too_long, 4, line.size(),
                        wording::structure_description_too_long);
        }
        if (discarding_) return wording::none;
        if (current_ == nullptr) return before_first_structure(line);
        current_->description = {offset_of(line, 4), static_cast<std::uint8_t>(line.size() - 4)};
        current_->description_line = static_cast<std::uint32_t>(number_);
        return wording::none;
    }

    wording add_member(std::string_view line, member_line& parsed) {
        if (discarding_) return wording::none;
        if (current_ == nullptr) return before_first_structure(line);
        member_edit& edit = parsed.edit;
        edit.line = static_cast<std::uint32_t>(number_);
        edit.name_offset = offset_of(line, parsed.name_at);
        edit.name_size = static_cast<std::uint8_t>(parsed.name_size);
        if (parsed.gives_value) {
            edit.value_offset = offset_of(line, parsed.value_at);
            edit.value_size = static_cast<std::uint8_t>(parsed.value_size);
        }
        try {
            table_.member_edits.push_back(edit);
        } catch (const std::bad_alloc&) {
            return wording::out_of_memory;
        }
        ++current_->member_count;
        return wording::none;
    }

    std::string_view file_name_;
    edit_table& table_;
    structure_edit* current_ = nullptr;
    bool discarding_ = false;  // the last /x line was malformed
    std::size_t number_ = 0;
    fault fault_;
};

}  // namespace

std::string edit_text_from_bytes(std::string bytes, bool ended_at_nul) {
    // Where the text ended at a NUL, its last byte is not the file's.
    if (!ended_at_nul) {
        if (!bytes.empty() && bytes.back() == '\x1a') bytes.pop_back();
        if (const std::size_t nul = bytes.find('\0'); nul != std::string::npos) bytes.resize(nul);
    }
    // Drops, in place, each CR that ends a line.
    std::size_t kept = 0;
    for (std::size_t start = 0; start < bytes.size();) {
        std::size_t cr = bytes.find("\r\n", start);
        if (cr == std::string::npos) cr = bytes.size();
        if (kept != start) std::memmove(bytes.data() + kept, bytes.data() + start, cr - start);
        kept += cr - start;
        start = cr + 1;
    }
    bytes.resize(kept);
    return bytes;
}

std::size_t next_line(std::string_view text, std::size_t position, std::string_view& line) {
    if (position >= text.size()) {
        line = {};
        return 0;
    }
    const std::size_t end = std::min(text.find('\n', position), text.size());
    line = text.substr(position, end - position);
    return end - position + (end < text.size() ? 1 : 0);
}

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
    std::optional<failure> first;
    const char* const end = text.data() + text.size();
    for (const char* position = text.data(); position != end;) {
        const auto* lf = static_cast<const char*>(
            std::memchr(position, '\n', static_cast<std::size_t>(end - position)));
        const char* const line_end = lf != nullptr ? lf : end;
        const std::string_view line{position, static_cast<std::size_t>(line_end - position)};
        position = lf != nullptr ? lf + 1 : end;
        const wording told = parser.line(line);
        if (told == wording::none) continue;
        failure bad = failure_of(told, parser.last_fault(), line, parser.number(), file_name);
        bad.line = parser.number();
        if (every == nullptr || told == wording::out_of_memory) return bad;
        every->push_back({bad, parser.last_fault()});
        if (!first) first = std::move(bad);
    }
    return first;
}

std::optional<std::int64_t> read_number(std::string_view digits) {
    std::size_t i = 0;
    while (i < digits.size() &&
           std::string_view{" \t\n\v\f\r"}.find(digits[i]) != std::string_view::npos)
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    if (i >= digits.size() || digits[i] < '0' || digits[i] > '9') return std::nullopt;
    constexpr std::int64_t limit = std::int64_t{1} << 40;
    std::int64_t value = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i)
        value = std::min(value * 10 + (digits[i] - '0'), limit);
    return negative ? -value : value;
}

}  // namespace marlet
