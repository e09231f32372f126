// The walk to the structure file on the in-memory file system: how many links it follows, whose
// links it follows in which folders, and names that change between its open and its look.

#include "io/walk.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "io/replace.h"
#include "support/acl.h"
#include "support/fake_files.h"

namespace {

using namespace marlet;
using test_support::fake_files;

constexpr std::uint32_t runner = 1000;  // the fake's user

// What the path `path` leads to, walked as a run walks it (its folder, then its name) and opened
// for update: its bytes, or the error of the walk or of the open.
struct outcome {
    std::string bytes;
    int error = 0;
    std::optional<io::untrusted_link> refused;
};

outcome open_for_update(fake_files& files, const std::string& path) {
    outcome out;
    const auto folder = io::open_folder_walked(files, io::folder_of(path), out.refused);
    if (!folder) {
        out.error = folder.error().code;
        EXPECT_EQ(files.open_handles(), 0u);
        return out;
    }
    auto found = io::open_walked(files, *folder, io::folder_of(path), io::name_in_folder(path),
                                 io::open_mode::update, out.refused);
    if (!found) {
        out.error = found.error().code;
    } else {
        if (found->file) {
            std::vector<std::uint8_t> bytes(64);
            const auto got = files.read(*found->file, 0, bytes);
            out.bytes.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(*got));
            EXPECT_TRUE(files.close(*found->file));
        } else {
            out.error = found->file.error().code;
        }
        if (found->opened) {
            EXPECT_TRUE(files.close(found->folder));
        }
    }
    EXPECT_TRUE(files.close(*folder));
    EXPECT_EQ(files.open_handles(), 0u);
    return out;
}

