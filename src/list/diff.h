#pragma once

// The differences between two structure files, field by field and with names: the usual pair is
// a backup and its edited file. Files whose structures or members differ in number, name or
// order are compared position by position, and every such difference is said, never passed over.

#include <optional>
#include <string>
#include <vector>

#include "structure_file/changes.h"
#include "structure_file/layout.h"

namespace marlet {

// One difference: where it is, what it is, and its line of text.
struct difference {
    std::string structure;  // as the lines name it (Name, or Name[k] where a name repeats);
                            // empty for the header and the trailing bytes
    std::optional<std::string> member;     // the member's name, raw
    std::string field;                     // "linked", "format", "refers to", "renamed", "added"...
    std::optional<std::string> old_value;  // raw texts and numbers, where the field has values
    std::optional<std::string> new_value;
    std::string text;  // for example "Rectangle.Name: format ascii/16 -> ascii/20"
};

// A structure file as the diff reads it: its size, its bytes where asked for (each span held
// until the next ask; asked for from the start to the end, twice), and its walk.
struct file_bytes {
    std::uint64_t size = 0;
    bytes_at bytes;
    image_check check;
};

// An image in memory as the diff reads it, walked by check_image.
file_bytes bytes_of(const_image_bytes image);

// Every difference, in file order; none when the files are the same byte for byte.
std::vector<difference> differences(const file_bytes& old_file, const file_bytes& new_file);
// The same for two images in memory.
std::vector<difference> differences(const_image_bytes old_image, const image_check& old_check,
                                    const_image_bytes new_image, const image_check& new_check);

// The same for an image merged in place: the old bytes are the `originals` of the pages that
// `changed` holds, and only blocks on changed pages are compared. A merge
// changes no name, count, header or trailing byte, so the structures line up one to one.
std::vector<difference> merge_differences(const_image_bytes merged, const image_check& check,
                                          const changed_pages& changed,
                                          const page_originals& originals);

// The same as lines of text.
std::vector<std::string> diff_images(const_image_bytes old_image, const image_check& old_check,
                                     const_image_bytes new_image, const image_check& new_check);

// The differences as one JSON array.
std::string differences_json(const std::vector<difference>& found);

// How the listings and the diff show a display format with its length, and a member kind.
std::string format_with_length(std::uint8_t format, std::uint8_t max_length);
std::string kind_shown(std::uint8_t kind);

}  // namespace marlet
