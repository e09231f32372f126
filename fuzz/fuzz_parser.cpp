// Edit file bytes into the parser: never a crash, a hang or undefined behaviour, and every table
// it accepts keeps its limits.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "code_page.h"
#include "edit_file/decode.h"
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

// The code page the input's first byte picks: none, single-byte, double-byte, UTF-8.
const marlet::code_page& page_for(std::uint8_t pick) {
    static const marlet::code_page pages[] = {
        marlet::code_page{}, marlet::code_page::named("cp1252").value(),
        marlet::code_page::named("cp932").value(), marlet::code_page::named("utf-8").value()};
    return pages[pick % 4];
}

bool utf16(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

// Where the reader stops: the first NUL byte, or after a UTF-16 mark the first zero unit.
std::size_t first_nul(std::string_view bytes) {
    if (!utf16(bytes)) return bytes.find('\0');
    for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
        if (bytes[at] == 0 && bytes[at + 1] == 0) return at;
    }
    return std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const marlet::code_page& page = page_for(data[0]);
    std::string bytes{reinterpret_cast<const char*>(data) + 1, size - 1};
    // Read as a file is: up to its first NUL character, with what follows it beside.
    const std::size_t nul = first_nul(bytes);
    std::string after_nul;
    if (nul != std::string::npos) {
        after_nul = bytes.substr(std::min(nul + (utf16(bytes) ? 2 : 1), bytes.size()));
        bytes.resize(nul);
    }
    // Decoding fails as a malformed line does; UTF-8 that it keeps is valid, and the bytes it
    // turns UTF-8 into are no more than the UTF-8's.
    const std::size_t read = bytes.size();
    marlet::edit_encoding how;
    if (const auto bad = marlet::decode_edit_file(bytes, nul != std::string::npos, after_nul,
                                                  "fuzz", page, &how)) {
        require(bad->status == 1 && bad->line >= 1 && bad->message.back() == '\n');
        return 0;
    }
    if (how.read_as == "UTF-8" && page.keeps_utf8())
        require(marlet::first_invalid_utf8(bytes) == std::string::npos);
    if (how.read_as == "UTF-8" && !how.code_page.empty()) require(bytes.size() <= read);
    std::string text = marlet::edit_text_from_bytes(std::move(bytes), nul != std::string::npos);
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
