/*
 * Keeps a file system in two maps from a cleaned path to an entry: entries_ holds the names a run
 * sees now, durable_entries_ the names that would survive a power loss. The entries of a file
 * share one inode, so hard links and open handles see the same bytes, and the inode keeps a second
 * copy of them as of its last sync. Set-up calls such as put write both sides, while a run's
 * changes to bytes and names stay on the live side until sync or sync_folder carries them over.
 * Most operations pass through step first, which counts and traces them and may make them fail,
 * and then check paths and permissions. lose_power settles the two sides into one and drops the
 * open handles.
 */
#include "support/fake_files.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace test_support {

using namespace marlet::io;

namespace {

// Keeps the trailing slash, so that a name can be appended directly: "a/b/c" gives "a/b/", and "c"
// gives an empty string, which stands for the working folder.
std::string folder_part(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

}  // namespace

// Makes the key under which both maps store a path. A lookup that skips it would miss an entry put
// as "./a", which is stored as "a".
std::string fake_files::clean(const std::string& path) {
    std::string p = path;
    while (p.starts_with("./"))
        p.erase(0, 2);
    // Without ".." only the leading "./" goes, so "a/./b" keeps its inner dot and is a different
    // key from "a/b".
    if (p.find("..") == std::string::npos) return p;
    // "folder/.." is where the folder is, as its name says.
    std::vector<std::string> parts;
    // Walks the parts between slashes. For "a/../b" they are "a" at 0, ".." at 2 and "b" at 5, and
    // the result is "b". With a trailing slash, at reaches p.size() and gives one empty part,
    // which is skipped below.
    for (std::size_t at = 0; at <= p.size();) {
        const std::size_t end = std::min(p.find('/', at), p.size());
        const std::string part = p.substr(at, end - at);
        // A ".." with no folder before it to drop is kept, so "../../a" stays as it is and
        // "a/../../b" becomes "../b".
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string joined;
    for (const std::string& part : parts)
        joined += (joined.empty() ? "" : "/") + part;
    // "a/.." leaves no parts and is the working folder itself.
    return joined.empty() ? "." : joined;
}

// Numbers go up from 1 and are not reused, not even after lose_power, so two files never share an
// inode number in their status.
std::shared_ptr<fake_files::inode> fake_files::new_inode() {
    auto file = std::make_shared<inode>();
    file->number = next_inode_++;
    return file;
}

void fake_files::put(const std::string& path, const std::string& bytes) {
    entry& e = entries_[clean(path)];
    // A file already there keeps its inode: its hard links and open handles see the new bytes, and
    // its mode, owner and flags stay. A link or a folder at the path is replaced by a new file.
    if (!e.file) e = entry{new_inode(), "", false};
    e.file->bytes.assign(bytes.begin(), bytes.end());
    e.file->durable = e.file->bytes;
    // Both maps point to the same inode, so the durable name needs no bytes of its own.
    durable_entries_[clean(path)] = e;
}

// Throws std::out_of_range when `from` is missing. Only that one entry moves: the names under a
// moved folder keep their old paths. A file replaced at `to` lives on for handles that have it
// open.
void fake_files::move(const std::string& from, const std::string& to) {
    entries_[clean(to)] = durable_entries_[clean(to)] = entries_.at(clean(from));
    entries_.erase(clean(from));
    durable_entries_.erase(clean(from));
}

// The target is stored as given and need not exist. A null file with neither the folder nor the
// FIFO flag is what makes an entry a link.
void fake_files::put_link(const std::string& target, const std::string& path) {
    entries_[clean(path)] = durable_entries_[clean(path)] = entry{nullptr, target, false};
}

void fake_files::put_hard_link(const std::string& existing, const std::string& path) {
    // The link is not followed, so a hard link can be made only to a file's own name; a symbolic
    // link or a folder as `existing` throws.
    const entry* e = resolve(existing, false);
    if (e == nullptr || !e->file) throw std::logic_error("no file " + existing);
    entries_[clean(path)] = durable_entries_[clean(path)] = *e;
}

// No parent is made or asked for. A test that puts "a/b" must put the folder "a" too before a run
// can create names in it, as parent_exists looks for that entry.
void fake_files::put_folder(const std::string& path) {
    entries_[clean(path)] = durable_entries_[clean(path)] = entry{nullptr, "", true};
}

void fake_files::put_fifo(const std::string& path) {
    entry fifo{nullptr, "", false, true, 0, 0644};
    entries_[clean(path)] = durable_entries_[clean(path)] = fifo;
}

void fake_files::change_entry(const std::string& path, const std::function<void(entry&)>& change) {
    // The working folder is not in the maps and has no durable copy, so here_ is changed once.
    if (clean(path) == "." || clean(path).empty()) {
        change(here_);
        return;
    }
    // `change` runs once for each map and must give the same result both times. The entry has to
    // be in both: for a name a run created but has not made durable with sync_folder, at() throws.
    for (auto* entries : {&entries_, &durable_entries_})
        change(entries->at(clean(path)));
}

// `path` must reach something, as the result of resolve is used unchecked. For a file the mark
// goes on the inode and so holds for all its hard links.
void fake_files::make_read_only(const std::string& path) {
    if (const auto& file = resolve(path, true)->file) {
        file->writable = false;
        return;
    }
    change_entry(path, [](entry& e) { e.writable = false; });
}

void fake_files::set_flags(const std::string& path, change_flags flags) {
    if (const auto& file = resolve(path, true)->file) {
        file->flags = flags;
        return;
    }
    change_entry(path, [&](entry& e) { e.flags = flags; });
}

void fake_files::lock_as_another(const std::string& path) {
    // The path is kept, not the inode. lock resolves it on each call, so after a rename the hold
    // belongs to whatever then has that name.
    held_by_another_.push_back(clean(path));
}

// Gives the live bytes, synced or not. A folder, a FIFO and a link that leads nowhere give
// nullopt, just as a missing path does.
std::optional<std::string> fake_files::get(const std::string& path) const {
    const entry* e = resolve(path, true);
    if (e == nullptr || !e->file) return std::nullopt;
    return std::string{e->file->bytes.begin(), e->file->bytes.end()};
}

bool fake_files::is_link(const std::string& path) const {
    const auto found = entries_.find(clean(path));
    return found != entries_.end() && found->second.link();
}

// Full cleaned paths in sorted order, with folders and links among them but without the working
// folder.
std::vector<std::string> fake_files::names() const {
    std::vector<std::string> names;
    for (const auto& [name, e] : entries_)
        names.push_back(name);
    return names;
}

file_status fake_files::file_status_of(const std::string& path) const {
    return status_from(*resolve(path, true));
}

// `path` must reach a file. Attributes have no durable copy, so they take effect at once and
// lose_power leaves them alone.
void fake_files::set_attributes_of(const std::string& path, std::uint32_t mode, std::uint32_t owner,
                                   std::uint32_t group, std::int64_t modified_seconds) {
    inode& file = *resolve(path, true)->file;
    file.mode = mode;
    file.owner = owner;
    file.group = group;
    file.modified_seconds = modified_seconds;
}

void fake_files::set_folder_or_link(const std::string& path, std::uint32_t owner,
                                    std::uint32_t mode, const std::string& acl) {
    change_entry(path, [&](entry& e) {
        e.owner = owner;
        e.mode = mode;
        e.acl = acl;
    });
}

// Looks the whole path up as one key and follows only a link that is the last part; a link in the
// middle of a path is not expanded.
const fake_files::entry* fake_files::resolve(const std::string& path, bool follow) const {
    std::string name = clean(path);
    // Eight lookups allow a chain of seven links and the entry at its end. A longer chain or a
    // loop of links gives null, which callers report as a missing name.
    for (int depth = 0; depth < 8; ++depth) {
        const auto found = entries_.find(name);
        if (found == entries_.end()) {
            // The working folder has no key of its own, so it is recognised by name, but only
            // after the map has been asked.
            if (name.empty() || name == ".") return &here_;
            return nullptr;
        }
        const entry& e = found->second;
        if (!e.link() || !follow) return &e;
        // A link "a/l" with the target "../b" becomes "a/../b", which clean turns into "b".
        name = clean(e.link_target.starts_with("/") ? e.link_target
                                                    : folder_part(name) + e.link_target);
    }
    return nullptr;
}

// For "a/b" it resolves "a", without the trailing slash that folder_part leaves, since keys have
// none.
const fake_files::entry* fake_files::folder_holding(const std::string& path) const {
    const std::string folder = folder_part(clean(path));
    if (folder.empty()) return &here_;
    const entry* e = resolve(folder.substr(0, folder.size() - 1), true);
    return e != nullptr && e->folder ? e : nullptr;
}

// In the order the system looks: the folder's permission to change (an immutable folder
// refuses even that), then, for a name taken away, the folder's and the file's flags and the
// sticky bit.
std::optional<error> fake_files::refused_in_folder(operation op, const std::string& path,
                                                   const entry* removing, bool own) const {
    const entry* folder = folder_holding(path);
    // A missing folder is not refused here. open and rename_at ask parent_exists first and give
    // ENOENT themselves.
    if (folder == nullptr) return std::nullopt;
    if (folder->flags.immutable) return error{op, path, EPERM};
    if (!folder->writable) return error{op, path, EACCES};
    // Adding a name ends here, so an append-only folder takes new names but lets none be removed
    // or replaced.
    if (removing == nullptr) return std::nullopt;
    // A file's flags and owner are in its inode; a link, a folder or a FIFO has them in the entry.
    const change_flags flags = removing->file ? removing->file->flags : removing->flags;
    const std::uint32_t owner = removing->file ? removing->file->owner : removing->owner;
    // With a folder of mode 01777 and owner 0, a file of owner 1000 and a run as user 1001,
    // neither owner matches and the answer is EPERM. User 0 is exempt, and so is an entry the
    // caller marks as `own`.
    const bool kept_by_sticky = (folder->mode & 01000) != 0 && user_ != 0 &&
                                folder->owner != user_ && owner != user_ && !own;
    if (folder->flags.append_only || flags.immutable || flags.append_only || kept_by_sticky) {
        return error{op, path, EPERM};
    }
    return std::nullopt;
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
    // Without an inode the number, size, time and link count keep their defaults. An entry has no
    // group, so its owner serves for both.
    if (!e.file) {
        s.directory = e.folder;
        s.fifo = e.fifo;
        s.symlink = e.link();
        s.mode = e.mode;
        s.owner = e.owner;
        s.group = e.owner;
        if (!e.link()) s.flags = e.flags;
        return s;
    }
    s.flags = e.file->flags;
    s.inode = e.file->number;
    s.size = e.file->bytes.size();
    s.mode = e.file->mode;
    s.owner = e.file->owner;
    s.group = e.file->group;
    s.modified_seconds = e.file->modified_seconds;
    s.regular = true;
    // Counts the live names that share the inode: two for a file with one extra hard link, zero
    // for an unnamed file or one removed while still open.
    s.links = static_cast<std::uint64_t>(
        std::count_if(entries_.begin(), entries_.end(),
                      [&](const auto& named) { return named.second.file == e.file; }));
    return s;
}

// An unknown handle is a mistake in the caller, so it throws and does not come back as an error
// result.
std::string fake_files::path_of(handle file) const {
    const auto found = open_.find(file);
    if (found == open_.end()) throw std::logic_error("no open file " + std::to_string(file));
    return found->second.path;
}

void fake_files::plan(const std::string& operation, fault kind, int nth, const std::string& on,
                      int error) {
    // Each plan counts its own matching calls, starting when it is added and not at the first
    // operation of the run.
    plans_.push_back({operation, kind, nth, on, error});
}

// Returns nothing when the operation may go on. Only read, write, copy and load look at the kind
// of fault; in the others a short_count fails the call with the plan's error.
std::optional<fake_files::planned_fault> fake_files::step(const std::string& operation,
                                                          const std::string& what) {
    const int number = ++operations_;
    trace.push_back(operation + " " + what);
    // The hook runs before most operations look up their paths, so a file it moves or changes is
    // seen changed by the very operation it was called for.
    if (before) before(operation, number);
    // After power_off_after(5), operations 1 to 5 run and number 6 and later give EIO. Numbers
    // start at 1, so 0 in fail_at_ matches none. These failures return before the plans below
    // count the call.
    if ((power_off_after_ != 0 && number > power_off_after_) || number == fail_at_) {
        return planned_fault{fault::fail, EIO};
    }
    std::optional<planned_fault> planned_fault;
    for (planned& p : plans_) {
        // `what` holds both paths for a copy or a rename, so `on` can match either of them.
        if (p.operation != operation || what.find(p.on) == std::string::npos) continue;
        ++p.seen;
        // Every matching plan counts the call, and if several fire the last one added decides.
        // With nth 2 only the second match fires; with 0 each does.
        if (p.nth == 0 || p.nth == p.seen) planned_fault = {p.kind, p.error};
    }
    return planned_fault;
}

void fake_files::lose_power(std::mt19937_64* tear) {
    // Needs a generator, so each use below comes after a check that `tear` is not null.
    const auto draw = [&](unsigned ways) { return static_cast<unsigned>((*tear)() % ways); };
    std::set<std::string> names;
    // Names from both maps are needed: a new file is only in the live one, a removed file only in
    // the durable one.
    for (const auto& [name, e] : entries_)
        names.insert(name);
    for (const auto& [name, e] : durable_entries_)
        names.insert(name);
    for (const std::string& name : names) {
        const auto now = entries_.find(name);
        const auto kept = durable_entries_.find(name);
        // Entries compare the inode pointer, not its bytes, so a file that was merely written to
        // counts as the same here.
        const bool same =
            now != entries_.end() && kept != durable_entries_.end() && now->second == kept->second;
        // Each name is drawn on its own, so an unsynced rename from a to b can leave the file
        // under both names or under neither.
        if (same || (tear != nullptr && draw(2) == 0)) continue;  // as it is now
        if (kept == durable_entries_.end()) {
            entries_.erase(name);
        } else {
            entries_[name] = kept->second;
        }
    }
    // From here the surviving names are the durable ones, and only files that still have a name
    // are looked at for their bytes.
    durable_entries_ = entries_;
    std::set<inode*> files;
    for (const auto& [name, e] : entries_) {
        if (e.file) files.insert(e.file.get());
    }
    constexpr std::size_t sector = 512;
    for (inode* file : files) {
        std::vector<std::uint8_t>& now = file->bytes;
        const std::vector<std::uint8_t>& kept = file->durable;
        if (tear == nullptr || now == kept) {
            now = kept;
            continue;
        }
        // The length is drawn apart from the contents. With 600 bytes synced and 1500 now, the
        // result has 600 or 1500 bytes; in the longer one, a third sector taken from the synced
        // copy is all zeros, as byte_of gives past the end.
        std::vector<std::uint8_t> after(draw(2) == 0 ? kept.size() : now.size());
        const auto byte_of = [](const std::vector<std::uint8_t>& bytes, std::size_t i) {
            return i < bytes.size() ? bytes[i] : std::uint8_t{0};
        };
        for (std::size_t start = 0; start < after.size(); start += sector) {
            const std::size_t end = std::min(after.size(), start + sector);
            // One draw per sector: 0 takes the present bytes, 1 the synced ones, and 2 fills it
            // with random bytes.
            const unsigned way = draw(3);
            for (std::size_t i = start; i < end; ++i) {
                after[i] = way == 0   ? byte_of(now, i)
                           : way == 1 ? byte_of(kept, i)
                                      : static_cast<std::uint8_t>((*tear)());
            }
        }
        now = after;
        file->durable = after;
    }
    // Locks are kept in the open handles and go with them. The count restarts so that the next
    // run's operations are numbered from 1, but plans, the trace and fail_at_ stay until they are
    // cleared.
    open_.clear();
    power_off_after_ = 0;
    operations_ = 0;
}

std::string fake_files::path_in(handle folder, const std::string& name) const {
    const std::string where = path_of(folder);
    if (name == ".") return where.empty() ? "." : where;
    // Names in the working folder get no prefix, to match their keys: "b" in "." is "b", while "b"
    // in "a" is "a/b".
    return where.empty() || where == "." ? name : where + "/" + name;
}

result<handle> fake_files::open_folder(const std::string& path) {
    if (const auto planned = step("open_folder", path)) {
        return failure(operation::open_folder, path, *planned);
    }
    const entry* e = resolve(path, true);
    if (e == nullptr) return error{operation::open_folder, path, ENOENT};
    if (!e->folder) return error{operation::open_folder, path, ENOTDIR};
    // Keeps a copy of the entry, so status and access_acl describe the folder as it was when
    // opened.
    open_[next_handle_] = opened{nullptr, false, false, false, clean(path), *e};
    return next_handle_++;
}

result<handle> fake_files::open_folder_at(handle folder, const std::string& name) {
    const std::string path = path_in(folder, name);
    // A link is refused even when it leads to a folder. This comes before step, so a refused call
    // is neither counted nor traced; a missing name goes on to open_folder, which gives ENOENT.
    const entry* here = resolve(path, false);
    if (here != nullptr && !here->folder) {
        return error{operation::open_folder, path, here->link() ? ELOOP : ENOTDIR};
    }
    return open_folder(path);
}

// Works on the entry copied at open time, so the target is the one held even if the name has since
// changed. It does not pass through step, so no plan reaches it.
result<std::string> fake_files::read_link(handle link) {
    const opened& o = open_.at(link);
    if (o.file || o.self.folder) return error{operation::read_link, o.path, EINVAL};
    return o.self.link_target;
}

result<std::string> fake_files::access_acl(handle file) {
    const opened& o = open_.at(file);
    if (o.file) return std::string{};
    return o.self.acl;
}

result<handle> fake_files::open_at(handle folder, const std::string& name, open_mode mode) {
    if (mode != open_mode::unnamed) return open(path_in(folder, name), mode);
    // The made-up name serves the trace, the plans and the error. refused_in_folder uses only its
    // folder part, so the check is on the folder.
    const std::string where = path_in(folder, "(unnamed)");
    if (const auto planned = step("open", where)) return failure(operation::open, where, *planned);
    if (auto refused = refused_in_folder(operation::open, where, nullptr)) return *refused;
    if (!unnamed_) return error{operation::open, where, EOPNOTSUPP};
    // The file is in neither map and only its handle keeps it alive: closing it before link_at
    // loses it.
    opened file{new_inode(), true, false, false, where};
    file.file->mode = 0600;
    open_[next_handle_] = file;
    return next_handle_++;
}

result<> fake_files::link_at(handle file, handle folder, const std::string& name) {
    const std::string path = path_in(folder, name);
    if (const auto planned = step("link", path)) return failure(operation::link, path, *planned);
    // An existing name is not replaced, whatever it is, even a link that leads nowhere.
    if (entries_.contains(clean(path))) return error{operation::link, path, EEXIST};
    if (auto refused = refused_in_folder(operation::link, path, nullptr)) return *refused;
    opened& o = open_.at(file);
    // Only the live name is made. To survive a power loss whole, the file needs sync for its bytes
    // and its folder sync_folder for the name.
    entries_[clean(path)] = entry{o.file, "", false};
    o.path = clean(path);
    return ok;
}

result<std::vector<std::string>> fake_files::names_in(handle folder) {
    const std::string where = path_of(folder);
    if (const auto planned = step("list", where)) return failure(operation::list, where, *planned);
    const std::string prefix = where.empty() || where == "." ? "" : where + "/";
    std::vector<std::string> names;
    for (const auto& [name, e] : entries_) {
        // In folder "a" the prefix is "a/": "a/b" gives "b", while "a/b/c" has a further slash and
        // belongs to a folder below.
        if (name.starts_with(prefix) && name.find('/', prefix.size()) == std::string::npos) {
            names.push_back(name.substr(prefix.size()));
        }
    }
    return names;
}

result<file_status> fake_files::status_at(handle folder, const std::string& name, bool follow) {
    // Counted and traced as "status_of", so a plan has to use that name.
    return status_of(path_in(folder, name), follow);
}

result<handle> fake_files::open(const std::string& path, open_mode mode) {
    const error refused{operation::open, path, ENOENT};
    if (const auto planned = step("open", path)) return failure(operation::open, path, *planned);
    const entry* e = resolve(path, true);
    opened file;
    switch (mode) {
        case open_mode::read:
        case open_mode::peek:
            if (e == nullptr) return refused;
            // A folder can be opened too. Its file is null and its entry goes into self, and a
            // later read gives EISDIR.
            file.file = e->file;
            file.self = *e;
            break;
        case open_mode::unnamed:
            return error{operation::open, path, EOPNOTSUPP};  // see open_at
        case open_mode::inspect: {
            const entry* here = resolve(path, false);
            if (here == nullptr) return refused;
            if (here->link()) return error{operation::open, path, ELOOP};
            file.file = here->file;
            file.self = *here;
            break;
        }
        case open_mode::update: {
            const entry* here = resolve(path, false);
            if (here == nullptr) return refused;
            if (here->folder) return error{operation::open, path, EISDIR};
            if (here->link()) return error{operation::open, path, ELOOP};
            // A FIFO opens at once, for a run that then looks at its type.
            if (here->fifo) {
                file = {nullptr, true};
                file.self = *here;
                break;
            }
            // The order decides the error: a file that is both immutable and read-only gives
            // EPERM, not EACCES.
            if (here->file->flags.immutable) return error{operation::open, path, EPERM};
            if (!here->file->writable) return error{operation::open, path, EACCES};
            if (here->file->flags.append_only) return error{operation::open, path, EPERM};
            file = {here->file, true};
            break;
        }
        case open_mode::hold: {
            // Here a link is opened itself and not refused, which gives read_link a handle to work
            // on.
            const entry* here = resolve(path, false);
            if (here == nullptr) return refused;
            file.file = here->file;
            file.self = *here;
            break;
        }
        case open_mode::create_new: {
            const std::string name = clean(path);
            // The name itself is looked up without following it, so a link that leads nowhere also
            // gives EEXIST.
            if (entries_.contains(name)) return error{operation::open, path, EEXIST};
            if (!parent_exists(name)) return refused;
            if (auto refused_here = refused_in_folder(operation::open, path, nullptr)) {
                return *refused_here;
            }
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

result<> fake_files::close(handle file) {
    const std::string path = path_of(file);
    const auto planned = step("close", path);
    // The handle is gone even when the close is planned to fail, so it must not be closed again.
    // path_of has already thrown for one that was not open; this catches one closed by the hook in
    // step.
    if (open_.erase(file) == 0) throw std::logic_error("close of a handle that is not open");
    if (planned) return failure(operation::close, path, *planned);
    return ok;
}

result<file_status> fake_files::status(handle file) {
    if (const auto planned = step("status", path_of(file))) {
        return failure(operation::status, path_of(file), *planned);
    }
    const opened& o = open_.at(file);
    // A file's status is read from its inode as it is now; for anything else it comes from the
    // entry copied at open time.
    return status_from(o.file ? entry{o.file, "", false} : o.self);
}

result<file_status> fake_files::status_of(const std::string& path, bool follow) {
    if (const auto planned = step("status_of", path)) {
        return failure(operation::status_of, path, *planned);
    }
    const entry* e = resolve(path, follow);
    if (e == nullptr) return error{operation::status_of, path, ENOENT};
    return status_from(*e);
}

result<std::size_t> fake_files::read(handle file, std::uint64_t offset,
                                     std::span<std::uint8_t> into) {
    const auto planned = step("read", path_of(file));
    const opened& o = open_.at(file);
    if (planned && planned->kind == fault::fail) {
        return failure(operation::read, o.path, *planned);
    }
    if (o.self.fifo) return std::size_t{0};  // no one writes it
    if (!o.file) return error{operation::read, o.path, EISDIR};
    const auto& bytes = o.file->bytes;
    // Reading at or past the end gives 0 bytes, and this also keeps the subtraction below from
    // wrapping around.
    if (offset >= bytes.size()) return std::size_t{0};
    std::size_t count = std::min<std::size_t>(into.size(), bytes.size() - offset);
    // Halved after the limits are applied: 512 bytes asked for at offset 900 of a 1000-byte file
    // are 100, cut to 50. A count of 1 becomes 0, which looks like the end of the file.
    if (planned) count /= 2;
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, into.begin());
    return count;
}

result<> fake_files::write(handle file, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    const auto planned = step("write", path_of(file));
    const opened& o = open_.at(file);
    if (planned && planned->kind == fault::fail) {
        return failure(operation::write, o.path, *planned);
    }
    if (!o.writable || !o.file) return error{operation::write, o.path, EBADF};
    // Checked for the full length before anything is stored, so a write past the limit leaves the
    // file as it was.
    if (write_past_limit(offset + bytes.size())) return error{operation::write, o.path, EFBIG};
    // A planned short write stores the first half and still returns an error, so the caller meets
    // a failed write with part of its data in the file.
    const std::size_t count = planned ? bytes.size() / 2 : bytes.size();
    auto& data = o.file->bytes;
    // A gap is filled with zeros: 3 bytes written at offset 10 of a 4-byte file make it 13 long,
    // with bytes 4 to 9 zero.
    if (data.size() < offset + count) data.resize(offset + count);
    std::copy_n(bytes.begin(), count, data.begin() + static_cast<std::ptrdiff_t>(offset));
    if (planned) return failure(operation::write, o.path, *planned);
    return ok;
}

result<std::uint64_t> fake_files::copy(handle from, handle to, std::uint64_t size) {
    const auto planned = step("copy", path_of(from) + " " + path_of(to));
    const opened& source = open_.at(from);
    const opened& target = open_.at(to);
    if (planned && planned->kind == fault::fail) {
        return failure(operation::copy, target.path, *planned);
    }
    if (!source.file || !target.writable) return error{operation::copy, target.path, EBADF};
    // Copies from the start of one file to the start of the other, and no more than the source
    // holds; the returned count tells the caller how much that was.
    std::uint64_t count = std::min<std::uint64_t>(size, source.file->bytes.size());
    if (write_past_limit(count)) return error{operation::copy, target.path, EFBIG};
    if (planned) count /= 2;
    auto& data = target.file->bytes;
    // The target only grows. If it was longer than the count, its remaining bytes stay.
    if (data.size() < count) data.resize(count);
    std::copy_n(source.file->bytes.begin(), count, data.begin());
    return count;
}

result<lock_outcome> fake_files::lock(handle file, lock_kind kind, bool wait) {
    if (const auto planned = step("lock", path_of(file))) {
        return failure(operation::lock, path_of(file), *planned);
    }
    opened& o = open_.at(file);
    const bool shared = kind == lock_kind::shared;
    // Files are compared by inode, so handles opened through two hard links conflict. Folders have
    // no inode and are compared by path.
    const auto same = [&](const opened& held) {
        return o.file ? held.file == o.file : !held.file && held.path == o.path;
    };
    const auto another = std::find_if(
        held_by_another_.begin(), held_by_another_.end(), [&](const std::string& path) {
            const entry* e = resolve(path, false);
            return o.file ? e != nullptr && e->file == o.file : path == o.path;
        });
    // The other program's hold is exclusive, so it stops a shared lock as well. A wait ends at
    // once, and the run's own handles are still checked below.
    if (another != held_by_another_.end()) {
        if (!wait) return lock_outcome::busy;
        ++waits_;
        held_by_another_.erase(another);  // the other program is done
    }
    for (const auto& [other, held] : open_) {
        // The handle itself is left out, so locking it again changes its kind. Two shared locks go
        // together; any other pair conflicts.
        if (other != file && held.locked && same(held) && !(shared && held.shared)) {
            // Nothing else runs in a test to let go of the lock.
            if (wait) return error{operation::lock, o.path, EDEADLK};
            return lock_outcome::busy;
        }
    }
    o.locked = true;
    o.shared = shared;
    return lock_outcome::locked;
}

// As access(2) with W_OK: an immutable file refuses before its permissions are looked at.
result<> fake_files::may_write_at(handle folder, const std::string& name) {
    // Does not pass through step, so it is not counted and no plan or power cut makes it fail.
    const std::string path = path_in(folder, name);
    const entry* e = resolve(path, true);
    if (e == nullptr) return error{operation::open, path, ENOENT};
    const bool immutable = e->file ? e->file->flags.immutable : e->flags.immutable;
    const bool writable = e->file ? e->file->writable : e->writable;
    if (immutable) return error{operation::open, path, EPERM};
    if (!writable) return error{operation::open, path, EACCES};
    return ok;
}

change_flags fake_files::flags_of(handle file) {
    const opened& o = open_.at(file);
    if (o.file) return o.file->flags;
    // A folder's flags come from its present entry, not from the copy in self, so set_flags on a
    // folder already open shows here.
    const entry* e = resolve(o.path, false);
    return e != nullptr && !e->link() ? e->flags : change_flags{};
}

result<> fake_files::unlock(handle file) {
    if (const auto planned = step("unlock", path_of(file))) {
        // Plans name this "unlock", but the error carries operation::lock.
        return failure(operation::lock, path_of(file), *planned);
    }
    open_.at(file).locked = false;
    return ok;
}

bool fake_files::locked(const std::string& path) const {
    const entry* e = resolve(path, true);
    // Looks at the run's own handles only; a hold made with lock_as_another does not count.
    return std::any_of(open_.begin(), open_.end(), [&](const auto& held) {
        return held.second.locked && e != nullptr && held.second.file == e->file;
    });
}

// The fake keeps no ACLs: the owner and group are what it gives.
result<> fake_files::give_access(handle, handle to, const file_status& like) {
    if (const auto planned = step("give_access", path_of(to))) {
        return failure(operation::set_attributes, path_of(to), *planned);
    }
    // `to` must be a handle to a file, as a folder's has no inode. The change shows under every
    // hard link of the file.
    inode& target = *open_.at(to).file;
    target.owner = like.owner;
    target.group = like.group;
    return ok;
}

result<> fake_files::set_attributes(handle file, const file_status& like) {
    if (const auto planned = step("set_attributes", path_of(file))) {
        return failure(operation::set_attributes, path_of(file), *planned);
    }
    inode& target = *open_.at(file).file;
    target.mode = like.mode;
    target.owner = like.owner;
    target.group = like.group;
    // The time is set from `like` too. Flags are not taken over.
    target.modified_seconds = like.modified_seconds;
    return ok;
}

result<> fake_files::rename_at(handle folder, const std::string& from_name,
                               const std::string& to_name) {
    const std::string from = path_in(folder, from_name);
    const std::string to = path_in(folder, to_name);
    if (const auto planned = step("rename", from + " " + to)) {
        return failure(operation::rename, to, *planned);
    }
    // Both ends are checked before anything changes, so a refused rename leaves both names as they
    // were.
    const auto found = entries_.find(clean(from));
    if (found == entries_.end() || !parent_exists(to)) return error{operation::rename, to, ENOENT};
    const auto target = entries_.find(clean(to));
    if (target != entries_.end() && target->second.folder) {
        return error{operation::rename, to, EISDIR};
    }
    // The name moved is the run's copy: the system leaves a file its maker's where the fake
    // gives it away (give_access), so the sticky bit never keeps it from the run.
    if (auto refused = refused_in_folder(operation::rename, to, &found->second, true)) {
        return *refused;
    }
    if (target != entries_.end()) {
        // Here the sticky bit does count: replacing a file takes its name away, so another user's
        // file in a sticky folder stops the rename.
        if (auto refused = refused_in_folder(operation::rename, to, &target->second)) {
            return *refused;
        }
    }
    // Copied first because erase ends `found`. Renaming a name to itself then puts the same entry
    // back.
    const entry moved = found->second;
    entries_.erase(found);
    entries_[clean(to)] = moved;
    return ok;
}

result<> fake_files::remove_at(handle folder, const std::string& name) {
    const std::string path = path_in(folder, name);
    if (const auto planned = step("remove", path)) {
        return failure(operation::remove, path, *planned);
    }
    const auto found = entries_.find(clean(path));
    if (found == entries_.end()) return error{operation::remove, path, ENOENT};
    if (found->second.folder) return error{operation::remove, path, EISDIR};
    if (auto refused = refused_in_folder(operation::remove, path, &found->second)) return *refused;
    // Only the live name goes. Open handles and other names keep the inode, and until sync_folder
    // a power loss can bring the name back.
    entries_.erase(found);
    return ok;
}

result<> fake_files::sync(handle file) {
    const opened& o = open_.at(file);
    if (const auto planned = step("sync", o.path))
        return failure(operation::sync, o.path, *planned);
    // Makes the bytes durable but not the name: a new file that was synced is still lost if its
    // folder was not. For a folder handle this does nothing.
    if (o.file) o.file->durable = o.file->bytes;
    return ok;
}

result<> fake_files::sync_folder(handle held, handle) {
    const std::string path = path_of(held);
    if (const auto planned = step("sync_folder", path)) {
        return failure(operation::sync_folder, path, *planned);
    }
    // Written in the form folder_part returns, so only direct entries match: "a/b" has the folder
    // "a/", while "a/b/c" has "a/b/" and is left out.
    const std::string folder = clean(path) == "." ? "" : clean(path) + "/";
    std::set<std::string> names;
    for (const auto& [name, e] : entries_)
        if (folder_part(name) == folder) names.insert(name);
    // Names found only in the durable map are those removed or renamed away; without them the
    // removal would never become durable.
    for (const auto& [name, e] : durable_entries_)
        if (folder_part(name) == folder) names.insert(name);
    for (const std::string& name : names) {
        const auto now = entries_.find(name);
        if (now == entries_.end()) {
            durable_entries_.erase(name);
        } else {
            // The name becomes durable, not the bytes: a file created and written but never synced
            // comes back empty after a power loss without `tear`.
            durable_entries_[name] = now->second;
        }
    }
    return ok;
}

result<file_image> fake_files::load(handle file, std::size_t size) {
    const opened& o = open_.at(file);
    const auto planned = step("load", o.path);
    if (planned && planned->kind == fault::fail) return failure(operation::load, o.path, *planned);
    if (!o.file) return error{operation::load, o.path, EISDIR};
    // Asking for more than the file holds gives what is there. The bytes are copied, so later
    // writes to the file do not show in the image.
    std::size_t count = std::min(size, o.file->bytes.size());
    if (planned) count /= 2;
    byte_buffer bytes{count};
    std::copy_n(o.file->bytes.begin(), count, bytes.bytes().begin());
    return file_image{std::move(bytes)};
}

}  // namespace test_support
