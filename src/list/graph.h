#pragma once

// A picture of a structure file's structures and the references between them, as a Graphviz DOT
// document.

#include "list/listing.h"
#include "structure_file/layout.h"

namespace marlet {

// A node for each structure (s1, s2, ... in file order), labelled with its name, Name[k] where a
// name repeats, and its member count; an edge, labelled with the member's name, from a structure
// to every structure of the name that one of its members refers to; a dashed node for each name
// referred to that the file does not hold. Names are shown as the listing shows them, with `\`
// and `"` escaped for DOT, so that the document is ASCII whatever the names' bytes.
void graph_listing(const_image_bytes image, const image_check& check, const text_sink& out);

}  // namespace marlet
