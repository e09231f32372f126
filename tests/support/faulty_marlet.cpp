// marlet_faulty: marlet with a fault injector around the real file operations, driven by the
// environment. Operations are counted from 1 in the order the run makes them; with
// MARLET_TEST_TRACE=FILE their names are appended to FILE, one a line.
//   MARLET_TEST_FAULT=op:fail, op:short, op@N:fail  every call of that operation (or its N-th)
//                                                   fails or comes up short; several, separated
//                                                   by commas, all apply. op=NAME: only the calls
//                                                   on the file NAME. A read that comes up short
//                                                   gets half of what it asked for, and the file
//                                                   then reads as ended
//   MARLET_TEST_FAULT=load:lost     the image is mapped from a stand-in that is then cut, so that
//                                   touching it raises SIGBUS while the structure file stays whole
//   MARLET_TEST_CRASH=N             the process ends at once, as if killed, at its N-th operation
//   MARLET_TEST_RENAME=AT:FROM:TO   FROM is renamed to TO just before operation AT, as another
//                                   program might do while marlet runs
//   MARLET_TEST_SWAP=AT:ONE:OTHER   the names ONE and OTHER are swapped at once (renameat2 with
//                                   RENAME_EXCHANGE) just before operation AT
//   MARLET_TEST_CUT=AT:FILE         FILE is cut to nothing just before operation AT
//   MARLET_TEST_FILL=AT:FILE        just before operation AT, FILE is made and written until its
//                                   file system has no room left, as by another program
//   MARLET_TEST_PAUSE=AT:MS         just before operation AT, the file "paused" is created and the
//                                   run sleeps MS milliseconds, so that a test can act meanwhile
//   MARLET_TEST_EVERY=COMMAND       COMMAND runs through the shell just before every operation,
//                                   as another user might try something at any moment
// AT is the number N of an operation in the run, or op@N, the N-th call of one operation.
//   MARLET_TEST_FAIL_ALLOCATION=N   the N-th allocation through operator new fails
// The operations: open open_folder close status status_of read write copy lock unlock
// give_access set_attributes copy_attributes link list rename remove sync sync_folder load.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <string>

#include "driver/run.h"

namespace {

long from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? 0 : std::atol(value);
}

std::string text_from_environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? "" : value;
}

const long allocation_to_fail = from_environment("MARLET_TEST_FAIL_ALLOCATION");
long allocations = 0;
bool injecting = false;  // the injector's own allocations are not the run's

using namespace marlet::io;

enum class fault { none, fail, short_count, lost };

error injected(operation op, const std::string& path) {
    return {op, path, EIO};
}

class faulty_files final : public file_system {
public:
    explicit faulty_files(file_system& real) : real_{real} {}

