#pragma once

// Every file access of the programs goes through a file_system, of which there are four: the real
// one (one for POSIX, one for Windows), marlet-check's dry run around it, an in-memory fake in the
// tests, and a fault injector around the real one for the end-to-end tests.
// The operations are the few a run needs. Each one that fails says so with an error that keeps
// the operation, the file's name and the system's errno.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marlet::io {

using handle = int;

enum class operation {
    open,
    close,
    status,
    status_of,
    read,
    write,
    copy,
    lock,
    set_attributes,
    rename,
    remove,
    sync,
    sync_folder,
    load,
    open_folder,
    link,
    list,
    read_link,
    read_attributes,
    read_acl,
};

std::string_view name_of(operation op);

// An errno to report: EIO where the failure left none (some closes and writes of a stream set
// none), since 0 would read as success.
inline int known_error(int code) {
    return code != 0 ? code : EIO;
}

// The errno of the call that just failed, read before anything can change it.
inline int last_error() {
    return known_error(errno);
}

struct error {
    operation op = operation::open;
    std::string path;
    int code = 0;  // errno; never 0 for a real failure

    // The system's words for `code`: "No space left on device".
    std::string reason() const;
};

struct none {};
inline constexpr none ok{};

// A value or the error that took its place.
template <class T = none>
class [[nodiscard]] result {
public:
    result(T value) : value_{std::move(value)} {}
    result(io::error failed) : error_{std::move(failed)} {}

    explicit operator bool() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    // Only on a failed result.
    const io::error& error() const { return error_; }

private:
    std::optional<T> value_;
    io::error error_;
};

// A file's flags that forbid changes whatever its permissions (chattr +a, +i).
struct change_flags {
    bool append_only = false;
    bool immutable = false;

    bool operator==(const change_flags&) const = default;
};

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
    // When the file was made, where the file system keeps it; inode numbers are reused, so
    // this tells a file from a later one that took its number.
    std::optional<std::int64_t> born_seconds;
    std::int64_t born_nanoseconds = 0;
    bool regular = false;
    bool directory = false;
    bool symlink = false;
    bool fifo = false;
    // Windows' read-only attribute, which keeps a file from being replaced by a rename as well
    // as from being written; never set on Linux, where the mode decides only writes.
    bool read_only = false;
    // Whether a mount stands here (a bind mount from the same file system too), where the
    // system tells; a name that is one cannot be replaced or removed.
    std::optional<bool> mount_root;
    // The file's flags, where the system tells them with its status (file_system::flags_of reads
    // them from a file open for reading).
    std::optional<change_flags> flags;

    bool same_file(const file_status& other) const {
        return device == other.device && inode == other.inode;
    }
    // A FIFO, a socket or a device: a file whose reads may wait, or never end.
    bool special() const { return !regular && !directory && !symlink; }
};

// Every mode but `read` opens without waiting: a FIFO or a device opens at once, and the caller
// looks at the file's type before reading it.
enum class open_mode {
    read,        // reading a file that the user gave to be read as it comes, a pipe perhaps
    peek,        // reading a file that may not be what it seems, through symbolic links
    update,      // reading and writing a file that exists, never through a symbolic link (ELOOP
                 // where the name is one; on Windows, where the system walks paths, through it)
    create_new,  // reading and writing a new file, for its owner alone; fails when the name
                 // exists in any form, a symbolic link included
    inspect,     // reading a file that may not be what it seems, never through a symbolic link
    unnamed,     // reading and writing a new file without a name in the folder, for its owner
                 // alone, which no one else can reach and which goes if the program ends first;
                 // refused where the file system has no such files
    hold,        // neither reading nor writing: whatever the name is, a symbolic link or a FIFO
                 // included, held for its status and a link's target, never through a link
};

enum class lock_outcome { locked, busy };

// An exclusive lock for the one who writes, a shared one for readers.
enum class lock_kind { exclusive, shared };

