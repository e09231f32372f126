// The diff of two structure files: same_bytes and same_reserved compare raw blocks, so that
// only blocks that differ are decoded; differ says each field, name or count that differs;
// diff_walk walks both files' blocks position by position, keeps those that differ, labels them
// (Name[k] where a name repeats, repeated_name_label) and has differ tell them, then the trailing
// bytes; bytes_of serves an image in memory as a file to walk.

#include "list/diff.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "list/append.h"
#include "list/json.h"
#include "list/listing.h"

namespace marlet {

namespace {

namespace structure = structure_record_layout;
namespace member = member_record_layout;

// Neither range is checked against its image: the caller must know that `length` bytes lie behind
// both offsets. A zero length compares equal.
bool same_bytes(const_image_bytes a, std::size_t a_at, const_image_bytes b, std::size_t b_at,
                std::size_t length) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(a_at),
                      a.begin() + static_cast<std::ptrdiff_t>(a_at + length),
                      b.begin() + static_cast<std::ptrdiff_t>(b_at));
}

// A record's place in whatever bytes hold it. The walk hands over one block copied out of its
// file, so `at` is then 0 and the members' offsets count from the block's start.
struct side {
    const_image_bytes image;
    std::size_t at;  // the record's offset
};

// `field` is an offset inside the record, not in the image, so one constant serves both sides even
// where their records start at different offsets.
bool same_reserved(side a, side b, std::size_t field, std::size_t size) {
    return same_bytes(a.image, a.at + field, b.image, b.at + field, size);
}

// Turns pairs of records into entries of `found`, in the order of the calls. The place an entry
// names is not passed to say: it is kept in structure_ and member_, so these must be right before
// anything is reported, or the entry would carry the place of the one before.
class differ {
public:
    std::vector<difference> found;

    // Has to come before the blocks are told: it leaves structure_ as it finds it, and only while
    // that is still empty do the entries count as the header's.
    void header(const_image_bytes a, const_image_bytes b) {
        const file_header old_header = read_file_header(a);
        const file_header new_header = read_file_header(b);
        if (old_header.structure_count != new_header.structure_count) {
            say("header: structure count " + std::to_string(old_header.structure_count) + " -> " +
                    std::to_string(new_header.structure_count),
                "structure count", std::to_string(old_header.structure_count),
                std::to_string(new_header.structure_count));
        }
        if (old_header.typedef_count != new_header.typedef_count) {
            say("header: typedef count " + std::to_string(old_header.typedef_count) + " -> " +
                    std::to_string(new_header.typedef_count),
                "typedef count", std::to_string(old_header.typedef_count),
                std::to_string(new_header.typedef_count));
        }
        if (!same_bytes(a, file_header_layout::reserved, b, file_header_layout::reserved,
                        file_header_layout::reserved_size)) {
            say("header: reserved words differ", "reserved words");
        }
    }

