#pragma once

#include <cstddef>
#include <string>

namespace marlet {

// A failure that ends the run: the exact text to print on standard output and the exit status.
struct failure {
    std::string message;
    int status = 1;
    std::size_t line = 0;  // the edit file's line that caused it, where there is one
};

}  // namespace marlet
