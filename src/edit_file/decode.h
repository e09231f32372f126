#pragma once

// An edit file's bytes as the text that the parser reads: in the code page of the structure
// file's texts, one or two bytes a character.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "code_page.h"
#include "edit_file/parser.h"
#include "failure.h"

namespace marlet {

// How an edit file was read, for marlet-check's note.
struct edit_encoding {
    std::string read_as;          // "UTF-8", "UTF-16" or a code page; empty: as its bytes
    std::string code_page;        // what its characters became; empty: they stayed as they were
    bool no_code_page = false;    // read as UTF-8 or a code page, where none is set
    bool more_after_nul = false;  // the failure is the text after a NUL, all else decoded
};

// The edit file's bytes, in place, as the text for edit_text_from_bytes. `bytes` are what came
// before the file's first NUL, `after_nul` what the reading found after it (its next
// 64 KiB), `ended_at_nul` whether there was one.
//
// An `#:encoding NAME` line before the first /x line names the encoding: bytes, utf-8 or a code
// page. Else a text with the UTF-8 mark, or valid UTF-8 holding a character above U+007F, is
// UTF-8; one with a UTF-16 mark is UTF-16; any other is taken as it is. UTF-8, UTF-16 and a code
// page other than `page` become `page`'s bytes (UTF-16 becomes ISO-8859-1 where `page` is none).
// Fails, as a malformed line does, on a character that `page` cannot hold, on bytes that are not
// of the encoding, on an unknown encoding, on UTF-16 without a mark (which reads as one
// character: its second byte is the NUL at which the reading stopped), and on text after the
// first NUL. `file_name` names the edit file in messages. `read`, where given, receives how the
// file was read; where it fails, `at` (if given) the fault within the failure's line.
std::optional<failure> decode_edit_file(std::string& bytes, bool ended_at_nul,
                                        std::string_view after_nul, std::string_view file_name,
                                        const code_page& page, edit_encoding* read = nullptr,
                                        fault* at = nullptr);

}  // namespace marlet
