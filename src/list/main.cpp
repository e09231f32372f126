// marlet-list FILE | marlet-list --edits FILE

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) return fail("cannot open " + path + ": " + std::strerror(errno), 2);
    std::vector<std::uint8_t> image;
    std::uint8_t chunk[1 << 16];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) {
        image.insert(image.end(), chunk, chunk + got);
    }
    const int read_error = std::ferror(in) ? errno : 0;
    std::fclose(in);
    if (read_error != 0) return fail("cannot read " + path + ": " + std::strerror(read_error), 2);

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
