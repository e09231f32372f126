/*
 * Turns a description of a structure file into its bytes, and computes where records start in
 * them. The layout is a header, then each structure record followed directly by its member
 * records, then the trailing bytes. The offset functions repeat the sizes that the builder
 * produces, so a change to the layout must be made in both.
 */
#include "support/vrk_builder.h"

#include <stdexcept>

namespace vrk {

namespace {

// Lowest byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01.
void put_i32(std::vector<std::uint8_t>& out, std::int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

// Fills a slot of 33 bytes: "Point" is followed by 28 zeros, while a text of 33 characters has no
// zero after it.
void put_text(std::vector<std::uint8_t>& out, const std::string& text) {
    if (text.size() > 33) throw std::invalid_argument("text longer than its slot: " + text);
    out.insert(out.end(), text.begin(), text.end());
    out.insert(out.end(), 33 - text.size(), 0);
}

template <std::size_t n>
void put_bytes(std::vector<std::uint8_t>& out, const std::array<std::uint8_t, n>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// The seed shifts the pattern's starting point and also alters the first byte, so areas with
// neighbouring seeds differ.
template <std::size_t n>
void fill(std::array<std::uint8_t, n>& bytes, std::uint8_t seed) {
    static constexpr std::uint8_t pattern[] = {0x0A, 0x0D, 0x1A, 0xFF, 0x00, 0x80};
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<std::uint8_t>(pattern[(i + seed) % 6] ^ (i == 0 ? seed : 0));
    }
}

}  // namespace

std::vector<std::uint8_t> build(const file& description) {
    std::vector<std::uint8_t> out;
    // A count set explicitly is written even where it disagrees with the list, which lets a test
    // build an inconsistent file.
    put_i32(out, description.structure_count.value_or(
                     static_cast<std::int32_t>(description.structures.size())));
    put_i32(out, description.typedef_count);
    for (std::int32_t word : description.reserved_words)
        put_i32(out, word);
    for (const structure& s : description.structures) {
        put_text(out, s.name);
        put_text(out, s.description);
        put_bytes(out, s.reserved_66);
        put_i32(out, s.member_count.value_or(static_cast<std::int32_t>(s.members.size())));
        out.push_back(s.flag);
        put_bytes(out, s.reserved_77);
        for (const member& m : s.members) {
            put_text(out, m.name);
            put_text(out, m.struct_name);
            put_text(out, m.description);
            put_bytes(out, m.reserved_99);
#define VRK_PUT_BYTE(field) out.push_back(m.field);
            // Expands to one push for each listed field, so the list's order is the order in the
            // file.
            MARLET_MEMBER_BYTE_FIELDS(VRK_PUT_BYTE)
#undef VRK_PUT_BYTE
            put_bytes(out, m.reserved_115);
        }
    }
    out.insert(out.end(), description.trailing.begin(), description.trailing.end());
    return out;
}

std::string build_string(const file& description) {
    const auto bytes = build(description);
    return {bytes.begin(), bytes.end()};
}

// Works on its own copy; the caller's description stays as it was.
file noisy(file description) {
    std::uint8_t seed = 1;
    for (std::size_t i = 0; i < description.reserved_words.size(); ++i) {
        description.reserved_words[i] = static_cast<std::int32_t>(0x1A0D0A00u + i);
    }
    for (structure& s : description.structures) {
        fill(s.reserved_66, seed++);
        fill(s.reserved_77, seed++);
        for (member& m : s.members) {
            fill(m.reserved_99, seed++);
            fill(m.reserved_115, seed++);
        }
    }
    // The explicit length is needed because the text contains a zero byte, where a bare literal
    // would be cut short.
    if (description.trailing.empty())
        description.trailing = std::string("\r\n\x1a\0tail\n\x1a", 11);
    return description;
}

// Counts the members really listed, not an overriding member_count. With two members in structure
// 0, structure 1 starts at 56 + 100 + 2 * 132 = 420.
std::size_t structure_offset(const file& description, std::size_t structure) {
    std::size_t offset = 56;
    for (std::size_t i = 0; i < structure; ++i) {
        offset += 100 + 132 * description.structures[i].members.size();
    }
    return offset;
}

std::size_t member_offset(const file& description, std::size_t structure, std::size_t member) {
    return structure_offset(description, structure) + 100 + 132 * member;
}

}  // namespace vrk
