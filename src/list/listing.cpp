#include "list/listing.h"

#include <algorithm>
#include <array>
#include <map>

#include "list/diff.h"

namespace marlet {

std::string escaped(std::string_view text) {
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            shown += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            shown += c;
        } else {
            static constexpr char digits[] = "0123456789abcdef";
            shown += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
        }
    }
    return shown;
}

std::string shown_name(std::string_view name) {
    return name.empty() ? "\"\"" : escaped(name);
}

std::string quoted(std::string_view text) {
    std::string shown{"\""};
    shown.append(escaped(text)).append("\"");
    return shown;
}

namespace {

std::string number(unsigned value) {
    return std::to_string(value);
}

// Rows of text cells printed in columns as wide as their widest cell; the last column is not
// padded.
std::string columns(const std::vector<std::vector<std::string>>& rows, std::string_view indent) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line{indent};
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        text += line + "\n";
    }
    return text;
}

// The display format, by number and name, and the stored maximum length, which only formats 2
// and 3 use.
std::string format_cell(const member_record& m) {
    const std::string_view name = display_format_name(m.display_format);
    return name.empty() ? format_with_length(m.display_format, m.max_length)
                        : number(m.display_format) + " " +
                              format_with_length(m.display_format, m.max_length);
}

std::string kind_cell(const member_record& m) {
    const std::string_view name = member_kind_name(m.member_kind);
    return name.empty() ? number(m.member_kind) : number(m.member_kind) + " " + std::string{name};
}

std::string reference_cell(const member_record& m) {
    if (m.struct_ref == 1) return shown_name(m.struct_name);
    if (m.struct_ref == 0 && m.struct_name.empty()) return "-";
    return shown_name(m.struct_name) + ", ref " + number(m.struct_ref);
}

// Why a text cannot stand in an edit line as it is; empty when it can.
std::string text_problem(std::string_view text) {
    if (text.size() > max_text_length) return "holds no NUL within its 33 bytes";
    if (text.find('\n') != std::string_view::npos) return "holds a line feed";
    if (!text.empty() && text.back() == '\r') return "ends in a carriage return";
    return "";
}

bool starts_blank(std::string_view text) {
    return !text.empty() && (text.front() == ' ' || text.front() == '\t');
}

bool has_blank(std::string_view text) {
    return text.find_first_of(" \t") != std::string_view::npos;
}

struct block_export {
    std::vector<std::string> member_lines;
    std::vector<std::string> left_out;
};

// The lines that restore one member's settings, by field group in the merge's order, and what no
// line can express.
class member_export {
public:
    member_export(const member_record& m, std::string where, block_export& out)
        : m_{m}, name_{m.name}, where_{std::move(where)}, out_{out} {}

    void all() {
        if (const std::string problem = text_problem(m_.name); !problem.empty()) {
            left_out("its name " + problem + ", so no command can name it");
            return;
        }
        format();
        sign('d', m_.display, "display");
        kind();
        sign('l', m_.linked, "linked");
        description();
        sign('c', m_.child, "child");
    }

private:
    void line(const std::string& text) { out_.member_lines.push_back(text); }
    void left_out(const std::string& what) { out_.left_out.push_back(where_ + ": " + what); }

    // A field that a sign command sets: '+' gives 1, '-' gives 0, other values have no command.
    void sign(char command, std::uint8_t value, std::string_view field) {
        if (value > 1) {
            left_out(std::string{field} + " " + number(value) + " has no command");
            return;
        }
        line(std::string{'/', command, value == 1 ? '+' : '-'} + name_);
    }

    void format() {
        switch (m_.display_format) {
            case display_format::normal:
            case display_format::symbol:
                // marlet writes max_length only with formats 2 and 3: set it first, then the
                // format.
                if (m_.max_length != 0) line("/y" + number(m_.max_length) + "+" + name_);
                sign('s', m_.display_format == display_format::symbol ? 1 : 0, "display format");
                return;
            case display_format::limited:
            case display_format::ascii:
                if (m_.max_length == 0) {
                    left_out("display format " + number(m_.display_format) +
                             " with max_length 0, which no command writes");
                    return;
                }
                line((m_.display_format == display_format::limited ? "/y" : "/a") +
                     number(m_.max_length) + "+" + name_);
                return;
            default:
                left_out("display format " + number(m_.display_format) + " has no command");
        }
    }

