#pragma once

// An in-memory file system for in-process tests of a run: files, symbolic and hard links, FIFOs
// and folders, with any operation made to fail, come up short, or change the files just before it.
// It refuses as the system does where a test sets that up: a file or folder the run's user may not
// write, the flags append-only and immutable, a sticky folder, a lock another program holds, a
// file size limit.
// It also remembers what is on stable storage: each file's bytes as of its last sync and each
// folder's entries as of its last folder sync, so that a power loss can drop or tear the rest.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "io/file_system.h"

namespace test_support {

class fake_files final : public marlet::io::file_system {
public:
    enum class fault { fail, short_count };

    // Setting up and looking at the files, which are taken to be on stable storage. Paths are
    // relative to the one working folder "."; a link's target is taken relative to its folder.
    void put(const std::string& path, const std::string& bytes);
    void put_link(const std::string& target, const std::string& path);
    void put_hard_link(const std::string& existing, const std::string& path);
    void put_folder(const std::string& path);
    void put_fifo(const std::string& path);
    // Renames `from` over `to`, as another program would, at once on stable storage.
    void move(const std::string& from, const std::string& to);
    // What a path holds, through links; empty when it names no file.
    std::optional<std::string> get(const std::string& path) const;
    bool exists(const std::string& path) const { return entries_.contains(clean(path)); }
    bool is_link(const std::string& path) const;
    std::vector<std::string> names() const;
    // The file behind `path` may be read but not written; a folder, listed but not changed.
    void make_read_only(const std::string& path);
    // The flags of the file behind `path`, or of the folder there.
    void set_flags(const std::string& path, marlet::io::change_flags flags);
    // Another program holds an exclusive lock on the file or folder at `path`, and lets go of it
    // once a run waits for it.
    void lock_as_another(const std::string& path);
    // How many times a run waited for another program's lock.
    int waits() const { return waits_; }
    // No file may be written past `size` bytes.
    void limit_file_size(std::uint64_t size) { size_limit_ = size; }
    // The status of the file behind a path, for attributes.
    marlet::io::file_status file_status_of(const std::string& path) const;
    void set_attributes_of(const std::string& path, std::uint32_t mode, std::uint32_t owner,
                           std::uint32_t group, std::int64_t modified_seconds);
    // The owner, the mode and the access ACL (in the system's encoding) of the folder or the link
    // at `path` itself ("." too). A folder whose mode has the sticky bit lets only a file's
    // owner, its own owner and root remove or replace the file.
    void set_folder_or_link(const std::string& path, std::uint32_t owner, std::uint32_t mode,
                            const std::string& acl = "");

    // The `nth` call (counted from 1; 0 for every call) of `operation` fails with `error`, or
    // comes up short; with `on`, only calls whose path holds that text count.
    void plan(const std::string& operation, fault kind, int nth = 0, const std::string& on = "",
              int error = EIO);
    // Operation number `number` of the run, whatever it is, fails with EIO.
    void fail_operation(int number) { fail_at_ = number; }
    void clear_plans() {
        plans_.clear();
        fail_at_ = 0;
    }
    // Called before every operation with its name and its number in the run, counted from 1.
    std::function<void(const std::string& operation, int number)> before;
    // Every operation in order, with the path or handle it worked on.
    std::vector<std::string> trace;
    // Handles still open.
    std::size_t open_handles() const { return open_.size(); }
    // Whether the file behind `path` is locked by an open handle.
    bool locked(const std::string& path) const;
    // The number of operations so far.
    int operations() const { return operations_; }

    // The power goes off once operation `last` is done: every later one fails and changes
    // nothing, as if the machine had stopped there.
    void power_off_after(int last) { power_off_after_ = last; }
    // The power comes back: what was not on stable storage is lost. Without `tear`, every
    // unsynced change is dropped; with it, each unsynced 512-byte sector of a file is kept,
    // dropped or garbled, and each unsynced folder entry kept or dropped, as it draws.
    void lose_power(std::mt19937_64* tear = nullptr);

