/*
 * Checks the merge mainly by comparing whole images: an image is built from a model and merged
 * with parsed edit text, then compared with one built from a copy of the model changed by hand.
 * Since whole images are compared, a write to a field that no edit named fails just as a missing
 * write does. Other tests compare the noted pages with a plain byte comparison, and the ranges
 * told ahead with the block offsets. The order is fixed: parse into a table, take the blocks from
 * check_image, size changed_pages to the image, then call apply_edits.
 */
#include "structure_file/merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "edit_file/parser.h"
#include "support/vrk_builder.h"

namespace marlet {
namespace {

// The slot after writing `text` over `old`: the text, its NUL, then what is left of the old one.
std::string over(const std::string& old, const std::string& text) {
    std::string slot = text + '\0';
    // Writing "First" over the 14 bytes of "Old point text" covers six bytes with its NUL, so "int
    // text" stays behind it. An old text no longer than the new one and its NUL leaves nothing to
    // append.
    if (old.size() > slot.size()) slot += old.substr(slot.size());
    return slot;
}

vrk::member member_named(const std::string& name) {
    vrk::member m;
    m.name = name;
    return m;
}

// Two blocks named Point (the first with two members named x), a Box with a kind-4 member and a
// member with an empty name, a block with an empty name and one without members.
vrk::file base_file() {
    // Label's long description and Size's filled struct_name, struct_ref and max_length are there
    // so that a write that touches too much, or clears a tail, shows up in the bytes.
    vrk::member label = member_named("Label");
    label.description = "An old, much longer description";
    vrk::member size = member_named("Size");
    size.struct_name = "OldStructName";
    size.member_kind = 4;
    size.struct_ref = 1;
    size.display_format = 2;
    size.max_length = 77;
    vrk::member color = member_named("Color");
    color.description = "Fill colour";
    color.display = 1;
    vrk::file f;
    f.typedef_count = 9;
    // The cases refer to these blocks and members by index, so a new one belongs at the end.
    // Several cases open Box with /x+ and expect no change of its flag, so they count on an unset
    // flag already being 1.
    f.structures = {
        {.name = "Point",
         .description = "Old point text",
         .flag = 0,
         .members = {member_named("x"), member_named("y"), label, member_named("x")}},
        {.name = "Box", .members = {size, color, member_named("")}},
        {.name = "Point", .flag = 0, .members = {member_named("y"), member_named("x")}},
        {.name = "", .members = {member_named(""), member_named("z")}},
        {.name = "Empty", .description = "Nothing inside", .flag = 1},
    };
    return vrk::noisy(f);
}

// The pages where two images differ, as the write-back would write them.
std::vector<byte_range> differing_pages(const std::vector<std::uint8_t>& original,
                                        const std::vector<std::uint8_t>& image) {
    std::vector<byte_range> differing;
    // The last page may be shorter than page_size, hence the min below. The original must be at
    // least as long as the image, since std::equal is given no end for it.
    for (std::size_t page = 0; page * changed_pages::page_size < image.size(); ++page) {
        const std::size_t from = page * changed_pages::page_size;
        const std::size_t to = std::min(image.size(), from + changed_pages::page_size);
        if (std::equal(image.begin() + static_cast<std::ptrdiff_t>(from),
                       image.begin() + static_cast<std::ptrdiff_t>(to),
                       original.begin() + static_cast<std::ptrdiff_t>(from))) {
            continue;
        }
        // A page that starts where the last range ends extends that range. If pages 0, 1 and 3
        // differ, the result is one range of two pages at offset 0 and one of a single page at
        // page 3.
        if (!differing.empty() && differing.back().offset + differing.back().length == from) {
            differing.back().length += to - from;
        } else {
            differing.push_back({from, to - from});
        }
    }
    return differing;
}

// One row of the table test: `expect` turns a fresh base_file() into the model that the merge of
// `edits` should produce, and `dots` is the count apply_edits should report for it.
struct merge_case {
    const char* what;
    std::string edits;
    std::function<void(vrk::file&)> expect;
    std::size_t dots;
};

// Merges without printing; the number of dots the merge would print.
std::size_t dots_of(image_bytes image, const std::vector<std::size_t>& blocks,
                    const edit_table& table) {
    // The image is passed by value, but callers compare their own vector afterwards and expect the
    // edits in it, so image_bytes has to refer to their bytes and not to a copy.
    std::size_t groups = 0;
    changed_pages changed{image.size()};
    EXPECT_FALSE(apply_edits(image, blocks, table, changed, groups));
    return groups;
}

// Parses `edits` and merges them into `image`, telling `ahead` as the run does; the pages the
// merge noted as changed.
changed_pages merged(std::vector<std::uint8_t>& image, const std::string& edits,
                     const write_ahead& ahead = {}) {
    edit_table table;
    EXPECT_FALSE(parse_edit_text(edits, "e", table));
    std::size_t groups = 0;
    changed_pages changed{image.size()};
    // The block list belongs to a temporary that lives until the end of this statement, which is
    // long enough for the whole call.
    EXPECT_FALSE(apply_edits(image, check_image(image).blocks, table, changed, groups, ahead));
    return changed;
}

vrk::member& member_of(vrk::file& f, std::size_t s, std::size_t m) {
    return f.structures[s].members[m];
}

TEST(Merge, WritesExactlyTheRequestedFields) {
    const merge_case cases[] = {
        {"an empty table changes nothing", "", [](vrk::file&) {}, 0},
        {"names that match nothing change nothing", "/x+Nope\n/l+x\n/x+Box\n/l+nope\n",
         [](vrk::file& f) { f.structures[1].flag = 1; }, 0},
        {"every block of the name, the first member of the name", "/x+Point\n/l+x\n",
         [](vrk::file& f) {
             // Both Points are edited. The first has x at 0 and again at 3, and only the one at 0
             // changes; the second has its x at 1. One matching line in two blocks makes two dots.
             f.structures[0].flag = 1;
             f.structures[2].flag = 1;
             member_of(f, 0, 0).linked = 1;
             member_of(f, 2, 1).linked = 1;
         },
         2},
        {"two structure edits of one name apply in order", "/x+Point\n/ts:First\n/x-Point\n/ts:\n",
         [](vrk::file& f) {
             // The empty /ts: leaves "First" in place, unlike an empty /tm:, which empties its
             // slot. The flag goes to 1 and back to 0, its old value, so it does not appear here.
             f.structures[0].description = over("Old point text", "First");
             f.structures[2].description = "First";
         },
         0},
        {"the later structure edit's description wins",
         "/x+Point\n/ts:First\n/x-Point\n/ts:Second\n",
         [](vrk::file& f) {
             // The tail comes from the old text whether or not "First" was written in between:
             // "Second" and its NUL cover seven bytes, one more than "First" and its NUL.
             f.structures[0].description = over("Old point text", "Second");
             f.structures[2].description = "Second";
         },
         0},
        {"later member edits win field by field", "/x+Box\n/l+Size\n/c+Size\n/l-Size\n",
         [](vrk::file& f) {
             // The last /l- undoes the /l+ while the /c+ between them stays. All three lines count
             // as dots, even the one that is overridden.
             f.structures[1].flag = 1;
             member_of(f, 1, 0).child = 1;
         },
         3},
        {"formats 1 and 4 leave max_length", "/x+Box\n/s+Size\n/a-Color\n",
         [](vrk::file& f) {
             // Size goes from format 2 to 4 and keeps its max_length of 77.
             member_of(f, 1, 0).display_format = 4;
             member_of(f, 1, 1).display_format = 1;
         },
         2},
        {"formats 2 and 3 write max_length", "/x+Box\n/y9+Size\n/a200+Color\n",
         [](vrk::file& f) {
             // Size already has format 2, so of its two values only max_length differs afterwards:
             // 77 becomes 9.
             member_of(f, 1, 0).max_length = 9;
             member_of(f, 1, 1).display_format = 3;
             member_of(f, 1, 1).max_length = 200;
         },
         2},
        {"kind 4 writes struct_ref and struct_name", "/x+Box\n/oPt+Color\n",
         [](vrk::file& f) {
             // Color had no struct_name, so "Pt" leaves no old tail and needs no over().
             member_of(f, 1, 1).member_kind = 4;
             member_of(f, 1, 1).struct_ref = 1;
             member_of(f, 1, 1).struct_name = "Pt";
         },
         1},
        {"other kinds leave struct_ref and struct_name", "/x+Box\n/e+Size\n/o-Color\n",
         [](vrk::file& f) { member_of(f, 1, 0).member_kind = 3; }, 2},
        {"a display line writes only display", "/x+Box\n/d-Color\n",
         [](vrk::file& f) { member_of(f, 1, 1).display = 0; }, 1},
        {"a description line writes only the description", "/x+Box\n/tm:Color Hue\n",
         [](vrk::file& f) { member_of(f, 1, 1).description = over("Fill colour", "Hue"); }, 1},
        {"a child line writes only child", "/x+Box\n/c+Color\n",
         [](vrk::file& f) { member_of(f, 1, 1).child = 1; }, 1},
        {"a shorter description leaves the old tail", "/x-Point\n/tm:Label Short\n",
         [](vrk::file& f) {
             // Only the first Point has a Label, so there is one dot although the name matches two
             // blocks.
             member_of(f, 0, 2).description = over("An old, much longer description", "Short");
         },
         1},
        {"an empty member description empties the slot", "/x-Point\n/tm:Label\n",
         [](vrk::file& f) {
             // Only the first byte changes, from 'A' to NUL; the other 30 bytes of the old text
             // stay.
             member_of(f, 0, 2).description = over("An old, much longer description", "");
         },
         1},
        {"an empty structure name matches no block", "/x\n/l+z\n/l+\n", [](vrk::file&) {}, 0},
        {"an empty member name finds the first empty member", "/x+Box\n/l+\n",
         [](vrk::file& f) {
             // An empty name is looked up like another name among members, and finds Box's third.
             // For structures it is not, as the case before this one shows with a block whose name
             // is empty.
             f.structures[1].flag = 1;
             member_of(f, 1, 2).linked = 1;
         },
         1},
        {"a block without members gets its description and flag",
         "/x-Empty\n/ts:Now described\n/l+x\n",
         [](vrk::file& f) {
             // "Now described" with its NUL takes 14 bytes, exactly the length of "Nothing
             // inside", so no tail is left. The /l+x finds no member and makes no dot.
             f.structures[4].flag = 0;
             f.structures[4].description = "Now described";
         },
         0},
        {"a line without a command letter changes nothing", "/x-Point\n; x\n/q+x\n",
         [](vrk::file&) {}, 0},
        {"one dot per group over all blocks", "/x+Point\n/a5+x\n/d-x\n/r+x\n/l+x\n/tm:x X\n/c+x\n",
         [](vrk::file& f) {
             // The pairs are the block and member index of the first x in each Point. Six member
             // lines that each match in two blocks make the 12 dots; the /x+ line makes none.
             for (auto [s, m] : {std::pair{0, 0}, std::pair{2, 1}}) {
                 f.structures[s].flag = 1;
                 vrk::member& x = member_of(f, s, m);
                 x.display_format = 3;
                 x.max_length = 5;
                 x.display = 0;
                 x.member_kind = 2;
                 x.linked = 1;
                 x.description = "X";
                 x.child = 1;
             }
         },
         12},
    };
    for (const merge_case& c : cases) {
        SCOPED_TRACE(c.what);
        edit_table table;
        ASSERT_FALSE(parse_edit_text(c.edits, "edits", table));
        vrk::file expected = base_file();
        c.expect(expected);
        // The model and the image come from separate calls of base_file(), so it has to give the
        // same content each time, or the comparison at the end would fail without a merge error.
        std::vector<std::uint8_t> image = vrk::build(base_file());
        const image_check check = check_image(image);
        ASSERT_EQ(check.problem, "");

        std::size_t groups = 0;
        changed_pages changed{image.size()};
        EXPECT_FALSE(apply_edits(image, check.blocks, table, changed, groups));
        EXPECT_EQ(groups, c.dots);
        // Comparing the whole image also covers the bytes around the edited fields, the untouched
        // blocks and the old tails.
        EXPECT_EQ(image, vrk::build(expected));
    }
}

// Both slots are filled with 33 letters and the edits name 32 of the same letter. The 33rd byte is
// a letter in the slot and a NUL in the name looked for, so a comparison that stopped after 32
// bytes would match wrongly.
TEST(Merge, SlotsWithoutNulCompareByTheir33Bytes) {
    vrk::file f{.structures = {{.name = std::string(33, 'N'),
                                .members = {member_named(std::string(33, 'm'))}}}};
    std::vector<std::uint8_t> image = vrk::build(f);
    const image_check check = check_image(image);
    edit_table table;
    ASSERT_FALSE(parse_edit_text(
        "/x-" + std::string(32, 'N') + "\n/l+" + std::string(32, 'm') + "\n", "e", table));
    EXPECT_EQ(dots_of(image, check.blocks, table), 0u);
    EXPECT_EQ(image, vrk::build(f));
}

// Each block of a name finds its own members, whether it is scanned or indexed, and whether or
// not it has the same members as the block before it.
TEST(Merge, EveryBlockFindsItsOwnFirstMemberOfEachName) {
    // Forty members, m0 to m19 twice over, so that each name has a second holder 20 places on
    // which must stay untouched.
    std::vector<vrk::member> large;
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 20; ++i) {
            std::string name = "m";  // not "m" + ...: GCC 12 warns of it falsely (-Wrestrict)
            name += std::to_string(i);
            large.push_back(member_named(name));
        }
    }
    vrk::file f{.structures = {
                    {.name = "Same", .members = {member_named("a"), member_named("b")}},
                    {.name = "Same", .members = {member_named("b"), member_named("a")}},
                    {.name = "Same", .members = {member_named("b"), member_named("a")}},
                    {.name = "Same", .members = {member_named("a")}},
                    {.name = "Same", .members = large},
                    {.name = "Same", .members = large},
                    {.name = "Same"},
                }};
    // The result is kept in f because the expected image is built from a copy of it, so both start
    // from the same content.
    f = vrk::noisy(f);
    std::vector<std::uint8_t> image = vrk::build(f);
    edit_table table;
    ASSERT_FALSE(parse_edit_text("/x+Same\n/l+a\n/c+b\n/d-m5\n/d-m19\n/l+nothing\n", "e", table));
    // One term for each block that has a match: a and b in the first three, a alone in the fourth,
    // m5 and m19 in both large ones. The block without members adds nothing, nor does "nothing".
    EXPECT_EQ(dots_of(image, check_image(image).blocks, table), 2u + 2 + 2 + 1 + 2 + 2);
    vrk::file expected = f;
    // In these blocks no name occurs twice, so members can be picked by name. The large blocks
    // below need indices, as a loop by name would also change the second holders at 25 and 39.
    for (std::size_t s : {0, 1, 2, 3}) {
        for (vrk::member& m : expected.structures[s].members) {
            if (m.name == "a") m.linked = 1;
            if (m.name == "b") m.child = 1;
        }
    }
    for (std::size_t s : {4, 5}) {
        expected.structures[s].members[5].display = 0;
        expected.structures[s].members[19].display = 0;
    }
    EXPECT_EQ(image, vrk::build(expected));
}

