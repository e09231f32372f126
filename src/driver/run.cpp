#include "driver/run.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <random>
#include <system_error>
#include <thread>

#include "driver/unfinished.h"
#include "edit_file/parser.h"
#include "messages.h"
#include "structure_file/layout.h"
#include "structure_file/merge.h"

namespace marlet {

const std::string_view banner =
    // The first line is fixed text that scripts look for; it does not follow the package version.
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

// The errno of the run's first failed write or flush of its output, caught when it happens:
// later system calls change errno. It is reported once the run is over.
int output_error = 0;

void note_output_error(int error) {
    if (output_error == 0) output_error = error != 0 ? error : EIO;
}

void check_output(std::FILE* out) {
    if (std::ferror(out) != 0) note_output_error(errno);
}

void print(std::FILE* out, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), out);
    check_output(out);
}

void flush(std::FILE* out) {
    std::fflush(out);
    check_output(out);
}

std::string folder_of(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path{path}.parent_path();
    return parent.empty() ? "." : parent.string();
}

// A name for a new file in the folder of `beside`, unlikely to be taken: created exclusively, so
// that nothing another user placed there is ever written through.
std::string scratch_name(const std::string& beside, unsigned attempt) {
    static std::random_device random;
    const std::filesystem::path path{beside};
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x%02x.tmp", random(), attempt);
    std::string name{"."};
    name.append(path.filename().string()).append(suffix);
    return (path.parent_path() / name).string();
}

// A new file, created exclusively beside `beside`, that the caller fills; put_in_place_of puts it
// on stable storage, renames it over `target` and syncs the folder. On a failure before the
// rename the scratch file is removed and `target` stays as it was.
class scratch_file {
public:
    scratch_file(io::file_system& files, const std::string& beside) : files_{files} {
        for (unsigned attempt = 0; attempt < 16 && !file_; ++attempt) {
            name_ = scratch_name(beside, attempt);
            if (const auto made = files_.open(name_, io::open_mode::create_new)) {
                file_.emplace(files_, *made);
            }
        }
    }
    scratch_file(const scratch_file&) = delete;
    scratch_file& operator=(const scratch_file&) = delete;
    ~scratch_file() {
        if (file_) discard();
    }

    bool created() const { return file_.has_value(); }
    io::handle get() const { return file_->get(); }
    const std::string& name() const { return name_; }

    bool put_in_place_of(const std::string& target) {
        const bool closed = files_.sync(file_->get()) && file_->close();
        file_.reset();  // from here on the destructor leaves the name alone: it may be renamed
        if (!closed || !files_.rename(name_, target)) {
            discard();
            return false;
        }
        return files_.sync_folder(folder_of(target));
    }

private:
    // Only on a way that already fails the step. Should the removal fail too, what is left is a
    // hidden file that no run reads, and the step's own message says what went wrong.
    void discard() {
        file_.reset();
        static_cast<void>(files_.remove(name_));
    }

    io::file_system& files_;
    std::string name_;
    std::optional<io::open_file> file_;
};

// A step that runs on a thread of its own, or in line where no thread can be started. Its
// result is read by waiting for it; `succeeded` tells, without waiting, whether it is done and
// went well.
class background_step {
public:
    background_step() = default;
    background_step(const background_step&) = delete;
    background_step& operator=(const background_step&) = delete;
    ~background_step() {
        if (thread_.joinable()) thread_.join();
    }

    void start(std::function<bool()> work) {
        work_ = std::move(work);
        try {
            thread_ = std::thread{[this] { run(); }};
        } catch (const std::system_error&) {
            run();
        }
    }

    bool wait() {
        if (thread_.joinable()) thread_.join();
        if (out_of_memory_) throw std::bad_alloc();
        return state_.load() == io::step_succeeded;
    }

