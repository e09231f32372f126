// "Did you mean": the nearest name, best first by kind of slip, and none where two tie.

#include "check/suggest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Checks name suggestion from the outside in: first which known name is picked for a mistyped one,
// then the edit distance with its limit, then the folding of case. The tables give each situation
// a row, so a new rule or exception is added as data. The expected results treat a better kind of
// match as final: a tie there gives no suggestion, even if a single worse candidate remains.
TEST(Suggest, TheNearestNameByKindOfSlip) {
    const struct {
        const char* what;
        std::string wanted;
        std::vector<std::string_view> known;
        std::optional<std::string_view> nearest;
    } cases[] = {
        {"another case first", "rectangle", {"Rectangl", "RECTANGLE"}, "RECTANGLE"},
        {"the blanks at the end, before a distance", "Size  ", {"Sizes", "Size"}, "Size"},
        {"a letter left out", "Rectangl", {"Rectangle", "Circle"}, "Rectangle"},
        {"a letter too many", "Pointt", {"Point"}, "Point"},
        {"a letter changed", "Polygan", {"Polygon"}, "Polygon"},
        {"a transposition counts 2", "Rectangel", {"Rectangle"}, "Rectangle"},
        {"1 before 2", "Colr", {"Colors", "Color"}, "Color"},
        {"three apart is too far", "Cirxyz", {"Circle"}, std::nullopt},
        {"a tie gives none", "Bax", {"Box", "Bay"}, std::nullopt},
        {"a tie gives none, not a name further off", "Bax", {"Box", "Bay", "Baxyz"}, std::nullopt},
        {"a tie two apart gives none", "Ab", {"Abcd", "Abxy"}, std::nullopt},
        {"a tie at a worse level does not matter", "Bx", {"Box", "Bxyz", "Bzzz"}, "Box"},
        {"of names in another case, the first",
         "rectangle",
         {"RECTANGLE", "Rectangle"},
         "RECTANGLE"},
        {"a name held twice is one candidate", "Bax", {"Box", "Box"}, "Box"},
        {"a name held twice still ties with another", "Bax", {"Box", "Bay", "Box"}, std::nullopt},
        {"a name held twice two apart", "Ab", {"Abcd", "Abcd"}, "Abcd"},
        {"bytes beyond ASCII compare as bytes",
         "Gr\xc3\xb6\xc3\x9f"
         "e",
         {"Gr\xc3\xbc\xc3\x9f"
          "e"},
         "Gr\xc3\xbc\xc3\x9f"
         "e"},
        {"nothing known", "Point", {}, std::nullopt},
        {"the empty name is never suggested", "x", {""}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An expected nullopt means that no name may be suggested at all. Otherwise the texts are
        // compared, not where they are stored.
        EXPECT_EQ(marlet::nearest_name(c.wanted, c.known), c.nearest);
    }
}

TEST(Suggest, TheDistanceStopsPastItsLimit) {
    EXPECT_EQ(marlet::edit_distance("kitten", "sitting", 5), 3u);
    // The true distance is 3 as above, but here the answer only needs to be one more than the
    // limit, 2 + 1, to say "too far".
    EXPECT_EQ(marlet::edit_distance("kitten", "sitting", 2), 3u);
    // The empty side takes three insertions, which is again past the limit.
    EXPECT_EQ(marlet::edit_distance("", "abc", 2), 3u);
    // Swapped neighbours count as two edits, not one, and a distance equal to the limit is still
    // exact.
    EXPECT_EQ(marlet::edit_distance("ab", "ba", 2), 2u);
    // A limit of 0 still has to recognize equal texts.
    EXPECT_EQ(marlet::edit_distance("same", "same", 0), 0u);
}

// The one folding of names Windows takes as one: ASCII letters alone, so that bytes 0x20 apart
// that are not letters ('@' and '`', '[' and '{') and bytes beyond ASCII stay apart.
TEST(Suggest, OnlyASCIILettersFoldTogether) {
    // '^' and '~' are 0x5e and 0x7e, and the last bytes of the two accented letters are 0x96 and
    // 0xb6: all 0x20 apart like 'A' and 'a', so folding by that bit alone would wrongly join them.
    const struct {
        std::string a;
        std::string b;
        bool same;
    } cases[] = {
        {"Rectangle", "rECTANGLE", true},
        {"a.VRK", "A.vrk", true},
        {"@", "`", false},
        {"[x]", "{x}", false},
        {"^", "~", false},
        {"\xc3\x96", "\xc3\xb6", false},
        {"Box", "Boxes", false},
        {"", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(marlet::same_but_case(c.a, c.b), c.same);
        // Comparing two folded names must give the same answer as the direct comparison, so that
        // code using either one agrees on which names are the same.
        EXPECT_EQ(marlet::folded(c.a) == marlet::folded(c.b), c.same);
    }
}

}  // namespace
