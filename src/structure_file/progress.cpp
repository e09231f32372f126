/*
 * Counts the dots, and writes them only when there is a stream. add() writes and marks them
 * pending; poll() or finish() then flushes, which clears the mark and restarts the poll count.
 * With a null stream the mark stays unset, so no flush touches it.
 */
#include "structure_file/progress.h"

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace marlet {

void progress_dots::add(std::size_t count) {
    if (count == 0) return;
    count_ += count;
    if (out_ == nullptr) return;
    static constexpr std::string_view row =
        "................................................................";
    for (std::size_t left = count; left > 0;) {
        const std::size_t now = std::min(left, row.size());
        std::fwrite(row.data(), 1, now, out_);
        left -= now;
    }
    note_failure();
    pending_ = true;
    poll();
}

void progress_dots::poll() {
    // The poll count moves only while dots wait; at 0, 32 and 64 the clock is read.
    if (!pending_ || polls_++ % 32 != 0) return;
    const auto now = now_();
    if (now - last_flush_ >= flush_interval) flush(now);
}

void progress_dots::finish() {
    if (pending_) flush(now_());
}

void progress_dots::flush(clock::time_point now) {
    std::fflush(out_);
    note_failure();
    last_flush_ = now;
    pending_ = false;
    polls_ = 0;
}

// Caught when it happens: later system calls change errno.
void progress_dots::note_failure() {
    if (error_ == 0 && std::ferror(out_) != 0) error_ = errno != 0 ? errno : EIO;
}

}  // namespace marlet
