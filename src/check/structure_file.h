#pragma once

// Which structure file an edit file is checked against when none is named: the first rule that
// applies of
//   1. a directive line "#:vrk PATH" before the first /x line (any character at position 0),
//      PATH relative to the edit file's folder and named as marlet names files;
//   3. the edit file's name with its last extension replaced by .vrk, where the folder holds it;
//   4. the only .vrk file in the edit file's folder.
// (The language server puts a setting of its client between 1 and 3.)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "failure.h"
#include "io/file_system.h"

namespace marlet {

// Names in a folder are one where the system takes them for one: on Windows, in any case.
bool same_name(std::string_view a, std::string_view b);

// A "#:vrk PATH" line before the first /x line of a decoded edit text.
struct structure_directive {
    std::string_view path;  // a view into the text, from position 6 of its line
    std::size_t line = 0;   // counted from 1
};
std::optional<structure_directive> find_structure_directive(std::string_view text);

enum class structure_rule { directive, same_name, only_one };

struct structure_file_search {
    // A structure-file argument, as marlet takes one: the edit file's folder as the edit file's
    // name gives it, then the name found.
    std::string found;
    structure_rule rule = structure_rule::directive;
    std::optional<structure_directive> directive;
    // The .vrk files in the edit file's folder, as names in it, in the order of their names.
    std::vector<std::string> candidates;
};

// Applies rules 1, 3 and 4 for the edit file named `edit_file`, whose decoded text is `text`;
// the folder is read only where no directive applies. Fails with status 2 and a message that
// says what was tried, and fills `search.candidates` all the same.
std::optional<failure> find_structure_file(io::file_system& files, const std::string& edit_file,
                                           std::string_view text, structure_file_search& search);

}  // namespace marlet
