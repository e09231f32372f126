#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "driver/file_io.h"
#include "failure.h"

namespace marlet {

// The banner that every run prints first.
extern const std::string_view banner;

struct file_names {
    std::string structure_file;
    std::string backup_file;
};

// The first full stop of the last path component starts the extension: a name without one gets
// ".vrk"; the backup is the name before that full stop with ".bak".
file_names derive_names(std::string_view argument);

// The whole run of `marlet structure-file edit-file`, through `files`, printing on `out`. Returns
// the failure that ends it, if any; the caller prints its message and ends with its status.
std::optional<failure> run(int argc, const char* const* argv, io::file_system& files,
                           std::FILE* out);

// main's work: the run on standard output, its failure's message printed there, and the exit
// status.
int run_main(int argc, const char* const* argv, io::file_system& files);

}  // namespace marlet
