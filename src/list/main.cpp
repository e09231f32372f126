// marlet-list FILE | marlet-list --edits FILE

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/file_io.h"
#include "list/listing.h"

namespace {

constexpr const char* usage =
    "Usage: marlet-list FILE\n"
    "       marlet-list --edits FILE\n"
    "Shows the structures and members of the structure file FILE with their settings, or with\n"
    "--edits writes an edit file for marlet that sets every field marlet can write to its value\n"
    "in FILE. Status: 0 done, 1 a damaged file or settings left out of the edits, 2 a usage\n"
    "error or a file that cannot be read.\n";

int fail(const std::string& message, int status) {
    std::fprintf(stderr, "marlet-list: %s\n", message.c_str());
    return status;
}

void print(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && arguments[0] == "--help") {
        print(stdout, usage);
        return 0;
    }
    if (arguments.size() == 1 && arguments[0] == "--version") {
        print(stdout, "marlet-list 0.1\n");
        return 0;
    }
    const bool edits = !arguments.empty() && arguments[0] == "--edits";
    if (arguments.size() != (edits ? 2u : 1u) || (!edits && arguments[0].starts_with("--"))) {
        std::fputs(usage, stderr);
        return 2;
    }
    const std::string& path = arguments.back();
    marlet::io::whole_file file;
    try {
        file = marlet::io::read_whole_file(marlet::io::real_file_system(), path);
    } catch (const std::bad_alloc&) {
        return fail("not enough memory to read " + path, 2);
    }
    switch (file.result) {
        case marlet::io::whole_file::outcome::cannot_open:
            return fail("cannot open " + path + ": " + std::strerror(errno), 2);
        case marlet::io::whole_file::outcome::read_error:
            return fail("cannot read " + path + ": " + std::strerror(errno), 2);
        case marlet::io::whole_file::outcome::read:
            break;
    }
    const marlet::const_image_bytes image{reinterpret_cast<const std::uint8_t*>(file.bytes.data()),
                                          file.bytes.size()};
    const marlet::image_check check = marlet::check_image(image);
    if (!check.problem.empty()) {
        return fail("structure file " + path + " is damaged: " + check.problem, 1);
    }
    if (!edits) {
        print(stdout, marlet::list_structures(image, check, path));
        return 0;
    }
    const marlet::exported_edits result = marlet::export_edits(image, check);
    print(stdout, result.edits);
    for (const std::string& what : result.left_out)
        fail("left out: " + what, 0);
    return result.left_out.empty() ? 0 : 1;
}
