#pragma once

// The differences between two structure files, field by field and with names: the usual pair is
// a backup and its edited file. Files whose structures or members differ in number, name or
// order are compared position by position, and every such difference is said, never passed over.

#include <string>
#include <vector>

#include "structure_file/layout.h"

namespace marlet {

// One line a difference, in file order, for example "Rectangle.Name: format ascii/16 ->
// ascii/20". Empty when the files are the same byte for byte.
std::vector<std::string> diff_images(const_image_bytes old_image, const image_check& old_check,
                                     const_image_bytes new_image, const image_check& new_check);

// How the listings and the diff show a display format with its length, and a member kind.
std::string format_with_length(std::uint8_t format, std::uint8_t max_length);
std::string kind_shown(std::uint8_t kind);

}  // namespace marlet
