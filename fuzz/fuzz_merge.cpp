// A structure file image and an edit text through the image check and the merge. The input is the
// edit text, a NUL, then the image. The image lives in a buffer of exactly its size, so any read
// or write outside it is caught; afterwards it must keep its length, and every byte no field group
// may write (the header, every name and member_count, the reserved bytes, everything after the
// last block) must be unchanged.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "edit_file/parser.h"
#include "structure_file/layout.h"
#include "structure_file/merge.h"

namespace {

void require(bool holds) {
    if (!holds) std::abort();
}

// Marks the bytes that field groups may write.
std::vector<bool> writable_bytes(std::size_t size, const marlet::image_check& check,
                                 marlet::const_image_bytes image) {
    std::vector<bool> writable(size, false);
    auto mark = [&](std::size_t from, std::size_t length) {
        std::fill_n(writable.begin() + static_cast<std::ptrdiff_t>(from), length, true);
    };
    namespace structure = marlet::structure_record_layout;
    namespace member = marlet::member_record_layout;
    for (const std::size_t block : check.blocks) {
        mark(block + structure::description, marlet::text_slot_size);
        mark(block + structure::structure_flag, 1);
        const auto members = static_cast<std::size_t>(marlet::block_member_count(image, block));
        for (std::size_t j = 0; j < members; ++j) {
            const std::size_t record = marlet::member_offset(block, j);
            mark(record + member::struct_name, marlet::text_slot_size);
            mark(record + member::description, marlet::text_slot_size);
            mark(record + member::display_format, 7);  // display_format to max_length
        }
    }
    return writable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (split == nullptr) return 0;
    std::string text = marlet::edit_text_from_bytes(
        {reinterpret_cast<const char*>(data), static_cast<std::size_t>(split - data)});
    marlet::edit_table table;
    if (marlet::parse_edit_text(std::move(text), "fuzz", table)) return 0;

    const std::size_t image_size = size - static_cast<std::size_t>(split + 1 - data);
    const std::unique_ptr<std::uint8_t[]> buffer{new std::uint8_t[image_size]};
    std::memcpy(buffer.get(), split + 1, image_size);
    const marlet::image_bytes image{buffer.get(), image_size};
    const marlet::image_check check = marlet::check_image(image);
    if (!check.problem.empty()) return 0;

    const std::vector<std::uint8_t> before(image.begin(), image.end());
    std::size_t groups = 0;
    marlet::changed_pages changed{image.size()};
    require(!marlet::apply_edits(image, check.blocks, table, changed, groups));
    require(image.size() == before.size());
    const std::vector<bool> writable = writable_bytes(image_size, check, before);
    for (std::size_t i = 0; i < image_size; ++i) {
        if (!writable[i]) require(image[i] == before[i]);
    }
    return 0;
}
