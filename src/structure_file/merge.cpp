#include "structure_file/merge.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "messages.h"
#include "structure_file/name_chains.h"

namespace marlet {

namespace {

namespace member = member_record_layout;

// Writes fields into the image and notes, before it changes, where a byte will change.
class image_editor {
public:
    image_editor(image_bytes image, changed_pages& changed) : image_{image}, changed_{changed} {}

    image_bytes image() const { return image_; }

    void set(std::size_t offset, std::uint8_t value) {
        if (image_[offset] == value) return;
        changed_.note(offset, 1);
        image_[offset] = value;
    }

    void set_text(std::size_t offset, std::string_view text) {
        const auto slot = image_.subspan(offset, text_slot_size);
        const std::size_t length = std::min(text.size(), max_text_length);
        if (slot[length] == 0 && std::memcmp(slot.data(), text.data(), length) == 0) return;
        changed_.note(offset, length + 1);
        write_text(image_, offset, text);
    }

private:
    image_bytes image_;
    changed_pages& changed_;
};

// The six field groups, in their fixed order; each writes only its own fields. Returns the
// number of groups applied, one progress dot each.
std::size_t apply_member_edit(image_editor& image, std::size_t record, const edit_table& table,
                              const member_edit& edit) {
    std::size_t groups = 0;
    if (edit.has(format_given)) {
        if (uses_max_length(edit.display_format)) {
            image.set(record + member::max_length, edit.max_length);
        }
        image.set(record + member::display_format, edit.display_format);
        ++groups;
    }
    if (edit.has(display_given)) {
        image.set(record + member::display, edit.display);
        ++groups;
    }
    if (edit.has(kind_given)) {
        if (edit.member_kind == member_kind::reference) {
            image.set(record + member::struct_ref, edit.struct_ref);
            image.set_text(record + member::struct_name, table.text_of(edit, struct_name_text));
        }
        image.set(record + member::member_kind, edit.member_kind);
        ++groups;
    }
    if (edit.has(linked_given)) {
        image.set(record + member::linked, edit.linked);
        ++groups;
    }
    if (edit.has(description_given)) {
        image.set_text(record + member::description, table.text_of(edit, description_text));
        ++groups;
    }
    if (edit.has(child_given)) {
        image.set(record + member::child, edit.child);
        ++groups;
    }
    return groups;
}

// The first member of each name in a block, found by a small open-addressing table keyed on a
// name's length and its first and last eight bytes: one multiply and, almost always, one
// comparison of those keys per lookup, whatever the block's width. A name of up to 16 bytes is
// wholly in its keys; only a longer one has its middle compared. The table holds member numbers
// alone, and each member's first eight bytes beside it, so that a wide block's table stays small.
class member_index {
public:
    static constexpr std::uint32_t none = UINT32_MAX;

    void build(const std::vector<std::string_view>& names) {
        names_ = &names;
        std::size_t capacity = 8;
        while (capacity < names.size() * 2)
            capacity *= 2;
        slots_.assign(capacity, none);
        heads_.resize(names.size());
        mask_ = capacity - 1;
        shift_ = 64 - std::countr_zero(capacity);
        for (std::size_t j = 0; j < names.size(); ++j) {
            const key named = key_of(names[j]);
            heads_[j] = named.head;
            std::size_t at = spread(named);
            while (slots_[at] != none && !same(slots_[at], named, names[j]))
                at = (at + 1) & mask_;
            if (slots_[at] == none) slots_[at] = static_cast<std::uint32_t>(j);
        }
    }

    // The first member of this name, or none.
    std::uint32_t find(std::string_view name) const {
        const key named = key_of(name);
        for (std::size_t at = spread(named); slots_[at] != none; at = (at + 1) & mask_) {
            if (same(slots_[at], named, name)) return slots_[at];
        }
        return none;
    }

private:
    struct key {
        std::uint64_t head = 0;
        std::uint64_t tail = 0;
        std::size_t size = 0;
    };

    // Up to eight bytes as one number, in memory order: the hash never leaves the process.
    static std::uint64_t word(const char* bytes, std::size_t count) {
        std::uint64_t value = 0;
        if (count >= 8) {
            std::memcpy(&value, bytes, 8);
            return value;
        }
        for (std::size_t i = 0; i < count; ++i)
            value |= std::uint64_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
        return value;
    }

    static std::uint64_t tail_of(std::string_view name) {
        return name.size() > 8 ? word(name.data() + name.size() - 8, 8) : 0;
    }

    static key key_of(std::string_view name) {
        return {word(name.data(), name.size()), tail_of(name), name.size()};
    }

    bool same(std::uint32_t member, const key& named, std::string_view name) const {
        const std::string_view held = (*names_)[member];
        if (held.size() != named.size || heads_[member] != named.head ||
            tail_of(held) != named.tail) {
            return false;
        }
        return name.size() <= 16 ||
               std::memcmp(held.data() + 8, name.data() + 8, name.size() - 16) == 0;
    }

    // The slot is taken from the product's high bits, which every bit of the key reaches; a
    // name's last byte is in the high bits of its head or its tail.
    std::size_t spread(const key& named) const {
        const std::uint64_t mixed =
            (named.head ^ (named.tail * 0xC2B2AE3D27D4EB4Full) ^ named.size) *
            0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(mixed >> shift_);
    }

