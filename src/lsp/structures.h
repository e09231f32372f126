#pragma once

// The structure files that open documents are checked against: each read once into memory, as
// the companions read one (a shared lock, let go of once the bytes are in), never kept mapped,
// since marlet writes the file in place. Before each use the file is opened again and looked at,
// and read again where its identity, size or time changed. A file that another program holds
// locked, a FIFO, a device or a folder is a message, never a wait.

#include <map>
#include <string>
#include <variant>

#include "io/file_system.h"
#include "structure_file/layout.h"

namespace marlet::lsp {

struct held_structure {
    io::file_status status;  // as it was read
    io::file_image image;
    image_check checked;
};

class structure_store {
public:
    explicit structure_store(io::file_system& files) : files_{files} {}

    // The file at `path` as it is now, or why it cannot be checked against, in a line.
    std::variant<held_structure*, std::string> get(const std::string& path);
    // Lets go of a file's image: no document uses it, or it may no longer hold the file's bytes.
    void forget(const std::string& path) { held_.erase(path); }
    bool holds(const std::string& path) const { return held_.contains(path); }

private:
    io::file_system& files_;
    std::map<std::string, held_structure> held_;
};

}  // namespace marlet::lsp
