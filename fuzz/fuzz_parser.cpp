// Edit file bytes into the parser: never a crash, a hang or undefined behaviour, and every table
// it accepts keeps its limits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "edit_file/parser.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

// A text that stands within the table's text and fits a slot.
bool fits(const marlet::edit_table& table, marlet::text_ref ref) {
    return ref.size <= marlet::max_text_length && ref.offset + ref.size <= table.text.size();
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
    marlet::edit_table table;
    const auto failed = marlet::parse_edit_text(std::move(text), "fuzz", table);
    if (failed) {
        require(!failed->message.empty() && failed->message.back() == '\n');
        require(failed->status == 1);
        return 0;
    }
    for (const marlet::structure_edit& edit : table.structure_edits) {
        require(fits(table, edit.name) && fits(table, edit.description));
        require(edit.structure_flag <= 1);
        for (const marlet::member_edit& member : table.members_of(edit)) {
            for (const auto field :
                 {marlet::name_text, marlet::struct_name_text, marlet::description_text}) {
                require(fits(table, member.text(field)));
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
