/*
 * Resolves a path inside the program by keeping one folder open at a time and reading symbolic
 * links itself, so that each link can be judged before it is followed. `position` holds the
 * current folder and the name shown for it in errors; `walk` moves it along and keeps the count of
 * links left. Both entry points make one of each, so links in folders and in the final name draw
 * on the same count. When a step fails, the `position` going out of scope closes a folder the walk
 * opened, never the one a caller lent to `follow_name`.
 */
#include "io/walk.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

#include "io/access.h"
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

    // Whether a link lying in this folder, owned by `owner`, may be followed.
    bool may_follow(std::uint32_t owner) {
        const std::uint32_t user = files_.user();
        const auto status = files_.status(folder_);
        // A folder whose owner can't be read gives no ground for trust, so the link is refused.
        if (!status) return false;
        if (owner == user || owner == status->owner) return true;
        // A folder held as a path alone tells no ACL: its bits decide.
        const auto acl = files_.access_acl(folder_);
        return !others_may_write(*status, acl ? *acl : std::string{}, user);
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
            const std::string part = std::move(parts.front());
            parts.pop_front();
            const auto status = files_.status_at(at.folder(), part, false);
            if (!status) return status.error();
            if (status->symlink) {
                auto target = read_link(at, part, *status);
                if (!target) return target.error();
                // A relative target leaves the position alone, since it is read from the folder
                // the link lies in.
                if (auto restarted = start_of(at, *target); !restarted) return restarted;
                auto inner = components_of(*target);
                // The target's parts go before what is left: with "c" still to walk, a link to
                // "x/y" leaves x, y, c. Links among the new parts are met by the same loop.
                parts.insert(parts.begin(), inner.begin(), inner.end());
                continue;
            }
            if (auto moved =
                    at.move_to(files_.open_folder_at(at.folder(), part), joined(at.shown(), part));
                !moved) {
                return moved;
            }
        }
        return ok;
    }

    // Follows `name` in the folder of `at` while it is a link; the name it ends on.
    result<std::string> name(position& at, std::string name) {
        for (;;) {
            const auto status = files_.status_at(at.folder(), name, false);
            // A status that fails ends the walk without an error, so a name that doesn't exist yet
            // is a valid result.
            if (!status || !status->symlink) return name;
            auto target = read_link(at, name, *status);
            if (!target) return target.error();
            if (auto restarted = start_of(at, *target); !restarted) return restarted.error();
            auto parts = components_of(*target);
            // A target such as "../d/" or "/" names a folder itself: its parts are all walked and
            // the name becomes ".". For "../d/f" the walk stops in d with the name "f", which may
            // be a link again. Testing for no parts first also keeps back() off an empty target.
            const bool to_a_folder = parts.empty() || target->back() == '/';
            std::string last = to_a_folder ? "." : parts.back();
            if (!to_a_folder) parts.pop_back();
            if (auto walked = folders(at, std::move(parts)); !walked) return walked.error();
            name = std::move(last);
        }
    }

private:
    result<std::string> read_link(position& at, const std::string& name, const file_status& link) {
        // The 40th link brings the count to 0 and is still read; the 41st fails, which ends a loop
        // of links.
        if (--links_left_ < 0) return error{operation::open, joined(at.shown(), name), ELOOP};
        if (!at.may_follow(link.owner)) {
            refused_ = untrusted_link{joined(at.shown(), name), link.owner};
            return error{operation::open, refused_->link, EPERM};
        }
        return files_.read_link_at(at.folder(), name);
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

result<walked> follow_name(file_system& files, handle folder, const std::string& shown,
                           const std::string& name, std::optional<untrusted_link>& refused) {
    if (native_paths == path_style::windows) return walked{folder, false, name};
    position at{files, folder, shown, false};
    walk walker{files, refused};
    auto found = walker.name(at, name);
    if (!found) return found.error();
    // Read before release(), which clears the flag.
    const bool opened = at.opened();
    return walked{at.release(), opened, std::move(*found)};
}

}  // namespace marlet::io
