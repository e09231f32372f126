// The backup's copy on Linux (posix_copy.h), from the top down: the clone; the extents, each
// copied by pieces_in_turn, copy_file_range and then through memory; ring_copy, which writes the
// pieces of a file of one extent while the run works; and the kernel's ring under it.

#include "io/posix_copy.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/io_uring.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <vector>

#include "io/posix_calls.h"

namespace marlet::io {

namespace {

constexpr std::uint64_t block = 4096;

// Where the file system can share the blocks (xfs with reflink, btrfs), the copy costs a little
// metadata, and stays a copy when either file is written. Anywhere else it is refused, in one of
// several ways, and the copy is made otherwise: nullopt.
std::optional<result<std::uint64_t>> clone(const copy_ends& ends) {
    if (::ioctl(ends.to, FICLONE, ends.from) != 0) return std::nullopt;
    struct stat cloned {};
    if (::fstat(ends.to, &cloned) != 0) return failed(operation::copy, ends.to_name);
    return static_cast<std::uint64_t>(cloned.st_size);
}

// One piece of the source, mapped while it is written.
struct piece {
    std::uint64_t offset = 0;
    std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
};

// Maps `length` bytes of the source at `offset` into `into`, read-only: a page the source can no
// longer supply then fails the write of its piece (EFAULT), never raises a signal.
bool map_piece(handle from, std::uint64_t offset, std::size_t length, piece& into) {
    void* mapped =
        ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, from, static_cast<off_t>(offset));
    if (mapped == MAP_FAILED) return false;
    static_cast<void>(::madvise(mapped, length, MADV_SEQUENTIAL));  // advice only
    into = {offset, static_cast<std::uint8_t*>(mapped), length};
    return true;
}

// Unmapping what was mapped fails only on arguments it never gets.
void unmap(piece& one) {
    if (one.bytes != nullptr) static_cast<void>(::munmap(one.bytes, one.length));
    one = {};
}

// The copy's descriptor writing straight to the disk (O_DIRECT) from enter() on: one pass of the
// bytes instead of a copy into the page cache and its writeback. Its flags are given back by
// leave(), or on destruction.
class direct_writes {
public:
    explicit direct_writes(handle to) : to_{to} {}
    direct_writes(const direct_writes&) = delete;
    direct_writes& operator=(const direct_writes&) = delete;
    ~direct_writes() { static_cast<void>(leave()); }

    // False where the file system refuses direct I/O. A direct write that makes the file longer
    // waits in its submission on some file systems (ext4): the copy takes its length `end` first.
    bool enter(std::uint64_t end) {
        flags_ = ::fcntl(to_, F_GETFL);
        if (flags_ < 0) return false;
        if (::ftruncate(to_, static_cast<off_t>(end)) != 0) return false;
        if (::fcntl(to_, F_SETFL, flags_ | O_DIRECT) != 0) return false;
        entered_ = true;
        return true;
    }

    // False where the copy could not be given its flags back.
    bool leave() {
        if (!entered_) return true;
        entered_ = false;
        return ::fcntl(to_, F_SETFL, flags_) == 0;
    }

private:
    handle to_;
    int flags_ = -1;
    bool entered_ = false;
};

// The whole blocks of a large stretch [begin, end) written straight to the disk, one piece after
// another, each mapped on its own and unmapped once written. The count written from `begin`, a
// multiple of the block: those before the first piece that failed, and none where the file
// system refuses direct I/O or the copy's flags could not be given back.
std::uint64_t pieces_in_turn(const copy_ends& ends, std::uint64_t begin, std::uint64_t end,
                             const copy_settings& settings) {
    if (end - begin < settings.direct_from) return 0;
    const std::uint64_t whole = begin + (end - begin) / block * block;
    direct_writes direct{ends.to};
    if (!direct.enter(whole)) return 0;
    std::uint64_t next = begin;
    while (next < whole) {
        piece one;
        if (!map_piece(ends.from, next, std::min(settings.piece, whole - next), one)) break;
        const std::size_t length = one.length;
        ssize_t put = -1;
        do {
            put = ::pwrite(ends.to, one.bytes, length, static_cast<off_t>(next));
        } while (put < 0 && errno == EINTR);
        unmap(one);
        if (put < 0 || static_cast<std::size_t>(put) != length) break;
        next += length;
    }
    if (!direct.leave()) return 0;
    return next - begin;
}

result<std::uint64_t> copy_through_memory(const copy_ends& ends, std::uint64_t done,
                                          std::uint64_t end) {
    std::vector<std::uint8_t> buffer(1 << 20);
    while (done < end) {
        const auto got = ends.files.read(
            ends.from, done,
            std::span{buffer}.first(std::min<std::uint64_t>(buffer.size(), end - done)));
        if (!got) return got.error();
        if (*got == 0) break;
        if (auto put = ends.files.write(ends.to, done, std::span{buffer}.first(*got)); !put) {
            return put.error();
        }
        done += *got;
    }
    return done;
}

// Copies the bytes from `begin` (a multiple of the page size) to `end`: straight to the disk
// where the stretch is large, then in the kernel where it can, which also lets a file system
// share the blocks, then through memory. The end of what was copied, short of `end` where the
// source ended sooner.
result<std::uint64_t> copy_range(const copy_ends& ends, std::uint64_t begin, std::uint64_t end,
                                 const copy_settings& settings) {
    std::uint64_t done = begin + pieces_in_turn(ends, begin, end, settings);
    while (done < end) {
        loff_t in = static_cast<loff_t>(done);
        loff_t out = static_cast<loff_t>(done);
        const ssize_t copied = ::copy_file_range(ends.from, &in, ends.to, &out, end - done, 0);
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) break;
        done += static_cast<std::uint64_t>(copied);
    }
    if (done < end) return copy_through_memory(ends, done, end);
    return done;
}

