#pragma once

// A file system that reads through to another and writes nothing: marlet-check runs marlet's
// own run over it, as a build tool's dry run runs its own builder with a runner that pretends.
// Where the run would create, copy, rename, remove or write, it decides as the system would from
// what decides there (names and what is at them, types, owners, permissions, ACLs and read-only
// mounts: the real may_write_at; file flags: flags_of, of the file opened for update and of the
// folder, and for a file at a name to be replaced or removed its status's as well; a mount
// standing at such a name; a write or copy that would end past the file size limit), and keeps
// the outcome in memory, so that the run's later steps see the names as they would be.
// What only writing tells is not foreseen: a full disk (a copy may be a clone that takes no room,
// root may take the blocks kept for it, an allocation may be put off until the sync), a quota, a
// failing disk. So a sync succeeds, as do the attributes and ACL given to a file the run made,
// which the system lets its maker give. A lock asked for is taken shared on the file, and let go
// of once its image is loaded; a folder is never locked.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "io/file_system.h"

namespace marlet::io {

class dry_files final : public file_system {
public:
    explicit dry_files(file_system& real) : real_{real} {}

    // The image of the file of `status`, read already: loading that file gives it.
    void preload(const file_status& status, file_image image) {
        preloaded_status_ = status;
        preloaded_ = std::move(image);
    }

    // From here on a lock that another program holds fails at once (EWOULDBLOCK) where the run
    // would wait for it: for a caller that serves others and must never stall.
    void never_wait() { never_wait_ = true; }

    result<handle> open(const std::string& path, open_mode mode) override;
    result<handle> open_folder(const std::string& path) override;
    result<handle> open_at(handle folder, const std::string& name, open_mode mode) override;
    result<handle> open_folder_at(handle folder, const std::string& name) override;
    result<std::string> read_link(handle link) override;
    result<> close(handle file) override;
    result<file_status> status(handle file) override;
    result<file_status> status_of(const std::string& path, bool follow) override {
        return real_.status_of(path, follow);
    }
    result<file_status> status_at(handle folder, const std::string& name, bool follow) override;
    result<std::size_t> read(handle file, std::uint64_t offset,
                             std::span<std::uint8_t> into) override;
    result<> write(handle file, std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    result<std::uint64_t> copy(handle from, handle to, std::uint64_t size) override;
    result<lock_outcome> lock(handle file, lock_kind kind, bool wait) override;
    result<> unlock(handle file) override;
    result<> give_access(handle, handle, const file_status&) override { return ok; }
    result<> set_attributes(handle, const file_status&) override { return ok; }
    result<> copy_extended_attributes(handle, handle) override { return ok; }
    result<> link_at(handle file, handle folder, const std::string& name) override;
    result<std::vector<std::string>> names_in(handle folder) override;
    result<> rename_at(handle folder, const std::string& from, const std::string& to) override;
    result<> remove_at(handle folder, const std::string& name) override;
    result<> sync(handle) override { return ok; }
    result<> sync_folder(handle, handle) override { return ok; }
    result<file_image> load(handle file, std::size_t size) override;
    std::uint32_t user() override { return real_.user(); }
    result<std::string> access_acl(handle file) override;
    std::vector<std::uint32_t> groups_of(std::uint32_t user) override {
        return real_.groups_of(user);
    }
    std::string user_name(std::uint32_t user) override { return real_.user_name(user); }
    change_flags flags_of(handle file) override;
    bool no_room_left(handle file) override { return real_.no_room_left(file); }
    std::optional<std::uint64_t> largest_file_size() override { return real_.largest_file_size(); }

private:
    // A file the run would have made: unnamed until it is linked or renamed.
    struct made_file {
        file_status status;
    };
    using name_key = std::pair<handle, std::string>;
    static name_key key(handle folder, const std::string& name);

    bool made(handle file) const { return made_.contains(file); }
    // What is at `name` in `folder` as the run would have left it: a file it made, nothing
    // where it removed or renamed the name away, else what really is there.
    result<file_status> at_name(handle folder, const std::string& name, bool follow);
    // What really stands at `name` in `folder`, held without following a link or waiting, and
    // its flags; nothing where it is a link or cannot be held.
    struct standing {
        file_status status;
        change_flags flags;
    };
    std::optional<standing> standing_at(handle folder, const std::string& name);
    // Whether the system would let `name` in `folder` go, replaced by a rename or removed
    // (refusal_to_unlink); the error of operation `op` it would fail with, if any.
    result<> may_unlink(handle folder, const std::string& name, operation op);
    // Whether a write or copy that ends at `end` stays within the file size limit; EFBIG where
    // it would not.
    result<> within_size_limit(std::uint64_t end, operation op);

    file_system& real_;
    std::map<handle, made_file> made_;
    std::map<name_key, file_status> named_;  // names the run would have given
    std::set<name_key> gone_;                // names the run would have removed
    std::set<handle> folders_;
    std::set<handle> locked_;
    handle next_made_ = 1 << 24;  // above any descriptor the system gives
    std::uint64_t next_inode_ = 1;
    std::optional<file_status> preloaded_status_;
    file_image preloaded_;
    bool never_wait_ = false;
};

}  // namespace marlet::io
