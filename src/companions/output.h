#pragma once

// Standard output, diagnostics and options of the companion programs: every write to standard
// output, the final flush and the close are checked, and a loss is reported on standard error.

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "failure.h"
#include "io/file_system.h"
#include "shown.h"
#include "version.h"
#include "version_text.h"

namespace marlet {

// One line on standard error, after the program's name. The programs' own words hold no
// control byte, so what the line quotes from outside (a name, a line) has its own shown.
inline void complain(std::string_view program, const std::string& message) {
    const std::string line = std::string{program} + ": " + control_bytes_shown(message) + "\n";
    static_cast<void>(io::write_out(stderr, line));  // nowhere to say that standard error failed
}

// How a companion ends: with a status of its own (0, or 1 where it found what it looks for), or
// with a failure, which its main tells on standard error.
struct ending {
    ending(int status) : status{status} {}
    ending(failure failed) : status{failed.status}, failed{std::move(failed)} {}

    int status;
    std::optional<failure> failed;
};

// What a companion says before it waits for a run's lock on `path`.
inline std::string waiting_for(const std::string& path) {
    return "waiting for " + path + ", which another program holds locked";
}

class checked_output {
public:
    explicit checked_output(std::string_view program) : program_{program} {}

    void print(std::string_view text) {
        if (error_ == 0 && io::write_out(stdout, text) != text.size()) {
            error_ = io::write_error(stdout);
        }
    }

    // Flushes and closes standard output; false, with a message, when anything was lost.
    bool close() {
        if (std::fflush(stdout) != 0 && error_ == 0) error_ = io::write_error(stdout);
        if (std::fclose(stdout) != 0 && error_ == 0) error_ = io::last_error();
        if (error_ == 0) return true;
#ifdef _WIN32
        // A reader that went away ends the program without a word, as SIGPIPE does on Linux.
        if (error_ == EPIPE) std::exit(141);
#endif
        complain(program_,
                 std::string{"could not write standard output: "} + std::strerror(error_));
        return false;
    }

    // The program's status: `status`, or 2 when output was lost.
    int finish(int status) {
        return close() ? status : 2;
    }

private:
    std::string_view program_;
    int error_ = 0;
};

// The message for an option getopt_long did not know: the last one it looked at.
inline void complain_of_option(std::string_view program, char* const* argv, int next, int option) {
    const std::string bad =
        option != 0 ? std::string{"-"} + static_cast<char>(option) : std::string{argv[next - 1]};
    complain(program,
             "unrecognized option '" + bad + "'; try '" + std::string{program} + " --help'");
}

// Reads the options with getopt_long: --help and --version (in `options` as 'h' and 'V') are
// answered here and an option it does not know is complained of; each other is handed to
// `take`. The status to end with where the program is done, else none, with optind at the first
// operand.
inline std::optional<int> read_options(std::string_view program, std::string_view usage, int argc,
                                       char** argv, const option* options,
                                       const char* short_options, checked_output& out,
                                       const std::function<void(int)>& take) {
    opterr = 0;
    if (argc == 2 && windows_help(argv[1])) {
        out.print(usage);
        out.print(report_bugs);
        return out.finish(0);
    }
    for (int got; (got = getopt_long(argc, argv, short_options, options, nullptr)) != -1;) {
        switch (got) {
            case 'h':
                out.print(usage);
                out.print(report_bugs);
                return out.finish(0);
            case 'V':
                out.print(version_text(program, MARLET_VERSION));
                return out.finish(0);
            case '?':
                complain_of_option(program, argv, optind, optopt);
                return 2;
            default:
                take(got);
        }
    }
    return std::nullopt;
}

}  // namespace marlet
