#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "failure.h"

#include "edit_file/edit_table.h"
#include "structure_file/changes.h"
#include "structure_file/layout.h"
#include "structure_file/progress.h"

namespace marlet {

// Writes the edit table into the records of a checked image; `blocks` are the block offsets that
// check_image found. Each structure edit, in table order, edits every block of its name in file
// order; each member edit the first member of its name. Adds one progress dot for every field
// group applied, and finishes the dots at the end. Notes in `changed` every byte whose value it
// changed. Fails only when memory runs out; the image must then not be written back.
std::optional<failure> apply_edits(image_bytes image, const std::vector<std::size_t>& blocks,
                                   const edit_table& table, progress_dots& dots,
                                   changed_pages& changed);

}  // namespace marlet
