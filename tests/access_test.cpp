// Who may write a file, by its bits and its access ACL, as the kernel decides.

#include "io/access.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/acl.h"

namespace {

using namespace test_support::acl;

// Permission digits as an ACL entry holds them: read is 4 and write is 2, so rw carries the write
// bit and r does not. The expected answers turn on that bit after masking: 6 & 4 leaves 4, which
// no longer writes.
constexpr std::uint16_t rw = 6, r = 4;

// The user asked about is never the owner, so the owner's bits, which grant writing in every row,
// must not leak into an answer. Exactly one class decides: with mode 0642 a member of group 50
// gets the digit 4 and is refused, and the others' 2 is not consulted.
TEST(Access, WhoMayWriteByBitsAndAcl) {
    // The file belongs to user 1001 and group 50; the one asked about is user 1002.
    const std::string group_writes_but_masked =
        encoded({{user_object, rw, 0}, {group_object, rw, 0}, {mask, r, 0}, {other, r, 0}});
    // Only the entry for 1002 can grant here: the row passes no groups, and the others have
    // nothing. The mask leaves the entry whole, 6 & 6 = 6.
    const std::string named_user_writes = encoded({{user_object, rw, 0},
                                                   {named_user, rw, 1002},
                                                   {group_object, r, 0},
                                                   {mask, rw, 0},
                                                   {other, 0, 0}});
    // Used by two rows that differ only in the asker's groups: 60 matches the named entry and may
    // write, while 61 matches no group and falls through to the others' empty entry.
    const std::string named_group_writes = encoded({{user_object, rw, 0},
                                                    {group_object, r, 0},
                                                    {named_group, rw, 60},
                                                    {mask, rw, 0},
                                                    {other, 0, 0}});
    // Every other entry would let the user write, and the row adds membership of group 50 and mode
    // 0666, so a refusal shows that the user's own entry ends the search.
    const std::string named_user_kept_out = encoded({{user_object, rw, 0},
                                                     {named_user, 0, 1002},
                                                     {group_object, rw, 0},
                                                     {mask, rw, 0},
                                                     {other, rw, 0}});
    // The last row pins the cautious choice: an ACL that cannot be parsed refuses, even where mode
    // 0666 would grant.
    const struct {
        const char* what;
        std::uint32_t mode;
        std::string acl;
        std::vector<std::uint32_t> groups;
        bool may;
    } cases[] = {
        {"the group's bit, a member", 0660, "", {50}, true},
        {"the group's bit, not a member", 0660, "", {51}, false},
        {"the others' bit", 0602, "", {}, true},
        {"a member of a group without the bit, though others have it", 0642, "", {50}, false},
        {"no bits at all", 0600, "", {50}, false},
        {"the group's entry, limited by the mask", 0640, group_writes_but_masked, {50}, false},
        {"a named user's entry", 0660, named_user_writes, {}, true},
        {"a named group's entry", 0660, named_group_writes, {60}, true},
        {"a named group, not a member", 0660, named_group_writes, {61}, false},
        {"a named user without write, whatever the groups and others",
         0666,
         named_user_kept_out,
         {50},
         false},
        {"an ACL that cannot be read", 0666, "garbage", {50}, false},
    };
    for (const auto& c : cases) {
        // All rows share one expectation, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.what);
        marlet::io::file_status status;
        status.owner = 1001;
        status.group = 50;
        status.mode = c.mode;
        EXPECT_EQ(marlet::io::may_write(status, c.acl, 1002, c.groups), c.may);
    }
}

// Whether a name may go from a folder, by a rename over it or a removal: what stands there, its
// flags, a mount (told by the system, or shown by the device where it is not), and the folder's.
TEST(Access, WhatStandsAtANameDecidesWhetherItMayGo) {
    using marlet::io::change_flags;
    using marlet::io::file_status;
    // An empty mount_root stands for a system that does not tell; only then does the device number
    // count.
    const auto at = [](std::uint64_t device, std::optional<bool> mount_root) {
        file_status status;
        status.regular = true;
        status.device = device;
        status.mount_root = mount_root;
        return status;
    };
    const file_status folder = at(1, false);
    const file_status plain = at(1, false);
    const change_flags none{};
    const change_flags append_only{.append_only = true};
    const change_flags immutable{.immutable = true};
    // The refusal is an errno value, 0 where the name may go. The pairs on device 2 show the
    // precedence: told false gives 0, untold gives EBUSY against a folder on device 1, and untold
    // with no folder status gives 0, as there is nothing to compare.
    const struct {
        const char* what;
        const file_status* folder;
        change_flags folder_flags;
        std::optional<file_status> there;
        change_flags there_flags;
        int refused;
    } cases[] = {
        {"nothing there", &folder, none, std::nullopt, none, 0},
        {"a plain file", &folder, none, plain, none, 0},
        {"an immutable file", &folder, none, plain, immutable, EPERM},
        {"an append-only file", &folder, none, plain, append_only, EPERM},
        {"a folder that keeps every name, nothing there", &folder, append_only, std::nullopt, none,
         EPERM},
        {"a mount the system tells of, from the same device", &folder, none, at(1, true), none,
         EBUSY},
        {"untold, another device", &folder, none, at(2, std::nullopt), none, EBUSY},
        {"untold, the folder's device", &folder, none, at(1, std::nullopt), none, 0},
        {"told that it is no mount, though the device differs", &folder, none, at(2, false), none,
         0},
        {"untold, the folder's device unknown", nullptr, none, at(2, std::nullopt), none, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An absent file is passed as a null pointer; otherwise the pointer is into the row
        // itself, which outlives the call.
        EXPECT_EQ(marlet::io::refusal_to_unlink(c.folder, c.folder_flags,
                                                c.there ? &*c.there : nullptr, c.there_flags),
                  c.refused);
    }
}

// Whether anyone but the runner (1002) and root may write a folder: its owner, where that is
// another, its group's and others' bits, and the entries of its ACL, limited by the mask. The ACL
// rows keep the group's bits without write, so that the entries alone decide.
TEST(Access, WhetherOthersMayWriteAFolder) {
    const std::string another_user_writes = encoded(
        {{user_object, rw, 0}, {named_user, rw, 1003}, {group_object, r, 0}, {mask, rw, 0}});
    // Same entry as above, but 6 & 4 = 4, so user 1003 is left with reading.
    const std::string masked =
        encoded({{user_object, rw, 0}, {named_user, rw, 1003}, {group_object, r, 0}, {mask, r, 0}});
    const std::string runner_writes = encoded(
        {{user_object, rw, 0}, {named_user, rw, 1002}, {group_object, r, 0}, {mask, rw, 0}});
    const std::string root_writes =
        encoded({{user_object, rw, 0}, {named_user, rw, 0}, {group_object, r, 0}, {mask, rw, 0}});
    // A group's entry counts without asking who belongs to it, since the call is given no
    // memberships.
    const std::string a_group_writes =
        encoded({{user_object, rw, 0}, {group_object, r, 0}, {named_group, rw, 60}, {mask, rw, 0}});
    // The mask only takes away: 4 & 6 is still 4, so a generous mask gives the group no write.
    const std::string a_group_reads =
        encoded({{user_object, rw, 0}, {group_object, r, 0}, {named_group, r, 60}, {mask, rw, 0}});
    // With no mask entry nothing limits the named user, and his rw stands as written.
    const std::string no_mask = encoded({{user_object, rw, 0}, {named_user, rw, 1003}});
    // An owner other than the runner and root counts only through his own write bit: 0755 makes
    // 1001 a writer, 0555 does not. The sticky bit in 01777 does not excuse the others' write bit.
    const struct {
        const char* what;
        std::uint32_t owner;
        std::uint32_t mode;
        std::string acl;
        bool others;
    } cases[] = {
        {"the runner's, only his bits", 1002, 0755, "", false},
        {"root's, only its bits", 0, 0755, "", false},
        {"another owner's, who may write", 1001, 0755, "", true},
        {"another owner's, who may not write", 1001, 0555, "", false},
        {"the group's bit", 1002, 0775, "", true},
        {"the others' bit", 1002, 0757, "", true},
        {"sticky, for all", 0, 01777, "", true},
        {"an ACL entry of another user", 1002, 0755, another_user_writes, true},
        {"the same entry, limited by the mask", 1002, 0755, masked, false},
        {"an ACL entry of the runner", 1002, 0755, runner_writes, false},
        {"an ACL entry of root", 1002, 0755, root_writes, false},
        {"an ACL entry of a group", 1002, 0755, a_group_writes, true},
        {"an ACL entry of a group that only reads", 1002, 0755, a_group_reads, false},
        {"an ACL without a mask", 1002, 0755, no_mask, true},
        {"an ACL that cannot be read: the bits decide", 1002, 0755, "garbage", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        marlet::io::file_status status;
        status.owner = c.owner;
        status.group = 50;
        status.mode = c.mode;
        status.directory = true;
        // Unlike may_write, an unreadable ACL here leaves the answer to the mode, so "garbage"
        // with 0755 gives false.
        EXPECT_EQ(marlet::io::others_may_write(status, c.acl, 1002), c.others);
    }
}

}  // namespace
