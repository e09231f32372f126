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

bool fits(const std::string& text) {
    return text.size() <= marlet::max_text_length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text =
        marlet::edit_text_from_bytes({reinterpret_cast<const char*>(data), size});
    marlet::edit_table table;
    const auto failed = marlet::parse_edit_text(text, "fuzz", table);
    if (failed) {
        require(!failed->message.empty() && failed->message.back() == '\n');
        require(failed->status == 1);
        return 0;
    }
    for (const marlet::structure_edit& edit : table.structure_edits) {
        require(fits(edit.name) && fits(edit.description));
        require(edit.structure_flag <= 1);
        for (const marlet::member_edit& member : edit.member_edits) {
            require(fits(member.name) && fits(member.struct_name) && fits(member.description));
            if (member.format_given) {
                require(member.display_format >= marlet::display_format::normal &&
                        member.display_format <= marlet::display_format::symbol);
                if (marlet::uses_max_length(member.display_format)) {
                    require(member.max_length >= 1);
                }
            }
            if (member.kind_given) require(member.member_kind <= marlet::member_kind::reference);
        }
    }
    return 0;
}
