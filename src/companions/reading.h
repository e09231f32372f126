#pragma once

// How the companions read their files: an edit file whole, a structure file without waiting on
// a FIFO or a device and under a shared lock, which a run's exclusive one makes them wait for.
// Each says what went wrong on standard error, after the program's name.

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "companions/output.h"
#include "io/file_system.h"
#include "names/names.h"

namespace marlet {

// Reads a whole file for a companion program; false, with a message, when it cannot be read.
inline bool read_or_complain(std::string_view program, io::file_system& files,
                             const std::string& path, bool stop_at_nul, io::whole_file& file) {
    try {
        auto read = io::read_whole_file(files, path, stop_at_nul);
        if (read) {
            file = std::move(*read);
            return true;
        }
        const std::string_view verb = read.error().op == io::operation::open ? "open" : "read";
        complain(program,
                 "cannot " + std::string{verb} + " " + path + ": " + read.error().reason());
    } catch (const std::bad_alloc&) {
        complain(program, "not enough memory to read " + path);
    }
    return false;
}

// Opens a structure file for a companion program, without waiting on a FIFO or a device. A pipe
// or a FIFO is read as it comes; a device is refused, since it may never end. False, with a
// message, when it cannot be opened or is a device.
inline bool open_structure_file_or_complain(std::string_view program, io::file_system& files,
                                            const std::string& path,
                                            std::optional<io::open_file>& open,
                                            io::file_status& status) {
    const auto opened = files.open(path, io::open_mode::peek);
    if (!opened) {
        complain(program, "cannot open " + path + ": " + opened.error().reason());
        return false;
    }
    open.emplace(files, *opened);
    const auto got = files.status(open->get());
    if (!got) {
        complain(program, "cannot read " + path + ": " + got.error().reason());
        return false;
    }
    if (got->special() && !got->fifo) {
        complain(program, path + " is not a regular file");
        return false;
    }
    status = *got;
    return true;
}

// Takes a shared lock on an open structure file. marlet holds an exclusive one while it writes
// the file back, so what is read under it is never half written. Waits, with a line, while a
// run holds it; `status` is then the file's as the lock found it. False, with a message, when
// it cannot be had.
inline bool lock_structure_file_or_complain(std::string_view program, io::file_system& files,
                                            const std::string& path, io::handle open,
                                            io::file_status& status) {
    const auto locked = io::lock_or_wait(files, open, io::lock_kind::shared,
                                         [&] { complain(program, waiting_for(path)); });
    if (!locked) {
        complain(program, "cannot lock " + path + ": " + locked.error().reason());
        return false;
    }
    const auto got = files.status(open);
    if (!got) {
        complain(program, "cannot read " + path + ": " + got.error().reason());
        return false;
    }
    status = *got;
    return true;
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
// the bytes are in memory, before anything is printed. False, with a message, when the file
// cannot be read. `status`, where given, gets the file's status as it was read.
inline bool read_structure_file_or_complain(std::string_view program, io::file_system& files,
                                            const std::string& path, io::file_image& file,
                                            io::file_status* status_read = nullptr) {
    try {
        std::optional<io::open_file> open;
        io::file_status status;
        if (!open_structure_file_or_complain(program, files, path, open, status) ||
            !lock_structure_file_or_complain(program, files, path, open->get(), status)) {
            return false;
        }
        io::result<io::file_image> read = io::read_open_image(files, open->get(), status);
        if (read) {
            if (auto closed = open->close(); !closed) read = closed.error();
        }
        if (!read) {
            complain(program, "cannot read " + path + ": " + read.error().reason());
            return false;
        }
        file = std::move(*read);
        if (status_read != nullptr) *status_read = status;
    } catch (const std::bad_alloc&) {
        complain(program, "not enough memory to read " + path);
        return false;
    }
    warn_of_unfinished_write_back(program, files, path);
    return true;
}

}  // namespace marlet
