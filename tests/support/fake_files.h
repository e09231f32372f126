#pragma once

// An in-memory file system for in-process tests of a run: files, symbolic and hard links and
// folders, with any operation made to fail, come up short, or change the files just before it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/file_io.h"

namespace test_support {

class fake_files final : public marlet::io::file_system {
public:
    enum class fault { fail, short_count };

    // Setting up and looking at the files. Paths are relative to the one working folder "."; a
    // link's target is taken relative to the link's folder.
    void put(const std::string& path, const std::string& bytes);
    void put_link(const std::string& target, const std::string& path);
    void put_hard_link(const std::string& existing, const std::string& path);
    void put_folder(const std::string& path);
    // What a path holds, through links; empty when it names no file.
    std::optional<std::string> get(const std::string& path) const;
    bool exists(const std::string& path) const { return entries_.contains(clean(path)); }
    bool is_link(const std::string& path) const;
    std::vector<std::string> names() const;
    // The file behind `path` may be read but not written.
    void make_read_only(const std::string& path);
    // The status of the file behind a path, for attributes.
    marlet::io::file_status file_status_of(const std::string& path) const;
    void set_attributes_of(const std::string& path, std::uint32_t mode, std::uint32_t owner,
                           std::uint32_t group, std::int64_t modified_seconds);

    // The `nth` call (counted from 1; 0 for every call) of `operation` fails or comes up short;
    // with `on`, only calls whose path holds that text count.
    void plan(const std::string& operation, fault kind, int nth = 0, const std::string& on = "");
    void clear_plans() { plans_.clear(); }
    // Called before every operation with its name and its number in the run, counted from 1.
    std::function<void(const std::string& operation, int number)> before;
    // Every operation in order, with the path or handle it worked on.
    std::vector<std::string> trace;
    // Handles still open.
    std::size_t open_handles() const { return open_.size(); }
    // Whether the file behind `path` is locked by an open handle.
    bool locked(const std::string& path) const;

    std::optional<marlet::io::handle> open(const std::string& path,
                                           marlet::io::open_mode mode) override;
    bool close(marlet::io::handle file) override;
    std::optional<marlet::io::file_status> status(marlet::io::handle file) override;
    std::optional<marlet::io::file_status> status_of(const std::string& path, bool follow) override;
    std::optional<std::size_t> read(marlet::io::handle file, std::uint64_t offset,
                                    std::span<std::uint8_t> into) override;
    std::size_t write(marlet::io::handle file, std::uint64_t offset,
                      std::span<const std::uint8_t> bytes) override;
    std::uint64_t copy(marlet::io::handle from, marlet::io::handle to, std::uint64_t size) override;
    marlet::io::lock_outcome lock(marlet::io::handle file, bool wait) override;
    bool set_attributes(marlet::io::handle file, const marlet::io::file_status& like) override;
    bool rename(const std::string& from, const std::string& to) override;
    bool remove(const std::string& path) override;
    bool sync(marlet::io::handle file) override;
    bool sync_folder(const std::string& path) override;
    marlet::io::loaded_image load_image(marlet::io::handle file, std::size_t size) override;

private:
    struct inode {
        std::vector<std::uint8_t> bytes;
        std::uint64_t number = 0;
        std::uint32_t mode = 0644;
        std::uint32_t owner = 1000;
        std::uint32_t group = 1000;
        std::int64_t modified_seconds = 0;
        bool writable = true;
    };
    struct entry {
        std::shared_ptr<inode> file;  // null for a link or a folder
        std::string link_target;
        bool folder = false;
    };
    struct opened {
        std::shared_ptr<inode> file;  // null for a folder
        bool writable = false;
        bool locked = false;
        std::string path;
    };
    std::string path_of(marlet::io::handle file) const;

    static std::string clean(const std::string& path);
    // The entry a path reaches, through links when `follow`; null when it reaches nothing.
    const entry* resolve(const std::string& path, bool follow) const;
    bool parent_exists(const std::string& path) const;
    std::shared_ptr<inode> new_inode();
    marlet::io::file_status status_from(const entry& e) const;
    std::optional<fault> step(const std::string& operation, const std::string& what);

    std::map<std::string, entry> entries_;
    std::map<marlet::io::handle, opened> open_;
    marlet::io::handle next_handle_ = 3;
    std::uint64_t next_inode_ = 1;
    struct planned {
        std::string operation;
        fault kind;
        int nth;
        std::string on;
        int seen = 0;
    };
    std::vector<planned> plans_;
    int operations_ = 0;
};

}  // namespace test_support
