#pragma once

// Finding the structure file as a careful root would: its path walked one component at a time,
// every symbolic link on the way read and walked in its turn, and a link that lies in a folder
// that others can write followed only when it is the running user's or that folder's owner's
// (the rule that fs.protected_symlinks applies in sticky folders alone, applied wherever, and
// whatever the machine's setting). On Windows the system walks the path.

#include <cstdint>
#include <optional>
#include <string>

#include "io/file_system.h"

namespace marlet::io {

// A link that the walk did not follow, as the path named it, and its owner.
struct untrusted_link {
    std::string link;
    std::uint32_t owner = 0;
};

// Where a walk ended: a folder (a handle of its own, or the one it started from where
// `opened` is false) and a name in it that is no link, or names nothing.
struct walked {
    handle folder = -1;
    bool opened = false;
    std::string name;
};

// Opens the folder `path` (as open_folder does). A failure with EPERM is a link not followed,
// described in `refused`.
result<handle> open_folder_walked(file_system& files, const std::string& path,
                                  std::optional<untrusted_link>& refused);

// Where the name `name` in `folder` (a folder the path `shown` names) leads, through links.
result<walked> follow_name(file_system& files, handle folder, const std::string& shown,
                           const std::string& name, std::optional<untrusted_link>& refused);

}  // namespace marlet::io
