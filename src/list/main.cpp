// marlet-list [OPTION]... FILE: shows a structure file, exports its settings as an edit file,
// lists its fields for git, draws its references; marlet-list --diff OLD NEW compares two.

#include <getopt.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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
    "  or:  marlet-list --git-diff PATH OLD-FILE OLD-HEX OLD-MODE NEW-FILE NEW-HEX NEW-MODE\n"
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
    "                 document (render it with: dot -Tsvg) of the structures that a\n"
    "                 reference touches\n"
    "      --all      with --graph, every structure\n"
    "      --around=NAME  with --graph, the structures named NAME and those within\n"
    "                 --depth=N references of them, either way (N 1 by default)\n"
    "  -d, --diff     show what differs between the files OLD and NEW, field by field\n"
    "      --git-diff as --diff, for git's diff.vrk.command: the seven arguments git gives\n"
    "                 an external diff, and status 0 where the files could be compared\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Exit status: 0 done (with --diff: the files are the same), 1 a damaged file (2 with\n"
    "--diff), settings left out of the edits, no structure of the name --around gives, or (with\n"
    "--diff) files that differ, 2 a usage error, a file that cannot be read, or output that\n"
    "could not be written.\n";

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

enum class mode { list, edits, json, lines, graph, diff, diff_json, git_diff };

// A structure file read and checked: its bytes as far as its blocks reach, at least.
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
    if (auto bad = marlet::read_structure_file(program, files, file.path, file.bytes, file.check)) {
        return bad;
    }
    if (!file.check.problem.empty()) {
        if (auto text = marlet::text_in_place_of_structure_file(file.image(), file.path)) {
            return text;
        }
        return damaged_file(damaged, file.path, file.check.problem);
    }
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

