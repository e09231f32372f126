/*
 * Changes are recorded rather than carried out: files the run would make live in made_ under
 * handle numbers of their own, and names it would give or take away live in named_ and gone_.
 * Lookups by name ask those two before the real folder, so a name given by one call is found by
 * the next. A key stands in at most one of the two, and it holds the folder's handle, so steps see
 * each other's outcomes only through the same folder handle. A lock taken is remembered in locked_
 * until load, unlock or close drops it.
 */
#include "io/dry_files.h"

#include <algorithm>
#include <cerrno>

#include "io/access.h"
#include "letter_case.h"
#include "paths.h"

namespace marlet::io {

// Windows takes names that differ only in case for one name.
dry_files::name_key dry_files::key(handle folder, const std::string& name) {
    if (native_paths != path_style::windows) return {folder, name};
    return {folder, folded(name)};
}

result<handle> dry_files::open(const std::string& path, open_mode mode) {
    // The run opens what it writes in its folder; only reading comes this way.
    if (mode != open_mode::read && mode != open_mode::peek && mode != open_mode::inspect) {
        return error{operation::open, path, EOPNOTSUPP};
    }
    return real_.open(path, mode);
}

result<handle> dry_files::open_folder(const std::string& path) {
    auto opened = real_.open_folder(path);
    // Remembered so that lock can refuse a folder with EBADF and unlock can pass over it without
    // asking the real file system.
    if (opened) folders_.insert(*opened);
    return opened;
}

result<handle> dry_files::open_folder_at(handle folder, const std::string& name) {
    auto opened = real_.open_folder_at(folder, name);
    if (opened) folders_.insert(*opened);
    return opened;
}

result<handle> dry_files::open_at(handle folder, const std::string& name, open_mode mode) {
    // Links are not followed, so a link that leads nowhere still counts as something at the name
    // and makes create_new fail with EEXIST.
    const auto there = at_name(folder, name, false);
    switch (mode) {
        case open_mode::create_new:
        case open_mode::unnamed: {
            if (mode == open_mode::create_new && there) return error{operation::open, name, EEXIST};
            // Creating a name changes the folder, so the right that counts is the one to write the
            // folder itself.
            if (auto may = real_.may_write_at(folder, "."); !may) return may.error();
            file_status made;
            made.regular = true;
            made.mode = 0600;
            made.owner = real_.user();
            made.inode = next_inode_++;
            made.device = ~std::uint64_t{0};  // no device of the system's
            // An unnamed file has no link until link_at gives it a name and sets the count to 1.
            made.links = mode == open_mode::unnamed ? 0 : 1;
            const handle file = next_made_++;
            made_[file] = {made};
            // Only create_new has a name to record. The status in named_ is a copy, so the name
            // stays known after the handle is closed.
            if (mode == open_mode::create_new) {
                named_[key(folder, name)] = made;
                gone_.erase(key(folder, name));
            }
            return file;
        }
        case open_mode::update: {
            // Read, never written, where the system would let the run write it; as that open,
            // never through a link (ELOOP), which the access check would follow.
            if (gone_.contains(key(folder, name)) || named_.contains(key(folder, name))) {
                // A name in named_ is only a status in memory, and the real folder may still hold
                // another file under it, so opening through would give the wrong file.
                return error{operation::open, name, ENOENT};
            }
            auto opened = real_.open_at(folder, name, open_mode::inspect);
            if (!opened) return opened;
            // Access says nothing of an immutable or append-only file, which refuses writes.
            const change_flags flags = real_.flags_of(*opened);
            result<> may = real_.may_write_at(folder, name);
            if (may && (flags.immutable || flags.append_only)) {
                may = error{operation::open, name, EPERM};
            }
            // The caller gets no handle on refusal, so the one opened for the look has to be
            // closed here.
            if (!may) {
                static_cast<void>(real_.close(*opened));  // only looked at
                return may.error();
            }
            return opened;
        }
        case open_mode::hold: {
            // A name the run would have given holds what it would have put there.
            if (const auto found = named_.find(key(folder, name)); found != named_.end()) {
                // Each hold gets a fresh handle with its own copy of the status, so closing one
                // leaves the name and other holds as they are.
                const handle file = next_made_++;
                made_[file] = {found->second};
                return file;
            }
            if (gone_.contains(key(folder, name))) return error{operation::open, name, ENOENT};
            return real_.open_at(folder, name, open_mode::hold);
        }
        case open_mode::read:
        case open_mode::peek:
        case open_mode::inspect:
            if (gone_.contains(key(folder, name)) || named_.contains(key(folder, name))) {
                return error{operation::open, name, ENOENT};
            }
            return real_.open_at(folder, name, mode);
    }
    // Reached only with a mode that none of the cases names.
    return error{operation::open, name, EINVAL};
}

result<std::string> dry_files::read_link(handle link) {
    if (made(link)) return error{operation::open, "", EINVAL};  // no link the run would make
    return real_.read_link(link);
}

result<> dry_files::close(handle file) {
    // Both sets forget the handle before it is closed, because the system may give the same number
    // to the next file opened: a stale entry in folders_ would make lock refuse that file.
    locked_.erase(file);
    folders_.erase(file);
    if (made_.erase(file) != 0) return ok;
    return real_.close(file);
}

result<file_status> dry_files::status(handle file) {
    if (const auto found = made_.find(file); found != made_.end()) return found->second.status;
    return real_.status(file);
}

// named_ and gone_ come first because the real folder still shows the state before the run.
// `follow` matters only for what is really there; a recorded status is returned as it is, even if
// it is a link's.
result<file_status> dry_files::at_name(handle folder, const std::string& name, bool follow) {
    if (const auto found = named_.find(key(folder, name)); found != named_.end()) {
        return found->second;
    }
    if (gone_.contains(key(folder, name))) return error{operation::status_of, name, ENOENT};
    return real_.status_at(folder, name, follow);
}

result<file_status> dry_files::status_at(handle folder, const std::string& name, bool follow) {
    return at_name(folder, name, follow);
}

result<std::size_t> dry_files::read(handle file, std::uint64_t offset,
                                    std::span<std::uint8_t> into) {
    if (made(file)) return std::size_t{0};  // nothing was written to it
    return real_.read(file, offset, into);
}

result<> dry_files::within_size_limit(std::uint64_t end, operation op) {
    const auto limit = real_.largest_file_size();
    // Ending exactly at the limit is allowed: with a limit of 4096, an end of 4096 passes and 4097
    // gives EFBIG. Without a limit, any end passes.
    if (limit && end > *limit) return error{op, "", EFBIG};
    return ok;
}

result<> dry_files::write(handle, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    // The bytes are dropped, and the size recorded for a made file does not grow; only copy sets
    // it.
    return within_size_limit(offset + bytes.size(), operation::write);
}

// As much as `from` holds of `size`, as a copy would find it.
result<std::uint64_t> dry_files::copy(handle from, handle to, std::uint64_t size) {
    const auto source = status(from);
    if (!source) return source.error();
    // Asked for 100 bytes of a source that holds 60, this counts 60, and the limit is checked
    // against those 60.
    const std::uint64_t count = std::min(size, source->size);
    if (auto within = within_size_limit(count, operation::copy); !within) return within.error();
    // This changes the status kept under the handle, not a copy already in named_. Copying before
    // link_at is what makes the name show the new size.
    if (const auto found = made_.find(to); found != made_.end()) found->second.status.size = count;
    return count;
}

result<lock_outcome> dry_files::lock(handle file, lock_kind, bool wait) {
    if (folders_.contains(file)) return error{operation::lock, "", EBADF};
    if (made(file)) return lock_outcome::locked;
    // Shared whatever kind was asked for. With never_wait_ set, a call that would wait comes back
    // busy instead and becomes EWOULDBLOCK below; a call that did not ask to wait gets busy as its
    // plain outcome. So lock_or_wait first sees busy, calls `waiting`, and then gets the error.
    auto locked = real_.lock(file, lock_kind::shared, wait && !never_wait_);
    if (locked && *locked == lock_outcome::locked) locked_.insert(file);
    if (locked && *locked == lock_outcome::busy && wait) {
        return error{operation::lock, "", EWOULDBLOCK};
    }
    return locked;
}

result<> dry_files::unlock(handle file) {
    if (folders_.contains(file) || made(file)) return ok;
    // Forgotten here too, so that a later load does not let go of the lock a second time.
    locked_.erase(file);
    return real_.unlock(file);
}

result<> dry_files::link_at(handle file, handle folder, const std::string& name) {
    const auto found = made_.find(file);
    if (found == made_.end()) return error{operation::link, name, EINVAL};
    if (at_name(folder, name, false)) return error{operation::link, name, EEXIST};
    // Set before the status is copied into named_, so that handle and name both show one link.
    found->second.status.links = 1;
    named_[key(folder, name)] = found->second.status;
    gone_.erase(key(folder, name));
    return ok;
}

result<std::vector<std::string>> dry_files::names_in(handle folder) {
    auto names = real_.names_in(folder);
    if (!names) return names;
    std::vector<std::string> now;
    for (std::string& name : *names) {
        // Names in named_ are left out here because the loop below adds them; one that replaced a
        // real file would otherwise be listed twice. With a and b really there, a gone and b and c
        // given, the result is b and c.
        if (!gone_.contains(key(folder, name)) && !named_.contains(key(folder, name))) {
            now.push_back(std::move(name));
        }
    }
    for (const auto& [key, status] : named_) {
        if (key.first == folder) now.push_back(key.second);
    }
    return now;
}

result<> dry_files::rename_at(handle folder, const std::string& from, const std::string& to) {
    // Not followed, since a rename moves the link itself and not what it leads to.
    const auto moved = at_name(folder, from, false);
    if (!moved) return error{operation::rename, to, ENOENT};
    if (const auto target = at_name(folder, to, false); target) {
        if (target->directory && !moved->directory) return error{operation::rename, to, EISDIR};
    }
    if (auto may = real_.may_write_at(folder, "."); !may) {
        return error{operation::rename, to, may.error().code};
    }
    // Asked even where nothing stands at `to`, since an append-only folder refuses by its own
    // flags.
    if (auto may = may_unlink(folder, to, operation::rename); !may) return may;
    named_[key(folder, to)] = *moved;
    gone_.erase(key(folder, to));
    named_.erase(key(folder, from));
    // Hides a real file that still stands at the old name, which lookups would otherwise find
    // again.
    gone_.insert(key(folder, from));
    return ok;
}

result<> dry_files::remove_at(handle folder, const std::string& name) {
    if (!at_name(folder, name, false)) return error{operation::remove, name, ENOENT};
    // A name in gone_ has failed already, so what is not in named_ here is really in the folder
    // and needs the right to write it.
    if (!named_.contains(key(folder, name))) {
        if (auto may = real_.may_write_at(folder, "."); !may) {
            return error{operation::remove, name, may.error().code};
        }
    }
    if (auto may = may_unlink(folder, name, operation::remove); !may) return may;
    named_.erase(key(folder, name));
    // Needed for a name the run itself gave as well: a real file that it replaced would show again
    // once the entry in named_ is erased.
    gone_.insert(key(folder, name));
    return ok;
}

std::optional<dry_files::standing> dry_files::standing_at(handle folder, const std::string& name) {
    // Held first, which follows no link and opens no FIFO or device: a link goes as a name.
    const auto held = real_.open_at(folder, name, open_mode::hold);
    if (!held) return std::nullopt;
    // Closes the held handle on every way out of the function.
    const open_file holder{real_, *held};
    const auto status = real_.status(holder.get());
    if (!status || status->symlink) return std::nullopt;
    // The flags as the status tells them, which needs no right to read the file, and as a
    // regular file or a folder gives them once open for reading, where it is still the one held.
    standing there{*status, status->flags.value_or(change_flags{})};
    if (status->regular || status->directory) {
        if (const auto opened = real_.open_at(folder, name, open_mode::inspect)) {
            const open_file file{real_, *opened};
            const auto now = real_.status(file.get());
            // The name may have passed to another file between the two opens; flags read from that
            // one would say nothing of the file held.
            if (now && now->same_file(*status)) {
                const change_flags read = real_.flags_of(file.get());
                // The two sources are joined, so a flag that either one reports counts, and
                // neither can clear what the other found.
                there.flags.append_only = there.flags.append_only || read.append_only;
                there.flags.immutable = there.flags.immutable || read.immutable;
            }
        }
    }
    return there;
}

result<> dry_files::may_unlink(handle folder, const std::string& name, operation op) {
    // A folder whose status cannot be read is passed on as null, which refusal_to_unlink takes as
    // unknown; the folder's flags still count.
    const auto held = real_.status(folder);
    std::optional<standing> there;
    // A name the run gave or took away holds what the run made there, or nothing.
    if (!named_.contains(key(folder, name)) && !gone_.contains(key(folder, name))) {
        there = standing_at(folder, name);
    }
    const int refused =
        refusal_to_unlink(held ? &*held : nullptr, real_.flags_of(folder),
                          there ? &there->status : nullptr, there ? there->flags : change_flags{});
    if (refused != 0) return error{op, name, refused};
    return ok;
}

result<file_image> dry_files::load(handle file, std::size_t size) {
    auto status = real_.status(file);
    if (!status) return status.error();
    result<file_image> image = error{operation::load, "", EIO};
    // A copy, not a reference into preloaded_status_, so the reset below does not touch it.
    const file_status& was = preloaded_status_ ? *preloaded_status_ : file_status{};
    // The preloaded image stands in only for the same file with unchanged size and modification
    // time, down to the nanoseconds; otherwise the file is read afresh.
    if (preloaded_status_ && status->same_file(was) && status->size == was.size &&
        status->modified_seconds == was.modified_seconds &&
        status->modified_nanoseconds == was.modified_nanoseconds) {
        image = std::move(preloaded_);
        // The image has been moved out, so it can serve one load only; a second load of the file
        // reads it.
        preloaded_status_.reset();
    } else {
        // Read, not mapped: the lock is let go of next, and a mapping would read on.
        image = read_image(real_, file, size);
    }
    // Lets go only of a lock that lock recorded, and does so even when the reading failed. If the
    // unlock fails, its error is returned in place of the image.
    if (locked_.erase(file) != 0) {
        if (auto let_go = real_.unlock(file); !let_go) return let_go.error();
    }
    return image;
}

result<std::string> dry_files::access_acl(handle file) {
    // An empty ACL means none, so may_write judges a made file by its mode bits alone.
    if (made(file)) return std::string{};
    return real_.access_acl(file);
}

change_flags dry_files::flags_of(handle file) {
    if (made(file)) return {};
    return real_.flags_of(file);
}

}  // namespace marlet::io
