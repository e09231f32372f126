#pragma once

// How the companions read their files: an edit file whole, a structure file without waiting on
// a FIFO or a device and under a shared lock, which a run's exclusive one makes them wait for.
// Each returns what went wrong as the failure its program tells on standard error.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "companions/output.h"
#include "failure.h"
#include "io/file_system.h"
#include "names/names.h"
#include "structure_file/layout.h"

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

// A structure file has no magic number, but its header holds small counts, so NULs: one that fails
// its check and starts as text (printable characters, blanks and line ends, for up to 512 bytes)
// is a text file, said as such instead of as a structure file whose counts run into the billions:
// an edit file given in its place, where a line of it starts with '/' or '#', else any text file
// at least as long as the header (a shorter one is said to be too short, as any file is).
inline constexpr std::size_t text_looked_at = 512;
inline std::optional<failure> text_in_place_of_structure_file(std::span<const std::uint8_t> start,
                                                              const std::string& path) {
    start = start.first(std::min<std::size_t>(start.size(), text_looked_at));
    if (start.empty()) return std::nullopt;
    bool line_of_edits = false;
    bool at_line_start = true;
    for (const std::uint8_t c : start) {
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || c == 0x7f) {
            return std::nullopt;
        }
        line_of_edits = line_of_edits || (at_line_start && (c == '/' || c == '#'));
        at_line_start = c == '\n';
    }
    if (line_of_edits) {
        return diagnostic(2, path +
                                 " looks like an edit file, not a structure file (the structure "
                                 "file comes first)");
    }
    if (start.size() < file_header_layout::size) return std::nullopt;
    return diagnostic(2, path + " is a text file, not a structure file");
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

// The name of the record of an unfinished write-back that lies beside the file's backup, if one
// does.
inline std::optional<std::string> unfinished_record(io::file_system& files,
                                                    const std::string& path) {
    const file_names names = derive_names(path);
    std::string record = record_name_for(names.backup_file);
    if (names.backup_file == path || !files.status_of(record, false)) return std::nullopt;
    return record;
}

// A record of an unfinished write-back beside the file's backup is warned of.
inline void warn_of_unfinished_write_back(std::string_view program, const std::string& path,
                                          const std::optional<std::string>& record) {
    if (record) {
        complain(program, "warning: an earlier run of marlet stopped while writing " + path +
                              " back, so it may be half written; " + *record + " is its record");
    }
}

inline void warn_of_unfinished_write_back(std::string_view program, io::file_system& files,
                                          const std::string& path) {
    warn_of_unfinished_write_back(program, path, unfinished_record(files, path));
}

// The header and the structure blocks of a file with holes, which may lie anywhere after them:
// the file walked a megabyte at a time, then its blocks alone read, so that the memory taken
// does not grow with the holes. `check.size` is the file's. Of a damaged file, only what tells a
// text file is read.
inline io::result<io::file_image> read_blocks(io::file_system& files, io::handle file,
                                              const io::file_status& status, image_check& check) {
    io::window_reader reader{files, file};
    const image_check walked = check_blocks(
        status.size,
        [&](std::uint64_t offset, std::size_t length) { return reader.bytes(offset, length); });
    if (reader.failure()) return *reader.failure();
    if (!walked.problem.empty()) {
        check = walked;
        return io::read_image(
            files, file,
            static_cast<std::size_t>(std::min<std::uint64_t>(status.size, text_looked_at)));
    }
    auto read = io::read_image(files, file, walked.end);
    if (!read) return read;
    // Checked again as read: a file cut short meanwhile is damaged, as it would be read whole.
    check = check_image(std::as_const(*read).bytes());
    check.size = status.size;
    return read;
}

// Reads a structure file for a companion program under a shared lock, which is let go of once
// the bytes are in memory, before anything is printed, and checks it. A file with holes is read
// as far as its blocks reach (read_blocks), but for one beside a record of an unfinished
// write-back: a run compares the whole file with its backup, and so does marlet-check's dry run
// with what was read. `status`, where given, gets the file's status as it was read.
inline std::optional<failure> read_structure_file(std::string_view program, io::file_system& files,
                                                  const std::string& path, io::file_image& file,
                                                  image_check& check,
                                                  io::file_status* status_read = nullptr) {
    std::optional<io::open_file> open;
    io::file_status status;
    if (auto bad = open_structure_file(files, path, open, status)) return bad;
    if (auto bad = lock_structure_file(program, files, path, open->get(), status)) return bad;
    const std::optional<std::string> record = unfinished_record(files, path);
    bool whole = true;
    if (status.regular && !record) {
        const auto hole = files.first_hole(open->get());
        if (!hole) return cannot("read", path, hole.error());
        whole = *hole >= status.size;
    }
    io::result<io::file_image> read = whole ? io::read_open_image(files, open->get(), status)
                                            : read_blocks(files, open->get(), status, check);
    if (read) {
        if (auto closed = open->close(); !closed) read = closed.error();
    }
    if (!read) return cannot("read", path, read.error());
    file = std::move(*read);
    if (whole) check = check_image(std::as_const(file).bytes());
    if (status_read != nullptr) *status_read = status;
    warn_of_unfinished_write_back(program, path, record);
    return std::nullopt;
}

}  // namespace marlet