// The kernel follows at most 40 links in a path; so does the walk, on the way to the folder and
// from there to the file, and a loop of links ends there.
TEST(Walk, FollowsAtMostFortyLinks) {
    const struct {
        const char* what;
        int folder_links;  // links on the way to the folder "real": f0 -> f1 -> ... -> real
        int name_links;    // links in "real" to the file: n0 -> n1 -> ... -> base.vrk
        bool opened;
    } cases[] = {
        {"forty links to the file", 0, 40, true},
        {"forty-one links to the file", 0, 41, false},
        {"forty links to its folder", 40, 0, true},
        {"forty-one links to its folder", 41, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_files files;
        files.put_folder("real");
        files.put("real/base.vrk", "the file");
        for (int i = 0; i < c.folder_links; ++i) {
            files.put_link(i + 1 == c.folder_links ? "real" : "f" + std::to_string(i + 1),
                           "f" + std::to_string(i));
        }
        for (int i = 0; i < c.name_links; ++i) {
            files.put_link(i + 1 == c.name_links ? "base.vrk" : "n" + std::to_string(i + 1),
                           "real/n" + std::to_string(i));
        }
        const outcome out =
            open_for_update(files, std::string{c.folder_links > 0 ? "f0/" : "real/"} +
                                       (c.name_links > 0 ? "n0" : "base.vrk"));
        EXPECT_EQ(out.error, c.opened ? 0 : ELOOP);
        EXPECT_EQ(out.bytes, c.opened ? "the file" : "");
    }

    // A loop: a -> b -> a, as the name and as a folder on the way.
    fake_files files;
    files.put_link("b", "a");
    files.put_link("a", "b");
    EXPECT_EQ(open_for_update(files, "a").error, ELOOP);
    EXPECT_EQ(open_for_update(files, "a/base.vrk").error, ELOOP);
}

// In a folder that anyone but the runner and root may write, by its owner, its group's or
// others' bits, or an ACL entry, a link is followed only when it belongs to the runner or to
// root: the folder owner's too is refused. Elsewhere every link is followed.
TEST(Walk, FollowsOthersLinksOnlyWhereNoOtherMayWrite) {
    using namespace test_support::acl;
    constexpr std::uint16_t rwx = 7, rx = 5;
    const struct {
        const char* what;
        std::uint32_t owner;
        std::uint32_t mode;
        std::string acl;
        bool others_may_write;
    } folders[] = {
        {"the runner's, which only he may write", runner, 0755, "", false},
        {"root's, which only root may write", 0, 0755, "", false},
        {"another's, which he may write", 2000, 0755, "", true},
        {"another's, which no one may write", 2000, 0555, "", false},
        {"one its group may write", 0, 0775, "", true},
        {"one all may write", 0, 0757, "", true},
        {"a sticky one all may write", 0, 01777, "", true},
        {"one an ACL lets another user write", 0, 0755,
         encoded({{user_object, rwx, 0},
                  {named_user, rwx, 2001},
                  {group_object, rx, 0},
                  {mask, rwx, 0},
                  {other, rx, 0}}),
         true},
        {"one an ACL lets a group write", 0, 0755,
         encoded({{user_object, rwx, 0},
                  {group_object, rx, 0},
                  {named_group, rwx, 3000},
                  {mask, rwx, 0},
                  {other, rx, 0}}),
         true},
        {"one whose ACL's mask keeps a named user from writing", 0, 0755,
         encoded({{user_object, rwx, 0},
                  {named_user, rwx, 2001},
                  {group_object, rx, 0},
                  {mask, rx, 0},
                  {other, rx, 0}}),
         false},
        {"one an ACL lets the runner write", 0, 0755,
         encoded({{user_object, rwx, 0},
                  {named_user, rwx, runner},
                  {group_object, rx, 0},
                  {mask, rwx, 0},
                  {other, rx, 0}}),
         false},
    };
    for (const auto& f : folders) {
        for (const std::uint32_t link_owner : {runner, 0u, f.owner, 4999u}) {
            SCOPED_TRACE(std::string{f.what} + ", a link of " + std::to_string(link_owner));
            fake_files files;
            files.put_folder("real");
            files.put("real/base.vrk", "the file");
            files.put_folder("shared");
            files.set_folder_or_link("shared", f.owner, f.mode, f.acl);
            files.put_link("../real/base.vrk", "shared/x.vrk");
            files.set_folder_or_link("shared/x.vrk", link_owner, 0777);
            // The same link as a folder on the way.
            files.put_link("../real", "shared/d");
            files.set_folder_or_link("shared/d", link_owner, 0777);
            const bool followed = link_owner == runner || link_owner == 0 || !f.others_may_write;
            for (const char* path : {"shared/x.vrk", "shared/d/base.vrk"}) {
                SCOPED_TRACE(path);
                const outcome out = open_for_update(files, path);
                EXPECT_EQ(out.bytes, followed ? "the file" : "");
                EXPECT_EQ(out.error, followed ? 0 : EPERM);
                EXPECT_EQ(out.refused.has_value(), !followed);
                if (out.refused) {
                    EXPECT_EQ(out.refused->link, std::string_view{path} == "shared/x.vrk"
                                                     ? "shared/x.vrk"
                                                     : "shared/d");
                    EXPECT_EQ(out.refused->owner, link_owner);
                }
            }
        }
    }
}

// What the walk opened is what it judges: a name that was a link when opened (ELOOP) and no link
// when held is opened again; one that becomes a link after the open is never followed.
TEST(Walk, ANameThatChangesBetweenTheOpenAndTheLookIsOpenedAgain) {
    fake_files files;
    files.put_folder("shared");
    files.set_folder_or_link("shared", 0, 01777);
    files.put("private", "another's private file");
    files.put_link("../private", "shared/x.vrk");
    files.set_folder_or_link("shared/x.vrk", 4999, 0777);
    int opens = 0;
    files.before = [&](const std::string& operation, int) {
        // The first open fails on the link; before the link is held, a file takes its name.
        if (operation == "open" && ++opens == 2) files.put("shared/x.vrk", "a file of its own");
    };
    const outcome out = open_for_update(files, "shared/x.vrk");
    EXPECT_EQ(out.error, 0);
    EXPECT_EQ(out.bytes, "a file of its own");
    EXPECT_EQ(*files.get("private"), "another's private file");
    for (const std::string& step : files.trace)
        EXPECT_EQ(step.find("private"), std::string::npos) << step;

    // The file first, then another's link in its place: the file opened is what is used.
    files.before = nullptr;
    files.put_link("../private", "shared/y.vrk");
    files.set_folder_or_link("shared/y.vrk", 4999, 0777);
    files.put("shared/z.vrk", "the file");
    files.before = [&](const std::string& operation, int) {
        if (operation == "read") files.move("shared/y.vrk", "shared/z.vrk");
    };
    const outcome swapped = open_for_update(files, "shared/z.vrk");
    EXPECT_EQ(swapped.error, 0);
    EXPECT_EQ(swapped.bytes, "the file");

    // A folder on the way: a link when opened as a folder, a folder when held.
    files.before = nullptr;
    files.put_folder("elsewhere");
    files.put("elsewhere/base.vrk", "another's private file");
    files.put_link("../elsewhere", "shared/d");
    files.set_folder_or_link("shared/d", 4999, 0777);
    files.before = [&](const std::string& operation, int) {
        if (operation != "open" || !files.trace.back().ends_with("shared/d")) return;
        files.put_folder("shared/d");
        files.put("shared/d/base.vrk", "a file of its own");
    };
    const outcome walked_again = open_for_update(files, "shared/d/base.vrk");
    EXPECT_EQ(walked_again.error, 0);
    EXPECT_EQ(walked_again.bytes, "a file of its own");
}

}  // namespace
