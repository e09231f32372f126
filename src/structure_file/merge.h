#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

#include "edit_file/edit_table.h"
#include "structure_file/layout.h"

namespace marlet {

// Writes the edit table into the records of a checked image; `blocks` are the block offsets that
// check_image found. Each structure edit, in table order, edits every block of its name in file
// order; each member edit the first member of its name. Prints one "." on `out` (when not null)
// for every field group applied, flushed so that it shows at once. Returns the number of groups
// applied.
std::size_t apply_edits(image_bytes image, const std::vector<std::size_t>& blocks,
                        const edit_table& table, std::FILE* out);

}  // namespace marlet
