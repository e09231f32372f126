#pragma once

// What the merge changed in an image, page by page: the parts the write-back must write.

#include <algorithm>
#include <bit>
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

// Copies of the pages of an image as they were before their first change, so that what a merge
// in place changed can be told without a copy of the whole image.
class page_originals {
public:
    static constexpr std::size_t page_size = 4096;

    explicit page_originals(std::span<const std::uint8_t> image)
        : image_{image}, slot_of_((image.size() + page_size - 1) / page_size, 0) {}

    // Keeps `page` as it is now; called once for each page, before its bytes first change.
    void keep(std::size_t page) {
        const std::size_t from = page * page_size;
        const std::size_t to = std::min(image_.size(), from + page_size);
        originals_.resize(originals_.size() + page_size);
        std::copy(image_.begin() + static_cast<std::ptrdiff_t>(from),
                  image_.begin() + static_cast<std::ptrdiff_t>(to),
                  originals_.end() - static_cast<std::ptrdiff_t>(page_size));
        slot_of_[page] = static_cast<std::uint32_t>(originals_.size() / page_size);
    }

    // Puts back into `bytes`, which hold the image's bytes from `offset` on, the originals of
    // the kept pages they cover.
    void restore(std::span<std::uint8_t> bytes, std::size_t offset) const {
        if (bytes.empty()) return;
        const std::size_t end = offset + bytes.size();
        for (std::size_t page = offset / page_size; page <= (end - 1) / page_size; ++page) {
            if (slot_of_[page] == 0) continue;
            const std::size_t from = std::max(offset, page * page_size);
            const std::size_t to = std::min(end, (page + 1) * page_size);
            const std::uint8_t* kept = originals_.data() + (slot_of_[page] - 1) * page_size;
            std::copy(kept + (from - page * page_size), kept + (to - page * page_size),
                      bytes.begin() + static_cast<std::ptrdiff_t>(from - offset));
        }
    }

private:
    std::span<const std::uint8_t> image_;
    std::vector<std::uint8_t> originals_;  // the kept pages, one after another
    std::vector<std::uint32_t> slot_of_;   // each page's place among them, from 1; 0: not kept
};

// The pages of an image that a merge changed: the parts the write-back must write. One bit a
// page, 64 to a word, so that finding the few changed pages of a large file skips the rest a word
// at a time.
class changed_pages {
public:
    static constexpr std::size_t page_size = page_originals::page_size;

    // With `originals`, each page is kept there before its first change.
    explicit changed_pages(std::size_t image_size, page_originals* originals = nullptr)
        : image_size_{image_size},
          changed_(((image_size + page_size - 1) / page_size + 63) / 64, 0),
          originals_{originals} {}

    // Called before the bytes change.
    void note(std::size_t offset, std::size_t length) {
        if (length == 0) return;
        for (std::size_t page = offset / page_size; page <= (offset + length - 1) / page_size;
             ++page) {
            if (!changed(page)) {
                if (originals_ != nullptr) originals_->keep(page);
                changed_[page / 64] |= std::uint64_t{1} << (page % 64);
            }
        }
        any_ = true;
    }

    bool empty() const { return !any_; }

    // Whether a byte of [offset, offset + length) lies on a changed page.
    bool any_in(std::size_t offset, std::size_t length) const {
        if (length == 0) return false;
        for (std::size_t page = offset / page_size; page <= (offset + length - 1) / page_size;
             ++page) {
            if (changed(page)) return true;
        }
        return false;
    }

    // The changed pages as byte ranges in ascending order, adjacent pages in one range, the last
    // page cut at the image's end.
    std::vector<byte_range> ranges() const {
        std::vector<byte_range> ranges;
        for (std::size_t word = 0; word < changed_.size(); ++word) {
            for (std::uint64_t bits = changed_[word]; bits != 0; bits &= bits - 1) {
                const std::size_t page =
                    word * 64 + static_cast<std::size_t>(std::countr_zero(bits));
                const std::uint64_t offset = page * page_size;
                const std::uint64_t length =
                    std::min<std::uint64_t>(page_size, image_size_ - offset);
                if (!ranges.empty() && ranges.back().offset + ranges.back().length == offset) {
                    ranges.back().length += length;
                } else {
                    ranges.push_back({offset, length});
                }
            }
        }
        return ranges;
    }

private:
    bool changed(std::size_t page) const { return (changed_[page / 64] >> (page % 64) & 1) != 0; }

    std::size_t image_size_;
    std::vector<std::uint64_t> changed_;
    bool any_ = false;
    page_originals* originals_;
};

}  // namespace marlet