    bool succeeded() const { return state_.load(std::memory_order_acquire) == io::step_succeeded; }
    const std::atomic<int>& state() const { return state_; }

private:
    void run() {
        int ended = io::step_failed;
        try {
            if (work_()) ended = io::step_succeeded;
        } catch (const std::bad_alloc&) {
            out_of_memory_ = true;
        }
        state_.store(ended, std::memory_order_release);
    }

    std::function<bool()> work_;
    std::thread thread_;
    std::atomic<int> state_{io::step_running};
    bool out_of_memory_ = false;
};

// One run on one structure file, step by step. The file is opened once, for update, and every
// step works on that open file: nothing reopens it by name.
class structure_run : private progress_dots::gate {
public:
    structure_run(io::file_system& files, const file_names& names,
                  std::optional<io::file_status> edit_file, const edit_table& table, std::FILE* out)
        : files_{files},
          names_{names},
          path_{names.structure_file},
          intent_path_{names.backup_file + ".unfinished"},
          edit_file_{edit_file},
          table_{table},
          out_{out} {}

    // The backup is copied, synced and put in place on a thread of its own while the image is
    // checked and merged. What the run prints meanwhile waits until the backup is in place, and a
    // failed backup is reported as if nothing had followed it: the same output and files as
    // when each step waits for the one before. Nothing is written back before the backup is done.
    std::optional<failure> operator()() {
        if (auto bad = open_structure_file()) return bad;
        if (auto bad = lock()) return bad;
        if (auto bad = check_last_write_back()) return bad;
        if (auto bad = start_back_up()) return bad;
        std::optional<failure> bad = load();
        backup_.start([this] { return finish_back_up(); });
        if (!bad) bad = check_and_merge();
        if (!bad) plan_write_back();
        if (!backup_in_place()) return messages::no_backup();
        release_output();
        if (bad) return bad;
        print(out_, " Done.\n");
        return write_back();
    }

private:
    std::optional<failure> open_structure_file() {
        const auto opened = files_.open(path_, io::open_mode::update);
        if (!opened) {
            // A file that exists and can be read but not written is reported as such; one that
            // cannot be opened at all fails the backup, as a missing file always has.
            const auto readable = files_.open(path_, io::open_mode::read);
            if (!readable) return messages::no_backup();
            const io::open_file read_only{files_, *readable};
            return messages::unable_to_open(path_);
        }
        file_.emplace(files_, *opened);
        status_ = files_.status(*opened);
        if (!status_) return messages::no_backup();
        if (!status_->regular) return messages::unable_to_open(path_);
        return std::nullopt;
    }

    std::optional<failure> lock() {
        io::lock_outcome locked = files_.lock(file_->get(), false);
        if (locked == io::lock_outcome::busy) {
            print(out_, "Waiting for another run of marlet to finish with " + path_ + ".\n");
            flush(out_);
            locked = files_.lock(file_->get(), true);
        }
        if (locked != io::lock_outcome::locked) {
            return failure{
                "Could not lock " + path_ + " against other runs; it was left unchanged.\n", 1};
        }
        return std::nullopt;
    }

