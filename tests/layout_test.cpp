/*
 * Checks the low-level reading and writing of structure files, from single words and text slots up
 * to the walk over a whole image. Images come from the test builder, which lays out the bytes by
 * itself, so the offsets in the layout header are tested against a second description of the
 * format. The early tests work on small hand-made buffers and compare the bytes around a write as
 * well as the value. The last one runs check_image over sound and damaged images and compares the
 * block offsets or the exact message.
 */
#include "structure_file/layout.h"

#include <gtest/gtest.h>

#include "support/vrk_builder.h"

namespace marlet {
namespace {

TEST(Layout, ReadsAndWritesLittleEndianSignedWords) {
    std::vector<std::uint8_t> bytes = {0x78, 0x56, 0x34, 0x12, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(read_i32(bytes, 0), 0x12345678);
    EXPECT_EQ(read_i32(bytes, 4), -1);
    // Offset 2 lies across both words, so this also shows that no alignment is needed. -2 is FE FF
    // FF FF with the low byte first, and the bytes at 0 and 1 stay as they were.
    write_i32(bytes, 2, -2);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x78, 0x56, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    // Stored low byte first, as 00 1A 0D 0A, which the checks on bytes 4 and 7 confirm at either
    // end.
    write_i32(bytes, 4, 0x0A0D1A00);
    EXPECT_EQ(read_i32(bytes, 4), 0x0A0D1A00);
    EXPECT_EQ(bytes[4], 0x00);
    EXPECT_EQ(bytes[7], 0x0A);
}

TEST(Layout, TextSlotEndsAtNulOrAfter33Bytes) {
    std::vector<std::uint8_t> slot(33, 'a');
    EXPECT_EQ(read_text(slot, 0), std::string(33, 'a'));
    slot[5] = 0;
    EXPECT_EQ(read_text(slot, 0), "aaaaa");
    slot[0] = 0;
    EXPECT_EQ(read_text(slot, 0), "");
}

TEST(Layout, WritingATextLeavesTheSlotAfterItsNul) {
    // The text and its NUL take bytes 2 to 4 of the 40, so the 35 from byte 5 on must still be x.
    std::vector<std::uint8_t> image(40, 'x');
    write_text(image, 2, "Hi");
    EXPECT_EQ(std::string(image.begin(), image.end()),
              "xxHi" + std::string(1, '\0') + std::string(35, 'x'));
    // The longest text that leaves room for a NUL: 32 characters and the NUL fill the 33-byte slot
    // from 2 to 34, and byte 35 belongs to whatever follows.
    write_text(image, 2, std::string(32, 'L'));
    EXPECT_EQ(image[34], 0);
    EXPECT_EQ(image[35], 'x');
    EXPECT_EQ(read_text(image, 2), std::string(32, 'L'));
}

// The named offsets read back every field the builder writes from the format's own description.
TEST(Layout, NamedOffsetsMatchTheFileFormat) {
    vrk::file f;
    f.typedef_count = 7;
    // The values differ from the builder's defaults where those are known to be set, as with
    // display, which is 1 unless given. A wrong offset is then less likely to meet the expected
    // value by chance.
    vrk::member m{.name = "Size",
                  .struct_name = "Extent",
                  .description = "How big",
                  .display_format = 3,
                  .linked = 1,
                  .child = 1,
                  .member_kind = 4,
                  .struct_ref = 1,
                  .display = 0,
                  .max_length = 200};
    f.structures = {
        {.name = "Box", .description = "A box", .flag = 0, .members = {vrk::member{}, m}}};
    const auto image = vrk::build(f);
    EXPECT_EQ(read_file_header(image).structure_count, 1);
    EXPECT_EQ(read_file_header(image).typedef_count, 7);
    const std::size_t block = 56;
    EXPECT_EQ(read_text(image, block + structure_record_layout::name), "Box");
    EXPECT_EQ(read_text(image, block + structure_record_layout::description), "A box");
    EXPECT_EQ(block_member_count(image, block), 2);
    EXPECT_EQ(image[block + structure_record_layout::structure_flag], 0);
    // The second member is used so that the step between records counts too: 56 + 100 + 132 = 288.
    const std::size_t record = member_offset(block, 1);
    EXPECT_EQ(record, vrk::member_offset(f, 0, 1));
    namespace member = member_record_layout;
    EXPECT_EQ(read_text(image, record + member::name), "Size");
    EXPECT_EQ(read_text(image, record + member::struct_name), "Extent");
    EXPECT_EQ(read_text(image, record + member::description), "How big");
    EXPECT_EQ(image[record + member::display_format], 3);
    EXPECT_EQ(image[record + member::linked], 1);
    EXPECT_EQ(image[record + member::child], 1);
    EXPECT_EQ(image[record + member::member_kind], 4);
    EXPECT_EQ(image[record + member::struct_ref], 1);
    EXPECT_EQ(image[record + member::display], 0);
    EXPECT_EQ(image[record + member::max_length], 200);
}

// The members are all defaults, as only their number matters here: the block takes 100 + 132 *
// count bytes.
vrk::structure with_members(const std::string& name, std::size_t count) {
    return {.name = name, .members = std::vector<vrk::member>(count)};
}

// An empty problem marks a sound image; only then are blocks and end compared.
struct check_case {
    const char* what;
    std::vector<std::uint8_t> image;
    std::vector<std::size_t> blocks;
    std::string problem;
    std::size_t end = 0;  // where the blocks end, for a sound image
};

// Drops bytes from the end; drop must not exceed the size, or the subtraction would wrap round.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, std::size_t drop) {
    bytes.resize(bytes.size() - drop);
    return bytes;
}

TEST(Layout, CheckWalksTheBlocksAndRefusesWhatBreaksTheFormat) {
    const vrk::file three{
        .structures = {with_members("A", 2), with_members("B", 0), with_members("C", 1)}};
    // member_count overrides the number that the builder would take from the list, so a record can
    // claim members that are not there. B starts at 56 + 100 = 156, the offset in the expected
    // message.
    const vrk::file negative{
        .structures = {with_members("A", 0), {.name = "B", .member_count = -1}}};
    // 2147483647 members of 132 bytes come to 283,467,841,404 bytes, more than 32 bits can hold,
    // so a size wrapped to 32 bits could hide that the block runs past the end.
    const vrk::file huge_members{.structures = {{.name = "A", .member_count = 2147483647}}};
    // The three-structure image serves several cases. A takes 364 bytes from 56, B 100 from 420
    // and C 232 from 520, so the blocks end at 752. A count of zero or less means no blocks, and
    // whatever follows the header is trailing data.
    const check_case cases[] = {
        {"header only", vrk::build({}), {}, "", 56},
        {"blocks one after another",
         vrk::build(three),
         {56, 56 + 100 + 264, 56 + 100 + 264 + 100},
         "",
         56 + 100 + 264 + 100 + 100 + 132},
        {"trailing bytes are the rest", vrk::build(vrk::noisy(three)), {56, 420, 520}, "", 752},
        {"zero structures, rest of file",
         vrk::build({.structure_count = 0, .trailing = "xyz"}),
         {},
         "",
         56},
        {"negative structure count",
         vrk::build({.structure_count = -5, .trailing = "x"}),
         {},
         "",
         56},
        {"empty file", {}, {}, "it is 0 bytes long, shorter than the 56-byte header"},
        {"55 bytes",
         cut(vrk::build({}), 1),
         {},
         "it is 55 bytes long, shorter than the 56-byte header"},
        {"last block one byte short",
         cut(vrk::build(three), 1),
         {},
         "structure 3 of 3 (offset 520) runs past the end of the file"},
        {"record itself cut",
         cut(vrk::build(three), 132),
         {},
         "structure 3 of 3 (offset 520) runs past the end of the file"},
        {"negative member count",
         vrk::build(negative),
         {},
         "structure 2 of 2 (offset 156) has a negative member count, -1"},
        {"member count 2147483647",
         vrk::build(huge_members),
         {},
         "structure 1 of 1 (offset 56) runs past the end of the file"},
        {"structure count 2147483647",
         vrk::build({.structure_count = 2147483647, .structures = {with_members("A", 0)}}),
         {},
         "structure 2 of 2147483647 (offset 156) runs past the end of the file"},
    };
    for (const check_case& c : cases) {
        SCOPED_TRACE(c.what);
        const image_check check = check_image(c.image);
        EXPECT_EQ(check.problem, c.problem);
        if (c.problem.empty()) {
            EXPECT_EQ(check.blocks, c.blocks);
            EXPECT_EQ(check.end, c.end);
        }
    }
}

}  // namespace
}  // namespace marlet
