#include "io/replace.h"

#include <cerrno>
#include <cstdio>
#include <random>

namespace marlet::io {

std::string folder_of(const std::string& path, path_style style) {
    const std::size_t leaf = leaf_start(path, style);
    std::string folder = path.substr(0, leaf);
    // The separators before the name go, but for those that make a root ("/", "C:\\").
    const std::size_t root =
        style == path_style::windows && folder.size() >= 2 && folder[1] == ':' ? 3 : 1;
    while (folder.size() > root && separates(folder.back(), style))
        folder.pop_back();
    if (folder.empty()) return ".";
    // "C:" alone is the current folder of that drive.
    if (folder.back() == ':' && style == path_style::windows) folder += '.';
    return folder;
}

std::string name_in_folder(const std::string& path, path_style style) {
    return path.substr(leaf_start(path, style));
}

namespace {

// A name that nobody is likely to have taken; it is created exclusively all the same. It is as
// long whatever the target's name, so that any name the file system takes can be replaced.
std::string scratch_name(unsigned attempt) {
    static std::random_device random;
    char name[32];
    std::snprintf(name, sizeof name, ".marlet-%08x%02x.tmp", random(), attempt & 0xff);
    return name;
}

}  // namespace

scratch_file::scratch_file(file_system& files, handle folder, std::string target)
    : files_{files}, folder_{folder}, target_{std::move(target)} {}

scratch_file::~scratch_file() {
    if (!renamed_ && !name_.empty()) discard();
}

bool is_scratch_name(const std::string& name) {
    return name.size() == std::string_view{".marlet-0123456789.tmp"}.size() &&
           name.starts_with(".marlet-") && name.ends_with(".tmp");
}

result<> scratch_file::create(handle like, const file_status& status) {
    if (auto made = make(); !made) return made;
    if (auto given = files_.give_access(like, file_->get(), status); !given) {
        return failed(given.error());
    }
    return ok;
}

result<> scratch_file::make() {
    if (const auto unnamed = files_.open_at(folder_, ".", open_mode::unnamed)) {
        file_.emplace(files_, *unnamed);
        return ok;
    }
    // Where a file system has no unnamed files, a named one; a leftover is removed by a later
    // run (remove_leftovers).
    error last{operation::open, target_, EEXIST};
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        name_ = scratch_name(attempt);
        const auto made = files_.open_at(folder_, name_, open_mode::create_new);
        if (made) {
            file_.emplace(files_, *made);
            return ok;
        }
        last = made.error();
        if (last.code != EEXIST) break;
    }
    name_.clear();
    return last;
}

result<> scratch_file::rename_over() {
    if (auto synced = files_.sync(file_->get()); !synced) return failed(synced.error());
    if (name_.empty()) {
        if (auto named = name_unnamed(); !named) return failed(named.error());
    }
    auto closed = file_->close();
    file_.reset();
    if (!closed) return failed(closed.error());
    if (auto renamed = files_.rename_at(folder_, name_, target_); !renamed) {
        return failed(renamed.error());
    }
    renamed_ = true;
    return ok;
}

// A name another file took already is tried again with another.
result<> scratch_file::name_unnamed() {
    error last{operation::link, target_, EEXIST};
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        const std::string name = scratch_name(attempt);
        const auto linked = files_.link_at(file_->get(), folder_, name);
        if (linked) {
            name_ = name;
            return ok;
        }
        last = linked.error();
        if (last.code != EEXIST) break;
    }
    return last;
}

error scratch_file::failed(error cause) {
    discard();
    return cause;
}

result<> scratch_file::sync_folder(handle beside) {
    return files_.sync_folder(folder_, beside);
}

// Only on a way that already fails. Should the removal fail too, what is left is a hidden file
// that no run reads, and the step's own message says what went wrong. An unnamed file goes with
// its close.
void scratch_file::discard() {
    file_.reset();
    if (!name_.empty()) static_cast<void>(files_.remove_at(folder_, name_));
    name_.clear();
}

}  // namespace marlet::io