    // Tells one pair of blocks at the same position. All lines but the rename use the new file's
    // label; `index` counts from 0 and is shown from 1, so index 4 reads "structure 5".
    void structures(side a, side b, const std::string& old_label, const std::string& label,
                    std::size_t index) {
        const structure_record s = read_structure_record(a.image, a.at);
        const structure_record t = read_structure_record(b.image, b.at);
        structure_ = label;
        // The last member of the block told before may still be set, and a structure's own
        // differences must name none.
        member_.reset();
        // The raw names are compared, not the labels: a structure whose label goes from Rectangle
        // to Rectangle[1] because a second one was added keeps its name, and is not said to be
        // renamed.
        if (s.name != t.name) {
            say("structure " + std::to_string(index + 1) + ": renamed " + old_label + " -> " +
                    label,
                "renamed", std::string{s.name}, std::string{t.name});
        }
        if (s.structure_flag != t.structure_flag) {
            say(label + ": flag " + std::to_string(s.structure_flag) + " -> " +
                    std::to_string(t.structure_flag),
                "flag", std::to_string(s.structure_flag), std::to_string(t.structure_flag));
        }
        text(label + ": description", "description", a, b, structure::description);
        if (!same_reserved(a, b, structure::reserved_after_description,
                           structure::reserved_after_description_size) ||
            !same_reserved(a, b, structure::reserved_after_flag,
                           structure::reserved_after_flag_size)) {
            say(label + ": reserved bytes differ", "reserved bytes");
        }
        if (s.member_count != t.member_count) {
            say(label + ": member count " + std::to_string(s.member_count) + " -> " +
                    std::to_string(t.member_count),
                "member count", std::to_string(s.member_count), std::to_string(t.member_count));
        }
        const auto old_count = static_cast<std::size_t>(s.member_count);
        const auto new_count = static_cast<std::size_t>(t.member_count);
        // Members are paired by position, not by name. With 3 old and 5 new ones, positions 0 to 2
        // are compared, and 3 and 4 are said to be added. A member taken out of the middle
        // therefore shows as changes to those after it and a removal at the end.
        for (std::size_t j = 0; j < std::max(old_count, new_count); ++j) {
            if (j >= new_count) {
                const std::string_view gone =
                    read_member_record(a.image, member_offset(a.at, j)).name;
                // Only the old file has this position, so the entry carries the old member's name;
                // where both files have it, members() sets the new one.
                member_ = std::string{gone};
                say(label + "." + shown_name(gone) + " removed", "removed");
            } else if (j >= old_count) {
                const std::string_view added =
                    read_member_record(b.image, member_offset(b.at, j)).name;
                member_ = std::string{added};
                say(label + "." + shown_name(added) + " added", "added");
            } else {
                members({a.image, member_offset(a.at, j)}, {b.image, member_offset(b.at, j)}, label,
                        j);
            }
        }
    }

    // `same` is needed besides the sizes: 8 bytes changed in place give the line "8 -> 8 bytes".
    // The blocks have been told by now, so the place of the last one is cleared first.
    void trailing(std::uint64_t old_size, std::uint64_t new_size, bool same) {
        if (old_size != new_size || !same) {
            structure_.clear();
            member_.reset();
            say("trailing bytes differ (" + std::to_string(old_size) + " -> " +
                    std::to_string(new_size) + " bytes)",
                "trailing bytes", std::to_string(old_size), std::to_string(new_size));
        }
    }

    // Sets the place for a block that only one file has, where structures() is not called and say
    // is used directly.
    void at_structure(std::string label) {
        structure_ = std::move(label);
        member_.reset();
    }

    void say(std::string line, std::string field, std::optional<std::string> old_value = {},
             std::optional<std::string> new_value = {}) {
        // The place is copied, as later entries may need it again, while the other parts are moved
        // in. Their order is that of the fields of `difference`. Values not given stay unset and
        // become null in the JSON.
        found.push_back({structure_, member_, std::move(field), std::move(old_value),
                         std::move(new_value), std::move(line)});
    }

private:
    void members(side a, side b, const std::string& structure_label, std::size_t index) {
        // This takes in the reserved bytes and the rest of each text slot too, so a record passed
        // over here has nothing left to tell.
        if (same_bytes(a.image, a.at, b.image, b.at, member::size)) return;
        const member_record m = read_member_record(a.image, a.at);
        const member_record n = read_member_record(b.image, b.at);
        const std::string label = structure_label + "." + shown_name(n.name);
        // The new name stands even on the rename entry, where the old one is found in old_value.
        member_ = std::string{n.name};
        if (m.name != n.name) {
            say(structure_label + ": member " + std::to_string(index + 1) + " renamed " +
                    shown_name(m.name) + " -> " + shown_name(n.name),
                "renamed", std::string{m.name}, std::string{n.name});
        }
        // Code and length make one difference, as they are shown as one text: where only the
        // length of an ascii member goes from 16 to 20, the single entry reads "ascii/16 ->
        // ascii/20".
        if (m.display_format != n.display_format || m.max_length != n.max_length) {
            const std::string from = format_with_length(m.display_format, m.max_length);
            const std::string to = format_with_length(n.display_format, n.max_length);
            say(label + ": format " + from + " -> " + to, "format", from, to);
        }
        value(label + ": display", "display", m.display, n.display);
        if (m.member_kind != n.member_kind) {
            say(label + ": kind " + kind_shown(m.member_kind) + " -> " + kind_shown(n.member_kind),
                "kind", kind_shown(m.member_kind), kind_shown(n.member_kind));
        }
        text(label + ": refers to", "refers to", a, b, member::struct_name);
        value(label + ": struct_ref", "struct_ref", m.struct_ref, n.struct_ref);
        value(label + ": linked", "linked", m.linked, n.linked);
        text(label + ": description", "description", a, b, member::description);
        value(label + ": child", "child", m.child, n.child);
        if (!same_reserved(a, b, member::reserved_after_description,
                           member::reserved_after_description_size) ||
            !same_reserved(a, b, member::reserved_after_length,
                           member::reserved_after_length_size)) {
            say(label + ": reserved bytes differ", "reserved bytes");
        }
    }

