#pragma once

// A structure file one field a line, for a line-by-line diff (git's textconv): each line names
// its structure and member and gives the field's value, with no file name, no offsets and no
// columns, so that one changed field changes one line.

#include "list/listing.h"
#include "structure_file/layout.h"

namespace marlet {

// The header's counts, then each structure's fields and each member's, as "Name: field value"
// and "Name.member: field value"; Name[k] and member[k] for the k-th of a name that repeats,
// among the file's structures or the structure's members. A damaged file is one line that says
// so (`problem` is check_image's).
void list_lines(const_image_bytes image, const image_check& check, const text_sink& out);

}  // namespace marlet
