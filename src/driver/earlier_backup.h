#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/file_system.h"

namespace marlet {

// A run gives its backup the file's modification time, and its write-back gives the file a new
// one. So a backup at the name a run replaces (`old`, its name's status, never through a link)
// holds an earlier state of the file (`file`) where its size or its modification time differ
// from the file's: the modification time of that backup, which the run then replaces. None for
// a name that holds no regular file, or a file that keeps another name (a hard link keeps its
// bytes there). A file changed with its size and time kept cannot be told.
std::optional<std::int64_t> earlier_backup(const io::result<io::file_status>& old,
                                           const io::file_status& file);

// A time as marlet says it, the same in every locale and time zone: "2026-12-31 06:20:07 UTC";
// "@SECONDS" (seconds since 1970, as date -d reads them) outside the years 0 to 9999.
std::string time_text(std::int64_t seconds);

// The same time in RFC 3339, for JSON: "2026-12-31T06:20:07Z".
std::string rfc3339_time(std::int64_t seconds);

}  // namespace marlet
