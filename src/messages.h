#pragma once

// The messages that marlet prints on standard output about its files and its run, each written
// out once, here: the fixed ones, then those that say which file or which cause. Numbers in them
// come from the limits they report. The edit file's own messages are written in
// edit_file/parser.cpp, beside the rules that find each fault.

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

// A page of the mapped file could not be had though the file is whole: its file system (a tmpfs
// most often, whose holes take memory once touched) has no room left.
inline failure read_error_without_room(std::string_view path, std::string_view backup) {
    return followed_by(read_error(path),
                       quoting(2, {"The disk or the memory that holds ", quote(path),
                                   " is full, so a page of it could not be had; ", quote(path),
                                   " and its older backup ", quote(backup),
                                   " were left as they were. Free some room and run marlet "
                                   "again.\n"}));
}

// A file that could not be mapped for want of memory: neither could it be read into memory.
inline failure too_large_to_map(std::string_view path) {
    return followed_by(
        memory_allocation_error(),
        quoting(1, {quote(path),
                    " is too large for this system's address space; it was left "
                    "unchanged. An address-space limit (ulimit -v) may be raised.\n"}));
}

inline failure no_backup() {
    return {"Could not create backup file ... aborting.\n", 1};
}

// The backup's line, then one that says why: no file has the structure file's name, or no
// folder the folder's.
inline failure does_not_exist(std::string_view path) {
    return followed_by(no_backup(), quoting(1, {quote(path), " does not exist.\n"}));
}

// The new backup has replaced the old one, but the folder could not be synced: the old backup is
// gone, so the message must not say that it is intact.
inline failure backup_not_on_disk(std::string_view backup, std::string_view file) {
    return quoting(1, {"Could not put the new backup file ", quote(backup), " on disk; ",
                       quote(file), " was left unchanged.\n"});
}

// Those that say which file or which cause, for the run's refusals.

inline failure not_locked(std::string_view path, std::string_view reason) {
    return quoting(1, {"Could not lock ", quote(path), " against other runs: ", reason,
                       "; it was left unchanged.\n"});
}

inline failure folder_not_locked(std::string_view file, std::string_view reason) {
    return quoting(1, {"Could not lock the folder of ", quote(file),
                       " against other runs: ", reason, "; nothing was changed.\n"});
}

inline failure replaced_at_every_wait(std::string_view path) {
    return quoting(1, {quote(path),
                       " was replaced each time marlet waited for it; it was left unchanged. Run "
                       "again once nothing else is writing it.\n"});
}

// The line of unable_to_open, then one that names the link.
inline failure link_not_followed(std::string_view path, std::string_view link,
                                 std::string_view owner) {
    return followed_by(unable_to_open(path),
                       quoting(2, {quote(link), " is a link of ", quote(owner),
                                   "'s in a folder that others can write; marlet follows such a "
                                   "link only when it belongs to you or to root.\n"}));
}

inline failure kept_by_another(std::string_view file, std::string_view owner) {
    return quoting(1, {no_backup().message, quote(file), " belongs to ", quote(owner),
                       "; in this sticky folder only its owner can remove or replace it.\n"});
}

inline failure read_only_kept(std::string_view file) {
    return quoting(1, {no_backup().message, quote(file),
                       " is marked read-only, and marlet leaves it as it is; clear the mark "
                       "(attrib -r) to let the run replace it.\n"});
}

// On Windows, a name such as NUL or CON.vrk names a device: the open's line, then this one.
inline failure a_device(std::string_view path) {
    return followed_by(unable_to_open(path),
                       quoting(2, {quote(path), " is a device, not a file.\n"}));
}

inline failure in_use(std::string_view file) {
    return quoting(1, {quote(file), " is in use by another program; it was left unchanged.\n"});
}

// The line that names a file another program holds open without sharing it (on Windows).
inline failure held_by_another(int status, std::string_view file) {
    return quoting(
        status, {quote(file), " is in use by another program; run again once it lets go of it.\n"});
}

// The backup, or the copy that was to replace it, held by another program (an indexer, a virus
// scanner) for longer than the run waits.
inline failure backup_held(std::string_view file) {
    return followed_by(no_backup(), held_by_another(1, file));
}

inline failure edit_file_held(std::string_view path) {
    return followed_by(unable_to_open(path), held_by_another(2, path));
}

// On Windows, a structure file dropped onto marlet.exe arrives alone: the line for the missing
// edit file, then one that says what the second argument is.
inline failure edit_file_needed(std::string_view structure_file) {
    return followed_by(
        unable_to_open(""),
        quoting(2, {"The second argument names the edit file of slash commands to "
                    "apply to ",
                    quote(structure_file), ": marlet ", quote(structure_file),
                    " EDIT-FILE (marlet-check with the same two tries it first).\n"}));
}

