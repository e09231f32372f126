// marlet-list [--edits] FILE: shows a structure file, or exports its settings as an edit file.

#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "companions/output.h"
#include "companions/reading.h"
#include "io/file_system.h"
#include "list/diff.h"
#include "list/graph.h"
#include "list/json.h"
#include "list/lines.h"
#include "list/listing.h"
#include "names/names.h"
#include "program_main.h"
#include "shown.h"
#include "version.h"

namespace {

constexpr const char* program = "marlet-list";

constexpr const char* usage =
    "Usage: marlet-list [OPTION]... FILE\n"
    "  or:  marlet-list --diff OLD NEW\n"
    "Show the structures and members of the structure file FILE with their settings.\n"
    "Names are taken as marlet takes them: shapes names shapes.vrk, a name with an extension\n"
    "names itself.\n"
    "\n"
    "  -e, --edits    write an edit file for marlet that sets every field marlet can write\n"
    "                 to its value in FILE; what no command can express is named on\n"
    "                 standard error\n"
    "  -j, --json     write the listing as one JSON document; with --diff, the differences\n"
    "  -l, --lines    write one field a line, named by structure and member, for git's\n"
    "                 textconv (status 0 for any file it can read, damaged or not)\n"
    "  -g, --graph    write the structures and their references as a Graphviz DOT\n"
    "                 document (render it with: dot -Tsvg)\n"
    "  -d, --diff     show what differs between the files OLD and NEW, field by field\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 done (with --diff: the files are the same), 1 a damaged file, settings left\n"
    "out of the edits, or (with --diff) files that differ, 2 a usage error, a file that cannot\n"
    "be read, or output that could not be written.\n";

void complain(const std::string& message) {
    marlet::complain(program, message);
}

using marlet::checked_output;
using marlet::ending;

marlet::failure damaged_file(int status, const std::string& path, const std::string& problem) {
    return marlet::diagnostic(status, "structure file " + path + " is damaged: " + problem);
}

// The file marlet would edit for this argument.
std::string structure_file_name(const std::string& argument) {
    return marlet::derive_names(argument).structure_file;
}

enum class mode { list, edits, json, lines, graph, diff, diff_json };

// A structure file read and checked.
struct loaded_file {
    std::string path;
    marlet::io::file_image bytes;
    marlet::image_check check;

    marlet::const_image_bytes image() const { return bytes.bytes(); }
};

// Reads the file for `argument`; a damaged one fails with the status `damaged`.
std::optional<marlet::failure> load(marlet::io::file_system& files, const std::string& argument,
                                    int damaged, loaded_file& file) {
    file.path = structure_file_name(argument);
    if (auto bad = marlet::read_structure_file(program, files, file.path, file.bytes)) return bad;
    file.check = marlet::check_image(file.image());
    if (!file.check.problem.empty()) return damaged_file(damaged, file.path, file.check.problem);
    return std::nullopt;
}

// A structure file as --diff reads it: held open under its shared lock while it is compared, and
// read a piece at a time, so that neither file is held whole; one that is not a regular file (a
// pipe) is read whole, before the other file is locked, so that no lock is held while it waits
// on its writer. The locks are let go of before anything is printed.
// Its bytes are read through its own reader, which `file` refers to: it stays where it was made.
struct walked_file {
    walked_file() = default;
    walked_file(const walked_file&) = delete;
    walked_file& operator=(const walked_file&) = delete;

