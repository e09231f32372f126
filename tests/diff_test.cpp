// marlet-list --diff, and the window reader it walks files with.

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
#include "support/process.h"
#include "support/run_fixture.h"
#include "support/vrk_builder.h"

namespace {

using test_support::run_program;
namespace fs = std::filesystem;

// Compares pairs of structure files and checks the exact lines that tell their differences, in
// order. The small cases change a copy of one base file and compare in memory: both images are
// built, each is checked, and diff_images gets the images with their check results, the old one
// first. The other cases write files to a temporary folder and run the program, whose status is 0
// for no difference, 1 for some and 2 for a failure. The last test takes the window reader by
// itself and shrinks a file while it is open.
std::vector<std::string> diff(const vrk::file& a, const vrk::file& b) {
    const auto old_image = vrk::build(a);
    const auto new_image = vrk::build(b);
    return marlet::diff_images(old_image, marlet::check_image(old_image), new_image,
                               marlet::check_image(new_image));
}

// The old side of the small cases, whose expected lines depend on it: Point is a name used once
// and stands bare in a label, while the two Boxes need an index, as in Box[2]. Members left
// without settings read as format normal/25, display 1 and kind none.
vrk::file base() {
    vrk::file f;
    f.typedef_count = 2;
    f.structures = {
        {.name = "Point", .description = "A point", .members = {{.name = "x"}, {.name = "y"}}},
        {.name = "Box",
         .members = {{.name = "Size", .struct_name = "Size", .member_kind = 4, .struct_ref = 1}}},
        {.name = "Box", .members = {{.name = "Size"}}},
    };
    f.trailing = "tail";
    return f;
}

TEST(Diff, NamesEveryFieldThatDiffersAndEveryOtherDifference) {
    const struct {
        const char* what;
        // Works on the description of the file, not on its bytes; the image is built afterwards,
        // so a case may add or remove members freely.
        std::function<void(vrk::file&)> change;
        // Compared as a whole, so the order of the lines counts as much as their text.
        std::vector<std::string> lines;
    } cases[] = {
        {"nothing", [](vrk::file&) {}, {}},
        {"the structure fields",
         [](vrk::file& f) {
             f.structures[0].flag = 0;
             f.structures[0].description = "A spot";
         },
         {"Point: flag 1 -> 0", "Point: description \"A point\" -> \"A spot\""}},
        {"every member field",
         [](vrk::file& f) {
             vrk::member& x = f.structures[0].members[0];
             x.display_format = 3;
             // Format and length share one line: 3 and 16 together turn normal/25 into ascii/16.
             x.max_length = 16;
             x.display = 0;
             x.member_kind = 4;
             x.struct_name = "Box";
             x.struct_ref = 1;
             x.linked = 1;
             // A control character in a description is printed as an escape, so the byte 01 shows
             // as \x01 in the line.
             x.description = "Across\x01";
             x.child = 1;
         },
         {"Point.x: format normal/25 -> ascii/16", "Point.x: display 1 -> 0",
          "Point.x: kind none -> reference", "Point.x: refers to \"\" -> \"Box\"",
          "Point.x: struct_ref 0 -> 1", "Point.x: linked 0 -> 1",
          "Point.x: description \"\" -> \"Across\\x01\"", "Point.x: child 0 -> 1"}},
        {"like-named structures",
         [](vrk::file& f) { f.structures[2].members[0].linked = 1; },
         {"Box[2].Size: linked 0 -> 1"}},
        {"an unknown format and kind",
         [](vrk::file& f) {
             // A format or kind without a name is printed as its number, 9 and 7 here; the length
             // 25 is unchanged but still shown beside the format.
             f.structures[1].members[0].display_format = 9;
             f.structures[1].members[0].member_kind = 7;
         },
         {"Box[1].Size: format normal/25 -> 9/25", "Box[1].Size: kind reference -> 7"}},
        {"reserved bytes and a slot's tail",
         [](vrk::file& f) {
             // Reserved bytes are told only as differing, without their values.
             f.reserved_words[3] = 5;
             f.structures[0].reserved_77[1] = 1;
             f.structures[0].members[1].reserved_115[0] = 1;
             // The length 4 is needed, since a plain literal would end at the null. The text
             // itself stays empty as in the base, so only the bytes after it differ and no change
             // of description is told.
             f.structures[0].members[1].description = std::string("\0old", 4);
         },
         {"header: reserved words differ", "Point: reserved bytes differ",
          "Point.y: description: the bytes after the text differ",
          "Point.y: reserved bytes differ"}},
        {"names",
         [](vrk::file& f) {
             // A renamed structure is told by its position, counted from 1; the lines after that
             // use the new name, so the member's line begins with Spot.
             f.structures[0].name = "Spot";
             f.structures[0].members[1].name = "z";
         },
         {"structure 1: renamed Point -> Spot", "Spot: member 2 renamed y -> z"}},
        {"a rename that makes a name repeat, counted in the new file",
         [](vrk::file& f) {
             // Three structures are now named Box, so the last one, Box[2] in the old file, is
             // labelled Box[3].
             f.structures[0].name = "Box";
             f.structures[2].members[0].linked = 1;
         },
         {"structure 1: renamed Point -> Box[1]", "Box[3].Size: linked 0 -> 1"}},
        {"counts and trailing bytes",
         [](vrk::file& f) {
             f.typedef_count = 3;
             f.structures[0].members.push_back({.name = "w"});
             // What is gone can only be named from the old file, so the label is Box[2], at
             // position 3.
             f.structures.pop_back();
             f.trailing = "tails";
         },
         {"header: structure count 3 -> 2", "header: typedef count 2 -> 3",
          "Point: member count 2 -> 3", "Point.w added", "structure 3 removed: Box[2]",
          "trailing bytes differ (4 -> 5 bytes)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vrk::file changed = base();
        c.change(changed);
        EXPECT_EQ(diff(base(), changed), c.lines);
    }
}

TEST(Diff, StatusesOfTheProgram) {
    test_support::temp_folder folder;
    test_support::write_file(folder / "a.vrk", vrk::build_string(base()));
    vrk::file changed = base();
    changed.structures[0].flag = 0;
    test_support::write_file(folder / "b.vrk", vrk::build_string(changed));
    // Five bytes, less than the 56-byte header, so the file is refused before there is anything to
    // compare.
    test_support::write_file(folder / "bad.vrk", "short");
    const struct {
        // The .vrk may be left off: a.vrk and a name the same file, so the first case compares a
        // file with itself.
        std::vector<std::string> arguments;
        int status;
        std::string output;
        std::string errors;
    } cases[] = {
        {{"--diff", "a.vrk", "a"}, 0, "", ""},
        {{"--diff", "a", "b"}, 1, "Point: flag 1 -> 0\n", ""},
        {{"-d", "a", "bad.vrk"},
         2,
         "",
         "marlet-list: structure file bad.vrk is damaged: it is 5 bytes long, shorter than the "
         "56-byte header\n"},
        {{"--diff", "a"}, 2, "", "marlet-list: missing file operand; try 'marlet-list --help'\n"},
        {{"--diff", "--edits", "a", "b"},
         2,
         "",
         "marlet-list: --edits, --json and --diff go alone, but for --diff --json; try "
         "'marlet-list --help'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Run inside the folder, so the messages carry the bare file names expected above.
        const auto result = run_program(MARLET_LIST_BINARY, c.arguments, folder.path());
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.errors, c.errors);
    }
}

// Files larger than the piece --diff reads at a time, with a block larger than it: differences
// beyond the first piece, and the labels of a name that repeats, come out as in memory.
TEST(Diff, ReadsLargeFilesAPieceAtATime) {
    test_support::temp_folder folder;
    vrk::file old_file;
    std::vector<vrk::member> members;
    for (int i = 0; i < 12000; ++i)
        members.push_back({.name = "m" + std::to_string(i)});
    old_file.structures = {{.name = "Box", .members = {{.name = "a"}}},
                           {.name = "Wide", .members = members},
                           {.name = "Box", .members = {{.name = "a"}}}};
    old_file.trailing = "tail";
    vrk::file new_file = old_file;
    // The last of 12000 members, m11999, lies at the far end of the large block; the Box and the
    // trailing bytes changed next lie beyond it.
    new_file.structures[1].members.back().linked = 1;
    new_file.structures[2].flag = 0;
    new_file.trailing = "tail!";
    const std::string old_bytes = vrk::build_string(old_file);
    // Holds the premise: at 1048576 bytes or less the test would pass without reading past a first
    // piece of that size.
    ASSERT_GT(old_bytes.size(), std::size_t{1} << 20);
    test_support::write_file(folder / "old.vrk", old_bytes);
    test_support::write_file(folder / "new.vrk", vrk::build_string(new_file));
    const auto result = run_program(MARLET_LIST_BINARY, {"--diff", "old", "new"}, folder.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "Wide.m11999: linked 0 -> 1\nBox[2]: flag 1 -> 0\ntrailing bytes differ (4 -> 5 "
              "bytes)\n");
    EXPECT_EQ(result.errors, "");
    // The same lines are asked of the in-memory diff, so the two ways of reading cannot drift
    // apart.
    EXPECT_EQ(diff(old_file, new_file),
              (std::vector<std::string>{"Wide.m11999: linked 0 -> 1", "Box[2]: flag 1 -> 0",
                                        "trailing bytes differ (4 -> 5 bytes)"}));
}

// A file cut short while --diff compares it, after its walk found it whole, is not compared as
// what is left of it: the read fails, and so does the program.
TEST(Diff, AFileCutShortWhileItIsComparedFailsTheDiff) {
    test_support::temp_folder folder;
    vrk::file f;
    for (int i = 0; i < 1500; ++i) {
        f.structures.push_back({.name = "S" + std::to_string(i),
                                .members = std::vector<vrk::member>(20, {.name = "m"})});
    }
    const std::string bytes = vrk::build_string(f);
    // 1500 structures of 20 members each must come to more than 3 MiB, so that the cut to 1 MiB
    // below takes away most of the file.
    ASSERT_GT(bytes.size(), std::size_t{3} << 20);
    test_support::write_file(folder / "old.vrk", bytes);
    // The same bytes as the old file: without the cut the run would end with 0, so a status of 2
    // can only come from the failed read.
    test_support::write_file(folder / "new.vrk", bytes);
    // The walk is the first pass over new.vrk; the comparison, the second, cuts it.
    const auto result = run_program(MARLET_LIST_BINARY, {"--diff", "old", "new"}, folder.path(),
                                    {{"LD_PRELOAD", MARLET_CUT_DURING_READ},
                                     {"MARLET_TEST_CUT_FILE", "new.vrk"},
                                     {"MARLET_TEST_CUT_AT", "2"},
                                     {"ASAN_OPTIONS", "verify_asan_link_order=0"}});
    // Shows that the preloaded library did its part; if the file were still whole, the checks
    // below would say nothing about a cut.
    EXPECT_EQ(fs::file_size(folder / "new.vrk"), std::uintmax_t{1} << 20) << "not cut";
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, "");
    EXPECT_EQ(result.errors, "marlet-list: cannot read new.vrk: Input/output error\n");
}

// The reader --diff and marlet-check walk files with: any bytes of the file in any order, from
// pieces a megabyte or more long; a file cut short under it is a failure, not fewer bytes alone.
TEST(WindowReader, GivesAnyBytesAndTellsAFileCutShort) {
    test_support::temp_folder folder;
    std::string bytes(3 << 20, '\0');
    // i * 7 alone repeats every 256 bytes; i / 4096 shifts each block by one, so byte 0 is 0 and
    // byte 4096 is 1, and bytes taken from a neighbouring block do not match.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + i / 4096);
    test_support::write_file(folder / "f", bytes);
    marlet::io::file_system& files = marlet::io::real_file_system();
    const auto opened = files.open((folder / "f").string(), marlet::io::open_mode::read);
    ASSERT_TRUE(opened);
    const marlet::io::open_file file{files, *opened};
    marlet::io::window_reader reader{files, file.get()};
    const auto read = [&](std::size_t offset, std::size_t length) {
        const auto got = reader.bytes(offset, length);
        return std::string{got.begin(), got.end()};
    };
    // In turn: the start, ten bytes across the 1 MiB mark, a range of 2 MiB that is longer than
    // one such piece, a step back to offset 5, and the last byte.
    for (const auto& [offset, length] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, 56}, {(1 << 20) - 3, 10}, {100, 2 << 20}, {5, 1}, {(3 << 20) - 1, 1}}) {
        EXPECT_EQ(read(offset, length), bytes.substr(offset, length)) << offset;
    }
    EXPECT_FALSE(reader.failure());
    // Shrunk to 2 MiB while the reader still has it open; the next read starts ten bytes past the
    // new end.
    fs::resize_file(folder / "f", 2 << 20);
    EXPECT_EQ(read((2 << 20) + 10, 100), "");
    ASSERT_TRUE(reader.failure());
    // Reading past the end is no error to the system and sets no errno, so this code is the
    // reader's own.
    EXPECT_EQ(reader.failure()->code, EIO);
}

}  // namespace
