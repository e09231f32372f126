#pragma once

#include <string>
#include <string_view>

#include "paths.h"

namespace marlet {

struct file_names {
    std::string structure_file;
    std::string backup_file;
};

// The first full stop of the last path component starts the extension: a name without one gets
// ".vrk"; the backup is the name before that full stop with ".bak".
file_names derive_names(std::string_view argument, path_style style = native_paths);

// Whether Windows takes `path` for a device: its last component, up to its first full stop and
// without trailing blanks, is CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ or CONOUT$,
// in any case. Never so for POSIX paths.
bool names_a_device(std::string_view path, path_style style = native_paths);

// The longest name of a folder entry on the file systems marlet meets.
inline constexpr std::size_t longest_name = 255;

// The name beside a backup under which marlet keeps the record of an unfinished write-back: the
// backup's name with ".unfinished", or, where that would be longer than a name may be, a name
// made from a hash of the backup's, no longer than the backup's own.
std::string record_name_for(std::string_view backup_file, path_style style = native_paths);

}  // namespace marlet
