/*
 * Calls marlet::run directly, with its output stream in memory, and turns the text and the ending
 * into an outcome.
 */
#include "support/in_process.h"

#include <cstdio>
#include <cstdlib>

#include "driver/run.h"

namespace test_support {

outcome run_in_process(marlet::io::file_system& files, const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"marlet"};
    for (const std::string& argument : arguments)
        argv.push_back(argument.c_str());
    char* printed = nullptr;
    std::size_t printed_size = 0;
    std::FILE* out = open_memstream(&printed, &printed_size);
    const auto ended = marlet::run(static_cast<int>(argv.size()), argv.data(), files, out);
    // Closing comes before the reading: open_memstream settles printed and printed_size only at a
    // flush or close.
    std::fclose(out);
    outcome result{std::string(printed, printed_size), ended ? ended->status : 0};
    std::free(printed);
    if (ended) result.output += ended->message;
    return result;
}

}  // namespace test_support
