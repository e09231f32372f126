/*
 * Tests the listing, the edit export, the line and graph views and the diffs of marlet-list,
 * partly by calling the library on images built in memory and partly by running the program. The
 * export tests share a round trip: build an image, check it, export its settings as edits, apply
 * those to a cleared copy and compare the bytes. What the export cannot carry has to be reported
 * in left_out, so bytes are compared just where no report stands in the way. The ListRun tests
 * write their files into a temporary folder first, then run the program there and compare status,
 * output and errors. Those about git begin with edited_in_git, which leaves a committed file, its
 * edited successor and a backup to compare.
 */
#include "list/listing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sstream>

#include "edit_file/parser.h"
#include "list/lines.h"
#include "structure_file/merge.h"
#include "support/example_file.h"
#include "support/generated_files.h"
#include "support/process.h"
#include "support/vrk_builder.h"
#include "version.h"

namespace {

using test_support::read_file;
using test_support::write_file;

using test_support::cleared;
using test_support::generator;

// `f` with every writable field cleared, then the edits applied with marlet's parser and merge;
// empty, with a failed expectation, when the edits do not parse.
std::vector<std::uint8_t> applied_to_cleared(const vrk::file& f, const std::string& edits) {
    // parse_edit_text returns a value on failure and fills the table otherwise. The empty image
    // returned after a failure differs from any built file, so a caller that compares bytes fails
    // as well.
    marlet::edit_table table;
    if (const auto failed = marlet::parse_edit_text(edits, "export", table)) {
        ADD_FAILURE() << failed->message << edits;
        return {};
    }
    // The blocks are taken from the cleared image, the one being changed. The edits find
    // structures and members by name, so the round trip relies on cleared leaving names in place.
    std::vector<std::uint8_t> image = vrk::build(cleared(f));
    std::size_t groups = 0;
    marlet::changed_pages changed{image.size()};
    // apply_edits returns something that tests true when it fails. This is an expectation, not an
    // assertion, so the image is still returned and the caller's comparison shows how far the
    // edits came.
    EXPECT_FALSE(
        marlet::apply_edits(image, marlet::check_image(image).blocks, table, changed, groups));
    return image;
}

// Runs the round trip on 400 generated files. Every fourth seed asks for a wild file, which may
// hold values without a command; the others must export with nothing left out.
TEST(ListEdits, CarryEverySettingOverToAClearedFile) {
    int complete = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        generator make(seed);
        const vrk::file original = make.file(seed % 4 == 0);
        const std::vector<std::uint8_t> a = vrk::build(original);
        const marlet::image_check check = marlet::check_image(a);
        // Even a wild file has to pass the check: its odd values lie in the fields, not in the
        // layout, and an export of a damaged file would prove nothing here.
        ASSERT_EQ(check.problem, "");
        const marlet::exported_edits exported = marlet::export_edits(a, check);

        // Whatever is left out, marlet accepts what is exported.
        const std::vector<std::uint8_t> b = applied_to_cleared(original, exported.edits);
        if (seed % 4 != 0) {
            EXPECT_EQ(exported.left_out, std::vector<std::string>{});
        }
        // With a report the two images may differ in the reported field, so only a complete export
        // promises equal bytes.
        if (exported.left_out.empty()) {
            ++complete;
            EXPECT_EQ(b, a) << exported.edits;
        }
    }
    // Seeds 4, 8 and so on up to 400 are the 100 wild ones, so the other 300 reach this bound by
    // themselves.
    EXPECT_GE(complete, 300);  // every clean file, and the wild ones that happen to be
}

TEST(ListEdits, NamesWhatNoCommandCanExpress) {
    // Each setting here is one that no edit line can write, so the member ends up with a report
    // for each and no line in the edits. The blank in its name matters too: it is what keeps the
    // description from going out with /tm.
    vrk::member odd{.name = "odd one",
                    .description = " starts blank",
                    .display_format = 9,
                    .linked = 2,
                    .child = 3,
                    .member_kind = 4,
                    .struct_ref = 0,
                    .display = 7};
    vrk::member plus{.name = "p", .struct_name = "A+B", .member_kind = 4, .struct_ref = 1};
    // The first and third structures share a name but not their flag or members, and the first
    // holds two members named p. A structure takes 100 bytes and a member 132 after a 56-byte
    // header, so the second starts at 56 + 100 + 3 * 132 = 552 and the third at 552 + 100 + 132 =
    // 784.
    vrk::file f{.structures = {
                    {.name = "S", .flag = 5, .members = {odd, plus, {.name = "p"}}},
                    {.name = "", .members = {{.name = "x"}}},
                    {.name = "S", .flag = 1},
                }};
    const auto image = vrk::build(f);
    const auto exported = marlet::export_edits(image, marlet::check_image(image));
    const std::string odd_one = "member odd one of structure S at offset 56: ";
    const std::string p = "member p of structure S at offset 56: ";
    // The third structure, also named S, has no members. Edit lines go by name, so a line for "odd
    // one" or "p" would reach that structure too once it had such a member.
    const std::string not_everywhere =
        "not in every structure of that name, and its lines would set it in any of them that "
        "gains it";
    // The comparison covers the order of the reports as well: those about structures come first,
    // then the repeated member, then the settings member by member.
    const std::vector<std::string> expected = {
        "structure \"\" at offset 552: an empty name, which no /x line reaches",
        "structure S at offset 56: flag 5 has no command",
        "structure S at offset 784: its flag or description differs from that of the first "
        "structure of that name, which marlet cannot tell apart",
        p + "a second member of that name, which marlet cannot tell apart from the first",
        odd_one + not_everywhere,
        odd_one + "display format 9 has no command",
        odd_one + "display 7 has no command",
        odd_one + "struct_ref 0 with a structure reference",
        odd_one + "linked 2 has no command",
        odd_one + "its description: a name with a blank cannot take /tm",
        odd_one + "child 3 has no command",
        p + not_everywhere,
        p + "the referred structure A+B starts with a sign or holds a '+'",
    };
    EXPECT_EQ(exported.left_out, expected);
    // The flag, the reference of p and the whole of "odd one" have no line, while the settings of
    // p that do have a command are still exported. One field that cannot be carried does not cost
    // a member its others.
    EXPECT_EQ(exported.edits,
              "/x+S\n"
              "/y25+p\n/s-p\n/d+p\n/l-p\n/tm:p\n/c-p\n");
}

