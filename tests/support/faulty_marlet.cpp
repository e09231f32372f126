// marlet_faulty: marlet with a fault injector around the real file operations, driven by the
// environment. Operations are counted from 1 in the order the run makes them; with
// MARLET_TEST_TRACE=FILE their names are appended to FILE, one a line.
//   MARLET_TEST_FAULT=op:fail, op:short, op@N:fail  every call of that operation (or its N-th)
//                                                   fails or comes up short; several, separated
//                                                   by commas, all apply
//   MARLET_TEST_FAULT=load_image:lost               the image is mapped from a stand-in that is
//                                                   then cut, so that reading it raises SIGBUS
//                                                   while the structure file stays whole
//   MARLET_TEST_CRASH=N             the process ends at once, as if killed, at its N-th operation
//   MARLET_TEST_RENAME=AT:FROM:TO   FROM is renamed to TO just before operation AT, as another
//                                   program might do while marlet runs
//   MARLET_TEST_CUT=AT:FILE         FILE is cut to nothing just before operation AT
// AT is the number N of an operation in the run, or op@N, the N-th call of one operation.
//   MARLET_TEST_FAIL_ALLOCATION=N   the N-th allocation through operator new fails
// The operations: open close status status_of read write copy lock set_attributes rename remove
// sync sync_folder load_image.

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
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
// The run may make its allocations on two threads.
std::atomic<long> allocations = 0;
thread_local bool injecting = false;  // the injector's own allocations are not the run's

using namespace marlet::io;

enum class fault { none, fail, short_count, lost };

class faulty_files final : public file_system {
public:
    explicit faulty_files(file_system& real) : real_{real} {}

    std::optional<handle> open(const std::string& path, open_mode mode) override {
        if (at("open") != fault::none) return std::nullopt;
        return real_.open(path, mode);
    }
    bool close(handle file) override {
        const fault planned = at("close");
        return real_.close(file) && planned == fault::none;
    }
    std::optional<file_status> status(handle file) override {
        if (at("status") != fault::none) return std::nullopt;
        return real_.status(file);
    }
    std::optional<file_status> status_of(const std::string& path, bool follow) override {
        if (at("status_of") != fault::none) return std::nullopt;
        return real_.status_of(path, follow);
    }
    std::optional<std::size_t> read(handle file, std::uint64_t offset,
                                    std::span<std::uint8_t> into) override {
        const fault planned = at("read");
        if (planned == fault::fail) return std::nullopt;
        return real_.read(file, offset,
                          planned == fault::short_count ? into.first(into.size() / 2) : into);
    }
    std::size_t write(handle file, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) override {
        const fault planned = at("write");
        if (planned == fault::fail) return 0;
        return real_.write(file, offset,
                           planned == fault::short_count ? bytes.first(bytes.size() / 2) : bytes);
    }
    std::uint64_t copy(handle from, handle to, std::uint64_t size) override {
        const fault planned = at("copy");
        if (planned == fault::fail) return 0;
        return real_.copy(from, to, planned == fault::short_count ? size / 2 : size);
    }
    lock_outcome lock(handle file, bool wait) override {
        if (at("lock") != fault::none) return lock_outcome::failed;
        return real_.lock(file, wait);
    }
    bool set_attributes(handle file, const file_status& like) override {
        return at("set_attributes") == fault::none && real_.set_attributes(file, like);
    }
    bool rename(const std::string& from, const std::string& to) override {
        return at("rename") == fault::none && real_.rename(from, to);
    }
    bool remove(const std::string& path) override {
        return at("remove") == fault::none && real_.remove(path);
    }
    bool sync(handle file) override { return at("sync") == fault::none && real_.sync(file); }
    bool sync_folder(const std::string& path) override {
        return at("sync_folder") == fault::none && real_.sync_folder(path);
    }
    loaded_image load_image(handle file, std::size_t size) override {
        switch (at("load_image")) {
            case fault::none:
                return real_.load_image(file, size);
            case fault::fail:
                return {load_outcome::read_error, nullptr};
            case fault::short_count:
                return read_into_memory(real_, file, size / 2);
            case fault::lost:
                break;
        }
        return lost_image(size);
    }

private:
    // A mapping of `size` bytes whose file is then cut to nothing: every read of it is lost.
    class lost_mapping final : public image_memory {
    public:
        lost_mapping(void* data, std::size_t size)
            : data_{static_cast<std::uint8_t*>(data)}, size_{size} {}
        ~lost_mapping() override { ::munmap(data_, size_); }
        std::span<std::uint8_t> bytes() override { return {data_, size_}; }

    private:
        std::uint8_t* data_;
        std::size_t size_;
    };

    static loaded_image lost_image(std::size_t size) {
        char name[] = "lost-image-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || ::unlink(name) != 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
            std::abort();
        }
        void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (mapped == MAP_FAILED || ::ftruncate(fd, 0) != 0 || ::close(fd) != 0) std::abort();
        return {load_outcome::loaded, std::make_unique<lost_mapping>(mapped, size)};
    }

    fault at(const char* operation) {
        injecting = true;
        const fault planned = plan_for(operation);
        injecting = false;
        return planned;
    }

    fault plan_for(const std::string& operation) {
        const long number = ++operations_;
        const long nth = ++calls_[operation];
        if (!trace_.empty()) std::ofstream{trace_, std::ios::app} << operation << "\n";
        if (number == crash_at_) ::_exit(99);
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
        if (const std::string cut = text_from_environment("MARLET_TEST_CUT"); here(cut)) {
            if (::truncate(cut.substr(cut.find(':') + 1).c_str(), 0) != 0) std::abort();
        }
        const std::string faults = "," + text_from_environment("MARLET_TEST_FAULT") + ",";
        for (const std::string& name : {operation, operation + "@" + std::to_string(nth)}) {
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
    long operations_ = 0;
    std::map<std::string, long> calls_;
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
