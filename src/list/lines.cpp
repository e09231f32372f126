#include "list/lines.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "list/append.h"
#include "list/diff.h"

namespace marlet {

using namespace std::string_view_literals;

namespace {

// Appends `name`, and [k] after it for the k-th of `count` of that name (repeated_name_label).
void append_label(std::string& out, std::string_view name, int count, int seen) {
    append_shown_name(out, name);
    if (count > 1) {
        out += '[';
        append_number(out, seen);
        out += ']';
    }
}

}  // namespace

void list_lines(const_image_bytes image, const image_check& check, const text_sink& out) {
    constexpr std::size_t piece = 1 << 20;
    if (!check.problem.empty()) {
        out("this structure file is damaged: " + check.problem + "\n");
        return;
    }
    const file_header header = read_file_header(image);
    std::string text;
    text.reserve(piece + piece / 4);
    text += "header: structure count "sv;
    append_number(text, header.structure_count);
    text += "\nheader: typedef count "sv;
    append_number(text, header.typedef_count);
    text += '\n';
    struct name_count {
        int count = 0;
        int seen = 0;
    };
    std::unordered_map<std::string_view, name_count> names;
    for (const std::size_t block : check.blocks)
        ++names[read_text(image, block + structure_record_layout::name)].count;
    // A line "LABEL FIELD VALUE": its start, then a number or a quoted text as its value. The
    // lines of a structure are gathered in `lines`, which joins `text` once it is done.
    std::optional<staged_output> lines;
    const auto start_line = [&](std::string_view label, std::string_view field) {
        lines->put(label);
        lines->put(field);
    };
    const auto number_line = [&](std::string_view label, std::string_view field, auto value) {
        start_line(label, field);
        lines->number(value);
        lines->put('\n');
    };
    const auto quoted_line = [&](std::string_view label, std::string_view field,
                                 std::string_view value) {
        start_line(label, field);
        if (plain_prefix(value, '\\', '\\') == value.size()) {  // shown as it is
            lines->put('"');
            lines->put(value);
            lines->put('"');
        } else {
            append_quoted(lines->flush(), value);
        }
        lines->put('\n');
    };
    std::vector<member_record> records;
    std::vector<std::uint32_t> by_name;  // the members' indexes, by name and then in order
    std::vector<int> counts;             // of each member's name in its structure
    std::vector<int> ordinals;           // each member's place among those of its name
    std::string structure;               // "Name" or "Name[k]"
    std::string at;                      // "Name.member: " or with [k]s
    for (const std::size_t block : check.blocks) {
        const structure_record s = read_structure_record(image, block);
        name_count& named = names[s.name];
        structure.clear();
        append_label(structure, s.name, named.count, ++named.seen);
        lines.emplace(text);
        number_line(structure, ": flag "sv, s.structure_flag);
        quoted_line(structure, ": description "sv, s.description);
        number_line(structure, ": members "sv, s.member_count);
        const auto members = static_cast<std::size_t>(s.member_count);
        // Each member read once; like names found by sorting, not hashing, since most
        // structures have a few members.
        records.resize(members);
        by_name.resize(members);
        counts.resize(members);
        ordinals.resize(members);
        for (std::size_t j = 0; j < members; ++j) {
            records[j] = read_member_record(image, member_offset(block, j));
            by_name[j] = static_cast<std::uint32_t>(j);
        }
        std::stable_sort(by_name.begin(), by_name.end(), [&](std::uint32_t x, std::uint32_t y) {
            return records[x].name < records[y].name;
        });
        for (std::size_t first = 0; first < members;) {
            std::size_t end = first + 1;
            while (end < members && records[by_name[end]].name == records[by_name[first]].name)
                ++end;
            for (std::size_t k = first; k < end; ++k) {
                counts[by_name[k]] = static_cast<int>(end - first);
                ordinals[by_name[k]] = static_cast<int>(k - first + 1);
            }
            first = end;
        }
        for (std::size_t j = 0; j < members; ++j) {
            const member_record& m = records[j];
            at.assign(structure);
            at += '.';
            append_label(at, m.name, counts[j], ordinals[j]);
            at += ": "sv;
            start_line(at, "format "sv);
            append_format_with_length(*lines, m.display_format, m.max_length);
            lines->put('\n');
            number_line(at, "display "sv, m.display);
            number_line(at, "linked "sv, m.linked);
            number_line(at, "child "sv, m.child);
            start_line(at, "kind "sv);
            append_kind_shown(*lines, m.member_kind);
            lines->put('\n');
            quoted_line(at, "refers to "sv, m.struct_name);
            number_line(at, "struct_ref "sv, m.struct_ref);
            quoted_line(at, "description "sv, m.description);
        }
        lines.reset();
        if (text.size() >= piece) {
            out(text);
            text.clear();
        }
    }
    text += "trailing bytes: "sv;
    append_number(text, check.size - check.end);
    text += '\n';
    out(text);
}

}  // namespace marlet