    // For fields of one byte. std::to_string takes the byte as an int, so 65 is shown as "65" and
    // not as a letter.
    void value(const std::string& what, const char* field, std::uint8_t old_value,
               std::uint8_t new_value) {
        if (old_value != new_value) {
            say(what + " " + std::to_string(old_value) + " -> " + std::to_string(new_value), field,
                std::to_string(old_value), std::to_string(new_value));
        }
    }

    std::string structure_;
    std::optional<std::string> member_;

    // A text field: its text, and then whatever its slot holds after the text's NUL.
    void text(const std::string& what, const char* name, side a, side b, std::size_t field) {
        const std::string_view old_text = read_text(a.image, a.at + field);
        const std::string_view new_text = read_text(b.image, b.at + field);
        if (old_text != new_text) {
            say(what + " " + quoted(old_text) + " -> " + quoted(new_text), name,
                std::string{old_text}, std::string{new_text});
        } else if (!same_bytes(a.image, a.at + field, b.image, b.at + field, text_slot_size)) {
            // Reached only where the texts are equal, so a slot gives one entry at most. The field
            // is then named "description slot", for example, and has no old or new value, since no
            // visible text changed.
            say(what + ": the bytes after the text differ", std::string{name} + " slot");
        }
    }
};

}  // namespace

// A code without a name is shown as its number: if 99 had none, a length of 16 would give "99/16".
void append_format_with_length(staged_output& out, std::uint8_t format, std::uint8_t max_length) {
    if (const std::string_view name = display_format_name(format); name.empty()) {
        out.number(format);
    } else {
        out.put(name);
    }
    out.put('/');
    out.number(max_length);
}

// Falls back to the number as the format does, so a kind without a name still shows which value it
// holds.
void append_kind_shown(staged_output& out, std::uint8_t kind) {
    if (const std::string_view name = member_kind_name(kind); name.empty()) {
        out.number(kind);
    } else {
        out.put(name);
    }
}

std::string format_with_length(std::uint8_t format, std::uint8_t max_length) {
    std::string shown;
    {
        // The inner block matters: the staged text gets into `shown` when `out` is destroyed, and
        // that has to happen before the return takes the string, which could otherwise be returned
        // empty.
        staged_output out{shown};
        append_format_with_length(out, format, max_length);
    }
    return shown;
}

std::string kind_shown(std::uint8_t kind) {
    std::string shown;
    {
        // As in format_with_length, `out` must be gone before `shown` is returned.
        staged_output out{shown};
        append_kind_shown(out, kind);
    }
    return shown;
}

std::vector<std::string> diff_images(const_image_bytes old_image, const image_check& old_check,
                                     const_image_bytes new_image, const image_check& new_check) {
    std::vector<std::string> lines;
    // The vector is a temporary that lives as long as the loop, so its texts can be moved out
    // rather than copied.
    for (difference& d : differences(old_image, old_check, new_image, new_check))
        lines.push_back(std::move(d.text));
    return lines;
}

