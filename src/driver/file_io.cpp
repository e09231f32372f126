#include "driver/file_io.h"

#include <fcntl.h>
#include <unistd.h>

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
    // The backup must be on disk, its name included, before the original is touched.
    if (injected(step::backup_sync) != fault::none || !sync_path(to, O_RDONLY)) return false;
    const fs::path parent = fs::path{to}.parent_path();
    sync_path(parent.empty() ? fs::path{"."} : parent, O_RDONLY | O_DIRECTORY);
    return true;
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

std::size_t read_from_start(std::FILE* file, std::uint8_t* data, std::size_t size, bool& error) {
    const fault planned = injected(step::read);
    error = planned == fault::fail || std::fseek(file, 0, SEEK_SET) != 0;
    if (error) return 0;
    const std::size_t wanted = planned == fault::short_count ? size / 2 : size;
    const std::size_t got = std::fread(data, 1, wanted, file);
    error = std::ferror(file) != 0;
    return got;
}

bool write_at_start(std::FILE* file, const std::uint8_t* data, std::size_t size) {
    const fault planned = injected(step::write);
    if (planned == fault::fail || std::fseek(file, 0, SEEK_SET) != 0) return false;
    const std::size_t wanted = planned == fault::short_count ? size / 2 : size;
    return std::fwrite(data, 1, wanted, file) == size;
}

bool flush_to_disk(std::FILE* file) {
    if (injected(step::flush) != fault::none) return false;
    return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0;
}

bool close(std::FILE* file) {
    const bool closed = std::fclose(file) == 0;
    return injected(step::close) == fault::none && closed;
}

}  // namespace marlet::io
