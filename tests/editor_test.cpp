// The vim files, with the real vim run headless: edit files get their file type and colours, and
// :make puts marlet-check's findings in the quickfix list.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/process.h"

namespace {

namespace fs = std::filesystem;

struct vim_setup {
    std::string edit_file = "e.edits";  // must hold no single quote
    bool plugins = false;               // the file types' plugins on too
    bool on_path = true;                // marlet-check on PATH
    std::string code_page = {};         // MARLET_CODEPAGE, where not empty
};

// Runs vim without any configuration but the project's vim files, on the edit file in `folder`,
// with `commands`; what they write to out.txt.
std::string vim(const fs::path& folder, const std::vector<std::string>& commands,
                const vim_setup& setup = {}) {
    std::vector<std::string> arguments{"-Nu", "NONE", "-i", "NONE", "-es"};
    for (const char* option : {"set encoding=utf-8", "set rtp^=" VIM_DIR})
        arguments.insert(arguments.end(), {"--cmd", option});
    for (const char* command : {setup.plugins ? "filetype plugin on" : "filetype on", "syntax on"})
        arguments.insert(arguments.end(), {"-c", command});
    arguments.push_back("-c");
    arguments.push_back("execute 'edit ' . fnameescape('" + setup.edit_file + "')");
    for (const std::string& command : commands)
        arguments.insert(arguments.end(), {"-c", command});
    arguments.insert(arguments.end(), {"-c", "qa!"});
    const std::string path =
        (setup.on_path ? fs::path{MARLET_CHECK_BINARY}.parent_path().string() + ":" : "") +
        std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> environment{{"PATH", path},
                                                                 {"HOME", folder.string()}};
    if (!setup.code_page.empty()) environment.emplace_back("MARLET_CODEPAGE", setup.code_page);
    const auto run = test_support::run_program("/usr/bin/vim", arguments, folder, environment);
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    return test_support::read_file(folder / "out.txt");
}

class Editor : public testing::Test {
protected:
    void SetUp() override {
        // A missing vim fails the test instead of skipping it, so that the vim files cannot go
        // untested unnoticed.
        if (::access("/usr/bin/vim", X_OK) != 0)
            GTEST_FAIL() << "vim is not installed: ./test.sh installs it";
        test_support::write_file(folder / "e.vrk",
                                 test_support::read_file(EXAMPLES_DIR "/shapes.vrk"));
        test_support::write_file(folder / "e.edits",
                                 "/x+Rectangle\n/l+Sise\n/l*x\n/ts:A box\n; note\n/oPoint+Origin\n"
                                 "/a12+Name\n/tm:Name Label text\n");
    }
    test_support::temp_folder folder;
};

TEST_F(Editor, MakeListsEveryFindingOfMarletCheck) {
    const std::string write_list =
        "call writefile([&filetype] + map(getqflist(), {_, e -> e.lnum . ': ' . e.text}), "
        "'out.txt')";
    EXPECT_EQ(vim(folder.path(), {"compiler marlet", "silent make", write_list}),
              "marlet\n"
              "2: no member \"Sise\" in the structure named \"Rectangle\"; did you mean \"Size\"?\n"
              "3: Invalid parameter /l*x.: the sign must be + or -\n");

    // Another structure file, named for the buffer.
    fs::rename(folder / "e.vrk", folder / "other.vrk");
    EXPECT_EQ(vim(folder.path(), {"let b:marlet_structure_file = 'other.vrk'", "compiler marlet",
                                  "silent make", write_list}),
              "marlet\n"
              "2: no member \"Sise\" in the structure named \"Rectangle\"; did you mean \"Size\"?\n"
              "3: Invalid parameter /l*x.: the sign must be + or -\n");
}

// A finding's column is a character of the line as marlet reads it, a byte each: vim's cursor
// lands on the name it is about, after a name with a letter that UTF-8 holds in two bytes (and
// marlet in one where it turns the text into a code page) and Latin-1 and UTF-16 in one
// character, and whatever its severity.
TEST_F(Editor, MakeLandsOnTheColumnOfEachFinding) {
    const std::string landings =
        "call writefile(map(range(1, len(getqflist())), {_, n -> execute('cc ' . n) is# '' ? '' "
        ": getqflist()[n - 1].type . ' ' . strpart(getline('.'), col('.') - 1)}), 'out.txt')";
    const std::string latin1 = "/x+Rectangle\n/oP\xfcnkt+Sise\n/l*Size\n";
    std::string utf16 = "\xFF\xFE";
    for (const char c : latin1)
        utf16 += {c, '\0'};
    const std::string utf8 = "/x+Rectangle\n/oP\xc3\xbcnkt+Sise\n/l*Size\n";
    const struct {
        const char* encoding;
        std::string edits;
        std::string code_page;  // without one, UTF-8 is read byte for byte
    } cases[] = {
        {"UTF-8", utf8, ""},
        {"UTF-8 into a code page", utf8, "cp1252"},
        {"UTF-8 declared as bytes", "#:encoding bytes\n" + utf8, "cp1252"},
        {"Latin-1", latin1, ""},
        {"Latin-1 where a code page is set", latin1, "cp1252"},
        {"UTF-16 with its mark", utf16, ""},
        {"UTF-16 into a code page", utf16, "cp1252"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        test_support::write_file(folder / "e.edits", c.edits);
        EXPECT_EQ(vim(folder.path(), {"compiler marlet", "silent make", landings},
                      {.code_page = c.code_page}),
                  "n P\xc3\xbcnkt+Sise\nw Sise\ne *Size\n");
    }
}

// Without b:marlet_structure_file, :make leaves the structure file to marlet-check's own rules:
// the only .vrk in the folder, or the one a #:vrk line names.
TEST_F(Editor, MakeFindsTheStructureFileAsMarletCheckDoes) {
    const std::string write_list =
        "call writefile(map(getqflist(), {_, e -> e.lnum . ': ' . e.text}), 'out.txt')";
    fs::rename(folder / "e.vrk", folder / "only.vrk");
    EXPECT_EQ(vim(folder.path(), {"compiler marlet", "silent make", write_list}),
              "2: no member \"Sise\" in the structure named \"Rectangle\"; did you mean \"Size\"?\n"
              "3: Invalid parameter /l*x.: the sign must be + or -\n");

    test_support::write_file(folder / "another.vrk", "not a structure file");
    test_support::write_file(folder / "e.edits", "#:vrk only\n/x+Rectangle\n/l+Sise\n");
    EXPECT_EQ(
        vim(folder.path(), {"compiler marlet", "silent make", write_list}),
        "3: no member \"Sise\" in the structure named \"Rectangle\"; did you mean \"Size\"?\n");
}

// With the file type's plugin, :make needs no :compiler; b:marlet_structure_file set later counts
// once :compiler marlet is run again. A check that failed, or could not start, is never an empty
// list: each line that tells of it is an error, the warning of a file that may be half written a
// warning; the changes, notes and summary are left out all the same.
TEST_F(Editor, MakeNeverLooksCleanWhenTheCheckFailed) {
    const std::string write_list =
        "call writefile(map(getqflist(), {_, e -> e.type . ' ' . (e.bufnr ? bufname(e.bufnr) . "
        "':' : '') . e.lnum . ': ' . e.text}), 'out.txt')";
    const std::string findings =
        "w e.edits:2: no member \"Sise\" in the structure named \"Rectangle\"; did you mean "
        "\"Size\"?\nn e.edits:3: no structure is named \"Pont\"; did you mean \"Point\"?\n";
    const std::string image = test_support::read_file(EXAMPLES_DIR "/shapes.vrk");
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // beside e.edits
        std::vector<std::string> commands;                       // before :make
        bool on_path;
        std::string list;
    } cases[] = {
        {"the only .vrk in the folder", {{"shapes.vrk", image}}, {}, true, findings},
        {"b:marlet_structure_file, where marlet-check's rules find two",
         {{"shapes.vrk", image}, {"other.vrk", image}},
         {"let b:marlet_structure_file = 'other.vrk'", "compiler marlet"},
         true,
         findings},
        {"no structure file found",
         {},
         {},
         true,
         "E 0: marlet-check: no structure file for e.edits: no \"#:vrk PATH\" line before its "
         "first /x line, no e.vrk, and no .vrk file in its folder; add such a line, or name the "
         "structure file first: marlet-check STRUCTURE-FILE e.edits\n"},
        {"a damaged structure file",
         {{"e.vrk", std::string(10, '\0')}},
         {},
         true,
         "E 0: marlet-check: structure file e.vrk is damaged: it is 10 bytes long, shorter than "
         "the 56-byte header\n"},
        {"a refusal",
         {{"e.vrk", image}, {"e.bak/x", ""}},
         {},
         true,
         findings + "E e.edits:0: e.edits: marlet would refuse: Could not create backup file ... "
                    "aborting.\n"},
        {"a record of an unfinished write-back",
         {{"e.vrk", image}, {"e.bak.unfinished", "x"}},
         {},
         true,
         "W 0: marlet-check: warning: an earlier run of marlet stopped while writing e.vrk back, "
         "so it may be half written; e.bak.unfinished is its record\n" +
             findings +
             "E e.edits:0: e.edits: marlet would refuse: e.bak.unfinished is not a record of a "
             "write-back that marlet made for e.vrk, or cannot be trusted as one; e.vrk was left "
             "unchanged. If an earlier run stopped while writing it back, it may be half written "
             "and its original may be in e.bak: compare the two before you remove "
             "e.bak.unfinished, then run again.\n"},
        {"marlet-check not on PATH",
         {{"e.vrk", image}},
         {},
         false,
         "E 0: marlet-check could not be run: it is not an executable program on PATH; install "
         "marlet or add its folder to PATH\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test_support::temp_folder top;
        test_support::write_file(top / "e.edits", "/x+Rectangle\n/l+Sise\n/oPont+Origin\n");
        for (const auto& [name, bytes] : c.files) {
            fs::create_directories((top / name).parent_path());
            test_support::write_file(top / name, bytes);
        }
        std::vector<std::string> commands = c.commands;
        commands.insert(commands.end(), {"silent make", write_list});
        EXPECT_EQ(vim(top.path(), commands, {.plugins = true, .on_path = c.on_path}), c.list);
    }
}

// A name of a checked-out repository or an unpacked archive can hold what a shell runs: :make
// must hand every name over quoted, and the check must still find the files.
TEST_F(Editor, MakeRunsNothingThatANameHolds) {
    const std::string edits = "/x+Rectangle\n/l+Sise\n";
    const std::string finding =
        ":2: no member \"Sise\" in the structure named \"Rectangle\"; did you mean \"Size\"?\n";
    const std::string write_list =
        "call writefile(map(getqflist(), {_, e -> bufname(e.bufnr) . ':' . e.lnum . ': ' . "
        "e.text}), 'out.txt')";
    // What the shell, :set, :make (|, %, #, <cfile>) and :! (!) would each take for their own.
    const std::string structure_file = "s'$(touch P)%#!|<cfile>\\|.vrk";
    const struct {
        std::string folder;  // made in the test's folder, where vim starts
        std::string stem;
        bool named_for_the_buffer;  // b:marlet_structure_file names structure_file
    } cases[] = {
        {"", "x$(touch P);y", false}, {"", "a`touch P`", false},     {"", "b;touch P;", false},
        {"", "c|touch P|", false},    {"d$(touch P);e", "e", false}, {"", "x$(touch P);y", true},
    };
    for (const auto& c : cases) {
        const test_support::temp_folder top;
        const fs::path folder = top.path() / c.folder;
        fs::create_directories(folder);
        const std::string image = test_support::read_file(EXAMPLES_DIR "/shapes.vrk");
        test_support::write_file(
            c.named_for_the_buffer ? top / structure_file : folder / (c.stem + ".vrk"), image);
        const std::string edit_file = (c.folder.empty() ? "" : c.folder + "/") + c.stem + ".edits";
        test_support::write_file(top / edit_file, edits);
        std::vector<std::string> commands{"compiler marlet", "silent make", write_list};
        if (c.named_for_the_buffer)
            commands.insert(commands.begin(),
                            "let b:marlet_structure_file = '" +
                                std::regex_replace(structure_file, std::regex{"'"}, "''") + "'");
        EXPECT_EQ(vim(top.path(), commands, {.edit_file = edit_file}), edit_file + finding)
            << edit_file;
        EXPECT_FALSE(fs::exists(top / "P")) << edit_file;
        EXPECT_FALSE(fs::exists(folder / "P")) << edit_file;
    }
}

TEST_F(Editor, ColoursTheCommandsNamesAndDescriptions) {
    const struct {
        int line;
        int column;
        const char* group;
    } places[] = {
        {1, 2, "marletCommand"}, {1, 3, "marletSign"},     {1, 4, "marletName"},
        {5, 1, "marletIgnored"}, {6, 3, "marletReferred"}, {6, 8, "marletSign"},
        {6, 9, "marletName"},    {7, 3, "marletLength"},   {7, 6, "marletName"},
        {8, 2, "marletCommand"}, {8, 5, "marletMember"},   {8, 10, "marletDescription"},
    };
    // One vim run answers for all the places. Lines and columns count from 1: in /x+Rectangle,
    // column 2 is the x, column 3 the sign and column 4 the start of the name.
    std::string positions;
    std::string expected;
    for (const auto& p : places) {
        positions += (positions.empty() ? "" : ", ") + std::string{"["} + std::to_string(p.line) +
                     ", " + std::to_string(p.column) + "]";
        expected += std::to_string(p.line) + "," + std::to_string(p.column) + " " + p.group + "\n";
    }
    EXPECT_EQ(
        vim(folder.path(), {"call writefile(map([" + positions +
                            "], {_, p -> p[0] . ',' . p[1] . ' ' . synIDattr(synID(p[0], p[1], 1), "
                            "'name')}), 'out.txt')"}),
        expected);
}

}  // namespace
