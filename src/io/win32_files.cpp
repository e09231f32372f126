// The file-system seam on Windows: Win32 calls on handles, names in UTF-16, each error turned
// into the errno that says the same, so that messages read as on Linux.
//
// What stands for what:
// - A file opened for update is shared for reading and writing, never for deleting: a second
//   run opens it and waits for the lock, LockFileEx over the whole file, which keeps the writes
//   apart; no program can rename or delete it while a run holds it. A sharing violation, then,
//   is another program's (EBUSY).
// - Windows has no openat: a file "in a folder" is opened by the folder's name joined to its
//   own. The folder's handle stays open for the run, shared for all but deleting, so no program
//   can rename or remove the folder meanwhile.
// - A scratch copy is shared for reading alone, until the run closes it to rename it: no other
//   run can remove it while it is being written, and one that opens without sharing is left over.
// - A new file is created with CREATE_NEW and never through a reparse point (a symbolic link or
//   a junction); renames are MoveFileExW with MOVEFILE_REPLACE_EXISTING and
//   MOVEFILE_WRITE_THROUGH, which replace a reparse point at the target as a name.
// - The system walks paths: a file opened for update is reached through a reparse point on the
//   way; a name held (open_mode::hold) is the reparse point itself, for its status alone, and no
//   link target is read (read_link: EINVAL), so the Linux walk's rules for links have no part here.
// - A name is locked by a named mutex of the volume's serial number, the folder's file ID and
//   the name in upper case (names differ only in case on Windows), which writes nothing into
//   the folder; anyone may wait on it. A process that ends lets go of it.
// - Files have no unnamed form; folders cannot be locked or synced by handle (the write-through
//   rename is what puts a name on disk), and files are read, not mapped.
// - An indexer or a virus scanner opens a new file for a moment without sharing its deleting:
//   opens, renames and removals that meet a sharing violation are tried again for up to 2 s
//   (one such wait at a time, shared by the removal of a copy whose rename gave up), and so are
//   those refused access to a file this process made, where no permission can explain it. A
//   file still held then is named in the error (EBUSY), as is a held source of a rename.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "io/file_system.h"
#include "utf16.h"

