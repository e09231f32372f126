#pragma once

// What the merge changed in an image, page by page: the parts the write-back must write.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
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

    // Keeps a copy of each page of `image` as it was before its first change, so that what a
    // merge in place changed can be told without a copy of the whole image.
    static changed_pages keeping_originals(std::span<const std::uint8_t> image) {
        changed_pages pages{image.size()};
        pages.image_ = image;
        pages.slot_of_.assign(pages.changed_.size(), 0);
        return pages;
    }

    // Called before the bytes change.
    void note(std::size_t offset, std::size_t length) {
        if (length == 0) return;
        for (std::size_t page = offset / page_size; page <= (offset + length - 1) / page_size;
             ++page) {
            if (!changed_[page] && !slot_of_.empty()) keep(page);
            changed_[page] = true;
        }
        any_ = true;
    }

    bool empty() const { return !any_; }

    // Whether a byte of [offset, offset + length) lies on a changed page.
    bool any_in(std::size_t offset, std::size_t length) const {
        if (length == 0) return false;
        for (std::size_t page = offset / page_size; page <= (offset + length - 1) / page_size;
             ++page) {
            if (changed_[page]) return true;
        }
        return false;
    }

    // Puts back into `bytes`, which hold the image's bytes from `offset` on, the kept originals
    // of the changed pages they cover.
    void restore(std::span<std::uint8_t> bytes, std::size_t offset) const {
        if (bytes.empty()) return;
        const std::size_t end = offset + bytes.size();
        for (std::size_t page = offset / page_size; page <= (end - 1) / page_size; ++page) {
            if (!changed_[page]) continue;
            const std::size_t from = std::max(offset, page * page_size);
            const std::size_t to = std::min(end, (page + 1) * page_size);
            const std::uint8_t* kept = originals_.data() + (slot_of_[page] - 1) * page_size;
            std::copy(kept + (from - page * page_size), kept + (to - page * page_size),
                      bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
        }
    }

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
    void keep(std::size_t page) {
        const std::size_t from = page * page_size;
        const std::size_t to = std::min(image_.size(), from + page_size);
        originals_.resize(originals_.size() + page_size);
        std::copy(image_.begin() + static_cast<std::ptrdiff_t>(from),
                  image_.begin() + static_cast<std::ptrdiff_t>(to),
                  originals_.end() - static_cast<std::ptrdiff_t>(page_size));
        slot_of_[page] = static_cast<std::uint32_t>(originals_.size() / page_size);
    }

    std::size_t image_size_;
    std::vector<bool> changed_;
    bool any_ = false;
    // With originals kept: the image, the kept pages one after another, and for each page its
    // place among them counted from 1 (0 when not kept).
    std::span<const std::uint8_t> image_;
    std::vector<std::uint8_t> originals_;
    std::vector<std::uint32_t> slot_of_;
};

}  // namespace marlet
