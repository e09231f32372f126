#include "driver/run.h"

#include <memory>
#include <new>
#include <vector>

#include "driver/file_io.h"
#include "edit_file/parser.h"
#include "structure_file/layout.h"
#include "structure_file/merge.h"

namespace marlet {

namespace {

constexpr std::string_view banner =
    "MARLET -- Structure Compiler Editing Utility 0.1\n"
    "Edits a compiled structure file in place; the original is kept in a backup file.\n";

constexpr std::string_view usage =
    "Usage: marlet vrk_filename vrk_editfilename\n"
    "  Edit File Format\n"
    "                  /l+ Linked Member\n"
    "                  /l- Non Linked Member\n"
    "                  /c+ Child Member\n"
    "                  /c- Non Child Member\n"
    "                  /s+ Display Symbol\n"
    "                  /s- Normal Display\n"
    "                  /a+ Display Ascii\n"
    "                  /a- Normal Display\n"
    "                  /d+ Normal Display\n"
    "                  /d- No Display\n"
    "                \"/tm:MemberName Member Description\"\n"
    "                \"/ts:Structure Description\"\n";

void print(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

struct file_closer {
    void operator()(std::FILE* file) const { io::close(file); }
};

std::optional<failure> edit_structure_file(const file_names& names, const edit_table& table,
                                           std::FILE* out) {
    const std::string& path = names.structure_file;
    const failure no_backup{"Could not create backup file ... aborting.\n", 1};
    const failure cannot_open{"\nUnable to open  file " + path + "\n", 2};
    const failure read_error{"private file " + path + " read error\n", 2};
    if (!io::copy_to_backup(path, names.backup_file)) return no_backup;

    // The image is read and checked while the backup goes to disk; the file is opened for
    // update only once the backup is there.
    std::unique_ptr<std::FILE, file_closer> file{io::open_for_reading(path)};
    if (!file) return cannot_open;
    const std::int64_t size = io::file_size(file.get());
    if (size < 0) return failure{"private file " + path + " size error\n", 2};
    io::image_memory memory;
    switch (io::load_image(file.get(), static_cast<std::size_t>(size), memory)) {
        case io::load_outcome::loaded:
            break;
        case io::load_outcome::no_memory:
            return failure{"Memory allocation error\n", 1};
        case io::load_outcome::read_error:
            return read_error;
    }
    const image_bytes image{memory.data(), memory.size()};
    // The image may be mapped from the file: a read that fails from here on ends the run.
    std::fflush(out);
    const io::lost_mapping_guard guard{read_error.message, read_error.status};
    const image_check check = check_image(image);

    if (!io::sync_backup(names.backup_file)) return no_backup;
    file.reset(io::open_for_update(path));
    if (!file) return cannot_open;
    if (!check.problem.empty()) {
        return failure{"Structure file " + path + " is damaged: " + check.problem +
                           "; it was left unchanged.\n",
                       1};
    }
    const file_header header = read_file_header(image);
    print(out, path + " has " + std::to_string(header.structure_count) + " Structures and " +
                   std::to_string(header.typedef_count) + " Typedefs\n");
    apply_edits(image, check.blocks, table, out);
    print(out, " Done.\n");

    const bool written =
        io::write_at_start(file.get(), image.data(), image.size()) && io::flush(file.get());
    const bool closed = io::close(file.release());
    if (!written || !closed) {
        return failure{"Could not write " + path + "; the backup file " + names.backup_file +
                           " holds the original.\n",
                       1};
    }
    return std::nullopt;
}

}  // namespace

file_names derive_names(std::string_view argument) {
    const std::size_t last_slash = argument.rfind('/');
    const std::size_t component = last_slash == std::string_view::npos ? 0 : last_slash + 1;
    const std::size_t stop = argument.find('.', component);
    if (stop == std::string_view::npos) {
        return {std::string{argument} + ".vrk", std::string{argument} + ".bak"};
    }
    return {std::string{argument}, std::string{argument.substr(0, stop)} + ".bak"};
}

std::optional<failure> run(int argc, const char* const* argv, std::FILE* out) {
    try {
        print(out, banner);
        if (argc <= 1) {
            print(out, usage);
            return std::nullopt;
        }
        const file_names names = derive_names(argv[1]);
        edit_table table;
        if (auto bad = load_edit_file(argc > 2 ? argv[2] : nullptr, table)) return bad;
        return edit_structure_file(names, table, out);
    } catch (const std::bad_alloc&) {
        return failure{"Memory allocation error\n", 1};
    }
}

}  // namespace marlet
