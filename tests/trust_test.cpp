// Whom a run believes, rule by rule, from statuses, ACLs, users and groups alone.

#include "io/trust.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/acl.h"

namespace {

using namespace test_support::acl;
using marlet::io::file_status;

// Root is 0 and has rows of its own, so these three ids must stay non-zero and different from each
// other. If two of them were equal, a row about a stranger would test the runner or the owner
// instead.
constexpr std::uint32_t runner = 1001, owner = 1002, stranger = 1003;

// Gives a regular file by default; tests that need a folder or a FIFO switch the type flags
// afterwards. The default group 50 is the one that the rows' group lists are matched against.
file_status status_of(std::uint32_t who, std::uint32_t mode, std::uint32_t group = 50) {
    file_status s;
    s.owner = who;
    s.group = group;
    s.mode = mode;
    s.regular = true;
    return s;
}

TEST(Trust, WhoMayHaveMadeABackupOrRecord) {
    // An ACL's mask caps what a named user gets: 6 & 6 leaves the stranger read and write. The
    // owning group has only 4, so the right to write comes from the named entry alone.
    const std::string stranger_writes = encoded({{user_object, 6, 0},
                                                 {named_user, 6, stranger},
                                                 {group_object, 4, 0},
                                                 {mask, 6, 0},
                                                 {other, 4, 0}});
    // The same named entry under a mask of 4: 6 & 4 = 4, so the stranger may only read.
    const std::string stranger_masked = encoded({{user_object, 6, 0},
                                                 {named_user, 6, stranger},
                                                 {group_object, 4, 0},
                                                 {mask, 4, 0},
                                                 {other, 4, 0}});
    const struct {
        const char* what;
        std::uint32_t maker;
        // The mode of the file being edited, which belongs to `owner`; the backup or record is
        // 0600 in each row. In the two ACL rows the group digit equals the ACL's mask, as it does
        // on a file with an ACL.
        std::uint32_t file_mode;
        std::string acl;
        // The file's group is 50, so {50} makes the maker a member and {51} does not, under the
        // same mode 0664.
        std::vector<std::uint32_t> maker_groups;
        // The narrower answer: root, the runner or the file's owner. `made` also accepts a maker
        // who could have written the file itself, so a row with `known` true has `made` true as
        // well.
        bool known;
        bool made;
    } cases[] = {
        {"root's", 0, 0644, "", {}, true, true},
        {"the runner's", runner, 0644, "", {}, true, true},
        {"the file's owner's", owner, 0600, "", {}, true, true},
        {"one who may write the file by its group", stranger, 0664, "", {50}, false, true},
        {"a read-only owner's record", stranger, 0644, "", {50}, false, false},
        {"one of another group", stranger, 0664, "", {51}, false, false},
        {"one whom others' bits let write", stranger, 0646, "", {}, false, true},
        {"one whom the ACL lets write", stranger, 0664, stranger_writes, {}, false, true},
        {"one whom the ACL's mask keeps out", stranger, 0644, stranger_masked, {}, false, false},
    };
    for (const auto& c : cases) {
        // A failed EXPECT does not end the loop, so the trace is what tells which row failed.
        SCOPED_TRACE(c.what);
        const file_status the_file = status_of(owner, c.file_mode);
        const file_status made = status_of(c.maker, 0600);
        EXPECT_EQ(marlet::io::trust::made_by_a_known_owner(the_file, made, runner), c.known);
        EXPECT_EQ(marlet::io::trust::made_by_a_run(the_file, c.acl, made, c.maker_groups, runner),
                  c.made);
    }
}

TEST(Trust, WhichLeftoversMayGo) {
    // Owned by the runner, so that only its type can be the reason for refusing it.
    file_status folder_made = status_of(runner, 0700);
    folder_made.regular = false;
    folder_made.directory = true;
    const struct {
        const char* what;
        file_status leftover;
        // Stricter than the test above on one point: root's backup or record is accepted there,
        // while root's leftover is not to be removed here.
        bool may;
    } cases[] = {
        {"the runner's", status_of(runner, 0600), true},
        {"the file's owner's, given to him by a run as root", status_of(owner, 0600), true},
        {"root's, which no run leaves", status_of(0, 0600), false},
        {"a stranger's", status_of(stranger, 0600), false},
        {"not a regular file, though the runner's", folder_made, false},
    };
    const file_status file = status_of(owner, 0644);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marlet::io::trust::may_remove_leftover(c.leftover, file, runner), c.may);
    }
}

