#pragma once

#include <cstdio>
#include <optional>
#include <string_view>

#include "driver/output.h"
#include "failure.h"
#include "io/file_system.h"

namespace marlet {

// The banner that every run prints first.
extern const std::string_view banner;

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