// Bytes in memory of their own, not cleared before they are filled; large ones are asked to be
// backed by huge pages, so that filling them costs few page faults. Exhausted memory throws
// std::bad_alloc.
class byte_buffer {
public:
    byte_buffer() = default;
    explicit byte_buffer(std::size_t size);
    byte_buffer(byte_buffer&& other) noexcept
        : data_{std::move(other.data_)}, size_{std::exchange(other.size_, 0)} {}
    byte_buffer& operator=(byte_buffer&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::span<std::uint8_t> bytes() { return {data_.get(), size_}; }
    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    // Keeps the first `size` bytes.
    void shrink(std::size_t size) { size_ = std::min(size, size_); }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
};

// The bytes of a file as a run edits them: in memory of their own, or mapped from the file
// privately, so that changes stay in the process. A mapping's pages are read when first touched;
// one the file can no longer supply (cut short by another program, an I/O error) raises SIGBUS
// there, which the driver's lost-page guard turns into a failed read.
class file_image {
public:
    file_image() = default;
    explicit file_image(byte_buffer bytes) : buffer_{std::move(bytes)} {}
    file_image(void* mapped, std::size_t size);
    // Bytes that stay their owner's, who keeps them alive while the image is in use: a run
    // merges into them, and the owner puts back what it must afterwards.
    static file_image borrowed(std::span<std::uint8_t> bytes) {
        file_image image{bytes.data(), bytes.size()};
        image.borrowed_ = true;
        return image;
    }
    file_image(file_image&& other) noexcept;
    file_image& operator=(file_image&& other) noexcept;
    ~file_image();

    std::span<std::uint8_t> bytes() {
        return mapped_ != nullptr ? std::span{mapped_, size_} : buffer_.bytes();
    }
    std::span<const std::uint8_t> bytes() const {
        return mapped_ != nullptr ? std::span<const std::uint8_t>{mapped_, size_} : buffer_.bytes();
    }
    bool mapped() const { return mapped_ != nullptr && !borrowed_; }
    // Told that the bytes from `offset` on may be written: a mapped image makes their pages its
    // own in one call, instead of a fault at the first write to each. Advice only.
    void will_write(std::size_t offset, std::size_t length);

private:
    void unmap();

    byte_buffer buffer_;
    std::uint8_t* mapped_ = nullptr;
    std::size_t size_ = 0;
    bool borrowed_ = false;  // mapped_ is another's memory, not a mapping of this image's own
};

// A copy that the system goes on with while the caller works: moved on by `progress`, which
// never waits, between pieces of that work, and ended by `finish`, which waits for the rest.
// One that is given up is waited for on its destruction, before its files may close.
class copy_under_way {
public:
    virtual ~copy_under_way() = default;
    virtual void progress() {}
    // The count copied, as file_system::copy gives it.
    virtual result<std::uint64_t> finish() = 0;
};

// A copy already made, or failed: what a system that cannot overlap a copy gives.
class copy_made final : public copy_under_way {
public:
    explicit copy_made(result<std::uint64_t> copied) : copied_{std::move(copied)} {}
    result<std::uint64_t> finish() override { return copied_; }

private:
    result<std::uint64_t> copied_;
};

class file_system {
public:
    virtual ~file_system() = default;