// Structures of one name whose members stand in other orders, as a compiler may write them: the
// export compares them member by member, by name, and carries every one over.
TEST(ListEdits, LikeNamedStructuresAreComparedByMemberName) {
    // Edit lines reach structures by name, so one set of lines serves all structures named S. That
    // works only where members of the same name agree in their settings, whatever their order;
    // b_other differs from b in child alone.
    const vrk::member a{.name = "a", .linked = 1, .display = 0};
    const vrk::member b{.name = "b", .description = "Bee", .member_kind = 2};
    vrk::member b_other = b;
    b_other.child = 1;
    const struct {
        const char* what;
        std::vector<vrk::structure> structures;
        std::vector<std::string> left_out;
    } cases[] = {
        {"the same members in another order",
         {{.name = "S", .members = {a, b}}, {.name = "S", .members = {b, a}}},
         {}},
        {"a member at its defaults missing from one",
         {{.name = "S",
           .members = {a, b, {.name = "c", .display_format = 0, .display = 0, .max_length = 0}}},
          {.name = "S", .members = {b, a}}},
         // No command writes format 0; what matters is that its absence elsewhere is no report.
         {"member c of structure S at offset 56: display format 0 has no command"}},
        {"one member's settings differ",
         {{.name = "S", .members = {a, b}}, {.name = "S", .members = {b_other, a}}},
         {"member b of structure S at offset 420: its settings differ from those of the member "
          "of that name in the structure S at offset 56, which marlet cannot tell apart"}},
        {"a set member missing from one",
         {{.name = "S", .members = {a}}, {.name = "S", .members = {b, a}}},
         {"member b of structure S at offset 288: not in every structure of that name, and its "
          "lines would set it in any of them that gains it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vrk::file f{.structures = c.structures};
        const auto image = vrk::build(f);
        const auto exported = marlet::export_edits(image, marlet::check_image(image));
        EXPECT_EQ(exported.left_out, c.left_out);
        // Applied even where a report is expected, because the edits still have to parse and
        // apply; the bytes are compared only when nothing was left out.
        const std::vector<std::uint8_t> b = applied_to_cleared(f, exported.edits);
        if (c.left_out.empty()) {
            EXPECT_EQ(b, image) << exported.edits;
        }
    }
}

// Files of up to 10,000 structures, some of them like-named copies of others with their members
// shuffled, and a few of those with one setting changed: exported in one edit file, applied to
// the file with every writable field cleared, every structure that no report names is restored.
TEST(ListEdits, CarryOverLargeFilesInOneEditFile) {
    // A fixed seed, so that a failure comes back on the next run with the same standard library.
    std::mt19937 random(7);
    for (const int count : {600, 10000}) {
        SCOPED_TRACE(std::to_string(count) + " structures");
        generator make(static_cast<unsigned>(count));
        vrk::file f;
        for (int i = 0; i < count; ++i) {
            // From 20 on, each tenth structure is a copy of the one at a third of its index, which
            // already exists. The source may be a copy itself: 60 copies 20, which copied 6, so
            // the name S6 stands three times. The copy keeps the name, which makes it like-named.
            if (i > 10 && i % 10 == 0) {
                vrk::structure copy = f.structures[static_cast<std::size_t>(i / 3)];
                std::shuffle(copy.members.begin(), copy.members.end(), random);
                // Each 70th structure is one of the copies, and flipping linked makes its first
                // member disagree with the member of that name in the source. The export has to
                // report this instead of choosing one of the two.
                if (i % 70 == 0 && !copy.members.empty()) copy.members[0].linked ^= 1;
                f.structures.push_back(copy);
                continue;
            }
            vrk::file one = make.file(false);
            // A generated file may have no structures at all; a default one then takes its place,
            // so that the index i and the name S followed by i stay in step.
            vrk::structure s = one.structures.empty() ? vrk::structure{} : one.structures[0];
            s.name = "S" + std::to_string(i);
            // Only the first member of each name is kept. A repeated name would be reported in its
            // own right, and the structure would then be skipped below for a reason this test is
            // not about.
            std::vector<vrk::member> unique;
            for (const vrk::member& m : s.members) {
                if (std::none_of(unique.begin(), unique.end(),
                                 [&](const vrk::member& u) { return u.name == m.name; })) {
                    unique.push_back(m);
                }
            }
            s.members = unique;
            f.structures.push_back(s);
        }
        const auto a = vrk::build(f);
        const marlet::image_check check = marlet::check_image(a);
        const auto exported = marlet::export_edits(a, check);
        const std::vector<std::uint8_t> b = applied_to_cleared(f, exported.edits);
        // Asserted, because the comparison below walks b by offsets taken from the original and
        // would run past the end of a shorter image.
        ASSERT_EQ(b.size(), a.size());
        std::size_t restored = 0;
        for (std::size_t i = 0; i < f.structures.size(); ++i) {
            // The words after the name keep S1 from matching a report on S10. Reports on members
            // contain the same phrase, so a structure is skipped for these too, and so are all
            // others of its name, since the offset is not compared.
            const std::string named = "structure " + f.structures[i].name + " at offset";
            if (std::any_of(
                    exported.left_out.begin(), exported.left_out.end(),
                    [&](const std::string& r) { return r.find(named) != std::string::npos; })) {
                continue;
            }
            // The bytes of one structure with its members run up to the offset of the next one, or
            // to the end of the image for the last.
            const std::size_t from = vrk::structure_offset(f, i);
            const std::size_t to =
                i + 1 < f.structures.size() ? vrk::structure_offset(f, i + 1) : a.size();
            EXPECT_TRUE(std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                                   a.begin() + static_cast<std::ptrdiff_t>(to),
                                   b.begin() + static_cast<std::ptrdiff_t>(from)))
                << f.structures[i].name;
            ++restored;
        }
        // More than 540 of the 600 and more than 9000 of the 10,000 have to come back, so reports
        // cannot quietly excuse most of the file from the comparison.
        EXPECT_GT(restored, static_cast<std::size_t>(count) * 9 / 10);
        EXPECT_FALSE(exported.left_out.empty());  // the changed copies are named
    }
}

// Texts are scanned eight bytes at a time: a byte to escape at any place in a word, and in the
// bytes after the last whole word, is still found.
TEST(ListText, EscapesEveryUnusualByteWhereverItStands) {
    struct text_case {
        std::string text;
        std::string shown;
    };
    // The rows put the byte to escape at the edges of the words: 0x7F as the eighth byte, the
    // backslash as the ninth, 0xFF as the sixteenth, 0x01 as the seventeenth. Blank and tilde are
    // the first and last printable ASCII characters and must pass unchanged. Literals are split
    // where the next letter would be read as another digit of the hex escape.
    const std::vector<text_case> cases = {
        {"", ""},
        {"ABCDEFGH", "ABCDEFGH"},
        {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMNOPQ"},
        {"\x1f"
         "BCDEFGH",
         "\\x1fBCDEFGH"},
        {"ABCDEFG\x7f", "ABCDEFG\\x7f"},
        {"ABCDEFGH\\", "ABCDEFGH\\\\"},
        {"ABCD\x80"
         "FGHIJ",
         "ABCD\\x80FGHIJ"},
        {"ABCDEFGHIJKLMNO\xff", "ABCDEFGHIJKLMNO\\xff"},
        {"ABCDEFGHIJKLMNOP\x01", "ABCDEFGHIJKLMNOP\\x01"},
        {std::string{"ABC\0EFGH", 8}, "ABC\\x00EFGH"},
        {" ~ ~ ~ ~ ~", " ~ ~ ~ ~ ~"},
        {"A\tB\\C\x80"
         "D",
         "A\\x09B\\\\C\\x80D"},
    };
    for (const text_case& c : cases) {
        EXPECT_EQ(marlet::escaped(c.text), c.shown);
        EXPECT_EQ(marlet::quoted(c.text), "\"" + c.shown + "\"");
    }
    // Backslashes in a path are doubled like those in any text, and not taken for separators.
    EXPECT_EQ(marlet::escaped_path("folder\\ABCDEFGH\\x.vrk"), "folder\\\\ABCDEFGH\\\\x.vrk");
}

// A member's [k] counts the members of its name before it in its structure, wherever the others
// stand, and a name alone takes none.
TEST(ListLines, NumberEachRepeatedMemberNameInItsStructure) {
    // The members go in under the given names, and the labels are what should stand between "S."
    // and the colon. A name that occurs once has no number; an empty one is shown as two quotes,
    // numbered after them when it is repeated.
    struct name_case {
        std::vector<std::string> members;
        std::vector<std::string> labels;
    };
    const std::vector<name_case> cases = {
        {{"x"}, {"x"}},
        {{"b", "a", "b", "a", "a"}, {"b[1]", "a[1]", "b[2]", "a[2]", "a[3]"}},
        {{"z", "y", "x", "y"}, {"z", "y[1]", "x", "y[2]"}},
        {{"", "a", ""}, {"\"\"[1]", "a", "\"\"[2]"}},
    };
    for (const name_case& c : cases) {
        vrk::file f{.structures = {{.name = "S"}}};
        for (const std::string& name : c.members)
            f.structures[0].members.push_back({.name = name});
        const auto image = vrk::build(f);
        std::string text;
        // The listing arrives in parts through the callback, so they are joined before anything is
        // searched: a line may be spread over several parts.
        marlet::list_lines(image, marlet::check_image(image),
                           [&](std::string_view part) { text += part; });
        std::vector<std::string> labels;
        // Each member has several lines but one format line, which makes that line the one to
        // count. From "\nS.b[1]: format normal/25" the substring takes "b[1]", the 3 skipping the
        // newline, the S and the dot.
        for (std::size_t at = 0; (at = text.find("\nS.", at)) != std::string::npos; ++at) {
            const std::size_t end = text.find(": format ", at);
            // Without the second condition, the search from a member's other lines, such as the
            // linked one, would run on to the next member's format line and yield a label that
            // spans lines.
            if (end != std::string::npos && end < text.find('\n', at + 1))
                labels.push_back(text.substr(at + 3, end - at - 3));
        }
        EXPECT_EQ(labels, c.labels) << text;
    }
}

// An export whose texts hold a byte above 0x7F says that its lines are bytes; one whose such
// bytes stand only past a text's end, or in a number, does not.
TEST(ListEdits, DeclareBytesWhereAnyTextHoldsOneAbove0x7F) {
    // Each change touches one text of the second structure or of its last member, so a search that
    // gave up after the first structure or member would miss it.
    const struct {
        const char* what;
        std::function<void(vrk::file&)> change;
        bool declared;
    } cases[] = {
        {"none", [](vrk::file&) {}, false},
        {"a structure name", [](vrk::file& f) { f.structures[1].name = "B\xe9"; }, true},
        {"a structure description", [](vrk::file& f) { f.structures[1].description = "\xe9t\xe9"; },
         true},
        {"a member name", [](vrk::file& f) { f.structures[1].members[2].name = "z\xff"; }, true},
        {"a referred name", [](vrk::file& f) { f.structures[1].members[2].struct_name = "\x80"; },
         true},
        {"a member description",
         [](vrk::file& f) { f.structures[1].members[2].description = "caf\xe9"; }, true},
        {"past a member description's end",
         [](vrk::file& f) {
             // The length is given because a plain literal would end at the NUL. The text is then
             // "a", and 0xE9 lies behind its end, where the export does not carry it.
             f.structures[1].members[2].description = std::string{"a\0\xe9", 3};
         },
         false},
        {"a length", [](vrk::file& f) { f.structures[1].members[2].max_length = 200; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vrk::file f{.structures = {
                        {.name = "A", .members = {{.name = "a"}}},
                        {.name = "B", .members = {{.name = "x"}, {.name = "y"}, {.name = "z"}}}}};
        c.change(f);
        const auto image = vrk::build(f);
        const std::string edits = marlet::export_edits(image, marlet::check_image(image)).edits;
        // The declaration has to be the very first line. The length of 200 is a byte above 0x7F in
        // the file, but the edits write it in digits, so it does not call for one.
        EXPECT_EQ(edits.starts_with("#:encoding bytes\n"), c.declared) << edits;
    }
}

// Gives each test its own temporary folder and runs the programs inside it, so that tests can use
// bare file names and the messages they compare hold no paths.
class ListRun : public testing::Test {
protected:
    test_support::run_result list(const std::vector<std::string>& arguments) {
        return test_support::run_program(MARLET_LIST_BINARY, arguments, folder.path());
    }
    // The real git in the folder, with no configuration but the repository's own.
    test_support::run_result git(std::vector<std::string> arguments) {
        // Options set with -c have to come before git's subcommand, hence the insertion at the
        // front. A commit needs a name and an address, and a pager other than cat could alter the
        // output.
        arguments.insert(arguments.begin(), {"-c", "user.name=t", "-c", "user.email=t@example.org",
                                             "-c", "core.pager=cat"});
        // Without the system's file, and with HOME set to the test's folder, the settings of
        // whoever runs the tests cannot change what git prints.
        return test_support::run_program("/usr/bin/git", arguments, folder.path(),
                                         {{"GIT_CONFIG_NOSYSTEM", "1"}, {"HOME", folder.path()}});
    }
    // A repository holding the example, with `setting` set to `value` for *.vrk files, the
    // example committed and then edited by marlet with the example edit file.
    testing::AssertionResult edited_in_git(const std::string& setting, const std::string& value) {
        // A missing git is returned as a failure, not skipped, so the test that asked for the
        // repository stops with the reason.
        if (::access("/usr/bin/git", X_OK) != 0) {
            return testing::AssertionFailure() << "git is not installed: ./test.sh installs it";
        }
        test_support::write_file(folder / "shapes.vrk", read_file(EXAMPLES_DIR "/shapes.vrk"));
        // Gives *.vrk files the diff driver named vrk, the one that a setting such as
        // diff.vrk.textconv configures. Without this line git would ignore the setting.
        test_support::write_file(folder / ".gitattributes", "*.vrk diff=vrk\n");
        // The order matters: config writes into the repository that init makes, and add has to
        // come before commit. The first step is spelled out as a vector to give the list its type,
        // so the others can be bare braces.
        for (const std::vector<std::string>& step : {std::vector<std::string>{"init", "-q"},
                                                     {"config", setting, value},
                                                     {"add", "."},
                                                     {"commit", "-q", "-m", "compiled"}}) {
            if (const auto done = git(step); done.status != 0) {
                return testing::AssertionFailure() << "git " << step[0] << ": " << done.errors;
            }
        }
        // Runs after the commit, so that the working copy differs from HEAD by what marlet edited.
        // The run also leaves the file as it was in shapes.bak, which the tests compare with.
        const auto run = test_support::run_program(
            MARLET_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
        if (run.status != 0) return testing::AssertionFailure() << run.output;
        return testing::AssertionSuccess();
    }
    test_support::temp_folder folder;
};

// One file with an example of each unusual thing: a tab and a backslash in a name, bytes above
// 0x7F, an empty member name, a 33-byte name that fills its slot without a NUL, a reference name
// kept with struct_ref 0, and trailing bytes.
TEST_F(ListRun, ShowsEveryRecordWithUnusualBytesEscaped) {
    vrk::file f;
    f.typedef_count = 2;
    f.structures = {
        {.name = "Odd\tname\\",
         .description = "caf\xc3\xa9",
         .flag = 0,
         .members = {{.name = "", .description = "line\nend"},
                     {.name = "ref",
                      .struct_name = "Point",
                      .display_format = 3,
                      .linked = 1,
                      .child = 1,
                      .member_kind = 4,
                      .struct_ref = 1,
                      .display = 0,
                      .max_length = 12},
                     {.name = std::string(33, 'n'),
                      .struct_name = "Old",
                      .member_kind = 2,
                      .struct_ref = 0}}},
        {.name = "Empty"},
    };
    f.trailing = "xyz";
    write_file(folder / "odd.vrk", vrk::build_string(f));
    const auto result = list({"odd.vrk"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    // The size of 655 is the header's 56, then 100 + 3 * 132 for the first structure, 100 for the
    // empty one and the 3 trailing bytes. UTF-8 is not decoded: the two bytes of one character
    // show as two escapes.
    EXPECT_EQ(
        result.output,
        "odd.vrk: 2 structures, 2 typedefs, 655 bytes\n"
        "\n"
        "structure 1 at offset 56: Odd\\x09name\\\\\n"
        "  flag 0, 3 members, description: caf\\xc3\\xa9\n"
        "  member                             format       display  linked  child  kind         "
        "refers to   description\n"
        "  \"\"                                 1 normal/25  1        0       0      0 none       "
        "-           line\\x0aend\n"
        "  ref                                3 ascii/12   0        1       1      4 reference  "
        "Point\n"
        "  nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn  1 normal/25  1        0       0      2 r          "
        "Old, ref 0\n"
        "\n"
        "structure 2 at offset 552: Empty\n"
        "  flag 1, 0 members\n"
        "\n"
        "3 bytes after the last structure\n");
}

// Status 1 stands for a file that was read and found damaged, status 2 for a command line or file
// it could not use. In either case nothing goes to the output, so a caller never takes half a
// listing for a whole one.
TEST_F(ListRun, RefusesDamagedFilesAndBadCommandLines) {
    // Setting member_count writes this number instead of the real count of members, which is how a
    // builder of valid files makes a damaged one.
    vrk::file bad{.structures = {{.name = "A", .member_count = -3}}};
    write_file(folder / "bad.vrk", vrk::build_string(bad));
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string errors;
    } cases[] = {
        {{"bad.vrk"},
         1,
         "marlet-list: structure file bad.vrk is damaged: structure 1 of 1 (offset 56) has a "
         "negative member count, -3\n"},
        {{"--edits", "bad.vrk"},
         1,
         "marlet-list: structure file bad.vrk is damaged: structure 1 of 1 (offset 56) has a "
         "negative member count, -3\n"},
        {{"missing.vrk"}, 2, "marlet-list: cannot open missing.vrk: No such file or directory\n"},
        {{"."}, 2, "marlet-list: cannot read .: Is a directory\n"},
        {{}, 2, "marlet-list: missing file operand; try 'marlet-list --help'\n"},
        {{"--frobnicate"},
         2,
         "marlet-list: unrecognized option '--frobnicate'; try 'marlet-list --help'\n"},
        {{"-x", "a.vrk"}, 2, "marlet-list: unrecognized option '-x'; try 'marlet-list --help'\n"},
        {{"a.vrk", "b.vrk"}, 2, "marlet-list: one file only; try 'marlet-list --help'\n"},
        {{"--edits", "--"}, 2, "marlet-list: missing file operand; try 'marlet-list --help'\n"},
        {{"--", "--edits"}, 2, "marlet-list: cannot open --edits.vrk: No such file or directory\n"},
        {{"nothing"}, 2, "marlet-list: cannot open nothing.vrk: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto result = list(c.arguments);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, c.errors);
    }
    const auto help = list({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.output.starts_with("Usage: marlet-list [OPTION]... FILE\n"));
    const auto version = list({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.output.starts_with(std::string{"marlet-list (marlet) "} + MARLET_VERSION +
                                           "\nCopyright (C) 2026 The marlet developers.\n"))
        << version.output;
}

// The everyday carry-over: export the settings of a file, apply them with marlet to a freshly
// compiled one that lost them.
TEST_F(ListRun, ExportedEditsRestoreAFreshlyCompiledFile) {
    // Two settings are changed from the example before the export, so the test does not rest on
    // values that the example file has by itself.
    vrk::file edited = vrk::example_file();
    edited.structures[2].members[1].linked = 1;
    edited.structures[0].members[2].description = "Edited by hand";
    write_file(folder / "old.vrk", vrk::build_string(edited));
    write_file(folder / "new.vrk", vrk::build_string(cleared(edited)));
    const auto exported = list({"--edits", "old.vrk"});
    EXPECT_EQ(exported.status, 0);
    EXPECT_EQ(exported.errors, "");
    write_file(folder / "settings.edits", exported.output);
    // The structure file is named without its extension here, and marlet changes new.vrk in place.
    // The last comparison is of the whole file, so a setting lost or set by mistake anywhere shows
    // up.
    const auto applied =
        test_support::run_program(MARLET_BINARY, {"new", "settings.edits"}, folder.path());
    EXPECT_EQ(applied.status, 0);
    EXPECT_EQ(read_file(folder / "new.vrk"), vrk::build_string(edited));
}

// Status 1 says that the export is incomplete, but the edits still go to the output. They lack
// just the format line, since format 0 has no command, and the report goes to the errors so that
// the output remains a usable edit file.
TEST_F(ListRun, ExportReportsWhatItLeavesOutWithStatus1) {
    vrk::file f{.structures = {{.name = "A", .members = {{.name = "m", .display_format = 0}}}}};
    write_file(folder / "a.vrk", vrk::build_string(f));
    const auto result = list({"--edits", "a.vrk"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors,
              "marlet-list: left out: member m of structure A at offset 56: display format 0 has "
              "no command\n");
    EXPECT_EQ(result.output, "/x+A\n/d+m\n/o-m\n/l-m\n/tm:m\n/c-m\n");
}

}  // namespace

namespace {

// The example is copied and listed by its bare name because the first line of a listing repeats
// the name it was given; a path would differ from the committed text.
TEST(ListExample, MatchesTheCommittedListing) {
    test_support::temp_folder folder;
    test_support::write_file(folder / "shapes.vrk",
                             test_support::read_file(EXAMPLES_DIR "/shapes.vrk"));
    const auto result =
        test_support::run_program(MARLET_LIST_BINARY, {"shapes.vrk"}, folder.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(result.output, test_support::read_file(EXAMPLES_DIR "/shapes.list"))
        << "after a deliberate change: (cd examples && marlet-list shapes.vrk > shapes.list)";
}

}  // namespace

namespace {

// The lines that a unified diff takes away and adds, each list sorted: hunk headers, file
// headers and commit messages left out.
std::pair<std::vector<std::string>, std::vector<std::string>> changed_lines(
    const std::string& diff) {
    std::vector<std::string> removed;
    std::vector<std::string> added;
    std::istringstream in{diff};
    for (std::string line; std::getline(in, line);) {
        // The file headers start with the same characters as changed lines, so they have to be
        // dropped before the two tests below. Hunk headers start with @@ and commit messages are
        // indented, so neither test takes them.
        if (line.starts_with("---") || line.starts_with("+++")) continue;
        if (line.starts_with("-")) removed.push_back(line.substr(1));
        if (line.starts_with("+")) added.push_back(line.substr(1));
    }
    // A diff groups removed and added lines by hunk; sorting both lists lets them be compared with
    // lists gathered in another order.
    std::sort(removed.begin(), removed.end());
    std::sort(added.begin(), added.end());
    return {removed, added};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in{text};
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace

// One field a line, named so that one change is one line: like-named structures and members by
// their ordinal, a damaged file as a line, status 0 either way.
TEST_F(ListRun, LinesNameEachFieldByStructureAndMember) {
    // Both structures are named P, and the first has two members named x, so structure and member
    // names alike need an ordinal. The second differs in description and flag, to show that the
    // lines under P[2] are its own.
    vrk::file f{.typedef_count = 2,
                .structures = {{.name = "P", .members = {{.name = "x"}, {.name = "x"}}},
                               {.name = "P", .description = "second", .flag = 0}}};
    f.structures[0].members[1].linked = 1;
    test_support::write_file(folder / "two.vrk", vrk::build_string(f));
    const auto result = list({"--lines", "two"});
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::vector<std::string> lines = lines_of(result.output);
    // Two header lines, three lines for each of the two structures, eight for each of the two
    // members and one for the trailing bytes: 25. A new field in the listing changes this sum.
    ASSERT_EQ(lines.size(), 2u + 2 * 3 + 2 * 8 + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{"header: structure count 2", "header: typedef count 2",
                                        "P[1]: flag 1", "P[1]: description \"\"", "P[1]: members 2",
                                        "P[1].x[1]: format normal/25"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P[1].x[2]: linked 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "P[2]: description \"second\""), lines.end());
    EXPECT_EQ(lines.back(), "trailing bytes: 0");

    test_support::write_file(folder / "bad.vrk", "\x05\x00\x00\x00");
    const auto damaged = list({"--lines", "bad"});
    // git gives up on a diff when its textconv program fails, so damage is told as a line of text
    // with status 0. The next check allows one newline, at the very end, which keeps the message
    // to a single line.
    EXPECT_EQ(damaged.status, 0);
    EXPECT_TRUE(damaged.output.starts_with("this structure file is damaged: ")) << damaged.output;
    EXPECT_EQ(damaged.output.find('\n'), damaged.output.size() - 1);
    EXPECT_EQ(list({"--lines", "missing"}).status, 2);
}

// git shows a structure file's changes as fields, through marlet-list --lines as its textconv:
// git diff, git show and git log -p, each the fields a run changed and nothing else.
TEST_F(ListRun, GitShowsTheFieldsARunChanged) {
    // The expected changes come from marlet-list itself, run on the backup and on the edited file,
    // and git's output is then held against them. The test thus follows the example when its
    // settings change.
    ASSERT_TRUE(edited_in_git("diff.vrk.textconv", std::string{MARLET_LIST_BINARY} + " --lines"));

    // What the run changed, field by field, from the listings before and after.
    const std::vector<std::string> before = lines_of(list({"--lines", "shapes.bak"}).output);
    const std::vector<std::string> after = lines_of(list({"--lines", "shapes"}).output);
    // The run changes values and adds or removes no fields, so equal indexes mean the same field;
    // the loop below depends on that.
    ASSERT_EQ(before.size(), after.size());
    std::vector<std::string> removed;
    std::vector<std::string> added;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] == after[i]) continue;
        removed.push_back(before[i]);
        added.push_back(after[i]);
    }
    std::sort(removed.begin(), removed.end());
    std::sort(added.begin(), added.end());
    // Guards against a run that changed nothing, for which the comparisons with git would hold
    // between empty lists.
    ASSERT_FALSE(removed.empty());
    EXPECT_NE(std::find(added.begin(), added.end(), "Point: flag 0"), added.end());

    const auto diff = git({"diff", "shapes.vrk"});
    EXPECT_EQ(diff.status, 0) << diff.errors;
    // These are the words git prints for a binary file that it does not convert, so finding them
    // would mean that the textconv was not used.
    EXPECT_EQ(diff.output.find("Binary files"), std::string::npos) << diff.output;
    EXPECT_EQ(changed_lines(diff.output), std::make_pair(removed, added)) << diff.output;

    // -a commits changes to tracked files only, so the backup stays out. From here the change lies
    // between two commits, where show and log look for it.
    ASSERT_EQ(git({"commit", "-q", "-am", "edited"}).status, 0);
    for (const auto& shown : {git({"show", "HEAD", "--", "shapes.vrk"}),
                              git({"log", "-p", "-1", "--", "shapes.vrk"})}) {
        EXPECT_EQ(shown.status, 0) << shown.errors;
        EXPECT_EQ(changed_lines(shown.output), std::make_pair(removed, added)) << shown.output;
    }
}

// The picture of the structures, laid out by the real dot: a node for each structure, an edge
// for each reference, a dashed node for a name the file lacks; and counted by gc on a file of
// thousands of structures, without a layout.
TEST_F(ListRun, GraphvizDrawsTheStructuresAndTheirReferences) {
    for (const char* tool : {"/usr/bin/dot", "/usr/bin/gc"}) {
        if (::access(tool, X_OK) != 0) {
            ADD_FAILURE() << tool << " is not installed: ./test.sh installs graphviz";
            return;
        }
    }
    // The shell returns the status of the last command in a pipe, so the status checked later is
    // that of the Graphviz tool. A failure of marlet-list shows only in what the tool makes of its
    // input.
    const auto piped = [&](const std::string& tool, const std::string& arguments,
                           const std::string& file) {
        return test_support::run_program("/bin/sh",
                                         {"-c", std::string{MARLET_LIST_BINARY} + " --graph " +
                                                    file + " | " + tool + " " + arguments},
                                         folder.path());
    };
    // Two structures are named Point, so the one reference to that name has to give an edge to
    // each of them. The quote in the missing name tests the escaping in the label.
    vrk::file f{
        .structures = {
            {.name = "Box",
             .members =
                 {{.name = "Corner", .struct_name = "Point", .member_kind = 4, .struct_ref = 1},
                  {.name = "Tag",
                   .struct_name = "Missing\"One",
                   .member_kind = 4,
                   .struct_ref = 1}}},
            {.name = "Point", .members = {{.name = "x"}}},
            {.name = "Point", .members = {{.name = "x\\y"}}},
        }};
    test_support::write_file(folder / "box.vrk", vrk::build_string(f));
    const auto laid_out = piped("dot", "-Tplain", "box");
    ASSERT_EQ(laid_out.status, 0) << laid_out.errors;
    std::vector<std::string> nodes;
    std::vector<std::string> edges;
    std::istringstream in{laid_out.output};
    // In dot's plain format each line starts with its kind; the ones for the graph and the final
    // stop match neither branch. The rest of the line is read first, so fields left unread cannot
    // spill into the next line.
    for (std::string kind; in >> kind;) {
        std::string rest;
        std::getline(in, rest);
        std::istringstream fields{rest};
        if (kind == "node") {
            std::string id, x, y, w, h, style;
            fields >> id >> x >> y >> w >> h >> std::ws;
            // The label as dot writes it, its escapes kept.
            std::string label;
            char c = 0;
            // Takes the opening quote, which dot writes because these labels hold escapes.
            fields.get(c);
            // Stops at the first quote that no backslash escapes. In Missing\"One the backslash
            // sets escaped, so the quote is kept; after a doubled backslash escaped is false
            // again, and a quote there would end the label.
            for (bool escaped = false; fields.get(c) && (escaped || c != '"');) {
                escaped = !escaped && c == '\\';
                label += c;
            }
            fields >> style;
            nodes.push_back(id + " " + label + " " + style);
        } else if (kind == "edge") {
            std::string tail, head;
            int points = 0;
            fields >> tail >> head >> points;
            // An edge lists an x and a y for each of its points before its label, so twice that
            // number of fields has to be passed over to reach it.
            for (int i = 0; i < 2 * points; ++i) {
                std::string coordinate;
                fields >> coordinate;
            }
            std::string label;
            fields >> label;
            edges.push_back(tail + " -> " + head + " " + label);
        }
    }
    // The order in which dot writes nodes and edges is no part of this test.
    std::sort(nodes.begin(), nodes.end());
    std::sort(edges.begin(), edges.end());
    EXPECT_EQ(nodes,
              (std::vector<std::string>{"s1 Box\\n2 members solid", "s2 Point[1]\\n1 member solid",
                                        "s3 Point[2]\\n1 member solid",
                                        "s4 Missing\\\"One\\nnot in the file dashed"}));
    EXPECT_EQ(edges,
              (std::vector<std::string>{"s1 -> s2 Corner", "s1 -> s3 Corner", "s1 -> s4 Tag"}));

    // Thousands of structures, each referring to the next, the last to one the file lacks.
    vrk::file many;
    // S0 refers to S1 and so on, and S2999 to S3000, which does not exist. That makes 3000 edges,
    // and the dashed node for S3000 brings the 3000 structures to 3001 nodes.
    for (int i = 0; i < 3000; ++i) {
        std::string next = "S";
        next += std::to_string(i + 1);
        std::string name = "S";
        name += std::to_string(i);
        many.structures.push_back(
            {.name = name,
             .members = {{.name = "next", .struct_name = next, .member_kind = 4, .struct_ref = 1},
                         {.name = "value"}}});
    }
    test_support::write_file(folder / "many.vrk", vrk::build_string(many));
    // gc prints the number of nodes, then of edges, and after them the graph's name, which is not
    // read.
    const auto counted = piped("gc", "-n -e", "many");
    ASSERT_EQ(counted.status, 0) << counted.errors;
    std::istringstream count{counted.output};
    int node_count = 0;
    int edge_count = 0;
    count >> node_count >> edge_count;
    EXPECT_EQ(node_count, 3001);
    EXPECT_EQ(edge_count, 3000);
}

// A name that ends in a backslash, as a label's last character: the listing shows it doubled,
// and DOT gets each of those escaped, so that none takes the label's closing quote with it.
TEST_F(ListRun, GraphLabelsKeepABackslashAtTheirEnd) {
    vrk::file f{
        .structures = {
            {.name = "Back\\",
             .members =
                 {{.name = "Edge\\", .struct_name = "Gone\\", .member_kind = 4, .struct_ref = 1}}},
            {.name = "Plain",
             .members =
                 {{.name = "To\\", .struct_name = "Back\\", .member_kind = 4, .struct_ref = 1}}},
        }};
    test_support::write_file(folder / "back.vrk", vrk::build_string(f));
    // The one backslash at the end of Back becomes two in the listing's form and four in DOT,
    // which is eight in the literal below. With an odd number DOT would read the last one together
    // with the closing quote. This comparison comes before the look for dot, so it is made even
    // where dot is missing.
    const auto graph = list({"--graph", "back"});
    EXPECT_EQ(graph.status, 0);
    EXPECT_EQ(graph.output,
              "digraph structures {\n  node [shape=box];\n"
              "  s1 [label=\"Back\\\\\\\\\\n1 member\"];\n"
              "  s2 [label=\"Plain\\n1 member\"];\n"
              "  s3 [label=\"Gone\\\\\\\\\\nnot in the file\", style=dashed];\n"
              "  s1 -> s3 [label=\"Edge\\\\\\\\\"];\n"
              "  s2 -> s1 [label=\"To\\\\\\\\\"];\n"
              "}\n");
    if (::access("/usr/bin/dot", X_OK) != 0) {
        ADD_FAILURE() << "dot is not installed: ./test.sh installs graphviz";
        return;
    }
    // Read back by the real dot: each label ends where it should, its backslashes kept.
    const auto read = test_support::run_program(
        "/bin/sh", {"-c", std::string{MARLET_LIST_BINARY} + " --graph back | dot -Tcanon"},
        folder.path());
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.errors, "");
    for (const char* label : {"[label=\"Edge\\\\\\\\\"]", "[label=\"To\\\\\\\\\"]"})
        EXPECT_NE(read.output.find(label), std::string::npos) << label << " in " << read.output;
}

// git as the external diff driver's caller: a changed file shows --diff's lines under git's
// header, a mode change its two lines, an added and a removed file a line each, a rename its
// lines from git; status 0 each time, so that git goes on to the next file.
TEST_F(ListRun, GitHandsBothVersionsToTheExternalDiff) {
    ASSERT_TRUE(edited_in_git("diff.vrk.command", std::string{MARLET_LIST_BINARY} + " --git-diff"));
    // --diff ends with status 1 when the files differ, as diff does. The same lines reached
    // through --git-diff have to come with status 0, because git stops at an external diff that
    // fails.
    const auto fields = list({"--diff", "shapes.bak", "shapes.vrk"});
    ASSERT_EQ(fields.status, 1) << fields.errors;

    const auto changed = git({"diff", "shapes.vrk"});
    EXPECT_EQ(changed.status, 0) << changed.errors;
    EXPECT_EQ(changed.output, "diff --git a/shapes.vrk b/shapes.vrk\n" + fields.output);

    // Makes the coming commit change the mode as well as the contents, so that both kinds of line
    // show in one answer, the mode first.
    ASSERT_EQ(::chmod((folder / "shapes.vrk").c_str(), 0755), 0);
    ASSERT_EQ(git({"commit", "-q", "-am", "edited"}).status, 0);
    // git show does not run an external diff unless told to with --ext-diff, and the empty format
    // leaves out the commit's own header.
    const auto shown = git({"show", "--ext-diff", "--format=", "HEAD", "--", "shapes.vrk"});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    EXPECT_EQ(
        shown.output,
        "diff --git a/shapes.vrk b/shapes.vrk\nold mode 100644\nnew mode 100755\n" + fields.output);

    ASSERT_EQ(git({"mv", "shapes.vrk", "moved.vrk"}).status, 0);
    // The added file holds the example as it was before the edit, while moved.vrk holds the edited
    // one. Only moved.vrk equals the shapes.vrk of the last commit, so -M pairs those two at 100%
    // and leaves the other as new.
    test_support::write_file(folder / "added.vrk", read_file(EXAMPLES_DIR "/shapes.vrk"));
    ASSERT_EQ(git({"add", "added.vrk"}).status, 0);
    const auto staged =
        git({"diff", "--cached", "-M", "--", "added.vrk", "shapes.vrk", "moved.vrk"});
    EXPECT_EQ(staged.status, 0) << staged.errors;
    EXPECT_EQ(staged.output,
              "diff --git a/added.vrk b/added.vrk\nnew file mode 100644\n"
              "diff --git a/shapes.vrk b/moved.vrk\nsimilarity index 100%\n"
              "rename from shapes.vrk\nrename to moved.vrk\n");
    // The added file has to be in a commit first; only then does its removal show as a deleted
    // file.
    ASSERT_EQ(git({"commit", "-q", "-m", "moved"}).status, 0);
    ASSERT_EQ(git({"rm", "-q", "added.vrk"}).status, 0);
    EXPECT_EQ(git({"diff", "--cached"}).output,
              "diff --git a/added.vrk b/added.vrk\ndeleted file mode 100644\n");

    // A file it cannot read is no comparison: git stops there, after marlet-list's word.
    const auto unreadable =
        list({"--git-diff", "x.vrk", "nosuch.vrk", "0", "100644", "moved.vrk", "0", "100644"});
    // The call passes what git gives an external diff: the path, then file, hash and mode of the
    // old version and of the new. Status 2 instead of 0 keeps an unreadable version from passing
    // for an unchanged one.
    EXPECT_EQ(unreadable.status, 2);
    EXPECT_EQ(unreadable.output, "");
    EXPECT_NE(unreadable.errors.find("nosuch.vrk"), std::string::npos) << unreadable.errors;
}

// Which structures the picture shows: those a reference touches, all of them, or the
// neighbourhood of one name to a depth; edges only between structures shown.
TEST_F(ListRun, GraphShowsTheStructuresAsked) {
    const auto refers = [](const std::string& member, const std::string& to) {
        return vrk::member{.name = member, .struct_name = to, .member_kind = 4, .struct_ref = 1};
    };
    // A -> B -> C -> (Gone, not in the file); D -> A; Lone alone.
    vrk::file f{.structures = {{.name = "A", .members = {refers("b", "B")}},
                               {.name = "B", .members = {refers("c", "C")}},
                               {.name = "C", .members = {refers("g", "Gone")}},
                               {.name = "D", .members = {refers("a", "A")}},
                               {.name = "Lone", .members = {{.name = "x"}}}}};
    test_support::write_file(folder / "chain.vrk", vrk::build_string(f));
    const auto node = [](int n, const std::string& name, int members = 1) {
        return "  s" + std::to_string(n) + " [label=\"" + name + "\\n" + std::to_string(members) +
               (members == 1 ? " member" : " members") + "\"];\n";
    };
    // The file has five structures, so the name it lacks gets the number 6. It keeps that number
    // where Lone is not drawn, since nodes are numbered by place in the file and not by what is
    // shown.
    const std::string gone = "  s6 [label=\"Gone\\nnot in the file\", style=dashed];\n";
    const auto edge = [](int from, int to, const std::string& member) {
        return "  s" + std::to_string(from) + " -> s" + std::to_string(to) + " [label=\"" + member +
               "\"];\n";
    };
    const std::string head = "digraph structures {\n  node [shape=box];\n";
    const std::string every_edge =
        edge(1, 2, "b") + edge(2, 3, "c") + edge(3, 6, "g") + edge(4, 1, "a");
    // --around follows references in both directions: B at the depth of 1 it has without --depth
    // brings A, which refers to it, and C, to which it refers. The edge from C to Gone is left out
    // as Gone is not shown. Depth 2 adds D through A, and Gone through C. Lone appears only with
    // --all or when it is asked for by name.
    const struct {
        std::vector<std::string> options;
        std::string drawn;
    } cases[] = {
        {{"--graph"},
         node(1, "A") + node(2, "B") + node(3, "C") + node(4, "D") + gone + every_edge},
        {{"--graph", "--all"},
         node(1, "A") + node(2, "B") + node(3, "C") + node(4, "D") + node(5, "Lone") + gone +
             every_edge},
        {{"--graph", "--around=B"},
         node(1, "A") + node(2, "B") + node(3, "C") + edge(1, 2, "b") + edge(2, 3, "c")},
        {{"--graph", "--around=B", "--depth=2"},
         node(1, "A") + node(2, "B") + node(3, "C") + node(4, "D") + gone + every_edge},
        {{"--graph", "--around=B", "--depth=0"}, node(2, "B")},
        {{"--graph", "--around=Lone"}, node(5, "Lone")},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.options;
        arguments.push_back("chain");
        const auto drawn = list(arguments);
        EXPECT_EQ(drawn.status, 0) << drawn.errors;
        EXPECT_EQ(drawn.output, head + c.drawn + "}\n") << c.options.back();
    }

    // A name that the file lacks is an answer about the file and gives status 1, unlike the option
    // mistakes below, which give 2. The empty output keeps an empty picture from being taken for
    // the answer.
    const auto nowhere = list({"--graph", "--around=Nowhere", "chain"});
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_EQ(nowhere.output, "");
    EXPECT_EQ(nowhere.errors, "marlet-list: no structure is named \"Nowhere\" in chain.vrk\n");
    // Options that would have no effect are refused instead of ignored, such as --depth without
    // --around. A depth must be a whole number from its first character to its last, so 2x does
    // not pass for 2.
    const struct {
        std::vector<std::string> options;
        std::string says;
    } refused[] = {
        {{"--all"}, "--all, --around and --depth go with --graph"},
        {{"--lines", "--around=A"}, "--all, --around and --depth go with --graph"},
        {{"--graph", "--all", "--around=A"}, "--all and --around go apart"},
        {{"--graph", "--depth=2"}, "--depth goes with --around"},
        {{"--graph", "--around=A", "--depth=-1"},
         "invalid depth '-1': a number of references from 0 on"},
        {{"--graph", "--around=A", "--depth=2x"},
         "invalid depth '2x': a number of references from 0 on"},
    };
    for (const auto& r : refused) {
        std::vector<std::string> arguments = r.options;
        arguments.push_back("chain");
        const auto result = list(arguments);
        EXPECT_EQ(result.status, 2) << r.says;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.errors, "marlet-list: " + r.says + "; try 'marlet-list --help'\n");
    }
}

// A text file where a structure file belongs, an edit file most often (the arguments swapped), is
// said as such by both companions, status 2, instead of as a file of billions of structures; a
// file that holds a NUL in its first bytes is still a damaged structure file.
TEST_F(ListRun, ATextFileInPlaceOfAStructureFileIsSaidAsSuch) {
    write_file(folder / "shapes.vrk", read_file(EXAMPLES_DIR "/shapes.vrk"));
    // Starts with a comment and has carriage returns, so being known as an edit file cannot hang
    // on a command in the first line or on plain newlines.
    write_file(folder / "e.edits", "; carried over\r\n/x+Point\r\n/l+x\r\n");
    write_file(folder / "notes.txt", std::string(100, 'n') + "\n\tmore notes\n");
    // The length of 12 is the nine bytes of the /x line and three NULs, which a plain literal
    // would lose. The start reads like an edit file, but the NULs decide, and the file is reported
    // as damaged.
    write_file(folder / "half.vrk", std::string("/x+Point\n\0\0\0", 12) + std::string(60, 'x'));
    const std::string swapped =
        "e.edits looks like an edit file, not a structure file (the structure file comes first)";
    const std::string text = "notes.txt is a text file, not a structure file";
    const struct {
        std::string program;
        std::vector<std::string> arguments;
        std::string says;
    } cases[] = {
        {MARLET_LIST_BINARY, {"e.edits"}, swapped},
        {MARLET_LIST_BINARY, {"--json", "e.edits"}, swapped},
        {MARLET_LIST_BINARY, {"--graph", "e.edits"}, swapped},
        {MARLET_LIST_BINARY, {"--diff", "shapes.vrk", "e.edits"}, swapped},
        {MARLET_LIST_BINARY, {"--edits", "notes.txt"}, text},
        {MARLET_CHECK_BINARY, {"e.edits", "shapes.vrk"}, swapped},
        {MARLET_CHECK_BINARY, {"notes.txt", "e.edits"}, text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const auto result = test_support::run_program(c.program, c.arguments, folder.path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.output, "");
        const std::string name = c.program == MARLET_LIST_BINARY ? "marlet-list" : "marlet-check";
        EXPECT_EQ(result.errors, name + ": " + c.says + "\n");
    }
    // Status 1 and the word damaged, where the text files above gave status 2: this file was taken
    // for a structure file and failed the check.
    const auto half = list({"half.vrk"});
    EXPECT_EQ(half.status, 1);
    EXPECT_TRUE(half.errors.starts_with("marlet-list: structure file half.vrk is damaged: "))
        << half.errors;
}
