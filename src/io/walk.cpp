#include "io/walk.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "io/trust.h"
#include "paths.h"

namespace marlet::io {

namespace {

constexpr int most_links = 40;  // as the kernel follows at most

// Empty parts and "." are dropped while ".." is kept, to be opened like a folder: "/a//./b/../"
// gives a, b, "..". An empty path, "/" and "." give no parts, and a leading or trailing slash
// leaves no trace, so callers test for those themselves.
std::deque<std::string> components_of(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at && path.compare(at, end - at, ".") != 0) {
            parts.push_back(path.substr(at, end - at));
        }
        at = end + 1;
    }
    return parts;
}

std::string joined(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder == ".") return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A folder being walked: the handle it holds, which it closes unless it was given one.
class position {
public:
    // With `owned`, the walk closes `start` when it moves on from it.
    position(file_system& files, handle start, std::string shown, bool owned)
        : files_{files}, folder_{start}, shown_{std::move(shown)}, opened_{owned} {}
    position(const position&) = delete;
    position& operator=(const position&) = delete;
    ~position() { let_go(); }

    handle folder() const { return folder_; }
    bool opened() const { return opened_; }
    const std::string& shown() const { return shown_; }
    // The handle is the caller's from now on.
    handle release() {
        opened_ = false;
        return folder_;
    }

    // `next` was opened relative to the current folder, so that folder is let go only after the
    // new one is known to be open. On an error the position stays where it was.
    result<> move_to(result<handle> next, std::string shown) {
        if (!next) return next.error();
        let_go();
        folder_ = *next;
        opened_ = true;
        shown_ = std::move(shown);
        return ok;
    }

    // Whether a link lying in this folder, owned by `owner`, may be followed: the runner's and
    // root's anywhere, another's only where no one but the runner and root may write the folder.
    bool may_follow(std::uint32_t owner) {
        const std::uint32_t user = files_.user();
        if (trust::link_followed_on_sight(owner, user)) return true;
        const auto status = files_.status(folder_);
        if (!status) return false;
        // A folder held as a path alone tells no ACL: its bits decide.
        const auto acl = files_.access_acl(folder_);
        return trust::may_follow(owner, *status, acl ? *acl : std::string{}, user);
    }

private:
    void let_go() {
        if (opened_) static_cast<void>(files_.close(folder_));  // a folder only read
        opened_ = false;
    }

    file_system& files_;
    handle folder_;
    std::string shown_;
    bool opened_ = false;
};

class walk {
public:
    walk(file_system& files, std::optional<untrusted_link>& refused)
        : files_{files}, refused_{refused} {}

    // Walks `parts` as folders from `at`; a link among them is read and its target walked.
    result<> folders(position& at, std::deque<std::string> parts) {
        while (!parts.empty()) {
            std::string part = std::move(parts.front());
            parts.pop_front();
            auto next = files_.open_folder_at(at.folder(), part);  // never through a link
            if (next) {
                if (auto moved = at.move_to(std::move(next), joined(at.shown(), part)); !moved) {
                    return moved;
                }
                continue;
            }
            if (next.error().code != ELOOP && next.error().code != ENOTDIR) return next.error();
            // Perhaps a link: what the name holds now decides.
            const auto held = files_.open_at(at.folder(), part, open_mode::hold);
            if (!held) return held.error();
            const open_file link{files_, *held};  // only looked at
            const auto status = files_.status(link.get());
            if (!status) return status.error();
            if (!status->symlink && !status->directory) return next.error();
            if (status->directory) {
                // A folder again since the open: walked again, as often as a link may be.
                if (--links_left_ < 0) return too_many(at, part);
                parts.push_front(std::move(part));
                continue;
            }
            auto target = read_link(at, part, link.get(), *status);
            if (!target) return target.error();
            if (auto restarted = start_of(at, *target); !restarted) return restarted;
            auto inner = components_of(*target);
            parts.insert(parts.begin(), inner.begin(), inner.end());
        }
        return ok;
    }

