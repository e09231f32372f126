#include "driver/file_io.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "huge_pages.h"

namespace marlet::io {

namespace {

file_status from_stat(const struct stat& s) {
    file_status status;
    status.device = s.st_dev;
    status.inode = s.st_ino;
    status.size = s.st_size > 0 ? static_cast<std::uint64_t>(s.st_size) : 0;
    status.mode = s.st_mode & 07777;
    status.owner = s.st_uid;
    status.group = s.st_gid;
    status.modified_seconds = s.st_mtim.tv_sec;
    status.modified_nanoseconds = s.st_mtim.tv_nsec;
    status.links = s.st_nlink;
    status.regular = S_ISREG(s.st_mode);
    status.directory = S_ISDIR(s.st_mode);
    status.symlink = S_ISLNK(s.st_mode);
    return status;
}

class mapped_image final : public image_memory {
public:
    mapped_image(void* data, std::size_t size)
        : data_{static_cast<std::uint8_t*>(data)}, size_{size} {}
    // Unmapping what was mapped fails only on arguments it never gets.
    ~mapped_image() override { static_cast<void>(::munmap(data_, size_)); }
    std::span<std::uint8_t> bytes() override { return {data_, size_}; }

private:
    std::uint8_t* data_;
    std::size_t size_;
};

class system_files final : public file_system {
public:
    std::optional<handle> open(const std::string& path, open_mode mode) override {
        int flags = O_CLOEXEC | O_NOCTTY;
        switch (mode) {
            case open_mode::read:
                flags |= O_RDONLY;
                break;
            case open_mode::update:
                flags |= O_RDWR;
                break;
            case open_mode::create_new:
                flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
                break;
        }
        const int fd = ::open(path.c_str(), flags, 0600);
        if (fd < 0) return std::nullopt;
        return fd;
    }

    bool close(handle file) override { return ::close(file) == 0; }

    std::optional<file_status> status(handle file) override {
        struct stat s {};
        if (::fstat(file, &s) != 0) return std::nullopt;
        return from_stat(s);
    }

    std::optional<file_status> status_of(const std::string& path, bool follow) override {
        struct stat s {};
        if ((follow ? ::stat(path.c_str(), &s) : ::lstat(path.c_str(), &s)) != 0) {
            return std::nullopt;
        }
        return from_stat(s);
    }

    std::optional<std::size_t> read(handle file, std::uint64_t offset,
                                    std::span<std::uint8_t> into) override {
        for (;;) {
            const ssize_t got = ::pread(file, into.data(), into.size(), static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == ESPIPE) break;  // a pipe: read on from where it is
            if (errno != EINTR) return std::nullopt;
        }
        for (;;) {
            const ssize_t got = ::read(file, into.data(), into.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return std::nullopt;
        }
    }

    std::size_t write(handle file, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::pwrite(file, bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<std::size_t>(put);
        }
        return done;
    }

    std::uint64_t copy(handle from, handle to, std::uint64_t size) override {
        std::uint64_t done = copy_direct(from, to, size);
        // In the kernel where it can, which also lets a file system share the blocks.
        while (done < size) {
            loff_t in = static_cast<loff_t>(done);
            loff_t out = static_cast<loff_t>(done);
            const ssize_t copied = ::copy_file_range(from, &in, to, &out, size - done, 0);
            if (copied < 0 && errno == EINTR) continue;
            if (copied <= 0) break;
            done += static_cast<std::uint64_t>(copied);
        }
        if (done < size) done = copy_through_memory(from, to, done, size);
        // Starts writing the copy out, so that a later sync has less to wait for; that sync is
        // what is checked.
        static_cast<void>(::sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE));
        return done;
    }

