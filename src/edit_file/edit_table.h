#pragma once

// The edit table: every change an edit file asks for, in file order. Its values have the widths
// and meanings of the structure file's records; the markers say which field groups a line asked
// for, so the merge writes only those. Names and descriptions stay in the edit file's text, which
// the table owns, and the edits say where they stand: a member edit takes 24 bytes.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_file/layout.h"
#include "structure_file/member_fields.h"

namespace marlet {

// A name, a description or a length: where it stands in the table's text. An empty one keeps its
// place. Only a length can be longer than a text slot.
struct text_ref {
    std::uint32_t offset = 0;
    std::uint8_t size = 0;

    bool operator==(const text_ref&) const = default;
};

// The field groups that a member line asks for.
enum marker : std::uint8_t {
    format_given = 1,        // display_format, and max_length for formats 2 and 3
    display_given = 2,       // display
    kind_given = 4,          // member_kind, and struct_ref and struct_name for kind 4
    linked_given = 8,        // linked
    description_given = 16,  // description
    child_given = 32,        // child
};

enum text_field : std::uint8_t { name_text, struct_name_text, description_text, length_text };

struct member_edit {
    // The member's name, and the one other text a line can give: a /o line's structure name, a
    // /tm line's description, or the length that an /a or /y line reads (up to its first '+').
    std::uint32_t name_offset = 0;
    std::uint32_t value_offset = 0;
    std::uint8_t name_size = 0;
    std::uint8_t value_size = 0;
#define MARLET_DECLARE_BYTE(field) std::uint8_t field = 0;
    MARLET_MEMBER_BYTE_FIELDS(MARLET_DECLARE_BYTE)
#undef MARLET_DECLARE_BYTE
    std::uint8_t given = 0;  // markers
    std::uint32_t line = 0;  // in the edit file, counted from 1

    bool has(marker m) const {
        return (given & m) != 0;
    }
    // Empty for a field the line does not give.
    text_ref text(text_field field) const {
        if (field == name_text) return {name_offset, name_size};
        return gives(field) ? text_ref{value_offset, value_size} : text_ref{};
    }
    // The name, or the field the line gives; a line gives one other text at most.
    void set_text(text_field field, text_ref ref) {
        if (field == name_text) {
            name_offset = ref.offset;
            name_size = ref.size;
        } else if (ref.size != 0 || gives(field)) {
            value_offset = ref.offset;
            value_size = ref.size;
        }
    }

    bool operator==(const member_edit&) const = default;

private:
    bool gives(text_field field) const {
        switch (field) {
            case description_text:
                return has(description_given);
            case length_text:
                return has(format_given) && uses_max_length(display_format);
            default:
                return has(kind_given) && member_kind == marlet::member_kind::reference;
        }
    }
};

struct structure_edit {
    text_ref name;
    text_ref description;  // empty: leave the structure's description alone
    std::uint8_t structure_flag = 0;
    std::size_t first_member = 0;  // its member edits in the table's list
    std::size_t member_count = 0;
    std::uint32_t line = 0;              // of its /x line, counted from 1
    std::uint32_t description_line = 0;  // of the /ts line that set the description, if any

    bool operator==(const structure_edit&) const = default;
};

static_assert(sizeof(member_edit) == 24);

using member_edit_list = std::vector<member_edit>;

struct edit_table {
    std::string text;  // the edit file's text, which the edits point into
    std::vector<structure_edit> structure_edits;
    // The member edits of every structure edit, each one's together, in file order.
    member_edit_list member_edits;

    std::span<const member_edit> members_of(const structure_edit& edit) const {
        return std::span{member_edits}.subspan(edit.first_member, edit.member_count);
    }

    std::string_view operator[](text_ref ref) const {
        return std::string_view{text}.substr(ref.offset, ref.size);
    }
    std::string_view text_of(const member_edit& edit, text_field field) const {
        return (*this)[edit.text(field)];
    }
};

}  // namespace marlet