    // A write-back that did not finish leaves its record beside the backup. The run goes on only
    // when the file is intact: equal to its backup, or to the result that write-back meant.
    std::optional<failure> check_last_write_back() {
        const auto record_status = files_.status_of(intent_path_, false);
        if (!record_status) return std::nullopt;
        const io::whole_file record = io::read_whole_file(files_, intent_path_);
        const auto intent = record.result == io::whole_file::outcome::read
                                ? decode_intent(record.bytes)
                                : std::nullopt;
        const auto backup_file = files_.open(names_.backup_file, io::open_mode::read);
        std::optional<io::open_file> backup;
        if (backup_file) backup.emplace(files_, *backup_file);
        const auto backup_status = backup ? files_.status(*backup_file) : std::nullopt;
        file_state state = file_state::neither;
        if (intent && backup_status && backup_status->regular &&
            !backup_status->same_file(*status_)) {
            io::loaded_image file_bytes =
                files_.load_image(file_->get(), static_cast<std::size_t>(status_->size));
            io::loaded_image backup_bytes =
                files_.load_image(*backup_file, static_cast<std::size_t>(backup_status->size));
            if (file_bytes.memory && backup_bytes.memory) {
                state = state_of(file_bytes.memory->bytes(), backup_bytes.memory->bytes(), *intent);
            }
        }
        if (state == file_state::neither) {
            const std::string advice =
                backup_status ? "Its original is in " + names_.backup_file + ": copy that over " +
                                    path_ + ", or remove " + intent_path_ +
                                    " to keep the file as it is, then run again.\n"
                              : "Check it, remove " + intent_path_ + ", then run again.\n";
            return failure{"An earlier run of marlet stopped while writing " + path_ +
                               " back, so it may be half written; it was left unchanged. " + advice,
                           1};
        }
        // A record that stays behind only has the next run compare the file once more.
        static_cast<void>(files_.remove(intent_path_));
        return std::nullopt;
    }

    // A full copy of the file in a new file, put in place of the backup name only once it is
    // complete and on disk: a failure leaves the old backup as it was.
    std::optional<failure> start_back_up() {
        // The backup name is replaced as a name, so a link there is never written through; but
        // it must not be the structure file or the edit file, nor a folder.
        if (const auto backup = files_.status_of(names_.backup_file, true)) {
            if (backup->directory || backup->same_file(*status_) ||
                (edit_file_ && backup->same_file(*edit_file_))) {
                return messages::no_backup();
            }
        }
        backup_copy_.emplace(files_, names_.backup_file);
        if (!backup_copy_->created()) return messages::no_backup();
        return std::nullopt;
    }

    bool finish_back_up() {
        return files_.copy(file_->get(), backup_copy_->get(), status_->size) == status_->size &&
               files_.set_attributes(backup_copy_->get(), *status_) &&
               backup_copy_->put_in_place_of(names_.backup_file);
    }

    // The image of the file.
    std::optional<failure> load() {
        io::loaded_image loaded =
            files_.load_image(file_->get(), static_cast<std::size_t>(status_->size));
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
        changed_ = changed_pages{image_.size()};
        return std::nullopt;
    }

    // Where the image's blocks are, then the merge, printing as far as the backup allows.
    std::optional<failure> check_and_merge() {
        // The image may be mapped from the file: a read that fails from here on ends the run,
        // once the backup has gone as far as it can.
        flush(out_);
        backup_beside_ = {&backup_.state(), &no_backup_.message, no_backup_.status,
                          &backup_copy_->name()};
        lost_.emplace(read_error_.message, read_error_.status, &backup_beside_);
        check_ = check_image(image_);
        if (!check_.problem.empty()) {
            return failure{"Structure file " + path_ + " is damaged: " + check_.problem +
                               "; it was left unchanged.\n",
                           1};
        }
        const file_header header = read_file_header(image_);
        held_ = path_ + " has " + std::to_string(header.structure_count) + " Structures and " +
                std::to_string(header.typedef_count) + " Typedefs\n";
        dots_.emplace(out_, progress_dots::clock::now, static_cast<progress_dots::gate*>(this));
        return apply_edits(image_, check_.blocks, table_, *dots_, changed_);
    }

    bool backup_in_place() {
        const bool backed_up = backup_.wait();
        // The backup has ended: a lost mapping need wait for it no more.
        if (lost_) lost_.emplace(read_error_.message, read_error_.status);
        backup_copy_.reset();
        return backed_up;
    }

    // What waited for the backup, unless the dots have already opened the gate.
    void release_output() {
        print(out_, held_);
        held_.clear();
        if (dots_) {
            dots_->finish();
            if (dots_->error() != 0) note_output_error(dots_->error());
        }
    }

    // Opens once the backup is in place: prints what waited for it.
    bool open() override {
        if (!backup_.succeeded()) return false;
        print(out_, held_);
        held_.clear();
        return true;
    }

