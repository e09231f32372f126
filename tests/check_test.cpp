// marlet-check: its findings, its JSON, its statuses, and what it foretells.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <nlohmann/json.hpp>

#include <random>
#include <tuple>

#include "check/check.h"
#include "list/diff.h"
#include "list/json.h"
#include "support/generated_files.h"
#include "support/json_bytes.h"
#include "support/process.h"
#include "support/run_fixture.h"
#include "support/vrk_builder.h"

namespace {

using test_support::run_program;
namespace fs = std::filesystem;
using test_support::bytes_of;

// Writes its files into the fixture's folder and runs the real marlet-check binary there, so these
// tests see what a user sees: standard output, standard error and the exit status. Since the
// binary starts in that folder, edit files and structure files go by bare names, and those same
// names stand at the head of the expected lines.
class Check : public test_support::Run {
protected:
    // Serves the tests that need neither an environment variable nor another working folder; the
    // others call run_program themselves.
    test_support::run_result check(const std::vector<std::string>& arguments) {
        return run_program(MARLET_CHECK_BINARY, arguments, folder.path());
    }
};

// Checks one edit file after another against the same base.vrk. Columns count bytes from 1: in
// "/l*x" the sign is column 3, in "/x+Nothing" the name starts at column 4, and in "/tm:x Wide  "
// the description starts at column 7.
TEST_F(Check, ReportsEachFindingWithItsLine) {
    put("base.vrk", original);  // Point (x, y), Size (width), Empty
    // Where a line is malformed, the last entry of findings is usually the closing line that
    // counts such lines, and the loop below then compares the whole output. Edits that hold a NUL
    // need std::string with an explicit length, since a plain literal would end at the NUL.
    const struct {
        const char* what;
        std::string edits;
        std::vector<std::string> findings;  // the lines before the changes and the summary
        // In these cases a warning or an error makes the status 1, while notes alone leave it 0,
        // as the case of the referred structures shows.
        int status;
    } cases[] = {
        {"a sound file", "/x-Point\n/l+x\n", {}, 0},
        {"a malformed line",
         "/x+Point\n/l*x\n",
         {"e:2:3: error: Invalid parameter /l*x.: the sign must be + or -",
          "e: 1 malformed line; marlet would stop at line 2 and change nothing"},
         1},
        {"every malformed line, and the findings of the lines after them",
         "\xEF\xBB\xBF# edits\r\n/x+Point\r\n/a-1+x\r\n/l*x\r\n/c+nothing\r\n/tmx\r\n/l+y\r\n",
         {"e:3:4: warning: '-' takes no length: marlet reads \"1+x\" as the member's name",
          "e:3:4: warning: no member \"1+x\" in the structure named \"Point\"; did you mean \"x\"?",
          "e:4:3: error: Invalid parameter /l*x.: the sign must be + or -",
          "e:5:4: warning: no member \"nothing\" in the structure named \"Point\"",
          "e:6:4: error: Missing : in /tmx.: write /tm:NAME TEXT",
          "e: 2 malformed lines; marlet would stop at line 4 and change nothing"},
         1},
        {"values marlet takes without a word",
         "/x+Point\n/a300+x\n/y0+y\n/a12+x\n/tm:y Fill colour   \n/ts:Spaced   \n",
         {"e:2:3: warning: the length 300 is out of range (1 to 255); marlet stores 25",
          "e:3:3: warning: the length 0 is out of range (1 to 255); marlet stores 25",
          "e:4:6: warning: sets the format of \"Point\".\"x\" again, which line 2 set already",
          "e:5:7: warning: the description \"Fill colour   \" ends in a blank, which marlet keeps "
          "in the "
          "file",
          "e:6:5: warning: the structure description \"Spaced   \" ends in a blank, which marlet "
          "keeps in "
          "the file"},
         1},
        {"names that match nothing",
         "/x+Nothing\n/l+x\n/x+Point\n/l+nothing\n/x+point\n/x+Point\n/l+X\n",
         {"e:1:4: warning: no structure is named \"Nothing\"",
          "e:4:4: warning: no member \"nothing\" in the structure named \"Point\"",
          "e:5:4: warning: no structure is named \"point\"; \"Point\" matches only with case "
          "ignored",
          "e:7:4: warning: no member \"X\" in the structure named \"Point\"; \"x\" matches only "
          "with case "
          "ignored"},
         1},
        {"likely mistakes",
         "#x-ray notes\n/x+Point\n  /l+x\n/q+y\n/l+x \n/x+Point\n/l+x\n/c-x\n/l-x\n",
         {"e:1:1: warning: starts with '#' rather than '/'; marlet reads it as a command all the "
          "same",
          "e:1:4: warning: no structure is named \"ray notes\"",
          "e:3:1: warning: is an indented command, which marlet reads as no command: it changes "
          "nothing",
          "e:4:2: warning: 'q' is no command letter, so marlet reads the line as no command: it "
          "changes "
          "nothing",
          "e:5:4: warning: the member name \"x \" ends in a blank",
          "e:5:4: warning: no member \"x \" in the structure named \"Point\"; did you mean \"x\"?",
          "e:9:4: warning: sets the linked of \"Point\".\"x\" again, which line 7 set already"},
         1},
        {"findings told in line order, a description line after the member lines",
         "/x+Point\n/l+x\n/tm:x Wide  \n/ts:Late   \n/l+x\x1a\n/x+Size\n/l+nothing\n",
         {"e:3:7: warning: the description \"Wide  \" ends in a blank, which marlet keeps in the "
          "file",
          "e:4:5: warning: the structure description \"Late   \" ends in a blank, which marlet "
          "keeps in the "
          "file",
          "e:5:1: warning: a Ctrl-Z that is not the file's last byte, which marlet reads as text",
          "e:5:4: warning: no member \"x\\x1a\" in the structure named \"Point\"; did you mean "
          "\"x\"?",
          "e:7:4: warning: no member \"nothing\" in the structure named \"Size\""},
         1},
        {"referred structures that the file lacks: notes, which change no status",
         "/x+Point\n/oPont+x\n/oNowhere+y\n",
         {"e:2:3: note: no structure is named \"Pont\"; did you mean \"Point\"?",
          "e:3:3: note: no structure is named \"Nowhere\""},
         0},
        {"bytes marlet reads otherwise",
         std::string("\xEF\xBB\xBF; note\n/x+Point\n/l+x\x1a\n/l+y\n\0/l+z\n", 33),
         {"e:3:1: warning: a Ctrl-Z that is not the file's last byte, which marlet reads as text",
          "e:3:4: warning: no member \"x\\x1a\" in the structure named \"Point\"; did you mean "
          "\"x\"?",
          "e:4:1: error: is followed by a NUL and more text; marlet reads no further than the "
          "NUL, so save the whole file again in one encoding (Windows PowerShell's >> adds "
          "UTF-16), then run again."},
         1},
    };
    // Each round writes e anew and leaves base.vrk alone, so a case depends on no case before it
    // as long as marlet-check writes nothing, which ForetellsWhatTheRunChangesAndTouchesNothing
    // tests.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("e", c.edits);
        const auto result = check({"base", "e"});
        EXPECT_EQ(result.status, c.status) << result.output;
        // Findings belong on standard output, even errors about malformed lines; standard error
        // stays empty for them.
        EXPECT_EQ(result.errors, "");
        std::vector<std::string> lines;
        std::istringstream in(result.output);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        // A finding has its line number right after "e:", as in "e:3:7: warning", while the backup
        // line and the summary have a blank there, as in "e: 2 lines". The third character
        // therefore tells them apart, and the size is tested first so that line[2] exists.
        std::vector<std::string> findings;
        for (const std::string& line : lines) {
            if (line.starts_with("e:") && line.size() > 2 && std::isdigit(line[2])) {
                findings.push_back(line);
            }
        }
        // The status is tested before back() is called, because a case of status 0 may list no
        // findings and back() on an empty vector is undefined. A new case of status 1 must
        // therefore list at least one. The text sought fits both "1 malformed line" and "2
        // malformed lines".
        if (c.status == 1 && c.findings.back().find(" malformed line") != std::string::npos) {
            // Comparing all lines also proves that a malformed file gets no lines of changes and
            // no backup line.
            EXPECT_EQ(lines, c.findings);
        } else {
            // Here the changes and the backup line are left out of the comparison, so a case need
            // not spell them out; the last line must still be one about the whole file.
            EXPECT_EQ(findings, c.findings);
            EXPECT_TRUE(lines.back().starts_with("e: ")) << lines.back();
        }
    }
}

