/*
 * Feeds short edit texts to the line parser and to the byte decoder in front of it, then checks
 * the edits, messages and positions that come back. Tests of what a line gives go through parse(),
 * which fills a table, and view(), which copies it into plain values to compare and print; tests
 * of line numbers and spans call parse_edit_text directly. Decoder tests hand decode_edit_file a
 * string that it rewrites in place. Cases put an /x line above their member lines unless its
 * absence is the point, because a member command with no structure above it is an error.
 */
#include "edit_file/parser.h"

#include "code_page.h"
#include "edit_file/decode.h"

#include <gtest/gtest.h>

namespace marlet {
namespace {

// A member edit with its texts looked up, to compare with what a line should give.
struct member_view {
    std::string name;
    std::string struct_name;
    std::string description;
#define VIEW_BYTE(field) std::uint8_t field = 0;
    // The same field list drives the printing and copying below, so a field added to it is
    // compared, shown and copied without further change. Its order matters: the cases use
    // designated initialisers, which C++ accepts in declaration order alone, so max_length has to
    // follow display_format and struct_ref has to follow member_kind.
    MARLET_MEMBER_BYTE_FIELDS(VIEW_BYTE)
#undef VIEW_BYTE
    bool format_given = false;
    // The markers tell a 0 that a line set from a value that it left alone: /L-Size gives linked 0
    // with linked_given true, /q+Name gives linked 0 with linked_given false.
    bool display_given = false;
    bool kind_given = false;
    bool linked_given = false;
    bool description_given = false;
    bool child_given = false;