// No differences give "[]" on one line. Otherwise each has a line of its own, indented by four
// spaces, and the closing bracket is indented by two.
std::string differences_json(const std::vector<difference>& found) {
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? json_text(*text) : std::string{"null"};
    };
    std::string out = "[";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const difference& d = found[i];
        out += i == 0 ? "\n" : ",\n";
        // An empty structure stands for no structure and becomes null. A member is null only where
        // it is unset: one whose name is empty still goes through json_text, so the two cases stay
        // apart.
        out += "    {\"structure\": " +
               (d.structure.empty() ? std::string{"null"} : json_text(d.structure)) +
               ", \"member\": " + optional(d.member) + ", \"field\": " + json_text(d.field) +
               ", \"old\": " + optional(d.old_value) + ", \"new\": " + optional(d.new_value) +
               ", \"text\": " + json_text(d.text) + "}";
    }
    return out + (found.empty() ? "]" : "\n  ]");
}

namespace {

// A block runs up to the start of the next one, and the last up to check.end. With blocks at 100
// and 400 and an end of 900, they are 300 and 500 bytes long. `i` must be the index of a block.
std::size_t block_end(const image_check& check, std::size_t i) {
    return i + 1 < check.blocks.size() ? check.blocks[i + 1] : check.end;
}

// The walk of two files for differences, in three parts: the blocks that differ are kept (a
// block the same byte for byte needs no word), then labelled (a label needs the count of the
// block's name in its file and how many came before it, so each file is walked again for the
// names of the kept blocks alone), then told in file order, before the trailing bytes. A file
// cut short under the walk gives fewer bytes than asked for: the walk ends there, and the
// file's reader tells the caller.
class diff_walk {
public:
    // Only references are kept, so both files must outlive the walk.
    diff_walk(const file_bytes& old_file, const file_bytes& new_file)
        : old_file_{old_file}, new_file_{new_file} {}

    // The order of the steps is fixed: counting needs the kept blocks, names_as_old copies the old
    // file's counts and so comes after them, and telling needs the counts of both sides. The
    // result is moved out of said_, so an object is good for one run.
    std::vector<difference> run() {
        const const_image_bytes old_header = whole(old_file_, 0, file_header_layout::size);
        const const_image_bytes new_header = whole(new_file_, 0, file_header_layout::size);
        if (cut_) return {};
        said_.header(old_header, new_header);
        keep_blocks_that_differ();
        if (!cut_) count_names(old_file_, &kept_block::old_side);
        if (!cut_ && !names_as_old()) count_names(new_file_, &kept_block::new_side);
        // What the header gave is still returned, but no block is told, as the counts its label
        // needs may be incomplete.
        if (cut_) return std::move(said_.found);
        tell_kept_blocks();
        compare_trailing_bytes();
        return std::move(said_.found);
    }

private:
    // A block as one file holds it, where it does.
    struct kept_side {
        bool here = false;
        // A copy, since a span from the file holds only until that file is next asked, and the
        // block is told much later.
        std::vector<std::uint8_t> bytes;
        // count_names keys its map by views of these strings, so kept_ must not grow or be
        // reordered while it runs.
        std::string name;
        int count = 0;  // blocks of its name in its file
        int seen = 0;   // of those, this one's ordinal
    };
    struct kept_block {
        std::size_t index;
        kept_side old_side;
        kept_side new_side;
    };
    using side_of = kept_side kept_block::*;

    // Where the file gives fewer bytes than asked for, cut_ is set and the span is empty. Callers
    // look at cut_ before they read from it.
    const_image_bytes whole(const file_bytes& file, std::uint64_t offset, std::size_t length) {
        const const_image_bytes bytes = file.bytes(offset, length);
        if (bytes.size() == length) return bytes;
        cut_ = true;
        return {};
    }

    const_image_bytes block(const file_bytes& file, std::size_t i) {
        // A position past the file's last block is not a cut: cut_ stays as it is, and the block
        // simply counts as absent on this side.
        if (i >= file.check.blocks.size()) return {};
        return whole(file, file.check.blocks[i], block_end(file.check, i) - file.check.blocks[i]);
    }

    // Only for a position the file has. `count` and `seen` stay 0 until count_names or
    // names_as_old fills them.
    static kept_side keep(const_image_bytes block) {
        return {
            true, {block.begin(), block.end()}, std::string{read_structure_record(block, 0).name}};
    }

