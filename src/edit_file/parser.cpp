#include "edit_file/parser.h"

#include <cstdio>
#include <memory>
#include <new>

namespace marlet {

namespace {

// A position past the end of the line reads as its end.
char at(std::string_view line, std::size_t position) {
    return position < line.size() ? line[position] : '\0';
}

std::string_view from(std::string_view line, std::size_t position) {
    return position < line.size() ? line.substr(position) : std::string_view{};
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_command_letter(char selector) {
    return selector != '\0' &&
           std::string_view{"acdelorstxy"}.find(selector) != std::string_view::npos;
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string as_string(std::string_view view) {
    return std::string{view};
}

failure invalid_with_colon(std::string_view line) {
    return {"Invalid parameter: " + as_string(line) + "\n", 1};
}

failure invalid_with_stop(std::string_view line) {
    return {"Invalid parameter " + as_string(line) + ".\n", 1};
}

std::optional<failure> check_name(std::string_view name) {
    if (name.size() <= max_text_length) return std::nullopt;
    return failure{"Name longer than 32 characters: " + as_string(name) + "\n", 1};
}

// The value for a sign at position 2: '+' gives `plus`, '-' gives `minus`.
std::optional<std::uint8_t> sign_value(std::string_view line, std::uint8_t plus,
                                       std::uint8_t minus) {
    switch (at(line, 2)) {
        case '+':
            return plus;
        case '-':
            return minus;
        default:
            return std::nullopt;
    }
}

// A decimal number as strtol reads it: leading white space, one optional sign, digits; a value
// beyond 32 bits saturates. Empty when no digit stands where the number must start.
std::optional<std::int64_t> read_number(std::string_view digits) {
    std::size_t i = 0;
    while (i < digits.size() &&
           std::string_view{" \t\n\v\f\r"}.find(digits[i]) != std::string_view::npos)
        ++i;
    bool negative = false;
    if (i < digits.size() && (digits[i] == '+' || digits[i] == '-')) negative = digits[i++] == '-';
    if (i >= digits.size() || digits[i] < '0' || digits[i] > '9') return std::nullopt;
    constexpr std::int64_t limit = std::int64_t{1} << 31;
    std::int64_t value = 0;
    for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9'; ++i) {
        if (value < limit) value = value * 10 + (digits[i] - '0');
    }
    if (negative) return -std::min(value, limit);
    return std::min(value, limit - 1);
}

// A length of 1 to 255 is kept; 0, a negative length and one above 255 give the default 25.
std::uint8_t max_length_from(std::int64_t length) {
    return length >= 1 && length <= 255 ? static_cast<std::uint8_t>(length) : 25;
}

// /a and /y with a length, /o with a structure name: the first '+' of the line cuts it; the
// member's name is the text behind it.
std::size_t find_cut(std::string_view line) {
    return line.find('+');
}

// The text from position 2 up to the cut. A cut at position 0 leaves the rest of the line whole.
std::string_view before_cut(std::string_view line, std::size_t cut) {
    return cut > 2 ? line.substr(2, cut - 2) : from(line, 2);
}

std::optional<failure> parse_length_command(std::string_view line, std::uint8_t length_format,
                                            member_edit& edit) {
    const char sign = at(line, 2);
    if (sign == '+') return failure{"Maximum length not specified\n", 1};
    edit.format_given = true;
    if (sign == '-') {
        edit.display_format = 1;
        edit.name = from(line, 3);
        return std::nullopt;
    }
    const std::size_t cut = find_cut(line);
    if (cut == std::string_view::npos) return invalid_with_colon(line);
    const auto length = read_number(before_cut(line, cut));
    if (!length) return failure{"Maximum length not specified\n", 1};
    edit.display_format = length_format;
    edit.max_length = max_length_from(*length);
    edit.name = line.substr(cut + 1);
    return std::nullopt;
}

std::optional<failure> parse_reference_command(std::string_view line, member_edit& edit) {
    const char sign = at(line, 2);
    if (sign == '+') return failure{"Structure name not specified\n", 1};
    edit.kind_given = true;
    if (sign == '-') {
        edit.member_kind = 0;
        edit.name = from(line, 3);
        return std::nullopt;
    }
    const std::size_t cut = find_cut(line);
    if (cut == std::string_view::npos) return invalid_with_colon(line);
    const std::string_view struct_name = before_cut(line, cut);
    if (auto bad = check_name(struct_name)) return bad;
    edit.member_kind = 4;
    edit.struct_ref = 1;
    edit.struct_name = struct_name;
    edit.name = line.substr(cut + 1);
    return std::nullopt;
}

// /tm:Name Description: the name runs to the first blank or TAB, the description starts after
// the blanks and TABs that follow it.
std::optional<failure> parse_member_description(std::string_view line, member_edit& edit) {
    const std::string_view rest = from(line, 4);
    std::size_t name_end = 0;
    while (name_end < rest.size() && !is_blank(rest[name_end]))
        ++name_end;
    std::size_t start = name_end;
    while (start < rest.size() && is_blank(rest[start]))
        ++start;
    const std::string_view description = rest.substr(start);
    if (description.size() > max_text_length) {
        return failure{"Parameter too long " + as_string(description) + ".\n", 1};
    }
    edit.description_given = true;
    edit.description = description;
    edit.name = rest.substr(0, name_end);
    return std::nullopt;
}

// Any line but /x, /ts and a line whose selector is no command letter.
std::optional<failure> parse_member_line(std::string_view line, member_edit& edit) {
    const char selector = lower(at(line, 1));
    edit.name = from(line, 3);
    std::optional<failure> bad;
    auto set_sign = [&](std::uint8_t plus, std::uint8_t minus, bool& given, std::uint8_t& field,
                        failure (*invalid)(std::string_view)) {
        const auto value = sign_value(line, plus, minus);
        if (!value) {
            bad = invalid(line);
            return;
        }
        given = true;
        field = *value;
    };
    switch (selector) {
        case 'a':
            bad = parse_length_command(line, 3, edit);
            break;
        case 'y':
            bad = parse_length_command(line, 2, edit);
            break;
        case 's':
            set_sign(4, 1, edit.format_given, edit.display_format, invalid_with_colon);
            break;
        case 'd':
            set_sign(1, 0, edit.display_given, edit.display, invalid_with_colon);
            break;
        case 'l':
            set_sign(1, 0, edit.linked_given, edit.linked, invalid_with_stop);
            break;
        case 'c':
            set_sign(1, 0, edit.child_given, edit.child, invalid_with_colon);
            break;
        case 'e':
            set_sign(3, 1, edit.kind_given, edit.member_kind, invalid_with_stop);
            break;
        case 'r':
            set_sign(2, 1, edit.kind_given, edit.member_kind, invalid_with_stop);
            break;
        case 'o':
            bad = parse_reference_command(line, edit);
            break;
        case 't':
            if (at(line, 3) != ':') return failure{"Missing : in " + as_string(line) + ".\n", 1};
            if (lower(at(line, 2)) != 'm') return invalid_with_stop(line);
            bad = parse_member_description(line, edit);
            break;
        default:
            break;
    }
    if (bad) return bad;
    return check_name(edit.name);
}

failure member_list_failure() {
    return {"Could not allocate memory for structure members.\n", 1};
}

std::string line_label(std::size_t number, std::string_view file_name) {
    return "Line " + std::to_string(number) + " of " + as_string(file_name);
}

failure before_first_structure(std::string_view line, std::size_t number,
                               std::string_view file_name) {
    return {line_label(number, file_name) + " comes before any /x line: " + as_string(line) + "\n",
            1};
}

}  // namespace

std::string edit_text_from_bytes(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string result;
    result.reserve(bytes.size());
    // Copies the runs between the CRs that end a line.
    std::size_t start = 0;
    for (std::size_t cr = bytes.find("\r\n"); cr != std::string_view::npos;
         cr = bytes.find("\r\n", cr + 2)) {
        result.append(bytes.substr(start, cr - start));
        start = cr + 1;
    }
    result.append(bytes.substr(start));
    return result;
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

std::optional<failure> parse_edit_text(std::string_view text, std::string_view file_name,
                                       edit_table& table) {
    try {
        structure_edit* current = nullptr;
        std::string_view line;
        std::size_t position = 0;
        std::size_t number = 0;
        while (const std::size_t used = next_line(text, position, line)) {
            position += used;
            ++number;
            // Reading the rest of an over-long line as further lines could run a command cut
            // out of its middle.
            if (line.size() > max_line_length) {
                return failure{line_label(number, file_name) + " is longer than 254 characters.\n",
                               1};
            }
            if (line.empty()) continue;
            const char selector = lower(at(line, 1));
            if (selector == 'x') {
                const std::string_view name = from(line, 3);
                if (auto bad = check_name(name)) return bad;
                if (table.structure_edits.size() == max_structure_edits) {
                    return failure{line_label(number, file_name) + ": more than 500 /x lines.\n",
                                   1};
                }
                structure_edit edit;
                edit.name = name;
                edit.structure_flag = at(line, 2) == '-' ? 0 : 1;
                try {
                    edit.member_edits.reserve(max_member_edits);
                } catch (const std::bad_alloc&) {
                    return member_list_failure();
                }
                table.structure_edits.push_back(std::move(edit));
                current = &table.structure_edits.back();
                continue;
            }
            if (!is_command_letter(selector) && current == nullptr) continue;
            if (selector == 't' && at(line, 3) == ':' && lower(at(line, 2)) == 's') {
                const std::string_view description = from(line, 4);
                if (description.size() > max_text_length) {
                    return failure{"Parameter too long: " + as_string(from(line, 3)) + ".\n", 1};
                }
                if (current == nullptr) {
                    return before_first_structure(line, number, file_name);
                }
                current->description = description;
                continue;
            }
            member_edit edit;
            if (!is_command_letter(selector)) {
                // Never checked and never merged; its name is kept within a slot's limit.
                edit.name = from(line, 3).substr(0, max_text_length);
            } else if (auto bad = parse_member_line(line, edit)) {
                return bad;
            }
            if (current == nullptr) {
                return before_first_structure(line, number, file_name);
            }
            if (current->member_edits.size() == max_member_edits) {
                return failure{line_label(number, file_name) +
                                   ": more than 500 member lines for structure " + current->name +
                                   ".\n",
                               1};
            }
            current->member_edits.push_back(std::move(edit));
        }
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        return failure{"Memory allocation error\n", 1};
    }
}

std::optional<failure> load_edit_file(const char* path, edit_table& table) {
    if (path == nullptr) return failure{"\nUnable to open  file \n", 2};
    const std::string name = path;
    try {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::fopen(path, "rb"),
                                                                   std::fclose};
        if (!file) return failure{"\nUnable to open  file " + name + "\n", 2};
        std::string bytes;
        char chunk[1 << 16];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
            bytes.append(chunk, got);
        if (std::ferror(file.get())) return failure{"private file " + name + " read error\n", 2};
        return parse_edit_text(edit_text_from_bytes(bytes), name, table);
    } catch (const std::bad_alloc&) {
        return failure{"Memory allocation error\n", 1};
    }
}

}  // namespace marlet
