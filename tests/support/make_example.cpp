// Writes the example structure file to the path given as the only argument.

#include <cstdio>

#include "support/example_file.h"
#include "support/process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: make_example FILE.vrk\n", stderr);
        return 2;
    }
    test_support::write_file(argv[1], vrk::build_string(vrk::example_file()));
    return 0;
}
