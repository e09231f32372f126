#pragma once

// marlet-list --json: the listing as one JSON document, in ASCII. Texts from the files are the
// characters of the active code page (code_page.h), each as \uXXXX beyond printable ASCII; a byte
// that the code page leaves undefined is \u00XX of the byte, so that each byte can be had back
// once the code page is known. Where no code page is set, that is every byte above 0x7F: a byte
// a character. Files' names are the characters the system gives them.

#include <functional>
#include <string>
#include <string_view>

#include "structure_file/layout.h"

namespace marlet {

// A text from a structure file or an edit file as a JSON string.
std::string json_text(std::string_view text);
// A file's name as a JSON string: its UTF-8 characters, a byte that is not part of one as \u00XX.
std::string json_file_name(std::string_view name);

std::string json_listing(const_image_bytes image, const image_check& check,
                         std::string_view file_name);
// The same, a megabyte or so at a time.
void json_listing(const_image_bytes image, const image_check& check, std::string_view file_name,
                  const std::function<void(std::string_view)>& out);

}  // namespace marlet