    virtual result<handle> open(const std::string& path, open_mode mode) = 0;
    // A folder, held so that later steps work in it by name, whatever becomes of its path: for
    // reading where it may be read, else as a path alone (a folder that may be written, not read).
    virtual result<handle> open_folder(const std::string& path) = 0;
    // `name` in the folder `folder`; the name's last component alone, as a name in it.
    virtual result<handle> open_at(handle folder, const std::string& name, open_mode mode) = 0;
    // The folder `name` in `folder`, held as open_folder holds one; never through a symbolic
    // link (ELOOP or ENOTDIR where `name` is one).
    virtual result<handle> open_folder_at(handle folder, const std::string& name) = 0;
    // What the symbolic link held by `link` (open_mode::hold) points at.
    virtual result<std::string> read_link(handle link) = 0;
    virtual result<> close(handle file) = 0;
    virtual result<file_status> status(handle file) = 0;
    // With `follow`, of what a symbolic link points at; without, of the link itself.
    virtual result<file_status> status_of(const std::string& path, bool follow) = 0;
    virtual result<file_status> status_at(handle folder, const std::string& name, bool follow) = 0;
    // Where the file's first hole starts (a range that holds no data and reads as zeros); its
    // size where it has none, or where the system cannot tell.
    virtual result<std::uint64_t> first_hole(handle file) {
        const auto got = status(file);
        if (!got) return got.error();
        return got->size;
    }
    // Reads at most `into.size()` bytes at `offset`; 0 at the end of the file.
    virtual result<std::size_t> read(handle file, std::uint64_t offset,
                                     std::span<std::uint8_t> into) = 0;
    // Writes all of `bytes` at `offset`, or fails.
    virtual result<> write(handle file, std::uint64_t offset,
                           std::span<const std::uint8_t> bytes) = 0;
    // Copies `size` bytes from the start of `from` to the start of `to` and starts writing them
    // out; the count copied, less than `size` where `from` ended sooner.
    virtual result<std::uint64_t> copy(handle from, handle to, std::uint64_t size) = 0;
    // The same copy, begun: where the system can, it goes on while the caller works; here it is
    // made at once.
    virtual std::unique_ptr<copy_under_way> start_copy(handle from, handle to, std::uint64_t size) {
        return std::make_unique<copy_made>(copy(from, to, size));
    }
    // An advisory lock on the file, held until it is closed. With `wait`, waits for a lock that
    // another process holds against it; without, says busy.
    virtual result<lock_outcome> lock(handle file, lock_kind kind, bool wait) = 0;
    // Lets go of the lock before the file is closed.
    virtual result<> unlock(handle file) = 0;
    // A lock on the name `name` in `folder`, for systems whose folders cannot be locked: a
    // handle that lock (exclusive), unlock and close serve, which puts nothing in the folder.
    // EOPNOTSUPP where the system has none.
    virtual result<handle> open_name_lock(handle /*folder*/, const std::string& name) {
        return error{operation::lock, name, EOPNOTSUPP};
    }
    // Makes `to`, a file just made for its owner alone that holds nothing yet, no wider than
    // `from`, whose status is `like`: gives it the owner and group of `like` where the process
    // may, then the access ACL of `from` or, where `from` has none, takes away any ACL that `to`
    // inherited from its folder, so that its mode alone decides.
    virtual result<> give_access(handle from, handle to, const file_status& like) = 0;
    // Gives the file the mode and modification time of `like`, and its owner and group where the
    // process may set them; where the group cannot be given, no permission for the group it has.
    virtual result<> set_attributes(handle file, const file_status& like) = 0;
    // Gives `to` every extended attribute of `from` but the access ACL, which give_access gave:
    // user.* and what the process may set of security.* and trusted.*; those the system refuses
    // (EPERM, ENOTSUP) are left out. Where `to` was refused the access ACL, it keeps no
    // permission for its group or others.
    virtual result<> copy_extended_attributes(handle from, handle to) = 0;
    // Gives an unnamed file the name `name` in the folder; fails where the name exists.
    virtual result<> link_at(handle file, handle folder, const std::string& name) = 0;
    // The names in the folder.
    virtual result<std::vector<std::string>> names_in(handle folder) = 0;
    // Puts `from` in place of `to` in the folder, replacing the name `to` whatever it is.
    virtual result<> rename_at(handle folder, const std::string& from, const std::string& to) = 0;
    virtual result<> remove_at(handle folder, const std::string& name) = 0;
    // Removes `name` only where no one has it open; EOPNOTSUPP where the system cannot tell.
    virtual result<> remove_unused_at(handle /*folder*/, const std::string& name) {
        return error{operation::remove, name, EOPNOTSUPP};
    }
    // Waits until the file's data and attributes are on stable storage.
    virtual result<> sync(handle file) = 0;
    // The same for the folder's entries. A folder held as a path alone cannot be synced by
    // itself; then the file system of `beside`, a file in it, is.
    virtual result<> sync_folder(handle folder, handle beside) = 0;
    // The first `size` bytes of the file, fewer where it ends sooner. ENOMEM where neither a
    // mapping of them nor memory to read them into can be had.
    virtual result<file_image> load(handle file, std::size_t size) = 0;
    // The user the program runs as.
    virtual std::uint32_t user() = 0;
    // The file's access ACL in the system's encoding (system.posix_acl_access); empty where it
    // has none, or the file system keeps none.
    virtual result<std::string> access_acl(handle file) = 0;
    // The groups that `user` belongs to, the primary one included; empty for a user the
    // system does not know.
    virtual std::vector<std::uint32_t> groups_of(std::uint32_t user) = 0;
    // The user's name, or the number where the system knows none.
    virtual std::string user_name(std::uint32_t user) = 0;
    // The file's flags; none where the file system keeps none or they cannot be read.
    virtual change_flags flags_of(handle file) = 0;
    // Whether the file system that holds the file has no block left that the process may take:
    // a full disk, or for a file system in memory (tmpfs), the memory it may have. False where
    // that cannot be told.
    virtual bool no_room_left(handle /*file*/) { return false; }
    // Whether the process may write `name` in `folder` (".": add and remove names in the
    // folder itself), as the system decides for it: its permissions, ACLs, a read-only mount
    // (not the file flags: flags_of tells those). The error the write would fail with, if any;
    // none where the system cannot tell, and the write itself tells.
    virtual result<> may_write_at(handle /*folder*/, const std::string& /*name*/) { return ok; }
    // The size past which the process may write no file (a file size limit, RLIMIT_FSIZE): a
    // write or copy whose end lies beyond it fails with EFBIG. None where there is no limit.
    virtual std::optional<std::uint64_t> largest_file_size() { return std::nullopt; }
};

// The file system of the machine.
file_system& real_file_system();

// Whether `stream` goes to a terminal (on Windows, a console), where text from outside the
// program is shown with its control bytes escaped.
bool is_terminal(std::FILE* stream);

// Writes `text` to `stream`: its bytes, but to a Windows console its UTF-8 as UTF-16, so that
// names outside the console's code page show as they are. The count written; fewer, with errno
// set, where the write failed.
std::size_t write_out(std::FILE* stream, std::string_view text);

// The errno of a failed write or flush of `stream`, as Linux gives it: on Windows a reader that
// went away leaves ERROR_NO_DATA, ERROR_BROKEN_PIPE or EINVAL, which say EPIPE.
int write_error(std::FILE* stream);

// An open file that is closed when the object goes, unless it was closed before. That close is
// unchecked: it serves files that were only read, and ways that already fail; a file whose
// writes matter is closed with close(), and its result checked.
class open_file {
public:
    open_file(file_system& files, handle file) : files_{&files}, file_{file} {}
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    // Handed on, as a step returns the file it opened; the one moved from closes nothing.
    open_file(open_file&& other) noexcept
        : files_{other.files_}, file_{other.file_}, open_{std::exchange(other.open_, false)} {}
    ~open_file() {
        if (open_) static_cast<void>(files_->close(file_));
    }
    handle get() const { return file_; }
    result<> close() {
        open_ = false;
        return files_->close(file_);
    }

private:
    file_system* files_;
    handle file_;
    bool open_ = true;
};

// Takes a lock on `file`; where another program holds one against it, calls `waiting` once, then
// waits for it.
result<> lock_or_wait(file_system& files, handle file, lock_kind kind,
                      const std::function<void()>& waiting);

// What `name` in `folder` is itself, a link, a FIFO or a device included: the status of the
// name held (open_mode::hold), which opens none of them.
result<file_status> status_held(file_system& files, handle folder, const std::string& name);

// Reads into `into` from `offset` on until it is full or the file ends; the count read.
result<std::size_t> read_fully(file_system& files, handle file, std::uint64_t offset,
                               std::span<std::uint8_t> into);

// Reads an open file forward through a window of its own, a megabyte or more at a time, for
// walking a file that is not held whole. A span it gives holds until its next call.
class window_reader {
public:
    window_reader(file_system& files, handle file) : files_{files}, file_{file} {}

