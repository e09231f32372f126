/*
 * Answers an editor's requests about a text of edit commands: ranges, quick fixes, an outline,
 * hover text and completions. The editor counts lines and UTF-16 units from 0, while findings
 * count lines and columns from 1 over the code page's single bytes, so answers convert between the
 * two and add the shift of a mark on the first line. hover and complete use the outline to find
 * the /x line that governs the line asked about, then look names up in the image through
 * checked.blocks. Only hover needs a writable image: it merges the line, collects the differences
 * and restores the bytes, so nothing else may read the image meanwhile.
 */
#include "lsp/features.h"

#include <algorithm>
#include <new>
#include <set>

#include "edit_file/parser.h"
#include "list/diff.h"
#include "list/listing.h"
#include "structure_file/changes.h"
#include "structure_file/merge.h"

namespace marlet::lsp {

namespace {

// UTF-16 units of a piece of UTF-8 text.
std::size_t units_of(std::string_view utf8) {
    // Counts without decoding: C3 A9 has one first byte and gives 1, while F0 9F 98 80 has one
    // first byte that is also at least F0 and gives 2.
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;  // a character's first byte
        if (byte >= 0xF0) ++units;           // beyond U+FFFF: a pair
    }
    return units;
}

// Both are single ASCII bytes that never occur inside a longer UTF-8 character, so quick_fixes can
// scan a UTF-8 line for them byte by byte.
bool blank(char c) {
    return c == ' ' || c == '\t';
}

// A document's line (from 0), the UTF-16 units before it on that line (a mark on the first),
// and the line as marlet reads it.
struct line_at {
    std::string_view utf8;
    std::size_t shift = 0;
    std::string read;
};
std::optional<line_at> line_of(const document_lines& lines, const code_page& page,
                               std::size_t line) {
    // The editor may ask about a line past the end; the callers then answer with nothing.
    if (line >= lines.lines.size()) return std::nullopt;
    line_at at{lines.lines[line], line == 0 ? lines.first_line_shift : 0, {}};
    at.read = to_single_byte(at.utf8, page).bytes;
    return at;
}

// The structures of `name`, in file order.
std::vector<std::size_t> blocks_named(const_image_bytes image, const image_check& checked,
                                      std::string_view name) {
    // Names need not be unique, so every match is kept; callers that show one structure take the
    // first.
    std::vector<std::size_t> found;
    for (const std::size_t block : checked.blocks) {
        if (read_structure_record(image, block).name == name) found.push_back(block);
    }
    return found;
}

// The members of the structures of `blocks`, each name once, in file order.
std::vector<std::string_view> member_names(const_image_bytes image,
                                           const std::vector<std::size_t>& blocks) {
    std::vector<std::string_view> names;
    // The set only tells whether a name was met before; the vector keeps the order of first
    // appearance.
    std::set<std::string_view> seen;
    for (const std::size_t block : blocks) {
        const auto count = static_cast<std::size_t>(block_member_count(image, block));
        for (std::size_t j = 0; j < count; ++j) {
            const std::string_view name = read_member_record(image, member_offset(block, j)).name;
            if (seen.insert(name).second) names.push_back(name);
        }
    }
    return names;
}

// What the merge of `edits` (an /x line and the line hovered over) would change, each as
// marlet-check says it after the field's place; merged into the image and put back before it
// returns, whatever happens meanwhile.
std::vector<std::string> would_change(image_bytes image, const image_check& checked,
                                      std::string edits, bool members_only) {
    edit_table table;
    // A parse that reports a failure ends here, before the image has been touched.
    if (parse_edit_text(std::move(edits), "", table)) return {};
    page_originals originals{image};
    changed_pages changed{image.size(), &originals};
    // The destructor undoes the merge on every way out: the normal return, a failed apply_edits
    // and an exception. The guard must be declared after `originals` and `changed`, because it is
    // destroyed before them and still uses both, and before apply_edits, so that a merge that
    // stops halfway is undone too.
    struct put_back {
        ~put_back() {
            for (const byte_range& r : changed.ranges())
                originals.restore(image.subspan(r.offset, r.length), r.offset);
        }
        image_bytes image;
        const changed_pages& changed;
        const page_originals& originals;
    } guard{image, changed, originals};
    std::size_t groups = 0;
    if (apply_edits(image, checked.blocks, table, changed, groups)) return {};
    std::vector<std::string> said;
    // The differences have to be taken while the merge still stands in the image; the guard
    // restores it only after `said` is complete.
    for (const difference& d : merge_differences(image, checked, changed, originals)) {
        if (members_only && !d.member) continue;
        // Cuts off the field's place, up to the first ": "; a text without that separator is kept
        // whole.
        const std::size_t colon = d.text.find(": ");
        said.push_back(colon == std::string::npos ? d.text : d.text.substr(colon + 2));
    }
    return said;
}

// Keyed by the lower-case letter after the slash, so a letter from the document goes through
// lower() before it is compared. hover shows the meaning, and complete offers the letter together
// with it.
constexpr std::pair<char, std::string_view> commands[] = {
    {'a',
     "/aLENGTH+NAME: the member's format ascii, of at most LENGTH characters; /a-NAME: "
     "normal"},
    {'c', "/c+NAME, /c-NAME: the member's child setting, 1 or 0"},
    {'d', "/d+NAME, /d-NAME: whether the member is displayed, 1 or 0"},
    {'e', "/e+NAME, /e-NAME: the member's kind e, or off"},
    {'l', "/l+NAME, /l-NAME: whether the member is linked, 1 or 0"},
    {'o', "/oSTRUCTURE+NAME: the member refers to STRUCTURE; /o-NAME: it refers to none"},
    {'r', "/r+NAME, /r-NAME: the member's kind r, or off"},
    {'s', "/s+NAME, /s-NAME: the member's format symbol, or normal"},
    {'t', "/tm:NAME DESCRIPTION: the member's description; /ts:DESCRIPTION: the structure's"},
    {'x',
     "/x+NAME, /x-NAME: the structures named NAME, their flag set to 1 or 0; the lines up "
     "to the next /x line edit their members"},
    {'y',
     "/yLENGTH+NAME: the member's format limited, of at most LENGTH characters; /y-NAME: "
     "normal"},
};

// Copies everything it shows into a string, so the text keeps the image's present values even when
// a merge follows.
std::string structure_summary(const structure_record& s) {
    std::string said = "structure " + std::string{s.name} + ": flag " +
                       std::to_string(s.structure_flag) + ", " + std::to_string(s.member_count) +
                       (s.member_count == 1 ? " member" : " members");
    if (!s.description.empty()) said += ", description: " + std::string{s.description};
    return said;
}

// A member that refers to no structure shows "-"; an empty description is left out altogether.
std::string member_summary(const member_record& m) {
    std::string said = "format " + format_with_length(m.display_format, m.max_length) +
                       ", display " + std::to_string(m.display) + ", linked " +
                       std::to_string(m.linked) + ", child " + std::to_string(m.child) + ", kind " +
                       kind_shown(m.member_kind) + ", refers to " +
                       (m.struct_name.empty() ? std::string{"-"} : std::string{m.struct_name});
    if (!m.description.empty()) said += ", description: " + std::string{m.description};
    return said;
}

// The /x line of the structure edit that line `line` (from 1) belongs to, if any.
const outline_structure* structure_of_line(const std::vector<outline_structure>& structures,
                                           std::size_t line) {
    const outline_structure* found = nullptr;
    for (const outline_structure& s : structures) {
        if (s.line > line) break;
        found = &s;
    }
    return found;
}

}  // namespace