    // An expected value that leaves a field out asks for its default, so a line that sets more
    // than its case lists fails.
    bool operator==(const member_view&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// the namespace of member_view; otherwise the failure would show raw bytes.
void PrintTo(const member_view& e, std::ostream* os) {
    *os << "{name '" << e.name << "' struct_name '" << e.struct_name << "' description '"
        << e.description << "'";
// A streamed std::uint8_t comes out as a character, so a max_length of 40 would print as a
// parenthesis; int{} keeps it a number.
#define PRINT_BYTE(field) *os << " " #field " " << int{e.field};
    MARLET_MEMBER_BYTE_FIELDS(PRINT_BYTE)
#undef PRINT_BYTE
    *os << " given:" << (e.format_given ? " format" : "") << (e.display_given ? " display" : "")
        << (e.kind_given ? " kind" : "") << (e.linked_given ? " linked" : "")
        << (e.description_given ? " description" : "") << (e.child_given ? " child" : "") << "}";
}

struct structure_view {
    std::string name;
    std::string description;
    std::uint8_t structure_flag = 0;
    std::vector<member_view> members;

    bool operator==(const structure_view&) const = default;
};

// Looks up each text in the table and copies it into a std::string, so the result stays valid
// after the table is gone. parse() relies on that, since its table is a local.
std::vector<structure_view> view(const edit_table& table) {
    std::vector<structure_view> views;
    for (const structure_edit& s : table.structure_edits) {
        structure_view v{
            std::string{table[s.name]}, std::string{table[s.description]}, s.structure_flag, {}};
        for (const member_edit& m : table.members_of(s)) {
            member_view seen{std::string{table.text_of(m, name_text)},
                             std::string{table.text_of(m, struct_name_text)},
                             std::string{table.text_of(m, description_text)}};
#define VIEW_BYTE(field) seen.field = m.field;
            MARLET_MEMBER_BYTE_FIELDS(VIEW_BYTE)
#undef VIEW_BYTE
            seen.format_given = m.has(format_given);
            seen.display_given = m.has(display_given);
            seen.kind_given = m.has(kind_given);
            seen.linked_given = m.has(linked_given);
            seen.description_given = m.has(description_given);
            seen.child_given = m.has(child_given);
            v.members.push_back(std::move(seen));
        }
        views.push_back(std::move(v));
    }
    return views;
}

struct parsed {
    std::vector<structure_view> edits;
    // Empty when the whole text was accepted. After a failure, edits still shows what the table
    // held when parsing stopped.
    std::optional<failure> failed;
};

parsed parse(std::string text) {
    edit_table table;
    parsed result;
    result.failed = parse_edit_text(std::move(text), "edits.txt", table);
    result.edits = view(table);
    return result;
}

struct member_case {
    std::string line;
    member_view expected;
};

// Several commands share a byte: /a, /y and /s write display_format (3, 2 and 4, or 1 with a -),
// and /e, /r and /o write member_kind (3, 2 and 4, where - gives 1 for /e and /r but 0 for /o).
TEST(Parser, EachMemberCommandFillsItsFieldsAndMarker) {
    // The name of a signed command starts at the fourth character, and unknown commands follow
    // suit: ;Note gives "te" and sets nothing. A length for /a or /y runs up to the first +.
    // Blanks before its digits and text after them are skipped, so " 7" and "\t7x" are 7, while 0,
    // 256, -3 and 99999999999 lie outside 1 to 255 and become 25. A - straight after the letter
    // means no length, so /a-5+Name is named 5+Name. /o also splits at its first +, which leaves
    // Origin+x whole.
    const member_case cases[] = {
        {"/l+Size", {.name = "Size", .linked = 1, .linked_given = true}},
        {"/L-Size", {.name = "Size", .linked = 0, .linked_given = true}},
        {"=l+Size", {.name = "Size", .linked = 1, .linked_given = true}},
        {"/c+Size", {.name = "Size", .child = 1, .child_given = true}},
        {"/C-Size", {.name = "Size", .child = 0, .child_given = true}},
        {"/d+Size", {.name = "Size", .display = 1, .display_given = true}},
        {"/d-Size", {.name = "Size", .display = 0, .display_given = true}},
        {"/s+Size", {.name = "Size", .display_format = 4, .format_given = true}},
        {"/S-Size", {.name = "Size", .display_format = 1, .format_given = true}},
        {"/e+Size", {.name = "Size", .member_kind = 3, .kind_given = true}},
        {"/e-Size", {.name = "Size", .member_kind = 1, .kind_given = true}},
        {"/R+Size", {.name = "Size", .member_kind = 2, .kind_given = true}},
        {"/r-Size", {.name = "Size", .member_kind = 1, .kind_given = true}},
        {"/o-Origin", {.name = "Origin", .member_kind = 0, .kind_given = true}},
        {"/oPoint+Origin",
         {.name = "Origin",
          .struct_name = "Point",
          .member_kind = 4,
          .struct_ref = 1,
          .kind_given = true}},
        {"/O My Point+Origin+x",
         {.name = "Origin+x",
          .struct_name = " My Point",
          .member_kind = 4,
          .struct_ref = 1,
          .kind_given = true}},
        {"/a-Name", {.name = "Name", .display_format = 1, .format_given = true}},
        {"/y-Name", {.name = "Name", .display_format = 1, .format_given = true}},
        {"/a-5+Name", {.name = "5+Name", .display_format = 1, .format_given = true}},
        {"/a12+Name",
         {.name = "Name", .display_format = 3, .max_length = 12, .format_given = true}},
        {"/Y40+Name",
         {.name = "Name", .display_format = 2, .max_length = 40, .format_given = true}},
        {"/a 7+Name", {.name = "Name", .display_format = 3, .max_length = 7, .format_given = true}},
        {"/a\t7x+Name",
         {.name = "Name", .display_format = 3, .max_length = 7, .format_given = true}},
        {"/a1+N", {.name = "N", .display_format = 3, .max_length = 1, .format_given = true}},
        {"/a255+N", {.name = "N", .display_format = 3, .max_length = 255, .format_given = true}},
        {"/a0+N", {.name = "N", .display_format = 3, .max_length = 25, .format_given = true}},
        {"/a256+N", {.name = "N", .display_format = 3, .max_length = 25, .format_given = true}},
        {"/a -3+N", {.name = "N", .display_format = 3, .max_length = 25, .format_given = true}},
        {"/a99999999999+N",
         {.name = "N", .display_format = 3, .max_length = 25, .format_given = true}},
        {"/tm:Origin Start point",
         {.name = "Origin", .description = "Start point", .description_given = true}},
        {"/TM:Origin \t  Start point  ",
         {.name = "Origin", .description = "Start point  ", .description_given = true}},
        {"/tm:Origin", {.name = "Origin", .description_given = true}},
        {"/tm:Origin ", {.name = "Origin", .description_given = true}},
        {"/tm: Origin x", {.name = "", .description = "Origin x", .description_given = true}},
        {"/q+Name", {.name = "Name"}},
        {";Note", {.name = "te"}},
        {"/", {.name = ""}},
        {"/5-Size", {.name = "Size"}},
    };
    for (const member_case& c : cases) {
        SCOPED_TRACE(c.line);
        // The member needs a structure to belong to; without the /x line, /l+Size would end the
        // load.
        const parsed p = parse("/x+Point\n" + c.line + "\n");
        // The text after << is evaluated when the assertion fails, and failed then holds a value,
        // so the dereference is valid. The assertions also guard the [0] lookups below; a failing
        // one leaves the whole test, not just this case.
        ASSERT_FALSE(p.failed) << p.failed->message;
        ASSERT_EQ(p.edits.size(), 1u);
        ASSERT_EQ(p.edits[0].members.size(), 1u);
        EXPECT_EQ(p.edits[0].members[0], c.expected);
    }
}

TEST(Parser, StructureLinesOpenEditsWithFlagNameAndDescription) {
    // A - in the third place gives flag 0; a +, a blank, another character or nothing gives 1.
    // That character is consumed whatever it is, so /xName opens an edit named "ame", and a bare
    // /x opens one with an empty name.
    const parsed p =
        parse("/x-Point\n/ts:A point\n/X+Size\n/x Box\n/ts:first\n/TS: second \n/xName\n/x\n/x-\n");
    ASSERT_FALSE(p.failed);
    const auto& edits = p.edits;
    ASSERT_EQ(p.edits.size(), 6u);
    const std::pair<std::string, int> expected[] = {{"Point", 0}, {"Size", 1}, {"Box", 1},
                                                    {"ame", 1},   {"", 1},     {"", 0}};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(edits[i].name, expected[i].first) << i;
        EXPECT_EQ(edits[i].structure_flag, expected[i].second) << i;
        EXPECT_TRUE(edits[i].members.empty()) << i;
    }
    EXPECT_EQ(edits[0].description, "A point");
    EXPECT_EQ(edits[1].description, "");
    // Box has two /ts lines, and the later replaces the earlier. Its outer blanks stay, whereas
    // /tm: skips the blanks between name and description.
    EXPECT_EQ(edits[2].description, " second ");
}

TEST(Parser, MemberEditsKeepFileOrderUnderTheirStructure) {
    // The second /x+A opens an edit of its own instead of joining the first, and both /l lines for
    // m are kept although they contradict each other.
    const parsed p = parse("/x+A\n/l+m\n/l-m\n/x+A\n/c+m\n");
    ASSERT_FALSE(p.failed);
    ASSERT_EQ(p.edits.size(), 2u);
    const auto& first = p.edits[0].members;
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].linked, 1);
    EXPECT_EQ(first[1].linked, 0);
    ASSERT_EQ(p.edits[1].members.size(), 1u);
    EXPECT_TRUE(p.edits[1].members[0].child_given);
}

struct error_case {
    std::string text;
    std::string message;
};

TEST(Parser, MalformedLinesEndTheLoadWithTheirMessage) {
    // The limit is 32 characters: n33 is one past it, while d32 is at it and the rows add an x to
    // pass it.
    const std::string d32(32, 'd');
    const std::string n33(33, 'n');
    // The wording depends on the command: /a, /y, /o, /s, /d and /c give "Invalid parameter: "
    // with no full stop, while /l, /e, /r and /t give "Invalid parameter " with one. A /ts text
    // that is too long is quoted with its colon, hence the doubled colon. In "/a +5+Name" the
    // first + ends the length, which leaves a blank and no digit, so the length counts as missing,
    // not as 5.
    const error_case cases[] = {
        {"/a+Name", "Maximum length not specified\n"},
        {"/y+Name", "Maximum length not specified\n"},
        {"/aX+Name", "Maximum length not specified\n"},
        {"/a x5+Name", "Maximum length not specified\n"},
        {"/a +5+Name", "Maximum length not specified\n"},
        {"/a12Name", "Invalid parameter: /a12Name\n"},
        {"/y", "Invalid parameter: /y\n"},
        {"/oPoint", "Invalid parameter: /oPoint\n"},
        {"/o+Origin", "Structure name not specified\n"},
        {"/s*Name", "Invalid parameter: /s*Name\n"},
        {"/d*Name", "Invalid parameter: /d*Name\n"},
        {"/c*Name", "Invalid parameter: /c*Name\n"},
        {"/c", "Invalid parameter: /c\n"},
        {"/l*Name", "Invalid parameter /l*Name.\n"},
        {"/e*Name", "Invalid parameter /e*Name.\n"},
        {"/r*Name", "Invalid parameter /r*Name.\n"},
        {"/l", "Invalid parameter /l.\n"},
        {"/tmOrigin x", "Missing : in /tmOrigin x.\n"},
        {"/ts", "Missing : in /ts.\n"},
        {"/t", "Missing : in /t.\n"},
        {"/tx:abc", "Invalid parameter /tx:abc.\n"},
        {"/tm:Name " + d32 + "x", "Parameter too long " + d32 + "x.\n"},
        {"/ts:" + d32 + "x", "Parameter too long: :" + d32 + "x.\n"},
        {"/x-" + n33, "Name longer than 32 characters: " + n33 + "\n"},
        {"/x+" + n33, "Name longer than 32 characters: " + n33 + "\n"},
        {"/l+" + n33, "Name longer than 32 characters: " + n33 + "\n"},
        {"/a5+" + n33, "Name longer than 32 characters: " + n33 + "\n"},
        {"/tm:" + n33 + " text", "Name longer than 32 characters: " + n33 + "\n"},
        {"/o" + n33 + "+m", "Name longer than 32 characters: " + n33 + "\n"},
        // The first bad line ends the load; what follows is never read.
        {"/l*one\n/c*two", "Invalid parameter /l*one.\n"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.text);
        const parsed p = parse("/x+Point\n" + c.text + "\n");
        ASSERT_TRUE(p.failed);
        EXPECT_EQ(p.failed->message, c.message);
        EXPECT_EQ(p.failed->status, 1);
    }
}

TEST(Parser, TextsOf32CharactersAreAccepted) {
    const std::string s32(32, 's');
    // The third character of an /x line is taken as the sign, so one extra s stands there and the
    // name is the 32 that follow. Without it the name would have 31 characters and miss the limit.
    const parsed p = parse("/x" + s32.substr(0, 1) + s32 + "\n/ts:" + s32 + "\n/tm:" + s32 + " " +
                           s32 + "\n/o" + s32 + "+" + s32 + "\n");
    ASSERT_FALSE(p.failed) << p.failed->message;
    const auto& edit = p.edits[0];
    EXPECT_EQ(edit.name, s32);
    EXPECT_EQ(edit.description, s32);
    EXPECT_EQ(edit.members[0].name, s32);
    EXPECT_EQ(edit.members[0].description, s32);
    EXPECT_EQ(edit.members[1].struct_name, s32);
    EXPECT_EQ(edit.members[1].name, s32);
}

TEST(Parser, LineEndsDoNotChangeTheTable) {
    // The reference has plain LF, no final line break, and a blank at the end of the description,
    // which has to survive in each variant.
    const parsed lf = parse(edit_text_from_bytes("/x+P\n/tm:a Text \n/l+b\n/c-c"));
    ASSERT_FALSE(lf.failed);
    ASSERT_EQ(lf.edits[0].members.size(), 3u);
    // In the last variant the Ctrl-Z follows a complete CR LF. If it were not dropped, it would
    // form a line of its own and show up as a fourth member.
    for (const char* bytes :
         {"/x+P\r\n/tm:a Text \r\n/l+b\r\n/c-c\r\n", "/x+P\n/tm:a Text \n/l+b\n/c-c\x1a",
          "/x+P\r\n/tm:a Text \n/l+b\r\n/c-c\r\n\x1a"}) {
        SCOPED_TRACE(bytes);
        const parsed p = parse(edit_text_from_bytes(bytes));
        ASSERT_FALSE(p.failed);
        EXPECT_EQ(p.edits, lf.edits);
    }
    // A lone CR, and a Ctrl-Z that is not the last byte, are ordinary characters.
    const parsed cr = parse(edit_text_from_bytes("/x+P\n/l+b\rc\n/l+\x1a\n"));
    ASSERT_FALSE(cr.failed);
    EXPECT_EQ(cr.edits[0].members[0].name, "b\rc");
    EXPECT_EQ(cr.edits[0].members[1].name, "\x1a");
}

TEST(Parser, ANulEndsTheText) {
    // The length is given because a std::string made from the bare literal would stop at the NUL.
    // 19 is 10 bytes of good lines, the NUL, 7 bytes of the bad line and the literal's own
    // terminator. /l*bad would be an error if it were read, so a load without failure shows that
    // the text ended at the NUL.
    const std::string bytes("/x+P\n/l+a\n\0/l*bad\n", 19);
    const parsed p = parse(edit_text_from_bytes(bytes));
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.edits[0].members.size(), 1u);