    result<handle> open(const std::string& path, open_mode mode) override {
        if (at("open", path) != fault::none) return injected(operation::open, path);
        auto opened = real_.open(path, mode);
        if (opened) names_[*opened] = path;
        return opened;
    }
    result<handle> open_folder(const std::string& path) override {
        if (at("open_folder", path) != fault::none) return injected(operation::open_folder, path);
        auto opened = real_.open_folder(path);
        if (opened) names_[*opened] = path;
        return opened;
    }
    result<handle> open_folder_at(handle folder, const std::string& name) override {
        if (at("open_folder", name) != fault::none) return injected(operation::open_folder, name);
        auto opened = real_.open_folder_at(folder, name);
        if (opened) names_[*opened] = name;
        return opened;
    }
    result<std::string> read_link(handle link) override { return real_.read_link(link); }
    result<handle> open_at(handle folder, const std::string& name, open_mode mode) override {
        if (at("open", name) != fault::none) return injected(operation::open, name);
        auto opened = real_.open_at(folder, name, mode);
        if (opened) names_[*opened] = name;
        return opened;
    }
    result<> close(handle file) override {
        const fault planned = at("close", file);
        names_.erase(file);
        ended_.erase(file);
        auto closed = real_.close(file);
        if (closed && planned != fault::none) return injected(operation::close, "");
        return closed;
    }
    result<file_status> status(handle file) override {
        if (at("status", file) != fault::none) return injected(operation::status, names_[file]);
        return real_.status(file);
    }
    result<file_status> status_of(const std::string& path, bool follow) override {
        if (at("status_of", path) != fault::none) return injected(operation::status_of, path);
        return real_.status_of(path, follow);
    }
    result<file_status> status_at(handle folder, const std::string& name, bool follow) override {
        if (at("status_of", name) != fault::none) return injected(operation::status_of, name);
        return real_.status_at(folder, name, follow);
    }
    result<std::size_t> read(handle file, std::uint64_t offset,
                             std::span<std::uint8_t> into) override {
        const fault planned = at("read", file);
        if (planned == fault::fail) return injected(operation::read, names_[file]);
        if (ended_.contains(file)) return std::size_t{0};
        if (planned == fault::short_count) {
            ended_.insert(file);
            return real_.read(file, offset, into.first(into.size() / 2));
        }
        return real_.read(file, offset, into);
    }
    result<> write(handle file, std::uint64_t offset,
                   std::span<const std::uint8_t> bytes) override {
        const fault planned = at("write", file);
        if (planned == fault::fail) return injected(operation::write, names_[file]);
        if (planned == fault::short_count) {
            if (auto half = real_.write(file, offset, bytes.first(bytes.size() / 2)); !half) {
                return half;
            }
            return error{operation::write, names_[file], ENOSPC};
        }
        return real_.write(file, offset, bytes);
    }
    result<std::uint64_t> copy(handle from, handle to, std::uint64_t size) override {
        return real_.copy(from, to, size);
    }
    // The run's copy, which goes on while it merges: the real one, so that a fault meets it.
    std::unique_ptr<copy_under_way> start_copy(handle from, handle to,
                                               std::uint64_t size) override {
        const fault planned = at("copy", to);
        if (planned == fault::fail) {
            return std::make_unique<copy_made>(injected(operation::copy, names_[to]));
        }
        return real_.start_copy(from, to, planned == fault::short_count ? size / 2 : size);
    }
    result<lock_outcome> lock(handle file, lock_kind kind, bool wait) override {
        if (at("lock", file) != fault::none) return injected(operation::lock, names_[file]);
        return real_.lock(file, kind, wait);
    }
    result<> give_access(handle from, handle to, const file_status& like) override {
        if (at("give_access", to) != fault::none) {
            return injected(operation::set_attributes, names_[to]);
        }
        return real_.give_access(from, to, like);
    }
    result<> set_attributes(handle file, const file_status& like) override {
        if (at("set_attributes", file) != fault::none) {
            return injected(operation::set_attributes, names_[file]);
        }
        return real_.set_attributes(file, like);
    }
    result<> rename_at(handle folder, const std::string& from, const std::string& to) override {
        if (at("rename", to) != fault::none) return injected(operation::rename, to);
        return real_.rename_at(folder, from, to);
    }
    result<> remove_at(handle folder, const std::string& name) override {
        if (at("remove", name) != fault::none) return injected(operation::remove, name);
        return real_.remove_at(folder, name);
    }
    result<> sync(handle file) override {
        if (at("sync", file) != fault::none) return injected(operation::sync, names_[file]);
        return real_.sync(file);
    }
    result<> sync_folder(handle folder, handle beside) override {
        if (at("sync_folder", folder) != fault::none) {
            return injected(operation::sync_folder, names_[folder]);
        }
        return real_.sync_folder(folder, beside);
    }
    result<file_image> load(handle file, std::size_t size) override {
        switch (at("load", file)) {
            case fault::none:
                return real_.load(file, size);
            case fault::fail:
                return injected(operation::load, names_[file]);
            case fault::short_count:
                return read_image(real_, file, size / 2);
            case fault::lost:
                break;
        }
        return lost_image(size);
    }