// The copy from `at` (a multiple of the page size) on, the bytes before it copied already.
result<std::uint64_t> copy_extents(const copy_ends& ends, std::uint64_t size, std::uint64_t at,
                                   const copy_settings& settings) {
    // Only the file's data is copied, extent by extent: a hole stays a hole in the copy.
    while (at < size) {
        std::uint64_t begin = at;
        std::uint64_t end = size;
        const off_t data = ::lseek(ends.from, static_cast<off_t>(at), SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // nothing but a hole from here on
        if (data >= 0) {
            // From the page that holds it: a few zeros of the hole before are copied as data.
            begin = static_cast<std::uint64_t>(data) / block * block;
            const off_t hole = ::lseek(ends.from, data, SEEK_HOLE);
            if (hole >= 0) end = std::min(size, static_cast<std::uint64_t>(hole));
        }  // else a file system that cannot tell: all of it is data
        if (begin >= size) break;
        auto copied = copy_range(ends, begin, end, settings);
        if (!copied) return copied;
        if (*copied < end) return *copied;  // the file ended sooner
        at = end;
    }
    // The holes at the end, and a file that ended sooner than it should have, which the length
    // of the copy then tells.
    struct stat source {};
    if (::fstat(ends.from, &source) != 0) return failed(operation::copy, ends.from_name);
    if (static_cast<std::uint64_t>(source.st_size) < size) return source.st_size;
    if (::ftruncate(ends.to, static_cast<off_t>(size)) != 0) {
        return failed(operation::copy, ends.to_name);
    }
    // Starts writing the copy out, so that the run's work overlaps it and the sync that follows
    // has less to wait for; that sync is what is checked.
    static_cast<void>(::sync_file_range(ends.to, 0, 0, SYNC_FILE_RANGE_WRITE));
    return size;
}

// A large file of one extent, its whole blocks written straight to the disk through a ring while
// the run works: up to `depth` pieces on their way, moved on by progress(). Each piece is mapped
// on its own and unmapped once written, so that the copy holds `depth` pieces of memory and of
// address space at most: the merge maps the whole file meanwhile, and an address-space limit near
// the file's size must leave room for both. The pieces stop at the first that fails, and at the
// start where the ring refuses an entry or a wait; finish() copies what they leave the way
// copy_extents goes on, the last partial block and the check of the source's length included.
class ring_copy final : public copy_under_way {
public:
    static std::unique_ptr<copy_under_way> start(const copy_ends& ends, std::uint64_t size,
                                                 const copy_settings& settings) {
        if (size < settings.direct_from || !settings.make_ring) return nullptr;
        // A file with holes keeps them in its copy, piece by piece, the other way.
        const off_t data = ::lseek(ends.from, 0, SEEK_DATA);
        const off_t hole = ::lseek(ends.from, 0, SEEK_HOLE);
        if (data != 0 || hole < 0 || static_cast<std::uint64_t>(hole) < size) return nullptr;
        auto ring = settings.make_ring(depth);
        if (!ring) return nullptr;
        auto copy =
            std::unique_ptr<ring_copy>(new ring_copy(ends, size, settings, std::move(ring)));
        if (!copy->direct_.enter(copy->end_)) return nullptr;
        copy->submit();
        return copy;
    }

    ring_copy(const ring_copy&) = delete;
    ring_copy& operator=(const ring_copy&) = delete;
    ~ring_copy() override {
        while (in_flight_ > 0)
            reap(true);
        static_cast<void>(settle());
    }

    void progress() override {
        if (in_flight_ == 0) return;
        reap(false);
        submit();
    }

    result<std::uint64_t> finish() override {
        while (in_flight_ > 0) {
            reap(true);
            submit();
        }
        const std::uint64_t done = std::min(failed_at_, end_);
        if (!settle()) return failed(operation::copy, ends_.to_name);
        return copy_extents(ends_, size_, done, settings_);
    }

private:
    static constexpr unsigned depth = 6;
    static constexpr std::uint64_t no_failure = ~std::uint64_t{0};

    ring_copy(const copy_ends& ends, std::uint64_t size, const copy_settings& settings,
              std::unique_ptr<write_ring> ring)
        : ends_{ends},
          size_{size},
          settings_{settings},
          ring_{std::move(ring)},
          direct_{ends.to},
          end_{size / block * block} {}

    void submit() {
        std::size_t added = 0;
        while (in_flight_ + added < depth && next_ < end_ && failed_at_ == no_failure) {
            // A piece's mapping is kept in the place of the pieces that its tag names.
            const auto free = std::find_if(pieces_.begin(), pieces_.end(),
                                           [](const piece& p) { return p.bytes == nullptr; });
            if (free == pieces_.end()) break;
            if (!map_piece(ends_.from, next_, std::min(settings_.piece, end_ - next_), *free)) {
                stop_at(next_);
                break;
            }
            writes_[added++] = {ends_.to, free->bytes, static_cast<std::uint32_t>(free->length),
                                next_, static_cast<std::uint64_t>(free - pieces_.begin())};
            next_ += free->length;
        }
        if (added == 0) return;
        const std::size_t taken = ring_->submit(std::span{writes_}.first(added));
        in_flight_ += taken;
        // Pieces the ring would not take are copied the other way; the ring is not used again.
        if (taken < added) stop_at(0);
    }

    // Takes the pieces done; with `wait`, waits for one first.
    void reap(bool wait) {
        const auto got = ring_->reap(wait, done_);
        if (!got) {
            // Nothing more can be known of the pieces under way.
            in_flight_ = 0;
            stop_at(0);
            return;
        }
        for (const ring_done& one : std::span{done_}.first(*got)) {
            piece& written = pieces_.at(static_cast<std::size_t>(one.tag));
            if (one.result < 0 || static_cast<std::size_t>(one.result) != written.length) {
                stop_at(written.offset);
            }
            unmap(written);
            --in_flight_;
        }
    }

    void stop_at(std::uint64_t offset) { failed_at_ = std::min(failed_at_, offset); }

    // Undoes what start() did, with nothing under way; false where the copy could not be given
    // its flags back.
    bool settle() {
        ring_.reset();
        const bool restored = direct_.leave();
        for (piece& one : pieces_)
            unmap(one);
        return restored;
    }

    copy_ends ends_;
    std::uint64_t size_;
    copy_settings settings_;
    std::unique_ptr<write_ring> ring_;
    direct_writes direct_;
    std::array<piece, depth> pieces_{};
    // What is handed to the ring and taken from it, kept here: progress() comes often.
    std::array<ring_write, depth> writes_{};
    std::array<ring_done, depth> done_{};
    std::size_t in_flight_ = 0;
    std::uint64_t next_ = 0;
    std::uint64_t end_;
    std::uint64_t failed_at_ = no_failure;
};

// io_uring with its rings mapped and driven by hand: the copy needs plain writes alone.
class kernel_write_ring final : public write_ring {
public:
    static std::unique_ptr<write_ring> make(unsigned depth) {
        auto ring = std::unique_ptr<kernel_write_ring>(new kernel_write_ring);
        if (!ring->set_up(depth)) return nullptr;
        return ring;
    }

    kernel_write_ring(const kernel_write_ring&) = delete;
    kernel_write_ring& operator=(const kernel_write_ring&) = delete;
    ~kernel_write_ring() override {
        for (auto [ring, size] :
             {std::pair{sq_ring_, sq_ring_size_}, std::pair{cq_ring_, cq_ring_size_},
              std::pair{entries_, entries_size_}}) {
            if (ring != nullptr) static_cast<void>(::munmap(ring, size));
        }
        // A ring that will not close holds no data of the run's.
        if (fd_ >= 0) static_cast<void>(::close(fd_));
    }

    std::size_t submit(std::span<const ring_write> writes) override {
        std::atomic_ref<unsigned> tail{in_ring(sq_ring_, params_.sq_off.tail)};
        const unsigned mask = in_ring(sq_ring_, params_.sq_off.ring_mask);
        unsigned* const order = &in_ring(sq_ring_, params_.sq_off.array);
        unsigned at = tail.load(std::memory_order_relaxed);
        for (const ring_write& write : writes) {
            const unsigned slot = at & mask;
            io_uring_sqe& entry = static_cast<io_uring_sqe*>(entries_)[slot];
            entry = {};
            entry.opcode = IORING_OP_WRITE;
            entry.fd = write.file;
            entry.addr = reinterpret_cast<std::uint64_t>(write.bytes);
            entry.len = write.length;
            entry.off = write.offset;
            entry.user_data = write.tag;
            order[slot] = slot;
            ++at;
        }
        tail.store(at, std::memory_order_release);
        std::size_t entered = 0;
        while (entered < writes.size()) {
            const long taken =
                ::syscall(SYS_io_uring_enter, fd_, writes.size() - entered, 0, 0, nullptr, 0);
            if (taken < 0 && errno == EINTR) continue;
            if (taken <= 0) break;
            entered += static_cast<std::size_t>(taken);
        }
        return entered;
    }

    std::optional<std::size_t> reap(bool wait, std::span<ring_done> done) override {
        std::atomic_ref<unsigned> head{in_ring(cq_ring_, params_.cq_off.head)};
        std::atomic_ref<unsigned> tail{in_ring(cq_ring_, params_.cq_off.tail)};
        if (wait && head.load(std::memory_order_relaxed) == tail.load(std::memory_order_acquire)) {
            const long waited =
                ::syscall(SYS_io_uring_enter, fd_, 0, 1, IORING_ENTER_GETEVENTS, nullptr, 0);
            if (waited < 0 && errno != EINTR) return std::nullopt;
        }
        const unsigned mask = in_ring(cq_ring_, params_.cq_off.ring_mask);
        const auto* finished = reinterpret_cast<const io_uring_cqe*>(
            static_cast<std::uint8_t*>(cq_ring_) + params_.cq_off.cqes);
        unsigned at = head.load(std::memory_order_relaxed);
        const unsigned end = tail.load(std::memory_order_acquire);
        std::size_t count = 0;
        for (; at != end && count < done.size(); ++at)
            done[count++] = {finished[at & mask].user_data, finished[at & mask].res};
        head.store(at, std::memory_order_release);
        return count;
    }

private:
    kernel_write_ring() = default;

    bool set_up(unsigned depth) {
        io_uring_params wanted{};
        fd_ =
            above_standard_streams(static_cast<int>(::syscall(SYS_io_uring_setup, depth, &wanted)));
        if (fd_ < 0) return false;
        params_ = wanted;
        const auto map = [&](std::size_t length, off_t which, void*& into, std::size_t& size) {
            void* got = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                               fd_, which);
            if (got == MAP_FAILED) return false;
            into = got;
            size = length;
            return true;
        };
        return map(params_.sq_off.array + params_.sq_entries * sizeof(unsigned), IORING_OFF_SQ_RING,
                   sq_ring_, sq_ring_size_) &&
               map(params_.cq_off.cqes + params_.cq_entries * sizeof(io_uring_cqe),
                   IORING_OFF_CQ_RING, cq_ring_, cq_ring_size_) &&
               map(params_.sq_entries * sizeof(io_uring_sqe), IORING_OFF_SQES, entries_,
                   entries_size_);
    }

    static unsigned& in_ring(void* ring, unsigned offset) {
        return *reinterpret_cast<unsigned*>(static_cast<std::uint8_t*>(ring) + offset);
    }

    int fd_ = -1;
    io_uring_params params_{};
    void* sq_ring_ = nullptr;
    std::size_t sq_ring_size_ = 0;
    void* cq_ring_ = nullptr;
    std::size_t cq_ring_size_ = 0;
    void* entries_ = nullptr;
    std::size_t entries_size_ = 0;
};

}  // namespace

std::unique_ptr<write_ring> kernel_ring(unsigned depth) {
    return kernel_write_ring::make(depth);
}

result<std::uint64_t> copy_now(const copy_ends& ends, std::uint64_t size,
                               const copy_settings& settings) {
    if (auto cloned = clone(ends)) return *cloned;
    return copy_extents(ends, size, 0, settings);
}

std::unique_ptr<copy_under_way> begin_copy(const copy_ends& ends, std::uint64_t size,
                                           const copy_settings& settings) {
    if (auto cloned = clone(ends)) return std::make_unique<copy_made>(*cloned);
    if (auto started = ring_copy::start(ends, size, settings)) return started;
    return std::make_unique<copy_made>(copy_extents(ends, size, 0, settings));
}

}  // namespace marlet::io