    // Why the structure reference cannot be written by an /o line; empty when it can.
    std::string reference_problem() const {
        if (m_.struct_ref != 1) {
            return "struct_ref " + number(m_.struct_ref) + " with a structure reference";
        }
        if (m_.struct_name.empty()) return "a structure reference without a structure name";
        if (m_.struct_name.front() == '-' || m_.struct_name.find('+') != std::string_view::npos) {
            return "the referred structure " + shown_name(m_.struct_name) +
                   " starts with a sign or holds a '+'";
        }
        if (const std::string bad = text_problem(m_.struct_name); !bad.empty()) {
            return "the referred structure name " + bad;
        }
        return "";
    }

    // An /o line with a structure name writes struct_name and struct_ref 1; a kind command after
    // it sets the real kind.
    void kind() {
        if (m_.member_kind == member_kind::reference || m_.struct_ref != 0 ||
            !m_.struct_name.empty()) {
            if (const std::string problem = reference_problem(); problem.empty()) {
                line("/o" + std::string{m_.struct_name} + "+" + name_);
            } else {
                left_out(problem);
            }
        }
        switch (m_.member_kind) {
            case member_kind::none:
                line("/o-" + name_);
                return;
            case member_kind::off:
                line("/e-" + name_);
                return;
            case member_kind::r_on:
                line("/r+" + name_);
                return;
            case member_kind::e_on:
                line("/e+" + name_);
                return;
            case member_kind::reference:
                return;
            default:
                left_out("member kind " + number(m_.member_kind) + " has no command");
        }
    }

    void description() {
        if (has_blank(m_.name)) {
            left_out("its description: a name with a blank cannot take /tm");
        } else if (starts_blank(m_.description)) {
            left_out("its description starts with a blank, which /tm drops");
        } else if (const std::string bad = text_problem(m_.description); !bad.empty()) {
            left_out("its description " + bad);
        } else {
            line("/tm:" + name_ +
                 (m_.description.empty() ? "" : " " + std::string{m_.description}));
        }
    }

    const member_record& m_;
    const std::string name_;
    const std::string where_;
    block_export& out_;
};

std::string structure_label(std::string_view name, std::size_t block) {
    return "structure " + shown_name(name) + " at offset " + std::to_string(block);
}

// The settings marlet can write, for comparing members of like-named structures.
bool same_settings(const member_record& a, const member_record& b) {
    return a.struct_name == b.struct_name && a.description == b.description &&
           a.display_format == b.display_format && a.linked == b.linked && a.child == b.child &&
           a.member_kind == b.member_kind && a.struct_ref == b.struct_ref &&
           a.display == b.display && a.max_length == b.max_length;
}

bool at_defaults(const member_record& m) {
    member_record cleared;
    cleared.name = m.name;
    return same_settings(m, cleared);
}

// The members of every structure of one name, each name once, in the order they first appear.
// A /x line edits all of those structures, and a member line the first member of its name in
// each, so the settings of one member name must agree wherever it stands.
block_export export_structures(const_image_bytes image, const std::vector<std::size_t>& blocks,
                               std::string_view structure_name) {
    struct seen_member {
        member_record record;
        std::size_t block;
        std::size_t found_in = 0;
    };
    block_export out;
    std::vector<std::string_view> order;
    std::map<std::string_view, seen_member> members;
    for (const std::size_t block : blocks) {
        const std::string label = structure_label(structure_name, block);
        std::map<std::string_view, int> in_block;
        const auto count = static_cast<std::size_t>(block_member_count(image, block));
        for (std::size_t j = 0; j < count; ++j) {
            const member_record m = read_member_record(image, member_offset(block, j));
            const std::string where = "member " + shown_name(m.name) + " of " + label;
            if (in_block[m.name]++ > 0) {
                out.left_out.push_back(where +
                                       ": a second member of that name, which marlet cannot "
                                       "tell apart from the first");
                continue;
            }
            const auto [found, is_new] = members.try_emplace(m.name, seen_member{m, block});
            ++found->second.found_in;
            if (is_new) {
                order.push_back(m.name);
            } else if (!same_settings(found->second.record, m)) {
                out.left_out.push_back(where + ": its settings differ from those of the member " +
                                       "of that name in the " +
                                       structure_label(structure_name, found->second.block) +
                                       ", which marlet cannot tell apart");
            }
        }
    }
    for (const std::string_view name : order) {
        const seen_member& m = members.at(name);
        const std::string where =
            "member " + shown_name(name) + " of " + structure_label(structure_name, m.block);
        if (m.found_in < blocks.size() && !at_defaults(m.record)) {
            out.left_out.push_back(where +
                                   ": not in every structure of that name, and its lines "
                                   "would set it in any of them that gains it");
        }
        member_export{m.record, where, out}.all();
    }
    return out;
}

}  // namespace

std::string list_structures(const_image_bytes image, const image_check& check,
                            std::string_view file_name) {
    std::string whole;
    list_structures(image, check, file_name, [&](std::string_view part) { whole += part; });
    return whole;
}

