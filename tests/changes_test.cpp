// The pages a merge changed, and the originals of those pages.

#include "structure_file/changes.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using marlet::byte_range;
using marlet::changed_pages;
using marlet::page_originals;

constexpr std::size_t page = changed_pages::page_size;

TEST(ChangedPages, NotesWholePagesAndJoinsNeighbours) {
    const struct {
        const char* what;
        std::size_t size;
        std::vector<byte_range> noted;  // offset and length of each change
        std::vector<byte_range> ranges;
    } cases[] = {
        {"nothing", 3 * page, {}, {}},
        {"nothing of no length", 3 * page, {{page, 0}}, {}},
        {"one byte", 3 * page, {{page + 5, 1}}, {{page, page}}},
        {"across a page's end", 3 * page, {{page - 1, 2}}, {{0, 2 * page}}},
        {"two apart", 3 * page, {{0, 1}, {2 * page, 1}}, {{0, page}, {2 * page, page}}},
        {"the last page, cut at the end", 2 * page + 10, {{2 * page + 3, 1}}, {{2 * page, 10}}},
        {"noted twice", 2 * page, {{4, 1}, {8, 1}}, {{0, page}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        changed_pages changed{c.size};
        for (const byte_range& r : c.noted)
            changed.note(r.offset, r.length);
        EXPECT_EQ(changed.ranges(), c.ranges);
        EXPECT_EQ(changed.empty(), c.ranges.empty());
        for (const byte_range& r : c.ranges) {
            EXPECT_TRUE(changed.any_in(r.offset + r.length - 1, 1));
        }
    }
    changed_pages changed{3 * page};
    changed.note(page, 1);
    EXPECT_FALSE(changed.any_in(0, page));
    EXPECT_TRUE(changed.any_in(page - 1, 2));
    EXPECT_FALSE(changed.any_in(page, 0));
}

// Each page is kept as it was before its first change, and put back only where it was kept.
TEST(PageOriginals, PutBackThePagesAsTheyWereBeforeTheirFirstChange) {
    std::vector<std::uint8_t> image(3 * page + 100);
    std::iota(image.begin(), image.end(), std::uint8_t{0});
    const std::vector<std::uint8_t> before = image;
    page_originals originals{image};
    changed_pages changed{image.size(), &originals};
    for (const std::size_t at : {std::size_t{10}, 3 * page + 50, std::size_t{20}}) {
        changed.note(at, 1);
        image[at] = 0xEE;  // changed after it was noted; a second change keeps the first original
    }
    // Any stretch of the changed image, restored, is the image before.
    for (const auto& [offset, length] : std::vector<std::pair<std::size_t, std::size_t>>{
             {0, image.size()}, {5, 10}, {page - 3, page + 6}, {3 * page + 40, 60}, {page, page}}) {
        SCOPED_TRACE(offset);
        std::vector<std::uint8_t> stretch(
            image.begin() + static_cast<std::ptrdiff_t>(offset),
            image.begin() + static_cast<std::ptrdiff_t>(offset + length));
        originals.restore(stretch, offset);
        EXPECT_TRUE(std::equal(stretch.begin(), stretch.end(),
                               before.begin() + static_cast<std::ptrdiff_t>(offset)));
    }
    // An unchanged page is left as the stretch holds it.
    std::vector<std::uint8_t> untouched(page, 0x55);
    originals.restore(untouched, page);
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(page, 0x55));
}

}  // namespace