    // Bytes read up to a NUL: a Ctrl-Z before it was not the file's last byte, so it stays.
    EXPECT_EQ(edit_text_from_bytes("/x+P\n/l+a\x1a", true), "/x+P\n/l+a\x1a");
    // Here the NUL is among the bytes: 9 of text, the Ctrl-Z and the NUL make 11. The Ctrl-Z is
    // again not the last byte, so it stays.
    EXPECT_EQ(edit_text_from_bytes(std::string("/x+P\n/l+a\x1a\0", 11)), "/x+P\n/l+a\x1a");
}

// What UTF-16 without a mark, as cmd /u writes it, gives.
const std::string unmarked_utf16 =
    "e looks like UTF-16 text without a byte-order mark, which marlet cannot read; save it as "
    "ANSI, UTF-8 or Unicode, then run again.\n";

// Text as 16-bit units, little- or big-endian, without a mark.
std::string utf16(std::string_view text, bool little) {
    // The high byte of each unit is 0, so this covers U+0000 to U+00FF. Cases that need a higher
    // unit append its bytes by hand, such as \x3A\x01 for U+013A in little-endian order.
    std::string out;
    for (const char c : text)
        out += little ? std::string{c} + '\0' : std::string{'\0'} + c;
    return out;
}

// UTF-16 as Notepad and cmd /u write it, each unit a character of the single-byte text (no code
// page set: Latin-1); a UTF-8 mark is dropped. What cannot be one byte a character ends the load
// at its line.
TEST(Parser, EditFilesInUtf16AndWithAUtf8MarkBecomeSingleByteText) {
    // The name is asked for, not written out, because the system's name for a code page can differ
    // from the one used to look it up.
    const std::string unheld = " holds a character that code page " +
                               code_page::named("ISO-8859-1")->name() + " cannot hold.\n";
    const auto le = [](std::string_view text) { return "\xFF\xFE" + utf16(text, true); };
    const auto be = [](std::string_view text) { return "\xFE\xFF" + utf16(text, false); };
    const struct {
        const char* what;
        std::string bytes;
        bool ended_at_nul;
        std::string text;     // decoded, when it decodes
        std::string failure;  // otherwise
        std::size_t line;
    } cases[] = {
        {"UTF-16 LE", le("/x+P\r\n/tm:a Caf\xE9\r\n"), false, "/x+P\r\n/tm:a Caf\xE9\r\n", "", 0},
        {"UTF-16 BE", be("/x+P\n/l+a\x1a"), false, "/x+P\n/l+a\x1a", "", 0},
        {"read up to a U+0000", le("/x+P\n"), true, "/x+P\n", "", 0},
        {"a UTF-8 mark", "\xEF\xBB\xBF/x+P\n", false, "/x+P\n", "", 0},
        {"no mark", "/x+P\n", false, "/x+P\n", "", 0},
        {"a character above U+00FF", le("/x+P\n/tm:a ") + "\x3A\x01", false, "",
         "Line 2 of e" + unheld, 2},
        {"a surrogate pair", le("/x+P\n\n") + "\x3D\xD8\x00\xDE", false, "", "Line 3 of e" + unheld,
         3},
        {"a lone surrogate", be("") + "\xDC\x00", false, "", "Line 1 of e" + unheld, 1},
        {"an odd last byte", le("/x+P") + "\n", false, "", "Line 1 of e" + unheld, 1},
        {"UTF-16 without a mark, read up to its first NUL", "/", true, "", unmarked_utf16, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // decode_edit_file changes its argument in place and the cases are const, so each gets a
        // copy.
        std::string bytes = c.bytes;
        const auto failed = marlet::decode_edit_file(bytes, c.ended_at_nul, "", "e", code_page{});
        if (c.failure.empty()) {
            ASSERT_FALSE(failed) << failed->message;
            EXPECT_EQ(bytes, c.text);
        } else {
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->message, c.failure);
            EXPECT_EQ(failed->line, c.line);
            EXPECT_EQ(failed->status, 1);
        }
    }
}