    // Large files are written from a mapping of the source straight to the disk (O_DIRECT): one
    // pass of the bytes instead of a copy into the page cache and its writeback. The whole
    // blocks go this way; what is left, and any file system that refuses, takes the other ways.
    // Each piece is let go of once written, so the mapping never holds more than one piece of
    // memory while the run goes on beside it.
    static std::uint64_t copy_direct(handle from, handle to, std::uint64_t size) {
        constexpr std::uint64_t block = 4096;
        constexpr std::uint64_t worth_it = 16 << 20;
        const std::uint64_t whole = size / block * block;
        if (size < worth_it) return 0;
        void* mapped = ::mmap(nullptr, whole, PROT_READ, MAP_PRIVATE, from, 0);
        if (mapped == MAP_FAILED) return 0;
        static_cast<void>(::madvise(mapped, whole, MADV_SEQUENTIAL));  // advice only
        const int flags = ::fcntl(to, F_GETFL);
        std::uint64_t done = 0;
        if (flags >= 0 && ::fcntl(to, F_SETFL, flags | O_DIRECT) == 0) {
            constexpr std::uint64_t chunk = 512 << 10;
            while (done < whole) {
                std::uint8_t* const piece = static_cast<std::uint8_t*>(mapped) + done;
                const ssize_t put =
                    ::pwrite(to, piece, std::min(chunk, whole - done), static_cast<off_t>(done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0 || static_cast<std::uint64_t>(put) % block != 0) break;
                // Dropping unwritten pages of the file from the mapping loses nothing; should it
                // be refused, the copy costs memory and nothing else.
                static_cast<void>(::madvise(piece, static_cast<std::size_t>(put), MADV_DONTNEED));
                done += static_cast<std::uint64_t>(put);
            }
            if (::fcntl(to, F_SETFL, flags) != 0) done = 0;
        }
        static_cast<void>(::munmap(mapped, whole));
        return done;
    }

    std::uint64_t copy_through_memory(handle from, handle to, std::uint64_t done,
                                      std::uint64_t size) {
        std::vector<std::uint8_t> buffer(1 << 20);
        while (done < size) {
            const auto got =
                read(from, done,
                     std::span{buffer}.first(std::min<std::uint64_t>(buffer.size(), size - done)));
            if (!got || *got == 0) break;
            const std::size_t put = write(to, done, std::span{buffer}.first(*got));
            done += put;
            if (put < *got) break;
        }
        return done;
    }

    lock_outcome lock(handle file, bool wait) override {
        for (;;) {
            if (::flock(file, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return lock_outcome::locked;
            if (errno == EWOULDBLOCK && !wait) return lock_outcome::busy;
            if (errno != EINTR) return lock_outcome::failed;
        }
    }

    bool set_attributes(handle file, const file_status& like) override {
        // Only root may give a file away; others keep what they may, the group perhaps.
        if (::fchown(file, like.owner, like.group) != 0) {
            [[maybe_unused]] const int kept = ::fchown(file, static_cast<uid_t>(-1), like.group);
        }
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(like.modified_seconds),
                                    static_cast<long>(like.modified_nanoseconds)}};
        return ::fchmod(file, static_cast<mode_t>(like.mode)) == 0 && ::futimens(file, times) == 0;
    }

    bool rename(const std::string& from, const std::string& to) override {
        return ::rename(from.c_str(), to.c_str()) == 0;
    }

    bool remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

    bool sync(handle file) override { return ::fsync(file) == 0; }

    bool sync_folder(const std::string& path) override {
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool synced = ::fsync(fd) == 0;
        return ::close(fd) == 0 && synced;
    }

    loaded_image load_image(handle file, std::size_t size) override {
        if (size > 0) {
            void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, file, 0);
            if (mapped != MAP_FAILED) {
                static_cast<void>(::madvise(mapped, size, MADV_SEQUENTIAL));  // advice only
                return {load_outcome::loaded, std::make_unique<mapped_image>(mapped, size)};
            }
        }
        return read_into_memory(*this, file, size);
    }
};

// Reads into `into` from `offset` on until it is full or the file ends; the count read.
std::optional<std::size_t> read_until_full(file_system& files, handle file, std::uint64_t offset,
                                           std::span<std::uint8_t> into) {
    std::size_t done = 0;
    while (done < into.size()) {
        const auto got = files.read(file, offset + done, into.subspan(done));
        if (!got) return std::nullopt;
        if (*got == 0) break;
        done += *got;
    }
    return done;
}

}  // namespace

loaded_image read_into_memory(file_system& files, handle file, std::size_t size) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return {load_outcome::no_memory, nullptr};
    }
    const auto got = read_until_full(files, file, 0, bytes);
    if (!got) return {load_outcome::read_error, nullptr};
    bytes.resize(*got);
    return {load_outcome::loaded, std::make_unique<heap_image>(std::move(bytes))};
}

