#pragma once

// Writes structure files from a readable description, for tests and for the example. Offsets
// here are written out from the file format on purpose, independent of the program's layout
// module, so that a wrong offset there shows as a test failure; only the list of the member's
// one-byte fields, in the record's order, is the program's.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "structure_file/member_fields.h"

namespace vrk {

// What a member's one-byte field holds unless a test says otherwise: a plain member shown
// normally, with the usual maximum length.
constexpr std::uint8_t usual_byte(std::string_view field) {
    if (field == "display_format" || field == "display") return 1;
    return field == "max_length" ? 25 : 0;
}

// A text goes into its 33-byte slot as given, zero-padded; it may hold a NUL followed by the
// tail of an older text, or 33 characters and no NUL at all.
struct member {
    std::string name;
    std::string struct_name;
    std::string description;
#define VRK_MEMBER_BYTE(field) std::uint8_t field = usual_byte(#field);
    MARLET_MEMBER_BYTE_FIELDS(VRK_MEMBER_BYTE)
#undef VRK_MEMBER_BYTE
    std::array<std::uint8_t, 9> reserved_99{};
    std::array<std::uint8_t, 17> reserved_115{};
};

struct structure {
    std::string name;
    std::string description;
    std::uint8_t flag = 1;
    std::vector<member> members;
    std::optional<std::int32_t> member_count;  // written instead of the number of members
    std::array<std::uint8_t, 6> reserved_66{};
    std::array<std::uint8_t, 23> reserved_77{};
};

struct file {
    std::int32_t typedef_count = 0;
    std::optional<std::int32_t> structure_count;  // written instead of the number of structures
    std::array<std::int32_t, 12> reserved_words{};
    std::vector<structure> structures;
    std::string trailing;  // bytes after the last block
};

std::vector<std::uint8_t> build(const file& description);
std::string build_string(const file& description);

// Fills every reserved byte and the trailing bytes with a pattern that includes 0x0A, 0x0D and
// 0x1A, so that a stray write or a translated line end shows in a comparison.
file noisy(file description);

// Offsets in the built file, for tests that look at single fields.
std::size_t structure_offset(const file& description, std::size_t structure);
std::size_t member_offset(const file& description, std::size_t structure, std::size_t member);

}  // namespace vrk