// UTF-8, declared or told by its bytes, becomes the code page's bytes; any other text stays as
// its bytes. A character that the code page cannot hold ends the load at its line.
TEST(Parser, EditFilesInUtf8BecomeTheCodePagesBytes) {
    // Unlike the helper of the same name in the test above, this adds no mark; the UTF-16 row
    // writes FF FE itself.
    const auto le = [](std::string_view text) { return utf16(text, true); };
    // With no mark or declaration, one invalid sequence makes the whole text count as code page
    // bytes: in the Latin-1 row, E9 before a line break does that. After a mark or a UTF-8
    // declaration the same fault ends the load. Conversion between code pages goes by character:
    // A4 is the euro sign in iso-8859-15, which cp1252 holds as 80. Some literals are split after
    // a \x escape because the e that follows would be read as another hex digit.
    const struct {
        const char* what;
        const char* page;  // none: no code page set
        std::string bytes;
        std::string text;     // decoded, when it decodes
        std::string failure;  // otherwise, after "Line N of e", with CP for the code page's name
        std::size_t line = 0;
        std::string read_as = "";  // for marlet-check's note
    } cases[] = {
        {"UTF-8 told by its bytes", "cp1252",
         "/x+P\n/tm:a Gr\xC3\xB6\xC3\x9F"
         "e in \xE2\x82\xAC\r\n",
         "/x+P\n/tm:a Gr\xF6\xDF"
         "e in \x80\r\n",
         "", 0, "UTF-8"},
        {"UTF-8 with its mark, in Cyrillic", "cp1251", "\xEF\xBB\xBF/x+\xD0\x9F\n", "/x+\xCF\n", "",
         0, "UTF-8"},
        {"two bytes a character", "cp932", "/x+\xE6\x97\xA5\xE6\x9C\xAC\n", "/x+\x93\xFA\x96\x7B\n",
         "", 0, "UTF-8"},
        {"UTF-8 where the code page is UTF-8", "utf-8", "/x+\xC3\xB6\n", "/x+\xC3\xB6\n", "", 0,
         "UTF-8"},
        {"UTF-8 where no code page is set", nullptr, "/x+\xC3\xB6\n", "/x+\xC3\xB6\n", "", 0,
         "UTF-8"},
        {"Latin-1 is no UTF-8", "cp1252", "/x+caf\xE9\n/tm:a \xC3\n", "/x+caf\xE9\n/tm:a \xC3\n"},
        {"a character the code page cannot hold", "cp1252", "/x+P\n/ts:\xCE\xA9mega\n", "",
         " holds a character that code page CP cannot hold.\n", 2},
        {"no look-alike either", "cp1252", "/x+P\n\n/l+\xC4\x81\n", "",
         " holds a character that code page CP cannot hold.\n", 3},
        {"UTF-16 under the code page", "cp1251", "\xFF\xFE" + le("/x+") + "\x1F\x04", "/x+\xCF"},
        {"a mark before bytes that are no UTF-8", "cp1252", "\xEF\xBB\xBF/x+P\n/l+\xE9\n", "",
         " is not valid UTF-8; save the file as UTF-8 again, or name its encoding in an "
         "#:encoding line, then run again.\n",
         2},
        {"declared as bytes", "cp1252", "; made by marlet-list\n#:encoding bytes\n/x+\xC3\xB6\n",
         "; made by marlet-list\n#:encoding bytes\n/x+\xC3\xB6\n"},
        {"declared as another code page", "cp1252", "#:encoding iso-8859-15 \r\n/x+\xA4\n",
         "#:encoding iso-8859-15 \r\n/x+\x80\n", "", 0, code_page::named("iso-8859-15")->name()},
        {"declared as one that the code page cannot follow", "cp1252",
         "#:encoding cp1251\n/x+P\n/l+\xCF\n", "",
         " holds a character that code page CP cannot hold.\n", 3},
        {"declared as UTF-8, and not", "cp1252", "#:encoding UTF-8\n/x+\xE9\n", "",
         " is not valid UTF-8; save the file as UTF-8 again, or name its encoding in an "
         "#:encoding line, then run again.\n",
         2},
        {"declared as what marlet does not know", "cp1252", "#:encoding klingon\n/x+P\n", "",
         " names the encoding \"klingon\", which marlet does not know; name bytes, utf-8 or a "
         "code page (cp1252, iso-8859-15, ...), then run again.\n",
         1},
        {"a declaration after the first /x line is a comment", "cp1252",
         "/x+P\n#:encoding bytes\n/tm:a caf\xC3\xA9\n", "/x+P\n#:encoding bytes\n/tm:a caf\xE9\n",
         "", 0, "UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A default code_page stands for no code page set. named() can come back empty, so the
        // assertion has to precede the use of *page.
        const auto page = c.page ? code_page::named(c.page) : code_page{};
        ASSERT_TRUE(page);
        std::string bytes = c.bytes;
        edit_encoding read;
        const auto failed = decode_edit_file(bytes, false, "", "e", *page, &read);
        if (c.failure.empty()) {
            ASSERT_FALSE(failed) << failed->message;
            EXPECT_EQ(bytes, c.text);
            if (std::string_view{c.what}.starts_with("UTF-16")) continue;
            // A code page as the system names it: on Windows, its number.
            const auto declared = c.read_as == "UTF-8" || c.read_as.empty()
                                      ? std::nullopt
                                      : code_page::named(c.read_as);
            EXPECT_EQ(read.read_as, declared ? declared->name() : c.read_as);
            // Expected true for the row that reads UTF-8 with a null page, and false for the rows
            // that set one.
            EXPECT_EQ(read.no_code_page, c.page == nullptr && !c.read_as.empty());
        } else {
            ASSERT_TRUE(failed);
            std::string expected = "Line " + std::to_string(c.line) + " of e" + c.failure;
            // CP is a placeholder for the name that the system gives the page. at + 5 steps over
            // "page " and 2 is the length of "CP"; messages without it, such as the one for
            // invalid UTF-8, stay as they are.
            if (const auto at = expected.find("page CP "); at != std::string::npos)
                expected.replace(at + 5, 2, page->name());
            EXPECT_EQ(failed->message, expected);
            EXPECT_EQ(failed->line, c.line);
            EXPECT_EQ(failed->status, 1);
        }
    }
}

// Text after the first NUL ends the load at the last line before it; NULs and Ctrl-Zs alone
// after it do not. A cmd /u file is told as such first.
TEST(Parser, TextAfterANulEndsTheLoad) {
    const auto le = [](std::string_view text) { return utf16(text, true); };
    const auto be = [](std::string_view text) { return utf16(text, false); };
    const std::string more =
        " is followed by a NUL and more text; marlet reads no further than the NUL, so save the "
        "whole file again in one encoding (Windows PowerShell's >> adds UTF-16), then run "
        "again.\n";
    // The mark at the start also decides how the rest is read: after FF FE the rest is taken in
    // units, so 001A and 0000 are passed over and the / behind them ends the load.
    const struct {
        const char* what;
        std::string bytes;  // up to the first NUL
        // The first NUL itself is in neither string. In the row without a mark, "/", that NUL and
        // these six bytes together are /x+P in little-endian units.
        std::string after_nul;
        std::string failure;  // empty: decodes
        std::size_t line = 0;
    } cases[] = {
        {"NULs and Ctrl-Zs", "/x+P\n/l+a\n", std::string("\0\0\x1a\0", 4), ""},
        {"a line", "/x+P\n/l+a\n", "/l+b\n", "Line 2 of e" + more, 2},
        {"the rest of a line", "/x+P\n/l+a", std::string("\0b\n", 3), "Line 2 of e" + more, 2},
        {"a NUL first", "", "/x+P\n", "Line 1 of e" + more, 1},
        {"UTF-16 after the NUL of UTF-16", "\xFF\xFE" + le("/x+P\n"), le(std::string("\x1a\0/", 3)),
         "Line 1 of e" + more, 1},
        {"U+0000 and Ctrl-Z in UTF-16", "\xFE\xFF" + be("/x+P"), be(std::string("\0\x1a", 2)), ""},
        {"UTF-16 without a mark", "/", std::string("x\0+\0P\0", 6), unmarked_utf16, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = c.bytes;
        const auto failed = decode_edit_file(bytes, true, c.after_nul, "e", code_page{});
        if (c.failure.empty()) {
            EXPECT_FALSE(failed) << failed->message;
        } else {
            ASSERT_TRUE(failed);
            EXPECT_EQ(failed->message, c.failure);
            EXPECT_EQ(failed->line, c.line);
        }
    }
}

TEST(Parser, EmptyTextAndEmptyLinesGiveNothing) {
    EXPECT_EQ(parse("").edits.size(), 0u);
    EXPECT_EQ(parse("\n\n").edits.size(), 0u);
    // A blank line adds no member, unlike a lone /, which gives an edit with an empty name.
    const parsed p = parse("\n/x+P\n\n\n/l+a\n\n");
    ASSERT_FALSE(p.failed);
    EXPECT_EQ(p.edits[0].members.size(), 1u);
}

TEST(Parser, LinesOf254CharactersAreReadWholeAndLongerOnesRefused) {
    const std::string name = std::string(251, 'n');  // "/l+" and 251 characters: 254
    const std::string line254 = "/l+" + name;
    const std::string text = line254 + "\nnext";
    std::string_view taken;
    // next_line returns how far to move on, line break included: 254 characters and the break give
    // 255, and a last line without one gives its 4 characters. 0 means that the text is used up,
    // which keeps the end apart from an empty line, whose result is 1.
    EXPECT_EQ(next_line(text, 0, taken), 255u);
    EXPECT_EQ(taken, line254);
    EXPECT_EQ(next_line(text, 255, taken), 4u);
    EXPECT_EQ(taken, "next");
    EXPECT_EQ(next_line("next", 4, taken), 0u);
    EXPECT_EQ(next_line("\n", 0, taken), 1u);
    EXPECT_EQ(taken, "");

    // A 254-character line parses (and its long name is refused on its own merits).
    const parsed ok = parse("/x+P\n; " + std::string(252, 'c') + "\n/l+a\n");
    ASSERT_FALSE(ok.failed);
    // The line of c's stands below an /x line, so it counts as an edit that sets nothing, and /l+a
    // makes two. Its text is far longer than 32 characters and is still accepted, because the name
    // limit is not applied to a line without a known command.
    EXPECT_EQ(ok.edits[0].members.size(), 2u);
    const parsed too_long = parse("/x+P\n; " + std::string(253, 'c') + "\n/l+a\n");
    ASSERT_TRUE(too_long.failed);
    EXPECT_EQ(too_long.failed->message, "Line 2 of edits.txt is longer than 254 characters.\n");
    EXPECT_EQ(too_long.failed->status, 1);
}

TEST(Parser, LinesBeforeTheFirstStructureLine) {
    // Before the first /x line, a line with no known command is passed over and not kept for P,
    // whose member list stays empty.
    const parsed ignored = parse("; comment\n\n/\n/x+P\n");
    ASSERT_FALSE(ignored.failed);
    EXPECT_EQ(ignored.edits.size(), 1u);
    EXPECT_TRUE(ignored.edits[0].members.empty());

    const error_case cases[] = {
        {"; c\n/l+Size\n/x+P\n", "Line 2 of edits.txt comes before any /x line: /l+Size\n"},
        {"/ts:Text\n", "Line 1 of edits.txt comes before any /x line: /ts:Text\n"},
        {"/tm:a b\n", "Line 1 of edits.txt comes before any /x line: /tm:a b\n"},
        {"/l*Size\n", "Invalid parameter /l*Size.\n"},
        {"/t\n", "Missing : in /t.\n"},
    };
    for (const error_case& c : cases) {
        SCOPED_TRACE(c.text);
        const parsed p = parse(c.text);
        ASSERT_TRUE(p.failed);
        EXPECT_EQ(p.failed->message, c.message);
        EXPECT_EQ(p.failed->status, 1);
    }
}

TEST(Parser, TakesAnyNumberOfStructureAndMemberLines) {
    std::string text;
    for (int i = 0; i < 600; ++i)
        text += "/x+S" + std::to_string(i) + "\n";
    // Member lines go to the structure opened last, so S599 gets all 600 and the last of them is
    // m599.
    for (int i = 0; i < 600; ++i)
        text += "/l+m" + std::to_string(i) + "\n";
    const parsed p = parse(text);
    ASSERT_FALSE(p.failed) << p.failed->message;
    ASSERT_EQ(p.edits.size(), 600u);
    const auto& last = p.edits.back().members;
    ASSERT_EQ(last.size(), 600u);
    EXPECT_EQ(last.back().name, "m599");
}

// Each edit knows its line, and a caller that asks gets every malformed line: what comes after
// one is still parsed, and a malformed line adds nothing.
TEST(Parser, KeepsLineNumbersAndCanGoOnPastMalformedLines) {
    const std::string text = "# note\n/x+A\n/ts:About A\n/l*x\n/l+x\n# comment\n/x+" +
                             std::string(40, 'n') + "\n/c+lost\n/x-B\n/tmLabel\n/d-y\n";
    edit_table table;
    std::vector<malformed_line> every;
    const auto first = parse_edit_text(text, "e", table, &every);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->line, 4u);
    ASSERT_EQ(every.size(), 3u);
    EXPECT_EQ(every[0].failed.message, "Invalid parameter /l*x.\n");
    EXPECT_EQ(every[1].failed.line, 7u);  // the name too long: the line below it belongs to no edit
    EXPECT_EQ(every[2].failed.message, "Missing : in /tmLabel.\n");
    EXPECT_EQ(every[2].failed.line, 10u);
    ASSERT_EQ(table.structure_edits.size(), 2u);
    EXPECT_EQ(table.structure_edits[0].line, 2u);
    EXPECT_EQ(table.structure_edits[0].description_line, 3u);
    EXPECT_EQ(table.structure_edits[1].line, 9u);
    std::vector<std::uint32_t> lines;
    for (const member_edit& edit : table.member_edits)
        lines.push_back(edit.line);
    EXPECT_EQ(lines, (std::vector<std::uint32_t>{5, 6, 11}));

    // Without the list, parsing stops at the first.
    edit_table stopped;
    EXPECT_EQ(parse_edit_text(text, "e", stopped)->line, 4u);
    EXPECT_EQ(stopped.member_edits.size(), 0u);
}

// A line with its spans marked: {} around the name, [] around the other text (a structure name,
// a description, a length). An empty pair marks where an empty text stands.
using span = std::optional<std::pair<std::size_t, std::size_t>>;
struct marked_line {
    std::string line;
    // No value means that the line has no such text, which differs from a pair with equal ends:
    // that is an empty text with a known place.
    span name;
    span other;
};

marked_line unmark(std::string_view marked) {
    marked_line out;
    // Positions are counted in the line without its marks: /a[12]+{Name} becomes /a12+Name with
    // other from 2 to 4 and name from 5 to 9, the end being one past the last character. One begin
    // serves both kinds of mark, so pairs cannot be nested, and a line cannot hold braces or
    // brackets of its own.
    std::size_t begin = 0;
    for (const char c : marked) {
        if (c == '{' || c == '[') {
            begin = out.line.size();
        } else if (c == '}' || c == ']') {
            (c == '}' ? out.name : out.other) = std::pair{begin, out.line.size()};
        } else {
            out.line += c;
        }
    }
    return out;
}

// Each text of an accepted line stands where the line holds it, an empty one too: a member's
// name and other text, a structure's name, a structure's description.
TEST(Parser, TextsKnowWhereTheyStandInTheirLine) {
    // A text that is not marked must be absent from the edit: /o-{Origin} expects no structure
    // name and /a-{Name} no length.
    const char* lines[] = {
        "/l+{Size}",
        "=L-{Size}",
        "/l+{}",
        "/c+{Size}",
        "/d-{Size}",
        "/s+{Size}",
        "/e+{Size}",
        "/r-{Size}",
        "/o-{Origin}",
        "/o[Point]+{Origin}",
        "/O[ My Point]+{Origin+x}",
        "/a-{Name}",
        "/a-{5+Name}",
        "/y-{Name}",
        "/a[12]+{Name}",
        "/Y[40]+{Name}",
        "/a[ 7]+{Name}",
        "/a[\t7x]+{Name}",
        "/a[0]+{N}",
        "/a[ -3]+{N}",
        "/a[12]+{}",
        "/tm:{Origin} [Start point]",
        "/tm:{Origin}\t[Start point]",
        "/TM:{Origin} \t  [Start point  ]",
        "/tm:{Origin}[]",
        "/tm:{Origin} []",
        "/tm:{} [Origin x]",
        "/q+{Name}",
        ";No{te}",
        "/{}",
        "/5-{Size}",
        "/x+{Point}",
        "/X-{Point}",
        "/x {Box}",
        "/xN{ame}",
        "/x{}",
        "/x-{}",
        "/x+{}",
        "/ts:[A point]",
        "/TS:[ second ]",
        "/ts:[]",
    };
    // Offsets in the text, after the first line, "/x+P\n".
    const auto in_line = [](text_ref ref) -> span {
        // The first line takes 5 characters, so the name in /l+Size, at offset 8 of the text,
        // stands at 3 in its own line.
        return std::pair<std::size_t, std::size_t>{ref.offset - 5, ref.offset - 5 + ref.size};
    };
    for (const char* marked : lines) {
        SCOPED_TRACE(marked);
        const marked_line m = unmark(marked);
        edit_table table;
        ASSERT_FALSE(parse_edit_text("/x+P\n" + m.line + "\n", "e", table));
        span name;
        span other;
        // What the line added tells its kind: a second structure means an /x line, a member means
        // a member line, and neither means a /ts line, which describes P itself.
        if (table.structure_edits.size() == 2) {
            name = in_line(table.structure_edits[1].name);
        } else if (table.member_edits.size() == 1) {
            const member_edit& edit = table.member_edits[0];
            name = in_line(edit.text(name_text));
            // The lines here give at most one of these three texts, so a single variable is
            // enough. An empty text that is given, as in /tm:{Origin}[], lies past the first line
            // and so has an offset other than 0.
            for (const text_field field : {struct_name_text, description_text, length_text}) {
                // A field that the line does not give is empty at offset 0.
                if (edit.text(field).offset != 0) other = in_line(edit.text(field));
            }
        } else {
            other = in_line(table.structure_edits[0].description);
        }
        EXPECT_EQ(name, m.name);
        EXPECT_EQ(other, m.other);
    }
}

// A malformed line knows what is wrong with it and where: the span covers the sign, the length,
// the name or description that is at fault, an empty span stands where something is missing, and
// a line that is wrong as a whole spans the whole line.
TEST(Parser, MalformedLinesKnowTheirFaultAndWhereItIs) {
    const std::string d33(33, 'd');
    const std::string n33(33, 'n');
    // An empty span marks where the missing piece belongs: a length before the + in /a{}+Name, a
    // colon at the end in /ts{}. Where the + itself is missing, the span runs from the letter to
    // the end of the line, as over 12Name.
    const struct {
        std::string marked;  // {} around the span
        fault_kind kind;
    } cases[] = {
        {"/a{}+Name", fault_kind::no_length},
        {"/Y{}+Name", fault_kind::no_length},
        {"/a{X}+Name", fault_kind::no_length},
        {"/a{ x5}+Name", fault_kind::no_length},
        {"/a{ }+5+Name", fault_kind::no_length},  // the first + cuts the line
        {"/a{12Name}", fault_kind::invalid_parameter},
        {"/y{}", fault_kind::invalid_parameter},
        {"/o{Point}", fault_kind::invalid_parameter},
        {"/o{}+Origin", fault_kind::no_structure_name},
        {"/s{*}Name", fault_kind::invalid_parameter},
        {"/d{*}Name", fault_kind::invalid_parameter},
        {"/c{ }Name", fault_kind::invalid_parameter},
        {"/c{}", fault_kind::invalid_parameter},
        {"/l{*}Name", fault_kind::invalid_parameter},
        {"/E{*}Name", fault_kind::invalid_parameter},
        {"/r{*}Name", fault_kind::invalid_parameter},
        {"/tm{O}rigin x", fault_kind::missing_colon},
        {"/ts{}", fault_kind::missing_colon},
        {"/t{}", fault_kind::missing_colon},
        {"/t{x}:abc", fault_kind::invalid_parameter},
        {"/tm:Name {" + d33 + "}", fault_kind::description_too_long},
        {"/tm:Name \t{" + d33 + "}", fault_kind::description_too_long},
        {"/ts:{" + d33 + "}", fault_kind::description_too_long},
        {"/x-{" + n33 + "}", fault_kind::name_too_long},
        {"/l+{" + n33 + "}", fault_kind::name_too_long},
        {"/a5+{" + n33 + "}", fault_kind::name_too_long},
        {"/tm:{" + n33 + "} text", fault_kind::name_too_long},
        {"/o{" + n33 + "}+m", fault_kind::name_too_long},
        {"{; " + std::string(253, 'c') + "}", fault_kind::line_too_long},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marked);
        const marked_line m = unmark(c.marked);
        edit_table table;
        std::vector<malformed_line> every;
        // The list is passed because the kind and the span are read from its entries.
        ASSERT_TRUE(parse_edit_text("/x+P\n" + m.line + "\n", "e", table, &every));
        ASSERT_EQ(every.size(), 1u);
        EXPECT_EQ(every[0].failed.line, 2u);
        EXPECT_EQ(every[0].at.kind, c.kind);
        EXPECT_EQ(span(std::pair<std::size_t, std::size_t>{every[0].at.begin, every[0].at.end}),
                  m.name);
    }
    // These lines are well formed and wrong only by their place, so the span is the whole line.
    for (const std::string before_any : {"/l+Size", "/ts:Text", "/tm:a b"}) {
        SCOPED_TRACE(before_any);
        edit_table table;
        std::vector<malformed_line> every;
        ASSERT_TRUE(parse_edit_text("; note\n" + before_any + "\n", "e", table, &every));
        ASSERT_EQ(every.size(), 1u);
        EXPECT_EQ(every[0].at.kind, fault_kind::before_first_structure);
        EXPECT_EQ(every[0].at.begin, 0u);
        EXPECT_EQ(every[0].at.end, before_any.size());
    }

    // Decoding: the character that is not one byte, in characters of its decoded line; UTF-16
    // without a mark is its one character.
    std::string wide = "\xFF\xFE";
    for (const char c : std::string_view{"/x+P\r\n/tm:a \r"})
        wide += std::string{c} + '\0';
    wide += "\x3A\x01";
    fault at;
    ASSERT_TRUE(decode_edit_file(wide, false, "", "e", code_page{}, nullptr, &at));
    EXPECT_EQ(at.kind, fault_kind::not_single_byte);
    EXPECT_EQ(at.begin, 7u);  // the lone CR is a character of the line
    EXPECT_EQ(at.end, 8u);
    std::string unmarked = "/";
    ASSERT_TRUE(decode_edit_file(unmarked, true, "", "e", code_page{}, nullptr, &at));
    EXPECT_EQ(at.kind, fault_kind::utf16_without_mark);
    EXPECT_EQ(at.begin, 0u);
    EXPECT_EQ(at.end, 1u);
    // A character that the code page cannot hold, among those of its line that it holds; the
    // name of an encoding that marlet does not know.
    const auto western = code_page::named("cp1252");
    ASSERT_TRUE(western);
    std::string greek = "/x+P\n/tm:\xC3\xA9 \xCE\xA9";
    // The first accented letter takes two bytes in UTF-8 but counts as one character, so the omega
    // stands at 6; counted in bytes it would be at 7.
    ASSERT_TRUE(decode_edit_file(greek, false, "", "e", *western, nullptr, &at));
    EXPECT_EQ(at.kind, fault_kind::not_single_byte);
    EXPECT_EQ(at.begin, 6u);
    EXPECT_EQ(at.end, 7u);
    std::string klingon = "#:encoding  klingon \n/x+P\n";
    // "#:encoding" has 10 characters and two blanks follow, so the name runs from 12 to 19,
    // without the blank after it.
    ASSERT_TRUE(decode_edit_file(klingon, false, "", "e", *western, nullptr, &at));
    EXPECT_EQ(at.kind, fault_kind::unknown_encoding);
    EXPECT_EQ(at.begin, 12u);
    EXPECT_EQ(at.end, 19u);
}

}  // namespace
}  // namespace marlet
