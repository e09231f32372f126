#include "list/lines.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "list/diff.h"

namespace marlet {

void list_lines(const_image_bytes image, const image_check& check, const text_sink& out) {
    if (!check.problem.empty()) {
        out("this structure file is damaged: " + check.problem + "\n");
        return;
    }
    const file_header header = read_file_header(image);
    std::string text = "header: structure count " + std::to_string(header.structure_count) +
                       "\nheader: typedef count " + std::to_string(header.typedef_count) + "\n";
    std::unordered_map<std::string_view, int> count;
    for (const std::size_t block : check.blocks)
        ++count[read_text(image, block + structure_record_layout::name)];
    std::unordered_map<std::string_view, int> seen;
    std::unordered_map<std::string_view, int> member_count;
    std::unordered_map<std::string_view, int> member_seen;
    std::vector<member_record> records;
    for (const std::size_t block : check.blocks) {
        const structure_record s = read_structure_record(image, block);
        const std::string name = repeated_name_label(s.name, count[s.name], ++seen[s.name]);
        text += name + ": flag " + std::to_string(s.structure_flag) + "\n";
        text += name + ": description " + quoted(s.description) + "\n";
        text += name + ": members " + std::to_string(s.member_count) + "\n";
        const auto members = static_cast<std::size_t>(s.member_count);
        // Each member read once: its name counted, then its fields said.
        records.clear();
        member_count.clear();
        member_seen.clear();
        for (std::size_t j = 0; j < members; ++j) {
            records.push_back(read_member_record(image, member_offset(block, j)));
            ++member_count[records.back().name];
        }
        for (const member_record& m : records) {
            const std::string at =
                name + "." +
                repeated_name_label(m.name, member_count[m.name], ++member_seen[m.name]) + ": ";
            text += at + "format " + format_with_length(m.display_format, m.max_length) + "\n";
            text += at + "display " + std::to_string(m.display) + "\n";
            text += at + "linked " + std::to_string(m.linked) + "\n";
            text += at + "child " + std::to_string(m.child) + "\n";
            text += at + "kind " + kind_shown(m.member_kind) + "\n";
            text += at + "refers to " + quoted(m.struct_name) + "\n";
            text += at + "struct_ref " + std::to_string(m.struct_ref) + "\n";
            text += at + "description " + quoted(m.description) + "\n";
        }
        if (text.size() >= (1 << 20)) {
            out(text);
            text.clear();
        }
    }
    text += "trailing bytes: " + std::to_string(check.size - check.end) + "\n";
    out(text);
}

}  // namespace marlet
