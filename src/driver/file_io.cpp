#include "driver/file_io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <csignal>
#include <new>

#include <filesystem>
#include <system_error>

namespace marlet::io {

namespace {

namespace fs = std::filesystem;

bool sync_path(const fs::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

}  // namespace

bool copy_to_backup(const std::string& from, const std::string& to) {
    std::error_code error;
    if (fs::equivalent(from, to, error)) return false;
    if (injected(step::backup_copy) != fault::none) return false;
    if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, error) || error) {
        return false;
    }
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);  // sync_backup waits for it
    return ::close(fd) == 0;
}

bool sync_backup(const std::string& backup) {
    if (injected(step::backup_sync) != fault::none || !sync_path(backup, O_RDONLY)) return false;
    const fs::path parent = fs::path{backup}.parent_path();
    sync_path(parent.empty() ? fs::path{"."} : parent, O_RDONLY | O_DIRECTORY);
    return true;
}

std::FILE* open_for_reading(const std::string& path) {
    if (injected(step::open_read) != fault::none) return nullptr;
    return std::fopen(path.c_str(), "rb");
}

std::FILE* open_for_update(const std::string& path) {
    if (injected(step::open_update) != fault::none) return nullptr;
    return std::fopen(path.c_str(), "r+b");
}

std::int64_t file_size(std::FILE* file) {
    if (injected(step::size) != fault::none) return -1;
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    return std::ftell(file);
}

image_memory::~image_memory() {
    if (mapped_) ::munmap(data_, size_);
}

load_outcome load_image(std::FILE* file, std::size_t size, image_memory& image) {
    const fault planned = injected(step::read);
    if (planned == fault::fail) return load_outcome::read_error;
    const std::size_t wanted = planned == fault::short_count ? size / 2 : size;
    if (wanted > 0 && injected(step::map_image) == fault::none) {
        void* mapped =
            ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE, ::fileno(file), 0);
        if (mapped != MAP_FAILED) {
            ::madvise(mapped, wanted, MADV_SEQUENTIAL);
            image.data_ = static_cast<std::uint8_t*>(mapped);
            image.size_ = wanted;
            image.mapped_ = true;
            return load_outcome::loaded;
        }
    }
    if (injected(step::allocate_image) != fault::none) return load_outcome::no_memory;
    image.owned_.reset(new (std::nothrow) std::uint8_t[wanted]);
    if (!image.owned_) return load_outcome::no_memory;
    if (std::fseek(file, 0, SEEK_SET) != 0) return load_outcome::read_error;
    image.size_ = std::fread(image.owned_.get(), 1, wanted, file);
    image.data_ = image.owned_.get();
    return std::ferror(file) != 0 ? load_outcome::read_error : load_outcome::loaded;
}

namespace {

const std::string* lost_mapping_message = nullptr;
int lost_mapping_status = 0;
struct sigaction previous_bus_action {};

extern "C" void on_lost_mapping(int) {
    [[maybe_unused]] const auto written =
        ::write(1, lost_mapping_message->data(), lost_mapping_message->size());
    ::_exit(lost_mapping_status);
}

}  // namespace

lost_mapping_guard::lost_mapping_guard(const std::string& message, int status) {
    lost_mapping_message = &message;
    lost_mapping_status = status;
    struct sigaction action {};
    action.sa_handler = on_lost_mapping;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_bus_action);
}

lost_mapping_guard::~lost_mapping_guard() {
    ::sigaction(SIGBUS, &previous_bus_action, nullptr);
}

bool write_at_start(std::FILE* file, const std::uint8_t* data, std::size_t size) {
    const fault planned = injected(step::write);
    if (planned == fault::fail || std::fseek(file, 0, SEEK_SET) != 0) return false;
    const std::size_t wanted = planned == fault::short_count ? size / 2 : size;
    return std::fwrite(data, 1, wanted, file) == size;
}

bool flush(std::FILE* file) {
    if (injected(step::flush) != fault::none) return false;
    return std::fflush(file) == 0;
}

bool close(std::FILE* file) {
    const bool closed = std::fclose(file) == 0;
    return injected(step::close) == fault::none && closed;
}

}  // namespace marlet::io
