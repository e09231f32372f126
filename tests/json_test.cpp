// marlet-list --json, parsed back.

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

// The text a slot holds: up to its NUL, or all 33 bytes.
std::string text_of(const std::string& slot) {
    // find gives npos when there is no NUL, so min caps the length at 33, and substr stops by
    // itself at the end of a shorter string: "ab\0c" gives "ab".
    return slot.substr(0, std::min(slot.find('\0'), std::size_t{33}));
}

// Reads the library's JSON back with an independent parser, which throws on malformed text, and
// holds each value against the vrk::file the image was built from. The loop's number seeds the
// generator, so a failing trace says which file to build again.
TEST(Json, ParsesBackToEveryFieldWhateverItsBytes) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const vrk::file f = test_support::generator(seed).file(true);
        const auto image = vrk::build(f);
        const auto document = nlohmann::json::parse(
            marlet::json_listing(image, marlet::check_image(image), "f\xff.vrk"));
        // A lone 0xFF is not valid UTF-8, so this name shows that such a byte survives the way
        // through JSON and bytes_of.
        EXPECT_EQ(bytes_of(document["file"]), "f\xff.vrk");
        EXPECT_EQ(document["size"], image.size());
        EXPECT_EQ(document["structure_count"], f.structures.size());
        EXPECT_EQ(document["typedef_count"], f.typedef_count);
        EXPECT_EQ(document["trailing_bytes"], f.trailing.size());
        // The sizes are asserted before the loops index the arrays: document is const, and
        // nlohmann's const operator[] does not check an array index.
        ASSERT_EQ(document["structures"].size(), f.structures.size());
        for (std::size_t s = 0; s < f.structures.size(); ++s) {
            const auto& js = document["structures"][s];
            const vrk::structure& st = f.structures[s];
            EXPECT_EQ(js["index"], s);  // counted from 0
            EXPECT_EQ(js["offset"], vrk::structure_offset(f, s));
            EXPECT_EQ(bytes_of(js["name"]), text_of(st.name));
            EXPECT_EQ(bytes_of(js["description"]), text_of(st.description));
            EXPECT_EQ(js["flag"], st.flag);
            ASSERT_EQ(js["members"].size(), st.members.size());
            for (std::size_t j = 0; j < st.members.size(); ++j) {
                const auto& jm = js["members"][j];
                const vrk::member& m = st.members[j];
                EXPECT_EQ(bytes_of(jm["name"]), text_of(m.name));
                EXPECT_EQ(bytes_of(jm["struct_name"]), text_of(m.struct_name));
                EXPECT_EQ(bytes_of(jm["description"]), text_of(m.description));
                EXPECT_EQ(jm["display_format"], m.display_format);
                EXPECT_EQ(jm["max_length"], m.max_length);
                EXPECT_EQ(jm["display"], m.display);
                EXPECT_EQ(jm["linked"], m.linked);
                EXPECT_EQ(jm["child"], m.child);
                EXPECT_EQ(jm["member_kind"], m.member_kind);
                EXPECT_EQ(jm["struct_ref"], m.struct_ref);
                static const char* const kinds[] = {"none", "off", "r", "e", "reference"};
                // Kinds 0 to 4 have names and a larger one has to come out as null; the condition
                // also keeps kinds from being read past its end.
                if (m.member_kind < 5) {
                    EXPECT_EQ(jm["member_kind_name"], kinds[m.member_kind]);
                } else {
                    EXPECT_TRUE(jm["member_kind_name"].is_null()) << jm["member_kind_name"];
                }
                // The expected name comes from the library too, so this checks that the JSON
                // agrees with display_format_name, not the names themselves. A format without a
                // name has to be null, not an empty string.
                const std::string_view format = marlet::display_format_name(m.display_format);
                if (format.empty()) {
                    EXPECT_TRUE(jm["display_format_name"].is_null());
                } else {
                    EXPECT_EQ(jm["display_format_name"], format);
                }
            }
        }
    }
}

// Texts from the files come out as the characters of the code page that MARLET_CODEPAGE names, a
// byte it leaves undefined as that byte's \u00XX, or without one as today, a byte a character;
// the files' own names as the characters the system gives them, whatever the code page.
// Texts are scanned eight bytes at a time: a byte to escape at any place in a word, and in the
// bytes after the last whole word, is still found.
TEST(Json, EscapesEveryByteThatNeedsItWhereverItStands) {
    // The quote in the third row is the last byte of the first word, the backslash after H the
    // first byte beyond it; 0x7F ends the second word and 0x80 follows it. "\x1f" is a literal of
    // its own because a hex escape would also take the letters B to F as digits.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"ABCDEFGH", R"("ABCDEFGH")"},
        {"ABCDEFG\"", R"("ABCDEFG\"")"},
        {"ABCDEFGH\\", R"("ABCDEFGH\\")"},
        {"\x1f"
         "BCDEFGHIJ",
         R"("\u001fBCDEFGHIJ")"},
        {"ABCDEFGHIJKLMNO\x7f", R"("ABCDEFGHIJKLMNO\u007f")"},
        {"ABCDEFGHIJKLMNOP\x80", R"("ABCDEFGHIJKLMNOP\u0080")"},
        {std::string{"ABC\0EFGH", 8}, R"("ABC\u0000EFGH")"},
        {"a\"b\\c", R"("a\"b\\c")"},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(marlet::json_text(text), json);
}

TEST(Json, TextsAreTheCodePagesCharactersAndFileNamesTheSystems) {
    test_support::temp_folder folder;
    vrk::file f;
    // 0xF6 and 0xDF have the same numbers in CP1252 as in Unicode, so the name reads alike in both
    // cases. 0x80 is the euro sign in CP1252, U+20AC, and 0x81 is undefined there, so the
    // description tells the cases apart.
    f.structures.push_back({.name = "Gr\xf6\xdf"
                                    "e",
                            .description = "\x80 \x81",
                            .members = {}});
    // The UTF-8 bytes of U+03A9, expected as that one character in both cases: the code page has
    // no say in a file's name.
    const std::string file = "\xce\xa9mega.vrk";
    test_support::write_file(folder / file, vrk::build_string(f));
    test_support::write_file(folder / "e.edits",
                             "/x+Gr\xf6\xdf"
                             "e\n");
    const struct {
        const char* code_page;
        const char* description;
    } cases[] = {{"CP1252", "\\u20ac \\u0081"}, {"", "\\u0080 \\u0081"}};
    for (const auto& [code_page, description] : cases) {
        SCOPED_TRACE(code_page);
        const auto listed = run_program(MARLET_LIST_BINARY, {"--json", file}, folder.path(),
                                        {{"MARLET_CODEPAGE", code_page}});
        EXPECT_EQ(listed.status, 0) << listed.errors;
        EXPECT_NE(listed.output.find("\"file\": \"\\u03a9mega.vrk\""), std::string::npos)
            << listed.output;
        EXPECT_NE(listed.output.find("\"name\": \"Gr\\u00f6\\u00dfe\", \"description\": \"" +
                                     std::string{description} + "\""),
                  std::string::npos)
            << listed.output;
        const auto checked = run_program(MARLET_CHECK_BINARY, {"--json", file, "e.edits"},
                                         folder.path(), {{"MARLET_CODEPAGE", code_page}});
        EXPECT_EQ(checked.status, 0) << checked.errors;
        EXPECT_TRUE(checked.output.starts_with("{\n  \"structure_file\": \"\\u03a9mega.vrk\",\n"))
            << checked.output;
    }
}

}  // namespace
