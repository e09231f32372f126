/*
 * Works out file names by string operations alone, without touching the file system. Each function
 * first finds the last path component with leaf_start, so full stops and lengths in folder names
 * never count.
 */
#include "names/names.h"

#include <cstdio>
#include <span>

#include "paths.h"
#include "xxh64.h"

namespace marlet {

file_names derive_names(std::string_view argument, path_style style) {
    const std::size_t component = leaf_start(argument, style);
    // Searching from the component keeps "a.b/c" without an extension: it gives "a.b/c.vrk" and
    // "a.b/c.bak".
    const std::size_t stop = argument.find('.', component);
    if (stop == std::string_view::npos) {
        return {std::string{argument} + ".vrk", std::string{argument} + ".bak"};
    }
    // Cutting at the first full stop means "x.vrk" and "x.old.vrk" share the backup "x.bak".
    return {std::string{argument}, std::string{argument.substr(0, stop)} + ".bak"};
}

bool names_a_device(std::string_view path, path_style style) {
    if (style != path_style::windows) return false;
    std::string_view stem = path.substr(leaf_start(path, style));
    stem = stem.substr(0, stem.find('.'));
    // Blanks go after the cut at the full stop, so "nul .txt" is reduced to "nul" and matches.
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    std::string upper{stem};
    for (char& c : upper)
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$") {
        return true;
    }
    // The size test comes first because it guards upper[3]; it also rules out "COM10".
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
           upper[3] >= '1' && upper[3] <= '9';
}

std::string record_name_for(std::string_view backup_file, path_style style) {
    const std::size_t leaf = leaf_start(backup_file, style);
    constexpr std::string_view suffix = ".unfinished";
    // The suffix takes 11 bytes, so a leaf of up to 244 bytes keeps its own name.
    if (backup_file.size() - leaf + suffix.size() <= longest_name) {
        return std::string{backup_file} + std::string{suffix};
    }
    // The record inside says which file it is about; the name need only be the same in every run.
    const std::string_view name = backup_file.substr(leaf);
    char hashed[64];
    std::snprintf(hashed, sizeof hashed, ".marlet-%016llx",
                  static_cast<unsigned long long>(
                      xxh64({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})));
    return std::string{backup_file.substr(0, leaf)} + hashed + std::string{suffix};
}

}  // namespace marlet