void list_structures(const_image_bytes image, const image_check& check, std::string_view file_name,
                     const text_sink& out) {
    constexpr std::size_t piece = 1 << 20;
    const file_header header = read_file_header(image);
    std::string text = escaped(file_name) + ": " + std::to_string(header.structure_count) +
                       " structures, " + std::to_string(header.typedef_count) + " typedefs, " +
                       std::to_string(image.size()) + " bytes\n";
    for (std::size_t index = 0; index < check.blocks.size(); ++index) {
        const std::size_t block = check.blocks[index];
        const structure_record s = read_structure_record(image, block);
        text += "\nstructure " + std::to_string(index + 1) + " at offset " + std::to_string(block) +
                ": " + shown_name(s.name) + "\n";
        text += "  flag " + number(s.structure_flag) + ", " + std::to_string(s.member_count) +
                (s.member_count == 1 ? " member" : " members") +
                (s.description.empty() ? "" : ", description: " + escaped(s.description)) + "\n";
        std::vector<std::vector<std::string>> rows;
        if (s.member_count > 0) {
            rows.push_back({"member", "format", "display", "linked", "child", "kind", "refers to",
                            "description"});
        }
        for (std::size_t j = 0; j < static_cast<std::size_t>(s.member_count); ++j) {
            const member_record m = read_member_record(image, member_offset(block, j));
            rows.push_back({shown_name(m.name), format_cell(m), number(m.display), number(m.linked),
                            number(m.child), kind_cell(m), reference_cell(m),
                            escaped(m.description)});
        }
        text += columns(rows, "  ");
        if (text.size() >= piece) {
            out(text);
            text.clear();
        }
    }
    text += "\n" + std::to_string(image.size() - check.end) + " bytes after the last structure\n";
    out(text);
}

exported_edits export_edits(const_image_bytes image, const image_check& check) {
    exported_edits result;
    result.left_out =
        export_edits(image, check, [&](std::string_view part) { result.edits += part; });
    return result;
}

std::vector<std::string> export_edits(const_image_bytes image, const image_check& check,
                                      const text_sink& out) {
    constexpr std::size_t piece = 1 << 20;
    struct {
        std::string edits;
        std::vector<std::string> left_out;
    } result;
    // Blocks of one name get the same edits, so each name is exported once, for all of them.
    std::vector<std::string_view> names;
    std::map<std::string_view, std::vector<std::size_t>> blocks_of;
    for (const std::size_t block : check.blocks) {
        const std::string_view name = read_structure_record(image, block).name;
        if (name.empty()) {
            result.left_out.push_back(structure_label(name, block) +
                                      ": an empty name, which no /x line reaches");
            continue;
        }
        if (const std::string problem = text_problem(name); !problem.empty()) {
            result.left_out.push_back(structure_label(name, block) + ": its name " + problem);
            continue;
        }
        auto& blocks = blocks_of[name];
        if (blocks.empty()) names.push_back(name);
        blocks.push_back(block);
    }

    for (const std::string_view name : names) {
        const std::vector<std::size_t>& blocks = blocks_of[name];
        const structure_record s = read_structure_record(image, blocks.front());
        std::vector<std::string> reports;
        result.edits +=
            std::string{"/x"} + (s.structure_flag == 0 ? '-' : '+') + std::string{name} + "\n";
        if (s.structure_flag > 1) {
            reports.push_back(structure_label(name, blocks.front()) + ": flag " +
                              number(s.structure_flag) + " has no command");
        }
        if (!s.description.empty()) {
            if (const std::string problem = text_problem(s.description); problem.empty()) {
                result.edits += "/ts:" + std::string{s.description} + "\n";
            } else {
                reports.push_back(structure_label(name, blocks.front()) + ": its description " +
                                  problem);
            }
        }
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            const structure_record other = read_structure_record(image, blocks[i]);
            if (other.structure_flag != s.structure_flag || other.description != s.description) {
                reports.push_back(structure_label(name, blocks[i]) +
                                  ": its flag or description differs from that of the first "
                                  "structure of that name, which marlet cannot tell apart");
            }
        }
        const block_export members = export_structures(image, blocks, name);
        for (const std::string& line : members.member_lines)
            result.edits += line + "\n";
        reports.insert(reports.end(), members.left_out.begin(), members.left_out.end());
        result.left_out.insert(result.left_out.end(), reports.begin(), reports.end());
        if (result.edits.size() >= piece) {
            out(result.edits);
            result.edits.clear();
        }
    }
    out(result.edits);
    return result.left_out;
}

}  // namespace marlet
