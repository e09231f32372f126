#pragma once

// Every file access of marlet and marlet-list goes through a file_system: the real one here, an
// in-memory fake in the tests, and a fault injector around the real one for the end-to-end tests.
// The operations are the few a run needs, each reporting failure instead of hiding it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace marlet::io {

using handle = int;

struct file_status {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::uint32_t mode = 0;  // the permission bits, setuid, setgid and sticky included
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::int64_t modified_seconds = 0;
    std::int64_t modified_nanoseconds = 0;
    std::uint64_t links = 0;
    bool regular = false;
    bool directory = false;
    bool symlink = false;

    bool same_file(const file_status& other) const {
        return device == other.device && inode == other.inode;
    }
};

enum class open_mode {
    read,
    update,      // reading and writing a file that exists, through symbolic links
    create_new,  // reading and writing a new file, for its owner alone; fails when the name
                 // exists in any form, a symbolic link included
};

enum class lock_outcome { locked, busy, failed };

// The bytes of a structure file while a run edits them.
class image_memory {
public:
    virtual ~image_memory() = default;
    virtual std::span<std::uint8_t> bytes() = 0;
};

// An image read into memory of its own.
class heap_image final : public image_memory {
public:
    explicit heap_image(std::vector<std::uint8_t> bytes) : bytes_{std::move(bytes)} {}
    std::span<std::uint8_t> bytes() override { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

enum class load_outcome { loaded, no_memory, read_error };

struct loaded_image {
    load_outcome outcome = load_outcome::read_error;
    std::unique_ptr<image_memory> memory;
};

class file_system {
public:
    virtual ~file_system() = default;

    virtual std::optional<handle> open(const std::string& path, open_mode mode) = 0;
    virtual bool close(handle file) = 0;
    virtual std::optional<file_status> status(handle file) = 0;
    // With `follow`, of what a symbolic link points at; without, of the link itself.
    virtual std::optional<file_status> status_of(const std::string& path, bool follow) = 0;
    // Reads at most `into.size()` bytes at `offset`; 0 at the end of the file.
    virtual std::optional<std::size_t> read(handle file, std::uint64_t offset,
                                            std::span<std::uint8_t> into) = 0;
    // Writes all of `bytes` at `offset`; the count written, less than all on a failure.
    virtual std::size_t write(handle file, std::uint64_t offset,
                              std::span<const std::uint8_t> bytes) = 0;
    // Copies `size` bytes from the start of `from` to the start of `to` and starts writing them
    // out; the count copied.
    virtual std::uint64_t copy(handle from, handle to, std::uint64_t size) = 0;
    // An exclusive advisory lock on the file, held until it is closed. With `wait`, waits for a
    // lock that another process holds; without, says busy.
    virtual lock_outcome lock(handle file, bool wait) = 0;
    // Gives the file the mode and modification time of `like`, and its owner and group where the
    // process may set them.
    virtual bool set_attributes(handle file, const file_status& like) = 0;
    // Puts `from` in place of `to`, replacing the name `to` whatever it is.
    virtual bool rename(const std::string& from, const std::string& to) = 0;
    virtual bool remove(const std::string& path) = 0;
    // Waits until the file's data and attributes are on stable storage.
    virtual bool sync(handle file) = 0;
    // The same for a folder's entries.
    virtual bool sync_folder(const std::string& path) = 0;
    // The `size` bytes from the start of the file, private to the process: changes stay in
    // memory until they are written.
    virtual loaded_image load_image(handle file, std::size_t size) = 0;
};

// Reads the image into allocated memory through `files`, where a file cannot be mapped.
loaded_image read_into_memory(file_system& files, handle file, std::size_t size);

// An open file that is closed when the object goes, unless it was closed before. That close is
// unchecked: it serves files that were only read, and ways that already fail; a file whose
// writes matter is closed with close(), and its result checked.
class open_file {
public:
    open_file(file_system& files, handle file) : files_{&files}, file_{file} {}
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file() {
        if (file_) static_cast<void>(files_->close(*file_));
    }
    handle get() const { return *file_; }
    // Closes the file now; false when the close reports an error.
    bool close() { return files_->close(*std::exchange(file_, std::nullopt)); }

private:
    file_system* files_;
    std::optional<handle> file_;
};

// The file system of the machine.
file_system& real_file_system();

// The whole of a file, read through `files`.
struct whole_file {
    enum class outcome { read, cannot_open, read_error } result = outcome::read_error;
    std::string bytes;
    bool ended_at_nul = false;  // reading stopped at a NUL byte, which `bytes` does not hold
    int error = 0;              // errno of the failure, where the system gave one
    std::optional<file_status> status;  // of the file that was read
};

// With `stop_at_nul`, reading stops at the first NUL byte, so that a device or a sparse file of
// zeros costs one read. Exhausted memory throws std::bad_alloc.
whole_file read_whole_file(file_system& files, const std::string& path, bool stop_at_nul = false);

// How a step that runs on another thread stands.
enum step_state : int { step_running, step_succeeded, step_failed };

// A step that may still be running while a mapping is read, and that comes first in the run's
// order. Should the mapping be lost meanwhile, the run ends as if the step had ended first: its
// failure, with `unfinished` (a file it made) removed, or else the lost mapping.
struct step_beside {
    const std::atomic<int>* state;  // a step_state
    const std::string* failure_message;
    int failure_status;
    const std::string* unfinished;
};

// While it lives, an I/O error behind a mapped image, or the file cut short by another program,
// prints `message` on standard output and ends the process with `status`, where it would
// otherwise end it with SIGBUS and no word; with `beside`, that step is waited for first. Every
// argument must outlive the guard.
class lost_mapping_guard {
public:
    lost_mapping_guard(const std::string& message, int status, const step_beside* beside = nullptr);
    lost_mapping_guard(const lost_mapping_guard&) = delete;
    lost_mapping_guard& operator=(const lost_mapping_guard&) = delete;
    ~lost_mapping_guard();
};

}  // namespace marlet::io