TEST(Trust, WhoseFileAStickyFolderKeeps) {
    // The leading 1 in 01777 is the sticky bit: in such a folder a file may be removed or renamed
    // only by its owner, the folder's owner or root. The rows after the first lift one of these
    // conditions at a time.
    const struct {
        const char* what;
        std::uint32_t folder_owner;
        std::uint32_t folder_mode;
        std::uint32_t user;
        std::uint32_t there;
        bool kept;
    } cases[] = {
        {"another's, in a sticky folder", 0, 01777, runner, stranger, true},
        {"the runner's own", 0, 01777, runner, runner, false},
        {"any, in a folder without the bit", 0, 0777, runner, stranger, false},
        {"any, in the runner's own sticky folder", runner, 01777, runner, stranger, false},
        {"any, to root", stranger, 01777, 0, stranger, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const file_status folder = status_of(c.folder_owner, c.folder_mode);
        EXPECT_EQ(marlet::io::trust::kept_by_another(folder, status_of(c.there, 0600), c.user),
                  c.kept);
    }
}

TEST(Trust, WhoseLinksAreFollowedInWhichFolder) {
    const std::string stranger_may_write = encoded({{user_object, 7, 0},
                                                    {named_user, 7, stranger},
                                                    {group_object, 5, 0},
                                                    {mask, 7, 0},
                                                    {other, 5, 0}});
    // Differs from the ACL above only in whom it names, so the two rows that use them show that an
    // entry for the runner does not count as another's right to write.
    const std::string runner_named = encoded({{user_object, 7, 0},
                                              {named_user, 7, runner},
                                              {group_object, 5, 0},
                                              {mask, 7, 0},
                                              {other, 5, 0}});
    const struct {
        const char* what;
        std::uint32_t link_owner;
        std::uint32_t folder_owner;
        std::uint32_t folder_mode;
        // Both ACL rows keep mode 0755, which by itself shows no writing by group or others. With
        // the runner's own folder, an empty ACL gives true and `stranger_may_write` gives false,
        // so the ACL must be consulted besides the mode.
        std::string acl;
        bool followed;
    } cases[] = {
        {"the runner's, in a folder all may write", runner, 0, 01777, "", true},
        {"root's, in a folder all may write", 0, 0, 01777, "", true},
        {"another's, in the runner's own folder", stranger, runner, 0755, "", true},
        {"another's, in root's folder", stranger, 0, 0755, "", true},
        {"another's, where its owner may write", stranger, stranger, 0755, "", false},
        {"another's, where the group may write", stranger, runner, 0775, "", false},
        {"another's, where others may write", stranger, 0, 01777, "", false},
        {"another's, where an ACL lets another write", stranger, runner, 0755, stranger_may_write,
         false},
        {"another's, where the ACL names only the runner", stranger, 0, 0755, runner_named, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        file_status folder = status_of(c.folder_owner, c.folder_mode);
        // `status_of` describes a regular file, so both flags have to change for this to be a
        // folder.
        folder.regular = false;
        folder.directory = true;
        EXPECT_EQ(marlet::io::trust::may_follow(c.link_owner, folder, c.acl, runner), c.followed);
    }
}

TEST(Trust, WhichNeighboursMarletCheckReads) {
    constexpr std::uint64_t mib = std::uint64_t{1} << 20;
    const auto sized = [](std::uint32_t who, std::uint64_t size) {
        file_status s = status_of(who, 0644);
        s.size = size;
        return s;
    };
    // Owned by the runner and empty, so neither owner nor size can be what refuses it.
    file_status fifo = sized(runner, 0);
    fifo.regular = false;
    fifo.fifo = true;
    const struct {
        const char* what;
        file_status file;
        // The rows fit a limit of the checked size plus 64 MiB or twice the checked size,
        // whichever is larger. For 10 bytes that is 64 MiB + 10; for 100 MiB it is 200 MiB, as the
        // sum would give only 164. Each limit is tested at its last accepted byte and one past it.
        std::uint64_t checked_size;
        bool read;
    } cases[] = {
        {"the runner's", sized(runner, 10), 10, true},
        {"root's", sized(0, 10), 10, true},
        {"the checked file's owner's", sized(owner, 10), 10, true},
        {"a stranger's", sized(stranger, 10), 10, false},
        {"not regular", fifo, 10, false},
        {"64 MiB more than a small file", sized(runner, 64 * mib + 10), 10, true},
        {"past 64 MiB more", sized(runner, 64 * mib + 11), 10, false},
        {"twice a large file", sized(runner, 200 * mib), 100 * mib, true},
        {"past twice a large file", sized(runner, 200 * mib + 1), 100 * mib, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The checked file belongs to `owner`, which is what makes the row of the checked file's
        // owner differ from the stranger's.
        EXPECT_EQ(
            marlet::io::trust::may_be_a_neighbour(c.file, sized(owner, c.checked_size), runner),
            c.read);
    }
}

}  // namespace