namespace marlet::io {

namespace {

int errno_of(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
            return EBUSY;
        case ERROR_LOCK_VIOLATION:
            return EAGAIN;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_PARAMETER:
        case ERROR_NO_UNICODE_TRANSLATION:
            return EINVAL;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIR_NOT_EMPTY:
            return ENOTEMPTY;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION:
            return EOPNOTSUPP;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        default:
            return EIO;
    }
}

// The failure of the call just made; the code is read before anything can change it.
error failed(operation op, std::string path) {
    return {op, std::move(path), errno_of(::GetLastError())};
}

// A file open for update is shared for reading and writing, never for deleting.
constexpr DWORD update_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// How long another program's hold on a file is waited out, and how often it is looked at.
constexpr ULONGLONG patience_ms = 2000;
constexpr DWORD retry_ms = 20;

bool absolute(const std::string& name) {
    return name.starts_with('/') || name.starts_with('\\') || (name.size() >= 2 && name[1] == ':');
}

// 100-nanosecond ticks since 1601 against seconds and nanoseconds since 1970.
constexpr std::int64_t ticks_to_1970 = 116444736000000000;

file_status status_from(const BY_HANDLE_FILE_INFORMATION& info, DWORD type) {
    file_status status;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    status.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    status.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.symlink = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    status.regular = !status.directory && !status.symlink && type == FILE_TYPE_DISK;
    status.read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
    status.mode = status.read_only ? 0444 : 0644;
    const std::int64_t ticks =
        static_cast<std::int64_t>((std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime) -
        ticks_to_1970;
    status.modified_seconds = ticks / 10000000;
    status.modified_nanoseconds = ticks % 10000000 * 100;
    status.links = info.nNumberOfLinks;
    return status;
}

class system_files final : public file_system {
public:
    result<handle> open(const std::string& path, open_mode mode) override {
        return open_path(path, path, mode);
    }

    result<handle> open_folder(const std::string& path) override {
        const HANDLE h = ::CreateFileW(to_utf16(path).c_str(), FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return failed(operation::open_folder, path);
        return keep(h, path, true);
    }

    // Folders are walked by the system on Windows (see walk.cpp); these serve the same calls.
    result<handle> open_folder_at(handle folder, const std::string& name) override {
        return open_folder(path_in(folder, name));
    }
    result<std::string> read_link(handle link) override {
        const entry* e = find(link);
        return error{operation::read_link, e != nullptr ? e->path : "", EINVAL};
    }

    result<handle> open_at(handle folder, const std::string& name, open_mode mode) override {
        return open_path(path_in(folder, name), path_in(folder, name), mode);
    }

    result<> close(handle file) override {
        const auto found = open_.find(file);
        if (found == open_.end()) return error{operation::close, "", EBADF};
        const entry e = found->second;
        open_.erase(found);
        // A mutex closed by its holder stays held until the thread ends: it is let go of first.
        const bool let_go = !e.owned || ::ReleaseMutex(e.h);
        if (!::CloseHandle(e.h) || !let_go) return failed(operation::close, e.path);
        return ok;
    }

    result<file_status> status(handle file) override {
        const entry* e = find(file);
        if (e == nullptr) return error{operation::status, "", EBADF};
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(e->h, &info)) {
            // A pipe or a console has no such information: neither regular nor a folder.
            if (::GetFileType(e->h) != FILE_TYPE_DISK) return file_status{};
            return failed(operation::status, e->path);
        }
        return status_from(info, ::GetFileType(e->h));
    }

    result<file_status> status_of(const std::string& path, bool follow) override {
        return status_path(path, follow);
    }

    result<file_status> status_at(handle folder, const std::string& name, bool follow) override {
        return status_path(path_in(folder, name), follow);
    }

    result<std::size_t> read(handle file, std::uint64_t offset,
                             std::span<std::uint8_t> into) override {
        const entry* e = find(file);
        if (e == nullptr) return error{operation::read, "", EBADF};
        const auto want = static_cast<DWORD>(std::min<std::size_t>(into.size(), 1 << 30));
        DWORD got = 0;
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const bool disk = ::GetFileType(e->h) == FILE_TYPE_DISK;
        if (::ReadFile(e->h, into.data(), want, &got, disk ? &at : nullptr)) return got;
        const DWORD code = ::GetLastError();
        if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return std::size_t{0};
        return error{operation::read, e->path, errno_of(code)};
    }

    result<> write(handle file, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) override {
        const entry* e = find(file);
        if (e == nullptr) return error{operation::write, "", EBADF};
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto want =
                static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset + done);
            at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
            DWORD put = 0;
            if (!::WriteFile(e->h, bytes.data() + done, want, &put, &at)) {
                return failed(operation::write, e->path);
            }
            if (put == 0) return error{operation::write, e->path, EIO};
            done += put;
        }
        return ok;
    }

    result<std::uint64_t> copy(handle from, handle to, std::uint64_t size) override {
        std::vector<std::uint8_t> buffer(1 << 20);
        std::uint64_t done = 0;
        while (done < size) {
            const auto got =
                read(from, done,
                     std::span{buffer}.first(std::min<std::uint64_t>(buffer.size(), size - done)));
            if (!got) return error{operation::copy, got.error().path, got.error().code};
            if (*got == 0) break;
            if (auto put = write(to, done, std::span{buffer}.first(*got)); !put) {
                return error{operation::copy, put.error().path, put.error().code};
            }
            done += *got;
        }
        return done;
    }