// Turns a finding's place into the editor's range. `line` counts from 1 and the document must have
// at least one line, since 1 is subtracted for the index; a line past the end is taken as the
// last. Columns 4 to 7, the end excluded, become the units before the first 3 and the first 6
// characters, plus the shift on the first line. Column 0 gives the whole line, a mark included.
range range_of(const document_lines& lines, const code_page& page, std::size_t line,
               std::size_t column, std::size_t end_column) {
    const std::size_t index = std::min(line, lines.lines.size()) - 1;
    const std::string_view text = lines.lines[index];
    const std::size_t shift = index == 0 ? lines.first_line_shift : 0;
    const auto at = [&](std::size_t c) { return shift + utf16_units(text, c, page); };
    if (column == 0) return {{index, 0}, {index, at(text.size())}};
    return {{index, at(column - 1)}, {index, at(end_column - 1)}};
}

// `first` and `last` are the requested lines, counted from 0 and both included, while a finding's
// line counts from 1. Each action carries the index of its finding in `found`, so that the caller
// can tie the two together.
std::vector<code_action> quick_fixes(const document_lines& lines, const code_page& page,
                                     const std::vector<shown_finding>& found, std::size_t first,
                                     std::size_t last, const std::vector<std::string>& candidates) {
    std::vector<code_action> actions;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const shown_finding& f = found[i];
        if (f.line - 1 < first || f.line - 1 > last || f.line > lines.lines.size()) continue;
        const std::string_view text = lines.lines[f.line - 1];
        const std::size_t shift = f.line == 1 ? lines.first_line_shift : 0;
        if ((f.code == "unknown-structure" || f.code == "unknown-member") && f.suggestion) {
            // The suggestion is in the code page's bytes, but the replacement goes into the
            // editor's UTF-8 text.
            const std::string name = text_utf8(*f.suggestion, page);
            actions.push_back({"Replace with \"" + name + "\"",
                               {{range_of(lines, page, f.line, f.column, f.end_column), name}},
                               i,
                               true});
        } else if (f.code == "trailing-blank") {
            // `kept` is a count of bytes, so units_of turns it into the editor's units. For "/x+A"
            // followed by two blanks, kept is 4 and the range removed is 4 to 6.
            std::size_t kept = text.size();
            while (kept > 0 && blank(text[kept - 1]))
                --kept;
            const std::size_t line = f.line - 1;
            actions.push_back(
                {"Remove the blanks at the end of the line",
                 {{{{line, shift + units_of(text.substr(0, kept))}, {line, shift + units_of(text)}},
                   ""}},
                 i,
                 true});
        } else if (f.code == "indented-command") {
            // Each blank is one byte and one unit, so the count serves directly as an offset; the
            // shift keeps a mark at the start of the first line out of the deletion.
            std::size_t indent = 0;
            while (indent < text.size() && blank(text[indent]))
                ++indent;
            const std::size_t line = f.line - 1;
            actions.push_back({"Remove the indentation",
                               {{{{line, shift}, {line, shift + indent}}, ""}},
                               i,
                               true});
        } else if (f.code == "set-again") {
            // The line it overrides, the last before it.
            for (const std::size_t earlier : {f.earlier_lines.back()}) {
                const std::size_t line = earlier - 1;
                const range whole = line + 1 < lines.lines.size()
                                        ? range{{line, 0}, {line + 1, 0}}
                                        : range_of(lines, page, earlier, 0, 0);
                actions.push_back({"Delete line " + std::to_string(earlier) + ", which line " +
                                       std::to_string(f.line) + " sets again",
                                   {{whole, ""}},
                                   i,
                                   false});
            }
        } else if (f.code == "only-structure-file" || f.code == "no-structure-file") {
            // Bounds the list of actions when there are many candidates. The empty range at the
            // start makes each of them an insertion of a new first line.
            constexpr std::size_t most = 20;
            for (std::size_t c = 0; c < candidates.size() && c < most; ++c) {
                actions.push_back({"Add \"#:vrk " + candidates[c] + "\"",
                                   {{{{0, 0}, {0, 0}}, "#:vrk " + candidates[c] + "\n"}},
                                   i,
                                   candidates.size() == 1});
            }
        }
    }
    return actions;
}