    const std::vector<std::string_view>* names_ = nullptr;
    std::vector<std::uint32_t> slots_;
    std::vector<std::uint64_t> heads_;  // of each member, by its number
    std::size_t mask_ = 0;
    int shift_ = 64;
};

// Where the member edits of one structure edit land in a block: for each, the first member of
// its name. Blocks of one name mostly have the same members, so the answer for the last block is
// kept while the member names are the same.
class member_targets {
public:
    explicit member_targets(const edit_table& table) : table_{table} {}

    // The targets are now for `edit`; the memory of the last one's is used again.
    void start(const structure_edit& edit) {
        edit_ = &edit;
        known_ = false;
    }

    // For each member edit, in order, the index of its member in `block`, or member_index::none.
    const std::vector<std::uint32_t>& in_block(const_image_bytes image, std::size_t block) {
        const auto members = static_cast<std::size_t>(block_member_count(image, block));
        names_of_block_.clear();
        for (std::size_t j = 0; j < members; ++j)
            names_of_block_.push_back(read_text(image, member_offset(block, j) + member::name));
        if (!known_ || names_of_block_ != names_) {
            std::swap(names_of_block_, names_);
            index_.build(names_);
            const auto edits = table_.members_of(*edit_);
            targets_.resize(edits.size());
            for (std::size_t k = 0; k < edits.size(); ++k)
                targets_[k] = index_.find(table_.text_of(edits[k], name_text));
            known_ = true;
        }
        return targets_;
    }

private:
    const edit_table& table_;
    const structure_edit* edit_ = nullptr;
    bool known_ = false;
    member_index index_;
    std::vector<std::string_view> names_;  // of the block the targets are for
    std::vector<std::string_view> names_of_block_;
    std::vector<std::uint32_t> targets_;
};

// Member names are never written, so they can be read from the image that is being edited.
std::size_t edit_members(image_editor& image, std::size_t block, const edit_table& table,
                         const structure_edit& edit, member_targets& targets) {
    const auto edits = table.members_of(edit);
    if (edits.empty() || block_member_count(image.image(), block) == 0) return 0;
    const auto& target = targets.in_block(image.image(), block);
    std::size_t groups = 0;
    for (std::size_t k = 0; k < edits.size(); ++k) {
        if (target[k] != member_index::none) {
            groups += apply_member_edit(image, member_offset(block, target[k]), table, edits[k]);
        }
    }
    return groups;
}

// The blocks of every name the table edits, in file order, adjacent ones as one range.
void tell_ranges_ahead(image_bytes image, const std::vector<std::size_t>& blocks,
                       const edit_table& table, const name_chains& blocks_named,
                       const write_ahead& ahead) {
    std::vector<bool> edited(blocks.size());
    for (const structure_edit& edit : table.structure_edits) {
        if (edit.name.size == 0) continue;
        for (name_chains::block_number i = blocks_named.of(table[edit.name]).first;
             i != name_chains::none && !edited[i]; i = blocks_named.next(i))
            edited[i] = true;
    }
    const auto end_of = [&](std::size_t i) {
        return i + 1 < blocks.size() ? blocks[i + 1] : image.size();
    };
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (!edited[i]) continue;
        const std::size_t begin = blocks[i];
        while (i + 1 < blocks.size() && edited[i + 1])
            ++i;
        ahead(begin, end_of(i) - begin);
    }
}

}  // namespace

std::optional<failure> apply_edits(image_bytes image, const std::vector<std::size_t>& blocks,
                                   const edit_table& table, changed_pages& changed,
                                   std::size_t& groups, const write_ahead& ahead,
                                   const meanwhile& pause) {
    image_editor editor{image, changed};
    // One pass over the blocks chains, for every name the table asks for, its blocks in file
    // order. A block with an empty name is never edited.
    name_chains blocks_named;
    for (const structure_edit& edit : table.structure_edits) {
        if (edit.name.size != 0) blocks_named.want(table[edit.name]);
    }
    if (!blocks_named.empty()) {
        blocks_named.walk(blocks.size(), [&](name_chains::block_number i) {
            if (pause && i % blocks_between_pauses == 0) pause();
            return std::optional{read_text(image, blocks[i] + structure_record_layout::name)};
        });
    }
    if (ahead) tell_ranges_ahead(image, blocks, table, blocks_named, ahead);

    member_targets targets{table};
    std::size_t edited = 0;
    for (const structure_edit& edit : table.structure_edits) {
        if (edit.name.size == 0) continue;
        targets.start(edit);
        const std::string_view description = table[edit.description];
        for (name_chains::block_number i = blocks_named.of(table[edit.name]).first;
             i != name_chains::none; i = blocks_named.next(i)) {
            if (pause && ++edited % blocks_between_pauses == 0) pause();
            const std::size_t block = blocks[i];
            if (!description.empty()) {
                editor.set_text(block + structure_record_layout::description, description);
            }
            editor.set(block + structure_record_layout::structure_flag, edit.structure_flag);
            groups += edit_members(editor, block, table, edit, targets);
        }
    }
    return std::nullopt;
}

}  // namespace marlet
