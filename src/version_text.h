#pragma once

#include <string>
#include <string_view>

namespace marlet {

// What --version prints, as the GNU coding standards lay it out.
inline std::string version_text(std::string_view program, std::string_view version) {
    return std::string{program} + " (marlet) " + std::string{version} +
           "\n"
           "Copyright (C) 2026 The marlet developers.\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Whether an only argument asks for the help in Windows' way: "/?", which no file there can be
// named. Never so elsewhere, where it is a name like any other.
inline bool windows_help(std::string_view argument) {
#ifdef _WIN32
    return argument == "/?";
#else
    static_cast<void>(argument);
    return false;
#endif
}

// The last line of --help.
inline constexpr std::string_view report_bugs =
    "\nReport bugs to <marlet-developers@lists.example.org>.\n";

}  // namespace marlet
