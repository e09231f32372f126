#pragma once

// The fixed messages that marlet prints on standard output, each written out once; those that
// say which file or which cause are built where the run meets them. Numbers in them come from
// the limits they report.

#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "failure.h"

namespace marlet::messages {

inline failure memory_allocation_error() {
    return {"Memory allocation error\n", 1};
}

inline failure member_memory_error() {
    return {"Could not allocate memory for structure members.\n", 1};
}

inline failure unable_to_open(std::string_view path) {
    return quoting(2, {"\nUnable to open  file ", quote(path), "\n"});
}

inline failure size_error(std::string_view path) {
    return quoting(2, {"private file ", quote(path), " size error\n"});
}

inline failure read_error(std::string_view path) {
    return quoting(2, {"private file ", quote(path), " read error\n"});
}

inline failure no_backup() {
    return {"Could not create backup file ... aborting.\n", 1};
}

// The new backup has replaced the old one, but the folder could not be synced: the old backup is
// gone, so the message must not say that it is intact.
inline failure backup_not_on_disk(std::string_view backup, std::string_view file) {
    return quoting(1, {"Could not put the new backup file ", quote(backup), " on disk; ",
                       quote(file), " was left unchanged.\n"});
}

}  // namespace marlet::messages

namespace marlet {

// Runs `body`, which returns an optional failure, with exhausted memory turned into its message:
// marlet's run catches std::bad_alloc here, at the edge of each of its parts; the companions
// catch it in their own steps.
template <class Body>
std::optional<failure> catching_memory_errors(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return messages::memory_allocation_error();
    }
}

}  // namespace marlet