// Names alike in their length and in their first and last eight bytes, or alike in all but one
// byte, each find their own member; a twin the block lacks finds none.
TEST(Merge, NearlyAlikeNamesFindTheirOwnMember) {
    const std::string x15(15, 'x');
    const std::vector<std::string> names = {
        "member_0",
        "member_1",
        "member_",
        "member_00",
        "member_10",
        "member_01",
        // 16 bytes, whole in the first and last eight; then 17 and 18, alike but in the middle
        "head____tail____",
        "head____tail___X",
        "head____Xtail____",
        "head____Atail____",
        "head____Btail____",
        "head____ABtail____",
        "head____BAtail____",
        // 32 bytes: a slot without its NUL
        x15 + "xx" + x15,
        x15 + "xy" + x15,
        "y" + x15 + "x" + x15,
        x15 + "yx" + x15,
    };
    // Each of these is edited with /c+ in every round. A lookup that took one for its near twin
    // would set a child bit and add a dot.
    const std::vector<std::string> absent = {"member_2", "member_000", "head____Ctail____",
                                             x15 + "yy" + x15};
    // In a block of these names alone, and in one ten times as wide.
    for (const std::size_t copies : {1, 10}) {
        vrk::structure block{.name = "B"};
        for (std::size_t c = 0; c < copies; ++c) {
            // The first round adds the plain names, so names[i] is member i of the block. Later
            // rounds put '#' and a number in front, which keeps them from equalling a name under
            // test, and cut the result to 32 bytes. Ten rounds of the 17 names give 170 members.
            for (const std::string& name : names)
                block.members.push_back(
                    member_named(c == 0 ? name : ("#" + std::to_string(c) + name).substr(0, 32)));
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& name = names[i];
            SCOPED_TRACE(name + " among " + std::to_string(block.members.size()));
            const vrk::file f{.structures = {block}};
            std::vector<std::uint8_t> image = vrk::build(f);
            edit_table table;
            std::string edits = "/x+B\n/l+" + name + "\n";
            for (const std::string& other : absent)
                edits += "/c+" + other + "\n";
            ASSERT_FALSE(parse_edit_text(edits, "e", table));
            // Only the /l+ line may match; the /c+ lines for the absent names must add nothing.
            EXPECT_EQ(dots_of(image, check_image(image).blocks, table), 1u);
            vrk::file expected = f;
            expected.structures[0].flag = 1;
            expected.structures[0].members[i].linked = 1;
            EXPECT_EQ(image, vrk::build(expected));
        }
    }
}

