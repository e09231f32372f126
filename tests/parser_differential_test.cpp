// The parser against the previous one on generated edit files: the same table, the same failure
// and, going on past malformed lines, the same findings with their spans.

#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "edit_file/parser.h"
#include "support/previous_parser.h"

namespace marlet {
namespace {

// Generated files, each of a few dozen lines; MARLET_DIFFERENTIAL_FILES asks for another count.
std::size_t file_count() {
    // The value is read as a decimal number; text that does not start with one counts as 0, and
    // then no file is generated.
    if (const char* count = std::getenv("MARLET_DIFFERENTIAL_FILES"))
        return std::strtoul(count, nullptr, 10);
    return 3000;
}

// Builds edit files that are mostly well formed, with faults mixed in at set odds. Every choice
// draws from the one engine, so an added or removed draw changes all that follows it, and the
// files of a run depend on the seed and on how many were made before.
class edit_file_generator {
public:
    explicit edit_file_generator(std::uint64_t seed) : random_{seed} {}

    std::string file() {
        std::string text;
        // Most files open a structure first; the rest show the lines before one.
        if (chance(4)) text += "/x+S\n";
        const std::size_t lines = pick(60);
        for (std::size_t i = 0; i < lines; ++i) {
            text += line();
            // Lines are joined by newlines, but the last one gets its own only half the time, so
            // that files ending in the middle of a line are covered too.
            if (i + 1 < lines || chance(2)) text += '\n';
        }
        return text;
    }

private:
    // `below` must not be 0, as it is the divisor. The result runs from 0 to below - 1.
    std::size_t pick(std::size_t below) { return random_() % below; }
    // True in all but one of `one_in` draws: chance(4) holds three times in four, chance(2) half
    // the time.
    bool chance(std::size_t one_in) { return pick(one_in) != 0; }

    char any_of(std::string_view choices) { return choices[pick(choices.size())]; }

    // A name or description: mostly short, now and then at a slot's length or the line's, of
    // letters and the characters that the rules look at.
    std::string text_part() {
        std::size_t length = pick(12);
        // Gives one less than max_text_length, the limit itself or one more. The next line may
        // replace this with a length close to the line limit, where the few characters in front
        // decide whether the line exceeds it.
        if (pick(8) == 0) length = max_text_length - 1 + pick(3);
        if (pick(20) == 0) length = max_line_length - 4 + pick(4);
        std::string part;
        for (std::size_t i = 0; i < length; ++i) {
            // Four in five characters are small letters. The 16 is the number of characters in the
            // literal and has to change with it.
            part += chance(5) ? static_cast<char>('a' + pick(26))
                              : any_of(std::string_view{"+- \t:/xX0123\r\xe9\x01\x7f", 16});
        }
        return part;
    }

    // Half of the draws give '+'; the rest are split evenly between '-', no sign and a character
    // that is neither.
    std::string sign() {
        switch (pick(6)) {
            case 0:
                return "-";
            case 1:
                return "";
            case 2:
                return std::string{any_of("*x:0 ")};
            default:
                return "+";
        }
    }

    std::string length_part() {
        // Covers both sides of 255, signs, leading blanks and zeros, trailing letters, no digits,
        // and a number too large for 32 bits.
        static const char* const lengths[] = {
            "12", "1", "255", "256", "0",    "-3", " 7", "\t+9", "abc", "", "99999999999999999",
            "+",  "-", " ",   "12a", "00012"};
        return lengths[pick(std::size(lengths))];
    }