// The findings and the changes as one JSON document, for editors and CI: the same findings and
// changes as the text, texts a byte a character, structures named as --diff names them.
TEST_F(Check, TellsItAllAsJsonToo) {
    vrk::file f = test_support::small_file();
    // With two structures of one name, a single /x+Point line applies to both, so one /tm line
    // must give two changes, told apart as Point[1] and Point[2].
    f.structures.push_back(f.structures[0]);  // a second Point
    put("base.vrk", vrk::build_string(f));
    put("e", "/x+Point\n/tm:x caf\xc3\xa9\n/q+y\n");
    // The description is written as UTF-8, where the last letter takes the two bytes C3 A9; with
    // this code page set it must arrive as the single byte E9.
    auto result = run_program(MARLET_CHECK_BINARY, {"--json", "base", "e"}, folder.path(),
                              {{"MARLET_CODEPAGE", "ISO-8859-1"}});
    EXPECT_EQ(result.status, 1);
    const auto report = nlohmann::json::parse(result.output);
    EXPECT_EQ(report["edit_file"], "e");
    // The one finding is for /q+y, whose letter is no command. It is a warning, so malformed stays
    // false and the changes are still listed.
    ASSERT_EQ(report["findings"].size(), 1u);
    EXPECT_EQ(report["findings"][0]["line"], 3);
    EXPECT_EQ(report["findings"][0]["severity"], "warning");
    EXPECT_EQ(report["malformed"], false);
    EXPECT_EQ(report["lines"], 3);
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> changes;
    for (const auto& change : report["changes"]) {
        // A null member is turned into an empty string so that it fits the tuple. The new value
        // goes through bytes_of because the JSON holds one character for each byte, which must
        // become raw bytes again before they can be compared with "\xe9".
        changes.emplace_back(change["structure"],
                             change["member"].is_null() ? "" : change["member"], change["field"],
                             bytes_of(change["new"]));
    }
    EXPECT_EQ(changes, (std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
                           {"Point[1]", "x", "description", "caf\xe9"},
                           {"Point[2]", "x", "description", "caf\xe9"}}));
    ASSERT_EQ(report["notes"].size(), 2u);
    EXPECT_EQ(report["notes"][0], "e: note: read as UTF-8 and converted to code page ISO-8859-1");
    // Without a code page the bytes stay, and a note says how to have them converted.
    const auto unconverted = nlohmann::json::parse(check({"--json", "base", "e"}).output);
    // The same edit file without the variable: both UTF-8 bytes pass through as they are.
    EXPECT_EQ(bytes_of(unconverted["changes"][0]["new"]), "caf\xc3\xa9");
    EXPECT_EQ(unconverted["notes"][0],
              "e: note: a UTF-8 file, read byte for byte since no code page is set; "
              "MARLET_CODEPAGE set to the structure file's code page (cp1252, say) converts it");

    put("e", "/x+Point\n/l*x\n");
    // Also covers the short form of --json.
    result = check({"-j", "base", "e"});
    const auto malformed = nlohmann::json::parse(result.output);
    EXPECT_EQ(malformed["malformed"], true);
    EXPECT_EQ(malformed["findings"][0]["severity"], "error");
    EXPECT_EQ(malformed["findings"][0]["message"],
              "Invalid parameter /l*x.: the sign must be + or -");
    // A malformed line stops the whole run, so no changes are foretold, not even for the good line
    // before it.
    EXPECT_EQ(malformed["changes"].size(), 0u);

    // marlet-list --diff --json: the same changes, between two files.
    vrk::file edited = f;
    // The base.vrk on disk still holds f, as marlet-check has only read it. Changing the first of
    // the two Points alone must give exactly one change, under the name Point[1].
    edited.structures[0].members[0].linked = 1;
    put("new.vrk", vrk::build_string(edited));
    const auto diffed =
        run_program(MARLET_LIST_BINARY, {"--diff", "--json", "base.vrk", "new.vrk"}, folder.path());
    // As with diff, status 1 says that the files differ; it is no failure.
    EXPECT_EQ(diffed.status, 1);
    const auto difference = nlohmann::json::parse(diffed.output);
    EXPECT_EQ(difference["old"], "base.vrk");
    ASSERT_EQ(difference["changes"].size(), 1u);
    EXPECT_EQ(difference["changes"][0]["structure"], "Point[1]");
    EXPECT_EQ(difference["changes"][0]["member"], "x");
    EXPECT_EQ(difference["changes"][0]["field"], "linked");
    // Field values are JSON strings, numbers included, so a comparison with the number 0 would
    // fail.
    EXPECT_EQ(difference["changes"][0]["old"], "0");
    EXPECT_EQ(difference["changes"][0]["new"], "1");
    EXPECT_EQ(difference["changes"][0]["text"], "Point[1].x: linked 0 -> 1");
}