// An edit file that Notepad saved with .txt added to its name.
inline failure txt_added(std::string_view path) {
    return followed_by(unable_to_open(path),
                       quoting(2, {"did you mean ", quote(path), ".txt? (Notepad adds .txt)\n"}));
}

inline failure read_only_file(std::string_view path) {
    return followed_by(unable_to_open(path),
                       quoting(2, {quote(path),
                                   " is marked read-only; clear the mark (attrib -r) to let "
                                   "marlet edit it.\n"}));
}

inline failure folder_keeps_names(std::string_view folder, bool immutable,
                                  std::string_view backup) {
    return quoting(
        1, {no_backup().message, quote(folder), immutable ? " is immutable; " : " is append-only; ",
            quote(backup), " cannot be replaced there.\n"});
}

inline failure record_names_your_file(std::string_view record, std::string_view file) {
    return quoting(
        1, {quote(record), " is the name under which marlet keeps the record of a write-back of ",
            quote(file),
            ", and it names your own file; it was left alone. Rename it, then run "
            "again.\n"});
}

inline failure not_a_record(std::string_view record, std::string_view file,
                            std::string_view backup) {
    return quoting(1, {quote(record), " is not a record of a write-back that marlet made for ",
                       quote(file), ", or cannot be trusted as one; ", quote(file),
                       " was left unchanged. If an earlier run stopped while writing it back, "
                       "it may be half written and its original may be in ",
                       quote(backup), ": compare the two before you remove ", quote(record),
                       ", then run again.\n"});
}

inline failure replaced_since(std::string_view file, std::string_view backup,
                              std::string_view record) {
    return quoting(1, {quote(file),
                       " was replaced since an earlier run of marlet stopped while writing it "
                       "back; ",
                       quote(backup), " holds the original of the file it replaced. Remove ",
                       quote(record), " to let the run edit the new ", quote(file), ".\n"});
}

inline failure record_of_another(std::string_view record, std::string_view other,
                                 std::string_view backup, std::string_view file) {
    return quoting(1, {quote(record), " is the record of an unfinished write-back of ",
                       quote(other), ", which shares the backup ", quote(backup), " with ",
                       quote(file), "; while it stands, the backup holds the original of ",
                       quote(other), ", so this run replaces neither. Run marlet on ", quote(other),
                       " first, then run again.\n"});
}

// `backup` empty where no regular file stands at the backup's name.
inline failure half_written(std::string_view file, std::string_view backup,
                            std::string_view record) {
    const std::string_view stopped = "An earlier run of marlet stopped while writing ";
    const std::string_view half = " back, so it may be half written; it was left unchanged. ";
    if (!backup.empty()) {
        return quoting(1, {stopped, quote(file), half, "Its original is in ", quote(backup),
                           ": copy that over ", quote(file), ", or remove ", quote(record),
                           " to keep the file as it is, then run again.\n"});
    }
    return quoting(
        1, {stopped, quote(file), half, "Check it, remove ", quote(record), ", then run again.\n"});
}

inline failure not_written(std::string_view file, std::string_view reason,
                           std::string_view backup) {
    return quoting(1, {"Could not write ", quote(file), ": ", reason, "; the backup file ",
                       quote(backup), " holds the original.\n"});
}

// Another program renamed a file over the name, or removed it, while the run wrote the file
// back: the edits are in a file that no name reaches.
inline failure no_longer_named(std::string_view file) {
    return quoting(1, {quote(file),
                       " was replaced or removed by another program while marlet wrote it back; "
                       "the edits are in the file it named before, which no name reaches now. "
                       "Run marlet again to edit what ",
                       quote(file), " names now.\n"});
}

// No failure: the line a run prints after its report where the backup it replaced held an
// earlier state of the file, as of `date`.
inline failure backup_replaced(std::string_view backup, std::string_view file,
                               std::string_view date) {
    return quoting(0, {"The backup ", quote(backup), ", of ", quote(file), " as it was on ", date,
                       ", now holds ", quote(file), " as it was before this run.\n"});
}

inline failure damaged(std::string_view path, std::string_view problem) {
    return quoting(1, {"Structure file ", quote(path), " is damaged: ", problem,
                       "; it was left unchanged.\n"});
}

// MARLET_CODEPAGE is set to a name that no code page has: edit files cannot be converted.
inline failure unknown_code_page(std::string_view name) {
    return quoting(1, {"MARLET_CODEPAGE names ", quote(name),
                       ", which is no code page that marlet knows; set it to the structure "
                       "files' code page as iconv names it (cp1252, iso-8859-15, ...), or unset "
                       "it, then run again.\n"});
}

}  // namespace marlet::messages

namespace marlet {

// Runs `body`, which returns an optional failure, with exhausted memory turned into its message.
// marlet's run catches std::bad_alloc here, once, around all of it; the one other place is the
// parser's table of member edits, which has a message of its own.
template <class Body>
std::optional<failure> catching_memory_errors(Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return messages::memory_allocation_error();
    }
}

}  // namespace marlet
