#include "list/listing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_map>

#include "code_page.h"
#include "list/append.h"
#include "list/diff.h"
#include "paths.h"
#include "shown.h"
#include "structure_file/name_chains.h"

namespace marlet {

namespace {

// Bytes that are not printable ASCII as \xhh, and a backslash as \\ unless it is kept.
void append_bytes_escaped(std::string& out, std::string_view text, bool backslashes_as_they_are) {
    static constexpr char digits[] = "0123456789abcdef";
    const char backslash = backslashes_as_they_are ? '\x7f' : '\\';
    std::size_t plain = 0;
    for (std::size_t i = plain_prefix(text, backslash, backslash); i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f && (byte != '\\' || backslashes_as_they_are)) continue;
        out.append(text.substr(plain, i - plain));
        if (byte == '\\') {
            out += "\\\\";
        } else {
            out += {'\\', 'x', digits[byte >> 4], digits[byte & 15]};
        }
        plain = i + 1;
    }
    out.append(text.substr(plain));
}

bool for_a_terminal = false;

// Where texts are shown as characters: on a terminal, with a code page set.
bool as_characters() {
    return for_a_terminal && !active_code_page().byte_for_byte();
}

// A character as a terminal shows it: a control character (C0, DEL, C1) as \xhh, a backslash
// as \\ unless it is kept as it is.
void append_shown_character(std::string& out, char32_t c, bool backslashes_as_they_are) {
    static constexpr char digits[] = "0123456789abcdef";
    if (c == '\\' && !backslashes_as_they_are) {
        out += "\\\\";
    } else if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
        out += {'\\', 'x', digits[c >> 4], digits[c & 15]};
    } else {
        append_utf8(out, c);
    }
}

// A text from the file.
void append_escaped(std::string& out, std::string_view text) {
    if (as_characters() && first_non_ascii(text) != text.size()) {
        for_each_character(
            text, [&](char32_t c) { append_shown_character(out, c, false); },
            [&](unsigned char byte) {
                append_bytes_escaped(out, {reinterpret_cast<const char*>(&byte), 1}, false);
            });
        return;
    }
    append_bytes_escaped(out, text, false);
}

}  // namespace

void show_texts_for_a_terminal(bool terminal) {
    for_a_terminal = terminal;
}

std::string escaped(std::string_view text) {
    std::string shown;
    append_escaped(shown, text);
    return shown;
}

std::string escaped_path(std::string_view path) {
    // C:\cases\x.vrk, as the user wrote it, on Windows.
    const bool backslashes_as_they_are = native_paths == path_style::windows;
    std::string shown;
    if (as_characters()) {
        // The system's name: its UTF-8 characters, a byte that is not part of one as \xhh.
        for (std::size_t at = 0; at < path.size();) {
            const std::size_t start = at;
            const char32_t c = next_utf8(path, at);
            if (c == not_utf8) {
                append_bytes_escaped(shown, path.substr(start, 1), backslashes_as_they_are);
            } else {
                append_shown_character(shown, c, backslashes_as_they_are);
            }
        }
        return shown;
    }
    append_bytes_escaped(shown, path, backslashes_as_they_are);
    return shown;
}

void append_shown_name(std::string& out, std::string_view name) {
    if (name.empty()) {
        out += "\"\"";
    } else {
        append_escaped(out, name);
    }
}

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    append_escaped(out, text);
    out += '"';
}

std::string shown_name(std::string_view name) {
    std::string shown;
    append_shown_name(shown, name);
    return shown;
}

// `count` is the total for the name, known before the first label is made, and `seen` counts from
// 1. With a count of 1, `seen` has no effect.
std::string repeated_name_label(std::string_view name, int count, int seen) {
    std::string shown = shown_name(name);
    if (count > 1) shown.append("[").append(std::to_string(seen)).append("]");
    return shown;
}

std::string quoted(std::string_view text) {
    std::string shown;
    append_quoted(shown, text);
    return shown;
}

