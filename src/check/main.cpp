// marlet-check [OPTION]... [STRUCTURE-FILE] EDIT-FILE: what marlet would do, told before it runs.
// It reads both files under a shared lock on the structure file, checks the edit file's lines,
// then runs marlet's own run over a file system that writes nothing (io/dry_files.h): what that
// run refuses, marlet would, and the fields its merge changes are the ones marlet would change.

#include <getopt.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "check/backup_notes.h"
#include "check/check.h"
#include "check/structure_file.h"
#include "check/suggest.h"
#include "code_page.h"
#include "companions/output.h"
#include "companions/reading.h"
#include "driver/earlier_backup.h"
#include "driver/run.h"
#include "edit_file/parser.h"
#include "io/dry_files.h"
#include "io/file_system.h"
#include "io/replace.h"
#include "list/json.h"
#include "list/listing.h"
#include "messages.h"
#include "names/names.h"
#include "program_main.h"
#include "version.h"

namespace {

constexpr const char* program = "marlet-check";

constexpr const char* usage =
    "Usage: marlet-check [OPTION]... [STRUCTURE-FILE] EDIT-FILE\n"
    "Check an edit file against a structure file before marlet runs it, changing nothing.\n"
    "The files are named as for marlet: shapes names shapes.vrk. Without STRUCTURE-FILE,\n"
    "it is the one a line \"#:vrk PATH\" before the first /x line names (relative to the\n"
    "edit file's folder), else the edit file's name with .vrk for its extension, else the\n"
    "only .vrk file in the edit file's folder.\n"
    "Reports, one a line as FILE:LINE:COLUMN: SEVERITY: message (error for a malformed\n"
    "line, with what it needs; warning for a line that would change nothing or is likely\n"
    "a mistake; note for a referred structure that STRUCTURE-FILE lacks, which marlet\n"
    "takes and which changes no status), then every field the run would change, the\n"
    "backup it replaces (with a note where that holds an earlier state of the file), and a\n"
    "summary line. A name that matches nothing is given the nearest that STRUCTURE-FILE\n"
    "holds: did you mean \"NAME\"?\n"
    "\n"
    "  -n, --no-changes  fail also when the run would still change a field, to check that\n"
    "                    a file already carries its settings\n"
    "  -j, --json        write the findings, the changes and the summary as one JSON document\n"
    "      --help        display this help and exit\n"
    "      --version     output version information and exit\n"
    "\n"
    "Exit status: 0 the edit file is sound and every line matches, 1 it is malformed, a line\n"
    "matches nothing, a warning was given, marlet would refuse the run, or (with --no-changes)\n"
    "a field would change, 2 a usage error, no structure file found, a file that cannot be\n"
    "read, a damaged structure file, a refusal for which marlet's status is 2, or lost output.\n";

void complain(const std::string& message) {
    marlet::complain(program, message);
}

// How the edit file was read, where it was not read as its bytes; and a UTF-8 file read so only
// because no code page is set.
std::optional<std::string> encoding_note(const std::string& edit_file,
                                         const marlet::edit_encoding& read) {
    if (read.no_code_page) {
        return edit_file + ": note: a " + read.read_as +
               " file, read byte for byte since no code page is set; MARLET_CODEPAGE set to the "
               "structure file's code page (cp1252, say) converts it";
    }
    if (read.code_page.empty()) return std::nullopt;
    return edit_file + ": note: read as " + read.read_as + " and converted to code page " +
           read.code_page;
}

using marlet::json_file_name;
using marlet::json_text;

// A finding as compilers give theirs, so that editors jump to its line and column:
// FILE:LINE:COL: SEVERITY: MESSAGE, COL the first column of the part of the line it is about.
std::string located(const std::string& file, const marlet::check_finding& f) {
    const std::string_view severity = f.severity == marlet::finding_severity::information
                                          ? "note"
                                          : marlet::severity_name(f.severity);
    return file + ":" + std::to_string(f.line) + ":" + std::to_string(f.column) + ": " +
           std::string{severity} + ": " + f.message;
}

// A line of the report in text. Findings and notes are one line each, in words of the
// program's own but for what they quote (file names, lines of the edit file, names), whose
// control bytes are shown, so that none reaches a terminal and none can start a line.
void print_line(marlet::checked_output& out, std::string_view line) {
    if (marlet::has_control_bytes(line)) {
        out.print(marlet::control_bytes_shown(line));
    } else {
        out.print(line);
    }
    out.print("\n");
}

// The report as one JSON document: the findings, given as they come, then the changes and the
// summary.
class json_report {
public:
    json_report(marlet::checked_output& out, const std::string& structure_file,
                const std::string& edit_file)
        : out_{out}, edit_file_{edit_file} {
        out_.print("{\n  \"structure_file\": " + json_file_name(structure_file) +
                   ",\n  \"edit_file\": " + json_file_name(edit_file) + ",\n  \"findings\": [");
    }

