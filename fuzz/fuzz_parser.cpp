// Edit file bytes into the parser: never a crash, a hang or undefined behaviour, and every table
// it accepts keeps its limits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "edit_file/parser.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

// A text that stands within the table's text and fits a slot.
bool fits(const marlet::edit_table& table, marlet::text_ref ref) {
    return ref.size <= marlet::max_text_length && ref.offset + ref.size <= table.text.size();
}

// Where each line of the text starts and ends, its LF left out; line 1 first.
std::vector<std::pair<std::size_t, std::size_t>> line_bounds(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::string_view line;
    for (std::size_t position = 0, used = 0; (used = marlet::next_line(text, position, line)) != 0;
         position += used) {
        lines.emplace_back(position, position + line.size());
    }
    return lines;
}

// A text of the line `number` that stands within it.
bool within(const std::vector<std::pair<std::size_t, std::size_t>>& lines, std::size_t number,
            marlet::text_ref ref) {
    if (number == 0 || number > lines.size()) return false;
    const auto [start, end] = lines[number - 1];
    return ref.offset >= start && ref.offset + ref.size <= end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string bytes{reinterpret_cast<const char*>(data), size};
    // Decoding only shrinks the bytes, and fails as a malformed line does.
    if (const auto wide = marlet::decode_edit_file(bytes, false, "fuzz")) {
        require(wide->status == 1 && wide->line >= 1 && wide->message.back() == '\n');
        return 0;
    }
    require(bytes.size() <= size);
    std::string text = marlet::edit_text_from_bytes(std::move(bytes));
    const auto lines = line_bounds(text);
    marlet::edit_table table;
    const auto failed = marlet::parse_edit_text(text, "fuzz", table);
    if (failed) {
        require(!failed->message.empty() && failed->message.back() == '\n');
        require(failed->status == 1);
        // Going on past it, every malformed line's fault lies within its line.
        marlet::edit_table every_table;
        std::vector<marlet::malformed_line> every;
        require(marlet::parse_edit_text(std::move(text), "fuzz", every_table, &every).has_value());
        require(!every.empty() && every.front().failed.line == failed->line);
        for (const marlet::malformed_line& bad : every) {
            const std::size_t number = bad.failed.line;
            require(number >= 1 && number <= lines.size());
            require(bad.at.begin <= bad.at.end &&
                    bad.at.end <= lines[number - 1].second - lines[number - 1].first);
        }
        return 0;
    }
    // Each text stands in its own line, an empty one too.
    for (const marlet::structure_edit& edit : table.structure_edits) {
        require(fits(table, edit.name) && fits(table, edit.description));
        require(within(lines, edit.line, edit.name));
        if (edit.description_line != 0)
            require(within(lines, edit.description_line, edit.description));
        require(edit.structure_flag <= 1);
        for (const marlet::member_edit& member : table.members_of(edit)) {
            for (const auto field :
                 {marlet::name_text, marlet::struct_name_text, marlet::description_text}) {
                require(fits(table, member.text(field)));
            }
            require(within(lines, member.line, member.text(marlet::name_text)));
            for (const auto field :
                 {marlet::struct_name_text, marlet::description_text, marlet::length_text}) {
                if (member.text(field).offset != 0)
                    require(within(lines, member.line, member.text(field)));
            }
            if (member.has(marlet::format_given)) {
                require(member.display_format >= marlet::display_format::normal &&
                        member.display_format <= marlet::display_format::symbol);
                if (marlet::uses_max_length(member.display_format)) {
                    require(member.max_length >= 1);
                }
            }
            if (member.has(marlet::kind_given))
                require(member.member_kind <= marlet::member_kind::reference);
        }
    }
    return 0;
}
