/*
 * Answers a path with a pointer into the map of held images or with a one-line reason. The file is
 * opened and its status compared with the held one, and a file that is new or changed goes on to
 * be locked, read and checked. An image enters the map only once check_image reports no problem.
 */
#include "lsp/structures.h"

#include "companions/reading.h"

namespace marlet::lsp {

namespace {

// A write in place keeps the file's identity, so size and time to the nanosecond must match too.
bool unchanged(const io::file_status& now, const io::file_status& was) {
    return now.same_file(was) && now.size == was.size &&
           now.modified_seconds == was.modified_seconds &&
           now.modified_nanoseconds == was.modified_nanoseconds;
}

}  // namespace

std::variant<held_structure*, std::string> structure_store::get(const std::string& path) {
    if (auto device = a_device(path)) return device->message;
    // Opened without waiting, whatever is at the name; the decisions are taken on this handle.
    const auto opened = files_.open(path, io::open_mode::peek);
    if (!opened) {
        held_.erase(path);
        return cannot("open", path, opened.error()).message;
    }
    io::open_file file{files_, *opened};
    auto status = files_.status(file.get());
    if (!status) return cannot("read", path, status.error()).message;
    if (status->directory) {
        held_.erase(path);
        return path + " is a folder, not a structure file";
    }
    if (!status->regular) {
        held_.erase(path);
        return path + " is not a regular file";
    }
    if (const auto found = held_.find(path);
        found != held_.end() && unchanged(*status, found->second.status)) {
        // The pointer lasts until this path's entry is erased; a std::map does not move it when
        // other paths come in.
        return &found->second;
    }
    const auto locked = files_.lock(file.get(), io::lock_kind::shared, false);
    if (!locked) return cannot("lock", path, locked.error()).message;
    if (*locked == io::lock_outcome::busy) {
        return path + " is locked by another program, which may be writing it; it is read " +
               "again at the next change";
    }
    // Taken again under the lock: the file may have changed since the first look, and the status
    // kept must describe the bytes read.
    status = files_.status(file.get());
    if (!status) return cannot("read", path, status.error()).message;
    // From here a failed read or check leaves nothing held for the path.
    held_.erase(path);
    auto read = io::read_open_image(files_, file.get(), *status);
    if (read) {
        if (auto closed = file.close(); !closed) read = closed.error();
    }
    if (!read) return cannot("read", path, read.error()).message;
    held_structure held{*status, std::move(*read), {}};
    held.checked = check_image(std::as_const(held.image).bytes());
    if (!held.checked.problem.empty()) {
        return "structure file " + path + " is damaged: " + held.checked.problem;
    }
    return &(held_[path] = std::move(held));
}

}  // namespace marlet::lsp