// Works on a text that is still being typed: malformed lines are collected and then ignored, as is
// the parser's result, and the outline shows whatever reached the table. Names are copied into
// strings because the table ends with the call.
std::vector<outline_structure> outline(std::string_view utf8_text, const code_page& page) {
    single_byte_text text = to_single_byte(utf8_text, page);
    edit_table table;
    std::vector<malformed_line> malformed;
    static_cast<void>(parse_edit_text(
        edit_text_from_bytes(std::move(text.bytes), text.ended_at_nul), "", table, &malformed));
    std::vector<outline_structure> structures;
    structures.reserve(table.structure_edits.size());
    for (const structure_edit& s : table.structure_edits) {
        outline_structure shown{s.line,
                                std::max<std::size_t>(s.line, s.description_line),
                                std::string{table[s.name]},
                                {}};
        for (const member_edit& m : table.members_of(s)) {
            shown.end_line = std::max<std::size_t>(shown.end_line, m.line);
            if (m.given != 0)
                shown.members.push_back({m.line, std::string{table.text_of(m, name_text)}});
        }
        structures.push_back(std::move(shown));
    }
    return structures;
}

std::optional<std::string> hover(std::string_view utf8_text, const code_page& page, position at,
                                 image_bytes image, const image_check& checked) {
    const document_lines lines = lines_of(utf8_text);
    const auto line = line_of(lines, page, at.line);
    // A command letter needs a second character, and a position before the shift lies on the mark,
    // where there is nothing to tell.
    if (!line || line->read.size() < 2 || at.character < line->shift) return std::nullopt;
    const std::size_t column = column_of(line->utf8, at.character - line->shift, page);
    const std::string& read = line->read;
    // Column 1 is the letter after the slash: it is explained from the table alone, without the
    // image. Other columns describe what the line refers to.
    if (column == 1) {
        for (const auto& [letter, meaning] : commands) {
            if (lower(read[1]) == letter) return std::string{meaning};
        }
        return std::nullopt;
    }
    const line_kind kind = classify_line(read);
    if (kind == line_kind::structure) {
        // The name follows the three characters of "/x+" or "/x-"; min keeps substr from throwing
        // on a line of only two.
        const std::string_view name =
            std::string_view{read}.substr(std::min<std::size_t>(3, read.size()));
        const std::vector<std::size_t> blocks = blocks_named(image, checked, name);
        if (blocks.empty()) return std::nullopt;
        std::string said = structure_summary(read_structure_record(image, blocks.front()));
        if (blocks.size() > 1) {
            said += "\n" + std::to_string(blocks.size()) + " structures share the name";
        }
        for (const std::string& change : would_change(image, checked, read + "\n", false))
            said += "\nthis line would change " + change;
        return said;
    }
    if (kind != line_kind::member_command && kind != line_kind::structure_description) {
        return std::nullopt;
    }
    // A member or description line does not name its structure, so the whole document is outlined
    // to find the /x line above it.
    const std::vector<outline_structure> structures = outline(utf8_text, page);
    const outline_structure* structure = structure_of_line(structures, at.line + 1);
    if (structure == nullptr) return std::nullopt;
    const std::vector<std::size_t> blocks = blocks_named(image, checked, structure->name);
    if (blocks.empty()) return std::nullopt;
    const auto opening = line_of(lines, page, structure->line - 1);
    // The line cannot be merged alone, as it needs its /x line before it. The document's own /x
    // line is used, so that its sign is kept.
    const std::string edits =
        (opening ? opening->read : "/x+" + structure->name) + "\n" + read + "\n";
    if (kind == line_kind::structure_description) {
        std::string said = structure_summary(read_structure_record(image, blocks.front()));
        for (const std::string& change : would_change(image, checked, edits, false))
            said += "\nthis line would change " + change;
        return said;
    }
    edit_table table;
    // The name stands in a different place in "/aLENGTH+NAME" than in "/tm:NAME DESCRIPTION", so
    // the parser is left to find it.
    if (parse_edit_text(edits, "", table) || table.member_edits.empty()) return std::nullopt;
    const std::string name{table.text_of(table.member_edits.front(), name_text)};
    // Structures may share the name without having the same members; the first member found that
    // matches is the one described.
    for (const std::size_t block : blocks) {
        const auto count = static_cast<std::size_t>(block_member_count(image, block));
        for (std::size_t j = 0; j < count; ++j) {
            const member_record m = read_member_record(image, member_offset(block, j));
            if (m.name != name) continue;
            std::string said = structure->name + "." + name + ": " + member_summary(m);
            // Only member differences are shown, since the merge also applies the /x line, whose
            // change to the structure's flag is not this line's doing.
            for (const std::string& change : would_change(image, checked, edits, true))
                said += "\nthis line would change " + change;
            return said;
        }
    }
    return std::nullopt;
}