// Each JSON finding carries its code and the columns of its span; a refusal, on line 0, spans the
// first line. A structure that an /o line names and the file lacks is a note, of severity
// information.
TEST_F(Check, JsonFindingsCarryTheirCodeAndColumns) {
    put("base.vrk", original);  // Point (x, y), Size (width), Empty
    put("e", "/x+Point\n/l*x\n/tm:y Wide \n/oPont+x\n");
    const auto text = check({"base", "e"});
    EXPECT_EQ(text.status, 1);
    // The newlines on both sides make the search match a whole line, not a part of one.
    EXPECT_NE(text.output.find("\ne:4:3: note: no structure is named \"Pont\"; did you mean "
                               "\"Point\"?\n"),
              std::string::npos)
        << text.output;
    const auto json = check({"--json", "base", "e"});
    EXPECT_EQ(json.status, 1);
    std::vector<std::tuple<int, int, int, std::string, std::string>> findings;
    const auto told = nlohmann::json::parse(json.output);
    for (const auto& f : told["findings"])
        findings.emplace_back(f["line"], f["column"], f["end_column"], f["code"], f["severity"]);
    // end_column is the column after the last byte of the span. "Wide " starts at column 7 and is
    // 5 bytes long, so it ends at 12; "Pont" runs from 3 to 7, and the lone sign from 3 to 4.
    EXPECT_EQ(findings, (std::vector<std::tuple<int, int, int, std::string, std::string>>{
                            {2, 3, 4, "invalid-parameter", "error"},
                            {3, 7, 12, "trailing-blank", "warning"},
                            {4, 3, 7, "referred-structure-missing", "information"}}));

    // A folder now stands where the backup base.bak would go, so a run could not write it and
    // marlet-check foretells a refusal.
    fs::create_directory(folder / "base.bak");
    put("e", "/x+Point\n/l+x\n");
    const auto refused = check({"--json", "base", "e"});
    EXPECT_EQ(refused.status, 1);
    const auto report = nlohmann::json::parse(refused.output);
    ASSERT_EQ(report["findings"].size(), 1u);
    const auto& f = report["findings"][0];
    EXPECT_EQ(f["refused"], true);
    EXPECT_EQ(std::make_tuple(f["line"], f["column"], f["end_column"], f["code"]),
              std::make_tuple(0, 1, 9, "refused"));
}

