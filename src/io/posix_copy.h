#pragma once

// The backup's copy on Linux. The blocks are shared where the file system can (a clone);
// otherwise only the file's data is copied, extent by extent, so that a hole stays a hole. A large
// file goes straight to the disk in pieces mapped from the source: one piece after another
// (pieces_in_turn), or, for a file of one extent, through a ring of writes that the kernel carries
// out while the run merges (ring_copy). Whatever the pieces leave, from the first that failed,
// is copied the other way: in the kernel (copy_file_range), and then through memory.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "io/file_system.h"

namespace marlet::io {

// A write handed to a ring: `length` bytes from `bytes` to `file` at `offset`; `tag` comes back
// with its completion.
struct ring_write {
    int file = -1;
    const std::uint8_t* bytes = nullptr;
    std::uint32_t length = 0;
    std::uint64_t offset = 0;
    std::uint64_t tag = 0;
};

// A write the ring has finished: its tag, and the count written or -errno, as write(2) tells.
struct ring_done {
    std::uint64_t tag = 0;
    std::int32_t result = 0;
};

// Writes that the system carries out while the caller works: the kernel's io_uring, or a test's.
class write_ring {
public:
    virtual ~write_ring() = default;
    // Hands the writes over, no more than the ring's depth with those on their way; how many were
    // taken, fewer where the ring refused the rest.
    virtual std::size_t submit(std::span<const ring_write> writes) = 0;
    // The writes finished since the last reap, into `done` (as many as it has room for); with
    // `wait`, after waiting for one where none has. nullopt where the wait failed: nothing more can
    // be known of the writes on their way.
    virtual std::optional<std::size_t> reap(bool wait, std::span<ring_done> done) = 0;
};

// A ring of `depth` entries, or nullptr where there is none to be had.
using ring_maker = std::function<std::unique_ptr<write_ring>(unsigned depth)>;

// The kernel's ring; nullptr where the system refuses io_uring (a container may, EPERM).
std::unique_ptr<write_ring> kernel_ring(unsigned depth);

// How the copy goes: from what size a stretch of data is written straight to the disk, in pieces
// of what size (both multiples of the page size), and with which ring.
struct copy_settings {
    std::uint64_t direct_from = 16 << 20;
    std::uint64_t piece = 512 << 10;
    ring_maker make_ring = kernel_ring;
};

// The two files of a copy, with the names their errors give, and the seam through which the
// copy reads and writes what it copies through memory.
struct copy_ends {
    file_system& files;
    handle from;
    handle to;
    std::string from_name;
    std::string to_name;
};

// The copy of `size` bytes, made now; the count copied, short where the source ended sooner.
result<std::uint64_t> copy_now(const copy_ends& ends, std::uint64_t size,
                               const copy_settings& settings);

// The same copy, begun: through the ring, where it can be had, it goes on while the caller works.
std::unique_ptr<copy_under_way> begin_copy(const copy_ends& ends, std::uint64_t size,
                                           const copy_settings& settings);

// The real file system, its copies made with `settings`: for the tests of the copy.
std::unique_ptr<file_system> system_files_copying_with(copy_settings settings);

}  // namespace marlet::io
