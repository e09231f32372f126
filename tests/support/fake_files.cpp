#include "support/fake_files.h"

#include <algorithm>
#include <stdexcept>

namespace test_support {

using namespace marlet::io;

namespace {

std::string folder_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

std::string fake_files::clean(const std::string& path) {
    std::string p = path;
    while (p.starts_with("./"))
        p.erase(0, 2);
    return p;
}

std::shared_ptr<fake_files::inode> fake_files::new_inode() {
    auto file = std::make_shared<inode>();
    file->number = next_inode_++;
    return file;
}

void fake_files::put(const std::string& path, const std::string& bytes) {
    entry& e = entries_[clean(path)];
    if (!e.file) e = entry{new_inode(), "", false};
    e.file->bytes.assign(bytes.begin(), bytes.end());
}

void fake_files::put_link(const std::string& target, const std::string& path) {
    entries_[clean(path)] = entry{nullptr, target, false};
}

void fake_files::put_hard_link(const std::string& existing, const std::string& path) {
    const entry* e = resolve(existing, false);
    if (e == nullptr || !e->file) throw std::logic_error("no file " + existing);
    entries_[clean(path)] = *e;
}

void fake_files::put_folder(const std::string& path) {
    entries_[clean(path)] = entry{nullptr, "", true};
}

void fake_files::make_read_only(const std::string& path) {
    resolve(path, true)->file->writable = false;
}

std::optional<std::string> fake_files::get(const std::string& path) const {
    const entry* e = resolve(path, true);
    if (e == nullptr || !e->file) return std::nullopt;
    return std::string{e->file->bytes.begin(), e->file->bytes.end()};
}

bool fake_files::is_link(const std::string& path) const {
    const auto found = entries_.find(clean(path));
    return found != entries_.end() && !found->second.file && !found->second.folder;
}

std::vector<std::string> fake_files::names() const {
    std::vector<std::string> names;
    for (const auto& [name, e] : entries_)
        names.push_back(name);
    return names;
}

file_status fake_files::file_status_of(const std::string& path) const {
    return status_from(*resolve(path, true));
}

void fake_files::set_attributes_of(const std::string& path, std::uint32_t mode, std::uint32_t owner,
                                   std::uint32_t group, std::int64_t modified_seconds) {
    inode& file = *resolve(path, true)->file;
    file.mode = mode;
    file.owner = owner;
    file.group = group;
    file.modified_seconds = modified_seconds;
}

const fake_files::entry* fake_files::resolve(const std::string& path, bool follow) const {
    std::string name = clean(path);
    for (int depth = 0; depth < 8; ++depth) {
        const auto found = entries_.find(name);
        if (found == entries_.end()) {
            if (name.empty() || name == ".") {
                static const entry here{nullptr, "", true};
                return &here;
            }
            return nullptr;
        }
        const entry& e = found->second;
        const bool link = !e.file && !e.folder;
        if (!link || !follow) return &e;
        name = clean(e.link_target.starts_with("/") ? e.link_target
                                                    : folder_part(name) + e.link_target);
    }
    return nullptr;
}

bool fake_files::parent_exists(const std::string& path) const {
    const std::string folder = folder_part(clean(path));
    if (folder.empty()) return true;
    const entry* e = resolve(folder.substr(0, folder.size() - 1), true);
    return e != nullptr && e->folder;
}

file_status fake_files::status_from(const entry& e) const {
    file_status s;
    s.device = 1;
    if (e.folder) {
        s.directory = true;
        s.mode = 0755;
        return s;
    }
    if (!e.file) {
        s.symlink = true;
        return s;
    }
    s.inode = e.file->number;
    s.size = e.file->bytes.size();
    s.mode = e.file->mode;
    s.owner = e.file->owner;
    s.group = e.file->group;
    s.modified_seconds = e.file->modified_seconds;
    s.regular = true;
    s.links = static_cast<std::uint64_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const auto& named) { return named.second.file == e.file; }));
    return s;
}

std::string fake_files::path_of(handle file) const {
    const auto found = open_.find(file);
    if (found == open_.end()) throw std::logic_error("no open file " + std::to_string(file));
    return found->second.path;
}

void fake_files::plan(const std::string& operation, fault kind, int nth, const std::string& on) {
    plans_.push_back({operation, kind, nth, on});
}

std::optional<fake_files::fault> fake_files::step(const std::string& operation,
                                                  const std::string& what) {
    const int number = ++operations_;
    trace.push_back(operation + " " + what);
    if (before) before(operation, number);
    std::optional<fault> planned_fault;
    for (planned& p : plans_) {
        if (p.operation != operation || what.find(p.on) == std::string::npos) continue;
        ++p.seen;
        if (p.nth == 0 || p.nth == p.seen) planned_fault = p.kind;
    }
    return planned_fault;
}

std::optional<handle> fake_files::open(const std::string& path, open_mode mode) {
    if (step("open", path)) return std::nullopt;
    const entry* e = resolve(path, true);
    opened file;
    switch (mode) {
        case open_mode::read:
            if (e == nullptr) return std::nullopt;
            file.file = e->file;
            break;
        case open_mode::update:
            if (e == nullptr || e->folder || !e->file->writable) return std::nullopt;
            file = {e->file, true};
            break;
        case open_mode::create_new: {
            const std::string name = clean(path);
            if (entries_.contains(name) || !parent_exists(name)) return std::nullopt;
            entries_[name] = entry{new_inode(), "", false};
            entries_[name].file->mode = 0600;
            file = {entries_[name].file, true};
            break;
        }
    }
    file.path = clean(path);
    open_[next_handle_] = file;
    return next_handle_++;
}

