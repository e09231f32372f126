#pragma once

// Replacing a file atomically: a new file is made without a name in the folder where the file
// system allows it (else created exclusively under a scratch name beside the name it will take),
// filled, put on stable storage, named, renamed over that name, and the folder synced. Until
// the rename the name keeps what it held; a link there is replaced as a name, never written
// through. Every step works in one folder held open, so that nothing done to the folder's path
// meanwhile moves them elsewhere.

#include <optional>
#include <string>
#include <string_view>

#include "io/file_system.h"
#include "paths.h"

namespace marlet::io {

// Whether `name` is one that a scratch file of marlet's takes.
bool is_scratch_name(const std::string& name);

// The folder that holds `path`: "." for a bare name.
std::string folder_of(const std::string& path, path_style style = native_paths);
// The last component of `path`: its name in that folder.
std::string name_in_folder(const std::string& path, path_style style = native_paths);

class scratch_file {
public:
    // A file to take the place of `target`, a name in `folder`.
    scratch_file(file_system& files, handle folder, std::string target);
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    // A scratch file that was not put in place is removed.
    ~scratch_file();

    // Creates the file: without a name where the file system allows it, so that a run that ends
    // early leaves nothing behind; else exclusively, under a fresh hidden name beside the target.
    // It is made for its owner alone and, before it holds a byte, given no more access than
    // `like`, an open file whose status is `status` (file_system::give_access).
    result<> create(handle like, const file_status& status);
    handle get() const { return file_->get(); }

    // Syncs the file, gives an unnamed one a scratch name, closes it and renames it over the
    // target at once. On a failure it is removed and the target stays as it was.
    result<> rename_over();
    // Once renamed: puts the new name on stable storage; `beside` is a file in the folder, whose
    // file system is synced where the folder can only be held as a path.
    result<> sync_folder(handle beside);

private:
    result<> make();
    result<> name_unnamed();
    // Removes the file; `cause` is what went wrong.
    error failed(error cause);
    void discard();

    file_system& files_;
    handle folder_;
    std::string target_;
    std::string name_;
    std::optional<open_file> file_;
    bool renamed_ = false;
};

}  // namespace marlet::io
