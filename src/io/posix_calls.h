#pragma once

// What the Linux files and their copy share about system calls: the error of the one just made,
// and descriptors kept off the standard streams.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "io/file_system.h"

namespace marlet::io {

// The failure of the system call just made; errno is read before anything can change it.
inline error failed(operation op, std::string path) {
    const int code = last_error();
    return {op, std::move(path), code};
}

// A descriptor just made, never 0, 1 or 2: where a standard stream is closed, a file opened
// there would take the stream's output. It is moved above them, so that the stream stays closed
// and a write to it fails as it should; -1, with errno, where it could not be made or moved.
inline int above_standard_streams(int fd) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    static_cast<void>(::close(fd));  // nothing was done through it
    errno = saved;
    return moved;
}

}  // namespace marlet::io