// A misspelt name is given the nearest that the file holds, in the text and in JSON; so is a
// structure that an /o line names and the file lacks, in a note.
TEST_F(Check, SuggestsTheNearestName) {
    put("base.vrk", original);  // Point (x, y), Size (width), Empty
    put("e", "/x+Pointt\n/l+x\n/x+Size\n/l+widht\n/oPiont+width\n/l+nothing\n/x+SIZE\n");
    const auto text = check({"base", "e"});
    EXPECT_EQ(text.status, 1);
    // Cuts the output where the changes start. The /o line names a member that does exist, so it
    // changes Size.width although the structure it refers to is missing, and its first change is
    // that of the kind.
    const std::string findings = text.output.substr(0, text.output.find("Size.width: kind"));
    EXPECT_EQ(findings,
              "e:1:4: warning: no structure is named \"Pointt\"; did you mean \"Point\"?\n"
              "e:4:4: warning: no member \"widht\" in the structure named \"Size\"; did you mean "
              "\"width\"?\n"
              "e:5:3: note: no structure is named \"Piont\"; did you mean \"Point\"?\n"
              "e:6:4: warning: no member \"nothing\" in the structure named \"Size\"\n"
              "e:7:4: warning: no structure is named \"SIZE\"; \"Size\" matches only with case "
              "ignored\n");
    const auto json = check({"--json", "base", "e"});
    EXPECT_EQ(json.status, 1);
    const auto report = nlohmann::json::parse(json.output);
    // The suggestion is kept as JSON rather than as a string, so that null, for a name with
    // nothing near it, can be compared too.
    std::vector<std::pair<int, nlohmann::json>> suggestions;
    for (const auto& f : report["findings"])
        suggestions.emplace_back(f["line"], f["suggestion"]);
    // SIZE gets "Size" as its suggestion here, although the text words that case as a match with
    // case ignored instead of asking "did you mean".
    EXPECT_EQ(suggestions,
              (std::vector<std::pair<int, nlohmann::json>>{
                  {1, "Point"}, {4, "width"}, {5, "Point"}, {6, nullptr}, {7, "Size"}}));
    // A missing structure named by an /o line is told twice in the JSON: among the findings and in
    // this list of its own.
    ASSERT_EQ(report["references_not_held"].size(), 1u);
    EXPECT_EQ(report["references_not_held"][0]["line"], 5);
    EXPECT_EQ(report["references_not_held"][0]["name"], "Piont");
    EXPECT_EQ(report["references_not_held"][0]["suggestion"], "Point");
}