    std::string path;
    std::optional<marlet::io::open_file> open;
    marlet::io::file_status status;
    std::optional<marlet::io::window_reader> reader;
    marlet::io::file_image whole;
    marlet::file_bytes file;
};

std::optional<marlet::failure> read_well(const walked_file& walked);

std::optional<marlet::failure> open_walked(marlet::io::file_system& files,
                                           const std::string& argument, walked_file& walked) {
    walked.path = structure_file_name(argument);
    return marlet::open_structure_file(files, walked.path, walked.open, walked.status);
}

// A pipe, read whole as it comes, under no lock of the program's.
std::optional<marlet::failure> read_pipe(marlet::io::file_system& files, walked_file& walked) {
    auto read = marlet::io::read_open_image(files, walked.open->get(), walked.status);
    if (!read) return marlet::cannot("read", walked.path, read.error());
    walked.whole = std::move(*read);
    walked.file = marlet::bytes_of(std::as_const(walked.whole).bytes());
    return std::nullopt;
}

std::optional<marlet::failure> walk(marlet::io::file_system& files, walked_file& walked) {
    if (walked.status.regular) {
        if (auto bad = marlet::lock_structure_file(program, files, walked.path, walked.open->get(),
                                                   walked.status)) {
            return bad;
        }
        walked.reader.emplace(files, walked.open->get());
        walked.file.size = walked.status.size;
        walked.file.bytes = [&reader = *walked.reader](std::uint64_t offset, std::size_t length) {
            return reader.bytes(offset, length);
        };
        walked.file.check = marlet::check_blocks(walked.file.size, walked.file.bytes);
    }
    if (auto bad = read_well(walked)) return bad;
    marlet::warn_of_unfinished_write_back(program, files, walked.path);
    if (!walked.file.check.problem.empty()) {
        return damaged_file(2, walked.path, walked.file.check.problem);
    }
    return std::nullopt;
}

// The failure of a read of the file, where one failed.
std::optional<marlet::failure> read_well(const walked_file& walked) {
    if (walked.reader && walked.reader->failure()) {
        return marlet::cannot("read", walked.path, *walked.reader->failure());
    }
    return std::nullopt;
}

ending diff(marlet::io::file_system& files, bool json, char* const* operands, checked_output& out) {
    walked_file old_file;
    walked_file new_file;
    if (auto bad = open_walked(files, operands[0], old_file)) return std::move(*bad);
    if (auto bad = open_walked(files, operands[1], new_file)) return std::move(*bad);
    for (walked_file* walked : {&old_file, &new_file}) {
        if (walked->status.regular) continue;
        if (auto bad = read_pipe(files, *walked)) return std::move(*bad);
    }
    if (auto bad = walk(files, old_file)) return std::move(*bad);
    if (auto bad = walk(files, new_file)) return std::move(*bad);
    const auto found = marlet::differences(old_file.file, new_file.file);
    if (auto bad = read_well(old_file)) return std::move(*bad);
    if (auto bad = read_well(new_file)) return std::move(*bad);
    for (walked_file* walked : {&old_file, &new_file}) {
        if (const auto closed = walked->open->close(); !closed) {
            return marlet::cannot("read", walked->path, closed.error());
        }
    }
    if (json) {
        out.print("{\n  \"old\": " + marlet::json_text(old_file.path) +
                  ",\n  \"new\": " + marlet::json_text(new_file.path) +
                  ",\n  \"changes\": " + marlet::differences_json(found) + "\n}\n");
    } else {
        for (const marlet::difference& d : found)
            out.print(d.text + "\n");
    }
    return found.empty() ? 0 : 1;
}

ending run(marlet::io::file_system& files, mode how, char* const* operands, checked_output& out) {
    if (how == mode::diff || how == mode::diff_json) {
        return diff(files, how == mode::diff_json, operands, out);
    }
    loaded_file file;
    if (how == mode::lines) {
        // Whatever the file holds, a diff tool must get lines and status 0: a damaged file is a
        // line that says so.
        file.path = structure_file_name(operands[0]);
        if (auto bad = marlet::read_structure_file(program, files, file.path, file.bytes)) {
            return std::move(*bad);
        }
        file.check = marlet::check_image(file.image());
        marlet::list_lines(file.image(), file.check,
                           [&](std::string_view part) { out.print(part); });
        return 0;
    }
    if (auto bad = load(files, operands[0], 1, file)) return std::move(*bad);
    switch (how) {
        case mode::list:
            marlet::list_structures(file.image(), file.check, file.path,
                                    [&](std::string_view part) { out.print(part); });
            return 0;
        case mode::json:
            marlet::json_listing(file.image(), file.check, file.path,
                                 [&](std::string_view part) { out.print(part); });
            return 0;
        case mode::graph:
            marlet::graph_listing(file.image(), file.check,
                                  [&](std::string_view part) { out.print(part); });
            return 0;
        case mode::edits:
        case mode::lines:
        case mode::diff:
        case mode::diff_json:
            break;
    }
    // The edit file's bytes must carry over exactly; on a terminal, its names' control bytes are
    // shown instead, and its own line ends kept.
    const bool terminal = marlet::io::is_terminal(stdout);
    const std::vector<std::string> left_out =
        marlet::export_edits(file.image(), file.check, [&](std::string_view part) {
            if (terminal && marlet::has_control_bytes(part, true)) {
                out.print(marlet::control_bytes_shown(part, true));
            } else {
                out.print(part);
            }
        });
    for (const std::string& what : left_out)
        complain("left out: " + what);
    return left_out.empty() ? 0 : 1;
}

// The run, with exhausted memory told as what the program was doing.
ending run_told(mode how, char* const* operands, checked_output& out) {
    try {
        return run(marlet::io::real_file_system(), how, operands, out);
    } catch (const std::bad_alloc&) {
        const bool diffing = how == mode::diff || how == mode::diff_json;
        return marlet::diagnostic(
            2, diffing ? std::string{"not enough memory to compare "} + operands[0] + " and " +
                             operands[1]
                       : "not enough memory to read " + structure_file_name(operands[0]));
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    // A reader that goes away ends the program as it ends cat, by SIGPIPE and without a word;
    // a file size limit fails a write, which is reported.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    checked_output out{program};
    static const option options[] = {
        {"edits", no_argument, nullptr, 'e'},   {"json", no_argument, nullptr, 'j'},
        {"lines", no_argument, nullptr, 'l'},   {"graph", no_argument, nullptr, 'g'},
        {"diff", no_argument, nullptr, 'd'},    {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, 'V'}, {nullptr, 0, nullptr, 0}};
    mode how = mode::list;
    int modes = 0;
    bool json = false;
    bool diffing = false;
    bool lines_asked = false;
    const auto done =
        marlet::read_options(program, usage, argc, argv, options, "ejlgd", out, [&](int option) {
            ++modes;
            lines_asked = lines_asked || option == 'l' || option == 'g';
            json = json || option == 'j';
            diffing = diffing || option == 'd';
            how = option == 'e'   ? mode::edits
                  : option == 'j' ? mode::json
                  : option == 'l' ? mode::lines
                  : option == 'g' ? mode::graph
                                  : mode::diff;
        });
    if (done) return *done;
    if (modes == 2 && diffing && json) {
        how = mode::diff_json;
    } else if (modes > 1) {
        complain(lines_asked ? "--lines and --graph go alone; try 'marlet-list --help'"
                             : "--edits, --json and --diff go alone, but for --diff --json; try "
                               "'marlet-list --help'");
        return 2;
    }
    const int wanted = how == mode::diff || how == mode::diff_json ? 2 : 1;
    if (argc - optind != wanted) {
        complain(argc - optind < wanted
                     ? std::string{"missing file operand; try 'marlet-list --help'"}
                     : std::string{wanted == 2 ? "two files only" : "one file only"} +
                           "; try 'marlet-list --help'");
        return 2;
    }
    const ending ended = run_told(how, argv + optind, out);
    if (ended.failed) complain(ended.failed->message);
    return out.finish(ended.status);
}