// The pages noted as changed are exactly those in which a byte now differs: a value written over
// itself changes nothing, and a run of changed pages is one range.
TEST(Merge, NotesThePagesWhoseBytesItChanged) {
    std::vector<vrk::member> members;
    for (int i = 0; i < 100; ++i) {
        std::string name = "m";
        name += std::to_string(i);
        members.push_back(member_named(name));
    }
    vrk::file f{.structures = {{.name = "Wide", .members = members}}};
    // With m99 already linked, /l+m99 writes a value over itself in one case and /l-m99 makes a
    // real change in another.
    f.structures[0].members[99].linked = 1;
    const std::vector<std::uint8_t> original = vrk::build(f);
    const struct {
        const char* what;
        std::string edits;
    } cases[] = {
        {"values already there", "/x+Wide\n/l+m99\n/l-m0\n/d+m50\n"},
        {"a byte at each end", "/x+Wide\n/l+m0\n/l-m99\n"},
        {"neighbouring members", "/x+Wide\n/tm:m30 Text\n/tm:m31 Text\n/tm:m32 Text\n"},
        {"a text equal to the old one", "/x-Wide\n/tm:m7\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image = original;
        const changed_pages changed = merged(image, c.edits);
        const std::vector<byte_range> differing = differing_pages(original, image);
        // Equal range lists mean that no page is noted without a differing byte and none with one
        // is missed, and that neighbouring pages are joined in the same way.
        EXPECT_EQ(changed.ranges(), differing);
        EXPECT_EQ(changed.empty(), differing.empty());
    }
}

// The merge says ahead which blocks it may write, those of the names the table edits, adjacent
// ones as one range, in file order; every byte it changes lies in one of them.
TEST(Merge, SaysAheadWhichBlocksItMayWrite) {
    const vrk::file f = base_file();
    const std::vector<std::uint8_t> original = vrk::build(f);
    const std::vector<std::size_t> blocks = check_image(original).blocks;
    // A block reaches to the start of the next one, and the last to the end of the image. This
    // needs the offsets in file order.
    const auto block_end = [&](std::size_t i) {
        return i + 1 < blocks.size() ? blocks[i + 1] : original.size();
    };
    // Box lies between the two Points. Editing Point alone therefore gives two ranges, while
    // editing Box as well joins all three blocks into one, told once although Box is named twice.
    const struct {
        const char* what;
        std::string edits;
        std::vector<byte_range> told;
    } cases[] = {
        {"both Points, apart",
         "/x+Point\n/l+x\n",
         {{blocks[0], block_end(0) - blocks[0]}, {blocks[2], block_end(2) - blocks[2]}}},
        {"a name twice, and its neighbour",
         "/x+Box\n/l+Size\n/x-Point\n/x+Box\n",
         {{blocks[0], block_end(2) - blocks[0]}}},
        {"a name the file lacks", "/x+Nothing\n/l+x\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> image = original;
        std::vector<byte_range> told;
        merged(image, c.edits, [&](std::size_t offset, std::size_t length) {
            // The lambda sees the same vector that the merge writes, so this fails if a range is
            // told after the first write, even when the range itself is right.
            EXPECT_EQ(image, original);  // before any write
            told.push_back({offset, length});
        });
        EXPECT_EQ(told, c.told);
        for (std::size_t at = 0; at < image.size(); ++at) {
            if (image[at] == original[at]) continue;
            // Ranges are half open: the byte at offset + length is already outside.
            EXPECT_TRUE(std::any_of(told.begin(), told.end(), [&](const byte_range& r) {
                return at >= r.offset && at < r.offset + r.length;
            })) << at;
        }
    }
}

// A text's NUL is a changed byte too: where it falls on the next page, that page is written, and
// a description emptied to nothing changes its NUL alone.
TEST(Merge, NotesTheNulOfEveryTextItWrites) {
    // The eleven blocks without members only push S forward, so that the description of its last
    // member starts two bytes before a page ends.
    vrk::file f;
    for (int i = 0; i < 11; ++i)
        f.structures.push_back({.name = "E" + std::to_string(i)});
    vrk::structure wide{.name = "S"};
    for (int j = 0; j < 22; ++j)
        wide.members.push_back(member_named("m" + std::to_string(j)));
    // The old text matters: its third byte is 'd', so the NUL after "ab" is a real change on the
    // next page, and its first is 'O', so emptying the text changes one byte.
    wide.members[21].description = "Old description";
    f.structures.push_back(wide);
    f.structures.push_back({.name = "After", .members = {member_named("n")}});
    const std::size_t slot = vrk::member_offset(f, 11, 21) + 66;
    // The test has a point only at this position: "ab" fills the last two bytes of the page and
    // its NUL opens the next. If the layout or page size changes, the counts of blocks and members
    // above have to be chosen anew.
    ASSERT_EQ(slot, changed_pages::page_size - 2);
    const std::vector<std::uint8_t> original = vrk::build(f);
    for (const std::string edits : {"/x+S\n/tm:m21 ab\n", "/x+S\n/tm:m21\n"}) {
        SCOPED_TRACE(edits);
        std::vector<std::uint8_t> image = original;
        const changed_pages changed = merged(image, edits);
        // Without this, a merge that wrote nothing would pass, since both range lists would be
        // empty.
        EXPECT_NE(image, original);
        EXPECT_EQ(changed.ranges(), differing_pages(original, image));
    }
}

}  // namespace
}  // namespace marlet
