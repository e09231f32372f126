#pragma once

// The binary layout of a structure file (.vrk): a 56-byte file_header, then structure_count
// structure blocks (one structure_record followed by its member_records), then any trailing
// bytes. Every 32-bit field is signed little-endian; every text is NUL-terminated in a 33-byte
// slot. All decoding and encoding of the layout goes through this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_file/member_fields.h"

namespace marlet {

using image_bytes = std::span<std::uint8_t>;
using const_image_bytes = std::span<const std::uint8_t>;

inline constexpr std::size_t text_slot_size = 33;
inline constexpr std::size_t max_text_length = text_slot_size - 1;

namespace file_header_layout {
inline constexpr std::size_t size = 56;
inline constexpr std::size_t structure_count = 0;
inline constexpr std::size_t typedef_count = 4;
inline constexpr std::size_t reserved = 8;  // words 2 to 13
inline constexpr std::size_t reserved_size = 48;
}  // namespace file_header_layout

namespace structure_record_layout {
inline constexpr std::size_t size = 100;
inline constexpr std::size_t name = 0;
inline constexpr std::size_t description = 33;
inline constexpr std::size_t member_count = 72;
inline constexpr std::size_t structure_flag = 76;
inline constexpr std::size_t reserved_after_description = 66;
inline constexpr std::size_t reserved_after_description_size = 6;
inline constexpr std::size_t reserved_after_flag = 77;
inline constexpr std::size_t reserved_after_flag_size = 23;
}  // namespace structure_record_layout

namespace member_record_layout {
inline constexpr std::size_t size = 132;
inline constexpr std::size_t name = 0;
inline constexpr std::size_t struct_name = 33;
inline constexpr std::size_t description = 66;
inline constexpr std::size_t display_format = 108;
inline constexpr std::size_t linked = 109;
inline constexpr std::size_t child = 110;
inline constexpr std::size_t member_kind = 111;
inline constexpr std::size_t struct_ref = 112;
inline constexpr std::size_t display = 113;
inline constexpr std::size_t max_length = 114;
inline constexpr std::size_t reserved_after_description = 99;
inline constexpr std::size_t reserved_after_description_size = 9;
inline constexpr std::size_t reserved_after_length = 115;
inline constexpr std::size_t reserved_after_length_size = 17;
}  // namespace member_record_layout

// The values of display_format that the edit commands write.
namespace display_format {
inline constexpr std::uint8_t normal = 1;
inline constexpr std::uint8_t limited = 2;  // with a maximum length
inline constexpr std::uint8_t ascii = 3;    // ASCII, with a maximum length
inline constexpr std::uint8_t symbol = 4;
}  // namespace display_format

// The values of member_kind that the edit commands write.
namespace member_kind {
inline constexpr std::uint8_t none = 0;  // no structure reference
inline constexpr std::uint8_t off = 1;   // the e or r setting turned off
inline constexpr std::uint8_t r_on = 2;
inline constexpr std::uint8_t e_on = 3;
inline constexpr std::uint8_t reference = 4;  // refers to the structure in struct_name
}  // namespace member_kind

// Formats that show a maximum length, and so are the only ones that write max_length.
constexpr bool uses_max_length(std::uint8_t format) {
    return format == display_format::limited || format == display_format::ascii;
}

// The names of the values above, for listings; empty for a value the commands never write.
std::string_view display_format_name(std::uint8_t format);
std::string_view member_kind_name(std::uint8_t kind);

// The max_length stored for a length of 0 or one above 255.
inline constexpr std::uint8_t default_max_length = 25;

// Callers keep every offset inside the image (a checked image guarantees that for its blocks).
std::int32_t read_i32(const_image_bytes image, std::size_t offset);
void write_i32(image_bytes image, std::size_t offset, std::int32_t value);

// The text of a slot: its bytes up to the first NUL, or all 33 when the slot holds no NUL.
std::string_view read_text(const_image_bytes image, std::size_t offset);
// Writes at most 32 characters and the NUL; the slot's bytes after the NUL keep their values.
void write_text(image_bytes image, std::size_t offset, std::string_view text);

struct file_header {
    std::int32_t structure_count = 0;
    std::int32_t typedef_count = 0;
};

// Needs an image of at least file_header_layout::size bytes.
file_header read_file_header(const_image_bytes image);

// The offsets of the structure blocks an image announces, or what is wrong with it.
struct image_check {
    std::vector<std::size_t> blocks;
    std::size_t end = 0;  // where the last block ends: what follows is trailing bytes
    // The file's length, which an image that holds the blocks alone does not tell.
    std::uint64_t size = 0;
    std::string problem;  // empty when the image keeps every limit of the format
};

// Called every few dozen blocks of a pass over many, so that what the caller has under way
// meanwhile (a copy on its way to the disk) can be moved on.
using meanwhile = std::function<void()>;
constexpr std::size_t blocks_between_pauses = 64;

// Walks the structure blocks: the image must hold the header, every member_count must be zero
// or more and every announced block must lie wholly within the image.
image_check check_image(const_image_bytes image, const meanwhile& pause = {});

// `length` bytes of a file from `offset`, which lie within the file; fewer where they could not be
// read.
using bytes_at = std::function<const_image_bytes(std::uint64_t offset, std::size_t length)>;
// The same walk for a file of `size` bytes that is not held whole: it asks for the header and each
// block's member count, in ascending order. A read that fails ends it with a problem.
image_check check_blocks(std::uint64_t size, const bytes_at& bytes);

// A record's fields, decoded; texts as read_text gives them.
struct structure_record {
    std::string_view name;
    std::string_view description;
    std::int32_t member_count = 0;
    std::uint8_t structure_flag = 0;
};

struct member_record {
    std::string_view name;
    std::string_view struct_name;
    std::string_view description;
#define MARLET_DECLARE_BYTE(field) std::uint8_t field = 0;
    MARLET_MEMBER_BYTE_FIELDS(MARLET_DECLARE_BYTE)
#undef MARLET_DECLARE_BYTE
};

structure_record read_structure_record(const_image_bytes image, std::size_t block);
member_record read_member_record(const_image_bytes image, std::size_t record);

std::int32_t block_member_count(const_image_bytes image, std::size_t block);
// Inline: the merge takes it once for every member edit it applies.
constexpr std::size_t member_offset(std::size_t block, std::size_t member) {
    return block + structure_record_layout::size + member_record_layout::size * member;
}

}  // namespace marlet