// A name the file holds twice is one candidate; two names as near as each other give none.
TEST_F(Check, SuggestsNoneWhereTwoAreAsNear) {
    // "Poin" is one letter from "Point" and two from "Pint", so Point is suggested, its two copies
    // counting once. "Pont" is one letter from both, so nothing is. In the same way "xx" is
    // nearest to x, while "z" is as near to x as to y.
    vrk::file f{.structures = {{.name = "Point", .members = {{.name = "x"}}},
                               {.name = "Point", .members = {{.name = "x"}, {.name = "y"}}},
                               {.name = "Pint"}}};
    put("base.vrk", vrk::build_string(f));
    put("e", "/x+Poin\n/x+Pont\n/x+Point\n/l+xx\n/l+z\n");
    const auto text = check({"base", "e"});
    EXPECT_EQ(text.status, 1);
    // Stops before the backup line and the summary, which this test is not about.
    EXPECT_EQ(
        text.output.substr(0, text.output.find("e: a run")),
        "e:1:4: warning: no structure is named \"Poin\"; did you mean \"Point\"?\n"
        "e:2:4: warning: no structure is named \"Pont\"\n"
        "e:4:4: warning: no member \"xx\" in the structures named \"Point\"; did you mean \"x\"?\n"
        "e:5:4: warning: no member \"z\" in the structures named \"Point\"\n");
}

// Goes through the statuses in one folder, so order matters: e and base.vrk from the first lines
// are used again at the end, and the neighbours written in between must be gone by then.
TEST_F(Check, StatusesAndTheSummary) {
    put("base.vrk", original);
    put("e", "/x-Point\n/l+x\n");
    auto result = check({"base", "e"});
    EXPECT_EQ(result.output,
              "Point: flag 1 -> 0\nPoint.x: linked 0 -> 1\ne: a run replaces the backup "
              "base.bak\ne: 2 lines, 2 fields would change, 0 lines match nothing\n");
    EXPECT_EQ(result.status, 0);
    // With --no-changes, fields that would still change make the status 1, though there is no
    // finding. The file "carried" below asks for what base.vrk already holds, so it passes with 0.
    // A script can thus ask whether edits have been carried out.
    EXPECT_EQ(check({"--no-changes", "base", "e"}).status, 1);
    put("carried", "/x+Point\n/l-x\n");
    result = check({"-n", "base.vrk", "carried"});
    EXPECT_EQ(result.output,
              "carried: a run replaces the backup base.bak\ncarried: 2 lines, 0 fields would "
              "change, 0 lines match nothing\n");
    EXPECT_EQ(result.status, 0);

    // The member lines under a structure line that matches nothing match nothing either; and
    // another structure file that backs up to the same name is noted, a file that is none is not.
    // Files larger than the megabyte the walk reads at a time are walked whole: one whose last
    // block runs one byte past its end is none.
    put("nothing", "/x+Nothing\n/l+x\n/l+y\n");
    // The backup's name is cut at the first dot, so base.v2.vrk shares base.bak with base.vrk.
    put("base.v2.vrk", original);
    put("base.txt", "not a structure file");
    // The structure After follows the wide one, so the walk has to get past more than a megabyte
    // of members and still find the next block where it should be.
    vrk::file wide;
    wide.structures = {{.name = "Wide", .members = std::vector<vrk::member>(12000, {.name = "m"})},
                       {.name = "After", .members = {{.name = "a"}}}};
    const std::string wide_bytes = vrk::build_string(wide);
    // Guards the test itself: were the built file to shrink below a megabyte, the reading in
    // pieces would no longer be tried and the test would pass without testing it.
    ASSERT_GT(wide_bytes.size(), std::size_t{1} << 20);
    put("base.wide.vrk", wide_bytes);
    // Without its last byte the file's last block runs past the end, so it must not count as a
    // structure file and no note may name it.
    put("base.cut.vrk", wide_bytes.substr(0, wide_bytes.size() - 1));
    // The notes name base.v2.vrk and base.wide.vrk alone. The summary counts 3 lines that match
    // nothing: the structure line and the two member lines under it.
    result = check({"base", "nothing"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "nothing:1:4: warning: no structure is named \"Nothing\"\n"
              "nothing: a run replaces the backup base.bak\n"
              "nothing: note: base.v2.vrk backs up to base.bak too, so a run on either replaces "
              "the other's backup\n"
              "nothing: note: base.wide.vrk backs up to base.bak too, so a run on either "
              "replaces the other's backup\n"
              "nothing: 3 lines, 0 fields would change, 3 lines match nothing\n");
    // The message for an edit file named alone lists the .vrk files in the folder. With these
    // gone, exactly base.vrk and the bad.vrk written next remain, as the expected text says.
    for (const char* name : {"base.v2.vrk", "base.txt", "base.wide.vrk", "base.cut.vrk"})
        fs::remove(folder / name);

    put("bad.vrk", "short");
    // Each of these is trouble that keeps the check from being made at all: status 2, and a
    // message on standard error that starts with the program's name.
    const std::pair<std::vector<std::string>, std::string> troubles[] = {
        {{"missing", "e"}, "marlet-check: cannot open missing.vrk: No such file or directory\n"},
        {{"base", "missing"}, "marlet-check: cannot open missing: No such file or directory\n"},
        {{"bad", "e"},
         "marlet-check: structure file bad.vrk is damaged: it is 5 bytes long, shorter than the "
         "56-byte header\n"},
        {{"e"},
         "marlet-check: no structure file for e: no \"#:vrk PATH\" line before its first /x "
         "line, no e.vrk, and 2 .vrk files in its folder (bad.vrk, base.vrk); add such a line, or "
         "name the structure file first: marlet-check STRUCTURE-FILE e\n"},
        {{"--bogus", "base", "e"},
         "marlet-check: unrecognized option '--bogus'; try 'marlet-check --help'\n"},
    };
    for (const auto& [arguments, errors] : troubles) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        result = check(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errors, errors);
    }
}