// Only the text before the cursor decides what is offered. `most` limits the names, not the
// command letters.
completion_list complete(std::string_view utf8_text, const code_page& page, position at,
                         const_image_bytes image, const image_check& checked, std::size_t most) {
    completion_list list;
    const document_lines lines = lines_of(utf8_text);
    const auto line = line_of(lines, page, at.line);
    if (!line || at.character < line->shift) return list;
    const std::size_t column = column_of(line->utf8, at.character - line->shift, page);
    const std::string_view read = std::string_view{line->read}.substr(0, column);
    // The range an item replaces: from where the name begins up to the cursor. For "/oAB+CD" with
    // the cursor at the end, the member name starts at 5, so the range is 5 to 7.
    const auto from = [&](std::size_t start) {
        return range{{at.line, line->shift + utf16_units(line->utf8, start, page)},
                     {at.line, at.character}};
    };
    const auto offer = [&](std::vector<std::string_view> names, std::string_view prefix,
                           std::size_t start, int kind) {
        // unique drops only neighbouring duplicates, hence the sort, which also makes a shortened
        // list hold the first matches in order.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (const std::string_view name : names) {
            if (!name.starts_with(prefix) || name.empty()) continue;
            // Checked only once a further match is at hand, so exactly `most` matches leave the
            // list complete, and one more marks it incomplete.
            if (list.items.size() == most) {
                list.incomplete = true;
                break;
            }
            list.items.push_back({std::string{name}, kind, "", from(start)});
        }
    };
    const auto structures = [&](std::string_view prefix, std::size_t start) {
        std::vector<std::string_view> names;
        names.reserve(checked.blocks.size());
        for (const std::size_t block : checked.blocks)
            names.push_back(read_structure_record(image, block).name);
        offer(std::move(names), prefix, start, 22);
    };
    const auto members = [&](std::string_view prefix, std::size_t start) {
        // The outline is taken afresh from the current text; with no /x line at or above the
        // cursor there is no structure whose members could be offered.
        const auto structures_above = outline(utf8_text, page);
        const outline_structure* structure = structure_of_line(structures_above, at.line + 1);
        if (structure == nullptr) return;
        offer(member_names(image, blocks_named(image, checked, structure->name)), prefix, start, 5);
    };
    // Only one character stands before the cursor, so the letter comes next; from(1) is then an
    // empty range, and the item is inserted.
    if (column == 1) {
        for (const auto& [letter, meaning] : commands) {
            list.items.push_back({std::string(1, letter), 14, std::string{meaning}, from(1)});
        }
        return list;
    }
    // From here on read[2] exists and substr(3) cannot throw; with exactly three characters the
    // prefix is empty and every name fits.
    if (read.size() < 3) return list;
    const char selector = lower(read[1]);
    const std::size_t plus = read.find('+', 2);
    switch (selector) {
        case 'x':
            structures(read.substr(3), 3);
            break;
        case 'o':
            // What is being typed depends on the sign: "/o-N" has a member from 3, "/oAB" a
            // structure from 2, and "/oAB+N" a member from 5.
            if (read[2] == '-') {
                members(read.substr(3), 3);
            } else if (plus == std::string_view::npos) {
                structures(read.substr(2), 2);
            } else {
                members(read.substr(plus + 1), plus + 1);
            }
            break;
        case 'a':
        case 'y':
            // Before the plus a length is being typed, so "/a12" offers nothing, while "/a12+N"
            // offers members from 5.
            if (read[2] == '-') {
                members(read.substr(3), 3);
            } else if (plus != std::string_view::npos) {
                members(read.substr(plus + 1), plus + 1);
            }
            break;
        case 't':
            // The size is tested before read[3] is read. A blank after the colon ends the name and
            // begins the description, for which nothing is offered; "/ts:" takes no name at all.
            if (read.size() >= 4 && lower(read[2]) == 'm' && read[3] == ':' &&
                read.find_first_of(" \t", 4) == std::string_view::npos) {
                members(read.substr(4), 4);
            }
            break;
        case 'c':
        case 'd':
        case 'e':
        case 'l':
        case 'r':
        case 's':
            // In these commands the sign is the third character, and the member's name follows it
            // directly.
            members(read.substr(3), 3);
            break;
        default:
            break;
    }
    return list;
}

}  // namespace marlet::lsp
