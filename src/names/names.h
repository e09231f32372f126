#pragma once

#include <string>
#include <string_view>

namespace marlet {

struct file_names {
    std::string structure_file;
    std::string backup_file;
};

// The first full stop of the last path component starts the extension: a name without one gets
// ".vrk"; the backup is the name before that full stop with ".bak".
file_names derive_names(std::string_view argument);

}  // namespace marlet
