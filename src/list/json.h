#pragma once

// marlet-list --json: the listing as one JSON document. A text's bytes are written one character
// each: printable ASCII as itself, every other byte as \u00XX, so that the bytes come back from
// each character's code, whatever they are.

#include <functional>
#include <string>
#include <string_view>

#include "structure_file/layout.h"

namespace marlet {

// A text as a JSON string, a byte a character.
std::string json_text(std::string_view text);

std::string json_listing(const_image_bytes image, const image_check& check,
                         std::string_view file_name);
// The same, a megabyte or so at a time.
void json_listing(const_image_bytes image, const image_check& check, std::string_view file_name,
                  const std::function<void(std::string_view)>& out);

}  // namespace marlet
