// The file-system seam on Linux: system calls on descriptors, each error with its errno.
//
// The divisions of this file, in order:
//
//   statx into a status; descriptors kept above the standard streams (posix_calls.h)
//   system_files, the seam's operations:
//     opening: open, open_folder, open_folder_at, read_link, open_at, close
//     status: status, status_of, status_at, first_hole
//     reading and writing: read, write (through a pipe too)
//     the backup's copy: copy, start_copy, handed to posix_copy.cpp with the names of the files
//     locks: lock, unlock (flock)
//     owner, mode, ACL and extended attributes: give_access, set_attributes,
//       copy_extended_attributes
//     names in a folder: link_at (an unnamed file named through /proc), names_in, rename_at,
//       remove_at
//     syncs: sync, sync_folder
//     the image: load (mapped, or read)
//     the runner and the file's standing: user, access_acl, user_name, may_write_at,
//       no_room_left, flags_of, groups_of
//     the name each descriptor was opened as, for its errors: path_in, path_of
//   file_image's pages: will_write, unmap
//   the standard streams: is_terminal, write_out, write_error
//   the one real file system, and one that copies otherwise for the tests of the copy

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "huge_pages.h"
#include "io/file_system.h"
#include "io/posix_calls.h"
#include "io/posix_copy.h"

