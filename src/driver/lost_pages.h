#pragma once

// A mapped file whose pages can no longer be read (the file cut short by another program, an I/O
// error) raises SIGBUS where a page is touched. While a guard lives, such a page of the regions
// it watches is replaced by a page of zeros, so that the access completes, and the guard
// remembers the loss: the run then treats the mapping as a failed read and writes nothing from
// it. An access outside the regions ends the process with SIGBUS as it would without a guard.

#include <cstddef>
#include <cstdint>
#include <span>

namespace marlet {

class lost_page_guard {
public:
    // At most two regions, which must stay mapped while the guard lives.
    explicit lost_page_guard(std::span<const std::uint8_t> first,
                             std::span<const std::uint8_t> second = {});
    lost_page_guard(const lost_page_guard&) = delete;
    lost_page_guard& operator=(const lost_page_guard&) = delete;
    ~lost_page_guard();

    // Whether a page of the regions was lost since the guard began.
    bool lost() const;
};

}  // namespace marlet