    // Opens `name` in the folder of `at` with `mode`, which does not follow a link; where the
    // name is a link, walks to what it leads to and opens that. The name it ends on, and the
    // outcome of its open; an error only where the walk itself fails.
    result<std::pair<std::string, result<handle>>> open(position& at, std::string name,
                                                        open_mode mode) {
        for (;;) {
            auto opened = files_.open_at(at.folder(), name, mode);
            if (mode != open_mode::hold) {
                // Only a link fails so (ELOOP); then the link itself is held.
                if (opened || opened.error().code != ELOOP) return std::pair{name, opened};
                opened = files_.open_at(at.folder(), name, open_mode::hold);
            }
            if (!opened) return std::pair{name, opened};
            const auto status = files_.status(*opened);
            if (mode == open_mode::hold && status && !status->symlink) {
                return std::pair{name, opened};
            }
            std::string target;
            {
                const open_file link{files_, *opened};  // only looked at
                if (!status) return status.error();
                if (!status->symlink) {
                    // No link any more since the open: opened again, as often as a link may be.
                    if (--links_left_ < 0) return too_many(at, name);
                    continue;
                }
                auto read = read_link(at, name, link.get(), *status);
                if (!read) return read.error();
                target = std::move(*read);
            }
            if (auto restarted = start_of(at, target); !restarted) return restarted.error();
            auto parts = components_of(target);
            const bool to_a_folder = parts.empty() || target.back() == '/';
            std::string last = to_a_folder ? "." : parts.back();
            if (!to_a_folder) parts.pop_back();
            if (auto walked = folders(at, std::move(parts)); !walked) return walked.error();
            name = std::move(last);
        }
    }

private:
    // What the link `name` in the folder of `at`, held by `link` with `status`, points at.
    result<std::string> read_link(position& at, const std::string& name, handle link,
                                  const file_status& status) {
        if (--links_left_ < 0) return too_many(at, name);
        if (!at.may_follow(status.owner)) {
            refused_ = untrusted_link{joined(at.shown(), name), status.owner};
            return error{operation::open, refused_->link, EPERM};
        }
        return files_.read_link(link);
    }

    static error too_many(const position& at, const std::string& name) {
        return {operation::open, joined(at.shown(), name), ELOOP};
    }

    // An absolute target is walked from the root.
    result<> start_of(position& at, const std::string& target) {
        if (!target.starts_with('/')) return ok;
        return at.move_to(files_.open_folder("/"), "/");
    }

    file_system& files_;
    std::optional<untrusted_link>& refused_;
    int links_left_ = most_links;
};

}  // namespace

result<handle> open_folder_walked(file_system& files, const std::string& path,
                                  std::optional<untrusted_link>& refused) {
    if (native_paths == path_style::windows) return files.open_folder(path);
    const auto start = files.open_folder(path.starts_with('/') ? "/" : ".");
    if (!start) return start.error();
    // A relative path starts with an empty shown name, so that errors say "a/b" and not "./a/b".
    position at{files, *start, path.starts_with('/') ? "/" : "", true};
    walk walker{files, refused};
    if (auto walked = walker.folders(at, components_of(path)); !walked) return walked.error();
    return at.release();
}

result<walked> open_walked(file_system& files, handle folder, const std::string& shown,
                           const std::string& name, open_mode mode,
                           std::optional<untrusted_link>& refused) {
    if (native_paths == path_style::windows) {
        return walked{folder, false, name, files.open_at(folder, name, mode)};
    }
    position at{files, folder, shown, false};
    walk walker{files, refused};
    auto found = walker.open(at, name, mode);
    if (!found) return found.error();
    const bool opened = at.opened();
    return walked{at.release(), opened, std::move(found->first), std::move(found->second)};
}

result<file_status> status_walked(file_system& files, handle folder, const std::string& shown,
                                  const std::string& name, std::optional<untrusted_link>& refused) {
    // Every open on Windows is by its path, which the system walks.
    if (native_paths == path_style::windows) return files.status_at(folder, name, true);
    auto found = open_walked(files, folder, shown, name, open_mode::hold, refused);
    if (!found) return found.error();
    std::optional<open_file> found_in;
    if (found->opened) found_in.emplace(files, found->folder);  // only walked through
    if (!found->file) return found->file.error();
    const open_file held{files, *found->file};  // only looked at
    return files.status(held.get());
}

}  // namespace marlet::io
