#pragma once

// What the merge changed in an image, page by page: the parts the write-back must write.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlet {

struct byte_range {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    bool operator==(const byte_range&) const = default;
};

class changed_pages {
public:
    static constexpr std::size_t page_size = 4096;

    explicit changed_pages(std::size_t image_size)
        : image_size_{image_size}, changed_((image_size + page_size - 1) / page_size, false) {}

    void note(std::size_t offset, std::size_t length) {
        if (length == 0) return;
        for (std::size_t page = offset / page_size; page <= (offset + length - 1) / page_size;
             ++page)
            changed_[page] = true;
        any_ = true;
    }

    bool empty() const { return !any_; }

    // The changed pages as byte ranges in ascending order, adjacent pages in one range, the last
    // page cut at the image's end.
    std::vector<byte_range> ranges() const {
        std::vector<byte_range> ranges;
        for (std::size_t page = 0; page < changed_.size(); ++page) {
            if (!changed_[page]) continue;
            const std::uint64_t offset = page * page_size;
            const std::uint64_t length = std::min<std::uint64_t>(page_size, image_size_ - offset);
            if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
                ranges.back().length += length;
            } else {
                ranges.push_back({offset, length});
            }
        }
        return ranges;
    }

private:
    std::size_t image_size_;
    std::vector<bool> changed_;
    bool any_ = false;
};

}  // namespace marlet