    marlet::io::result<marlet::io::handle> open(const std::string& path,
                                                marlet::io::open_mode mode) override;
    marlet::io::result<marlet::io::handle> open_folder(const std::string& path) override;
    marlet::io::result<marlet::io::handle> open_at(marlet::io::handle folder,
                                                   const std::string& name,
                                                   marlet::io::open_mode mode) override;
    marlet::io::result<marlet::io::handle> open_folder_at(marlet::io::handle folder,
                                                          const std::string& name) override;
    marlet::io::result<std::string> read_link(marlet::io::handle link) override;
    marlet::io::result<> close(marlet::io::handle file) override;
    marlet::io::result<marlet::io::file_status> status(marlet::io::handle file) override;
    marlet::io::result<marlet::io::file_status> status_of(const std::string& path,
                                                          bool follow) override;
    marlet::io::result<marlet::io::file_status> status_at(marlet::io::handle folder,
                                                          const std::string& name,
                                                          bool follow) override;
    marlet::io::result<std::size_t> read(marlet::io::handle file, std::uint64_t offset,
                                         std::span<std::uint8_t> into) override;
    marlet::io::result<> write(marlet::io::handle file, std::uint64_t offset,
                               std::span<const std::uint8_t> bytes) override;
    marlet::io::result<std::uint64_t> copy(marlet::io::handle from, marlet::io::handle to,
                                           std::uint64_t size) override;
    marlet::io::result<marlet::io::lock_outcome> lock(marlet::io::handle file,
                                                      marlet::io::lock_kind kind,
                                                      bool wait) override;
    marlet::io::result<> give_access(marlet::io::handle from, marlet::io::handle to,
                                     const marlet::io::file_status& like) override;
    marlet::io::result<> set_attributes(marlet::io::handle file,
                                        const marlet::io::file_status& like) override;
    marlet::io::result<> rename_at(marlet::io::handle folder, const std::string& from,
                                   const std::string& to) override;
    marlet::io::result<> remove_at(marlet::io::handle folder, const std::string& name) override;
    marlet::io::result<> sync(marlet::io::handle file) override;
    marlet::io::result<> sync_folder(marlet::io::handle folder, marlet::io::handle beside) override;
    marlet::io::result<marlet::io::file_image> load(marlet::io::handle file,
                                                    std::size_t size) override;
    marlet::io::result<> link_at(marlet::io::handle file, marlet::io::handle folder,
                                 const std::string& name) override;
    marlet::io::result<std::vector<std::string>> names_in(marlet::io::handle folder) override;
    marlet::io::result<> unlock(marlet::io::handle file) override;
    marlet::io::result<> copy_extended_attributes(marlet::io::handle, marlet::io::handle) override {
        return marlet::io::ok;
    }
    std::uint32_t user() override { return user_; }
    // A folder's, as set_folder_or_link gave it; a file has none.
    marlet::io::result<std::string> access_acl(marlet::io::handle file) override;
    std::vector<std::uint32_t> groups_of(std::uint32_t) override { return {}; }
    std::string user_name(std::uint32_t user) override { return std::to_string(user); }
    marlet::io::change_flags flags_of(marlet::io::handle file) override;
    marlet::io::result<> may_write_at(marlet::io::handle folder, const std::string& name) override;
    std::optional<std::uint64_t> largest_file_size() override { return size_limit_; }
    // Whether the file system has unnamed files; it has none unless the test says so.
    void allow_unnamed_files(bool allowed) { unnamed_ = allowed; }
    // The user the run is taken to run as.
    void run_as(std::uint32_t user) { user_ = user; }

private:
    struct inode {
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> durable;  // as of the last sync
        std::uint64_t number = 0;
        std::uint32_t mode = 0644;
        std::uint32_t owner = 1000;
        std::uint32_t group = 1000;
        std::int64_t modified_seconds = 0;
        bool writable = true;
        marlet::io::change_flags flags;
    };
    struct entry {
        std::shared_ptr<inode> file;  // null for a link or a folder
        std::string link_target;
        bool folder = false;
        bool fifo = false;
        // A link's, a FIFO's or a folder's own; a file's are its inode's.
        std::uint32_t owner = 0;
        std::uint32_t mode = 0755;
        std::string acl;
        bool writable = true;
        marlet::io::change_flags flags;

        bool link() const { return !file && !folder && !fifo; }

        bool operator==(const entry&) const = default;
    };
    struct opened {
        std::shared_ptr<inode> file;  // null for a folder, or a link held
        bool writable = false;
        bool locked = false;
        bool shared = false;
        std::string path;
        entry self;  // the folder or the link, as it was opened
    };
    std::string path_of(marlet::io::handle file) const;
    // `name` in the folder held by `folder`.
    std::string path_in(marlet::io::handle folder, const std::string& name) const;

    static std::string clean(const std::string& path);
    // The entry a path reaches, through links when `follow`; null when it reaches nothing.
    const entry* resolve(const std::string& path, bool follow) const;
    // The folder that holds the entry at `path`, through links; null where there is none.
    const entry* folder_holding(const std::string& path) const;
    // Changes the entry at `path` (the working folder too) now and on stable storage.
    void change_entry(const std::string& path, const std::function<void(entry&)>& change);
    // The error the system gives for adding a name in the folder of `path` with operation `op`;
    // with `removing`, for taking away the name of that entry (null: nothing there), if any. An
    // `own` entry is the user's whoever owns it.
    std::optional<marlet::io::error> refused_in_folder(marlet::io::operation op,
                                                       const std::string& path,
                                                       const entry* removing,
                                                       bool own = false) const;
    bool write_past_limit(std::uint64_t end) const { return size_limit_ && end > *size_limit_; }
    bool parent_exists(const std::string& path) const;
    std::shared_ptr<inode> new_inode();
    marlet::io::file_status status_from(const entry& e) const;
    // Counts the operation and says whether a plan or the power makes it fail.
    struct planned_fault {
        fault kind;
        int error;
    };
    std::optional<planned_fault> step(const std::string& operation, const std::string& what);
    marlet::io::error failure(marlet::io::operation op, const std::string& what,
                              const planned_fault& planned) const {
        return {op, what, planned.error};
    }

    std::map<std::string, entry> entries_;
    entry here_{nullptr, "", true};                 // the working folder
    std::map<std::string, entry> durable_entries_;  // as of each folder's last sync
    std::map<marlet::io::handle, opened> open_;
    marlet::io::handle next_handle_ = 3;
    std::uint64_t next_inode_ = 1;
    struct planned {
        std::string operation;
        fault kind;
        int nth;
        std::string on;
        int error;
        int seen = 0;
    };
    std::vector<planned> plans_;
    int operations_ = 0;
    int power_off_after_ = 0;  // 0: the power stays on
    int fail_at_ = 0;
    std::uint32_t user_ = 1000;
    std::optional<std::uint64_t> size_limit_;
    std::vector<std::string> held_by_another_;  // paths another program holds locked
    int waits_ = 0;
    bool unnamed_ = false;
};

}  // namespace test_support
