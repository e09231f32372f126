#pragma once

#include <string>
#include <vector>

#include "io/file_system.h"

namespace marlet {

// Which backup a run on the structure file of `structure_argument` would replace, and the other
// structure files in its folder that back up to the same name (a.b.vrk and a.c.vrk both back up
// to a.bak): a run on one replaces the other's only backup. Each a line after `edit_file`'s
// name; `checked` is the structure file's status as it was read.
std::vector<std::string> backup_notes(io::file_system& files, const std::string& structure_argument,
                                      const std::string& edit_file, const io::file_status& checked);

}  // namespace marlet