    result<> link_at(handle file, handle folder, const std::string& name) override {
        if (at("link", name) != fault::none) return injected(operation::link, name);
        auto linked = real_.link_at(file, folder, name);
        if (linked) names_[file] = name;
        return linked;
    }
    result<std::vector<std::string>> names_in(handle folder) override {
        if (at("list", folder) != fault::none) return injected(operation::list, names_[folder]);
        return real_.names_in(folder);
    }
    std::uint32_t user() override { return real_.user(); }
    result<std::string> access_acl(handle file) override { return real_.access_acl(file); }
    std::vector<std::uint32_t> groups_of(std::uint32_t user) override {
        return real_.groups_of(user);
    }
    std::string user_name(std::uint32_t user) override { return real_.user_name(user); }
    change_flags flags_of(handle file) override { return real_.flags_of(file); }
    bool no_room_left(handle file) override { return real_.no_room_left(file); }
    std::optional<std::uint64_t> largest_file_size() override { return real_.largest_file_size(); }
    result<> may_write_at(handle folder, const std::string& name) override {
        return real_.may_write_at(folder, name);
    }
    result<> copy_extended_attributes(handle from, handle to) override {
        if (at("copy_attributes", to) != fault::none) {
            return injected(operation::set_attributes, names_[to]);
        }
        return real_.copy_extended_attributes(from, to);
    }
    result<> unlock(handle file) override {
        if (at("unlock", file) != fault::none) return injected(operation::lock, names_[file]);
        return real_.unlock(file);
    }

private:
    // A mapping of `size` bytes whose file is then cut to nothing: every page of it is lost.
    static file_image lost_image(std::size_t size) {
        char name[] = "lost-image-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || ::unlink(name) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            std::abort();
        }
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED || ::ftruncate(fd, 0) != 0 || ::close(fd) != 0) std::abort();
        return file_image{mapped, size};
    }

    // Writes `name` until no block is left: a page at a time, so that the last one goes too.
    static void fill_up(const std::string& name) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) std::abort();
        const std::string page(4096, 'f');
        while (::write(fd, page.data(), page.size()) > 0) {
        }
        if (errno != ENOSPC || ::close(fd) != 0) std::abort();
    }

    fault at(const char* operation, handle file) { return at(operation, names_[file]); }

    fault at(const char* operation, const std::string& path) {
        injecting = true;
        const fault planned = plan_for(operation, path);
        injecting = false;
        return planned;
    }

    fault plan_for(const std::string& operation, const std::string& path) {
        const long number = ++operations_;
        const long nth = ++calls_[operation];
        if (!trace_.empty()) std::ofstream{trace_, std::ios::app} << operation << "\n";
        if (number == crash_at_) ::_exit(99);
        if (!every_.empty() && std::system(every_.c_str()) == -1) std::abort();
        const auto here = [&](const std::string& planned) {
            const std::string at = planned.substr(0, planned.find(':'));
            return !at.empty() &&
                   (at == std::to_string(number) || at == operation + "@" + std::to_string(nth));
        };
        if (const std::string rename = text_from_environment("MARLET_TEST_RENAME"); here(rename)) {
            const std::size_t first = rename.find(':');
            const std::size_t second = rename.find(':', first + 1);
            if (std::rename(rename.substr(first + 1, second - first - 1).c_str(),
                            rename.substr(second + 1).c_str()) != 0) {
                std::abort();
            }
        }
        if (const std::string swap = text_from_environment("MARLET_TEST_SWAP"); here(swap)) {
            const std::size_t first = swap.find(':');
            const std::size_t second = swap.find(':', first + 1);
            if (::renameat2(AT_FDCWD, swap.substr(first + 1, second - first - 1).c_str(), AT_FDCWD,
                            swap.substr(second + 1).c_str(), RENAME_EXCHANGE) != 0) {
                std::abort();
            }
        }
        if (const std::string pause = text_from_environment("MARLET_TEST_PAUSE"); here(pause)) {
            std::ofstream{"paused"}.close();
            ::usleep(static_cast<useconds_t>(std::atol(pause.c_str() + pause.find(':') + 1)) *
                     1000);
        }
        if (const std::string cut = text_from_environment("MARLET_TEST_CUT"); here(cut)) {
            if (::truncate(cut.substr(cut.find(':') + 1).c_str(), 0) != 0) std::abort();
        }
        if (const std::string fill = text_from_environment("MARLET_TEST_FILL"); here(fill)) {
            fill_up(fill.substr(fill.find(':') + 1));
        }
        const std::string faults = "," + text_from_environment("MARLET_TEST_FAULT") + ",";
        const std::string file = path.substr(path.rfind('/') + 1);
        for (const std::string& name :
             {operation, operation + "@" + std::to_string(nth), operation + "=" + file}) {
            if (faults.find("," + name + ":fail,") != std::string::npos) return fault::fail;
            if (faults.find("," + name + ":short,") != std::string::npos) {
                return fault::short_count;
            }
            if (faults.find("," + name + ":lost,") != std::string::npos) return fault::lost;
        }
        return fault::none;
    }

    file_system& real_;
    const long crash_at_ = from_environment("MARLET_TEST_CRASH");
    const std::string trace_ = text_from_environment("MARLET_TEST_TRACE");
    const std::string every_ = text_from_environment("MARLET_TEST_EVERY");
    long operations_ = 0;
    std::map<std::string, long> calls_;
    std::map<handle, std::string> names_;
    std::set<handle> ended_;
};

}  // namespace

void* operator new(std::size_t size) {
    if (allocation_to_fail != 0 && !injecting && ++allocations == allocation_to_fail) {
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}

int main(int argc, char** argv) {
    faulty_files files{real_file_system()};
    return marlet::run_main(argc, argv, files);
}