    void keep_blocks_that_differ() {
        const std::size_t old_count = old_file_.check.blocks.size();
        const std::size_t new_count = new_file_.check.blocks.size();
        // Goes on to the end of the longer file; past the end of the shorter one, blocks are kept
        // with one side only.
        for (std::size_t i = 0; i < std::max(old_count, new_count); ++i) {
            const const_image_bytes old_block = block(old_file_, i);
            const const_image_bytes new_block = block(new_file_, i);
            if (cut_) return;
            // The same bytes need no comparing.
            if (i < old_count && i < new_count && old_block.size() == new_block.size() &&
                (old_block.data() == new_block.data() ||
                 std::equal(old_block.begin(), old_block.end(), new_block.begin()))) {
                // In merge_differences both sides are views of one image wherever no page changed,
                // so equal pointers settle the matter without a byte being read.
                continue;
            }
            kept_block kept{i, {}, {}};
            if (i < old_count) kept.old_side = keep(old_block);
            if (i < new_count) kept.new_side = keep(new_block);
            // Kept in rising order of index, which count_names relies on.
            kept_.push_back(std::move(kept));
        }
    }

    // Gives each kept block of `file` the count of its name and its ordinal among them. Every
    // block's name is looked up, so by hash: the kept names are the few a run changed.
    void count_names(const file_bytes& file, side_of side) {
        std::unordered_map<std::string_view, int> count;
        for (const kept_block& kept : kept_) {
            // A name that several kept blocks share gets one entry, and their ordinals come from
            // the same counter.
            if ((kept.*side).here) count.try_emplace((kept.*side).name, 0);
        }
        auto next = kept_.begin();
        // With no name to look for, as on the old side when blocks were only added, the file is
        // not read at all.
        for (std::size_t i = 0; i < file.check.blocks.size() && !count.empty(); ++i) {
            // Only the structure's own record is asked for, not its members, as the name is all
            // that is needed.
            const const_image_bytes record = whole(file, file.check.blocks[i], structure::size);
            if (cut_) return;
            const auto found = count.find(read_text(record, structure::name));
            if (found == count.end()) continue;
            ++found->second;
            // `next` moves only at blocks with a wanted name, so it may lag behind. With kept
            // blocks 2 (A) and 7 (B) and another A at 4, it steps from 2 to 7 at block 4; 7 is not
            // 4, so that A is counted without an ordinal being stored, and B gets its 1 at block
            // 7.
            while (next != kept_.end() && next->index < i)
                ++next;
            if (next != kept_.end() && next->index == i) ((*next).*side).seen = found->second;
        }
        // A count is final only once the whole file has been walked, so it cannot be stored along
        // with the ordinals.
        for (kept_block& kept : kept_) {
            if ((kept.*side).here) (kept.*side).count = count.at((kept.*side).name);
        }
    }

    // Where the files have as many blocks and every kept block keeps its name, the new file's
    // names are the old one's in the same order (the other blocks are the same bytes): its
    // counts are the old file's, and it need not be walked again. So it is after a merge.
    bool names_as_old() {
        if (old_file_.check.blocks.size() != new_file_.check.blocks.size()) return false;
        for (const kept_block& kept : kept_) {
            if (!kept.old_side.here || !kept.new_side.here ||
                kept.old_side.name != kept.new_side.name) {
                return false;
            }
        }
        // Filled in only after every kept block has passed, so a false result leaves the new sides
        // untouched for count_names.
        for (kept_block& kept : kept_) {
            kept.new_side.count = kept.old_side.count;
            kept.new_side.seen = kept.old_side.seen;
        }
        return true;
    }