namespace marlet::io {

namespace {

file_status from_statx(const struct statx& s) {
    file_status status;
    status.device = makedev(s.stx_dev_major, s.stx_dev_minor);
    status.inode = s.stx_ino;
    status.size = s.stx_size;
    status.mode = s.stx_mode & 07777;
    status.owner = s.stx_uid;
    status.group = s.stx_gid;
    status.modified_seconds = s.stx_mtime.tv_sec;
    status.modified_nanoseconds = s.stx_mtime.tv_nsec;
    status.links = s.stx_nlink;
    if ((s.stx_mask & STATX_BTIME) != 0) {
        status.born_seconds = s.stx_btime.tv_sec;
        status.born_nanoseconds = s.stx_btime.tv_nsec;
    }
    status.regular = S_ISREG(s.stx_mode);
    status.directory = S_ISDIR(s.stx_mode);
    status.symlink = S_ISLNK(s.stx_mode);
    status.fifo = S_ISFIFO(s.stx_mode);
    if ((s.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        status.mount_root = (s.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    constexpr std::uint64_t told = STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE;
    if ((s.stx_attributes_mask & told) == told) {
        status.flags = change_flags{(s.stx_attributes & STATX_ATTR_APPEND) != 0,
                                    (s.stx_attributes & STATX_ATTR_IMMUTABLE) != 0};
    }
    return status;
}

// statx(2), with the birth time where the file system keeps one.
bool status_into(int folder, const char* name, int flags, struct statx& s) {
    return ::statx(folder, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                   &s) == 0;
}

// Opens as openat(2) does, but never on descriptor 0, 1 or 2.
int open_above_standard_streams(int folder, const char* path, int flags, mode_t mode = 0) {
    return above_standard_streams(::openat(folder, path, flags, mode));
}

// Calls `get(data, size)`, a call that fails with ERANGE where the buffer is too small for the
// value, with a buffer of `first` bytes grown fourfold until the value fits or `most` bytes were
// offered; the value's length, or -1 with errno as the last call left it.
template <class Buffer, class Get>
ssize_t read_growing(Buffer& buffer, std::size_t first, std::size_t most, Get get) {
    for (buffer.resize(first);; buffer.resize(buffer.size() * 4)) {
        const ssize_t got = get(buffer.data(), buffer.size());
        if (got >= 0 || errno != ERANGE || buffer.size() >= most) return got;
    }
}

// A user's entry in the user database: his name and his own group; none where he has none or it
// cannot be read.
struct user_entry {
    std::string name;
    gid_t group = 0;
};
std::optional<user_entry> user_entry_of(uid_t user) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
        return std::nullopt;
    }
    return user_entry{found->pw_name, found->pw_gid};
}

class system_files final : public file_system {
public:
    explicit system_files(copy_settings copying = {}) : copying_{std::move(copying)} {}

    result<handle> open(const std::string& path, open_mode mode) override {
        return open_at(AT_FDCWD, path, mode);
    }

    result<handle> open_folder(const std::string& path) override {
        int fd =
            open_above_standard_streams(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            fd = open_above_standard_streams(AT_FDCWD, path.c_str(),
                                             O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd < 0) return failed(operation::open_folder, path);
        names_[fd] = path;
        return fd;
    }

    result<handle> open_folder_at(handle folder, const std::string& name) override {
        const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = open_above_standard_streams(folder, name.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == EACCES) {
            fd = open_above_standard_streams(folder, name.c_str(), O_PATH | flags);
        }
        if (fd < 0) return failed(operation::open_folder, path_in(folder, name));
        names_[fd] = path_in(folder, name);
        return fd;
    }

    result<std::string> read_link(handle link) override {
        std::string target(256, '\0');
        for (;;) {
            // An empty name reads the link that the descriptor holds.
            const ssize_t got = ::readlinkat(link, "", target.data(), target.size());
            if (got < 0) return failed(operation::read_link, path_of(link));
            if (static_cast<std::size_t>(got) < target.size()) {
                target.resize(static_cast<std::size_t>(got));
                return target;
            }
            target.resize(target.size() * 4);
        }
    }

    result<handle> open_at(handle folder, const std::string& path, open_mode mode) override {
        int flags = O_CLOEXEC | O_NOCTTY;
        switch (mode) {
            case open_mode::read:
                flags |= O_RDONLY;
                break;
            case open_mode::peek:
                flags |= O_RDONLY | O_NONBLOCK;
                break;
            case open_mode::update:
                flags |= O_RDWR | O_NOFOLLOW | O_NONBLOCK;
                break;
            case open_mode::create_new:
                flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW;
                break;
            case open_mode::inspect:
                flags |= O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
                break;
            case open_mode::unnamed:
                flags |= O_RDWR | O_TMPFILE;
                break;
            case open_mode::hold:
                flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
                break;
        }
        const int fd = open_above_standard_streams(folder, path.c_str(), flags, 0600);
        if (fd < 0) return failed(operation::open, path_in(folder, path));
        // An unnamed file is named later through /proc (link_at); where /proc is not mounted (a
        // container, a chroot) it never could be, and the caller makes a named one instead.
        if (mode == open_mode::unnamed && !reachable_through_proc(fd)) {
            static_cast<void>(::close(fd));  // nothing was written to it
            return error{operation::open, path_in(folder, path), EOPNOTSUPP};
        }
        names_[fd] = path_in(folder, path);
        return fd;
    }

    static bool reachable_through_proc(int fd) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        struct stat s {};
        return ::lstat(path, &s) == 0;
    }

    result<> close(handle file) override {
        const std::string path = path_of(file);
        names_.erase(file);
        if (::close(file) != 0) return failed(operation::close, path);
        return ok;
    }

    result<file_status> status(handle file) override {
        struct statx s {};
        if (!status_into(file, "", AT_EMPTY_PATH, s)) {
            return failed(operation::status, path_of(file));
        }
        return from_statx(s);
    }

    result<file_status> status_of(const std::string& path, bool follow) override {
        return status_at(AT_FDCWD, path, follow);
    }

    result<file_status> status_at(handle folder, const std::string& name, bool follow) override {
        struct statx s {};
        if (!status_into(folder, name.c_str(), follow ? 0 : AT_SYMLINK_NOFOLLOW, s)) {
            return failed(operation::status_of, path_in(folder, name));
        }
        return from_statx(s);
    }

    result<std::uint64_t> first_hole(handle file) override {
        // Fails on an empty file (ENXIO) and where the file system cannot tell.
        const off_t hole = ::lseek(file, 0, SEEK_HOLE);
        if (hole < 0) return file_system::first_hole(file);
        return static_cast<std::uint64_t>(hole);
    }

    result<std::size_t> read(handle file, std::uint64_t offset,
                             std::span<std::uint8_t> into) override {
        for (;;) {
            const ssize_t got = ::pread(file, into.data(), into.size(), static_cast<off_t>(offset));
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == ESPIPE) break;  // a pipe: read on from where it is
            if (errno != EINTR) return failed(operation::read, path_of(file));
        }
        for (;;) {
            const ssize_t got = ::read(file, into.data(), into.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno == EAGAIN) {
                // A pipe opened without waiting: its reads wait for the writer all the same.
                pollfd ready{file, POLLIN, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            if (errno != EINTR) return failed(operation::read, path_of(file));
        }
    }

    result<> write(handle file, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t put = ::pwrite(file, bytes.data() + done, bytes.size() - done,
                                         static_cast<off_t>(offset + done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return failed(operation::write, path_of(file));
            if (put == 0) return error{operation::write, path_of(file), EIO};
            done += static_cast<std::size_t>(put);
        }
        return ok;
    }

    result<std::uint64_t> copy(handle from, handle to, std::uint64_t size) override {
        return copy_now(ends_of(from, to), size, copying_);
    }

    std::unique_ptr<copy_under_way> start_copy(handle from, handle to,
                                               std::uint64_t size) override {
        return begin_copy(ends_of(from, to), size, copying_);
    }

    result<lock_outcome> lock(handle file, lock_kind kind, bool wait) override {
        const int how = (kind == lock_kind::shared ? LOCK_SH : LOCK_EX) | (wait ? 0 : LOCK_NB);
        for (;;) {
            if (::flock(file, how) == 0) return lock_outcome::locked;
            if (errno == EWOULDBLOCK && !wait) return lock_outcome::busy;
            if (errno != EINTR) return failed(operation::lock, path_of(file));
        }
    }

    result<> unlock(handle file) override {
        if (::flock(file, LOCK_UN) != 0) return failed(operation::lock, path_of(file));
        return ok;
    }

    static constexpr const char* acl_name = "system.posix_acl_access";

    // Only root may give a file away; others keep what they may, the group perhaps.
    static void give_owner(handle file, const file_status& like) {
        if (::fchown(file, like.owner, like.group) != 0) {
            [[maybe_unused]] const int kept = ::fchown(file, static_cast<uid_t>(-1), like.group);
        }
    }

    // `mode` for a copy of a file of `like`'s group: where the copy's group could not be made
    // that one (a user outside it), its members are not the file's, and get nothing.
    static std::optional<mode_t> mode_for(handle copy, mode_t mode, const file_status& like) {
        struct stat s {};
        if (::fstat(copy, &s) != 0) return std::nullopt;
        return s.st_gid == like.group ? mode : mode & ~mode_t{070};
    }

    result<> give_access(handle from, handle to, const file_status& like) override {
        give_owner(to, like);
        const auto acl = access_acl(from);
        if (!acl) return acl.error();
        const int put = acl->empty() ? ::fremovexattr(to, acl_name)
                                     : ::fsetxattr(to, acl_name, acl->data(), acl->size(), 0);
        // Nothing inherited, or a file system without ACLs: the mode decides. An ACL refused
        // leaves the copy for its owner alone; copy_extended_attributes keeps it so.
        if (put != 0 && errno != ENODATA && errno != ENOTSUP && errno != EPERM) {
            return failed(operation::set_attributes, path_of(to));
        }
        struct stat s {};
        if (::fstat(to, &s) != 0) return failed(operation::set_attributes, path_of(to));
        const auto mode = mode_for(to, s.st_mode & 07777, like);
        if (!mode || (*mode != (s.st_mode & 07777) && ::fchmod(to, *mode) != 0)) {
            return failed(operation::set_attributes, path_of(to));
        }
        return ok;
    }

    result<> set_attributes(handle file, const file_status& like) override {
        // The mode comes after the owner, whose change clears setuid and setgid.
        give_owner(file, like);
        const auto mode = mode_for(file, static_cast<mode_t>(like.mode), like);
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {static_cast<time_t>(like.modified_seconds),
                                    static_cast<long>(like.modified_nanoseconds)}};
        if (!mode || ::fchmod(file, *mode) != 0 || ::futimens(file, times) != 0) {
            return failed(operation::set_attributes, path_of(file));
        }
        return ok;
    }

    result<> copy_extended_attributes(handle from, handle to) override {
        const auto names = attribute_names(from);
        if (!names) return names.error();
        bool acl_refused = false;
        std::vector<char> value;
        for (std::size_t at = 0; at < names->size(); at += std::strlen(names->data() + at) + 1) {
            const char* name = names->data() + at;
            if (std::strcmp(name, acl_name) == 0) {
                // give_access put it on before the copy held a byte; a copy without it, or with
                // one it inherited, was refused it.
                const auto wanted = access_acl(from);
                const auto kept = access_acl(to);
                if (!wanted) return wanted.error();
                if (!kept) return kept.error();
                acl_refused = *kept != *wanted;
                continue;
            }
            const ssize_t got = read_growing(
                value, 4096, 16u << 20,
                [&](char* data, std::size_t size) { return ::fgetxattr(from, name, data, size); });
            if (got < 0 && errno == ENODATA) continue;  // gone since it was listed
            if (got < 0) return failed(operation::read_attributes, path_of(from));
            if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(got), 0) == 0) {
                continue;
            }
            if (errno != EPERM && errno != ENOTSUP) {
                return failed(operation::set_attributes, path_of(to));
            }
        }
        if (acl_refused) {
            // Without the ACL the group's bits would be its mask, which may let in more.
            struct stat s {};
            if (::fstat(to, &s) != 0 || ::fchmod(to, s.st_mode & 07700) != 0) {
                return failed(operation::set_attributes, path_of(to));
            }
        }
        return ok;
    }

    // The names flistxattr(2) gives, each ended by a NUL.
    result<std::vector<char>> attribute_names(handle file) {
        std::vector<char> names;
        const ssize_t got = read_growing(names, 1024, 1u << 20, [&](char* data, std::size_t size) {
            return ::flistxattr(file, data, size);
        });
        if (got >= 0) {
            names.resize(static_cast<std::size_t>(got));
            return names;
        }
        if (errno == ENOTSUP) return std::vector<char>{};
        return failed(operation::read_attributes, path_of(file));
    }

    result<> link_at(handle file, handle folder, const std::string& name) override {
        // Through /proc, which needs no privilege, unlike AT_EMPTY_PATH; an unnamed file is made
        // only where /proc can be reached.
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
        if (::linkat(AT_FDCWD, path, folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            return failed(operation::link, path_in(folder, name));
        }
        names_[file] = path_in(folder, name);
        return ok;
    }

    result<std::vector<std::string>> names_in(handle folder) override {
        // A descriptor of its own, so that the folder's stays where it was.
        const int fd = open_above_standard_streams(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return failed(operation::list, path_of(folder));
        DIR* listing = ::fdopendir(fd);
        if (listing == nullptr) {
            error bad = failed(operation::list, path_of(folder));
            static_cast<void>(::close(fd));  // the listing's failure is what is reported
            return bad;
        }
        std::vector<std::string> names;
        errno = 0;
        try {
            while (const dirent* entry = ::readdir(listing)) {
                const std::string_view name = entry->d_name;
                if (name != "." && name != "..") names.emplace_back(name);
            }
        } catch (...) {
            static_cast<void>(::closedir(listing));  // on the way out of a failure already
            throw;
        }
        const int read_error = errno;
        if (::closedir(listing) != 0) return failed(operation::list, path_of(folder));
        if (read_error != 0) return error{operation::list, path_of(folder), read_error};
        return names;
    }

    result<> rename_at(handle folder, const std::string& from, const std::string& to) override {
        if (::renameat(folder, from.c_str(), folder, to.c_str()) != 0) {
            return failed(operation::rename, path_in(folder, to));
        }
        return ok;
    }

    result<> remove_at(handle folder, const std::string& name) override {
        if (::unlinkat(folder, name.c_str(), 0) != 0) {
            return failed(operation::remove, path_in(folder, name));
        }
        return ok;
    }

    result<> sync(handle file) override {
        if (::fsync(file) != 0) return failed(operation::sync, path_of(file));
        return ok;
    }

    result<> sync_folder(handle folder, handle beside) override {
        if (::fsync(folder) == 0) return ok;
        // A folder held as a path alone: the whole file system it is on, through a file in it.
        if (errno == EBADF && ::syncfs(beside) == 0) return ok;
        return failed(operation::sync_folder, path_of(folder));
    }

    result<file_image> load(handle file, std::size_t size) override {
        // Mapped, the image costs no copy, and its pages are the page cache's own until the
        // merge changes one: no memory is set aside for them, so that a file larger than the
        // memory the system would commit (a sparse one) is mapped all the same.
        if (size > 0) {
            void* mapped =
                ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_NORESERVE, file, 0);
            if (mapped != MAP_FAILED) {
                static_cast<void>(::madvise(mapped, size, MADV_SEQUENTIAL));  // advice only
                return file_image{mapped, size};
            }
            // No room for it in the address space (a limit of it, strict accounting): memory to
            // read it into could not be had either.
            if (errno == ENOMEM) return failed(operation::load, path_of(file));
        }
        return read_image(*this, file, size);
    }

    std::uint32_t user() override { return ::geteuid(); }

    result<std::string> access_acl(handle file) override {
        std::string acl;
        const ssize_t got = read_growing(acl, 4096, 1u << 20, [&](char* data, std::size_t size) {
            return ::fgetxattr(file, acl_name, data, size);
        });
        if (got >= 0) {
            acl.resize(static_cast<std::size_t>(got));
            return acl;
        }
        if (errno == ENODATA || errno == ENOTSUP) return std::string{};
        return failed(operation::read_acl, path_of(file));
    }

    std::string user_name(std::uint32_t user) override {
        auto found = user_entry_of(user);
        return found ? std::move(found->name) : std::to_string(user);
    }

    result<> may_write_at(handle folder, const std::string& name) override {
        const int how = name == "." ? W_OK | X_OK : W_OK;
        if (::faccessat(folder, name.c_str(), how, AT_EACCESS) == 0) return ok;
        return failed(operation::open, path_in(folder, name));
    }

    std::optional<std::uint64_t> largest_file_size() override {
        struct rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
            return std::nullopt;
        }
        return std::uint64_t{limit.rlim_cur};
    }

    bool no_room_left(handle file) override {
        struct statfs room {};
        return ::fstatfs(file, &room) == 0 && room.f_bavail == 0;
    }

    change_flags flags_of(handle file) override {
        int flags = 0;
        if (::ioctl(file, FS_IOC_GETFLAGS, &flags) != 0) return {};
        return {(flags & FS_APPEND_FL) != 0, (flags & FS_IMMUTABLE_FL) != 0};
    }

    std::vector<std::uint32_t> groups_of(std::uint32_t user) override {
        const auto found = user_entry_of(user);
        if (!found) return {};
        std::vector<gid_t> groups(64);
        int count = static_cast<int>(groups.size());
        while (::getgrouplist(found->name.c_str(), found->group, groups.data(), &count) < 0) {
            if (count <= static_cast<int>(groups.size())) return {};
            groups.resize(static_cast<std::size_t>(count));
        }
        return {groups.begin(), groups.begin() + count};
    }

private:
    // The name by which a file in `folder` is known, for errors.
    std::string path_in(handle folder, const std::string& name) const {
        if (folder == AT_FDCWD || name.starts_with('/')) return name;
        const std::string where = path_of(folder);
        return where == "." ? name : where + "/" + name;
    }

    std::string path_of(handle file) const {
        const auto found = names_.find(file);
        return found != names_.end() ? found->second : "descriptor " + std::to_string(file);
    }

    copy_ends ends_of(handle from, handle to) {
        return {*this, from, to, path_of(from), path_of(to)};
    }

    // What each open descriptor was opened as, for its errors.
    std::map<handle, std::string> names_;
    copy_settings copying_;
};

}  // namespace

// The pages that the merge will write, taken at once, rather than one fault at a time.
void file_image::will_write(std::size_t offset, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
    if (!mapped() || offset >= size_) return;
    const std::size_t page = 4096;
    const std::size_t begin = offset / page * page;
    const std::size_t end = std::min(size_, offset + length);
    static_cast<void>(::madvise(mapped_ + begin, end - begin, MADV_POPULATE_WRITE));
#else
    static_cast<void>(offset);
    static_cast<void>(length);
#endif
}

// Unmapping what was mapped fails only on arguments it never gets.
void file_image::unmap() {
    if (mapped()) static_cast<void>(::munmap(mapped_, size_));
    mapped_ = nullptr;
    borrowed_ = false;
}

bool is_terminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

std::size_t write_out(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream);
}

int write_error(std::FILE*) {
    return last_error();
}

file_system& real_file_system() {
    static system_files files;
    return files;
}

std::unique_ptr<file_system> system_files_copying_with(copy_settings settings) {
    return std::make_unique<system_files>(std::move(settings));
}

}  // namespace marlet::io
