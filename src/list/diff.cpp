#include "list/diff.h"

#include <algorithm>
#include <unordered_map>

#include "list/json.h"
#include "list/listing.h"

namespace marlet {

namespace {

namespace structure = structure_record_layout;
namespace member = member_record_layout;

bool same_bytes(const_image_bytes a, std::size_t a_at, const_image_bytes b, std::size_t b_at,
                std::size_t length) {
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(a_at),
                      a.begin() + static_cast<std::ptrdiff_t>(a_at + length),
                      b.begin() + static_cast<std::ptrdiff_t>(b_at));
}

struct side {
    const_image_bytes image;
    std::size_t at;  // the record's offset
};

bool same_reserved(side a, side b, std::size_t field, std::size_t size) {
    return same_bytes(a.image, a.at + field, b.image, b.at + field, size);
}

class differ {
public:
    std::vector<difference> found;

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

    void structures(side a, side b, const std::string& old_label, const std::string& label,
                    std::size_t index) {
        const structure_record s = read_structure_record(a.image, a.at);
        const structure_record t = read_structure_record(b.image, b.at);
        structure_ = label;
        member_.reset();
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
        for (std::size_t j = 0; j < std::max(old_count, new_count); ++j) {
            if (j >= new_count) {
                const std::string_view gone =
                    read_member_record(a.image, member_offset(a.at, j)).name;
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

    void trailing(const_image_bytes a, std::size_t a_end, const_image_bytes b, std::size_t b_end) {
        const std::size_t old_size = a.size() - a_end;
        const std::size_t new_size = b.size() - b_end;
        if (old_size != new_size || !same_bytes(a, a_end, b, b_end, old_size)) {
            structure_.clear();
            member_.reset();
            say("trailing bytes differ (" + std::to_string(old_size) + " -> " +
                    std::to_string(new_size) + " bytes)",
                "trailing bytes", std::to_string(old_size), std::to_string(new_size));
        }
    }

    void at_structure(std::string label) {
        structure_ = std::move(label);
        member_.reset();
    }

    void say(std::string line, std::string field, std::optional<std::string> old_value = {},
             std::optional<std::string> new_value = {}) {
        found.push_back({structure_, member_, std::move(field), std::move(old_value),
                         std::move(new_value), std::move(line)});
    }

private:
    void members(side a, side b, const std::string& structure_label, std::size_t index) {
        if (same_bytes(a.image, a.at, b.image, b.at, member::size)) return;
        const member_record m = read_member_record(a.image, a.at);
        const member_record n = read_member_record(b.image, b.at);
        const std::string label = structure_label + "." + shown_name(n.name);
        member_ = std::string{n.name};
        if (m.name != n.name) {
            say(structure_label + ": member " + std::to_string(index + 1) + " renamed " +
                    shown_name(m.name) + " -> " + shown_name(n.name),
                "renamed", std::string{m.name}, std::string{n.name});
        }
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
            say(what + ": the bytes after the text differ", std::string{name} + " slot");
        }
    }
};

}  // namespace

std::string format_with_length(std::uint8_t format, std::uint8_t max_length) {
    const std::string_view name = display_format_name(format);
    return (name.empty() ? std::to_string(format) : std::string{name}) + "/" +
           std::to_string(max_length);
}

std::string kind_shown(std::uint8_t kind) {
    const std::string_view name = member_kind_name(kind);
    return name.empty() ? std::to_string(kind) : std::string{name};
}

std::vector<std::string> diff_images(const_image_bytes old_image, const image_check& old_check,
                                     const_image_bytes new_image, const image_check& new_check) {
    std::vector<std::string> lines;
    for (difference& d : differences(old_image, old_check, new_image, new_check))
        lines.push_back(std::move(d.text));
    return lines;
}

std::string differences_json(const std::vector<difference>& found) {
    const auto optional = [](const std::optional<std::string>& text) {
        return text ? json_text(*text) : std::string{"null"};
    };
    std::string out = "[";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const difference& d = found[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\"structure\": " +
               (d.structure.empty() ? std::string{"null"} : json_text(d.structure)) +
               ", \"member\": " + optional(d.member) + ", \"field\": " + json_text(d.field) +
               ", \"old\": " + optional(d.old_value) + ", \"new\": " + optional(d.new_value) +
               ", \"text\": " + json_text(d.text) + "}";
    }
    return out + (found.empty() ? "]" : "\n  ]");
}

namespace {

using name_counts = std::unordered_map<std::string_view, int>;

name_counts count_names(const_image_bytes image, const image_check& check) {
    name_counts count;
    count.reserve(check.blocks.size());
    for (const std::size_t block : check.blocks)
        ++count[read_structure_record(image, block).name];
    return count;
}

// A structure as the lines name it: Name, or Name[k] for the k-th of a name that repeats.
std::string structure_label(std::string_view name, int count, int seen) {
    std::string shown = shown_name(name);
    if (count > 1) shown.append("[").append(std::to_string(seen)).append("]");
    return shown;
}

std::size_t block_end(const image_check& check, std::size_t i) {
    return i + 1 < check.blocks.size() ? check.blocks[i + 1] : check.end;
}

}  // namespace

std::vector<difference> merge_differences(const_image_bytes merged, const image_check& check,
                                          const changed_pages& changed) {
    differ d;
    if (changed.empty()) return d.found;
    const auto size_of = [&](std::size_t i) { return block_end(check, i) - check.blocks[i]; };
    // Labels need the count of a name and the place among its like: counted only for the names
    // of the blocks on changed pages.
    struct place {
        int count = 0;
        int seen = 0;
    };
    std::unordered_map<std::string_view, place> places;
    for (std::size_t i = 0; i < check.blocks.size(); ++i) {
        if (changed.any_in(check.blocks[i], size_of(i)))
            places.try_emplace(read_structure_record(merged, check.blocks[i]).name);
    }
    for (const std::size_t block : check.blocks) {
        if (const auto found = places.find(read_structure_record(merged, block).name);
            found != places.end())
            ++found->second.count;
    }
    std::vector<std::uint8_t> before;
    for (std::size_t i = 0; i < check.blocks.size(); ++i) {
        const std::size_t block = check.blocks[i];
        const std::string_view name = read_structure_record(merged, block).name;
        const auto found = places.find(name);
        if (found == places.end()) continue;
        const int at = ++found->second.seen;
        const std::size_t size = size_of(i);
        if (!changed.any_in(block, size)) continue;
        before.assign(merged.begin() + static_cast<std::ptrdiff_t>(block),
                      merged.begin() + static_cast<std::ptrdiff_t>(block + size));
        changed.restore(before, block);
        if (same_bytes(before, 0, merged, block, size)) continue;
        const std::string label = structure_label(name, found->second.count, at);
        d.structures({before, 0}, {merged, block}, label, label, i);
    }
    return d.found;
}

std::vector<difference> differences(const_image_bytes old_image, const image_check& old_check,
                                    const_image_bytes new_image, const image_check& new_check) {
    differ d;
    d.header(old_image, new_image);
    // A structure's label needs the count of its name in its file, and how many came before it:
    // the counts first, the labels only for the blocks that differ.
    const name_counts old_counts = count_names(old_image, old_check);
    const name_counts new_counts = count_names(new_image, new_check);
    std::unordered_map<std::string_view, int> old_seen;
    std::unordered_map<std::string_view, int> new_seen;
    const auto label = structure_label;
    const std::size_t old_count = old_check.blocks.size();
    const std::size_t new_count = new_check.blocks.size();
    for (std::size_t i = 0; i < std::max(old_count, new_count); ++i) {
        std::string old_label;
        std::string new_label;
        if (i < old_count) {
            const std::string_view name =
                read_structure_record(old_image, old_check.blocks[i]).name;
            const int seen = ++old_seen[name];
            if (i >= new_count)
                old_label = label(name, old_counts.at(name), seen);
            else
                old_label.assign(name);  // for now; labelled below where the block differs
        }
        if (i < new_count) {
            const std::string_view name =
                read_structure_record(new_image, new_check.blocks[i]).name;
            const int seen = ++new_seen[name];
            if (i >= old_count) {
                new_label = label(name, new_counts.at(name), seen);
            } else {
                const std::size_t a = old_check.blocks[i];
                const std::size_t b = new_check.blocks[i];
                const std::size_t size = block_end(old_check, i) - a;
                // Blocks the same byte for byte need no word.
                if (size == block_end(new_check, i) - b &&
                    same_bytes(old_image, a, new_image, b, size)) {
                    continue;
                }
                const std::string_view old_name = read_structure_record(old_image, a).name;
                old_label = label(old_name, old_counts.at(old_name), old_seen.at(old_name));
                new_label = label(name, new_counts.at(name), seen);
            }
        }
        if (i >= new_count) {
            d.at_structure(old_label);
            d.say("structure " + std::to_string(i + 1) + " removed: " + old_label, "removed");
        } else if (i >= old_count) {
            d.at_structure(new_label);
            d.say("structure " + std::to_string(i + 1) + " added: " + new_label, "added");
        } else {
            d.structures({old_image, old_check.blocks[i]}, {new_image, new_check.blocks[i]},
                         old_label, new_label, i);
        }
    }
    d.trailing(old_image, old_check.end, new_image, new_check.end);
    return d.found;
}

}  // namespace marlet
