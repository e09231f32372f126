#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "failure.h"

#include "edit_file/edit_table.h"
#include "structure_file/changes.h"
#include "structure_file/layout.h"

namespace marlet {

// Writes the edit table into the records of a checked image; `blocks` are the block offsets that
// check_image found. Each structure edit, in table order, edits every block of its name in file
// order; each member edit the first member of its name. Notes in `changed` every byte whose value
// it changed, and adds to `groups` the number of field groups applied: one progress dot each.
// No edit fails today; exhausted memory is thrown (std::bad_alloc), and the image must then not
// be written back. `ahead`, where given, is told before the first write of every range of bytes
// the merge may write (the blocks of the names the table edits, adjacent ones joined). `pause`,
// where given, is called every few dozen blocks read or edited.
using write_ahead = std::function<void(std::size_t offset, std::size_t length)>;
std::optional<failure> apply_edits(image_bytes image, const std::vector<std::size_t>& blocks,
                                   const edit_table& table, changed_pages& changed,
                                   std::size_t& groups, const write_ahead& ahead = {},
                                   const meanwhile& pause = {});

}  // namespace marlet
