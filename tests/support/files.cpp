/*
 * Reads and writes whole files as raw bytes for the tests, throwing std::runtime_error with the
 * path when a stream fails.
 */
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "support/process.h"

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // The iterator pair copies every byte, line ends and zeros included; an empty file gives "".
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace test_support
