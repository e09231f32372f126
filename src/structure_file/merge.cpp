#include "structure_file/merge.h"

namespace marlet {

namespace {

namespace member = member_record_layout;

void progress_dot(std::FILE* out) {
    if (out == nullptr) return;
    std::fputc('.', out);
    std::fflush(out);
}

// The six field groups, in their fixed order; each writes only its own fields.
std::size_t apply_member_edit(image_bytes image, std::size_t record, const member_edit& edit,
                              std::FILE* out) {
    std::size_t groups = 0;
    auto done = [&] {
        progress_dot(out);
        ++groups;
    };
    if (edit.format_given) {
        if (edit.display_format == 2 || edit.display_format == 3) {
            image[record + member::max_length] = edit.max_length;
        }
        image[record + member::display_format] = edit.display_format;
        done();
    }
    if (edit.display_given) {
        image[record + member::display] = edit.display;
        done();
    }
    if (edit.kind_given) {
        if (edit.member_kind == 4) {
            image[record + member::struct_ref] = edit.struct_ref;
            write_text(image, record + member::struct_name, edit.struct_name);
        }
        image[record + member::member_kind] = edit.member_kind;
        done();
    }
    if (edit.linked_given) {
        image[record + member::linked] = edit.linked;
        done();
    }
    if (edit.description_given) {
        write_text(image, record + member::description, edit.description);
        done();
    }
    if (edit.child_given) {
        image[record + member::child] = edit.child;
        done();
    }
    return groups;
}

}  // namespace

std::size_t apply_edits(image_bytes image, const std::vector<std::size_t>& blocks,
                        const edit_table& table, std::FILE* out) {
    std::size_t groups = 0;
    for (const structure_edit& edit : table.structure_edits) {
        for (const std::size_t block : blocks) {
            const std::string_view name = read_text(image, block + structure_record_layout::name);
            if (name.empty() || name != edit.name) continue;
            if (!edit.description.empty()) {
                write_text(image, block + structure_record_layout::description, edit.description);
            }
            image[block + structure_record_layout::structure_flag] = edit.structure_flag;
            const auto members = static_cast<std::size_t>(block_member_count(image, block));
            for (const member_edit& change : edit.member_edits) {
                for (std::size_t j = 0; j < members; ++j) {
                    const std::size_t record = member_offset(block, j);
                    if (read_text(image, record + member::name) != change.name) continue;
                    groups += apply_member_edit(image, record, change, out);
                    break;
                }
            }
        }
    }
    return groups;
}

}  // namespace marlet
