// marlet-check's core, in memory: each finding's kind, severity, and the span of its line that it
// is about.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "check/check.h"
#include "support/vrk_builder.h"

namespace marlet {
namespace {

struct checked {
    std::vector<check_finding> findings;
    check_result result;
};

// Point (x, y), Size (width), and two structures named Pair, only one of which has `b`.
checked check(std::string edits, bool ended_at_nul = false,
              std::optional<failure> refusal = std::nullopt, std::string_view after_nul = "") {
    vrk::file f;
    f.structures = {{.name = "Point", .members = {{.name = "x"}, {.name = "y"}}},
                    {.name = "Size", .members = {{.name = "width"}}},
                    {.name = "Pair", .members = {{.name = "a"}, {.name = "b"}}},
                    {.name = "Pair", .members = {{.name = "a"}}}};
    const std::vector<std::uint8_t> image = vrk::build(f);
    const image_check blocks = check_image(image);
    checked out;
    out.result = check_edit_file(
        "e", std::move(edits), ended_at_nul, after_nul, code_page{}, image, blocks, false,
        [&](const check_finding& found) { out.findings.push_back(found); },
        [&](const edit_table&, std::vector<difference>&) { return refusal; });
    return out;
}

constexpr auto error = finding_severity::error;
constexpr auto warning = finding_severity::warning;
constexpr auto information = finding_severity::information;

// Every command form, malformed or taken with a finding: the span is marked with {} in the line,
// an empty pair where something is missing.
TEST(Findings, EachSpansExactlyWhatItIsAbout) {
    const std::string n33(33, 'n');
    const std::string d33(33, 'd');
    const struct {
        std::string before;  // the lines before the one of the finding
        std::string marked;  // that line, its LF added
        finding_kind kind;
        finding_severity severity;
    } cases[] = {
        // Malformed lines.
        {"/x+Point\n", "/a{}+x", finding_kind::no_length, error},
        {"/x+Point\n", "/y{abc}+x", finding_kind::no_length, error},
        {"/x+Point\n", "/a{12x}", finding_kind::invalid_parameter, error},
        {"/x+Point\n", "/o{}+x", finding_kind::no_structure_name, error},
        {"/x+Point\n", "/o{Size}", finding_kind::invalid_parameter, error},
        {"/x+Point\n", "/l{*}x", finding_kind::invalid_parameter, error},
        {"/x+Point\n", "/c{}", finding_kind::invalid_parameter, error},
        {"/x+Point\n", "/tm{x}", finding_kind::missing_colon, error},
        {"/x+Point\n", "/t{q}:x", finding_kind::invalid_parameter, error},
        {"/x+Point\n", "/tm:x {" + d33 + "}", finding_kind::description_too_long, error},
        {"/x+Point\n", "/ts:{" + d33 + "}", finding_kind::description_too_long, error},
        {"", "/x+{" + n33 + "}", finding_kind::name_too_long, error},
        {"/x+Point\n", "/oPoint+{" + n33 + "}", finding_kind::name_too_long, error},
        {"/x+Point\n", "/o{" + n33 + "}+x", finding_kind::name_too_long, error},
        {"; note\n", "{/l+x}", finding_kind::before_first_structure, error},
        {"/x+Point\n", "{; " + std::string(253, 'c') + "}", finding_kind::line_too_long, error},
        // Values taken without a word.
        {"/x+Point\n", "/a{300}+x", finding_kind::length_out_of_range, warning},
        {"/x+Point\n", "/Y{ 0}+y", finding_kind::length_out_of_range, warning},
        {"/x+Point\n", "/a-{1+x}", finding_kind::length_not_taken, warning},
        {"/x+Point\n", "/tm:y\t{Fill  }", finding_kind::trailing_blank, warning},
        {"/x+Point\n", "/ts:{Late }", finding_kind::trailing_blank, warning},
        {"/x+Point\n", "/l+{x }", finding_kind::trailing_blank, warning},
        {"", "/x+{Point }", finding_kind::trailing_blank, warning},
        {"", "{#}x+Point", finding_kind::no_slash, warning},
        {"/x+Point\n", "{ \t}/l+x", finding_kind::indented_command, warning},
        {"/x+Point\n", "/{q}+x", finding_kind::no_command_letter, warning},
        // Names that match nothing, in part, or again.
        {"", "/x+{Pointt}", finding_kind::unknown_structure, warning},
        {"", "/x{}", finding_kind::unknown_structure, warning},
        {"", "/x-{}", finding_kind::unknown_structure, warning},
        {"", "/xP{oint}", finding_kind::unknown_structure, warning},
        {"/x+Point\n", "/l+{X}", finding_kind::unknown_member, warning},
        {"/x+Point\n", "/tm:{z} Text", finding_kind::unknown_member, warning},
        {"/x+Point\n", "/oSize+{widht}", finding_kind::unknown_member, warning},
        {"/x+Point\n", "/a12+{}", finding_kind::unknown_member, warning},
        {"/x+Pair\n", "/l+{b}", finding_kind::member_in_some, warning},
        {"/x+Point\n/l+x\n", "/L-{x}", finding_kind::set_again, warning},
        {"/x+Point\n", "/o{Pont}+x", finding_kind::referred_structure_missing, information},
        {"/x+Point\n", "/O{ Size}+x", finding_kind::referred_structure_missing, information},
        // Bytes read otherwise: the whole line, without its CR.
        {"/x+Point\r\n", "{/l+x\x1a}\r", finding_kind::ctrl_z_in_text, warning},
        {"/x+Point\r\n", "/l+{nothing}\r", finding_kind::unknown_member, warning},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before + c.marked);
        std::string line;
        std::size_t begin = 0;
        std::size_t end = 0;
        for (const char ch : c.marked) {
            if (ch == '{') {
                begin = line.size();
            } else if (ch == '}') {
                end = line.size();
            } else {
                line += ch;
            }
        }
        const std::size_t number = 1 + std::count(c.before.begin(), c.before.end(), '\n');
        const checked got = check(c.before + line + "\n");
        std::vector<check_finding> of_kind;
        for (const check_finding& f : got.findings) {
            if (f.line == number && f.kind == c.kind) of_kind.push_back(f);
        }
        ASSERT_EQ(of_kind.size(), 1u);
        EXPECT_EQ(of_kind[0].column, begin + 1);
        EXPECT_EQ(of_kind[0].end_column, end + 1);
        EXPECT_EQ(of_kind[0].severity, c.severity);
    }
}

// A malformed line's message is marlet's own, without the place the finding gives already, then
// what the line needs: the form of its command, or the limit and how far it went past it.
TEST(Findings, MalformedLinesSayWhatTheyNeed) {
    const std::string d33(33, 'd');
    const std::string long_line = "; " + std::string(260, 'c');
    const struct {
        std::string edits;  // the last line is the malformed one
        std::string message;
        bool ended_at_nul = false;
    } cases[] = {
        {"/x+Point\n/l*Size", "Invalid parameter /l*Size.: the sign must be + or -"},
        {"/x+Point\n/c", "Invalid parameter: /c: the sign must be + or -"},
        {"/x+Point\n/A12x", "Invalid parameter: /A12x: write /aN+NAME, with N from 1 to 255"},
        {"/x+Point\n/y+x", "Maximum length not specified: write /yN+NAME, with N from 1 to 255"},
        {"/x+Point\n/aabc+x", "Maximum length not specified: write /aN+NAME, with N from 1 to 255"},
        {"/x+Point\n/oSize", "Invalid parameter: /oSize: write /oSTRUCTURE+NAME"},
        {"/x+Point\n/o+x",
         "Structure name not specified: write /oSTRUCTURE+NAME, with the structure that the member "
         "refers to"},
        {"/x+Point\n/tmx", "Missing : in /tmx.: write /tm:NAME TEXT"},
        {"/x+Point\n/tSx", "Missing : in /tSx.: write /ts:TEXT"},
        {"/x+Point\n/tq:x", "Invalid parameter /tq:x.: write /ts:TEXT or /tm:NAME TEXT"},
        {"/x+Point\n/tm:x " + d33,
         "Parameter too long " + d33 + ".: at most 32 characters (33 given)"},
        {"/x+" + std::string(40, 'n'), "Name longer than 32 characters: " + std::string(40, 'n') +
                                           ": at most 32 characters (40 given)"},
        {"; note\n/l+x",
         "comes before any /x line: /l+x: put the /x line of its structure above it"},
        {"/x+Point\n" + long_line,
         "is longer than 254 characters.: at most 254 characters (262 given)"},
        {std::string("\xFF\xFE/\0x\0+\0\xAC\x20", 10), "holds a character that code page " +
                                                           code_page::named("ISO-8859-1")->name() +
                                                           " cannot hold."},
        {"/",
         "the file looks like UTF-16 text without a byte-order mark, which marlet cannot read; "
         "save it as ANSI, UTF-8 or Unicode, then run again.",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edits);
        const checked got = check(c.edits, c.ended_at_nul);
        ASSERT_FALSE(got.findings.empty());
        EXPECT_EQ(got.findings.back().severity, error);
        EXPECT_EQ(got.findings.back().message, c.message);
    }
}

// A NUL spans the line it ends; a refusal of the run stands on line 1, all of it.
TEST(Findings, WholeLinesAndTheRefusal) {
    checked got = check("/x+Point\n/l+y", true);
    ASSERT_EQ(got.findings.size(), 1u);
    EXPECT_EQ(got.findings[0].kind, finding_kind::nul_ends_text);
    EXPECT_EQ(got.findings[0].line, 2u);
    EXPECT_EQ(got.findings[0].column, 1u);
    EXPECT_EQ(got.findings[0].end_column, 5u);
    // Text after the NUL makes the line before it malformed, all of it.
    got = check("/x+Point\n/l+y\r\n", true, std::nullopt, "/l+x");
    ASSERT_EQ(got.findings.size(), 1u);
    EXPECT_EQ(got.findings[0].kind, finding_kind::text_after_nul);
    EXPECT_EQ(got.findings[0].severity, error);
    EXPECT_EQ(got.findings[0].line, 2u);
    EXPECT_EQ(got.findings[0].column, 1u);
    EXPECT_EQ(got.findings[0].end_column, 5u);

    got = check("/x+Point\r\n/l+y\n", false, failure{"Could not create backup file\n", 1});
    ASSERT_EQ(got.findings.size(), 1u);
    const check_finding& refused = got.findings[0];
    EXPECT_EQ(refused.kind, finding_kind::refused);
    EXPECT_TRUE(refused.refused);
    EXPECT_EQ(refused.severity, error);
    EXPECT_EQ(refused.line, 1u);
    EXPECT_EQ(refused.column, 1u);
    EXPECT_EQ(refused.end_column, 9u);
}

// A setting made again knows every earlier line that made it, the first first; a structure that
// the file lacks is information, which neither counts as a finding nor changes the status.
TEST(Findings, EarlierLinesAndInformation) {
    checked got = check("/x+Point\n/l+x\n/l-x\n/d+y\n/x+Point\n/L+x\n/oSize+x\n");
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> again;
    for (const check_finding& f : got.findings) {
        if (f.kind == finding_kind::set_again) again.emplace_back(f.line, f.earlier_lines);
    }
    EXPECT_EQ(again, (std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{{3, {2}},
                                                                                    {6, {2, 3}}}));

    got = check("/x+Point\n/oPont+x\n/oQqqq+y\n");
    ASSERT_EQ(got.findings.size(), 2u);
    EXPECT_EQ(got.findings[0].message, "no structure is named \"Pont\"; did you mean \"Point\"?");
    EXPECT_EQ(got.findings[0].suggestion, "Point");
    EXPECT_EQ(got.findings[1].message, "no structure is named \"Qqqq\"");
    EXPECT_EQ(got.findings[1].suggestion, std::nullopt);
    EXPECT_EQ(got.result.findings, 0u);
    EXPECT_EQ(got.result.status, 0);
}

// Each kind has its own code.
TEST(Findings, CodesAreDistinct) {
    std::set<std::string_view> codes;
    const auto last = static_cast<int>(finding_kind::referred_structure_missing);
    for (int k = 0; k <= last; ++k) {
        const std::string_view code = check_code(static_cast<finding_kind>(k));
        EXPECT_NE(code, "unknown");
        EXPECT_TRUE(codes.insert(code).second) << code;
    }
}

}  // namespace
}  // namespace marlet