    result<handle> open_name_lock(handle folder, const std::string& name) override {
        const entry* e = find(folder);
        if (e == nullptr || !e->folder) return error{operation::lock, name, EBADF};
        const std::string path = path_in(folder, name);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(e->h, &info)) return failed(operation::lock, path);
        std::wstring upper = to_utf16(name);
        if (upper.empty()) return error{operation::lock, path, EINVAL};
        ::CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
        // FNV-1a: a name of any length in a mutex's name; two that meet only wait for each other.
        std::uint64_t hash = 0xcbf29ce484222325;
        for (const wchar_t c : upper) {
            hash = (hash ^ static_cast<std::uint16_t>(c)) * 0x100000001b3;
        }
        wchar_t lock_name[80];
        std::swprintf(lock_name, std::size(lock_name), L"Global\\marlet-%08lx-%08lx%08lx-%016llx",
                      static_cast<unsigned long>(info.dwVolumeSerialNumber),
                      static_cast<unsigned long>(info.nFileIndexHigh),
                      static_cast<unsigned long>(info.nFileIndexLow),
                      static_cast<unsigned long long>(hash));
        // Every user may wait on it and let go of it, as every user may lock a folder it reads.
        PSECURITY_DESCRIPTOR everyone = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                L"D:(A;;0x00100001;;;WD)", SDDL_REVISION_1, &everyone, nullptr)) {
            return failed(operation::lock, path);
        }
        SECURITY_ATTRIBUTES attributes{sizeof attributes, everyone, FALSE};
        const HANDLE h =
            ::CreateMutexExW(&attributes, lock_name, 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
        const DWORD code = ::GetLastError();
        ::LocalFree(everyone);
        if (h == nullptr) return error{operation::lock, path, errno_of(code)};
        const handle number = keep(h, path, false);
        open_[number].name_lock = true;
        return number;
    }

    result<lock_outcome> lock(handle file, lock_kind kind, bool wait) override {
        entry* e = find(file);
        if (e == nullptr) return error{operation::lock, "", EBADF};
        if (e->name_lock) {
            // An abandoned mutex is one whose holder ended: it is this process's now.
            const DWORD waited = ::WaitForSingleObject(e->h, wait ? INFINITE : 0);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
                e->owned = true;
                return lock_outcome::locked;
            }
            if (waited == WAIT_TIMEOUT) return lock_outcome::busy;
            return failed(operation::lock, e->path);
        }
        // A folder cannot be locked, as a folder held by its path alone cannot on Linux.
        if (e->folder) return error{operation::lock, e->path, EBADF};
        const DWORD how = (kind == lock_kind::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0) |
                          (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
        OVERLAPPED whole{};
        if (::LockFileEx(e->h, how, 0, MAXDWORD, MAXDWORD, &whole)) return lock_outcome::locked;
        const DWORD code = ::GetLastError();
        if (!wait && (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING)) {
            return lock_outcome::busy;
        }
        return error{operation::lock, e->path, errno_of(code)};
    }

    // The copy keeps the access its folder gives it: the file's DACL is not carried over.
    result<> give_access(handle, handle, const file_status&) override { return ok; }

    // Windows keeps no extended attributes that a run carries over.
    result<> copy_extended_attributes(handle, handle) override { return ok; }

    result<> unlock(handle file) override {
        entry* e = find(file);
        if (e == nullptr || e->folder) return error{operation::lock, "", EBADF};
        if (e->name_lock) {
            if (e->owned && !::ReleaseMutex(e->h)) return failed(operation::lock, e->path);
            e->owned = false;
            return ok;
        }
        OVERLAPPED whole{};
        if (!::UnlockFileEx(e->h, 0, MAXDWORD, MAXDWORD, &whole)) {
            return error{operation::lock, e->path, errno_of(::GetLastError())};
        }
        return ok;
    }

    result<> set_attributes(handle file, const file_status& like) override {
        // Windows keeps no owner or mode a run could carry over: the time, and read-only.
        const entry* e = find(file);
        if (e == nullptr) return error{operation::set_attributes, "", EBADF};
        const std::uint64_t ticks = static_cast<std::uint64_t>(
            like.modified_seconds * 10000000 + like.modified_nanoseconds / 100 + ticks_to_1970);
        FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
        if (!::SetFileTime(e->h, nullptr, nullptr, &written)) {
            return failed(operation::set_attributes, e->path);
        }
        return ok;
    }

    result<> link_at(handle, handle folder, const std::string& name) override {
        return error{operation::link, path_in(folder, name), EOPNOTSUPP};
    }

    result<std::vector<std::string>> names_in(handle folder) override {
        const entry* e = find(folder);
        if (e == nullptr) return error{operation::list, "", EBADF};
        WIN32_FIND_DATAW found{};
        const HANDLE search = ::FindFirstFileW(to_utf16(path_in(folder, "*")).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return failed(operation::list, e->path);
        std::vector<std::string> names;
        do {
            const std::string name = to_utf8(found.cFileName);
            if (name != "." && name != ".." && !name.empty()) names.push_back(name);
        } while (::FindNextFileW(search, &found));
        const DWORD code = ::GetLastError();
        // A search that read to its end has nothing left to lose in closing.
        static_cast<void>(::FindClose(search));
        if (code != ERROR_NO_MORE_FILES) return error{operation::list, e->path, errno_of(code)};
        return names;
    }

    result<> rename_at(handle folder, const std::string& from, const std::string& to) override {
        const std::wstring source = to_utf16(path_in(folder, from));
        const std::wstring target = to_utf16(path_in(folder, to));
        if (!patiently(made_.contains(source), [&] {
                return ::MoveFileExW(source.c_str(), target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
            })) {
            const DWORD code = ::GetLastError();
            // Either name may be the one held, and a held target may refuse access instead:
            // the error names the one that another program holds.
            if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) {
                if (held(source)) return error{operation::rename, path_in(folder, from), EBUSY};
                if (held(target)) return error{operation::rename, path_in(folder, to), EBUSY};
            }
            return error{operation::rename, path_in(folder, to), errno_of(code)};
        }
        made_.erase(source);
        return ok;
    }

    result<> remove_at(handle folder, const std::string& name) override {
        const std::wstring path = to_utf16(path_in(folder, name));
        if (!patiently(made_.contains(path), [&] { return ::DeleteFileW(path.c_str()) != 0; })) {
            return failed(operation::remove, path_in(folder, name));
        }
        made_.erase(path);
        return ok;
    }

    // Opened for deleting with no sharing, a file goes only where no one else has it open.
    result<> remove_unused_at(handle folder, const std::string& name) override {
        const std::string path = path_in(folder, name);
        const HANDLE h =
            ::CreateFileW(to_utf16(path).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h == INVALID_HANDLE_VALUE) return failed(operation::remove, path);
        if (!::CloseHandle(h)) return failed(operation::remove, path);
        return ok;
    }

    result<> sync(handle file) override {
        const entry* e = find(file);
        if (e == nullptr) return error{operation::sync, "", EBADF};
        if (!::FlushFileBuffers(e->h)) return failed(operation::sync, e->path);
        return ok;
    }

    result<> sync_folder(handle, handle) override {
        // A name is on disk once MoveFileExW with MOVEFILE_WRITE_THROUGH returns.
        return ok;
    }

    result<file_image> load(handle file, std::size_t size) override {
        return read_image(*this, file, size);
    }

    std::uint32_t user() override { return 0; }
    // No POSIX ACLs or groups: the mode and owner alone decide, and every owner is 0.
    result<std::string> access_acl(handle) override { return std::string{}; }
    std::vector<std::uint32_t> groups_of(std::uint32_t) override { return {}; }
    std::string user_name(std::uint32_t user) override { return std::to_string(user); }
    // The read-only attribute stands for these on Windows; folders keep no such flags.
    change_flags flags_of(handle) override { return {}; }
    // A read-only file refuses writes; folders take new names whatever their attribute. A file
    // that another program holds without sharing its writing refuses an update's open (EBUSY),
    // which is tried as the update opens it, and waits as long; a handle opened for writing and
    // closed unwritten changes nothing.
    result<> may_write_at(handle folder, const std::string& name) override {
        if (name == ".") return ok;
        const std::wstring path = to_utf16(path_in(folder, name));
        const DWORD attributes = ::GetFileAttributesW(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return failed(operation::open, path_in(folder, name));
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return ok;
        if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return error{operation::open, path_in(folder, name), EACCES};
        }
        HANDLE h = INVALID_HANDLE_VALUE;
        if (patiently(false, [&] {
                h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, update_sharing,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
                return h != INVALID_HANDLE_VALUE;
            })) {
            static_cast<void>(::CloseHandle(h));  // nothing was done through it
        } else if (::GetLastError() == ERROR_SHARING_VIOLATION) {
            return error{operation::open, path_in(folder, name), EBUSY};
        }
        return ok;
    }

private:
    struct entry {
        HANDLE h;
        std::string path;
        bool folder;
        bool name_lock = false;  // a mutex of open_name_lock's
        bool owned = false;      // that this process holds
    };

    result<handle> open_path(const std::string& path, const std::string& shown, open_mode mode) {
        DWORD access = GENERIC_READ;
        DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        DWORD disposition = OPEN_EXISTING;
        DWORD flags = FILE_ATTRIBUTE_NORMAL;
        switch (mode) {
            case open_mode::read:
            case open_mode::peek:  // opening never waits on Windows
                break;
            case open_mode::update:
                access |= GENERIC_WRITE;
                share = update_sharing;
                break;
            case open_mode::create_new:
                access |= GENERIC_WRITE;
                share = FILE_SHARE_READ;
                disposition = CREATE_NEW;
                flags |= FILE_FLAG_OPEN_REPARSE_POINT;
                break;
            case open_mode::inspect:
                flags |= FILE_FLAG_OPEN_REPARSE_POINT;
                break;
            case open_mode::unnamed:
                return error{operation::open, shown, EOPNOTSUPP};
            case open_mode::hold:
                // The name itself, a reparse point or a folder included, for its status.
                access = FILE_READ_ATTRIBUTES;
                flags |= FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
                break;
        }
        const std::wstring name = to_utf16(path);
        if (name.empty()) return error{operation::open, shown, path.empty() ? ENOENT : EINVAL};
        HANDLE h = INVALID_HANDLE_VALUE;
        if (!patiently(false, [&] {
                h = ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags,
                                  nullptr);
                return h != INVALID_HANDLE_VALUE;
            })) {
            return failed(operation::open, shown);
        }
        if (disposition == CREATE_NEW) made_.insert(name);
        BY_HANDLE_FILE_INFORMATION info{};
        if (mode == open_mode::hold) return keep(h, shown, false);
        if (::GetFileInformationByHandle(h, &info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            static_cast<void>(::CloseHandle(h));  // nothing was done through it
            return error{operation::open, shown, EISDIR};
        }
        // Windows refuses to open a read-only file for writing; wine, run as root, does not.
        if ((access & GENERIC_WRITE) != 0 && disposition == OPEN_EXISTING &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            static_cast<void>(::CloseHandle(h));  // nothing was done through it
            return error{operation::open, shown, EACCES};
        }
        return keep(h, shown, false);
    }

    result<file_status> status_path(const std::string& path, bool follow) {
        const HANDLE h = ::CreateFileW(
            to_utf16(path).c_str(), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | (follow ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
        if (h == INVALID_HANDLE_VALUE) return failed(operation::status_of, path);
        BY_HANDLE_FILE_INFORMATION info{};
        const bool got = ::GetFileInformationByHandle(h, &info);
        const DWORD code = ::GetLastError();
        const DWORD type = ::GetFileType(h);
        static_cast<void>(::CloseHandle(h));  // opened to read attributes alone
        if (!got) return error{operation::status_of, path, errno_of(code)};
        return status_from(info, type);
    }

    // Calls `call` until it succeeds, or until it fails other than by another program's hold
    // (a sharing violation; refused access too where `mine`, a file this process made), or the
    // wait is over; the last call's error stays the thread's last. A wait that ends in failure
    // is not begun anew: a later call is tried once more in what is left of it, which is
    // nothing, so that a run that gives up on a held file does not wait twice.
    template <class Call>
    bool patiently(bool mine, Call call) {
        for (;;) {
            if (call()) {
                waiting_until_.reset();
                return true;
            }
            const DWORD code = ::GetLastError();
            const bool held =
                code == ERROR_SHARING_VIOLATION || (mine && code == ERROR_ACCESS_DENIED);
            if (!held) return false;
            const ULONGLONG now = ::GetTickCount64();
            if (!waiting_until_) waiting_until_ = now + patience_ms;
            if (now >= *waiting_until_) {
                ::SetLastError(code);
                return false;
            }
            ::Sleep(retry_ms);
        }
    }

    // Whether another program holds `path` open without sharing its deleting.
    static bool held(const std::wstring& path) {
        const HANDLE h = ::CreateFileW(
            path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
        static_cast<void>(::CloseHandle(h));  // opened to look alone
        return false;
    }

    // Handles are numbered from 3, as descriptors above the standard streams are.
    handle keep(HANDLE h, const std::string& path, bool folder) {
        const handle number = next_++;
        open_[number] = {h, path, folder};
        return number;
    }

    const entry* find(handle file) const {
        const auto found = open_.find(file);
        return found == open_.end() ? nullptr : &found->second;
    }
    entry* find(handle file) {
        const auto found = open_.find(file);
        return found == open_.end() ? nullptr : &found->second;
    }

    std::string path_in(handle folder, const std::string& name) const {
        const entry* e = find(folder);
        if (e == nullptr || absolute(name)) return name;
        if (e->path == ".") return name;
        const char last = e->path.back();
        return last == '/' || last == '\\' || last == ':' ? e->path + name : e->path + "\\" + name;
    }

    std::map<handle, entry> open_;
    handle next_ = 3;
    std::set<std::wstring> made_;  // files created by this process and not yet renamed away
    std::optional<ULONGLONG> waiting_until_;
};

}  // namespace

// Images are read into memory on Windows: their pages are the program's already.
void file_image::will_write(std::size_t, std::size_t) {}

void file_image::unmap() {
    mapped_ = nullptr;
    borrowed_ = false;
}

bool is_terminal(std::FILE* stream) {
    DWORD mode = 0;
    const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    return console != INVALID_HANDLE_VALUE && ::GetConsoleMode(console, &mode) != 0;
}

std::size_t write_out(std::FILE* stream, std::string_view text) {
    // Asked once for each standard stream: a console stays one.
    static int console[3] = {-1, -1, -1};
    const int number = ::_fileno(stream);
    int* known = number >= 0 && number < 3 ? &console[number] : nullptr;
    if (known == nullptr || *known < 0) {
        const int is = is_terminal(stream) ? 1 : 0;
        if (known != nullptr) *known = is;
        if (is == 0) return std::fwrite(text.data(), 1, text.size(), stream);
    } else if (*known == 0) {
        return std::fwrite(text.data(), 1, text.size(), stream);
    }
    if (text.empty()) return 0;
    if (std::fflush(stream) != 0) return 0;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(number));
    const std::wstring wide = console_text(text);
    for (std::size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const auto part = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1 << 14));
        if (!::WriteConsoleW(handle, wide.data() + done, part, &written, nullptr) || written == 0) {
            errno = EIO;
            return 0;
        }
        done += written;
    }
    return text.size();
}

int write_error(std::FILE* stream) {
    const int error = last_error();
    const DWORD code = ::GetLastError();
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    const bool pipe = handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_PIPE;
    if (pipe && (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || error == EINVAL ||
                 error == ENOENT)) {
        return EPIPE;
    }
    return error;
}

file_system& real_file_system() {
    static system_files files;
    return files;
}

}  // namespace marlet::io