    // A refusal is said on line 0, as the file's, though its columns are those of line 1.
    void finding(const marlet::check_finding& f) {
        out_.print(std::string{findings_++ == 0 ? "\n" : ",\n"} +
                   "    {\"file\": " + json_file_name(edit_file_) +
                   ", \"line\": " + std::to_string(f.refused ? 0 : f.line) + ", \"column\": " +
                   std::to_string(f.column) + ", \"end_column\": " + std::to_string(f.end_column) +
                   ", \"severity\": " + json_text(marlet::severity_name(f.severity)) +
                   ", \"code\": " + json_text(marlet::check_code(f.kind)) +
                   ", \"message\": " + json_text(f.message) +
                   (f.about_name || f.kind == marlet::finding_kind::referred_structure_missing
                        ? ", \"suggestion\": " + (f.suggestion ? json_text(*f.suggestion) : "null")
                        : std::string{}) +
                   (f.refused ? ", \"refused\": true}" : "}"));
    }

    // `earlier`: the modification time of the backup the run replaces, where it holds an earlier
    // state of the structure file.
    void end(const marlet::check_result& result, const std::vector<std::string>& notes,
             const std::optional<std::int64_t>& earlier) {
        std::string out = findings_ == 0 ? "]" : "\n  ]";
        out += ",\n  \"changes\": " + marlet::differences_json(result.changes);
        out += ",\n  \"notes\": [";
        for (std::size_t i = 0; i < notes.size(); ++i)
            out += (i == 0 ? "" : ", ") + json_text(notes[i]);
        out += "],\n  \"backup_replaced\": ";
        out += earlier ? "{\"date\": " + json_text(marlet::rfc3339_time(*earlier)) + "}" : "null";
        out += ",\n  \"references_not_held\": [";
        for (std::size_t i = 0; i < result.referred.size(); ++i) {
            const marlet::referred_name& r = result.referred[i];
            out += (i == 0 ? "\n    " : ",\n    ") + std::string{"{\"line\": "} +
                   std::to_string(r.line) + ", \"name\": " + json_text(r.name) +
                   ", \"suggestion\": " + json_text(r.suggestion) + "}";
        }
        out += result.referred.empty() ? "" : "\n  ";
        out += "],\n  \"malformed\": " + std::string{result.malformed ? "true" : "false"} +
               ",\n  \"lines\": " + std::to_string(result.lines) +
               ",\n  \"unmatched\": " + std::to_string(result.unmatched) + "\n}\n";
        out_.print(out);
    }

private:
    marlet::checked_output& out_;
    const std::string& edit_file_;
    std::size_t findings_ = 0;
};

// The changes of the dry run, told by the diff of the image before and after its merge, and the
// modification time of an older backup that it replaces.
class told_changes final : public marlet::run_watch {
public:
    told_changes(std::vector<marlet::difference>& changes, std::optional<std::int64_t>& earlier)
        : changes_{changes}, earlier_{earlier} {}
    void merged(marlet::const_image_bytes image, const marlet::image_check& check,
                const marlet::changed_pages& changed,
                const marlet::page_originals& originals) override {
        changes_ = marlet::merge_differences(image, check, changed, originals);
    }
    void replaced_earlier_backup(std::int64_t modified_seconds) override {
        earlier_ = modified_seconds;
    }

private:
    std::vector<marlet::difference>& changes_;
    std::optional<std::int64_t>& earlier_;
};

// The structure file of an edit file named alone, by the rules of structure_file.h, from the
// edit file's text as marlet decodes it.
std::optional<marlet::failure> find_structure_file(marlet::io::file_system& files,
                                                   const std::string& edit_file,
                                                   const marlet::io::whole_file& edits,
                                                   marlet::structure_file_search& search) {
    std::string text = edits.bytes;
    marlet::edit_encoding read;
    if (marlet::decode_edit_file(text, edits.ended_at_nul, edits.after_nul, edit_file,
                                 marlet::active_code_page(), &read) &&
        !read.more_after_nul) {
        text.clear();  // the check says why; no directive is read from it
    } else {
        text = marlet::edit_text_from_bytes(std::move(text), edits.ended_at_nul);
    }
    return marlet::find_structure_file(files, edit_file, text, search);
}

// With no structure file named, the edit file is read first, to find it.
marlet::ending check(marlet::io::file_system& files, const std::optional<std::string>& named,
                     const std::string& edit_file, bool changes_fail, bool json,
                     marlet::checked_output& out) {
    marlet::io::whole_file edits;
    std::string structure_argument = named.value_or("");
    std::string guessed;  // said where it is a guess: the only .vrk file in the folder
    if (!named) {
        if (auto bad = marlet::read_whole(files, edit_file, true, edits)) return std::move(*bad);
        marlet::structure_file_search search;
        if (auto bad = find_structure_file(files, edit_file, edits, search)) {
            return std::move(*bad);
        }
        structure_argument = search.found;
        if (search.rule == marlet::structure_rule::only_one) {
            guessed = edit_file + ": checked against " + search.found +
                      ", the only .vrk file in its folder";
        }
    }
    const std::string path = marlet::derive_names(structure_argument).structure_file;
    marlet::io::file_image structure;
    marlet::image_check checked;
    marlet::io::file_status checked_status;
    if (auto bad = marlet::read_structure_file(program, files, path, structure, checked,
                                               &checked_status)) {
        return std::move(*bad);
    }
    const marlet::const_image_bytes image = std::as_const(structure).bytes();
    if (named) {
        if (auto bad = marlet::read_whole(files, edit_file, true, edits)) return std::move(*bad);
    }
    if (const std::string& unknown = marlet::unknown_code_page_setting(); !unknown.empty()) {
        std::string message = marlet::messages::unknown_code_page(unknown).message;
        message.pop_back();
        return marlet::diagnostic(2, message);
    }
    if (!checked.problem.empty()) {
        if (auto text = marlet::text_in_place_of_structure_file(image, path)) {
            return std::move(*text);
        }
        return marlet::diagnostic(2, "structure file " + path + " is damaged: " + checked.problem);
    }
    std::optional<json_report> report;
    if (json) {
        report.emplace(out, path, edit_file);
    } else if (!guessed.empty()) {
        print_line(out, guessed);
    }
    const auto found = [&](const marlet::check_finding& f) {
        if (report) {
            report->finding(f);
        } else if (!f.refused) {  // said as the last line
            print_line(out, located(edit_file, f));
        }
    };
    // marlet's own run over a file system that writes nothing, on the image read above.
    marlet::io::dry_files dry{files};
    std::optional<std::int64_t> earlier;
    const auto run = [&](const marlet::edit_table& table,
                         std::vector<marlet::difference>& changes) {
        dry.preload(checked_status, std::move(structure));
        earlier.reset();
        told_changes watch{changes, earlier};
        marlet::run_output quiet{
            [](const std::string& what) { complain(marlet::waiting_for(what)); }};
        return marlet::edit_structure_file(dry, marlet::derive_names(structure_argument),
                                           edits.status, table, quiet, &watch);
    };
    const marlet::check_result result = marlet::check_edit_file(
        edit_file, std::move(edits.bytes), edits.ended_at_nul, edits.after_nul,
        marlet::active_code_page(), image, checked, changes_fail, found, run);
    if (result.refused) {
        if (report) {
            report->end(result, {}, std::nullopt);
        } else {
            print_line(out, result.last_line);
        }
        return result.status;
    }
    if (result.status == 2) {
        if (json) return marlet::diagnostic(2, result.last_line);
        print_line(out, result.last_line);
        return 2;
    }
    // The notes read other files: the image goes first, so that two are never held.
    structure = {};
    std::vector<std::string> notes;
    // A malformed line's message names the code page where it matters.
    if (!result.malformed) {
        if (auto encoding = encoding_note(edit_file, result.encoding)) notes.push_back(*encoding);
        std::vector<std::string> about_backups =
            marlet::backup_notes(files, structure_argument, edit_file, checked_status);
        for (std::size_t i = 0; i < about_backups.size(); ++i) {
            notes.push_back(std::move(about_backups[i]));
            // After the note that names the backup, as the run's line follows its report.
            if (i == 0 && earlier) {
                const std::string backup = marlet::derive_names(structure_argument).backup_file;
                notes.push_back(edit_file + ": note: " + backup + " holds " + path +
                                " as it was on " + marlet::time_text(*earlier) +
                                "; the run replaces it with " + path + " as it is now");
            }
        }
    }
    if (report) {
        report->end(result, notes, earlier);
    } else {
        for (const marlet::difference& d : result.changes)
            out.print(d.text + "\n");
        for (const std::string& note : notes)
            print_line(out, note);
        print_line(out, result.last_line);
    }
    return result.status;
}

// The check, with exhausted memory told as such.
marlet::ending check_told(const std::optional<std::string>& structure_argument,
                          const std::string& edit_file, bool changes_fail, bool json,
                          marlet::checked_output& out) {
    try {
        return check(marlet::io::real_file_system(), structure_argument, edit_file, changes_fail,
                     json, out);
    } catch (const std::bad_alloc&) {
        return marlet::diagnostic(2, "not enough memory to check " + edit_file);
    }
}

}  // namespace

