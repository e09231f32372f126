/*
 * Moves whole files between disk and strings, byte for byte, and throws on failure so that a test
 * stops there.
 */
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/process.h"

namespace test_support {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // A block at a time: the tests read files of hundreds of megabytes.
    std::string bytes;
    std::vector<char> block(1 << 20);
    // The last, partial read fails yet leaves its bytes counted: 1.5 MiB comes as 1 MiB, then 0.5
    // MiB through gcount.
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        bytes.append(block.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends here, since writing to an unopened stream fails.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace test_support
