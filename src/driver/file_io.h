#pragma once

// The file operations of a run. Each reports failure instead of hiding it; a test build links
// a fault injector behind `injected` to make any of them fail.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace marlet::io {

enum class step { backup_copy, backup_sync, open_update, size, read, write, flush, close };
enum class fault { none, fail, short_count };

// The shipped program never injects a fault.
fault injected(step at);

// Copies `from` to `to`, replacing an existing `to`, and puts the copy on stable storage. Fails
// when both names reach the same file.
bool copy_to_backup(const std::string& from, const std::string& to);

std::FILE* open_for_update(const std::string& path);
// The file's length in bytes, or -1 when it cannot be taken.
std::int64_t file_size(std::FILE* file);
// Reads up to `size` bytes from the start; returns the count read and sets `error` on a failure.
std::size_t read_from_start(std::FILE* file, std::uint8_t* data, std::size_t size, bool& error);
// Writes all `size` bytes at the start, in place; false on an error or a short write.
bool write_at_start(std::FILE* file, const std::uint8_t* data, std::size_t size);
// Flushes the stream and puts the file's data on stable storage.
bool flush_to_disk(std::FILE* file);
bool close(std::FILE* file);

}  // namespace marlet::io