file_system& real_file_system() {
    static system_files files;
    return files;
}

whole_file read_whole_file(file_system& files, const std::string& path, bool stop_at_nul) {
    whole_file result;
    const auto file = files.open(path, open_mode::read);
    if (!file) {
        result.result = whole_file::outcome::cannot_open;
        result.error = errno;
        return result;
    }
    // Read straight into the result, sized from the file where it tells its size (one byte more,
    // to see the end in the same read), but never so far ahead that a huge sparse file costs
    // memory before its first NUL is seen.
    constexpr std::uint64_t most_ahead = 16 << 20;
    result.status = files.status(*file);
    const auto& status = result.status;
    const std::uint64_t hint = status && status->regular ? status->size + 1 : 1 << 16;
    std::string& bytes = result.bytes;
    const auto first_size = static_cast<std::size_t>(std::min(hint, most_ahead));
    bytes.reserve(first_size);
    prefer_huge_pages(bytes.data(), bytes.capacity());
    bytes.resize(first_size);
    result.result = whole_file::outcome::read;
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) bytes.resize(bytes.size() * 2);
        const auto got = read_until_full(
            files, *file, filled,
            {reinterpret_cast<std::uint8_t*>(bytes.data()) + filled, bytes.size() - filled});
        if (!got) {
            result.result = whole_file::outcome::read_error;
            result.error = errno;
            break;
        }
        const char* nul =
            stop_at_nul ? static_cast<const char*>(std::memchr(bytes.data() + filled, 0, *got))
                        : nullptr;
        if (nul != nullptr) {
            filled = static_cast<std::size_t>(nul - bytes.data());
            result.ended_at_nul = true;
            break;
        }
        filled += *got;
        if (filled < bytes.size()) break;  // the file ended short of the buffer
    }
    bytes.resize(filled);
    if (!files.close(*file) && result.result == whole_file::outcome::read) {
        result.result = whole_file::outcome::read_error;
        result.error = errno;
    }
    return result;
}

namespace {

const std::string* lost_mapping_message = nullptr;
int lost_mapping_status = 0;
const step_beside* lost_mapping_beside = nullptr;
struct sigaction previous_bus_action {};

// Only async-signal-safe calls. Nothing is left to report their failures to: the message and the
// status say what happened.
extern "C" void on_lost_mapping(int) {
    const std::string* message = lost_mapping_message;
    int status = lost_mapping_status;
    if (const step_beside* beside = lost_mapping_beside) {
        while (beside->state->load() == step_running) {
            const timespec pause{0, 1'000'000};
            static_cast<void>(::nanosleep(&pause, nullptr));
        }
        if (beside->state->load() != step_succeeded) {
            static_cast<void>(::unlink(beside->unfinished->c_str()));
            message = beside->failure_message;
            status = beside->failure_status;
        }
    }
    [[maybe_unused]] const auto written = ::write(1, message->data(), message->size());
    ::_exit(status);
}

}  // namespace

lost_mapping_guard::lost_mapping_guard(const std::string& message, int status,
                                       const step_beside* beside) {
    lost_mapping_message = &message;
    lost_mapping_status = status;
    lost_mapping_beside = beside;
    struct sigaction action {};
    action.sa_handler = on_lost_mapping;
    sigemptyset(&action.sa_mask);
    // Setting the action of SIGBUS fails only on arguments it never gets.
    static_cast<void>(::sigaction(SIGBUS, &action, &previous_bus_action));
}

lost_mapping_guard::~lost_mapping_guard() {
    static_cast<void>(::sigaction(SIGBUS, &previous_bus_action, nullptr));
}

}  // namespace marlet::io
