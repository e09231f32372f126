/*
 * Settles which structure file goes with an edit file by working on names alone: the path it
 * produces is not opened or tested for existence here. The edit text is scanned first, and a
 * directive found there ends the search before the folder is touched. Otherwise the folder is
 * listed once into the search's candidates, and the two later rules and the failure message all
 * draw on that list.
 */
#include "check/structure_file.h"

#include <algorithm>

#include "check/suggest.h"
#include "edit_file/parser.h"
#include "io/replace.h"
#include "paths.h"

namespace marlet {

bool same_name(std::string_view a, std::string_view b) {
    return native_paths == path_style::windows ? same_but_case(a, b) : a == b;
}

namespace {

// At least one character must stand before the extension: "a.vrk" passes, ".vrk" does not. A
// leading full stop rules a name out at any length, so ".a.vrk" fails too.
bool is_structure_file_name(std::string_view name) {
    constexpr std::string_view extension = ".vrk";
    return name.size() > extension.size() && !name.starts_with(".") &&
           same_name(name.substr(name.size() - extension.size()), extension);
}

// On Windows "C:x.vrk" counts as well as "C:\x.vrk", because a folder put before a drive gives no
// usable path.
bool is_absolute(std::string_view path) {
    if (!path.empty() && separates(path[0], native_paths)) return true;
    return native_paths == path_style::windows && path.size() >= 2 && path[1] == ':';
}

// The edit file's name with its last extension replaced by .vrk (a name that starts with its only
// full stop has none).
std::string same_name_with_vrk(std::string_view leaf) {
    // "a.b.txt" gives "a.b.vrk", "notes" gives "notes.vrk" and ".txt" gives ".txt.vrk".
    const std::size_t stop = leaf.rfind('.');
    return std::string{
               leaf.substr(0, stop == 0 || stop == std::string_view::npos ? leaf.size() : stop)} +
           ".vrk";
}

}  // namespace

std::optional<structure_directive> find_structure_directive(std::string_view text) {
    std::string_view line;
    std::size_t number = 0;
    for (std::size_t position = 0, used = 0; (used = next_line(text, position, line)) != 0;
         position += used) {
        ++number;
        // Tested before the directive, so that nothing from the first structure line onwards can
        // name a file.
        if (classify_line(line) == line_kind::structure) break;
        // "#:vrk a.vrk" gives the path "a.vrk". One blank or tab is skipped and further ones
        // belong to the path; a line of exactly "#:vrk " gives an empty path, which the caller
        // turns into a failure.
        if (line.size() >= 6 && line.substr(1, 4) == ":vrk" && (line[5] == ' ' || line[5] == '\t'))
            return structure_directive{line.substr(6), number};
    }
    return std::nullopt;
}

std::optional<failure> find_structure_file(io::file_system& files, const std::string& edit_file,
                                           std::string_view text, structure_file_search& search) {
    // Candidates are appended without clearing, so `search` must come in fresh: names left from an
    // earlier search would be counted again.
    const std::size_t leaf = leaf_start(edit_file);
    const std::string folder_prefix = edit_file.substr(0, leaf);
    search.directive = find_structure_directive(text);
    if (const auto& directive = search.directive) {
        if (directive->path.empty()) {
            return diagnostic(2,
                              edit_file + ":" + std::to_string(directive->line) +
                                  ": the #:vrk line names no structure file; write the "
                                  "file's name after \"#:vrk \", relative to this file's folder");
        }
        // A directive is final: no later rule is tried if the file it names is absent, and
        // candidates stays empty.
        search.rule = structure_rule::directive;
        search.found = is_absolute(directive->path) ? std::string{directive->path}
                                                    : folder_prefix + std::string{directive->path};
        return std::nullopt;
    }
    const std::string own = edit_file.substr(leaf);
    const std::string sibling = same_name_with_vrk(own);
    // An edit file "a.vrk" yields "a.vrk" again; without this test it would be chosen as its own
    // structure file.
    const bool sibling_is_another = !same_name(sibling, own);
    std::string unread;  // why the folder could not be read
    // A failure to open or list the folder does not end the search; its reason is kept for the
    // rule below and for the final message.
    if (const auto opened = files.open_folder(io::folder_of(edit_file)); !opened) {
        unread = opened.error().reason();
    } else {
        const io::open_file held{files, *opened};
        if (auto names = files.names_in(held.get()); !names) {
            unread = names.error().reason();
        } else {
            for (std::string& name : *names) {
                if (is_structure_file_name(name) && !same_name(name, own))
                    search.candidates.push_back(std::move(name));
            }
            // Sorted so that the result and the message do not depend on the order in which the
            // system lists a folder.
            std::sort(search.candidates.begin(), search.candidates.end());
        }
    }
    const auto has = [&](const std::string& name) {
        return std::any_of(search.candidates.begin(), search.candidates.end(),
                           [&](const std::string& c) { return same_name(c, name); });
    };
    // A folder that cannot be listed may still hold the file of the same name: its reading says.
    if (sibling_is_another && (!unread.empty() || has(sibling))) {
        search.rule = structure_rule::same_name;
        // The name is spelt as derived from the edit file, which on Windows may differ in case
        // from the one in the folder.
        search.found = folder_prefix + sibling;
        return std::nullopt;
    }
    // An unread folder leaves the list empty, so this rule cannot apply to it.
    if (search.candidates.size() == 1) {
        search.rule = structure_rule::only_one;
        search.found = folder_prefix + search.candidates.front();
        return std::nullopt;
    }
    std::string in_folder;
    if (!unread.empty()) {
        in_folder = "its folder cannot be read (" + unread + ")";
    } else if (search.candidates.empty()) {
        in_folder = "no .vrk file in its folder";
    } else {
        // Two or more names are left here. Seven of them read "7 .vrk files in its folder (a.vrk,
        // b.vrk, c.vrk, d.vrk, e.vrk, ...)".
        in_folder = std::to_string(search.candidates.size()) + " .vrk files in its folder (";
        constexpr std::size_t shown = 5;
        for (std::size_t i = 0; i < search.candidates.size() && i < shown; ++i)
            in_folder += (i == 0 ? "" : ", ") + search.candidates[i];
        in_folder += search.candidates.size() > shown ? ", ...)" : ")";
    }
    return diagnostic(2, "no structure file for " + edit_file +
                             ": no \"#:vrk PATH\" line before its first /x line, no " +
                             folder_prefix + sibling + ", and " + in_folder +
                             "; add such a line, or name the structure file first: marlet-check "
                             "STRUCTURE-FILE " +
                             edit_file);
}

}  // namespace marlet
