// marlet's run, in the order it goes:
//   run                         the banner, the command line, every name of the run derived
//                               from it once (name_run), the edit file read and parsed
//   edit_named                  the rest, one step after another (edit_structure_file for
//                               marlet-check and the language server):
//     open_folder_walked        the folder held for the run, reached without untrusted links
//     open_and_lock             the file opened, locked with its folder, looked at again
//     remove_leftovers          scratch files an earlier run stopped short left behind
//     check_backup_site         an earlier run's record (check_last_write_back, believed only
//                               as made_by_a_run), and where the backup may go
//     copy_to_backup            the copy begun, unnamed until it is complete
//     load, check_image, apply_edits, plan_write_back        the merge, in memory, while the
//                               copy goes on to the disk
//     what_became_of            the copy ended
//     put_backup_in_place       the backup synced and renamed; only then the report
//     write_back                the record, the changed pages, the sync, the record removed
// marlet-check calls edit_structure_file too, with a file system that writes nothing.

#include "driver/run.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <variant>

#include "driver/earlier_backup.h"
#include "driver/lost_pages.h"
#include "driver/unfinished.h"
#include "edit_file/decode.h"
#include "edit_file/parser.h"
#include "io/replace.h"
#include "io/trust.h"
#include "io/walk.h"
#include "messages.h"
#include "names/names.h"
#include "paths.h"
#include "structure_file/changes.h"
#include "structure_file/layout.h"
#include "structure_file/merge.h"
#include "version.h"
#include "version_text.h"

