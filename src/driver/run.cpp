#include "driver/run.h"

#include <filesystem>

#include "edit_file/parser.h"
#include "messages.h"
#include "structure_file/layout.h"
#include "structure_file/merge.h"

namespace marlet {

const std::string_view banner =
    "MARLET -- Structure Compiler Editing Utility 0.1\n"
    "Edits a compiled structure file in place; the original is kept in a backup file.\n";

namespace {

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

std::string folder_of(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path{path}.parent_path();
    return parent.empty() ? "." : parent.string();
}

// One run on one structure file, step by step.
class structure_run {
public:
    structure_run(io::file_system& files, const file_names& names, const edit_table& table,
                  std::FILE* out)
        : files_{files}, names_{names}, path_{names.structure_file}, table_{table}, out_{out} {}

    std::optional<failure> operator()() {
        if (auto bad = back_up()) return bad;
        if (auto bad = load_and_check()) return bad;
        if (auto bad = finish_backup()) return bad;
        if (auto bad = open_for_update()) return bad;
        if (!check_.problem.empty()) return damaged();
        report();
        if (auto bad = merge()) return bad;
        print(out_, " Done.\n");
        return write_back();
    }

private:
    // A full copy of the file under the backup name, replacing what was there.
    std::optional<failure> back_up() {
        const auto file = files_.status_of(path_, true);
        const auto backup = files_.status_of(names_.backup_file, true);
        if (file && backup && file->same_file(*backup)) return messages::no_backup();
        const auto from = files_.open(path_, io::open_mode::read);
        if (!from) return messages::no_backup();
        io::open_file source{files_, *from};
        const auto size = files_.status(*from);
        if (!size) return messages::no_backup();
        const auto to = files_.open(names_.backup_file, io::open_mode::replace);
        if (!to) return messages::no_backup();
        io::open_file copy{files_, *to};
        if (files_.copy(*from, *to, size->size) != size->size || !copy.close()) {
            return messages::no_backup();
        }
        return std::nullopt;
    }

    // The image of the file, and where its blocks are.
    std::optional<failure> load_and_check() {
        const auto opened = files_.open(path_, io::open_mode::read);
        if (!opened) return messages::unable_to_open(path_);
        file_.emplace(files_, *opened);
        const auto status = files_.status(*opened);
        if (!status) return messages::size_error(path_);
        io::loaded_image loaded =
            files_.load_image(*opened, static_cast<std::size_t>(status->size));
        switch (loaded.outcome) {
            case io::load_outcome::loaded:
                break;
            case io::load_outcome::no_memory:
                return messages::memory_allocation_error();
            case io::load_outcome::read_error:
                return messages::read_error(path_);
        }
        memory_ = std::move(loaded.memory);
        image_ = memory_->bytes();
        // The image may be mapped from the file: a read that fails from here on ends the run.
        std::fflush(out_);
        lost_.emplace(read_error_.message, read_error_.status);
        check_ = check_image(image_);
        return std::nullopt;
    }

    // The backup on stable storage, its name included.
    std::optional<failure> finish_backup() {
        const auto opened = files_.open(names_.backup_file, io::open_mode::read);
        if (!opened) return messages::no_backup();
        io::open_file backup{files_, *opened};
        if (!files_.sync(*opened)) return messages::no_backup();
        files_.sync_folder(folder_of(names_.backup_file));
        return std::nullopt;
    }

    std::optional<failure> open_for_update() {
        file_.reset();
        const auto opened = files_.open(path_, io::open_mode::update);
        if (!opened) return messages::unable_to_open(path_);
        file_.emplace(files_, *opened);
        return std::nullopt;
    }

    failure damaged() const {
        return {"Structure file " + path_ + " is damaged: " + check_.problem +
                    "; it was left unchanged.\n",
                1};
    }

    void report() {
        const file_header header = read_file_header(image_);
        print(out_, path_ + " has " + std::to_string(header.structure_count) + " Structures and " +
                        std::to_string(header.typedef_count) + " Typedefs\n");
    }

    std::optional<failure> merge() {
        progress_dots dots{out_};
        return apply_edits(image_, check_.blocks, table_, dots);
    }

    std::optional<failure> write_back() {
        const bool written = files_.write(file_->get(), 0, image_) == image_.size();
        const bool closed = file_->close();
        if (!written || !closed) {
            return failure{"Could not write " + path_ + "; the backup file " + names_.backup_file +
                               " holds the original.\n",
                           1};
        }
        return std::nullopt;
    }

    io::file_system& files_;
    const file_names& names_;
    const std::string& path_;
    const edit_table& table_;
    std::FILE* out_;
    const failure read_error_ = messages::read_error(path_);

    std::optional<io::open_file> file_;
    std::unique_ptr<io::image_memory> memory_;
    image_bytes image_;
    image_check check_;
    std::optional<io::lost_mapping_guard> lost_;
};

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

std::optional<failure> run(int argc, const char* const* argv, io::file_system& files,
                           std::FILE* out) {
    return catching_memory_errors([&]() -> std::optional<failure> {
        print(out, banner);
        if (argc <= 1) {
            print(out, usage);
            return std::nullopt;
        }
        const file_names names = derive_names(argv[1]);
        edit_table table;
        if (auto bad = load_edit_file(files, argc > 2 ? argv[2] : nullptr, table)) return bad;
        return structure_run{files, names, table, out}();
    });
}

int run_main(int argc, const char* const* argv, io::file_system& files) {
    const auto ended = run(argc, argv, files, stdout);
    if (!ended) return 0;
    print(stdout, ended->message);
    return ended->status;
}

}  // namespace marlet