    // The `length` bytes from `offset`, which the caller knows to lie within the file; fewer
    // where a read fails or the file has been cut short, either of which is a failure.
    std::span<const std::uint8_t> bytes(std::uint64_t offset, std::size_t length);
    // The first failure, if any.
    const std::optional<error>& failure() const { return failure_; }

private:
    file_system& files_;
    handle file_;
    std::vector<std::uint8_t> window_;
    std::uint64_t at_ = 0;
    std::size_t size_ = 0;
    std::optional<error> failure_;
};

// An open file read whole into memory: a regular file, of the size `status` gives, into memory
// not cleared first; anything else (a pipe, a device) as it comes, to its end.
result<file_image> read_open_image(file_system& files, handle file, const file_status& status);

// The first `size` bytes of an open file read into memory, fewer where it ends sooner.
result<file_image> read_image(file_system& files, handle file, std::size_t size);

// The whole of a file, read through `files`.
struct whole_file {
    std::string bytes;
    bool ended_at_nul = false;  // reading stopped at a NUL, which `bytes` does not hold
    std::string after_nul;      // what was read after that NUL: at most read_past_nul bytes
    file_status status;         // of the file that was read
};

// How far reading goes past the first NUL character where it stops there.
inline constexpr std::size_t read_past_nul = 64 << 10;

// With `stop_at_nul`, reading stops at the first NUL character, read_past_nul bytes after it (or
// at the end), so that a device or a sparse file of zeros costs a read or two: a NUL byte, or in
// a text that starts with a UTF-16 byte-order mark (FF FE or FE FF), a zero 16-bit unit. The
// error's operation tells a file that cannot be opened from one that cannot be read. Exhausted
// memory throws std::bad_alloc.
result<whole_file> read_whole_file(file_system& files, const std::string& path,
                                   bool stop_at_nul = false);
// The same for a file already open, from its start.
result<whole_file> read_open_file(file_system& files, handle file, bool stop_at_nul = false);

}  // namespace marlet::io
