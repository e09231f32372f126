// The backup's copy over a ring of the test's: a piece that fails, comes up short or is refused,
// a wait that fails, or no ring at all, ends in a whole copy made the other way; a copy that
// cannot be made the other way either fails the run, which keeps the old backup.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <deque>
#include <functional>
#include <string>

#include "io/posix_copy.h"
#include "support/in_process.h"
#include "support/run_fixture.h"

namespace {

namespace io = marlet::io;
using test_support::read_file;
using test_support::temp_folder;
using test_support::write_file;

// A ring that writes each piece as it is handed over, as the kernel would, but for the one
// piece (counted from 0) where it does what the test planned. It counts the pieces it took into
// `handed`, which outlives it: the copy closes its ring once the pieces are done.
class fake_ring final : public io::write_ring {
public:
    enum class fault { none, fails, comes_up_short, is_refused, wait_fails };

    fake_ring(fault what, int at, std::function<void()> before, int& handed)
        : what_{what}, at_{at}, before_{std::move(before)}, handed_{handed} {}

    std::size_t submit(std::span<const io::ring_write> writes) override {
        std::size_t taken = 0;
        for (const io::ring_write& write : writes) {
            const bool planned = handed_ == at_;
            if (planned && what_ == fault::is_refused) return taken;
            ++handed_;
            ++taken;
            if (planned && before_) before_();
            if (planned && what_ == fault::fails) {
                done_.push_back({write.tag, -EIO});
                continue;
            }
            const std::uint32_t length =
                planned && what_ == fault::comes_up_short ? write.length / 2 : write.length;
            const ssize_t put =
                ::pwrite(write.file, write.bytes, length, static_cast<off_t>(write.offset));
            done_.push_back({write.tag, static_cast<std::int32_t>(put < 0 ? -errno : put)});
        }
        return taken;
    }

    std::optional<std::size_t> reap(bool wait, std::span<io::ring_done> done) override {
        if (wait && what_ == fault::wait_fails && handed_ > at_) return std::nullopt;
        std::size_t count = 0;
        for (; count < done.size() && !done_.empty(); ++count) {
            done[count] = done_.front();
            done_.pop_front();
        }
        return count;
    }

private:
    fault what_;
    int at_;
    std::function<void()> before_;
    int& handed_;
    std::deque<io::ring_done> done_;
};

// Pieces small enough that a small file has many: 40 pieces of 8 KiB, and a tail short of a
// block that the ring never writes.
constexpr std::uint64_t piece = 8 << 10;
constexpr std::uint64_t file_size = 40 * piece + 1234;

// Bytes that no zeros can pass for, the same in no two pieces.
std::string distinct_bytes(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(1 + (i * 7 + i / 4093) % 251);
    return bytes;
}

// The settings that put the test's ring under the copy, and what became of the ring.
struct ring_under_test {
    fake_ring::fault what = fake_ring::fault::none;
    int at = -1;
    bool refused_at_the_start = false;
    std::function<void()> before;
    bool made = false;
    int handed = 0;

    io::copy_settings settings() {
        return {.direct_from = 4 * piece,
                .piece = piece,
                .make_ring = [this](unsigned) -> std::unique_ptr<io::write_ring> {
                    if (refused_at_the_start) return nullptr;
                    made = true;
                    return std::make_unique<fake_ring>(what, at, before, handed);
                }};
    }
};

TEST(RingCopy, EachFaultOfTheRingEndsInAWholeCopyMadeTheOtherWay) {
    using fault = fake_ring::fault;
    const struct {
        const char* name;
        fault what;
        int at;
        bool refused_at_the_start;
    } cases[] = {
        {"every piece through the ring", fault::none, -1, false},
        {"a piece in the middle fails", fault::fails, 20, false},
        {"the last piece fails", fault::fails, 39, false},
        {"a piece in the middle comes up short", fault::comes_up_short, 20, false},
        {"the ring refuses an entry", fault::is_refused, 9, false},
        {"the ring refuses the first entry", fault::is_refused, 0, false},
        {"a wait fails", fault::wait_fails, 12, false},
        {"the ring is refused at the start", fault::none, -1, true},
    };
    temp_folder folder;
    const std::string bytes = distinct_bytes(file_size);
    write_file(folder / "file", bytes);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int from = ::open((folder / "file").c_str(), O_RDONLY | O_CLOEXEC);
        const int to =
            ::open((folder / "copy").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(from, 0);
        ASSERT_GE(to, 0);
        ring_under_test ring{c.what, c.at, c.refused_at_the_start};
        const io::copy_ends ends{io::real_file_system(), from, to, "file", "copy"};
        auto copy = io::begin_copy(ends, file_size, ring.settings());
        copy->progress();
        copy->progress();
        const auto copied = copy->finish();
        copy.reset();
        ASSERT_TRUE(copied);
        EXPECT_EQ(*copied, file_size);
        // The copy writes through the page cache again, as its later steps expect.
        EXPECT_EQ(::fcntl(to, F_GETFL) & O_DIRECT, 0);
        EXPECT_EQ(::close(from), 0);
        EXPECT_EQ(::close(to), 0);
        EXPECT_TRUE(read_file(folder / "copy") == bytes);
        // The ring had what the case is about: every piece, or the one that was planned.
        EXPECT_EQ(ring.made, !c.refused_at_the_start);
        if (!c.refused_at_the_start) {
            EXPECT_GE(ring.handed, c.what == fault::none ? 40 : c.at);
        }
    }
}

// The ring fails a piece because the file may grow no further (a file size limit), and the copy
// the other way fails for the same reason: the run makes no backup, keeps the old one, and
// leaves the file and the folder as they were.
TEST(RingCopy, ACopyThatFailsTheOtherWayTooKeepsTheOldBackup) {
    temp_folder folder;
    vrk::file large = test_support::small_file();
    large.trailing = distinct_bytes(file_size);
    const std::string bytes = vrk::build_string(large);
    write_file(folder / "base.vrk", bytes);
    write_file(folder / "edits", "/x+Point\n/l+x\n");
    write_file(folder / "base.bak", "the older backup");

    rlimit unlimited{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    const auto ignored = std::signal(SIGXFSZ, SIG_IGN);
    ring_under_test ring{fake_ring::fault::none, 20, false, [&] {
                             const rlimit limit{20 * piece, unlimited.rlim_max};
                             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
                         }};
    auto files = io::system_files_copying_with(ring.settings());
    const auto result = test_support::run_in_process(
        *files, {(folder / "base").string(), (folder / "edits").string()});
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);
    std::signal(SIGXFSZ, ignored);

    EXPECT_EQ(result.output, test_support::banner + "Could not create backup file ... aborting.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(ring.made);
    EXPECT_GT(ring.handed, 20);
    EXPECT_EQ(read_file(folder / "base.bak"), "the older backup");
    EXPECT_TRUE(read_file(folder / "base.vrk") == bytes);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 3);
}

}  // namespace
