#include "structure_file/merge.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "messages.h"

namespace marlet {

namespace {

namespace member = member_record_layout;

// Writes fields into the image and notes where a byte changed.
class image_editor {
public:
    image_editor(image_bytes image, changed_pages& changed) : image_{image}, changed_{changed} {}

    image_bytes image() const { return image_; }

    void set(std::size_t offset, std::uint8_t value) {
        if (image_[offset] == value) return;
        image_[offset] = value;
        changed_.note(offset, 1);
    }

    void set_text(std::size_t offset, std::string_view text) {
        const auto slot = image_.subspan(offset, text_slot_size);
        const std::size_t length = std::min(text.size(), max_text_length);
        if (std::equal(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length),
                       slot.begin()) &&
            slot[length] == 0) {
            return;
        }
        write_text(image_, offset, text);
        changed_.note(offset, length + 1);
    }

private:
    image_bytes image_;
    changed_pages& changed_;
};

// The six field groups, in their fixed order; each writes only its own fields. Returns the
// number of groups applied, one progress dot each.
std::size_t apply_member_edit(image_editor& image, std::size_t record, const member_edit& edit) {
    std::size_t groups = 0;
    if (edit.format_given) {
        if (uses_max_length(edit.display_format)) {
            image.set(record + member::max_length, edit.max_length);
        }
        image.set(record + member::display_format, edit.display_format);
        ++groups;
    }
    if (edit.display_given) {
        image.set(record + member::display, edit.display);
        ++groups;
    }
    if (edit.kind_given) {
        if (edit.member_kind == member_kind::reference) {
            image.set(record + member::struct_ref, edit.struct_ref);
            image.set_text(record + member::struct_name, edit.struct_name);
        }
        image.set(record + member::member_kind, edit.member_kind);
        ++groups;
    }
    if (edit.linked_given) {
        image.set(record + member::linked, edit.linked);
        ++groups;
    }
    if (edit.description_given) {
        image.set_text(record + member::description, edit.description);
        ++groups;
    }
    if (edit.child_given) {
        image.set(record + member::child, edit.child);
        ++groups;
    }
    return groups;
}

// Where the member edits of one structure edit land in a block: for each, the first member of
// its name. Blocks of one name mostly have the same members, so the answer for the last block is
// kept while the member names are the same. Narrow blocks are scanned, wide ones indexed.
class member_targets {
public:
    static constexpr std::size_t indexed_block_size = 16;

    explicit member_targets(const structure_edit& edit) : edit_{edit} {}

    // For each member edit, in order, the index of its member in `block`, or none.
    const std::vector<std::optional<std::size_t>>& in_block(const_image_bytes image,
                                                            std::size_t block) {
        const auto members = static_cast<std::size_t>(block_member_count(image, block));
        names_of_block_.clear();
        for (std::size_t j = 0; j < members; ++j)
            names_of_block_.push_back(read_text(image, member_offset(block, j) + member::name));
        if (!known_ || names_of_block_ != names_) {
            std::swap(names_of_block_, names_);
            find();
            known_ = true;
        }
        return targets_;
    }

private:
    void find() {
        targets_.assign(edit_.member_edits.size(), std::nullopt);
        if (names_.size() < indexed_block_size) {
            for (std::size_t k = 0; k < targets_.size(); ++k) {
                const auto found = std::find(names_.begin(), names_.end(),
                                             std::string_view{edit_.member_edits[k].name});
                if (found != names_.end()) targets_[k] = found - names_.begin();
            }
            return;
        }
        std::unordered_map<std::string_view, std::size_t> first_of;
        first_of.reserve(names_.size());
        for (std::size_t j = 0; j < names_.size(); ++j)
            first_of.emplace(names_[j], j);
        for (std::size_t k = 0; k < targets_.size(); ++k) {
            const auto found = first_of.find(edit_.member_edits[k].name);
            if (found != first_of.end()) targets_[k] = found->second;
        }
    }

    const structure_edit& edit_;
    bool known_ = false;
    std::vector<std::string_view> names_;  // of the block the targets are for
    std::vector<std::string_view> names_of_block_;
    std::vector<std::optional<std::size_t>> targets_;
};

// Member names are never written, so they can be read from the image that is being edited.
void edit_members(image_editor& image, std::size_t block, const structure_edit& edit,
                  member_targets& targets, progress_dots& dots) {
    if (edit.member_edits.empty() || block_member_count(image.image(), block) == 0) return;
    const auto& target = targets.in_block(image.image(), block);
    std::size_t groups = 0;
    for (std::size_t k = 0; k < edit.member_edits.size(); ++k) {
        if (target[k]) {
            groups +=
                apply_member_edit(image, member_offset(block, *target[k]), edit.member_edits[k]);
        }
    }
    dots.add(groups);
}

}  // namespace

std::optional<failure> apply_edits(image_bytes image, const std::vector<std::size_t>& blocks,
                                   const edit_table& table, progress_dots& dots,
                                   changed_pages& changed) {
    return catching_memory_errors([&]() -> std::optional<failure> {
        image_editor editor{image, changed};
        // One pass over the blocks finds, for every name the table asks for, its blocks in file
        // order. A block with an empty name is never edited.
        std::unordered_map<std::string_view, std::vector<std::size_t>> blocks_named;
        for (const structure_edit& edit : table.structure_edits) {
            if (!edit.name.empty()) blocks_named.try_emplace(edit.name);
        }
        if (!blocks_named.empty()) {
            for (const std::size_t block : blocks) {
                const auto found =
                    blocks_named.find(read_text(image, block + structure_record_layout::name));
                if (found != blocks_named.end()) found->second.push_back(block);
            }
        }

        for (const structure_edit& edit : table.structure_edits) {
            if (edit.name.empty()) continue;
            member_targets targets{edit};
            for (const std::size_t block : blocks_named.at(edit.name)) {
                if (!edit.description.empty()) {
                    editor.set_text(block + structure_record_layout::description, edit.description);
                }
                editor.set(block + structure_record_layout::structure_flag, edit.structure_flag);
                edit_members(editor, block, edit, targets, dots);
                dots.poll();
            }
        }
        dots.finish();
        return std::nullopt;
    });
}

}  // namespace marlet