namespace {

std::string number(unsigned value) {
    return std::to_string(value);
}

// One structure's member table. Every cell goes into one buffer, so that a row costs no
// allocation, and each column is as wide as its widest cell.
class member_table {
public:
    // Cells find their column by their running number alone, so this must equal both the number of
    // headings and the number of end_cell calls for a member in list_structures.
    static constexpr std::size_t columns = 8;

    void clear() {
        cells_.flush().clear();
        ends_.clear();
        widths_.fill(0);
    }
    staged_output& cell() { return cells_; }
    void end_cell() {
        const std::size_t start = ends_.empty() ? 0 : ends_.back();
        std::size_t& width = widths_[ends_.size() % columns];
        width = std::max(width, cells_.size() - start);
        ends_.push_back(cells_.size());
    }
    void add(std::string_view text) {
        cells_.put(text);
        end_cell();
    }

    // The rows; the last column is not padded, and no line ends in blanks. Written in place
    // into room made for the widest rows at once, since a row is a copy and a fill per cell.
    void write(std::string& out, std::string_view indent) {
        const std::string& cells = cells_.flush();
        std::size_t row = indent.size() + 1;
        for (const std::size_t width : widths_)
            row += width + 2;
        const std::size_t start = out.size();
        out.resize(start + row * ((ends_.size() + columns - 1) / columns));
        char* at = out.data() + start;
        std::size_t from = 0;
        for (std::size_t i = 0; i < ends_.size(); ++i) {
            const std::size_t column = i % columns;
            const std::size_t size = ends_[i] - from;
            if (column == 0) {
                std::memcpy(at, indent.data(), indent.size());
                at += indent.size();
            }
            std::memcpy(at, cells.data() + from, size);
            at += size;
            if (column + 1 < columns) {
                const std::size_t blanks = widths_[column] - size + 2;
                std::memset(at, ' ', blanks);
                at += blanks;
            } else {
                while (at > out.data() + start && at[-1] == ' ')
                    --at;
                *at++ = '\n';
            }
            from = ends_[i];
        }
        out.resize(static_cast<std::size_t>(at - out.data()));
    }

private:
    std::string text_;
    staged_output cells_{text_};  // in text_ once flushed
    // For each cell, the offset in cells_ just past its last byte, row by row; a cell begins where
    // the one before it ends.
    std::vector<std::size_t> ends_;
    std::array<std::size_t, columns> widths_{};
};

// The display format, by number and name, and the stored maximum length, which only formats 2
// and 3 use.
void append_format(staged_output& out, const member_record& m) {
    const std::string_view name = display_format_name(m.display_format);
    out.number(m.display_format);
    if (!name.empty()) {
        out.put(' ');
        out.put(name);
    }
    out.put('/');
    out.number(m.max_length);
}

void append_kind(staged_output& out, const member_record& m) {
    out.number(m.member_kind);
    if (const std::string_view name = member_kind_name(m.member_kind); !name.empty()) {
        out.put(' ');
        out.put(name);
    }
}

// A text as append_escaped shows it: as it is where it is plain.
void stage_escaped(staged_output& out, std::string_view text) {
    if (plain_prefix(text, '\\', '\\') == text.size()) {
        out.put(text);
    } else {
        append_escaped(out.flush(), text);
    }
}

// A name as append_shown_name shows it.
void stage_shown_name(staged_output& out, std::string_view name) {
    if (name.empty()) {
        out.put("\"\"");
    } else {
        stage_escaped(out, name);
    }
}

void append_reference(staged_output& out, const member_record& m) {
    if (m.struct_ref == 0 && m.struct_name.empty()) {
        out.put('-');
        return;
    }
    stage_shown_name(out, m.struct_name);
    if (m.struct_ref != 1) {
        out.put(", ref ");
        out.number(m.struct_ref);
    }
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

std::string structure_at_offset(std::string_view name, std::size_t block) {
    return "structure " + shown_name(name) + " at offset " + std::to_string(block);
}

// Where the lines of one structure name go: the edit file, and what no line can express.
struct block_export {
    // Both are references, so copies of a block_export append to the same two objects, which must
    // outlive them.
    std::string& edits;
    std::vector<std::string>& left_out;
};

// The lines that restore one member's settings, by field group in the merge's order, and what no
// line can express. The member is named in a report as the member of that name in the structure
// at `block`.
class member_export {
public:
    // Keeps a reference to `m` and a view of the structure's name, so both must outlive the
    // object. The callers here make a temporary and call all() on it in the same statement.
    member_export(const member_record& m, std::string_view structure, std::size_t block,
                  block_export out)
        : m_{m}, name_{m.name}, structure_{structure}, block_{block}, out_{out} {}

    // Since every line names the member, an unusable name ends the export with one report instead
    // of one for each field.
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
    void put(std::string_view text) { edits_.put(text); }
    void put(unsigned value) { edits_.number(value); }
    template <class... Parts>
    void line(const Parts&... parts) {
        (put(parts), ...);
        edits_.put('\n');
    }
    void left_out(const std::string& what) {
        out_.left_out.push_back("member " + shown_name(name_) + " of " +
                                structure_at_offset(structure_, block_) + ": " + what);
    }

    // A field that a sign command sets: '+' gives 1, '-' gives 0, other values have no command.
    void sign(char command, std::uint8_t value, std::string_view field) {
        // No line is written for such a value, so applying the edits leaves the target file's own
        // value in that field.
        if (value > 1) {
            left_out(std::string{field} + " " + number(value) + " has no command");
            return;
        }
        // The array has no closing NUL, so its length is passed along. For command 'd', value 1
        // and member id the line is /d+id.
        const char text[] = {'/', command, value == 1 ? '+' : '-'};
        line(std::string_view{text, sizeof text}, name_);
    }

    void format() {
        switch (m_.display_format) {
            case display_format::normal:
            case display_format::symbol:
                // marlet writes max_length only with formats 2 and 3: set it first, then the
                // format.
                if (m_.max_length != 0) line("/y", unsigned{m_.max_length}, "+", name_);
                // This has to follow the /y line, which selects the limited format as well as the
                // length. A symbol member id with length 8 gives /y8+id and then /s+id; a normal
                // one with length 0 gives /s-id alone.
                sign('s', m_.display_format == display_format::symbol ? 1 : 0, "display format");
                return;
            case display_format::limited:
            case display_format::ascii:
                if (m_.max_length == 0) {
                    left_out("display format " + number(m_.display_format) +
                             " with max_length 0, which no command writes");
                    return;
                }
                // One line sets both fields: a length of 12 gives /y12+id for limited and /a12+id
                // for ascii.
                line(m_.display_format == display_format::limited ? "/y" : "/a",
                     unsigned{m_.max_length}, "+", name_);
                return;
            default:
                left_out("display format " + number(m_.display_format) + " has no command");
        }
    }

    // Why the structure reference cannot be written by an /o line; empty when it can.
    std::string reference_problem() const {
        // The first problem found is the one reported. Any value but 1 is refused because the /o
        // line would store 1 in its place.
        if (m_.struct_ref != 1) {
            return "struct_ref " + number(m_.struct_ref) + " with a structure reference";
        }
        if (m_.struct_name.empty()) return "a structure reference without a structure name";
        // In /onode+next the '+' parts the structure from the member, so one inside the name would
        // move that split; the search finds a leading '+' too. A leading '-' would make the line
        // read like the /o- command below.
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
        // Any trace of a reference counts, not just the reference kind, so one stored beneath
        // another kind is carried over too. A member next of kind e_on that refers to node with
        // struct_ref 1 gives /onode+next and then /e+next.
        if (m_.member_kind == member_kind::reference || m_.struct_ref != 0 ||
            !m_.struct_name.empty()) {
            if (const std::string problem = reference_problem(); problem.empty()) {
                line("/o", m_.struct_name, "+", name_);
            } else {
                // Only the reference is given up here; the switch below still writes the line for
                // the kind, if it has one.
                left_out(problem);
            }
        }
        switch (m_.member_kind) {
            case member_kind::none:
                line("/o-", name_);
                return;
            case member_kind::off:
                line("/e-", name_);
                return;
            case member_kind::r_on:
                line("/r+", name_);
                return;
            case member_kind::e_on:
                line("/e+", name_);
                return;
            // Nothing is left to write: the /o line has set this kind, or the problem with the
            // reference has been reported.
            case member_kind::reference:
                return;
            default:
                left_out("member kind " + number(m_.member_kind) + " has no command");
        }
    }

    // The first test that holds decides, so a member gets either one line or one report. The name
    // is tested first because the blank after it marks where the text begins: in "/tm:my id text"
    // the name would seem to end at "my". That report is made even when the description is empty.
    void description() {
        if (has_blank(m_.name)) {
            left_out("its description: a name with a blank cannot take /tm");
        } else if (starts_blank(m_.description)) {
            left_out("its description starts with a blank, which /tm drops");
        } else if (const std::string bad = text_problem(m_.description); !bad.empty()) {
            left_out("its description " + bad);
        } else if (m_.description.empty()) {
            line("/tm:", name_);
        } else {
            line("/tm:", name_, " ", m_.description);
        }
    }

    const member_record& m_;
    const std::string_view name_;
    const std::string_view structure_;
    const std::size_t block_;
    block_export out_;
    staged_output edits_{out_.edits};  // in out_.edits once the member's export is done
};

// The settings marlet can write, for comparing members of like-named structures.
bool same_settings(const member_record& a, const member_record& b) {
    // Names are left out, as the callers compare records that share one. A field added to the
    // member lines belongs here too, or differences in it would go unreported.
    return a.struct_name == b.struct_name && a.description == b.description &&
           a.display_format == b.display_format && a.linked == b.linked && a.child == b.child &&
           a.member_kind == b.member_kind && a.struct_ref == b.struct_ref &&
           a.display == b.display && a.max_length == b.max_length;
}

// The defaults are whatever a freshly declared member_record holds.
bool at_defaults(const member_record& m) {
    member_record cleared;
    cleared.name = m.name;
    return same_settings(m, cleared);
}

// The members of every structure of one name, each name once, in the order they first appear.
// A /x line edits all of those structures, and a member line the first member of its name in
// each, so the settings of one member name must agree wherever it stands.
void export_structures(const_image_bytes image, const std::vector<std::size_t>& blocks,
                       std::string_view structure_name, block_export out) {
    const auto where = [&](std::string_view member, std::size_t block) {
        return "member " + shown_name(member) + " of " + structure_at_offset(structure_name, block);
    };
    const auto second_of_name = [&](std::string_view member, std::size_t block) {
        out.left_out.push_back(where(member, block) +
                               ": a second member of that name, which marlet cannot tell apart "
                               "from the first");
    };
    // With one block there is nothing to compare across structures; what remains is to find names
    // repeated within it.
    if (blocks.size() == 1) {
        // Most names have one structure: its members in order, with no map.
        const std::size_t block = blocks.front();
        const auto count = static_cast<std::size_t>(block_member_count(image, block));
        std::vector<member_record> members(count);
        std::vector<std::size_t> by_name(count);
        for (std::size_t j = 0; j < count; ++j) {
            members[j] = read_member_record(image, member_offset(block, j));
            by_name[j] = j;
        }
        // Indexes are sorted, not records, so `members` keeps the file's order. The sort must be
        // stable: among equal names the earliest in the file then comes first, and that is the one
        // left unmarked.
        std::stable_sort(by_name.begin(), by_name.end(), [&](std::size_t x, std::size_t y) {
            return members[x].name < members[y].name;
        });
        // Marks each entry whose name equals that of its neighbour before it in sorted order. For
        // b, a, b the order is 1, 0, 2, and only index 2 is marked, the second b.
        std::vector<bool> repeated(count);
        for (std::size_t i = 1; i < count; ++i)
            repeated[by_name[i]] = members[by_name[i]].name == members[by_name[i - 1]].name;
        // The repeats are reported in file order, ahead of any report from member_export about the
        // members that are kept.
        for (std::size_t j = 0; j < count; ++j) {
            if (repeated[j]) second_of_name(members[j].name, block);
        }
        for (std::size_t j = 0; j < count; ++j) {
            if (!repeated[j]) member_export{members[j], structure_name, block, out}.all();
        }
        return;
    }
    // The first member found under a name, the block it stood in, and the number of blocks that
    // hold the name. A repeat within one block does not add to that number.
    struct seen_member {
        member_record record;
        std::size_t block;
        std::size_t found_in = 0;
    };
    // The map sorts by name, so the order of first appearance is kept apart, for the export loop
    // at the end.
    std::vector<std::string_view> order;
    std::map<std::string_view, seen_member> members;
    for (const std::size_t block : blocks) {
        // Begun anew for each block, since a name met again in the same block is a repeat to skip,
        // while the same name in another block is a counterpart to compare.
        std::map<std::string_view, int> in_block;
        const auto count = static_cast<std::size_t>(block_member_count(image, block));
        for (std::size_t j = 0; j < count; ++j) {
            const member_record m = read_member_record(image, member_offset(block, j));
            if (in_block[m.name]++ > 0) {
                second_of_name(m.name, block);
                continue;
            }
            // try_emplace leaves an existing entry as it is, so later blocks are compared with the
            // first member found. When they differ, that first member's settings are still the
            // ones exported.
            const auto [found, is_new] = members.try_emplace(m.name, seen_member{m, block});
            ++found->second.found_in;
            if (is_new) {
                order.push_back(m.name);
            } else if (!same_settings(found->second.record, m)) {
                out.left_out.push_back(where(m.name, block) +
                                       ": its settings differ from those of the member of that "
                                       "name in the " +
                                       structure_at_offset(structure_name, found->second.block) +
                                       ", which marlet cannot tell apart");
            }
        }
    }
    for (const std::string_view name : order) {
        const seen_member& m = members.at(name);
        // With three structures and a member in two of them, found_in is 2 and the report is made,
        // unless the settings equal the defaults. Its lines are written in either case.
        if (m.found_in < blocks.size() && !at_defaults(m.record)) {
            out.left_out.push_back(where(name, m.block) +
                                   ": not in every structure of that name, and its lines "
                                   "would set it in any of them that gains it");
        }
        member_export{m.record, structure_name, m.block, out}.all();
    }
}

// Whether a text of a structure or of a member holds a byte above 0x7F (those an export leaves
// out included). Nearly every file holds none anywhere, which one wide scan of it tells.
bool texts_beyond_ascii(const_image_bytes image, const image_check& check) {
    const auto beyond = [](std::string_view text) { return first_non_ascii(text) != text.size(); };
    if (!beyond({reinterpret_cast<const char*>(image.data()), image.size()})) return false;
    for (const std::size_t block : check.blocks) {
        const structure_record s = read_structure_record(image, block);
        if (beyond(s.name) || beyond(s.description)) return true;
        // A member's three text slots stand together: whole, they nearly never hold such a
        // byte, even past their texts' ends.
        namespace member = member_record_layout;
        static_assert(member::struct_name == member::name + text_slot_size &&
                      member::description == member::struct_name + text_slot_size);
        const auto count = static_cast<std::size_t>(block_member_count(image, block));
        for (std::size_t j = 0; j < count; ++j) {
            const std::size_t record = member_offset(block, j);
            const auto slots = image.subspan(record + member::name, 3 * text_slot_size);
            if (!beyond({reinterpret_cast<const char*>(slots.data()), slots.size()})) continue;
            const member_record m = read_member_record(image, record);
            if (beyond(m.name) || beyond(m.struct_name) || beyond(m.description)) return true;
        }
    }
    return false;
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
    member_table table;
    std::string text = escaped_path(file_name) + ": " + std::to_string(header.structure_count) +
                       " structures, " + std::to_string(header.typedef_count) + " typedefs, " +
                       std::to_string(check.size) + " bytes\n";
    for (std::size_t index = 0; index < check.blocks.size(); ++index) {
        const std::size_t block = check.blocks[index];
        const structure_record s = read_structure_record(image, block);
        text += "\nstructure ";
        append_number(text, index + 1);
        text += " at offset ";
        append_number(text, block);
        text += ": ";
        append_shown_name(text, s.name);
        text += "\n  flag ";
        append_number(text, s.structure_flag);
        text += ", ";
        append_number(text, s.member_count);
        text += s.member_count == 1 ? " member" : " members";
        if (!s.description.empty()) {
            text += ", description: ";
            append_escaped(text, s.description);
        }
        text += '\n';
        if (s.member_count > 0) {
            table.clear();
            for (const std::string_view heading : {"member", "format", "display", "linked", "child",
                                                   "kind", "refers to", "description"})
                table.add(heading);
            for (std::size_t j = 0; j < static_cast<std::size_t>(s.member_count); ++j) {
                const member_record m = read_member_record(image, member_offset(block, j));
                staged_output& cell = table.cell();
                stage_shown_name(cell, m.name);
                table.end_cell();
                append_format(cell, m);
                table.end_cell();
                for (const std::uint8_t value : {m.display, m.linked, m.child}) {
                    cell.number(value);
                    table.end_cell();
                }
                append_kind(cell, m);
                table.end_cell();
                append_reference(cell, m);
                table.end_cell();
                stage_escaped(cell, m.description);
                table.end_cell();
            }
            table.write(text, "  ");
        }
        if (text.size() >= piece) {
            out(text);
            text.clear();
        }
    }
    text += "\n" + std::to_string(check.size - check.end) + " bytes after the last structure\n";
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
    // Read back, the edits must be taken byte for byte, whatever their bytes look like.
    if (texts_beyond_ascii(image, check)) result.edits += "#:encoding bytes\n";
    // Blocks of one name get the same edits, so each name is exported once, for all of them:
    // the first block of each name in order, each block chained to the next of its name.
    name_chains chains;
    chains.walk(
        check.blocks.size(),
        [&](name_chains::block_number index) -> std::optional<std::string_view> {
            const std::size_t block = check.blocks[index];
            const std::string_view name = read_structure_record(image, block).name;
            if (name.empty()) {
                result.left_out.push_back(structure_at_offset(name, block) +
                                          ": an empty name, which no /x line reaches");
                return std::nullopt;
            }
            if (const std::string problem = text_problem(name); !problem.empty()) {
                result.left_out.push_back(structure_at_offset(name, block) + ": its name " +
                                          problem);
                return std::nullopt;
            }
            return name;
        },
        true);

    std::vector<std::size_t> blocks;
    result.edits.reserve(2 * piece);
    for (const name_chains::block_number first : chains.firsts()) {
        blocks.clear();
        for (name_chains::block_number index = first; index != name_chains::none;
             index = chains.next(index))
            blocks.push_back(check.blocks[index]);
        const std::string_view name = read_structure_record(image, blocks.front()).name;
        const structure_record s = read_structure_record(image, blocks.front());
        std::vector<std::string> reports;
        result.edits +=
            std::string{"/x"} + (s.structure_flag == 0 ? '-' : '+') + std::string{name} + "\n";
        if (s.structure_flag > 1) {
            reports.push_back(structure_at_offset(name, blocks.front()) + ": flag " +
                              number(s.structure_flag) + " has no command");
        }
        if (!s.description.empty()) {
            if (const std::string problem = text_problem(s.description); problem.empty()) {
                result.edits += "/ts:" + std::string{s.description} + "\n";
            } else {
                reports.push_back(structure_at_offset(name, blocks.front()) + ": its description " +
                                  problem);
            }
        }
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            const structure_record other = read_structure_record(image, blocks[i]);
            if (other.structure_flag != s.structure_flag || other.description != s.description) {
                reports.push_back(structure_at_offset(name, blocks[i]) +
                                  ": its flag or description differs from that of the first "
                                  "structure of that name, which marlet cannot tell apart");
            }
        }
        export_structures(image, blocks, name, {result.edits, reports});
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