namespace marlet {

// Where the manual is: a man page, or on Windows the text beside the programs in the ZIP.
#ifdef _WIN32
#define MARLET_MANUAL "marlet.txt"
#else
#define MARLET_MANUAL "man marlet"
#endif

const std::string_view banner =
    // The first line is fixed text that scripts look for; it does not follow the package version.
    "MARLET -- Structure Compiler Editing Utility 0.1\n"
    "Keeps a backup of what it edits; see " MARLET_MANUAL ", and marlet-check to try edits.\n";

namespace {

// "--help"; on Windows "/?" too, which cannot name a file there.
bool is_help_option(std::string_view argument) {
    return argument == "--help" || windows_help(argument);
}

constexpr std::string_view usage =
    "Usage: marlet vrk_filename vrk_editfilename\n"
    "  Edit File Format\n"
    "                  /l+ Linked Member\n"
    "                  /l- Non Linked Member\n"
    "                  /c+ Child Member\n"
    "                  /c- Non Child Member\n"
    "                  /s+ Display Symbol\n"
    "                  /s- Normal Display\n"
    "                  /a+ Display Ascii\n"
    "                  /a- Normal Display\n"
    "                  /d+ Normal Display\n"
    "                  /d- No Display\n"
    "                \"/tm:MemberName Member Description\"\n"
    "                \"/ts:Structure Description\"\n";

// What `marlet --help` prints after the banner.
constexpr std::string_view help =
    "Usage: marlet STRUCTURE-FILE EDIT-FILE\n"
    "Edit the settings of the structure file STRUCTURE-FILE in place, as the slash commands\n"
    "of EDIT-FILE ask, after copying it to its backup file. A name without an extension gets\n"
    "\".vrk\"; the backup is the name before its first full stop with \".bak\": shapes names\n"
    "shapes.vrk, backed up to shapes.bak.\n"
    "Every run replaces the backup; where the old one held an earlier state of the file,\n"
    "a line after the report says so. Copy the original once to keep it.\n"
    "\n"
    "Without arguments, print a summary of the edit commands. There are no options: further\n"
    "arguments are ignored, and an argument starting with '-' is a name like any other.\n"
    "\n"
    "      --help     display this help and exit (as the only argument)\n"
    "      --version  output version information and exit (as the only argument)\n"
    "\n"
    "marlet-check STRUCTURE-FILE EDIT-FILE tells what a run would change, changing nothing;\n"
    "marlet-list shows a structure file. The edit commands, messages and exit statuses are\n"
    "in " MARLET_MANUAL
    ".\n"
    "\n"
    "The edit commands, one a line; the first character is not looked at, the second picks\n"
    "the command, in either case:\n"
    "  /x+NAME, /x-NAME    edit every structure named NAME; its flag 1, or 0 for -\n"
    "  /ts:TEXT            the structure's description\n"
    "  /l+M, /l-M          member M linked, or not\n"
    "  /c+M, /c-M          member M a child member, or not\n"
    "  /d+M, /d-M          member M displayed, or not\n"
    "  /s+M, /s-M          member M in symbol display, or normal display\n"
    "  /aN+M, /a-M         member M in ASCII display of at most N characters (1-255),\n"
    "                      or normal display\n"
    "  /yN+M, /y-M         member M displayed with at most N characters, or normal\n"
    "                      display\n"
    "  /e+M, /e-M          member M's kind 3, or 1\n"
    "  /r+M, /r-M          member M's kind 2, or 1\n"
    "  /oSTRUCT+M, /o-M    member M refers to the structure STRUCT (kind 4), or to none\n"
    "  /tm:M TEXT          member M's description\n"
    "Names and descriptions hold at most 32 characters; a line whose second character is no\n"
    "command letter changes nothing.\n";

// Whether a failure says that another program holds the file open without sharing it, as
// Windows says it; on Linux EBUSY means a mount point or a device in use.
bool held_by_another_program(const io::error& failed) {
#ifdef _WIN32
    return failed.code == EBUSY;
#else
    static_cast<void>(failed);
    return false;
#endif
}

// Windows' ways, where its users meet them: Notepad's .txt, a file dropped onto the program.
constexpr bool windows_paths = native_paths == path_style::windows;

// Every name a run works with, derived once from its two arguments: the structure file's path,
// its folder and its name in that folder, the same for its backup and the record of a
// write-back, and the edit file's path (none where the command line gave none).
struct run_names {
    std::string structure_file;
    std::string folder;
    std::string leaf;
    std::string backup_file;
    std::string backup_leaf;
    std::string record_file;
    std::string record_leaf;
    // The structure file's path up to its name ("dir/", "C:"), as the user wrote it.
    std::string folder_prefix;
    bool device = false;  // the structure file's name is a device's (Windows)
    std::optional<std::string> edit_file;
    bool edit_device = false;
};

run_names name_run(const file_names& names, const char* edit_file) {
    run_names named;
    named.structure_file = names.structure_file;
    named.folder = io::folder_of(names.structure_file);
    named.leaf = io::name_in_folder(names.structure_file);
    named.backup_file = names.backup_file;
    named.backup_leaf = io::name_in_folder(names.backup_file);
    named.record_file = record_name_for(names.backup_file);
    named.record_leaf = io::name_in_folder(named.record_file);
    named.folder_prefix = names.structure_file.substr(0, leaf_start(names.structure_file));
    named.device = names_a_device(names.structure_file);
    if (edit_file != nullptr) {
        named.edit_file = edit_file;
        named.edit_device = names_a_device(edit_file);
    }
    return named;
}

// Whether `path`, which names no device, names a regular file (through links).
bool names_a_file(io::file_system& files, const std::string& path) {
    const auto there = files.status_of(path, true);
    return there && there->regular;
}

// The run's edit file, read and parsed into `table`; `read` receives the status of the file
// that was read.
std::optional<failure> load_edit_file(io::file_system& files, const run_names& names,
                                      edit_table& table, io::file_status& read) {
    if (!names.edit_file) return messages::unable_to_open("");
    const std::string& path = *names.edit_file;
    if (names.edit_device) return messages::a_device(path);
    // The text ends at its first NUL character, so reading stops there.
    auto file = io::read_whole_file(files, path, true);
    if (!file) {
        if (file.error().op != io::operation::open) return messages::read_error(path);
        if (held_by_another_program(file.error())) return messages::edit_file_held(path);
        if (windows_paths && file.error().code == ENOENT && names_a_file(files, path + ".txt")) {
            return messages::txt_added(path);
        }
        return messages::unable_to_open(path);
    }
    read = file->status;
    if (!unknown_code_page_setting().empty())
        return messages::unknown_code_page(unknown_code_page_setting());
    if (auto bad = decode_edit_file(file->bytes, file->ended_at_nul, file->after_nul, path,
                                    active_code_page())) {
        return bad;
    }
    return parse_edit_text(edit_text_from_bytes(std::move(file->bytes), file->ended_at_nul), path,
                           table);
}

// Where a run works: the structure file's folder, held open from before the lock on, and the
// run's names.
struct run_site {
    io::handle folder;
    const run_names& names;
};

// A link on the way to the structure file that another user could have planted.
failure link_not_followed(io::file_system& files, const std::string& path,
                          const io::untrusted_link& link) {
    return messages::link_not_followed(path, link.link, files.user_name(link.owner));
}

// The backup's failure where the file could not be reached: a link not followed is named, and a
// file (or folder) that is not there is said to be missing.
failure not_reached(io::file_system& files, const std::string& path, const io::error& failed,
                    const std::optional<io::untrusted_link>& refused) {
    if (refused) return link_not_followed(files, path, *refused);
    if (failed.code == ENOENT) return messages::does_not_exist(path);
    return messages::no_backup();
}

// A file that exists and can be read but not written is reported as such; one that cannot be
// opened at all fails the backup, as a missing file always has, and one that is not there is
// said to be missing. No open follows a link (the walk reads each one and decides) or waits on
// a FIFO or a device, which the caller then refuses by its type.
std::optional<failure> open_structure_file(io::file_system& files, const run_site& at,
                                           std::optional<io::open_file>& file) {
    const std::string& path = at.names.structure_file;
    if (at.names.device) return messages::a_device(path);
    std::optional<io::untrusted_link> refused;
    auto found = io::open_walked(files, at.folder, at.names.folder, at.names.leaf,
                                 io::open_mode::update, refused);
    if (!found) return not_reached(files, path, found.error(), refused);
    std::optional<io::open_file> found_in;
    if (found->opened) found_in.emplace(files, found->folder);  // only walked through
    if (!found->file) {
        if (found->file.error().code == EBUSY) return messages::in_use(path);
        if (found->file.error().code == ENOENT) return messages::does_not_exist(path);
        const auto readable = files.open_at(found->folder, found->name, io::open_mode::inspect);
        if (!readable) return messages::no_backup();
        const io::open_file read_only{files, *readable};
        // Windows' read-only mark, which keeps the file from being opened for writing.
        const auto marked = files.status(read_only.get());
        if (marked && marked->read_only) return messages::read_only_file(path);
        return messages::unable_to_open(path);
    }
    file.emplace(files, *found->file);
    return std::nullopt;
}

// Takes an exclusive lock on `held`, saying so while another program holds one; the error of a
// lock that cannot be had, if any.
std::optional<io::error> take_lock(io::file_system& files, io::handle held, const std::string& what,
                                   run_output& out) {
    const auto locked =
        io::lock_or_wait(files, held, io::lock_kind::exclusive, [&] { out.waiting(what); });
    if (!locked) return locked.error();
    return std::nullopt;
}

std::optional<failure> lock(io::file_system& files, io::handle file, const std::string& path,
                            run_output& out) {
    if (const auto refused = take_lock(files, file, path, out)) {
        return messages::not_locked(path, refused->reason());
    }
    return std::nullopt;
}

// Files of one folder can share a backup name (a.b.vrk and a.c.vrk both back up to a.bak), so
// the run holds the folder too. A folder that cannot be locked (EBADF: one held as a path alone,
// any folder on Windows) has the backup's name locked instead, where the system can lock a name
// (Windows); elsewhere the man page says what that leaves open. `held` says whether the folder's
// lock was taken, `name_lock` holds the name's.
std::optional<failure> lock_folder(io::file_system& files, const run_site& at, run_output& out,
                                   bool& held, std::optional<io::open_file>& name_lock) {
    const auto refused = take_lock(files, at.folder, "the folder of " + at.names.leaf, out);
    held = !refused;
    if (!refused) return std::nullopt;
    if (refused->code != EBADF) {
        return messages::folder_not_locked(at.names.leaf, refused->reason());
    }
    const auto opened = files.open_name_lock(at.folder, at.names.backup_leaf);
    if (!opened) {
        if (opened.error().code == EOPNOTSUPP) return std::nullopt;
        return messages::folder_not_locked(at.names.leaf, opened.error().reason());
    }
    name_lock.emplace(files, *opened);
    if (const auto not_had = take_lock(files, *opened, at.names.backup_leaf, out)) {
        return messages::folder_not_locked(at.names.leaf, not_had->reason());
    }
    return std::nullopt;
}

// Opens the structure file and takes both locks. A wait for either may end on another file
// than the one opened: written to, given another mode, or replaced by one renamed over its name,
// as a compiler writes its output. So once both locks are held the file is looked at anew, and
// its name in the folder, held since before any wait and walked again, must still lead to it;
// where it does not, the run lets go and starts over on what the name names now, a few times at
// most.
struct locked_file {
    std::optional<io::open_file> file;
    io::file_status status;  // the file's, as the locks found it
    bool folder_held = false;
    std::optional<io::open_file> name_lock;  // the backup's name, where it stands for the folder
};

std::variant<locked_file, failure> open_and_lock(io::file_system& files, const run_site& at,
                                                 run_output& out) {
    const std::string& path = at.names.structure_file;
    constexpr int most_starts = 3;
    locked_file found;
    auto& file = found.file;
    bool& folder_locked = found.folder_held;
    for (int start = 0;; ++start) {
        found.name_lock.reset();
        file.reset();  // closing it lets go of its lock
        if (auto bad = open_structure_file(files, at, file)) return *bad;
        const auto opened = files.status(file->get());
        if (!opened) return messages::no_backup();
        if (!opened->regular) return messages::unable_to_open(path);
        if (auto bad = lock(files, file->get(), path, out)) return *bad;
        if (auto bad = lock_folder(files, at, out, folder_locked, found.name_lock)) return *bad;
        const auto now = files.status(file->get());
        if (!now) return messages::no_backup();
        // A name that names nothing any more: the file is missing, as if it never was.
        std::optional<io::untrusted_link> refused;
        const auto named =
            io::status_walked(files, at.folder, at.names.folder, at.names.leaf, refused);
        if (!named) return not_reached(files, path, named.error(), refused);
        if (named->same_file(*now)) {
            found.status = *now;
            return found;
        }
        if (folder_locked) {
            if (auto let_go = files.unlock(at.folder); !let_go) {
                return messages::folder_not_locked(at.names.leaf, let_go.error().reason());
            }
        }
        if (start == most_starts) {
            return messages::replaced_at_every_wait(path);
        }
    }
}

// Scratch files that a run stopped between naming and renaming them left behind: marlet's name
// pattern, a regular file, the running user's or the structure file's owner's (a run as root
// gives its copy to that owner before naming it), as the name held without following a link
// shows. With the folder locked no other run is using one. Where it is not locked, one is removed
// only where the system can tell that no one has it open (Windows); POSIX cannot, so a folder held
// as a path alone keeps its leftovers. The removal is by name, just after that look: in
// a folder others may write, whatever another user can put at the name meanwhile he could as well
// remove himself (in a sticky folder, only his own files). Best effort: a leftover that cannot be
// removed costs room, nothing else.
void remove_leftovers(io::file_system& files, const run_site& at, const io::file_status& file,
                      bool folder_locked) {
    const auto names = files.names_in(at.folder);
    if (!names) return;
    for (const std::string& name : *names) {
        if (!io::is_scratch_name(name)) continue;
        const auto status = io::status_held(files, at.folder, name);
        if (status && io::trust::may_remove_leftover(*status, file, files.user())) {
            const auto removed = folder_locked ? files.remove_at(at.folder, name)
                                               : files.remove_unused_at(at.folder, name);
            // A system that cannot tell a copy in use has no leftover it may remove.
            if (!removed && removed.error().code == EOPNOTSUPP) return;
        }
    }
}

// What lies at the names the run replaces, the backup's and the record's, each as its name held
// shows it (never through a link); an error where nothing does.
struct names_held {
    io::result<io::file_status> backup;
    io::result<io::file_status> record;
};

// In a sticky folder (/tmp, a shared drop folder) only a file's owner, the folder's owner and root
// may remove or replace it: another user's file at a name the run must replace (`there`) is
// named, with its owner, after the backup's line, before anything is made.
std::optional<failure> kept_by_another(io::file_system& files, const run_site& at,
                                       const std::string& shown,
                                       const io::result<io::file_status>& there) {
    const std::uint32_t user = files.user();
    const auto folder = files.status(at.folder);
    if (!folder || !there || !io::trust::kept_by_another(*folder, *there, user)) {
        return std::nullopt;
    }
    return messages::kept_by_another(shown, files.user_name(there->owner));
}

// Windows refuses to replace a read-only file by a rename (wine replaces it, and its mark goes):
// a read-only backup, or a read-only file at the record's name, is named after the backup's line.
std::optional<failure> marked_read_only(const names_held& held, const run_names& names) {
    if (held.backup && held.backup->read_only) return messages::read_only_kept(names.backup_file);
    if (held.record && held.record->read_only) {
        return messages::read_only_kept(names.record_file);
    }
    return std::nullopt;
}

// A folder that keeps every name it has (chattr +a) or any change at all (+i) would take the
// run's copy but never let it replace the backup.
std::optional<failure> folder_refuses(io::file_system& files, const run_site& at) {
    const io::change_flags flags = files.flags_of(at.folder);
    if (!flags.append_only && !flags.immutable) return std::nullopt;
    return messages::folder_keeps_names(at.names.folder, flags.immutable, at.names.backup_file);
}

// Whether a file that marlet may have made beside the structure file (a backup, a record) can
// be taken as made by a run (io::trust::made_by_a_run); the ACL and the maker's groups are looked
// up only for a maker not known on sight.
bool made_by_a_run(io::file_system& files, io::handle file, const io::file_status& status,
                   const io::file_status& made) {
    const std::uint32_t user = files.user();
    if (io::trust::made_by_a_known_owner(status, made, user)) return true;
    const auto acl = files.access_acl(file);
    return acl && io::trust::made_by_a_run(status, *acl, made, files.groups_of(made.owner), user);
}

// What the file holds against its backup and a record's intent.
file_state compare_with_backup(io::file_system& files, io::handle file,
                               const io::file_status& status, const run_site& at,
                               const write_intent& intent) {
    // Never through a link, and never waiting on a FIFO or a device.
    const auto opened = files.open_at(at.folder, at.names.backup_leaf, io::open_mode::inspect);
    if (!opened) return file_state::neither;
    const io::open_file backup{files, *opened};
    // Read only when it can be marlet's backup of this file: regular, of the file's size, owned
    // as a backup of it would be.
    const auto backup_status = files.status(backup.get());
    if (!backup_status || !backup_status->regular || backup_status->same_file(status) ||
        backup_status->size != status.size || !made_by_a_run(files, file, status, *backup_status)) {
        return file_state::neither;
    }
    auto file_bytes = files.load(file, static_cast<std::size_t>(status.size));
    auto backup_bytes = files.load(backup.get(), static_cast<std::size_t>(backup_status->size));
    if (!file_bytes || !backup_bytes) return file_state::neither;
    const lost_page_guard guard{file_bytes->bytes(), backup_bytes->bytes()};
    const file_state state = state_of(file_bytes->bytes(), backup_bytes->bytes(), intent);
    return guard.lost() ? file_state::neither : state;
}

// The record at the record's name, where it is one that marlet may have made for this file:
// opened without following a link or waiting on a FIFO, the file that was looked at (`there`), a
// regular file made by a run (made_by_a_run), no larger than a record of the file's write-back
// can be (largest_record), and whole. Anything else is never acted on.
std::optional<write_intent> read_record(io::file_system& files, io::handle structure_file,
                                        const run_site& at, const io::file_status& file,
                                        const io::file_status& there) {
    const auto opened = files.open_at(at.folder, at.names.record_leaf, io::open_mode::inspect);
    if (!opened) return std::nullopt;
    const io::open_file record{files, *opened};
    const auto status = files.status(record.get());
    if (!status || !status->same_file(there) || !status->regular ||
        status->size > largest_record(file.size)) {
        return std::nullopt;
    }
    if (!made_by_a_run(files, structure_file, file, *status)) return std::nullopt;
    const auto bytes = io::read_open_file(files, record.get());
    return bytes ? decode_intent(bytes->bytes) : std::nullopt;
}

// Whether a record is about the file of `status`: the same device and inode, and the same birth
// time where both know one.
bool is_subject(const record_subject& subject, const io::file_status& status) {
    if (subject.device != status.device || subject.inode != status.inode) return false;
    return !subject.born_seconds || !status.born_seconds ||
           (*subject.born_seconds == *status.born_seconds &&
            subject.born_nanoseconds == status.born_nanoseconds);
}

// A write-back that did not finish leaves its record beside the backup. The run goes on only
// when the file is intact: equal to its backup, or to the result that write-back meant.
std::optional<failure> check_last_write_back(io::file_system& files, io::handle file,
                                             const io::file_status& status, const run_site& at,
                                             const io::file_status& edit_file,
                                             const names_held& held) {
    const run_names& names = at.names;
    const std::string& record_name = names.record_file;
    const auto& there = held.record;
    if (!there) return std::nullopt;
    // The user's own files are never read as a record, nor removed.
    if (there->same_file(status) || (edit_file.inode != 0 && there->same_file(edit_file))) {
        return messages::record_names_your_file(record_name, names.structure_file);
    }
    if (auto kept = kept_by_another(files, at, record_name, there)) return kept;
    const auto intent = read_record(files, file, at, status, *there);
    if (!intent) {
        // Not marlet's, or not whole: nothing in it can be trusted. Yet a run may have stopped
        // half way, with the only original in the backup, which removing the record would let
        // the next run replace.
        return messages::not_a_record(record_name, names.structure_file, names.backup_file);
    }
    if (intent->subject && !is_subject(*intent->subject, status)) {
        const std::string other = intent->subject->name;
        if (other == at.names.leaf) {
            // The same name, another file: the one that run wrote was replaced since.
            return messages::replaced_since(names.structure_file, names.backup_file, record_name);
        }
        // Another file with the same backup name: the backup holds that file's only original.
        return messages::record_of_another(record_name, other, names.backup_file,
                                           names.structure_file);
    }
    const file_state state = compare_with_backup(files, file, status, at, *intent);
    if (state == file_state::neither) {
        return messages::half_written(names.structure_file,
                                      held.backup && held.backup->regular ? names.backup_file : "",
                                      record_name);
    }
    // A record that stays behind only has the next run compare the file once more.
    static_cast<void>(files.remove_at(at.folder, at.names.record_leaf));
    return std::nullopt;
}

// The backup name is replaced as a name, so a link there is never written through; but it must
// not be the structure file or the edit file, nor a folder, nor a link that leads to one of them.
bool backup_name_allowed(io::file_system& files, const run_site& at, const names_held& held,
                         const io::file_status& file, const io::file_status& edit_file) {
    const auto refused = [&](const io::file_status& there) {
        return there.directory || there.same_file(file) ||
               (edit_file.inode != 0 && there.same_file(edit_file));
    };
    if (!held.backup) return true;
    if (refused(*held.backup)) return false;
    if (!held.backup->symlink) return true;
    // Where the link leads, as the walk would follow it; one it would not follow is replaced.
    std::optional<io::untrusted_link> untrusted;
    const auto target =
        io::status_walked(files, at.folder, at.names.folder, at.names.backup_leaf, untrusted);
    return !target || !refused(*target);
}

failure not_written(const run_names& names, const io::error& cause) {
    return messages::not_written(names.structure_file, cause.reason(), names.backup_file);
}

// Where the merge changed the image, and the record of writing it back.
struct write_plan {
    std::vector<byte_range> ranges;
    std::string record;
};

write_plan plan_write_back(std::span<const std::uint8_t> image, const changed_pages& changed,
                           const record_subject& subject) {
    write_plan plan{changed.ranges(), {}};
    if (!plan.ranges.empty()) plan.record = encode_intent(image, plan.ranges, subject);
    return plan;
}

// Once written back, the file must still be what its name names. A program that takes no lock
// may have renamed a fresh file over the name meanwhile, which leaves the edits in a file that
// no name reaches; one that swapped two names left the file under another, which is sound.
std::optional<failure> check_still_named(io::file_system& files, io::handle file,
                                         const run_site& at) {
    const run_names& names = at.names;
    const auto held = files.status(file);
    if (!held) return std::nullopt;  // nothing can be told of it
    // A file with a name somewhere is reached; the name is walked only for one without.
    if (held->links > 0) return std::nullopt;
    std::optional<io::untrusted_link> refused;
    const auto named = io::status_walked(files, at.folder, at.names.folder, at.names.leaf, refused);
    if (named && named->same_file(*held)) return std::nullopt;
    return messages::no_longer_named(names.structure_file);
}

// Only the changed pages are written, after the record that lets the next run tell a torn file
// from an intact one; the record goes once the file is on disk.
std::optional<failure> write_back(io::file_system& files, io::open_file& file,
                                  const io::file_status& status, const run_site& at,
                                  std::span<const std::uint8_t> image, const write_plan& plan) {
    const run_names& names = at.names;
    if (plan.ranges.empty()) {
        if (auto closed = file.close(); !closed) return not_written(names, closed.error());
        return std::nullopt;
    }
    io::scratch_file record{files, at.folder, at.names.record_leaf};
    io::result<> done = record.create(file.get(), status);
    // The record belongs to the file's owner, as the backup does.
    if (done) done = files.set_attributes(record.get(), status);
    if (done) done = files.copy_extended_attributes(file.get(), record.get());
    if (done) {
        done = files.write(
            record.get(), 0,
            {reinterpret_cast<const std::uint8_t*>(plan.record.data()), plan.record.size()});
    }
    if (done) done = record.rename_over();
    if (done) done = record.sync_folder(file.get());
    for (auto range = plan.ranges.begin(); done && range != plan.ranges.end(); ++range)
        done = files.write(file.get(), range->offset, image.subspan(range->offset, range->length));
    if (done) done = files.sync(file.get());
    if (!done) return not_written(names, done.error());
    // Removed while the lock is held. A record that stays behind only has the next run compare
    // the file once more.
    static_cast<void>(files.remove_at(at.folder, at.names.record_leaf));
    const auto unnamed = check_still_named(files, file.get(), at);
    if (auto closed = file.close(); !closed) return not_written(names, closed.error());
    return unnamed;
}

void print_dots(run_output& out, std::size_t count) {
    const std::string row(std::min<std::size_t>(count, 1 << 16), '.');
    for (std::size_t left = count; left > 0;) {
        const std::size_t now = std::min(left, row.size());
        out.print(std::string_view{row}.substr(0, now));
        left -= now;
    }
}

// Where the backup goes and what lies at the record's name, checked before anything is made.
// What it found is the modification time of a backup there that holds an earlier state of the
// file, as its status shows it: nothing of it is read.
struct backup_site {
    std::optional<std::int64_t> earlier;
};

std::variant<backup_site, failure> check_backup_site(io::file_system& files, io::handle file,
                                                     const io::file_status& status,
                                                     const run_site& at,
                                                     const io::file_status& edit_file) {
    const run_names& names = at.names;
    const names_held held{io::status_held(files, at.folder, at.names.backup_leaf),
                          io::status_held(files, at.folder, at.names.record_leaf)};
    if (auto bad = marked_read_only(held, names)) return *bad;
    if (auto bad = check_last_write_back(files, file, status, at, edit_file, held)) {
        return *bad;
    }
    if (!backup_name_allowed(files, at, held, status, edit_file)) {
        return messages::no_backup();
    }
    if (auto bad = folder_refuses(files, at)) return *bad;
    if (auto bad = kept_by_another(files, at, names.backup_file, held.backup)) return *bad;
    return backup_site{earlier_backup(held.backup, status)};
}

// The whole file copied into the new backup, which has no name yet; the copy goes on while the
// run merges, where the system can, and what_became_of the copy tells how it ended.
std::variant<std::unique_ptr<io::copy_under_way>, failure> copy_to_backup(
    io::file_system& files, io::handle file, const io::file_status& status,
    io::scratch_file& backup) {
    if (!backup.create(file, status)) return messages::no_backup();
    return files.start_copy(file, backup.get(), status.size);
}

std::optional<failure> what_became_of(io::copy_under_way& copy, const io::file_status& status) {
    const auto copied = copy.finish();
    if (!copied || *copied != status.size) return messages::no_backup();
    return std::nullopt;
}

// The copy given the file's attributes, put on disk and renamed over the old backup. Another
// program that holds the backup, or the copy, past the rename's wait is named: the backup's name
// as the user gave it, or the copy's name beside it.
std::optional<failure> put_backup_in_place(io::file_system& files, io::handle file,
                                           const io::file_status& status, io::scratch_file& backup,
                                           const run_names& names) {
    if (!files.set_attributes(backup.get(), status) ||
        !files.copy_extended_attributes(file, backup.get())) {
        return messages::no_backup();
    }
    if (const auto renamed = backup.rename_over(); !renamed) {
        if (!held_by_another_program(renamed.error())) return messages::no_backup();
        const std::string held = io::name_in_folder(renamed.error().path);
        return messages::backup_held(held == names.backup_leaf ? names.backup_file
                                                               : names.folder_prefix + held);
    }
    if (!backup.sync_folder(file)) {
        return messages::backup_not_on_disk(names.backup_file, names.structure_file);
    }
    return std::nullopt;
}

// The report line, a dot for each group of fields the merge wrote, and " Done.".
void report(run_output& out, const std::string& path, std::span<const std::uint8_t> image,
            std::size_t dots) {
    const file_header header = read_file_header(image);
    out.print_quoted(path);
    out.print(" has " + std::to_string(header.structure_count) + " Structures and " +
              std::to_string(header.typedef_count) + " Typedefs\n");
    print_dots(out, dots);
    out.print(" Done.\n");
    out.flush();
}

// The run on the structure file, one step after another. The file is opened once, for update,
// and every step works on that open file: nothing reopens it by name. The image is checked and
// merged while the backup's copy is on its way to the disk; the copy replaces the old backup only
// once the run is sure to edit, and what the run prints waits until then, so that a failed
// backup is reported alone. Nothing is written to the file before the backup is in place.
std::optional<failure> edit_named(io::file_system& files, const run_names& names,
                                  const io::file_status& edit_file, const edit_table& table,
                                  run_output& out, run_watch* watch) {
    const std::string& path = names.structure_file;
    // The folder is resolved once, before any wait: every later step works in it by name, and a
    // folder replaced meanwhile, or one above it, redirects nothing.
    std::optional<io::untrusted_link> refused;
    const auto opened_folder = io::open_folder_walked(files, names.folder, refused);
    if (!opened_folder) return not_reached(files, path, opened_folder.error(), refused);
    const io::open_file folder{files, *opened_folder};
    const run_site at{folder.get(), names};
    auto opened = open_and_lock(files, at, out);
    if (auto* bad = std::get_if<failure>(&opened)) return std::move(*bad);
    // Held until the run ends, with its locks.
    locked_file& locked = std::get<locked_file>(opened);
    std::optional<io::open_file>& file = locked.file;
    const io::file_status& status = locked.status;
    remove_leftovers(files, at, status, locked.folder_held);
    auto site = check_backup_site(files, file->get(), status, at, edit_file);
    if (auto* bad = std::get_if<failure>(&site)) return std::move(*bad);
    const std::optional<std::int64_t> earlier = std::get<backup_site>(site).earlier;
    io::scratch_file backup{files, at.folder, at.names.backup_leaf};
    // After the backup, so that a copy given up is waited for before its file closes.
    auto started = copy_to_backup(files, file->get(), status, backup);
    if (auto* bad = std::get_if<failure>(&started)) return std::move(*bad);
    const std::unique_ptr<io::copy_under_way> copy =
        std::move(std::get<std::unique_ptr<io::copy_under_way>>(started));
    const meanwhile pause = [&] { copy->progress(); };

    std::optional<failure> unreadable;
    io::file_image image;
    if (auto loaded = files.load(file->get(), static_cast<std::size_t>(status.size))) {
        image = std::move(*loaded);
    } else {
        unreadable = loaded.error().code == ENOMEM ? messages::too_large_to_map(path)
                                                   : messages::read_error(path);
    }
    // A page lost from here on reads as zeros, and the run ends at the read error before it
    // writes anything from the image.
    const lost_page_guard guard{image.bytes()};
    const image_check check = check_image(image.bytes(), pause);
    std::size_t dots = 0;
    std::optional<page_originals> originals;
    if (watch != nullptr) originals.emplace(image.bytes());
    changed_pages changed{image.bytes().size(), originals ? &*originals : nullptr};
    write_plan plan;
    if (!unreadable && check.problem.empty()) {
        // The pages the merge may write are made a mapped image's own a megabyte at a time,
        // not a fault each; an image read into memory owns them already.
        write_ahead ahead;
        if (image.mapped()) {
            ahead = [&](std::size_t offset, std::size_t length) {
                constexpr std::size_t step = 1 << 20;
                for (std::size_t at = 0; at < length; at += step) {
                    image.will_write(offset + at, std::min(step, length - at));
                    pause();
                }
            };
        }
        // The merge fails on nothing in an image that check_image passed.
        static_cast<void>(
            apply_edits(image.bytes(), check.blocks, table, changed, dots, ahead, pause));
        // A dry run writes nothing: the record's hash of what it would write goes unused.
        if (watch != nullptr) {
            plan.ranges = changed.ranges();
        } else {
            plan = plan_write_back(image.bytes(), changed,
                                   {status.device, status.inode, at.names.leaf, status.born_seconds,
                                    status.born_nanoseconds});
        }
    }
    // A backup is made only by a run that goes on to edit: a file that cannot be read or is
    // damaged keeps its old backup, which may be the only good copy. A copy that failed is told
    // first, as it was the first to happen.
    if (auto bad = what_became_of(*copy, status)) return bad;
    if (guard.lost()) {
        return files.no_room_left(file->get())
                   ? messages::read_error_without_room(path, names.backup_file)
                   : messages::read_error(path);
    }
    if (unreadable) return unreadable;
    if (!check.problem.empty()) {
        return messages::damaged(path, check.problem);
    }
    if (watch != nullptr) watch->merged(image.bytes(), check, changed, *originals);
    if (auto bad = put_backup_in_place(files, file->get(), status, backup, names)) return bad;
    report(out, path, image.bytes(), dots);
    if (earlier) {
        if (watch != nullptr) watch->replaced_earlier_backup(*earlier);
        out.print(messages::backup_replaced(names.backup_file, path, time_text(*earlier)));
        out.flush();
    }
    return write_back(files, *file, status, at, image.bytes(), plan);
}

}  // namespace

std::optional<failure> edit_structure_file(io::file_system& files, const file_names& names,
                                           const io::file_status& edit_file,
                                           const edit_table& table, run_output& out,
                                           run_watch* watch) {
    return edit_named(files, name_run(names, nullptr), edit_file, table, out, watch);
}

std::optional<failure> run(int argc, const char* const* argv, io::file_system& files,
                           run_output& out) {
    return catching_memory_errors([&]() -> std::optional<failure> {
        out.print(banner);
        if (argc <= 1) {
            out.print(usage);
            return std::nullopt;
        }
        // With one argument no run can succeed, so these two have their GNU meaning.
        if (argc == 2 && is_help_option(argv[1])) {
            out.print(help);
            out.print(report_bugs);
            return std::nullopt;
        }
        if (argc == 2 && argv[1] == std::string_view{"--version"}) {
            out.print(version_text("marlet", MARLET_VERSION));
            return std::nullopt;
        }
        const run_names names = name_run(derive_names(argv[1]), argc > 2 ? argv[2] : nullptr);
        edit_table table;
        io::file_status edit_file;
        if (argc == 2 && windows_paths && !names.device &&
            names_a_file(files, names.structure_file)) {
            return messages::edit_file_needed(names.structure_file);
        }
        if (auto bad = load_edit_file(files, names, table, edit_file)) return bad;
        return edit_named(files, names, edit_file, table, out, nullptr);
    });
}

std::optional<failure> run(int argc, const char* const* argv, io::file_system& files,
                           std::FILE* out) {
    run_output output{out};
    return run(argc, argv, files, output);
}

int run_main(int argc, const char* const* argv, io::file_system& files) {
    // A reader that goes away must not stop the run between the backup and the write-back: its
    // loss is reported once the run is over. A file size limit fails a write instead of ending
    // the process.
#ifndef _WIN32
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    run_output out{stdout};
    const auto ended = run(argc, argv, files, out);
    if (ended) out.print(*ended);
    const int status = ended ? ended->status : 0;
    out.close();
    if (out.error() == 0) return status;
    std::fprintf(stderr, "marlet: could not write to standard output: %s\n",
                 std::strerror(out.error()));
    return status == 0 ? 1 : status;
}

}  // namespace marlet