std::optional<marlet::failure> open_walked(marlet::io::file_system& files, const std::string& path,
                                           walked_file& walked) {
    walked.path = path;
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
        const auto start = walked.file.bytes(0, std::min<std::uint64_t>(walked.file.size, 512));
        if (auto bad = read_well(walked)) return bad;
        if (auto text = marlet::text_in_place_of_structure_file(start, walked.path)) return text;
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

// The differences between the files at `old_path` and `new_path`, each read a piece at a time
// under its shared lock, which is let go of before the caller prints them.
std::optional<marlet::failure> compare(marlet::io::file_system& files, const std::string& old_path,
                                       const std::string& new_path,
                                       std::vector<marlet::difference>& found) {
    walked_file old_file;
    walked_file new_file;
    if (auto bad = open_walked(files, old_path, old_file)) return bad;
    if (auto bad = open_walked(files, new_path, new_file)) return bad;
    for (walked_file* walked : {&old_file, &new_file}) {
        if (walked->status.regular) continue;
        if (auto bad = read_pipe(files, *walked)) return bad;
    }
    if (auto bad = walk(files, old_file)) return bad;
    if (auto bad = walk(files, new_file)) return bad;
    found = marlet::differences(old_file.file, new_file.file);
    if (auto bad = read_well(old_file)) return bad;
    if (auto bad = read_well(new_file)) return bad;
    for (walked_file* walked : {&old_file, &new_file}) {
        if (const auto closed = walked->open->close(); !closed) {
            return marlet::cannot("read", walked->path, closed.error());
        }
    }
    return std::nullopt;
}

ending diff(marlet::io::file_system& files, bool json, char* const* operands, checked_output& out) {
    const std::string old_path = structure_file_name(operands[0]);
    const std::string new_path = structure_file_name(operands[1]);
    std::vector<marlet::difference> found;
    if (auto bad = compare(files, old_path, new_path, found)) return std::move(*bad);
    if (json) {
        out.print("{\n  \"old\": " + marlet::json_file_name(old_path) +
                  ",\n  \"new\": " + marlet::json_file_name(new_path) +
                  ",\n  \"changes\": " + marlet::differences_json(found) + "\n}\n");
    } else {
        for (const marlet::difference& d : found)
            out.print(d.text + "\n");
    }
    return found.empty() ? 0 : 1;
}

// As git runs an external diff: PATH OLD-FILE OLD-HEX OLD-MODE NEW-FILE NEW-HEX NEW-MODE, where a
// file that is not there on one side is /dev/null; for a renamed file the new path and git's
// lines about the rename follow, and an unmerged path comes alone. The files are git's own,
// named as they are. The lines come under a header in git's form, and the status is 0 wherever
// the files could be compared, since git stops its whole diff at any other.
ending git_diff(marlet::io::file_system& files, int count, char* const* operands,
                checked_output& out) {
    const std::string path = operands[0];
    if (count == 1) {
        out.print(marlet::control_bytes_shown("* Unmerged path " + path + "\n", true));
        return 0;
    }
    const std::string old_path = operands[1];
    const std::string old_mode = operands[3];
    const std::string new_path = operands[4];
    const std::string new_mode = operands[6];
    std::string text = "diff --git a/" + path + " b/" + (count == 9 ? operands[7] : path) + "\n";
    constexpr std::string_view nothing = "/dev/null";
    if (old_path == nothing || new_path == nothing) {
        text += old_path == nothing ? "new file mode " + new_mode + "\n"
                                    : "deleted file mode " + old_mode + "\n";
        out.print(marlet::control_bytes_shown(text, true));
        return 0;
    }
    std::vector<marlet::difference> found;
    if (auto bad = compare(files, old_path, new_path, found)) return std::move(*bad);
    if (old_mode != new_mode) text += "old mode " + old_mode + "\nnew mode " + new_mode + "\n";
    if (count == 9) {
        text += operands[8];
        if (!text.ends_with('\n')) text += '\n';
    }
    out.print(marlet::control_bytes_shown(text, true));
    for (const marlet::difference& d : found)
        out.print(d.text + "\n");
    return 0;
}

ending run(marlet::io::file_system& files, mode how, const marlet::graph_choice& drawn, int count,
           char* const* operands, checked_output& out) {
    if (how == mode::diff || how == mode::diff_json) {
        return diff(files, how == mode::diff_json, operands, out);
    }
    if (how == mode::git_diff) return git_diff(files, count, operands, out);
    loaded_file file;
    if (how == mode::lines) {
        // Whatever the file holds, a diff tool must get lines and status 0: a damaged file is a
        // line that says so.
        file.path = structure_file_name(operands[0]);
        if (auto bad =
                marlet::read_structure_file(program, files, file.path, file.bytes, file.check)) {
            return std::move(*bad);
        }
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
            if (!marlet::graph_listing(file.image(), file.check, drawn,
                                       [&](std::string_view part) { out.print(part); })) {
                return marlet::diagnostic(1, "no structure is named \"" +
                                                 marlet::control_bytes_shown(*drawn.around) +
                                                 "\" in " + file.path);
            }
            return 0;
        case mode::edits:
        case mode::lines:
        case mode::diff:
        case mode::diff_json:
        case mode::git_diff:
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
ending run_told(mode how, const marlet::graph_choice& drawn, int count, char* const* operands,
                checked_output& out) {
    try {
        return run(marlet::io::real_file_system(), how, drawn, count, operands, out);
    } catch (const std::bad_alloc&) {
        if (how == mode::git_diff && count > 1) {
            return marlet::diagnostic(2, std::string{"not enough memory to compare "} +
                                             operands[1] + " and " + operands[4]);
        }
        const bool diffing = how == mode::diff || how == mode::diff_json;
        return marlet::diagnostic(
            2, diffing ? std::string{"not enough memory to compare "} + operands[0] + " and " +
                             operands[1]
                       : "not enough memory to read " + structure_file_name(operands[0]));
    }
}

// What is wrong with the choice of structures for --graph, if anything; `depth` as given.
std::optional<std::string> graph_choice_refused(mode how, bool chose, marlet::graph_choice& drawn,
                                                const std::optional<std::string>& depth) {
    if ((chose || depth) && how != mode::graph)
        return "--all, --around and --depth go with --graph";
    if (drawn.all && drawn.around) return "--all and --around go apart";
    if (depth) {
        if (!drawn.around) return "--depth goes with --around";
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(depth->c_str(), &end, 10);
        if (depth->empty() || *end != '\0' || errno != 0 || n < 0 || n > 1000000) {
            return "invalid depth '" + marlet::control_bytes_shown(*depth) +
                   "': a number of references from 0 on";
        }
        drawn.depth = static_cast<int>(n);
    }
    return std::nullopt;
}

}  // namespace

int program_main(int argc, char** argv) {
    // A reader that goes away ends the program as it ends cat, by SIGPIPE and without a word;
    // a file size limit fails a write, which is reported.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    checked_output out{program};
    marlet::show_texts_for_a_terminal(marlet::io::is_terminal(stdout));
    enum : int { all_option = 256, around_option, depth_option, git_diff_option };
    static const option options[] = {{"edits", no_argument, nullptr, 'e'},
                                     {"json", no_argument, nullptr, 'j'},
                                     {"lines", no_argument, nullptr, 'l'},
                                     {"graph", no_argument, nullptr, 'g'},
                                     {"all", no_argument, nullptr, all_option},
                                     {"around", required_argument, nullptr, around_option},
                                     {"depth", required_argument, nullptr, depth_option},
                                     {"diff", no_argument, nullptr, 'd'},
                                     {"git-diff", no_argument, nullptr, git_diff_option},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    mode how = mode::list;
    int modes = 0;
    bool json = false;
    bool diffing = false;
    bool lines_asked = false;
    bool git_asked = false;
    marlet::graph_choice drawn;
    bool chose = false;
    std::optional<std::string> depth;
    const auto done =
        marlet::read_options(program, usage, argc, argv, options, "ejlgd", out, [&](int option) {
            if (option == all_option || option == around_option) {
                chose = true;
                if (option == all_option) drawn.all = true;
                if (option == around_option) drawn.around = optarg;
                return;
            }
            if (option == depth_option) {
                depth = optarg;
                return;
            }
            ++modes;
            lines_asked = lines_asked || option == 'l' || option == 'g';
            json = json || option == 'j';
            diffing = diffing || option == 'd';
            git_asked = git_asked || option == git_diff_option;
            how = option == 'e'               ? mode::edits
                  : option == 'j'             ? mode::json
                  : option == 'l'             ? mode::lines
                  : option == 'g'             ? mode::graph
                  : option == git_diff_option ? mode::git_diff
                                              : mode::diff;
        });
    if (done) return *done;
    if (modes == 2 && diffing && json && !git_asked) {
        how = mode::diff_json;
    } else if (modes > 1) {
        complain(git_asked     ? "--git-diff goes alone; try 'marlet-list --help'"
                 : lines_asked ? "--lines and --graph go alone; try 'marlet-list --help'"
                               : "--edits, --json and --diff go alone, but for --diff --json; try "
                                 "'marlet-list --help'");
        return 2;
    }
    if (auto refused = graph_choice_refused(how, chose, drawn, depth)) {
        complain(*refused + "; try 'marlet-list --help'");
        return 2;
    }
    const int count = argc - optind;
    if (how == mode::git_diff) {
        if (count != 1 && count != 7 && count != 9) {
            complain(
                "--git-diff takes the arguments that git gives an external diff (seven, or "
                "one or nine); try 'marlet-list --help'");
            return 2;
        }
    } else if (const int wanted = how == mode::diff || how == mode::diff_json ? 2 : 1;
               count != wanted) {
        complain(count < wanted ? std::string{"missing file operand; try 'marlet-list --help'"}
                                : std::string{wanted == 2 ? "two files only" : "one file only"} +
                                      "; try 'marlet-list --help'");
        return 2;
    }
    const ending ended = run_told(how, drawn, count, argv + optind, out);
    if (ended.failed) complain(ended.failed->message);
    return out.finish(ended.status);
}
