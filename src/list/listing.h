#pragma once

// marlet-list: shows a structure file's records, and writes an edit file that carries its
// settings over to another file with the same structures.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "structure_file/layout.h"

namespace marlet {

// Whether standard output is a terminal, where texts and names that the listings show are
// characters, once a code page is set (on Windows, always); set once, before anything is shown.
void show_texts_for_a_terminal(bool terminal);
// A text as the listings show it: bytes that are not printable ASCII as \xHH, a backslash as \\;
// on a terminal, a code page's characters, its control characters and the bytes it leaves
// undefined as \xHH.
std::string escaped(std::string_view text);
// A file name as the listing's header shows it: escaped, but on Windows with its backslashes,
// which separate folders there, as they are.
std::string escaped_path(std::string_view path);
// The same, with an empty name shown as "".
std::string shown_name(std::string_view name);
// The same in double quotes.
std::string quoted(std::string_view text);
// A name as the diff, the lines and the graph name it: shown_name, and [k] after it for the k-th
// of `count` of that name.
std::string repeated_name_label(std::string_view name, int count, int seen);

// Where a listing goes as it is made, a megabyte or so at a time, so that it is never held whole.
using text_sink = std::function<void(std::string_view)>;

// The header counts, then every structure block and its members in aligned columns. Bytes that
// are not printable ASCII are shown as \xHH, a backslash as \\.
void list_structures(const_image_bytes image, const image_check& check, std::string_view file_name,
                     const text_sink& out);
// The same, whole.
std::string list_structures(const_image_bytes image, const image_check& check,
                            std::string_view file_name);

struct exported_edits {
    std::string edits;                  // an edit file that marlet accepts
    std::vector<std::string> left_out;  // one line for each setting no command can express
};

// An edit file that sets every field marlet can write to its value in `image`.
exported_edits export_edits(const_image_bytes image, const image_check& check);
// The same, the edit file going to `out` as it is made; what is left out is returned.
std::vector<std::string> export_edits(const_image_bytes image, const image_check& check,
                                      const text_sink& out);

}  // namespace marlet
