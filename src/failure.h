#pragma once

#include <string>

namespace marlet {

// A failure that ends the run: the exact text to print on standard output and the exit status.
struct failure {
    std::string message;
    int status = 1;
};

}  // namespace marlet
