#pragma once

// Standard output and diagnostics of the companion programs: every write to standard output,
// the final flush and the close are checked, and a loss is reported on standard error.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "io/file_system.h"
#include "version_text.h"

namespace marlet {

// One line on standard error, after the program's name.
inline void complain(std::string_view program, const std::string& message) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(),
                 message.c_str());
}

class checked_output {
public:
    explicit checked_output(std::string_view program) : program_{program} {}

    void print(std::string_view text) {
        if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
            error_ = errno != 0 ? errno : EIO;
        }
    }

    // Flushes and closes standard output; false, with a message, when anything was lost.
    bool close() {
        if (std::fflush(stdout) != 0 && error_ == 0) error_ = errno;
        if (std::fclose(stdout) != 0 && error_ == 0) error_ = errno;
        if (error_ == 0) return true;
        complain(program_,
                 std::string{"could not write standard output: "} + std::strerror(error_));
        return false;
    }

    // The program's status: `status`, or 2 when output was lost.
    int finish(int status) { return close() ? status : 2; }

private:
    std::string_view program_;
    int error_ = 0;
};

// Reads a whole file for a companion program; false, with a message, when it cannot be read.
inline bool read_or_complain(std::string_view program, io::file_system& files,
                             const std::string& path, bool stop_at_nul, io::whole_file& file) {
    try {
        auto read = io::read_whole_file(files, path, stop_at_nul);
        if (read) {
            file = std::move(*read);
            return true;
        }
        const std::string_view verb = read.error().op == io::operation::open ? "open" : "read";
        complain(program,
                 "cannot " + std::string{verb} + " " + path + ": " + read.error().reason());
    } catch (const std::bad_alloc&) {
        complain(program, "not enough memory to read " + path);
    }
    return false;
}

// The message for an option getopt_long did not know: the last one it looked at.
inline void complain_of_option(std::string_view program, char* const* argv, int next, int option) {
    const std::string bad =
        option != 0 ? std::string{"-"} + static_cast<char>(option) : std::string{argv[next - 1]};
    complain(program,
             "unrecognized option '" + bad + "'; try '" + std::string{program} + " --help'");
}

}  // namespace marlet
