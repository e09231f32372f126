#pragma once

// Who may write a file, decided from its permission bits and its access ACL as the kernel
// decides for a process of that user and those groups (privileges aside); and whether the
// kernel lets a name go from a folder, by what stands there.

#include <cstdint>
#include <span>
#include <string_view>

#include "io/file_system.h"

namespace marlet::io {

// Whether `user`, a member of `groups`, may write a file of `status` whose access ACL is `acl`
// in the system's encoding (empty: none). An ACL that cannot be decoded grants nothing beyond
// the owner's bits.
bool may_write(const file_status& status, std::string_view acl, std::uint32_t user,
               std::span<const std::uint32_t> groups);

// Whether anyone but `user` and root may write a folder of `status` whose access ACL is `acl`:
// its owner, where that is another, a group or others by the mode's bits, or a user or group
// that an ACL entry lets write.
bool others_may_write(const file_status& status, std::string_view acl, std::uint32_t user);

// Whether the system lets a name go from a folder of `folder` (unknown: null) with the flags
// `folder_flags`, by a rename over it or a removal, where a file of `there` with the flags
// `there_flags` stands at it (null: nothing, or nothing that could be looked at). 0 where it
// does, else the errno it refuses with: EPERM from a folder that keeps every name or for an
// immutable or append-only file, EBUSY where a mount stands there.
int refusal_to_unlink(const file_status* folder, change_flags folder_flags,
                      const file_status* there, change_flags there_flags);

}  // namespace marlet::io