// An edit file named alone is checked against the structure file that its #:vrk line names
// (relative to its folder), else the one of its name with .vrk, else the only .vrk in its folder.
TEST_F(Check, FindsTheStructureFileOfAnEditFileNamedAlone) {
    const std::string edits = "/x+Point\n/l+x\n";
    // In files, empty bytes stand for the usual contents: the edits for the edit file, a good
    // structure file for any other. Other bytes are written as given, and in the edit file the
    // edits follow them. So "; note\n#:vrk ../base\n" makes a file of 4 lines, the number its
    // summary gives.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;  // "" for the structure file
        std::string edit_file;
        std::string output;
        std::string errors;
        int status;
    } cases[] = {
        {"a directive, relative to the edit file's folder, before a sibling",
         {{"base.vrk", ""}, {"sub/e.vrk", "not one"}, {"sub/e.edits", "; note\n#:vrk ../base\n"}},
         "sub/e.edits",
         "Point.x: linked 0 -> 1\nsub/e.edits: a run replaces the backup sub/../base.bak\n"
         "sub/e.edits: 4 lines, 1 field would change, 0 lines match nothing\n",
         "",
         0},
        {"a directive names a file as marlet does, with any first character",
         {{"other.vrk", ""}, {"e.edits", "=:vrk other\n"}},
         "e.edits",
         "Point.x: linked 0 -> 1\ne.edits: a run replaces the backup other.bak\n"
         "e.edits: 3 lines, 1 field would change, 0 lines match nothing\n",
         "",
         0},
        {"a directive that names nothing there",
         {{"e.vrk", ""}, {"e.edits", "#:vrk nosuch\n"}},
         "e.edits",
         "",
         "marlet-check: cannot open nosuch.vrk: No such file or directory\n",
         2},
        {"the same name with .vrk, among others",
         {{"a.vrk", "not one"}, {"e.v1.vrk", ""}, {"z.vrk", "not one"}, {"e.v1.edits", ""}},
         "e.v1.edits",
         "Point.x: linked 0 -> 1\ne.v1.edits: a run replaces the backup e.bak\n"
         "e.v1.edits: 2 lines, 1 field would change, 0 lines match nothing\n",
         "",
         0},
        {"the only .vrk in the folder; a directive after the first /x line is none",
         {{"only.vrk", ""},
          {".hidden.vrk", "not one"},
          {"e.bak", ""},
          {"e", "/x+Size\n#:vrk nosuch\n"}},
         "e",
         "e: checked against only.vrk, the only .vrk file in its folder\n"
         "Point.x: linked 0 -> 1\ne: a run replaces the backup only.bak\n"
         "e: 4 lines, 1 field would change, 0 lines match nothing\n",
         "",
         0},
        {"none",
         {{"e.bak", ""}, {"e.edits", ""}},
         "e.edits",
         "",
         "marlet-check: no structure file for e.edits: no \"#:vrk PATH\" line before its first "
         "/x line, no e.vrk, and no .vrk file in its folder; add such a line, or name the "
         "structure file first: marlet-check STRUCTURE-FILE e.edits\n",
         2},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder for each case, since the .vrk files lying beside the edit file are part of what
        // decides the answer. The files marked "not one" would fail as structure files, so picking
        // one of them by mistake shows.
        const fs::path here = folder / ("case" + std::to_string(++n));
        for (const auto& [name, bytes] : c.files) {
            fs::create_directories((here / name).parent_path());
            // For e.v1.edits the sibling sought is e.v1.vrk, with only the last extension
            // replaced, while its backup is e.bak, cut at the first dot.
            const bool edit_file = name == c.edit_file;
            test_support::write_file(here / name, bytes.empty() ? (edit_file ? edits : original)
                                                                : bytes + (edit_file ? edits : ""));
        }
        // Runs in the case's own folder, which check() cannot do. The directive ../base in
        // sub/e.edits thus has to be resolved from sub, not from the working folder.
        const auto result = run_program(MARLET_CHECK_BINARY, {c.edit_file}, here);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(result.status, c.status);
    }
}