    std::string line() {
        switch (pick(20)) {
            case 0:
                return "";
            case 1: {
                // An over-long line, or one at the limit.
                std::string longer(max_line_length - 1 + pick(4), 'n');
                longer[1] = any_of("lxt");
                return longer;
            }
            case 2:
                return std::string{any_of("/#a ")};
            default:
                break;
        }
        std::string made{pick(8) == 0 ? any_of("#;a+ \xe9") : '/'};
        // Letters in both cases, with a few characters after them that the switch leaves to its
        // default branch.
        const char selector = any_of("aAcCdDeElLoOrRsStTxXyYbz1 #\xe9");
        made += selector;
        switch (lower(selector)) {
            case 'a':
            case 'y':
                // Two in three carry a length; the '+' after it is missing once in six, so the
                // text then follows the length directly.
                if (chance(3)) return made + length_part() + (chance(6) ? "+" : "") + text_part();
                return made + sign() + text_part();
            case 'o':
                if (chance(3)) return made + text_part() + (chance(6) ? "+" : "") + text_part();
                return made + sign() + text_part();
            case 't': {
                made += any_of("sSmMq");
                if (chance(6)) made += ':';
                made += text_part();
                // One to three blanks or tabs, all of one kind, divide name and text; in the other
                // half the two parts run together.
                if (chance(2)) made += std::string(pick(3) + 1, any_of(" \t"));
                return made + text_part();
            }
            default:
                return made + sign() + text_part();
        }
    }

    std::mt19937_64 random_;
};

void expect_same_failure(const failure& got, const failure& want, const std::string& text) {
    EXPECT_EQ(got.message, want.message) << text;
    EXPECT_EQ(got.status, want.status) << text;
    EXPECT_EQ(got.line, want.line) << text;
    EXPECT_EQ(got.where, want.where) << text;
    // Stops this helper before the loop could index past the shorter list.
    ASSERT_EQ(got.quoted.size(), want.quoted.size()) << text;
    for (std::size_t i = 0; i < got.quoted.size(); ++i) {
        EXPECT_EQ(got.quoted[i].offset, want.quoted[i].offset) << text;
        EXPECT_EQ(got.quoted[i].length, want.quoted[i].length) << text;
        EXPECT_EQ(got.quoted[i].from_file, want.quoted[i].from_file) << text;
    }
}

void expect_same_parse(const std::string& text, bool every) {
    edit_table got_table;
    edit_table want_table;
    std::vector<malformed_line> got_lines;
    std::vector<malformed_line> want_lines;
    // Passing a list makes the parser go on past malformed lines and collect them; with a null
    // pointer it has nowhere to put them.
    const auto got = parse_edit_text(text, "edits", got_table, every ? &got_lines : nullptr);
    const auto want =
        previous::parse_edit_text(text, "edits", want_table, every ? &want_lines : nullptr);
    // Has to come before the dereference below, which needs both to hold a failure.
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) expect_same_failure(*got, *want, text);
    EXPECT_EQ(got_table.text, want_table.text);
    // The tables are compared after a failure as well, so what a failed parse leaves in them must
    // also agree.
    EXPECT_EQ(got_table.structure_edits, want_table.structure_edits) << text;
    EXPECT_EQ(got_table.member_edits, want_table.member_edits) << text;
    ASSERT_EQ(got_lines.size(), want_lines.size()) << text;
    for (std::size_t i = 0; i < got_lines.size(); ++i) {
        expect_same_failure(got_lines[i].failed, want_lines[i].failed, text);
        EXPECT_EQ(got_lines[i].at.kind, want_lines[i].at.kind) << text;
        EXPECT_EQ(got_lines[i].at.begin, want_lines[i].at.begin) << text;
        EXPECT_EQ(got_lines[i].at.end, want_lines[i].at.end) << text;
    }
}

TEST(ParserDifferential, GivesWhatThePreviousParserGaveOnGeneratedFiles) {
    edit_file_generator generate{20261231};
    const std::size_t files = file_count();
    // Ends at the first file with a difference, so the output shows that file alone and not
    // thousands after it.
    for (std::size_t i = 0; i < files && !testing::Test::HasFailure(); ++i) {
        const std::string text = generate.file();
        expect_same_parse(text, false);
        expect_same_parse(text, true);
    }
}

}  // namespace
}  // namespace marlet
