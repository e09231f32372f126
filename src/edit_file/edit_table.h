#pragma once

// The edit table: every change an edit file asks for, in file order. Its values have the widths
// and meanings of the structure file's records; the markers say which field groups a line asked
// for, so the merge writes only those.

#include <cstdint>
#include <string>
#include <vector>

#include "structure_file/layout.h"

namespace marlet {

struct member_edit {
    std::string name;
    std::string struct_name;
    std::string description;
    std::uint8_t display_format = 0;
    std::uint8_t linked = 0;
    std::uint8_t child = 0;
    std::uint8_t member_kind = 0;
    std::uint8_t struct_ref = 0;
    std::uint8_t display = 0;
    std::uint8_t max_length = 0;
    bool format_given = false;       // display_format, and max_length for formats 2 and 3
    bool display_given = false;      // display
    bool kind_given = false;         // member_kind, and struct_ref and struct_name for kind 4
    bool linked_given = false;       // linked
    bool description_given = false;  // description
    bool child_given = false;        // child

    bool operator==(const member_edit&) const = default;
};

struct structure_edit {
    std::string name;
    std::string description;  // empty: leave the structure's description alone
    std::uint8_t structure_flag = 0;
    std::vector<member_edit> member_edits;

    bool operator==(const structure_edit&) const = default;
};

struct edit_table {
    std::vector<structure_edit> structure_edits;
};

}  // namespace marlet
