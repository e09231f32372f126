#pragma once

// How paths are written: with '/' between their components, or as on Windows, where '\' also
// separates them and a drive ("C:") may start them. Shared by the seam and the naming of files.

#include <cstddef>
#include <string_view>

namespace marlet {

enum class path_style { posix, windows };
#ifdef _WIN32
inline constexpr path_style native_paths = path_style::windows;
#else
inline constexpr path_style native_paths = path_style::posix;
#endif

inline bool separates(char c, path_style style) {
    return c == '/' || (style == path_style::windows && c == '\\');
}

// Where the last component of `path` starts: after its last separator, or after a drive.
inline std::size_t leaf_start(std::string_view path, path_style style = native_paths) {
    const std::size_t last = path.find_last_of(style == path_style::windows ? "/\\" : "/");
    if (last != std::string_view::npos) return last + 1;
    const bool drive = style == path_style::windows && path.size() >= 2 && path[1] == ':';
    return drive ? 2 : 0;
}

}  // namespace marlet
