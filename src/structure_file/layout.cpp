#include "structure_file/layout.h"

#include <algorithm>
#include <cstring>

namespace marlet {

std::int32_t read_i32(const_image_bytes image, std::size_t offset) {
    const auto bytes = image.subspan(offset, 4);
    // Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more never
    // shifts into the sign bit of an int. Bytes 2C 01 00 00 give 0x2C + 1 * 256 = 300.
    const std::uint32_t value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                                std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    return static_cast<std::int32_t>(value);
}

void write_i32(image_bytes image, std::size_t offset, std::int32_t value) {
    const auto bytes = image.subspan(offset, 4);
    const auto bits = static_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

std::string_view read_text(const_image_bytes image, std::size_t offset) {
    const auto slot = image.subspan(offset, text_slot_size);
    const auto* chars = reinterpret_cast<const char*>(slot.data());
    // The search stops at the slot's end, so a slot without a NUL cannot run on into the next
    // field.
    const auto* nul = std::find(chars, chars + text_slot_size, '\0');
    return {chars, static_cast<std::size_t>(nul - chars)};
}

void write_text(image_bytes image, std::size_t offset, std::string_view text) {
    const auto slot = image.subspan(offset, text_slot_size);
    // A text of 40 characters is cut to 32, which puts the NUL at index 32, the slot's last byte.
    const std::size_t length = std::min(text.size(), max_text_length);
    std::memcpy(slot.data(), text.data(), length);
    slot[length] = 0;
}

std::string_view display_format_name(std::uint8_t format) {
    switch (format) {
        case display_format::normal:
            return "normal";
        case display_format::limited:
            return "limited";
        case display_format::ascii:
            return "ascii";
        case display_format::symbol:
            return "symbol";
        default:
            return "";
    }
}

std::string_view member_kind_name(std::uint8_t kind) {
    switch (kind) {
        case member_kind::none:
            return "none";
        case member_kind::off:
            return "off";
        case member_kind::r_on:
            return "r";
        case member_kind::e_on:
            return "e";
        case member_kind::reference:
            return "reference";
        default:
            return "";
    }
}

file_header read_file_header(const_image_bytes image) {
    return {read_i32(image, file_header_layout::structure_count),
            read_i32(image, file_header_layout::typedef_count)};
}

structure_record read_structure_record(const_image_bytes image, std::size_t block) {
    namespace field = structure_record_layout;
    return {read_text(image, block + field::name), read_text(image, block + field::description),
            read_i32(image, block + field::member_count), image[block + field::structure_flag]};
}

member_record read_member_record(const_image_bytes image, std::size_t record) {
    namespace field = member_record_layout;
    // The texts, then the byte fields in the list's order, which is the record's.
#define MARLET_READ_BYTE(name) , image[record + field::name]
    return member_record{
        read_text(image, record + field::name), read_text(image, record + field::struct_name),
        read_text(image, record + field::description) MARLET_MEMBER_BYTE_FIELDS(MARLET_READ_BYTE)};
#undef MARLET_READ_BYTE
}

std::int32_t block_member_count(const_image_bytes image, std::size_t block) {
    return read_i32(image, block + structure_record_layout::member_count);
}

image_check check_blocks(std::uint64_t size, const bytes_at& bytes) {
    image_check check;
    check.size = size;
    if (size < file_header_layout::size) {
        check.problem = "it is " + std::to_string(size) + " bytes long, shorter than the " +
                        std::to_string(file_header_layout::size) + "-byte header";
        return check;
    }
    const auto unreadable = [&] {
        check.blocks.clear();
        check.problem = "it could not be read";
        return check;
    };
    const const_image_bytes header = bytes(0, file_header_layout::size);
    if (header.size() < file_header_layout::size) return unreadable();
    const std::int32_t count = read_file_header(header).structure_count;
    std::uint64_t offset = file_header_layout::size;
    const auto which = [&](std::int32_t index) {
        return "structure " + std::to_string(index + 1) + " of " + std::to_string(count) +
               " (offset " + std::to_string(offset) + ")";
    };
    // Each block takes at least 100 bytes, so the walk ends after size / 100 steps at most,
    // whatever the header announces.
    for (std::int32_t index = 0; index < count; ++index) {
        if (size - offset < structure_record_layout::size) {
            check.problem = which(index) + " runs past the end of the file";
            return check;
        }
        const const_image_bytes count_bytes =
            bytes(offset + structure_record_layout::member_count, 4);
        if (count_bytes.size() < 4) return unreadable();
        const std::int32_t members = read_i32(count_bytes, 0);
        if (members < 0) {
            check.problem =
                which(index) + " has a negative member count, " + std::to_string(members);
            return check;
        }
        const std::uint64_t members_size =
            std::uint64_t{member_record_layout::size} * static_cast<std::uint64_t>(members);
        if (size - offset - structure_record_layout::size < members_size) {
            check.problem = which(index) + " runs past the end of the file";
            return check;
        }
        check.blocks.push_back(static_cast<std::size_t>(offset));
        offset += structure_record_layout::size + members_size;
    }
    check.end = static_cast<std::size_t>(offset);
    return check;
}

image_check check_image(const_image_bytes image, const meanwhile& pause) {
    std::size_t asked = 0;
    return check_blocks(image.size(), [&](std::uint64_t offset, std::size_t length) {
        // The header request counts too, so the first pause comes with the 63rd block's count.
        if (pause && ++asked % blocks_between_pauses == 0) pause();
        return image.subspan(static_cast<std::size_t>(offset), length);
    });
}

}  // namespace marlet