    // What the write-back will write, and its record, worked out while the backup may still be
    // on its way to the disk.
    void plan_write_back() {
        ranges_ = changed_.ranges();
        if (!ranges_.empty()) intent_ = encode_intent(image_, ranges_);
    }

    // Only the changed pages are written, after the record that lets the next run tell a torn
    // file from an intact one; the record goes once the file is on disk.
    std::optional<failure> write_back() {
        flush(out_);
        const failure& not_written = not_written_;
        // From here on a failure, another program's included, leaves the file for the backup.
        lost_.emplace(not_written.message, not_written.status);
        if (ranges_.empty()) return file_->close() ? std::nullopt : std::optional{not_written};
        const std::vector<byte_range>& ranges = ranges_;
        const std::string& intent = intent_;
        scratch_file record{files_, intent_path_};
        if (!record.created() ||
            files_.write(record.get(), 0,
                         {reinterpret_cast<const std::uint8_t*>(intent.data()), intent.size()}) !=
                intent.size() ||
            !record.put_in_place_of(intent_path_)) {
            return not_written;
        }
        for (const byte_range& range : ranges) {
            const auto bytes = image_.subspan(range.offset, range.length);
            if (files_.write(file_->get(), range.offset, bytes) != bytes.size()) return not_written;
        }
        if (!files_.sync(file_->get())) return not_written;
        // Removed while the lock is held. A record that stays behind only has the next run
        // compare the file once more.
        static_cast<void>(files_.remove(intent_path_));
        return file_->close() ? std::nullopt : std::optional{not_written};
    }

    io::file_system& files_;
    const file_names& names_;
    const std::string& path_;
    const std::string intent_path_;
    const std::optional<io::file_status> edit_file_;  // as it was read
    const edit_table& table_;
    std::FILE* out_;
    const failure read_error_ = messages::read_error(path_);
    const failure no_backup_ = messages::no_backup();
    const failure not_written_{"Could not write " + path_ + "; the backup file " +
                                   names_.backup_file + " holds the original.\n",
                               1};

    std::optional<io::open_file> file_;
    std::optional<io::file_status> status_;
    std::optional<scratch_file> backup_copy_;
    io::step_beside backup_beside_{};
    std::unique_ptr<io::image_memory> memory_;
    image_bytes image_;
    image_check check_;
    changed_pages changed_{0};
    std::vector<byte_range> ranges_;  // to be written back
    std::string intent_;              // the record of that write-back
    std::string held_;                // printed once the backup is in place
    std::optional<progress_dots> dots_;
    std::optional<io::lost_mapping_guard> lost_;
    background_step backup_;  // last, so that it is waited for before anything it uses goes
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
    output_error = 0;
    return catching_memory_errors([&]() -> std::optional<failure> {
        print(out, banner);
        if (argc <= 1) {
            print(out, usage);
            return std::nullopt;
        }
        const file_names names = derive_names(argv[1]);
        edit_table table;
        std::optional<io::file_status> edit_file;
        if (auto bad = load_edit_file(files, argc > 2 ? argv[2] : nullptr, table, &edit_file)) {
            return bad;
        }
        return structure_run{files, names, edit_file, table, out}();
    });
}

int run_main(int argc, const char* const* argv, io::file_system& files) {
    // A reader that goes away must not stop the run between the backup and the write-back: its
    // loss is reported once the run is over. A file size limit fails a write instead of ending
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    const auto ended = run(argc, argv, files, stdout);
    if (ended) print(stdout, ended->message);
    const int status = ended ? ended->status : 0;
    flush(stdout);
    if (std::fclose(stdout) != 0) note_output_error(errno);
    if (output_error == 0) return status;
    std::fprintf(stderr, "marlet: could not write to standard output: %s\n",
                 std::strerror(output_error));
    return status == 0 ? 1 : status;
}

}  // namespace marlet
