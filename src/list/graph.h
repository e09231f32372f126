#pragma once

// A picture of a structure file's structures and the references between them, as a Graphviz DOT
// document.

#include <optional>
#include <string>

#include "list/listing.h"
#include "structure_file/layout.h"

namespace marlet {

// Which structures the picture shows.
struct graph_choice {
    // Every structure, also one that no reference touches (which is left out otherwise).
    bool all = false;
    // Only the structures of this name and those within `depth` references of them, either way.
    std::optional<std::string> around;
    int depth = 1;
};

// A node for each structure shown (s1, s2, ... by its place in the file), labelled with its name,
// Name[k] where a name repeats, and its member count; an edge, labelled with the member's name,
// from a structure to every structure of the name that one of its members refers to; a dashed
// node for each name referred to that the file does not hold. An edge is drawn where both its
// ends are shown. Names are shown as the listing shows them, with `\` and `"` escaped for DOT, so
// that the document is ASCII whatever the names' bytes. False, and nothing written, where
// `around` names no structure of the file.
bool graph_listing(const_image_bytes image, const image_check& check, const graph_choice& choice,
                   const text_sink& out);

}  // namespace marlet
