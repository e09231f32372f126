#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <vector>

#include "edit_file/edit_table.h"
#include "failure.h"

namespace marlet {

inline constexpr std::size_t max_line_length = 254;

// What makes a line malformed.
enum class fault_kind : std::uint8_t {
    line_too_long,
    before_first_structure,  // a command before any /x line
    invalid_parameter,       // a sign, a sub-selector or a '+' missing or wrong
    missing_colon,
    no_length,
    no_structure_name,
    name_too_long,
    description_too_long,
    not_single_byte,     // a character that the code page cannot hold
    utf16_without_mark,  // the whole file
    not_utf8,            // bytes that are no UTF-8 in a file that is
    unknown_encoding,    // an #:encoding line's name
    undefined_byte,      // a byte that the declared code page leaves undefined
    text_after_nul,      // the last line before a NUL that more text follows
};

// The part of a line that a malformed line's failure is about, in characters of the line counted
// from 0, the end excluded. Empty where something is missing: it stands where that would be.
struct fault {
    fault_kind kind = fault_kind::invalid_parameter;
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// A malformed line: marlet's failure for it (which knows the line), and its fault.
struct malformed_line {
    failure failed;
    fault at;
};

// The text of an edit file from its raw bytes: a Ctrl-Z that is the last byte is dropped, the text
// ends at the first NUL, and a CR directly before an LF belongs to the line end. With
// `ended_at_nul`, `bytes` are what came before the file's first NUL, read no further.
std::string edit_text_from_bytes(std::string bytes, bool ended_at_nul = false);

enum class line_kind {
    empty,
    structure,              // /x: opens a structure edit
    structure_description,  // /ts:
    member_command,         // any other command letter
    no_command,             // a selector that is no command letter: a member edit without marker
};

// ASCII letters in lower case, other bytes as they are: how command letters are read in either
// case.
inline char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// a c d e l o r s t x y, in either case.
inline bool is_command_letter(char selector) {
    constexpr std::uint32_t letters = 1u << ('a' - 'a') | 1u << ('c' - 'a') | 1u << ('d' - 'a') |
                                      1u << ('e' - 'a') | 1u << ('l' - 'a') | 1u << ('o' - 'a') |
                                      1u << ('r' - 'a') | 1u << ('s' - 'a') | 1u << ('t' - 'a') |
                                      1u << ('x' - 'a') | 1u << ('y' - 'a');
    const char c = lower(selector);
    return c >= 'a' && c <= 'z' && (letters >> (c - 'a') & 1u) != 0;
}

// What a line is, by its selector (its second character) and, for /t lines, what follows it.
line_kind classify_line(std::string_view line);

// Sets `line` to the line at `position`, without its LF, and returns the number of characters
// consumed, the LF included; 0 at the end of the text.
std::size_t next_line(std::string_view text, std::size_t position, std::string_view& line);

// A decimal number as strtol reads it: leading white space, one optional sign, digits; one that
// runs past 2^40 stays there (a length of 1 to 255 is all a line can ask for). Empty when no
// digit stands where the number must start.
std::optional<std::int64_t> read_number(std::string_view digits);

// Fills `table` from an edit text, which it keeps; `file_name` names the edit file in messages.
// Returns the first malformed line's failure; the table then holds what came before it and must
// not be merged. With `every`, parsing goes on past a malformed line, which adds nothing to the
// table, and every malformed line is appended there in line order, with its fault. Exhausted
// memory always stops it.
std::optional<failure> parse_edit_text(std::string text, std::string_view file_name,
                                       edit_table& table,
                                       std::vector<malformed_line>* every = nullptr);

}  // namespace marlet
