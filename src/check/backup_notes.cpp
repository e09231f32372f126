/*
 * Derives the backup name a run on the structure file would use, then looks through that file's
 * folder for other names that derive the same one. Name comparisons come first, so only a file
 * that matches by name is opened, has its status tested and has its blocks read. A folder or file
 * that cannot be opened or listed costs only its own notes: the first note is returned in any
 * case.
 */
#include "check/backup_notes.h"

#include <algorithm>

#include "check/structure_file.h"
#include "io/replace.h"
#include "io/trust.h"
#include "names/names.h"
#include "paths.h"
#include "structure_file/layout.h"

namespace marlet {

// Notes only: they change no status.
std::vector<std::string> backup_notes(io::file_system& files, const std::string& structure_argument,
                                      const std::string& edit_file,
                                      const io::file_status& checked) {
    const file_names names = derive_names(structure_argument);
    std::vector<std::string> notes{edit_file + ": a run replaces the backup " + names.backup_file};
    const std::string folder = io::folder_of(names.structure_file);
    const std::string own = io::name_in_folder(names.structure_file);
    const std::string backup = io::name_in_folder(names.backup_file);
    const auto opened = files.open_folder(folder);
    if (!opened) return notes;
    const io::open_file held{files, *opened};
    auto entries = files.names_in(held.get());
    if (!entries) return notes;
    // In the order of their names, whatever order the folder keeps them in.
    std::sort(entries->begin(), entries->end());
    for (const std::string& name : *entries) {
        if (same_name(name, own) || same_name(name, backup) || name.starts_with(".")) continue;
        // Both sides are reduced to the name within the folder, since the entry is a bare name
        // while the argument may carry a path.
        if (!same_name(io::name_in_folder(derive_names(name).backup_file), backup)) {
            continue;
        }
        // For the note's text only, as the file is opened by name within the held folder. In
        // folder "." the entry a.c.vrk is shown as it stands.
        const std::string path =
            folder == "." ? name
                          : folder + (native_paths == path_style::windows ? "\\" : "/") + name;
        // Reached without a link or a wait.
        const auto file = files.open_at(held.get(), name, io::open_mode::inspect);
        if (!file) continue;
        const io::open_file candidate{files, *file};
        const auto status = files.status(candidate.get());
        if (!status || !io::trust::may_be_a_neighbour(*status, checked, files.user())) continue;
        // Walked a megabyte at a time: only the header and the member counts matter.
        io::window_reader reader{files, candidate.get()};
        const auto bytes = [&](std::uint64_t offset, std::size_t length) {
            return reader.bytes(offset, length);
        };
        if (!check_blocks(status->size, bytes).problem.empty()) continue;
        notes.push_back(edit_file + ": note: " + path + " backs up to " + names.backup_file +
                        " too, so a run on either replaces the other's backup");
    }
    return notes;
}

}  // namespace marlet
