#include "structure_file/merge.h"

#include <algorithm>
#include <chrono>
#include <unordered_map>

namespace marlet {

namespace {

namespace member = member_record_layout;
using clock = std::chrono::steady_clock;

// Progress dots show at once, but a burst of them costs one flush per 50 ms rather than one per
// dot: a dot that comes sooner after the last flush waits, and the merge flushes it as soon as the
// 50 ms are up or it ends.
constexpr auto flush_interval = std::chrono::milliseconds(50);

struct progress {
    std::FILE* out = nullptr;
    clock::time_point last_flush{};
    bool pending = false;
    std::size_t polls = 0;
    std::size_t dots = 0;
};

void flush(progress& p, clock::time_point now) {
    std::fflush(p.out);
    p.last_flush = now;
    p.pending = false;
    p.polls = 0;
}

// Called as the merge goes on. While a dot waits, the clock is read on its first call and then on
// every 32nd: calls come microseconds apart, so the dot is not held much past its 50 ms, and the
// first dot after a quiet spell shows at once.
void settle(progress& p) {
    if (!p.pending || p.polls++ % 32 != 0) return;
    const auto now = clock::now();
    if (now - p.last_flush >= flush_interval) flush(p, now);
}

// The dots of the field groups applied in one block, in one write.
void print_dots(progress& p, std::size_t count) {
    if (count == 0) return;
    p.dots += count;
    if (p.out == nullptr) return;
    static constexpr std::string_view row =
        "................................................................";
    for (std::size_t left = count; left > 0;) {
        const std::size_t now = std::min(left, row.size());
        std::fwrite(row.data(), 1, now, p.out);
        left -= now;
    }
    p.pending = true;
    settle(p);
}

// The six field groups, in their fixed order; each writes only its own fields. Returns the
// number of groups applied, one progress dot each.
std::size_t apply_member_edit(image_bytes image, std::size_t record, const member_edit& edit) {
    std::size_t groups = 0;
    if (edit.format_given) {
        if (edit.display_format == 2 || edit.display_format == 3) {
            image[record + member::max_length] = edit.max_length;
        }
        image[record + member::display_format] = edit.display_format;
        ++groups;
    }
    if (edit.display_given) {
        image[record + member::display] = edit.display;
        ++groups;
    }
    if (edit.kind_given) {
        if (edit.member_kind == 4) {
            image[record + member::struct_ref] = edit.struct_ref;
            write_text(image, record + member::struct_name, edit.struct_name);
        }
        image[record + member::member_kind] = edit.member_kind;
        ++groups;
    }
    if (edit.linked_given) {
        image[record + member::linked] = edit.linked;
        ++groups;
    }
    if (edit.description_given) {
        write_text(image, record + member::description, edit.description);
        ++groups;
    }
    if (edit.child_given) {
        image[record + member::child] = edit.child;
        ++groups;
    }
    return groups;
}

// Below this many member records a block's names are scanned; from it on, looked up by hash.
constexpr std::size_t indexed_block_size = 32;
constexpr std::size_t no_member = static_cast<std::size_t>(-1);

// Where each member edit of a structure edit goes in a block: the first member of its name.
// Blocks of one name mostly have the same members, so the answer for the last block is kept and
// used again while the member names are the same.
struct member_targets {
    std::vector<std::string_view> names;      // of the last block
    std::vector<std::size_t> member_of_edit;  // no_member where no member has the name
};

void find_targets(const structure_edit& edit, member_targets& targets) {
    const auto& names = targets.names;
    targets.member_of_edit.assign(edit.member_edits.size(), no_member);
    auto target = targets.member_of_edit.begin();
    if (names.size() < indexed_block_size) {
        for (const member_edit& change : edit.member_edits) {
            const auto found = std::find(names.begin(), names.end(), change.name);
            if (found != names.end()) *target = static_cast<std::size_t>(found - names.begin());
            ++target;
        }
        return;
    }
    std::unordered_map<std::string_view, std::size_t> first_of;
    first_of.reserve(names.size());
    for (std::size_t j = 0; j < names.size(); ++j)
        first_of.emplace(names[j], j);
    for (const member_edit& change : edit.member_edits) {
        const auto found = first_of.find(change.name);
        if (found != first_of.end()) *target = found->second;
        ++target;
    }
}

// Member names are never written, so they can be read from the image that is being edited.
void edit_members(image_bytes image, std::size_t block, const structure_edit& edit,
                  member_targets& targets, std::vector<std::string_view>& names, progress& out) {
    const auto members = static_cast<std::size_t>(block_member_count(image, block));
    if (members == 0 || edit.member_edits.empty()) return;
    names.clear();
    for (std::size_t j = 0; j < members; ++j) {
        names.push_back(read_text(image, member_offset(block, j) + member::name));
    }
    if (names != targets.names || targets.member_of_edit.empty()) {
        std::swap(names, targets.names);
        find_targets(edit, targets);
    }
    std::size_t groups = 0;
    for (std::size_t k = 0; k < edit.member_edits.size(); ++k) {
        const std::size_t j = targets.member_of_edit[k];
        if (j != no_member) {
            groups += apply_member_edit(image, member_offset(block, j), edit.member_edits[k]);
        }
    }
    print_dots(out, groups);
}

}  // namespace

std::size_t apply_edits(image_bytes image, const std::vector<std::size_t>& blocks,
                        const edit_table& table, std::FILE* out) {
    progress dots{.out = out};
    if (table.structure_edits.empty()) return 0;
    std::vector<std::string_view> names;
    member_targets targets;

    // One pass over the blocks finds, for every name the table asks for, its blocks in file
    // order. A block with an empty name is never edited.
    std::unordered_map<std::string_view, std::vector<std::size_t>> blocks_named;
    for (const structure_edit& edit : table.structure_edits) {
        if (!edit.name.empty()) blocks_named.try_emplace(edit.name);
    }
    for (const std::size_t block : blocks) {
        const auto found =
            blocks_named.find(read_text(image, block + structure_record_layout::name));
        if (found != blocks_named.end()) found->second.push_back(block);
    }

    for (const structure_edit& edit : table.structure_edits) {
        if (edit.name.empty()) continue;
        targets.member_of_edit.clear();
        for (const std::size_t block : blocks_named.at(edit.name)) {
            if (!edit.description.empty()) {
                write_text(image, block + structure_record_layout::description, edit.description);
            }
            image[block + structure_record_layout::structure_flag] = edit.structure_flag;
            edit_members(image, block, edit, targets, names, dots);
            settle(dots);
        }
    }
    if (dots.pending) flush(dots, clock::now());
    return dots.dots;
}

}  // namespace marlet
