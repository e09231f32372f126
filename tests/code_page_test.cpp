// The code page: UTF-8 read and checked, text turned into a code page's bytes and back, a
// character it lacks never replaced by a look-alike, a byte it leaves undefined told.

#include "code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using marlet::code_page;

// Checks UTF-8 scanning and code page conversion with tables of input and expected output. The
// first two tests take the scanning functions alone; the next two get a page from code_page::named
// and convert with it, from_utf8 stopping at a character the page lacks and to_utf8 handing
// undefined bytes to a callback. A default-constructed code_page stands for no code page.
// Positions are byte offsets into the input.
TEST(CodePage, Utf8IsReadACharacterAtATime) {
    const struct {
        const char* what;
        std::string text;
        // The start of the broken sequence, not the byte that breaks it: C3 B6 ends at 2, so the
        // cut-short E2 82 after it gives 2, and E2 82 z gives 0 though z stands at 2.
        std::size_t invalid_at;  // npos when valid
    } cases[] = {
        {"ASCII", "/x+Point", std::string::npos},
        {"two, three and four bytes", "\xC3\xB6\xE2\x82\xAC\xF0\x9F\x98\x80", std::string::npos},
        {"the largest character", "a\xF4\x8F\xBF\xBF", std::string::npos},
        {"a stray continuation byte", "ab\x80", 2},
        {"an overlong form", "\xC0\xAF", 0},
        {"an overlong three-byte form", "x\xE0\x80\xAF", 1},
        {"a surrogate", "\xED\xA0\x80", 0},
        {"above U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"cut short by the end", "\xC3\xB6\xE2\x82", 2},
        {"a continuation byte missing", "\xE2\x82z", 0},
        {"Latin-1", "caf\xE9", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marlet::first_invalid_utf8(c.text), c.invalid_at);
    }
    // Each character read back is the one written.
    std::string written;
    // One character of each encoded length, then the largest: 1 + 2 + 3 + 4 + 4 = 14 bytes.
    for (const char32_t character : {U'a', U'\u00F6', U'\u20AC', U'\U0001F600', U'\U0010FFFF'})
        marlet::append_utf8(written, character);
    std::size_t at = 0;
    for (const char32_t character : {U'a', U'\u00F6', U'\u20AC', U'\U0001F600', U'\U0010FFFF'})
        EXPECT_EQ(marlet::next_utf8(written, at), character);
    // next_utf8 moves the offset past what it read, so ending at 14 shows no byte left over.
    EXPECT_EQ(at, written.size());
}

// The word-wide scan finds a byte above 0x7F wherever it stands in or after a word.
TEST(CodePage, TheScanForNonAsciiFindsEveryPosition) {
    for (std::size_t length : {0, 1, 31, 32, 33, 100}) {
        const std::string ascii(length, 'a');
        // Text without such a byte gives its length, not npos; the empty text gives 0.
        EXPECT_EQ(marlet::first_non_ascii(ascii), length);
        for (std::size_t at = 0; at < length; ++at) {
            std::string text = ascii;
            text[at] = '\xA0';
            text += '\xFF';
            // Steps of 7 start the scan at uneven places in a word. No start goes past `at`, where
            // the answer would be the closing 0xFF, and the result counts from the start of the
            // text, not from `from`.
            for (std::size_t from = 0; from <= at; from += 7)
                EXPECT_EQ(marlet::first_non_ascii(text, from), at) << length << " " << from;
        }
    }
}

TEST(CodePage, Utf8BecomesTheCodePagesBytesWithoutLookAlikes) {
    const struct {
        const char* what;
        const char* page;
        // A literal is split after an escape where the next letter is a hex digit, as before the e
        // of "Gr\xC3\xB6\xC3\x9F" "e"; C++ would otherwise read the e into the escape.
        std::string utf8;
        std::string bytes;      // what comes before the character it cannot hold, if any
        // An offset into the UTF-8, not into the bytes written: under cp932, E6 97 A5 is three
        // bytes read and two written, so the euro after it gives 3.
        std::size_t unheld_at;  // npos when it holds every one
    } cases[] = {
        {"Western", "cp1252",
         "Gr\xC3\xB6\xC3\x9F"
         "e in \xE2\x82\xAC",
         "Gr\xF6\xDF"
         "e in \x80",
         std::string::npos},
        {"Cyrillic", "cp1251", "\xD0\x9F\xD1\x80\xD0\xB8", "\xCF\xF0\xE8", std::string::npos},
        {"ISO-8859-15's euro", "iso-8859-15", "\xE2\x82\xAC", "\xA4", std::string::npos},
        {"a Greek letter under 1252", "cp1252", "/ts:\xCE\xA9mega", "/ts:", 4},
        {"a letter 1252 could only fit by a look-alike", "cp1252", "x\xC4\x81", "x", 1},
        {"an emoji", "cp1252", "ab\xF0\x9F\x98\x80", "ab", 2},
        {"two bytes a character", "cp932", "\xE6\x97\xA5\xE6\x9C\xAC/", "\x93\xFA\x96\x7B/",
         std::string::npos},
        {"a half-width character, one byte", "cp932", "\xEF\xBD\xB1", "\xB1", std::string::npos},
        {"the euro under 932", "cp932", "\xE6\x97\xA5\xE2\x82\xAC", "\x93\xFA", 3},
        {"UTF-8 stays as it is", "utf-8",
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         "Gr\xC3\xB6\xC3\x9F"
         "e",
         std::string::npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto page = code_page::named(c.page);
        ASSERT_TRUE(page);
        // Not empty, so the comparison shows that the conversion appends, even where it stops
        // early.
        std::string out = "<";
        EXPECT_EQ(page->from_utf8(c.utf8, out), c.unheld_at);
        EXPECT_EQ(out, "<" + c.bytes);
    }
    std::string out;
    EXPECT_EQ(code_page{}.from_utf8("caf\xC3\xA9", out), std::string::npos);
    EXPECT_EQ(out, "caf\xC3\xA9");
}

TEST(CodePage, TheCodePagesBytesBecomeUtf8AndUndefinedBytesAreTold) {
    const auto escaped = [](std::string& out, unsigned char byte) {
        static constexpr char digits[] = "0123456789abcdef";
        out += {'\\', 'u', '0', '0', digits[byte >> 4], digits[byte & 15]};
    };
    const struct {
        const char* what;
        const char* page;  // none: no code page
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {"Western", "cp1252",
         "Gr\xF6\xDF"
         "e \x80",
         "Gr\xC3\xB6\xC3\x9F"
         "e \xE2\x82\xAC"},
        {"Cyrillic", "cp1251", "\xCF\xF0", "\xD0\x9F\xD1\x80"},
        {"two bytes a character", "cp932",
         "\x93\xFA"
         "A\xB1",
         "\xE6\x97\xA5"
         "A\xEF\xBD\xB1"},
        {"a lead byte without its second", "cp932", "x\x93", "x\\u0093"},
        {"a lead byte before a byte that ends no character", "cp932", "\x93 /", "\\u0093 /"},
        {"UTF-8's own bytes, and what is not UTF-8", "utf-8", "\xC3\xB6\xE9", "\xC3\xB6\\u00e9"},
        {"no code page: every byte above 0x7F", nullptr, "a\xE9\x80", "a\\u00e9\\u0080"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto page = c.page ? code_page::named(c.page) : code_page{};
        ASSERT_TRUE(page);
        std::string out;
        // A lead byte that the next byte cannot complete is told alone, and that next byte is
        // kept: 93 20 2F gives the escape, then the blank and the slash.
        page->to_utf8(c.bytes, out, escaped);
        EXPECT_EQ(out, c.utf8);
    }
}

TEST(CodePage, OnlyNamesOfCodePagesThatKeepAsciiAreKnown) {
    // UTF-16 is refused because it writes an ASCII letter in two bytes.
    for (const char* unknown : {"", "no-such-code-page", "UTF-16", "UTF-16LE"}) {
        SCOPED_TRACE(unknown);
        EXPECT_FALSE(code_page::named(unknown));
    }
    const auto utf8 = code_page::named("UTF-8");
    ASSERT_TRUE(utf8);
    EXPECT_TRUE(utf8->is_utf8() && utf8->keeps_utf8() && !utf8->byte_for_byte());
    EXPECT_TRUE(code_page{}.byte_for_byte() && code_page{}.keeps_utf8());
    const auto western = code_page::named("cp1252");
    ASSERT_TRUE(western);
    EXPECT_FALSE(western->keeps_utf8());
    EXPECT_TRUE(marlet::same_code_page(*western, *code_page::named("CP1252")));
    EXPECT_FALSE(marlet::same_code_page(*western, *code_page::named("cp1251")));
    EXPECT_FALSE(marlet::same_code_page(*western, code_page{}));
#ifdef _WIN32
    // On Windows the name comes back as the number alone, without the cp it was asked for by.
    EXPECT_EQ(western->name(), "1252");
#else
    EXPECT_EQ(western->name(), "cp1252");
#endif
}

}  // namespace
