#include "names/names.h"

#include <cstdio>
#include <span>

#include "paths.h"
#include "xxh64.h"

namespace marlet {

file_names derive_names(std::string_view argument, path_style style) {
    const std::size_t component = leaf_start(argument, style);
    const std::size_t stop = argument.find('.', component);
    if (stop == std::string_view::npos) {
        return {std::string{argument} + ".vrk", std::string{argument} + ".bak"};
    }
    return {std::string{argument}, std::string{argument.substr(0, stop)} + ".bak"};
}

std::string record_name_for(std::string_view backup_file, path_style style) {
    const std::size_t leaf = leaf_start(backup_file, style);
    constexpr std::string_view suffix = ".unfinished";
    if (backup_file.size() - leaf + suffix.size() <= longest_name) {
        return std::string{backup_file} + std::string{suffix};
    }
    // The record inside says which file it is about; the name need only be the same in every run.
    const std::string_view name = backup_file.substr(leaf);
    char hashed[64];
    std::snprintf(hashed, sizeof hashed, ".marlet-%016llx",
                  static_cast<unsigned long long>(
                      xxh64({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()})));
    return std::string{backup_file.substr(0, leaf)} + hashed + std::string{suffix};
}

}  // namespace marlet
