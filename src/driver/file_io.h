#pragma once

// The file operations of a run. Each reports failure instead of hiding it; a test build links
// a fault injector behind `injected` to make any of them fail.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace marlet::io {

enum class step {
    backup_copy,
    open_read,
    size,
    read,
    map_image,
    allocate_image,  // the memory for an image that cannot be mapped
    backup_sync,
    open_update,
    write,
    flush,
    close
};
enum class fault { none, fail, short_count };

// The shipped program never injects a fault.
fault injected(step at);

// Copies `from` to `to`, replacing an existing `to`, and starts writing the copy out to disk.
// Fails when both names reach the same file.
bool copy_to_backup(const std::string& from, const std::string& to);
// Waits until the backup, its name included, is on stable storage.
bool sync_backup(const std::string& backup);

std::FILE* open_for_reading(const std::string& path);
std::FILE* open_for_update(const std::string& path);

// The file's length in bytes, or -1 when it cannot be taken.
std::int64_t file_size(std::FILE* file);

enum class load_outcome { loaded, no_memory, read_error };

// The in-memory image of the structure file, released when the object goes.
class image_memory {
public:
    image_memory() = default;
    image_memory(const image_memory&) = delete;
    image_memory& operator=(const image_memory&) = delete;
    ~image_memory();
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    friend load_outcome load_image(std::FILE*, std::size_t, image_memory&);
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool mapped_ = false;                    // data_ is a mapping of size_ bytes
    std::unique_ptr<std::uint8_t[]> owned_;  // else data_ is this memory
};

// Reads `size` bytes from the start of `file` into `image`. Where the system can, the file is
// mapped copy-on-write: reading it takes no copy and needs no fresh memory, and changes stay in
// memory until they are written back. Elsewhere it is read into allocated memory.
load_outcome load_image(std::FILE* file, std::size_t size, image_memory& image);

// While it lives, an I/O error behind a mapped image, or the file cut short by another program,
// prints `message` on standard output and ends the process with `status`, where it would
// otherwise end it with SIGBUS and no word.
class lost_mapping_guard {
public:
    lost_mapping_guard(const std::string& message, int status);
    lost_mapping_guard(const lost_mapping_guard&) = delete;
    lost_mapping_guard& operator=(const lost_mapping_guard&) = delete;
    ~lost_mapping_guard();
};

// Writes all `size` bytes at the start, in place; false on an error or a short write.
bool write_at_start(std::FILE* file, const std::uint8_t* data, std::size_t size);
// Hands what the stream holds to the system. The edited file is not forced to stable storage:
// its backup already is, so a crash or power loss at any moment leaves the original recoverable.
bool flush(std::FILE* file);
bool close(std::FILE* file);

}  // namespace marlet::io