bool fake_files::close(handle file) {
    const bool failed = step("close", path_of(file)).has_value();
    if (open_.erase(file) == 0) throw std::logic_error("close of a handle that is not open");
    return !failed;
}

std::optional<file_status> fake_files::status(handle file) {
    if (step("status", path_of(file))) return std::nullopt;
    const opened& o = open_.at(file);
    if (!o.file) return status_from(entry{nullptr, "", true});
    return status_from(entry{o.file, "", false});
}

std::optional<file_status> fake_files::status_of(const std::string& path, bool follow) {
    if (step("status_of", path)) return std::nullopt;
    const entry* e = resolve(path, follow);
    if (e == nullptr) return std::nullopt;
    return status_from(*e);
}

std::optional<std::size_t> fake_files::read(handle file, std::uint64_t offset,
                                            std::span<std::uint8_t> into) {
    const auto planned = step("read", path_of(file));
    const opened& o = open_.at(file);
    if (planned == fault::fail || !o.file) return std::nullopt;
    const auto& bytes = o.file->bytes;
    if (offset >= bytes.size()) return 0;
    std::size_t count = std::min<std::size_t>(into.size(), bytes.size() - offset);
    if (planned == fault::short_count) count /= 2;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
    return count;
}

std::size_t fake_files::write(handle file, std::uint64_t offset,
                              std::span<const std::uint8_t> bytes) {
    const auto planned = step("write", path_of(file));
    const opened& o = open_.at(file);
    if (planned == fault::fail || !o.writable) return 0;
    const std::size_t count = planned == fault::short_count ? bytes.size() / 2 : bytes.size();
    auto& data = o.file->bytes;
    if (data.size() < offset + count) data.resize(offset + count);
    std::copy_n(bytes.begin(), count, data.begin() + static_cast<std::ptrdiff_t>(offset));
    return count;
}

std::uint64_t fake_files::copy(handle from, handle to, std::uint64_t size) {
    const auto planned = step("copy", path_of(from) + " " + path_of(to));
    if (planned == fault::fail) return 0;
    const opened& source = open_.at(from);
    const opened& target = open_.at(to);
    if (!source.file || !target.writable) return 0;
    std::uint64_t count = std::min<std::uint64_t>(size, source.file->bytes.size());
    if (planned == fault::short_count) count /= 2;
    auto& data = target.file->bytes;
    if (data.size() < count) data.resize(count);
    std::copy_n(source.file->bytes.begin(), count, data.begin());
    return count;
}

lock_outcome fake_files::lock(handle file, bool wait) {
    if (step("lock", path_of(file))) return lock_outcome::failed;
    opened& o = open_.at(file);
    for (const auto& [other, held] : open_) {
        if (other != file && held.locked && held.file == o.file) {
            return wait ? lock_outcome::failed : lock_outcome::busy;
        }
    }
    o.locked = true;
    return lock_outcome::locked;
}

bool fake_files::locked(const std::string& path) const {
    const entry* e = resolve(path, true);
    return std::any_of(open_.begin(), open_.end(), [&](const auto& held) {
        return held.second.locked && e != nullptr && held.second.file == e->file;
    });
}

bool fake_files::set_attributes(handle file, const file_status& like) {
    if (step("set_attributes", path_of(file))) return false;
    inode& target = *open_.at(file).file;
    target.mode = like.mode;
    target.owner = like.owner;
    target.group = like.group;
    target.modified_seconds = like.modified_seconds;
    return true;
}

bool fake_files::rename(const std::string& from, const std::string& to) {
    if (step("rename", from + " " + to)) return false;
    const auto found = entries_.find(clean(from));
    if (found == entries_.end() || !parent_exists(to)) return false;
    const auto target = entries_.find(clean(to));
    if (target != entries_.end() && target->second.folder) return false;
    const entry moved = found->second;
    entries_.erase(found);
    entries_[clean(to)] = moved;
    return true;
}

bool fake_files::remove(const std::string& path) {
    if (step("remove", path)) return false;
    const auto found = entries_.find(clean(path));
    if (found == entries_.end() || found->second.folder) return false;
    entries_.erase(found);
    return true;
}

bool fake_files::sync(handle file) {
    open_.at(file);
    return !step("sync", path_of(file));
}

bool fake_files::sync_folder(const std::string& path) {
    return !step("sync_folder", path);
}

loaded_image fake_files::load_image(handle file, std::size_t size) {
    const auto planned = step("load_image", path_of(file));
    if (planned == fault::fail) return {load_outcome::read_error, nullptr};
    const opened& o = open_.at(file);
    if (!o.file) return {load_outcome::read_error, nullptr};
    std::size_t count = std::min(size, o.file->bytes.size());
    if (planned == fault::short_count) count /= 2;
    return {load_outcome::loaded, std::make_unique<heap_image>(std::vector<std::uint8_t>(
                                      o.file->bytes.begin(),
                                      o.file->bytes.begin() + static_cast<std::ptrdiff_t>(count)))};
}

}  // namespace test_support
