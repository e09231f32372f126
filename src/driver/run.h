#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "driver/output.h"
#include "edit_file/edit_table.h"
#include "failure.h"
#include "io/file_system.h"
#include "names/names.h"
#include "structure_file/changes.h"
#include "structure_file/layout.h"

namespace marlet {

// The banner that every run prints first.
extern const std::string_view banner;

// What a dry run is told as the run goes.
class run_watch {
public:
    virtual ~run_watch() = default;
    // The image once merged, before anything is written, the pages that changed and their
    // originals.
    virtual void merged(const_image_bytes image, const image_check& check,
                        const changed_pages& changed, const page_originals& originals) = 0;
    // Once the backup is in place: the backup it replaced held an earlier state of the file, of
    // the modification time `modified_seconds` (earlier_backup).
    virtual void replaced_earlier_backup(std::int64_t /*modified_seconds*/) {}
};

// The run on the structure file of `names` with the edits of `table`, read from the edit file of
// `edit_file`: every step from opening the folder to the write-back. With a watch, the run is a
// dry one, on a file system that writes nothing: the merge keeps each changed page's original and
// the watch is told of it, and the record's hash of what would be written is not worked out.
std::optional<failure> edit_structure_file(io::file_system& files, const file_names& names,
                                           const io::file_status& edit_file,
                                           const edit_table& table, run_output& out,
                                           run_watch* watch = nullptr);

// The whole run of `marlet structure-file edit-file`, through `files`, printing on `out`. Returns
// the failure that ends it, if any; the caller prints its message and ends with its status.
std::optional<failure> run(int argc, const char* const* argv, io::file_system& files,
                           run_output& out);
// The same on a plain stream, whose losses are not reported.
std::optional<failure> run(int argc, const char* const* argv, io::file_system& files,
                           std::FILE* out);

// main's work: the run on standard output, its failure's message printed there, and the exit
// status.
int run_main(int argc, const char* const* argv, io::file_system& files);

}  // namespace marlet
