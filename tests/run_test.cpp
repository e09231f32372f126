// End-to-end runs of the built program in a temporary folder: exact standard output, exit status
// and the bytes of the structure file and its backup.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "driver/run.h"
#include "names/names.h"
#include "support/derivations.h"
#include "support/run_fixture.h"
#include "version.h"

namespace {

using namespace test_support;

// With no arguments the run counts as a success and nothing is created in the folder. The text
// goes to standard output, and standard error must stay empty.
TEST_F(Run, WithoutArgumentsPrintsTheUsageSummary) {
    const auto result = marlet({});
    EXPECT_EQ(result.status, 0);
    // The title is spelled out here because the next check compares against the shared banner
    // constant; a wrong edit to that constant would otherwise pass in every test that uses it.
    EXPECT_TRUE(result.output.starts_with("MARLET -- Structure Compiler Editing Utility 0.1\n"));
    EXPECT_EQ(result.output, banner +
                                 "Usage: marlet vrk_filename vrk_editfilename\n"
                                 "  Edit File Format\n"
                                 "                  /l+ Linked Member\n"
                                 "                  /l- Non Linked Member\n"
                                 "                  /c+ Child Member\n"
                                 "                  /c- Non Child Member\n"
                                 "                  /s+ Display Symbol\n"
                                 "                  /s- Normal Display\n"
                                 "                  /a+ Display Ascii\n"
                                 "                  /a- Normal Display\n"
                                 "                  /d+ Normal Display\n"
                                 "                  /d- No Display\n"
                                 "                \"/tm:MemberName Member Description\"\n"
                                 "                \"/ts:Structure Description\"\n");
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(entries(), 0u);
}

// As the only argument, --help and --version answer after the banner; anywhere else, and any
// other single argument, they are names as always.
TEST_F(Run, HelpAndVersionAloneAnswerAndTouchNothing) {
    const auto help = marlet({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with(banner + "Usage: marlet STRUCTURE-FILE EDIT-FILE\n"))
        << help.output;
    EXPECT_TRUE(help.output.ends_with("\nReport bugs to <marlet-developers@lists.example.org>.\n"));
    // A table of the edit commands, for the user without the manual at hand.
    EXPECT_NE(help.output.find("\n  /oSTRUCT+M, /o-M    member M refers to the structure STRUCT"),
              std::string::npos)
        << help.output;
    const auto version = marlet({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.starts_with(banner + "marlet (marlet) " MARLET_VERSION "\n"))
        << version.output;
    EXPECT_EQ(entries(), 0u);
    // None of these is a lone --help or --version, so each falls through to the file names. With a
    // single argument the edit file's name is empty, and the message ends after "file "; with
    // "--help x" the edit file is x, which does not exist.
    for (const auto& arguments : {std::vector<std::string>{"-h"}, {"--help", "x"}, {"--ver"}}) {
        const auto result = marlet(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output,
                  banner + "\nUnable to open  file " + (arguments.size() > 1 ? "x" : "") + "\n");
    }
    EXPECT_EQ(entries(), 0u);
}

// The second name is missing, so opening the edit file fails with status 2 before the backup step:
// base.bak must not appear although base.vrk is a good file.
TEST_F(Run, WithOneArgumentThereIsNoEditFile) {
    put("base.vrk", original);
    const auto result = marlet({"base"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, banner + "\nUnable to open  file \n");
    EXPECT_FALSE(exists("base.bak"));
    EXPECT_EQ(get("base.vrk"), original);
}

// An edit file that holds just a comment is still a full run: the backup is made and the report
// printed, with no dot before "Done." because no member was edited.
TEST_F(Run, AnEditFileWithoutStructureLinesWritesTheFileBackUnchanged) {
    put("base.vrk", original);
    put("edits", ";nothing to do\n");
    // Arguments after the second are ignored, even one that looks like an option. The second pass
    // starts with the base.bak that the first one left, and its output is still expected to hold
    // no notice about that backup.
    for (const auto& arguments : {std::vector<std::string>{"base", "edits"},
                                  std::vector<std::string>{"base", "edits", "extra", "-x"}}) {
        const auto result = marlet(arguments);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, banner + report("base.vrk", 3, 7) + " Done.\n");
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(get("base.vrk"), original);
        EXPECT_EQ(get("base.bak"), original);
    }
}

// A member line applies to the structure selected by the last /x line before it: y and x belong to
// Point, width to Size. The edit file also mixes in CR LF line ends and a closing 0x1A byte, which
// must not become part of a name or description.
TEST_F(Run, EditsTheMatchingFieldsAndKeepsEveryOtherByte) {
    put("base.vrk", original);
    put("base.bak", "an older backup");
    // 1622548800 is 2021-06-01 12:00:00 UTC, the date that the notice below must print. The time
    // has to be fixed, or the expected output would change from run to run.
    set_modified("base.bak", 1622548800);
    put("edits", "/x-Point\r\n/l+y\r\n/tm:x Across\r\n/x+Size\r\n/a40+width\r\n\x1a");
    const auto result = marlet({"base", "edits"});
    EXPECT_EQ(result.status, 0);
    // One dot stands for each member line applied: /l+y, /tm:x and /a40+width give three, while
    // the two /x lines give none.
    EXPECT_EQ(result.output, banner + report("base.vrk", 3, 7) + "... Done.\n" +
                                 "The backup base.bak, of base.vrk as it was on 2021-06-01 "
                                 "12:00:00 UTC, now holds base.vrk as it was before this run.\n");
    vrk::file expected = small_file();
    expected.structures[0].flag = 0;
    expected.structures[0].members[1].linked = 1;
    expected.structures[0].members[0].description = "Across";
    // The single line /a40+width changes two fields: the display format becomes 3, and the number
    // between the letter and the sign becomes the maximum length.
    expected.structures[1].members[0].display_format = 3;
    expected.structures[1].members[0].max_length = 40;
    EXPECT_EQ(get("base.vrk"), vrk::build_string(expected));
    EXPECT_EQ(get("base.bak"), original);
}

// A run's backup has the file's modification time and its write-back gives the file a new one,
// so a second run knows from the statuses alone that the backup it replaces is of an earlier
// state, and says so; marlet-check foretells it. A file changed with its size and time kept
// cannot be told from its backup.
TEST_F(Run, ASecondRunSaysThatItsBackupNowHoldsTheFirstRunsResult) {
    put("base.vrk", original);
    // 1609459200 is 2021-01-01 00:00:00 UTC. The first run hands this time on to base.bak, which
    // is how the later notices come to name that date.
    set_modified("base.vrk", 1609459200);
    put("first", "/x-Point\n");
    put("second", "/x+Size\n/c+width\n");
    // The one dot is for /c+width in the second edit file; the first file has no member line, so
    // its run is expected to print none.
    const std::string done = banner + report("base.vrk", 3, 7) + ". Done.\n";
    const auto check = [&](std::vector<std::string> arguments) {
        return test_support::run_program(MARLET_CHECK_BINARY, arguments, folder.path());
    };
    const std::string announced = "second: a run replaces the backup base.bak\n";
    const std::string note =
        "second: note: base.bak holds base.vrk as it was on 2021-01-01 00:00:00 UTC; the run "
        "replaces it with base.vrk as it is now\n";

    EXPECT_EQ(marlet({"base", "first"}).output, banner + report("base.vrk", 3, 7) + " Done.\n");
    // The first run's result is kept because the second run must move exactly these bytes into
    // base.bak, in place of the original.
    const std::string first_result = get("base.vrk");
    EXPECT_EQ(get("base.bak"), original);

    const auto foretold = check({"base", "second"});
    EXPECT_EQ(foretold.status, 0);
    EXPECT_NE(foretold.output.find("\n" + announced + note), std::string::npos) << foretold.output;
    const auto foretold_json = check({"--json", "base", "second"});
    EXPECT_NE(foretold_json.output.find(
                  "\n  \"backup_replaced\": {\"date\": \"2021-01-01T00:00:00Z\"},\n"),
              std::string::npos)
        << foretold_json.output;
    // The two checks above must have written nothing; otherwise the second run would start from
    // another state and its notice would prove nothing.
    EXPECT_EQ(get("base.vrk"), first_result);
    EXPECT_EQ(get("base.bak"), original);

    const auto second = marlet({"base", "second"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, done +
                                 "The backup base.bak, of base.vrk as it was on 2021-01-01 "
                                 "00:00:00 UTC, now holds base.vrk as it was before this run.\n");
    EXPECT_EQ(get("base.bak"), first_result);

    // Another state of the same size, given the backup's time.
    put("base.vrk", original);
    set_modified("base.vrk", 1609459200);
    set_modified("base.bak", 1609459200);
    const auto unseen = check({"base", "second"});
    EXPECT_NE(unseen.output.find(announced), std::string::npos) << unseen.output;
    // The announcement that a backup is replaced remains, but the dated note must be gone; the
    // JSON form says the same with null, and the run itself prints no notice.
    EXPECT_EQ(unseen.output.find(": note: base.bak holds"), std::string::npos) << unseen.output;
    EXPECT_NE(check({"--json", "base", "second"}).output.find("\"backup_replaced\": null,"),
              std::string::npos);
    EXPECT_EQ(marlet({"base", "second"}).output, done);
    EXPECT_EQ(get("base.bak"), original);
}

// The file must be read and written in binary. Treating 10 as a line end, dropping a CR or
// stopping at 0x1A would shift or cut the records, and the byte comparison at the end would fail.
TEST_F(Run, LineEndBytesInTheStructureFileComeBackUnchanged) {
    // A max_length of 10, a member count of 10 and a last byte of 0x1A.
    vrk::file f;
    f.structures = {{.name = "Ten", .members = std::vector<vrk::member>(10)}};
    f.structures[0].members[3].name = "m";
    f.structures[0].members[3].max_length = 10;
    f.structures[0].members[4].description = "a\r\nb\x1a";
    f = vrk::noisy(f);
    // These bytes lie after the last structure, where no field accounts for them, and still have
    // to survive the rewrite.
    f.trailing = "\n\r\n\x1a";
    const std::string bytes = vrk::build_string(f);
    // The argument already has its extension here, so the backup is t.bak and the report names
    // t.vrk as given.
    put("t.vrk", bytes);
    put("edits", "/x+Ten\n/l+m\n");
    const auto result = marlet({"t.vrk", "edits"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, banner + report("t.vrk", 1, 0) + ". Done.\n");
    f.structures[0].members[3].linked = 1;
    EXPECT_EQ(get("t.vrk"), vrk::build_string(f));
    EXPECT_EQ(get("t.bak"), bytes);
}

// Guards against a fixed limit on the number of edit lines or structures. The member lines all
// follow /x-S599, so they apply to that last structure, the one that has members.
TEST_F(Run, AppliesEveryOneOf600StructureLinesAnd600MemberLines) {
    vrk::file f;
    for (int i = 0; i < 600; ++i)
        f.structures.push_back({.name = "S" + std::to_string(i)});
    for (int j = 0; j < 600; ++j)
        f.structures[599].members.push_back({.name = "m" + std::to_string(j)});
    put("base.vrk", vrk::build_string(f));
    std::string edits;
    for (int i = 0; i < 600; ++i)
        edits += "/x-S" + std::to_string(i) + "\n";
    for (int j = 0; j < 600; ++j)
        edits += "/l+m" + std::to_string(j) + "\n";
    put("edits", edits);
    const auto result = marlet({"base", "edits"});
    EXPECT_EQ(result.status, 0);
    // The 600 structure lines print no dots; the 600 dots come from the member lines alone.
    EXPECT_EQ(result.output,
              banner + report("base.vrk", 600, 0) + std::string(600, '.') + " Done.\n");
    for (vrk::structure& s : f.structures)
        s.flag = 0;
    for (vrk::member& m : f.structures[599].members)
        m.linked = 1;
    EXPECT_EQ(get("base.vrk"), vrk::build_string(f));
}

// Runs each row of the shared derivations table against real files, so that the names that the
// program derives are proved by what it reads and writes.
TEST_F(Run, DerivedNamesNameTheFilesOnDisk) {
    // The folders must exist beforehand because the test writes the structure files into them.
    // They include one with a dot in its name and one that starts with a hyphen, two forms that
    // could mislead the search for an extension or an option.
    fs::create_directories(folder / "work");
    fs::create_directories(folder / "work/dir.old");
    fs::create_directories(folder / "work/d");
    fs::create_directories(folder / "work/-x");
    fs::create_directories(folder / "d");
    put("edits", "/x-Point\n/c+x\n");
    vrk::file edited = small_file();
    edited.structures[0].flag = 0;
    edited.structures[0].members[0].child = 1;
    for (const derivation& d : derivations) {
        SCOPED_TRACE(d.argument);
        put("work/" + d.structure_file, original);
        // The program starts inside work, so the edit file is reached as ../edits and relative
        // arguments resolve from there.
        const auto result =
            test_support::run_program(MARLET_BINARY, {d.argument, "../edits"}, folder / "work");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, banner + report(d.structure_file, 3, 7) + ". Done.\n");
        EXPECT_EQ(get("work/" + d.structure_file), vrk::build_string(edited));
        EXPECT_EQ(get("work/" + d.backup_file), original);
        // Both files go before the next row. A leftover could satisfy a later row that derives the
        // same name, and an old backup could add a notice to the exact output expected above.
        fs::remove(folder / ("work/" + d.structure_file));
        fs::remove(folder / ("work/" + d.backup_file));
    }
}

// The edit file is valid, so the run gets as far as the backup and fails there with status 1. The
// single entry left is the edit file: neither nothing.vrk nor nothing.bak may be created.
TEST_F(Run, AMissingStructureFileFailsTheBackup) {
    put("edits", "/x+Point\n");
    const auto result = marlet({"nothing", "edits"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              banner + "Could not create backup file ... aborting.\nnothing.vrk does not exist.\n");
    EXPECT_EQ(entries(), 1u);
}

// The edit file is read to its end before the structure file is touched. The bad file has two good
// lines before /l*y, and not even those may be applied; with a missing structure file as well, the
// edit file's error is the one reported.
TEST_F(Run, EditFileErrorsComeFirstAndTouchNothing) {
    put("base.vrk", original);
    put("base.bak", "older backup");
    fs::create_directory(folder / "folder");
    put("bad", "/x+Point\n/l+x\n/l*y\n");
    // A malformed line ends with status 1, an edit file that cannot be opened or read with status
    // 2. A directory gets its own message because the failure comes at the read, not at the open.
    const std::pair<std::vector<std::string>, std::pair<std::string, int>> cases[] = {
        {{"base", "bad"}, {"Invalid parameter /l*y.\n", 1}},
        {{"missing", "bad"}, {"Invalid parameter /l*y.\n", 1}},
        {{"base", "no-such-edits"}, {"\nUnable to open  file no-such-edits\n", 2}},
        {{"base", "folder"}, {"private file folder read error\n", 2}},
    };
    for (const auto& [arguments, expected] : cases) {
        SCOPED_TRACE(arguments[1]);
        const auto result = marlet(arguments);
        EXPECT_EQ(result.output, banner + expected.first);
        EXPECT_EQ(result.status, expected.second);
        EXPECT_EQ(get("base.vrk"), original);
        EXPECT_EQ(get("base.bak"), "older backup");
        EXPECT_FALSE(exists("missing.bak"));
    }
}

// Edit files as Windows tools write them: Notepad's "Unicode" and "UTF-16 BE", cmd /u, a UTF-8
// mark. Decoded, they run as their text; what cannot be decoded ends the run before the backup.
TEST_F(Run, EditFilesInUtf16AndWithAUtf8MarkRunAsTheirText) {
    // Widens each byte to a 16-bit unit by adding a zero byte, after it for little-endian and
    // before it for big-endian. It can express just U+0000 to U+00FF, so the euro sign in the last
    // case, U+20AC, is spliced in as the raw bytes AC 20.
    const auto utf16 = [](std::string_view text, bool little) {
        std::string out;
        for (const char c : text)
            out += little ? std::string{c} + '\0' : std::string{'\0'} + c;
        return out;
    };
    vrk::file f = small_file();
    f.structures[0].flag = 0;
    f.structures[0].members[0].child = 1;
    const std::string edited = vrk::build_string(f);
    const std::string done = banner + report("base.vrk", 3, 7) + ". Done.\n";
    const struct {
        const char* what;
        std::string bytes;
        std::string output;
        int status;
        // Rows that leave this out get marlet's own status, since the members are initialised in
        // order. Each row below does so, which makes equal statuses part of the test.
        int check_status = status;
    } cases[] = {
        // Text after a U+0000 ends the run, as after a NUL byte.
        {"UTF-16 LE with its mark",
         "\xFF\xFE" + utf16("/x-Point\r\n/c+x\r\n", true) + std::string(2, '\0') +
             utf16("/l*bad\r\n", true),
         banner +
             "Line 2 of e is followed by a NUL and more text; marlet reads no further than the "
             "NUL, so save the whole file again in one encoding (Windows PowerShell's >> adds "
             "UTF-16), then run again.\n",
         1},
        {"UTF-16 BE with its mark", "\xFE\xFF" + utf16("/x-Point\n/c+x\n\x1a", false), done, 0},
        {"a UTF-8 mark", "\xEF\xBB\xBF/x-Point\r\n/c+x\r\n", done, 0},
        {"UTF-16 without a mark", utf16("/x-Point\r\n/c+x\r\n", true),
         banner +
             "e looks like UTF-16 text without a byte-order mark, which marlet cannot read; save "
             "it as ANSI, UTF-8 or Unicode, then run again.\n",
         1},
        {"a character that is not single-byte",
         "\xFF\xFE" + utf16("/x-Point\r\n/tm:x ", true) + "\xAC\x20" + utf16("\r\n", true),
         banner + "Line 2 of e holds a character that code page ISO-8859-1 cannot hold.\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("base.vrk", original);
        // Without the removal, a backup from an earlier case would make the exists check below
        // pass or fail for the wrong reason.
        fs::remove(folder / "base.bak");
        put("e", c.bytes);
        const auto result = marlet({"base", "e"});
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(get("base.vrk"), c.status == 0 ? edited : original);
        EXPECT_EQ(exists("base.bak"), c.status == 0);
        // marlet-check reads the file as marlet does.
        const auto checked =
            test_support::run_program(MARLET_CHECK_BINARY, {"base", "e"}, folder.path());
        EXPECT_EQ(checked.status, c.check_status) << checked.output;
        // The message expected from marlet-check is built from marlet's own, so that the two
        // programs cannot drift apart in wording.
        if (c.status != 0) {
            // Cuts off the banner in front and the newline at the end, leaving the bare sentence.
            const std::string message =
                c.output.substr(banner.size(), c.output.size() - banner.size() - 1);
            const std::string line = c.status == 1 && message.starts_with("Line 2") ? "2" : "1";
            // The character of line 2 stands after "/tm:x "; text after a NUL is about its whole
            // line. The place is said once, before marlet's message.
            const std::string column = message.ends_with("cannot hold.") ? "7" : "1";
            const std::string told = line == "2"
                                         ? message.substr(std::string_view{"Line 2 of e "}.size())
                                         : "the file" + message.substr(1);
            EXPECT_EQ(checked.output, "e:" + line + ":" + column + ": error: " + told +
                                          "\ne: 1 malformed line; marlet would stop at line " +
                                          line + " and change nothing\n");
        }
    }
}

// UTF-8 edit files, as Notepad saves them, under the code page that MARLET_CODEPAGE names: names
// and descriptions become its bytes, so that a structure that a Windows compiler named in code
// page 1252 is found by its UTF-8 name. Without a code page the bytes stay as they are; what the
// code page lacks ends the run before anything changes.
TEST_F(Run, Utf8EditFilesBecomeTheCodePagesBytes) {
    const auto repeated = [](std::string_view text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    vrk::file f = small_file();
    // The literal is split before the final e because a hex escape takes every hex digit that
    // follows; "\xDFe" would be read as one number too large for a char.
    f.structures[0].name =
        "Gr\xF6\xDF"
        "e";  // in code page 1252
    const std::string before = vrk::build_string(f);
    const std::string group =
        "/x+Gr\xC3\xB6\xC3\x9F"
        "e\n";
    const std::string stopped = ", then run again.\n";
    // In the row declared as iso-8859-15, byte A4 is the euro sign and must arrive as 80, its code
    // in cp1252. In the cp932 row, sixteen characters pass at 32 bytes although they take 48 in
    // UTF-8, and seventeen fail at 34, so lengths are measured after the conversion.
    const struct {
        const char* what;
        const char* code_page;  // MARLET_CODEPAGE; null: unset
        std::string edits;
        std::string output;       // after the banner
        const char* description;  // of the member x after the run; null: the file is unchanged
    } cases[] = {
        {"converted", "cp1252", group + "/tm:x in \xE2\x82\xAC\n",
         report("base.vrk", 3, 7) + ". Done.\n", "in \x80"},
        {"no code page: the UTF-8 bytes, which name nothing", nullptr,
         group + "/tm:x in \xE2\x82\xAC\n", report("base.vrk", 3, 7) + " Done.\n", nullptr},
        {"declared in another code page", "cp1252",
         "#:encoding iso-8859-15\n/x+Gr\xF6\xDF"
         "e\n/tm:x \xA4\n",
         report("base.vrk", 3, 7) + ". Done.\n", "\x80"},
        {"a character that the code page lacks", "cp1252", group + "/tm:x \xCE\xA9\n",
         "Line 2 of e holds a character that code page cp1252 cannot hold.\n", nullptr},
        {"an encoding that marlet does not know", "cp1252", "#:encoding klingon\n" + group,
         "Line 1 of e names the encoding \"klingon\", which marlet does not know; name bytes, "
         "utf-8 or a code page (cp1252, iso-8859-15, ...)" +
             stopped,
         nullptr},
        {"a code page that marlet does not know", "klingon", "/x+Point\n/l+x\n",
         "MARLET_CODEPAGE names klingon, which is no code page that marlet knows; set it to the "
         "structure files' code page as iconv names it (cp1252, iso-8859-15, ...), or unset it" +
             stopped,
         nullptr},
        {"two bytes a character, which count toward the lengths", "cp932",
         "/x+Size\n/tm:width " + repeated("\xE6\x97\xA5", 16) + "\n/tm:width " +
             repeated("\xE6\x97\xA5", 17) + "\n",
         "Parameter too long " + repeated("\x93\xFA", 17) + ".\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("base.vrk", before);
        fs::remove(folder / "base.bak");
        put("e", c.edits);
        std::vector<std::pair<std::string, std::string>> environment;
        // Rows with a null code page pass no variable at all, which is a different case from
        // passing an empty one.
        if (c.code_page) environment.emplace_back("MARLET_CODEPAGE", c.code_page);
        const auto result = run_program(MARLET_BINARY, {"base", "e"}, folder.path(), environment);
        EXPECT_EQ(result.output, banner + c.output);
        // Whether the run finished is read from the expected output, not from the description:
        // without a code page the run ends normally and makes a backup, yet changes nothing
        // because the UTF-8 name matches no structure.
        const bool ran = c.output.ends_with("Done.\n");
        EXPECT_EQ(result.status, ran ? 0 : 1);
        vrk::file edited = f;
        if (c.description) edited.structures[0].members[0].description = c.description;
        EXPECT_EQ(get("base.vrk"), vrk::build_string(edited));
        EXPECT_EQ(exists("base.bak"), ran);
    }
}

// marlet-list --edits declares its output as bytes where a text holds a byte above 0x7F, so that
// marlet reads it back exactly under any code page; a file in ASCII gets no such line.
TEST_F(Run, ExportedEditsAreReadBackByteForByte) {
    vrk::file f = small_file();
    // These bytes are valid UTF-8, so under cp1252 they would be converted to F6 DF and the name
    // would no longer match. That makes the encoding line at the top of the export necessary.
    f.structures[0].name =
        "Gr\xC3\xB6\xC3\x9F"
        "e";  // UTF-8's bytes, or 1252's of "GrÃ¶ÃŸe"
    f.structures[0].members[0].description = "\xE2\x82\xAC";
    put("base.vrk", vrk::build_string(f));
    const auto exported = run_program(MARLET_LIST_BINARY, {"--edits", "base"}, folder.path());
    EXPECT_EQ(exported.status, 0);
    EXPECT_TRUE(
        exported.output.starts_with("#:encoding bytes\n/x+Gr\xC3\xB6\xC3\x9F"
                                    "e\n"))
        << exported.output;
    put("e", exported.output);
    vrk::file other = f;
    // The second file differs from the first in a flag and a description but keeps the structure
    // names, so the exported lines can find their targets. The export must state the cleared flag
    // too, or linked would stay 1.
    other.structures[0].members[0].linked = 1;
    other.structures[0].members[0].description = "old";
    put("other.vrk", vrk::build_string(other));
    const auto result =
        run_program(MARLET_BINARY, {"other", "e"}, folder.path(), {{"MARLET_CODEPAGE", "cp1252"}});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(get("other.vrk"), vrk::build_string(f));

    put("base.vrk", original);
    const auto ascii = run_program(MARLET_LIST_BINARY, {"--edits", "base"}, folder.path());
    EXPECT_TRUE(ascii.output.starts_with("/x")) << ascii.output;
}

// Covers three ways for the backup to be the same file: the argument itself ends in .bak, a hard
// link, and a symbolic link. Opening such a backup for writing would empty the only copy before it
// was read, so the run must stop first.
TEST_F(Run, ABackupThatIsTheStructureFileItselfIsRefused) {
    put("edits", "/x+Point\n/l+x\n");
    put("x.bak", original);
    put("a.vrk", original);
    fs::create_hard_link(folder / "a.vrk", folder / "a.bak");
    put("s.vrk", original);
    // The link's target is relative and resolves from the folder that holds the link, not from the
    // test's working directory.
    fs::create_symlink("s.vrk", folder / "s.bak");
    for (const char* argument : {"x.bak", "a", "s.vrk"}) {
        SCOPED_TRACE(argument);
        const auto result = marlet({argument, "edits"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, banner + "Could not create backup file ... aborting.\n");
    }
    EXPECT_EQ(get("x.bak"), original);
    EXPECT_EQ(get("a.vrk"), original);
    EXPECT_EQ(get("s.vrk"), original);
}

// Run by a user who may read the file but not write it, or not even read it: nothing is backed
// up. As root, the test runs marlet as the user nobody.
TEST_F(Run, AFileThatCannotBeOpenedForUpdateIsNotBackedUp) {
    put("edits", "/x+Point\n/l+x\n");
    put("base.bak", "older backup");
    // The folder is opened to everyone so that another user could create or replace a backup in
    // it; what stops the run is then the mode of base.vrk alone.
    fs::permissions(folder.path(), fs::perms::all);
    const struct {
        // With read permission a backup would be possible, but the file cannot be opened for
        // update, which gives status 2; with no permission at all the backup step fails with
        // status 1. The old backup must survive both.
        fs::perms mode;
        std::string output;
        int status;
    } cases[] = {
        {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
         banner + "\nUnable to open  file base.vrk\n", 2},
        {fs::perms::none, banner + "Could not create backup file ... aborting.\n", 1},
    };
    for (const auto& c : cases) {
        put("base.vrk", original);
        fs::permissions(folder / "base.vrk", c.mode);
        std::vector<std::string> arguments{"base", "edits"};
        std::string program = MARLET_BINARY;
        // Root passes the permission checks whatever the mode, so both cases would succeed.
        // setpriv drops to user and group 65534 and then starts marlet, whose path and arguments
        // follow the options.
        if (::geteuid() == 0) {
            arguments.insert(arguments.begin(),
                             {"--reuid=65534", "--regid=65534", "--clear-groups", MARLET_BINARY});
            program = "/usr/bin/setpriv";
        }
        const auto result = test_support::run_program(program, arguments, folder.path());
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(get("base.bak"), "older backup");
        // Access is restored before the comparison because a test run by an ordinary user could
        // not read the file back, nor overwrite it for the next case.
        fs::permissions(folder / "base.vrk", fs::perms::owner_all);
        EXPECT_EQ(get("base.vrk"), original);
    }
}

TEST_F(Run, DamagedStructureFilesAreRefusedBeforeAnyEdit) {
    vrk::file negative = small_file();
    // The stored count is set apart from the real list of members, so the record is built whole
    // and just its count is wrong.
    negative.structures[1].member_count = -1;
    vrk::file counts_past_end = small_file();
    // The largest 32-bit count, with three structures present. They end at offset 752, the length
    // of the file, so the walk must fail at the fourth instead of relying on the count for a size
    // or an allocation.
    counts_past_end.structure_count = 2147483647;
    const std::string whole = vrk::build_string(small_file());
    // The offsets follow from the layout: a 56-byte header plus 364 bytes for the first structure
    // puts the second at 420. The fourth case keeps 231 bytes of that one, which is too few for it
    // to be complete.
    const std::pair<std::string, std::string> cases[] = {
        {"", "it is 0 bytes long, shorter than the 56-byte header"},
        {whole.substr(0, 55), "it is 55 bytes long, shorter than the 56-byte header"},
        {vrk::build_string(negative),
         "structure 2 of 3 (offset 420) has a negative member count, -1"},
        {whole.substr(0, 56 + 364 + 231),
         "structure 2 of 3 (offset 420) runs past the end of the file"},
        {vrk::build_string(counts_past_end),
         "structure 4 of 2147483647 (offset 752) runs past the end of the file"},
    };
    put("edits", "/x+Point\n/l+x\n");
    // The old backup may be the only good copy: a damaged file never replaces it, and leaves no
    // scratch file behind.
    put("bad.bak", "the last good copy");
    for (const auto& [bytes, problem] : cases) {
        SCOPED_TRACE(problem);
        put("bad.vrk", bytes);
        const auto result = marlet({"bad", "edits"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, banner + "Structure file bad.vrk is damaged: " + problem +
                                     "; it was left unchanged.\n");
        EXPECT_EQ(get("bad.vrk"), bytes);
        EXPECT_EQ(get("bad.bak"), "the last good copy");
        // The three entries are the edit file, bad.vrk and bad.bak.
        EXPECT_EQ(entries(), 3u);
    }
}

}  // namespace
