#pragma once

// marlet's whole run in the test's own process, on a file system of the test's (the fake one),
// with what it prints caught in memory.

#include <string>
#include <vector>

#include "io/file_system.h"

namespace test_support {

struct outcome {
    std::string output;  // everything printed, the failure's message last
    int status = 0;
};

outcome run_in_process(marlet::io::file_system& files, const std::vector<std::string>& arguments);

}  // namespace test_support
