/*
 * Builds a file value in code from small member helpers and then adjusts one member in place, so
 * callers get a fresh copy each time.
 */
#include "support/example_file.h"

namespace vrk {

namespace {

member plain(const std::string& name, const std::string& description = "") {
    member m;
    m.name = name;
    m.description = description;
    return m;
}

// Ties the member to a structure by name only; nothing here checks that a structure of that name
// is in the file.
member reference(const std::string& name, const std::string& structure) {
    member m = plain(name);
    m.struct_name = structure;
    m.member_kind = 4;
    m.struct_ref = 1;
    return m;
}

}  // namespace

file example_file() {
    file f;
    f.typedef_count = 4;
    f.structures = {
        {.name = "Point",
         .description = "A point on the screen",
         .members = {plain("x", "Horizontal position"), plain("y", "Vertical position"),
                     plain("Label")}},
        {.name = "Size", .members = {plain("width"), plain("height")}},
        {.name = "Rectangle",
         .description = "A rectangle",
         .members = {plain("Origin"), plain("Size"), plain("Color", "Fill colour"), plain("Name")}},
        {.name = "Circle",
         .flag = 0,
         .members = {reference("Center", "Point"), plain("Radius"), plain("Fill")}},
        {.name = "Polygon", .members = {plain("Count"), plain("Vertices"), plain("Closed")}},
    };
    // Index 2 is Rectangle and index 3 its Name member, so putting a structure or member ahead of
    // them moves these settings elsewhere.
    f.structures[2].members[3].display_format = 3;
    f.structures[2].members[3].max_length = 16;
    return f;
}

}  // namespace vrk