// A folder that its user may not list still gives the structure file of the edit file's name,
// which its reading then finds or not.
TEST_F(Check, AFolderThatCannotBeListedStillGivesTheFileOfTheSameName) {
    // Only root can switch to another user with setpriv, and root itself would be able to list the
    // folder whatever its mode.
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    put("e.vrk", original);
    put("e.edits", "/x+Point\n/l+x\n");
    put("f.edits", "/x+Point\n");
    const std::pair<std::string, std::string> cases[] = {
        // Read, and then the user may not write it.
        {"e.edits", "e.edits: marlet would refuse: Unable to open  file e.vrk\n"},
        {"f.edits", "marlet-check: cannot open f.vrk: No such file or directory\n"},
    };
    // Mode 0711 lets other users open a file whose name they know but not list the folder. The
    // mode is set just for the run and put back after it.
    for (const auto& [edit_file, said] : cases) {
        ::chmod(folder.path().c_str(), 0711);
        const auto result = run_program(
            "/usr/bin/setpriv",
            {"--reuid=65534", "--regid=65534", "--clear-groups", MARLET_CHECK_BINARY, edit_file},
            folder.path());
        ::chmod(folder.path().c_str(), 0755);
        // The two streams are joined because the table does not say which of them carries each
        // message.
        EXPECT_EQ(result.output + result.errors, said);
        EXPECT_EQ(result.status, 2);
    }
}

// What a file was before the check, to be compared with what it is afterwards.
struct file_state {
    std::string bytes;
    // The word struct is needed: a function named stat hides the type's plain name.
    struct stat status;
};

// Maps each entry's name to its contents and status. It reads every entry as a file and does not
// descend, so the folder should hold plain files only.
std::map<std::string, file_state> states(const fs::path& folder) {
    std::map<std::string, file_state> all;
    for (const auto& entry : fs::directory_iterator(folder)) {
        file_state state{test_support::read_file(entry.path()), {}};
        ::lstat(entry.path().c_str(), &state.status);
        all[entry.path().filename().string()] = state;
    }
    return all;
}

// Random edit lines over a file's structures and members, with names that miss now and then.
std::string random_edits(const vrk::file& f, unsigned seed) {
    // Seeded, so a failing seed can be run again with the same edits. Another standard library may
    // give other edits for it, as the distribution's algorithm is left to the library.
    std::mt19937 random(seed);
    // Gives a number from 0 to n - 1. The n must not be 0, as n - 1 would wrap round to the
    // largest size; the callers below test for empty lists first.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Each is a whole command up to the member's name, which is appended. The last one refers to a
    // structure named Some.
    static const char* commands[] = {"/l+",   "/l-",   "/c+", "/c-", "/d+", "/d-", "/s+",    "/s-",
                                     "/a12+", "/y40+", "/a-", "/e+", "/r+", "/o-", "/oSome+"};
    std::string edits;
    for (int line = 0; line < 12; ++line) {
        // About four structure lines in five name a structure of the file; the rest, and all of
        // them when the file has none, say Missing.
        const bool known = !f.structures.empty() && pick(5) != 0;
        const vrk::structure* s = known ? &f.structures[pick(f.structures.size())] : nullptr;
        edits += (pick(2) ? "/x+" : "/x-") + (s ? s->name : "Missing") + "\n";
        if (pick(4) == 0) edits += "/ts:Described " + std::to_string(line) + "\n";
        for (int k = 0; k < 4; ++k) {
            // Three names in four are real where the structure has members. Under a Missing line s
            // is null, which the condition tests before it looks at the members.
            const std::string member = s && !s->members.empty() && pick(4) != 0
                                           ? s->members[pick(s->members.size())].name
                                           : "none";
            if (pick(5) == 0) {
                edits += "/tm:" + member + " Text " + std::to_string(k) + "\n";
            } else {
                edits += std::string{commands[pick(std::size(commands))]} + member + "\n";
            }
        }
    }
    return edits;
}

