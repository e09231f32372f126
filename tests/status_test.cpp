// Every exit status each program documents, produced by the program, and the README's tables of
// them checked against this file's: a status table that says something the programs do not do,
// or misses something they do, fails here.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <tuple>

#include "support/run_fixture.h"

namespace {

using namespace test_support;

// Runs one table of cases through two tests. The first walks the table in a single fixture,
// emptying the folder and writing the two base files again before each row, then compares how the
// row's run ended with the status it states, and for status 2 also the message. The second starts
// no program: it parses the README's tables into a set and compares it with a set made from the
// same rows, in both directions. A row's text is thus both the label in a failure and the key that
// must match the README word for word.
class Status;

// One documented status with the means to bring it about. The program, status and words together
// form the key compared with the README, so changing any of them here requires the same change
// there.
struct status_case {
    std::string program;  // as the README names it
    int status;
    std::string when;  // the README's words
    // Prepares the folder if needed, runs the program and returns the run to be judged. Where a
    // row takes several runs, an earlier one that ends unexpectedly is returned at once, so that
    // the failure shows its output and not that of a later run.
    std::function<run_result(Status&)> run;
    // For status 2, which many failures share: what the program says, on either stream.
    std::string says = {};
};

// The rows' functions are lambdas outside this class and can't reach its protected members, which
// is why there are public methods that only pass a call on to them.
class Status : public Run {
protected:
    // Writes the state that a row starts from: a structure file that the argument "base" leads to,
    // and an edit file that matches it. It is called once per row as well as by the test
    // framework, so it must stay repeatable.
    void SetUp() override {
        put("base.vrk", original);
        put("edits", "/x-Point\n/l+x\n");
    }
    // The command runs in the test's folder, so the relative names in it mean the files that put
    // wrote there.
    run_result shell(const std::string& command) {
        return run_program("/bin/sh", {"-c", command}, folder.path());
    }

public:
    run_result list(const std::vector<std::string>& arguments) {
        return run_program(MARLET_LIST_BINARY, arguments, folder.path());
    }
    run_result check(const std::vector<std::string>& arguments) {
        return run_program(MARLET_CHECK_BINARY, arguments, folder.path());
    }
    run_result in_shell(const std::string& command) { return shell(command); }
    void put_file(const std::string& name, const std::string& bytes) { put(name, bytes); }
    run_result run_marlet(const std::vector<std::string>& arguments) {
        return run_program(MARLET_BINARY, arguments, folder.path());
    }
    // The arguments are fixed, so a row that uses this must arrange its files under the names
    // base.vrk and edits; only the environment chooses what goes wrong.
    run_result faulty_marlet(const std::vector<std::pair<std::string, std::string>>& environment) {
        return run_program(MARLET_FAULTY_BINARY, {"base", "edits"}, folder.path(), environment);
    }
    run_result unread_marlet() {
        return run_program(MARLET_BINARY, {"base", "edits"}, folder.path(), {}, true);
    }
    void make_folder(const std::string& name) { fs::create_directory(folder / name); }
    // A file of several pages, edited in its first page and its last.
    std::string larger_file() {
        // Adds m0 to m79 to the third structure, so that the edit of m79 falls far from the edit
        // of Point. A write that stops between them leaves new bytes at the start and old ones at
        // the end, which match neither the backup nor the intended file.
        vrk::file f = small_file();
        for (int i = 0; i < 80; ++i)
            f.structures[2].members.push_back({.name = "m" + std::to_string(i)});
        // This replaces the fixture's edit file as a side effect, while the structure file is only
        // returned: the caller has to store it itself.
        put("edits", "/x-Point\n/l+x\n/x+Empty\n/c+m79\n");
        return vrk::build_string(f);
    }
};

std::string untranslatable_file() {
    // Differs from the fixture's small file in one member's display format. The rows use it both
    // as a file that --edits can't express in full and as one that differs from base.vrk.
    vrk::file f = small_file();
    f.structures[0].members[0].display_format = 9;
    return vrk::build_string(f);
}

const std::vector<status_case>& cases() {
    // Built on the first call and kept, so both tests read the same rows and the returned
    // reference stays valid.
    static const std::vector<status_case> all = {
        {"marlet", 0, "no arguments: the usage summary was shown",
         [](Status& s) { return s.run_marlet({}); }},
        {"marlet", 0, "`--help` or `--version` as the only argument",
         [](Status& s) {
             const auto help = s.run_marlet({"--help"});
             // Both options must end with 0: a failing --help is returned as it is, otherwise
             // --version decides.
             return help.status != 0 ? help : s.run_marlet({"--version"});
         }},
        {"marlet", 0, "the run completed",
         [](Status& s) {
             return s.run_marlet({"base", "edits"});
         }},
        {"marlet", 1, "a malformed edit file",
         [](Status& s) {
             // The second line has "*" where the fixture's sound edit file has "+".
             s.put_file("edits", "/x+Point\n/l*x\n");
             return s.run_marlet({"base", "edits"});
         }},
        {"marlet", 1, "`MARLET_CODEPAGE` names no code page that marlet knows",
         [](Status& s) {
             // With exec the program takes the shell's place, so the status seen is the program's
             // own.
             return s.in_shell("MARLET_CODEPAGE=klingon exec " + std::string{MARLET_BINARY} +
                               " base edits");
         }},
        {"marlet", 1, "the structure file does not exist",
         [](Status& s) {
             return s.run_marlet({"nosuch", "edits"});
         }},
        {"marlet", 1, "the backup could not be made",
         [](Status& s) {
             // A folder already stands at the name that the backup of base.vrk would take.
             s.make_folder("base.bak");
             return s.run_marlet({"base", "edits"});
         }},
        {"marlet", 1, "the structure file is damaged",
         [](Status& s) {
             s.put_file("base.vrk", "short");
             return s.run_marlet({"base", "edits"});
         }},
        {"marlet", 1,
         "an earlier run stopped while writing the file back, and the file is neither its backup "
         "nor what that run meant to write",
         [](Status& s) {
             // A write-back cut short after its record leaves the file half written.
             s.put_file("base.vrk", s.larger_file());
             const auto torn = s.faulty_marlet({{"MARLET_TEST_FAULT", "write@2:short"}});
             // The first run must itself fail with 1 to leave the torn file and its record behind;
             // only then does the ordinary program meet them.
             return torn.status != 1 ? torn : s.run_marlet({"base", "edits"});
         }},
        {"marlet", 1, "a file at the record's name is not a record that marlet made for the file",
         [](Status& s) {
             s.put_file("base.bak.unfinished", "not a record");
             return s.run_marlet({"base", "edits"});
         }},
        {"marlet", 1, "a record was left by a file that has since been replaced at its name",
         [](Status& s) {
             // This failed run is only preparation: it leaves the record that the next run has to
             // refuse.
             const auto failed = s.faulty_marlet({{"MARLET_TEST_FAULT", "write@2:fail"}});
             if (failed.status != 1) return failed;
             // Copying and renaming puts a different file with the same bytes at the name, so the
             // contents alone can't tell that it was replaced.
             return s.in_shell("cp base.vrk new.vrk && mv new.vrk base.vrk && exec " +
                               std::string{MARLET_BINARY} + " base edits");
         }},
        {"marlet", 1, "the file was replaced each time the run waited for its lock",
         [](Status& s) {
             // Each wait ends on a file renamed over the name meanwhile, itself held locked.
             const std::string hold =
                 "flock -x $1 -c \"touch held$2; until [ -e go$2 ]; do "
                 "sleep 0.01; done\" & until [ -e held$2 ]; do sleep 0.01; "
                 "done";
             // For i = 1 the script waits for the first "Waiting" line, locks a copy n1.vrk,
             // renames it over base.vrk and only then touches go0, which frees the original. The
             // run thus gets a lock on a file that has lost its name, and finds the new one locked
             // too. Four rounds repeat this. The lock on n4.vrk is freed by go4 only after "wait
             // $m", so the run has to give up by itself: one more wait would hang the test. The
             // status is saved in r because touch and cat would overwrite it.
             return s.in_shell("hold() { " + hold + "; }; hold base.vrk 0; " + MARLET_BINARY +
                               " base edits > out & m=$!; for i in 1 2 3 4; do until [ "
                               "$(grep -c Waiting out) -ge $i ]; do sleep 0.01; done; cp "
                               "base.vrk n$i.vrk; hold n$i.vrk $i; mv n$i.vrk base.vrk; touch "
                               "go$((i-1)); done; wait $m; r=$?; touch go4; cat out; exit $r");
         }},
        {"marlet", 1, "the write-back failed",
         [](Status& s) {
             return s.faulty_marlet({{"MARLET_TEST_FAULT", "write@2:fail"}});
         }},
        {"marlet", 1, "the name no longer named the file once it was written back",
         [](Status& s) {
             // The file that takes over the name must exist before the run starts, since the swap
             // happens in the middle of it.
             s.put_file("fresh", vrk::build_string(small_file()));
             return s.faulty_marlet({{"MARLET_TEST_RENAME", "sync@3:fresh:base.vrk"}});
         }},
        {"marlet", 1, "memory ran out",
         [](Status& s) {
             return s.faulty_marlet({{"MARLET_TEST_FAIL_ALLOCATION", "20"}});
         }},
        {"marlet", 1, "the run completed, but standard output was lost",
         [](Status& s) { return s.unread_marlet(); }},
        {"marlet", 2, "no edit file was named, or it cannot be opened or read",
         [](Status& s) {
             // Two failures share this row. The run without an edit file is checked for its status
             // alone; the message below belongs to the run that names a missing one.
             const auto none = s.run_marlet({"base"});
             return none.status != 2 ? none : s.run_marlet({"base", "nosuch"});
         },
         "\nUnable to open  file nosuch\n"},
        {"marlet", 2, "the structure file can be read but not written, or is not a regular file",
         [](Status& s) {
             // The argument "folder" leads to folder.vrk, which exists but is a folder.
             s.make_folder("folder.vrk");
             return s.run_marlet({"folder", "edits"});
         },
         "\nUnable to open  file folder.vrk\n"},
        {"marlet", 2, "a link on the way to the structure file was not followed",
         [](Status& s) {
             // nobody's link in a folder that everyone can write: made as root.
             return s.in_shell(
                 "mkdir -m 1777 s && ln -s ../base.vrk s/x.vrk && chown -h 65534 "
                 "s/x.vrk && exec " +
                 std::string{MARLET_BINARY} + " s/x edits");
         },
         "s/x.vrk is a link of nobody's"},
        {"marlet", 2, "the structure file cannot be read",
         [](Status& s) {
             return s.faulty_marlet({{"MARLET_TEST_FAULT", "load:fail"}});
         },
         "private file base.vrk read error\n"},

        {"marlet-list", 0, "the listing, the export or the JSON listing was written",
         [](Status& s) {
             // The two options are tried first and the first failure ends the row; the plain
             // listing is judged last.
             for (const char* option : {"--edits", "--json"}) {
                 if (const auto r = s.list({option, "base"}); r.status != 0) return r;
             }
             return s.list({"base"});
         }},
        {"marlet-list", 0, "`--diff`: the files are the same",
         [](Status& s) {
             return s.list({"--diff", "base.vrk", "base.vrk"});
         }},
        {"marlet-list", 0, "`--git-diff`: the files could be compared, whether they differ or not",
         [](Status& s) {
             s.put_file("odd.vrk", untranslatable_file());
             // The arguments follow the order in which git calls an external diff: the path, then
             // file, hash and mode for the old side and again for the new. The two files differ,
             // yet 0 is expected, unlike with --diff, because git takes another status as a
             // failure of the diff program.
             return s.list(
                 {"--git-diff", "base.vrk", "base.vrk", "0", "100644", "odd.vrk", "0", "100644"});
         }},
        {"marlet-list", 1, "the file is damaged",
         [](Status& s) {
             s.put_file("base.vrk", "short");
             return s.list({"base"});
         }},
        {"marlet-list", 1, "`--edits` left something out",
         [](Status& s) {
             s.put_file("odd.vrk", untranslatable_file());
             return s.list({"--edits", "odd.vrk"});
         }},
        {"marlet-list", 1, "`--diff`: the files differ",
         [](Status& s) {
             s.put_file("odd.vrk", untranslatable_file());
             return s.list({"--diff", "base.vrk", "odd.vrk"});
         }},
        {"marlet-list", 1, "`--graph --around=NAME`: no structure is named NAME",
         [](Status& s) {
             return s.list({"--graph", "--around=Nowhere", "base"});
         }},
        {"marlet-list", 2, "a usage error",
         [](Status& s) {
             return s.list({"--bogus", "base"});
         },
         "unrecognized option '--bogus'"},
        {"marlet-list", 2, "a file cannot be read", [](Status& s) { return s.list({"nosuch"}); },
         "cannot open nosuch.vrk"},
        {"marlet-list", 2, "a file is a device, not a structure file",
         [](Status& s) {
             // /dev/zero never ends, so the program has to refuse it by its type: reading to the
             // end would not finish.
             return s.in_shell("ln -s /dev/zero zero.vrk && exec " +
                               std::string{MARLET_LIST_BINARY} + " zero");
         },
         "zero.vrk is not a regular file"},
        {"marlet-list", 2,
         "a text file, such as an edit file, stands where the structure file belongs",
         [](Status& s) {
             s.put_file("e.edits", "/x-Point\n");
             return s.list({"e.edits"});
         },
         "e.edits looks like an edit file, not a structure file"},
        {"marlet-list", 2, "standard output could not be written",
         [](Status& s) { return s.in_shell(std::string{MARLET_LIST_BINARY} + " base >/dev/full"); },
         "could not write standard output"},

        {"marlet-check", 0, "the edit file is sound and every line matches",
         [](Status& s) {
             return s.check({"base", "edits"});
         }},
        {"marlet-check", 1, "a malformed line, a line that matches nothing, or a warning",
         [](Status& s) {
             s.put_file("edits", "/x+Point\n/l*x\n");
             return s.check({"base", "edits"});
         }},
        {"marlet-check", 1, "`--no-changes`: a field would change",
         [](Status& s) {
             // The same files give 0 without the option, so the status comes from --no-changes
             // alone.
             return s.check({"--no-changes", "base", "edits"});
         }},
        {"marlet-check", 1, "marlet would refuse the run",
         [](Status& s) {
             // The same stray record makes marlet itself end with 1, and the check foretells that
             // without running into it.
             s.put_file("base.bak.unfinished", "not a record");
             return s.check({"base", "edits"});
         }},
        {"marlet-check", 2, "marlet would refuse the run with its status 2",
         [](Status& s) {
             // An immutable file, which marlet cannot open for writing, even as root.
             return s.in_shell("chattr +i base.vrk && " + std::string{MARLET_CHECK_BINARY} +
                               " base edits; r=$?; chattr -i base.vrk; exit $r");
         },
         "marlet would refuse: Unable to open  file base.vrk"},
        {"marlet-check", 2, "a usage error", [](Status& s) { return s.check({}); },
         "missing file operand"},
        {"marlet-check", 2, "the edit file was named alone, and no structure file was found for it",
         [](Status& s) {
             // The folder now holds two structure files, base.vrk and other.vrk, and neither is
             // named after the edit file.
             s.put_file("other.vrk", "");
             return s.check({"edits"});
         },
         "no structure file for edits"},
        {"marlet-check", 2, "a file cannot be read",
         [](Status& s) {
             return s.check({"base", "nosuch"});
         },
         "cannot open nosuch"},
        {"marlet-check", 2, "the structure file is damaged",
         [](Status& s) {
             // The same damaged file gives 1 from marlet and marlet-list, but 2 here, where 1 is
             // kept for findings about the edits.
             s.put_file("base.vrk", "short");
             return s.check({"base", "edits"});
         },
         "structure file base.vrk is damaged"},
        {"marlet-check", 2,
         "a text file, such as the edit file, stands where the structure file belongs",
         [](Status& s) {
             s.put_file("e.edits", "/x-Point\n");
             // The operands are swapped on purpose: the edit file stands first, where the
             // structure file belongs.
             return s.check({"e.edits", "base.vrk"});
         },
         "e.edits looks like an edit file, not a structure file"},
        {"marlet-check", 2, "`MARLET_CODEPAGE` names no code page that marlet knows",
         [](Status& s) {
             return s.in_shell("MARLET_CODEPAGE=klingon exec " + std::string{MARLET_CHECK_BINARY} +
                               " base edits");
         },
         "MARLET_CODEPAGE names klingon"},
        {"marlet-check", 2, "standard output could not be written",
         [](Status& s) {
             // /dev/full can be opened, but writes to it fail for lack of space. Standard output
             // is lost that way, so the message can only arrive on standard error.
             return s.in_shell(std::string{MARLET_CHECK_BINARY} + " base edits >/dev/full");
         },
         "could not write standard output"},
    };
    return all;
}

TEST_F(Status, EveryDocumentedStatusIsWhatTheProgramEndsWith) {
    for (const status_case& c : cases()) {
        SCOPED_TRACE(c.program + ": " + c.when);
        // A row may leave folders, locks' marker files, records or a replaced base.vrk behind, and
        // any of them could change how the next row ends.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            fs::remove_all(entry.path());
        // The framework calls this only once for the whole test, so the files just removed have to
        // be written again by hand.
        SetUp();
        const run_result result = c.run(*this);
        EXPECT_EQ(result.status, c.status) << result.output << result.errors;
        if (c.status == 2) {
            // An empty text is found at the start of any output, so without this check a row that
            // forgot its message would pass the next one.
            EXPECT_FALSE(c.says.empty()) << "a status-2 row says what the program says";
            EXPECT_NE((result.output + result.errors).find(c.says), std::string::npos)
                << result.output << result.errors;
        }
    }
}

// The README's tables, program by program: "| STATUS | WHEN |" rows under "marlet:" and the
// like, in the section "## Exit status".
std::set<std::tuple<std::string, int, std::string>> documented() {
    // If the README can't be opened the loop reads nothing and the set stays empty, which the
    // comparison then reports as every tested row missing.
    std::ifstream in(README_PATH);
    std::set<std::tuple<std::string, int, std::string>> rows;
    bool inside = false;
    std::string program;
    for (std::string line; std::getline(in, line);) {
        // Any second-level heading switches the section on or off. Deeper headings start with
        // "###" and so leave it as it is.
        if (line.starts_with("## ")) inside = line == "## Exit status";
        if (!inside) continue;
        // "marlet-list:" becomes "marlet-list", which holds for the rows that follow until another
        // such line.
        if (line.starts_with("marlet") && line.ends_with(":"))
            program = line.substr(0, line.size() - 1);
        // The digit in the third place singles out the data rows: a table's heading has a letter
        // there and its divider a dash.
        if (line.size() > 6 && line[0] == '|' && line[2] >= '0' && line[2] <= '9') {
            const std::size_t second = line.find('|', 1);
            // In "| 0 | x |", 9 characters long, the second bar is at 4, so the text starts at 6
            // and has 9 - 4 - 4 = 1 character. This counts on one blank beside each bar and
            // nothing after the last.
            const std::string when = line.substr(second + 2, line.size() - second - 4);
            rows.emplace(program, line[2] - '0', when);
        }
    }
    return rows;
}

TEST(StatusTables, TheReadmeSaysWhatIsTested) {
    std::set<std::tuple<std::string, int, std::string>> tested;
    for (const status_case& c : cases())
        tested.emplace(c.program, c.status, c.when);
    const auto in_readme = documented();
    // Both directions are needed: this one finds rows in the README that no case produces, the
    // next one cases that the README leaves out. Neither stops at the first difference, so one run
    // lists them all.
    for (const auto& row : in_readme)
        EXPECT_TRUE(tested.contains(row)) << "README, not tested: " << std::get<0>(row) << " "
                                          << std::get<1>(row) << " " << std::get<2>(row);
    for (const auto& row : tested)
        EXPECT_TRUE(in_readme.contains(row)) << "tested, not in README: " << std::get<0>(row) << " "
                                             << std::get<1>(row) << " " << std::get<2>(row);
}

}  // namespace