int program_main(int argc, char** argv) {
    // A reader that goes away ends the program as it ends cat, by SIGPIPE and without a word.
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    marlet::checked_output out{program};
    marlet::show_texts_for_a_terminal(marlet::io::is_terminal(stdout));
    static const option options[] = {{"no-changes", no_argument, nullptr, 'n'},
                                     {"json", no_argument, nullptr, 'j'},
                                     {"help", no_argument, nullptr, 'h'},
                                     {"version", no_argument, nullptr, 'V'},
                                     {nullptr, 0, nullptr, 0}};
    bool changes_fail = false;
    bool json = false;
    const auto done =
        marlet::read_options(program, usage, argc, argv, options, "nj", out, [&](int option) {
            changes_fail = changes_fail || option == 'n';
            json = json || option == 'j';
        });
    if (done) return *done;
    const int operands = argc - optind;
    if (operands < 1 || operands > 2) {
        complain(std::string{operands < 1 ? "missing file operand" : "two files only"} +
                 "; try 'marlet-check --help'");
        return 2;
    }
    // One operand is the edit file.
    const marlet::ending ended =
        operands == 1 ? check_told(std::nullopt, argv[optind], changes_fail, json, out)
                      : check_told(argv[optind], argv[optind + 1], changes_fail, json, out);
    if (ended.failed) complain(ended.failed->message);
    return out.finish(ended.status);
}
