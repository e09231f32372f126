// Who may write a file, by its bits and its access ACL, as the kernel decides.

#include "io/access.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// One entry before encoding. The bytes are put out field by field, so the layout of this struct in
// memory does not matter.
struct acl_entry {
    std::uint16_t tag;
    std::uint16_t permissions;
    std::uint32_t id;
};

// The system's encoding of an ACL: version 2, then each entry, little-endian.
std::string encoded(const std::vector<acl_entry>& entries) {
    std::string bytes;
    // Appends the low `size` bytes of the value, lowest first: 1002 is 0x3EA, so four bytes of it
    // are EA 03 00 00.
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes += static_cast<char>(value >> (8 * i));
    };
    put(2, 4);
    // An entry takes 8 bytes after the 4 of the version, so four entries make 36 bytes.
    for (const acl_entry& e : entries) {
        put(e.tag, 2);
        put(e.permissions, 2);
        put(e.id, 4);
    }
    return bytes;
}

// Permissions are sums of read 4 and write 2, so a write needs bit 2 to be left after the mask: 6
// under a mask of 4 leaves 4.
constexpr std::uint16_t user_object = 0x01, named_user = 0x02, group_object = 0x04,
                        named_group = 0x08, mask = 0x10, other = 0x20;
constexpr std::uint16_t rw = 6, r = 4;

// The first class that applies to the user decides, and a later one cannot add to it. With mode
// 0642 a member of group 50 gets the group's 4 and no write, though the others' 2 would allow it.
TEST(Access, WhoMayWriteByBitsAndAcl) {
    // The file belongs to user 1001 and group 50; the one asked about is user 1002.
    const std::string group_writes_but_masked =
        encoded({{user_object, rw, 0}, {group_object, rw, 0}, {mask, r, 0}, {other, r, 0}});
    // The case that uses this gives the user no groups, so only the named entry can allow the
    // write.
    const std::string named_user_writes = encoded({{user_object, rw, 0},
                                                   {named_user, rw, 1002},
                                                   {group_object, r, 0},
                                                   {mask, rw, 0},
                                                   {other, 0, 0}});
    // The owning group may only read, so the write has to come from group 60; a member of 61 falls
    // through to the others' 0.
    const std::string named_group_writes = encoded({{user_object, rw, 0},
                                                    {group_object, r, 0},
                                                    {named_group, rw, 60},
                                                    {mask, rw, 0},
                                                    {other, 0, 0}});
    // The user's own entry is met first, and its 0 refuses although group 50 and the others have
    // write.
    const std::string named_user_kept_out = encoded({{user_object, rw, 0},
                                                     {named_user, 0, 1002},
                                                     {group_object, rw, 0},
                                                     {mask, rw, 0},
                                                     {other, rw, 0}});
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
        SCOPED_TRACE(c.what);
        marlet::io::file_status status;
        status.owner = 1001;
        status.group = 50;
        status.mode = c.mode;
        EXPECT_EQ(marlet::io::may_write(status, c.acl, 1002, c.groups), c.may);
    }
}

}  // namespace
