#pragma once

// How the companions read their files: an edit file whole, a structure file without waiting on
// a FIFO or a device and under a shared lock, which a run's exclusive one makes them wait for.
// Each returns what went wrong as the failure its program tells on standard error.

#include <optional>
#include <string>
#include <string_view>

#include "companions/output.h"
#include "failure.h"
#include "io/file_system.h"
#include "names/names.h"

namespace marlet {

inline failure cannot(std::string_view verb, const std::string& path, const io::error& error) {
    return diagnostic(2, "cannot " + std::string{verb} + " " + path + ": " + error.reason());
}

// On Windows a name such as NUL or CON.vrk is a device, which marlet refuses and which a read
// may wait on for ever: refused before it is opened.
inline std::optional<failure> a_device(const std::string& path) {
    if (!names_a_device(path)) return std::nullopt;
    return diagnostic(2, path + " is a device, not a file");
}

// Reads a whole file for a companion program.
inline std::optional<failure> read_whole(io::file_system& files, const std::string& path,
                                         bool stop_at_nul, io::whole_file& file) {
    if (auto device = a_device(path)) return device;
    auto read = io::read_whole_file(files, path, stop_at_nul);
    if (!read)
        return cannot(read.error().op == io::operation::open ? "open" : "read", path, read.error());
    file = std::move(*read);
    return std::nullopt;
}

// Opens a structure file for a companion program, without waiting on a FIFO or a device. A pipe
// or a FIFO is read as it comes; a device is refused, since it may never end.
inline std::optional<failure> open_structure_file(io::file_system& files, const std::string& path,
                                                  std::optional<io::open_file>& open,
                                                  io::file_status& status) {
    if (auto device = a_device(path)) return device;
    const auto opened = files.open(path, io::open_mode::peek);
    if (!opened) return cannot("open", path, opened.error());
    open.emplace(files, *opened);
    const auto got = files.status(open->get());
    if (!got) return cannot("read", path, got.error());
    if (got->special() && !got->fifo) return diagnostic(2, path + " is not a regular file");
    status = *got;
    return std::nullopt;
}

// Takes a shared lock on an open structure file. marlet holds an exclusive one while it writes
// the file back, so what is read under it is never half written. Waits, with a line, while a
// run holds it; `status` is then the file's as the lock found it.
inline std::optional<failure> lock_structure_file(std::string_view program, io::file_system& files,
                                                  const std::string& path, io::handle open,
                                                  io::file_status& status) {
    const auto locked = io::lock_or_wait(files, open, io::lock_kind::shared,
                                         [&] { complain(program, waiting_for(path)); });
    if (!locked) return cannot("lock", path, locked.error());
    const auto got = files.status(open);
    if (!got) return cannot("read", path, got.error());
    status = *got;
    return std::nullopt;
}

// A record of an unfinished write-back beside the file's backup is warned of.
inline void warn_of_unfinished_write_back(std::string_view program, io::file_system& files,
                                          const std::string& path) {
    const file_names names = derive_names(path);
    const std::string record = record_name_for(names.backup_file);
    if (names.backup_file != path && files.status_of(record, false)) {
        complain(program, "warning: an earlier run of marlet stopped while writing " + path +
                              " back, so it may be half written; " + record + " is its record");
    }
}

// Reads a structure file for a companion program under a shared lock, which is let go of once
// the bytes are in memory, before anything is printed. `status`, where given, gets the file's
// status as it was read.
inline std::optional<failure> read_structure_file(std::string_view program, io::file_system& files,
                                                  const std::string& path, io::file_image& file,
                                                  io::file_status* status_read = nullptr) {
    std::optional<io::open_file> open;
    io::file_status status;
    if (auto bad = open_structure_file(files, path, open, status)) return bad;
    if (auto bad = lock_structure_file(program, files, path, open->get(), status)) return bad;
    io::result<io::file_image> read = io::read_open_image(files, open->get(), status);
    if (read) {
        if (auto closed = open->close(); !closed) read = closed.error();
    }
    if (!read) return cannot("read", path, read.error());
    file = std::move(*read);
    if (status_read != nullptr) *status_read = status;
    warn_of_unfinished_write_back(program, files, path);
    return std::nullopt;
}

}  // namespace marlet
