#pragma once

// Whom a run believes: which files beside the structure file it takes as made by a run, which
// leftovers it removes, whose file in a sticky folder keeps it from replacing a name, whose links
// the walk follows, and which neighbours marlet-check reads. Each rule is a function of statuses,
// an ACL, a user and groups alone; the callers look those up, and only where a rule needs them.

#include <cstdint>
#include <span>
#include <string_view>

#include "io/file_system.h"

namespace marlet::io::trust {

// Owners whose backup or record beside `file` is believed without asking more: root, `user`
// (the one running), and `file`'s owner, who could have damaged the file itself anyway.
bool made_by_a_known_owner(const file_status& file, const file_status& made, std::uint32_t user);

// Whether a backup or record `made` may be taken as made by a run on `file`: its owner is a
// known one, or one whom `file`'s bits and access ACL `file_acl` let write it, a member of
// `maker_groups`. One who may only read the file has made nothing a run trusts.
bool made_by_a_run(const file_status& file, std::string_view file_acl, const file_status& made,
                   std::span<const std::uint32_t> maker_groups, std::uint32_t user);

// Whether a scratch file that a stopped run may have left (by its name) may be removed: a
// regular file, `user`'s or `file`'s owner's (a run as root gives its copy to that owner).
bool may_remove_leftover(const file_status& leftover, const file_status& file, std::uint32_t user);

// Whether `there`, at a name a run must replace in `folder`, is kept from `user` by the sticky
// bit: there only its owner, the folder's owner and root may remove or replace it.
bool kept_by_another(const file_status& folder, const file_status& there, std::uint32_t user);

// Links followed wherever they lie: `user`'s own and root's.
bool link_followed_on_sight(std::uint32_t link_owner, std::uint32_t user);

// Whether a link owned by `link_owner`, lying in `folder` whose access ACL is `folder_acl`
// (empty: none, or none told), may be followed: one followed on sight, or another's where no one
// but `user` and root may write the folder.
bool may_follow(std::uint32_t link_owner, const file_status& folder, std::string_view folder_acl,
                std::uint32_t user);

// marlet-check's neighbour rule: a file the user did not name is read only when it can be a
// structure file beside `checked`: regular, owned by root, `user` or the checked file's owner,
// and not far larger than the checked file (at most twice its size, or 64 MiB more). Unlike a
// run's trust in its own record, it reads nothing a run depends on, and so asks no more.
bool may_be_a_neighbour(const file_status& file, const file_status& checked, std::uint32_t user);

}  // namespace marlet::io::trust