// A neighbouring file of another owner is never looked into, structure file or not.
TEST_F(Check, ANeighbourOfAnotherOwnerIsNotLookedInto) {
    // The neighbour is a good structure file and would back up to base.bak too, so if it were
    // looked into, the output would hold a note like that for base.v2.vrk in
    // StatusesAndTheSummary.
    put("base.vrk", original);
    put("base.foreign.vrk", original);
    if (::chown((folder / "base.foreign.vrk").c_str(), 65534, 65534) != 0) {
        GTEST_SKIP() << "giving a file to another owner needs root: the owner rule is not tested";
    }
    put("nothing", "/x+Nothing\n");
    const auto result = check({"base", "nothing"});
    EXPECT_EQ(result.output,
              "nothing:1:4: warning: no structure is named \"Nothing\"\n"
              "nothing: a run replaces the backup base.bak\n"
              "nothing: 1 line, 0 fields would change, 1 line matches nothing\n");
}

// A Ctrl-Z before a NUL is not the last byte marlet reads, and is said as such; the text after
// the NUL is a malformed line's.
TEST_F(Check, ACtrlZBeforeANulIsNotTheLastByte) {
    put("base.vrk", original);
    // The length keeps the NUL in the string: 9 and 5 bytes for the two lines, then the Ctrl-Z,
    // the NUL and one more byte, 17 in all. That last byte is the text after the NUL.
    put("e", std::string{"/x+Point\n/l+x\n\x1a\0/l+y\n", 17});
    const auto result = check({"base", "e"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(
        result.output,
        "e:3:1: warning: a Ctrl-Z that is not the file's last byte, which marlet reads as text\n"
        "e:3:1: error: is followed by a NUL and more text; marlet reads no further than the NUL, "
        "so save the whole file again in one encoding (Windows PowerShell's >> adds UTF-16), then "
        "run again.\n"
        "e: 1 malformed line; marlet would stop at line 3 and change nothing\n");
}

// What marlet-check says a run would change is what marlet-list --diff shows after the run, and
// marlet-check itself changes no byte, time or folder entry.
TEST_F(Check, ForetellsWhatTheRunChangesAndTouchesNothing) {
    int with_changes = 0;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // Removes what the seed before left, its g.bak above all, so that the diff below compares
        // this run's backup and not an old one.
        for (const auto& entry : fs::directory_iterator(folder.path()))
            fs::remove(entry.path());
        const vrk::file f = test_support::generator(seed).file(false);
        put("g.vrk", vrk::build_string(f));
        put("g.edits", random_edits(f, seed));
        const auto before = states(folder.path());
        const auto checked = check({"g", "g.edits"});
        // Statuses 0 and 1 are both fine, since names that miss give warnings; 2 would mean that
        // nothing was checked.
        ASSERT_NE(checked.status, 2) << checked.errors;
        const auto after = states(folder.path());
        // Equal counts, together with finding each old name again below, show that no entry was
        // added or removed.
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [name, state] : before) {
            const file_state& now = after.at(name);
            EXPECT_EQ(now.bytes, state.bytes) << name;
            // A file written anew and renamed into place could have the same bytes, but it would
            // have another inode.
            EXPECT_EQ(now.status.st_ino, state.status.st_ino) << name;
            EXPECT_EQ(now.status.st_mtim.tv_nsec, state.status.st_mtim.tv_nsec) << name;
            EXPECT_EQ(now.status.st_mtim.tv_sec, state.status.st_mtim.tv_sec) << name;
            // The change time also gives away a write whose modification time was set back
            // afterwards, as a program cannot simply set it.
            EXPECT_EQ(now.status.st_ctim.tv_nsec, state.status.st_ctim.tv_nsec) << name;
        }
        // The real run comes after both snapshots, as it does write to the folder. Names that miss
        // do not fail it: its status must be 0.
        const auto ran = marlet({"g", "g.edits"});
        ASSERT_EQ(ran.status, 0) << ran.output;
        // The backup is the file before the run. It is compared for each seed, so the run has to
        // leave one even where no field changes.
        const auto changes =
            run_program(MARLET_LIST_BINARY, {"--diff", "g.bak", "g.vrk"}, folder.path());
        std::string foretold;
        std::istringstream in(checked.output);
        for (std::string line; std::getline(in, line);) {
            // Drops the findings, notes and summary, which all start with the edit file's name.
            // What is left are the lines of changes, in the same form and order as --diff prints
            // them.
            if (!line.starts_with("g.edits:")) {
                foretold += line + "\n";
            }
        }
        EXPECT_EQ(foretold, changes.output);
        EXPECT_EQ(changes.status, foretold.empty() ? 0 : 1);
        with_changes += foretold.empty() ? 0 : 1;
    }
    // Keeps the test from passing on empty output: of the 40 seeds, at least 26 must change
    // something.
    EXPECT_GT(with_changes, 25);
}

}  // namespace
