#pragma once

// Finding the structure file as a careful root would: its path walked one component at a time,
// every symbolic link on the way read and walked in its turn, and a link that lies in a folder
// that others can write followed only when it belongs to the running user or to root (so a
// folder owner's link only in a run by that owner), whatever fs.protected_symlinks says.
// Whatever is looked at is what is used: each name is opened without following a link, a link
// is told by the status of what was opened and read from that descriptor, and a name that is no
// link by then is walked again. On Windows the system walks the path.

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

// Where a walk ended: a folder (a handle of its own, or the one it started from where `opened`
// is false), a name in it that is no link, and that name opened there, or the error of its open.
struct walked {
    handle folder = -1;
    bool opened = false;
    std::string name;
    result<handle> file = error{};
};

// Opens the folder `path` (as open_folder does). A failure with EPERM is a link not followed,
// described in `refused`.
result<handle> open_folder_walked(file_system& files, const std::string& path,
                                  std::optional<untrusted_link>& refused);

// Opens what the name `name` in `folder` (a folder the path `shown` names) leads to, through
// links, with `mode`, which never follows one (update, inspect, hold). The caller closes the
// folder where `opened`, and the file.
result<walked> open_walked(file_system& files, handle folder, const std::string& shown,
                           const std::string& name, open_mode mode,
                           std::optional<untrusted_link>& refused);

// The status of what `name` in `folder` leads to, walked as open_walked walks it and taken from
// the descriptor the walk ends on.
result<file_status> status_walked(file_system& files, handle folder, const std::string& shown,
                                  const std::string& name, std::optional<untrusted_link>& refused);

}  // namespace marlet::io
