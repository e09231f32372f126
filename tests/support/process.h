#pragma once

// Runs a built program in a folder of its own and captures what it prints.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

struct run_result {
    int status = -1;          // the exit status, or -1 when the program did not exit normally
    std::string output;       // everything written to standard output
    std::string errors;       // everything written to standard error
    long peak_kilobytes = 0;  // the program's peak resident memory, where the system tells it
};

// Runs `program` with `arguments` in `folder`, with `environment` entries added to its own. With
// `output_unread`, its standard output is a pipe that nobody reads any more.
run_result run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& folder,
                       const std::vector<std::pair<std::string, std::string>>& environment = {},
                       bool output_unread = false);

// The same with standard output a terminal that changes no byte.
run_result run_on_terminal(const std::string& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& folder,
                           const std::vector<std::pair<std::string, std::string>>& environment = {});

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A new empty folder, removed with everything in it when the object goes.
class temp_folder {
public:
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace test_support
