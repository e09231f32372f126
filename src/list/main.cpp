// marlet-list [--edits] FILE: shows a structure file, or exports its settings as an edit file.

#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "driver/file_io.h"
#include "driver/run.h"
#include "list/listing.h"
#include "version.h"

namespace {

constexpr const char* program = "marlet-list";

constexpr const char* usage =
    "Usage: marlet-list [OPTION]... FILE\n"
    "Show the structures and members of the structure file FILE with their settings.\n"
    "FILE may be given without its extension, as for marlet: shapes names shapes.vrk when no\n"
    "file shapes exists.\n"
    "\n"
    "  -e, --edits    write an edit file for marlet that sets every field marlet can write\n"
    "                 to its value in FILE; what no command can express is named on\n"
    "                 standard error\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 done, 1 a damaged file or settings left out of the edits, 2 a usage error,\n"
    "a file that cannot be read, or output that could not be written.\n";

void complain(const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
}

// Standard output, every write checked; the first failure is kept for the end.
class checked_output {
public:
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
        complain(std::string{"could not write standard output: "} + std::strerror(error_));
        return false;
    }

private:
    int error_ = 0;
};

int finish(checked_output& out, int status) {
    return out.close() ? status : 2;
}

// The file named, or, when no file has that name and it has no extension, the name marlet
// would derive from it.
std::string structure_file_name(marlet::io::file_system& files, const std::string& argument) {
    if (files.status_of(argument, true)) return argument;
    return marlet::derive_names(argument).structure_file;
}

int list(marlet::io::file_system& files, const std::string& argument, bool edits,
         checked_output& out) {
    const std::string path = structure_file_name(files, argument);
    marlet::io::whole_file file;
    try {
        file = marlet::io::read_whole_file(files, path);
    } catch (const std::bad_alloc&) {
        complain("not enough memory to read " + path);
        return 2;
    }
    switch (file.result) {
        case marlet::io::whole_file::outcome::cannot_open:
            complain("cannot open " + path + ": " + std::strerror(file.error));
            return 2;
        case marlet::io::whole_file::outcome::read_error:
            complain("cannot read " + path + ": " + std::strerror(file.error));
            return 2;
        case marlet::io::whole_file::outcome::read:
            break;
    }
    const marlet::const_image_bytes image{reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                          file.bytes.size()};
    try {
        const marlet::image_check check = marlet::check_image(image);
        if (!check.problem.empty()) {
            complain("structure file " + path + " is damaged: " + check.problem);
            return 1;
        }
        if (!edits) {
            out.print(marlet::list_structures(image, check, path));
            return 0;
        }
        const marlet::exported_edits result = marlet::export_edits(image, check);
        out.print(result.edits);
        for (const std::string& what : result.left_out)
            complain("left out: " + what);
        return result.left_out.empty() ? 0 : 1;
    } catch (const std::bad_alloc&) {
        complain("not enough memory for the listing of " + path);
        return 2;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Lost output is reported, not left to kill the program midway.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    checked_output out;
    static const option options[] = {{"edits", no_argument, nullptr, 'e'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    opterr = 0;
    bool edits = false;
    for (int option; (option = getopt_long(argc, argv, "e", options, nullptr)) != -1;) {
        switch (option) {
            case 'e':
                edits = true;
                break;
            case 'h':
                out.print(usage);
                return finish(out, 0);
            case 'V':
                out.print(std::string{program} + " (marlet) " + MARLET_VERSION + "\n");
                return finish(out, 0);
            default: {
                const std::string bad = optopt != 0 ? std::string{"-"} + static_cast<char>(optopt)
                                                    : std::string{argv[optind - 1]};
                complain("unrecognized option '" + bad + "'; try '" + program + " --help'");
                return 2;
            }
        }
    }
    if (argc - optind != 1) {
        complain(argc == optind ? "missing file operand; try 'marlet-list --help'"
                                : "one file only; try 'marlet-list --help'");
        return 2;
    }
    const int status = list(marlet::io::real_file_system(), argv[optind], edits, out);
    return finish(out, status);
}
