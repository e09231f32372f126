/*
 * Decides from owners, mode bits and sizes the caller has already looked up; the two rules that
 * also take an ACL try plain ownership first, so the ACL counts only when that fails.
 */
#include "io/trust.h"

#include <algorithm>

#include "io/access.h"

namespace marlet::io::trust {

bool made_by_a_known_owner(const file_status& file, const file_status& made, std::uint32_t user) {
    return made.owner == 0 || made.owner == user || made.owner == file.owner;
}

bool made_by_a_run(const file_status& file, std::string_view file_acl, const file_status& made,
                   std::span<const std::uint32_t> maker_groups, std::uint32_t user) {
    return made_by_a_known_owner(file, made, user) ||
           may_write(file, file_acl, made.owner, maker_groups);
}

bool may_remove_leftover(const file_status& leftover, const file_status& file, std::uint32_t user) {
    // Root's ownership alone is not enough here: for user 1000 and a file of 1000, a leftover
    // owned by 0 stays.
    return leftover.regular && (leftover.owner == user || leftover.owner == file.owner);
}

bool kept_by_another(const file_status& folder, const file_status& there, std::uint32_t user) {
    const bool sticky = (folder.mode & 01000) != 0;
    return sticky && user != 0 && folder.owner != user && there.owner != user;
}

bool link_followed_on_sight(std::uint32_t link_owner, std::uint32_t user) {
    return link_owner == user || link_owner == 0;
}

bool may_follow(std::uint32_t link_owner, const file_status& folder, std::string_view folder_acl,
                std::uint32_t user) {
    // An owner followed on sight settles it before the folder is considered, which lets
    // position::may_follow skip both lookups for such links.
    return link_followed_on_sight(link_owner, user) || !others_may_write(folder, folder_acl, user);
}

bool may_be_a_neighbour(const file_status& file, const file_status& checked, std::uint32_t user) {
    // The two limits meet at 64 MiB: a 10 MiB file allows 74 MiB, a 100 MiB one 200 MiB.
    const std::uint64_t largest =
        std::max(checked.size * 2, checked.size + (std::uint64_t{64} << 20));
    if (!file.regular || file.size > largest) return false;
    return file.owner == 0 || file.owner == user || file.owner == checked.owner;
}

}  // namespace marlet::io::trust
