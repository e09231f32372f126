#pragma once

// Replacing a file atomically: a new file is created exclusively beside the name it will take,
// filled, put on stable storage, renamed over that name, and the folder synced. Until the rename
// the name keeps what it held; a link there is replaced as a name, never written through.

#include <optional>
#include <string>

#include "io/file_system.h"

namespace marlet::io {

// The folder that holds `path`: "." for a bare name.
std::string folder_of(const std::string& path);

class scratch_file {
public:
    scratch_file(file_system& files, const std::string& beside);
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    // A scratch file that was not put in place is removed.
    ~scratch_file();

    // Creates the file, exclusively, under a fresh hidden name beside `beside`.
    result<> create();
    handle get() const { return file_->get(); }
    const std::string& name() const { return name_; }

    // Syncs and closes the file and renames it over `target`. On a failure it is removed and
    // `target` stays as it was.
    result<> rename_over(const std::string& target);
    // Once renamed: puts the new name on stable storage.
    result<> sync_folder(const std::string& target);

private:
    void discard();

    file_system& files_;
    std::string beside_;
    std::string name_;
    std::optional<open_file> file_;
    bool renamed_ = false;
};

}  // namespace marlet::io