    void tell_kept_blocks() {
        const auto shown = [](const kept_side& side) {
            return repeated_name_label(side.name, side.count, side.seen);
        };
        for (const kept_block& kept : kept_) {
            const std::string position = "structure " + std::to_string(kept.index + 1);
            if (!kept.new_side.here) {
                // say adds the current place to the entry, so the place is set first. The label is
                // the old file's, the only one this block has.
                said_.at_structure(shown(kept.old_side));
                said_.say(position + " removed: " + shown(kept.old_side), "removed");
            } else if (!kept.old_side.here) {
                said_.at_structure(shown(kept.new_side));
                said_.say(position + " added: " + shown(kept.new_side), "added");
            } else {
                // The views are of the kept copies, each starting at offset 0, and are used only
                // during the call.
                said_.structures({kept.old_side.bytes, 0}, {kept.new_side.bytes, 0},
                                 shown(kept.old_side), shown(kept.new_side), kept.index);
            }
        }
    }

    // The trailing bytes, compared a piece at a time.
    void compare_trailing_bytes() {
        // The subtraction is unsigned, so a file's size must not be below its check.end.
        const std::uint64_t old_trailing = old_file_.size - old_file_.check.end;
        const std::uint64_t new_trailing = new_file_.size - new_file_.check.end;
        // Different lengths settle it at once, and the loop then reads nothing.
        bool same = old_trailing == new_trailing;
        // Limits how much a reader has to hold at a time: 2.5 MiB are compared as 1, 1 and 0.5
        // MiB.
        constexpr std::size_t piece = 1 << 20;
        for (std::uint64_t done = 0; same && done < old_trailing; done += piece) {
            const auto length =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece, old_trailing - done));
            const const_image_bytes a = old_file_.bytes(old_file_.check.end + done, length);
            const const_image_bytes b = new_file_.bytes(new_file_.check.end + done, length);
            // The sizes are tested before std::equal, which would otherwise run past the end of a
            // shorter `b`. A piece that comes short counts as a difference and ends the loop.
            same = a.size() == length && b.size() == length &&
                   std::equal(a.begin(), a.end(), b.begin());
        }
        said_.trailing(old_trailing, new_trailing, same);
    }

    const file_bytes& old_file_;
    const file_bytes& new_file_;
    differ said_;
    std::vector<kept_block> kept_;
    bool cut_ = false;
};

}  // namespace

std::vector<difference> differences(const file_bytes& old_file, const file_bytes& new_file) {
    return diff_walk{old_file, new_file}.run();
}

namespace {

file_bytes bytes_of(const_image_bytes image, const image_check& check) {
    // The span is captured, not the bytes behind it, so the image must outlive the file_bytes made
    // here.
    return {image.size(),
            [image](std::uint64_t offset, std::size_t length) {
                return image.subspan(static_cast<std::size_t>(offset), length);
            },
            check};
}

}  // namespace

// Walks the image once to find its blocks; the overload above takes a walk the caller already has.
file_bytes bytes_of(const_image_bytes image) {
    return bytes_of(image, check_image(image));
}

std::vector<difference> differences(const_image_bytes old_image, const image_check& old_check,
                                    const_image_bytes new_image, const image_check& new_check) {
    return differences(bytes_of(old_image, old_check), bytes_of(new_image, new_check));
}

std::vector<difference> merge_differences(const_image_bytes merged, const image_check& check,
                                          const changed_pages& changed,
                                          const page_originals& originals) {
    if (changed.empty()) return {};
    // The image as it was: its own bytes where no page changed, with the kept pages put back
    // where one did.
    std::vector<std::uint8_t> before;
    // Each call refills the one buffer `before`, so a span from it is good only until the next
    // call. Ranges without a changed page are handed out as views of the merged image and cost no
    // copy.
    const bytes_at original = [&](std::uint64_t offset, std::size_t length) {
        const auto at = static_cast<std::size_t>(offset);
        if (!changed.any_in(at, length)) return merged.subspan(at, length);
        // The whole range is copied first, and the kept pages then overwrite their part of it; the
        // other way round, the merged bytes would hide the old ones.
        before.assign(merged.begin() + static_cast<std::ptrdiff_t>(at),
                      merged.begin() + static_cast<std::ptrdiff_t>(at + length));
        originals.restore(before, at);
        return const_image_bytes{before};
    };
    // One check serves both sides, as a merge moves no block and changes no count.
    return differences({merged.size(), original, check}, bytes_of(merged, check));
}

}  // namespace marlet
