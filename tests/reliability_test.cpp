// marlet under failing memory, crashes, hostile files, and the identity of the file it rewrites.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/run_fixture.h"

namespace {

using namespace test_support;

// A file larger than a stream buffer, so that a write-back cut short leaves it half written.
vrk::file large_file() {
    vrk::file f = small_file();
    for (int i = 0; i < 80; ++i) {
        f.structures[2].members.push_back({.name = "m" + std::to_string(i)});
    }
    return vrk::noisy(f);
}

constexpr const char* edits = "/x-Point\n/l+x\n/x+Empty\n/tm:m79 Last\n/c+m0\n";

vrk::file large_file_edited() {
    vrk::file f = large_file();
    f.structures[0].flag = 0;
    f.structures[0].members[0].linked = 1;
    f.structures[2].members[79].description = "Last";
    f.structures[2].members[0].child = 1;
    return f;
}

const std::string completed = banner + report("base.vrk", 3, 7) + "... Done.\n";

TEST_F(Run, EveryAllocationFailingInTurnEndsCleanly) {
    const std::string original = vrk::build_string(large_file());
    const std::string edited = vrk::build_string(large_file_edited());
    put("edits", edits);
    int failing_runs = 0;
    for (int n = 1; n < 2000; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n));
        put("base.vrk", original);
        fs::remove(folder / "base.bak");
        fs::remove(folder / "base.bak.unfinished");
        const auto result =
            faulty({{"MARLET_TEST_FAIL_ALLOCATION", std::to_string(n)}}, {"base", "edits"});
        if (result.status == 0) {
            // The n-th allocation is past the last one the run makes.
            EXPECT_EQ(result.output, completed);
            EXPECT_EQ(get("base.vrk"), edited);
            break;
        }
        ++failing_runs;
        EXPECT_EQ(result.status, 1);
        const bool memory_message =
            result.output.ends_with("Memory allocation error\n") ||
            result.output.ends_with("Could not allocate memory for structure members.\n");
        EXPECT_TRUE(memory_message) << result.output;
        EXPECT_EQ(get("base.vrk"), original);
        if (exists("base.bak") && result.output.find(" Done.") != std::string::npos) {
            EXPECT_EQ(get("base.bak"), original);
        }
    }
    EXPECT_GT(failing_runs, 10);
    RecordProperty("failing_allocations", failing_runs);
}

// A crash at each file operation of a run, then a second run with other edits: the original
// bytes are always in the file or in the backup, a torn file is refused, and no message says the
// backup holds the original when it does not.
TEST_F(Run, ACrashAtAnyFileOperationLosesNoOriginalAcrossRuns) {
    const std::string original = vrk::build_string(large_file());
    const std::string edited = vrk::build_string(large_file_edited());
    const std::string refused =
        banner +
        "An earlier run of marlet stopped while writing base.vrk back, so it may be half "
        "written; it was left unchanged. Its original is in base.bak: copy that over base.vrk, or "
        "remove base.bak.unfinished to keep the file as it is, then run again.\n";
    bool torn = false;
    int left_scratch = 0;
    // The first write is the record's; one cut short after it leaves the file half written.
    for (const std::string fault : {"", "write@2:short"}) {
        for (int n = 1; n < 100; ++n) {
            SCOPED_TRACE("crash at file operation " + std::to_string(n) + " " + fault);
            for (const auto& entry : fs::directory_iterator(folder.path()))
                fs::remove(entry.path());
            put("base.vrk", original);
            put("base.bak", "an older backup");
            put("edits", edits);
            const auto first =
                faulty({{"MARLET_TEST_CRASH", std::to_string(n)}, {"MARLET_TEST_FAULT", fault}},
                       {"base", "edits"});
            const std::string file = get("base.vrk");
            const std::string backup = get("base.bak");
            EXPECT_TRUE(file == original || backup == original);
            if (first.status != 99) {
                EXPECT_EQ(first.status, fault.empty() ? 0 : 1);
                EXPECT_TRUE(first.output.starts_with(completed));
                EXPECT_EQ(file, fault.empty() ? edited : file);
                EXPECT_EQ(backup, original);
                EXPECT_GT(n, 15);  // every operation was crashed at once
                break;
            }
            torn = torn || (file != original && file != edited);

            put("edits", "/x+Point\n/c+y\n");
            // The copies are unnamed until they are complete and renamed at once: a crash leaves
            // a named scratch file only in that moment, and the next run removes it.
            int scratch_files = 0;
            for (const auto& entry : fs::directory_iterator(folder.path()))
                scratch_files += entry.path().filename().string().starts_with(".marlet-") ? 1 : 0;
            left_scratch += scratch_files;
            const auto second = marlet({"base", "edits"});
            for (const auto& entry : fs::directory_iterator(folder.path()))
                EXPECT_FALSE(entry.path().filename().string().starts_with(".marlet-"))
                    << entry.path();
            if (file != original && file != edited) {
                EXPECT_EQ(second.output, refused);
                EXPECT_EQ(second.status, 1);
                EXPECT_EQ(get("base.vrk"), file);
                EXPECT_EQ(get("base.bak"), original);
            } else {
                EXPECT_EQ(second.status, 0) << second.output;
                EXPECT_EQ(get("base.bak"), file);
                EXPECT_FALSE(exists("base.bak.unfinished"));
            }
        }
    }
    EXPECT_TRUE(torn) << "no crash left the file half written, so the test proved little";
    // The backup's and the record's moments between their naming and their rename, in both runs.
    EXPECT_LE(left_scratch, 8);
}

TEST_F(Run, AShortReadEditsWhatWasReadAndKeepsTheRest) {
    // Every block lies in the first half; the trailing bytes make up the second.
    vrk::file f = small_file();
    f.trailing = std::string(2000, '\x1a');
    const std::string original = vrk::build_string(f);
    put("base.vrk", original);
    put("edits", "/x-Point\n/l+x\n");
    auto result = marlet_with_fault("load:short", {"base", "edits"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, banner + report("base.vrk", 3, 7) + ". Done.\n");
    f.structures[0].flag = 0;
    f.structures[0].members[0].linked = 1;
    EXPECT_EQ(get("base.vrk"), vrk::build_string(f));

    // A block past the half that was read is refused like a damaged file.
    const std::string small = vrk::build_string(small_file());
    put("base.vrk", small);
    result = marlet_with_fault("load:short", {"base", "edits"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner +
                                 "Structure file base.vrk is damaged: structure 1 of 3 (offset "
                                 "56) runs past the end of the file; it was left unchanged.\n");
    EXPECT_EQ(get("base.vrk"), small);
    EXPECT_EQ(get("base.bak"), original);  // the run did not go on to edit: no new backup
}

// The file cut short by another program while the run copies and reads it: the backup and the
// image are what was there, a lost page of the image is a read error, and nothing is half made.
TEST_F(Run, AFileCutShortDuringTheRunIsNeverHalfBackedUp) {
    const std::string original = vrk::build_string(large_file());
    put("edits", edits);
    const auto no_scratch_file_left = [&] {
        for (const auto& entry : fs::directory_iterator(folder.path()))
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    };

    // Cut just before the copy: the backup comes up short, and its failure is what the run
    // reports, with the old backup kept.
    put("base.vrk", original);
    put("base.bak", "an older backup");
    auto result = faulty({{"MARLET_TEST_CUT", "copy@1:base.vrk"}}, {"base", "edits"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner + "Could not create backup file ... aborting.\n");
    EXPECT_EQ(get("base.bak"), "an older backup");
    no_scratch_file_left();

    // The image's pages lost once the copy is made: the run ends at the read error, and keeps
    // the old backup, as a run that does not go on to edit does.
    put("base.vrk", original);
    result = faulty({{"MARLET_TEST_FAULT", "load:lost"}}, {"base", "edits"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.output, banner + "private file base.vrk read error\n");
    EXPECT_EQ(get("base.bak"), "an older backup");
    EXPECT_EQ(get("base.vrk"), original);
    no_scratch_file_left();

    // The same while an earlier run's record is checked: the file is refused, never taken for
    // intact, and the process does not die of the lost page.
    result = faulty({{"MARLET_TEST_FAULT", "write@2:fail"}}, {"base", "edits"});
    ASSERT_EQ(result.status, 1);
    ASSERT_TRUE(exists("base.bak.unfinished"));
    ASSERT_EQ(get("base.vrk"), original);
    result = faulty({{"MARLET_TEST_FAULT", "load@1:lost"}}, {"base", "edits"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.starts_with(
        banner + "An earlier run of marlet stopped while writing base.vrk back"))
        << result.output;
    EXPECT_EQ(get("base.vrk"), original);
}

// The same for a file large enough for its copy to go on while the run merges: cut before the
// copy starts, or while its first pieces are on their way to the disk (just before the load),
// the backup comes up short, and that is what the run reports.
TEST_F(Run, ALargeFileCutShortWhileItsCopyIsUnderWayIsNeverBackedUp) {
    vrk::file large = large_file();
    large.trailing = std::string(20 << 20, '\x5a');
    const std::string original = vrk::build_string(large);
    put("edits", edits);
    for (const char* cut : {"copy@1:base.vrk", "load@1:base.vrk"}) {
        SCOPED_TRACE(cut);
        put("base.vrk", original);
        put("base.bak", "an older backup");
        const auto result = faulty({{"MARLET_TEST_CUT", cut}}, {"base", "edits"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, banner + "Could not create backup file ... aborting.\n");
        EXPECT_EQ(get("base.bak"), "an older backup");
        EXPECT_EQ(get("base.vrk"), "") << "written by the run";
        for (const auto& entry : fs::directory_iterator(folder.path()))
            EXPECT_FALSE(entry.path().string().ends_with(".tmp")) << entry.path();
    }
}

TEST_F(Run, TheFileKeepsItsInodeLinksPermissionsAndOwner) {
    const std::string original = vrk::build_string(small_file());
    put("base.vrk", original);
    put("edits", "/x-Point\n/l+x\n");
    fs::create_hard_link(folder / "base.vrk", folder / "other-name.vrk");
    fs::permissions(folder / "base.vrk",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    if (::geteuid() == 0) {  // only root can give the file to another owner
        ASSERT_EQ(::chown((folder / "base.vrk").c_str(), 4321, 4322), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat((folder / "base.vrk").c_str(), &before), 0);

    const auto result = marlet({"base", "edits"});
    EXPECT_EQ(result.status, 0);
    struct stat after {};
    ASSERT_EQ(::stat((folder / "base.vrk").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(get("other-name.vrk"), get("base.vrk"));
    EXPECT_NE(get("base.vrk"), original);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "base.bak")));
    EXPECT_EQ(get("base.bak"), original);
}

TEST_F(Run, AStructureFileNamedThroughASymbolicLinkIsEditedThroughIt) {
    const std::string original = vrk::build_string(small_file());
    fs::create_directory(folder / "real");
    put("real/target.vrk", original);
    fs::create_symlink("real/target.vrk", folder / "link.vrk");
    put("edits", "/x-Point\n/l+x\n");
    const auto result = marlet({"link", "edits"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, banner + report("link.vrk", 3, 7) + ". Done.\n");
    EXPECT_TRUE(fs::is_symlink(folder / "link.vrk"));
    EXPECT_NE(get("real/target.vrk"), original);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / "link.bak")));
    EXPECT_EQ(get("link.bak"), original);
}

TEST_F(Run, HostileCountsAreHandledWithoutReadingOutsideTheFile) {
    put("edits",
        "/x-Point\n/l+x\n/x+" + std::string(32, 'N') + "\n/l+" + std::string(32, 'm') + "\n");
    struct hostile {
        const char* what;
        vrk::file file;
        std::string output;  // after the banner
        bool edited;
    };
    vrk::file negative_count = small_file();
    negative_count.structure_count = -2147483647 - 1;
    vrk::file no_nul = small_file();
    no_nul.structures[1].name = std::string(33, 'N');
    no_nul.structures[1].members[0].name = std::string(33, 'm');
    no_nul.structures[0].members[0].name = std::string(33, 'x');
    vrk::file huge_members = small_file();
    huge_members.structures[2].member_count = 2147483647;
    vrk::file negative_members = small_file();
    negative_members.structures[0].member_count = -2147483647 - 1;
    const hostile cases[] = {
        {"a negative structure count visits no block", negative_count,
         report("base.vrk", -2147483647 - 1, 7) + " Done.\n", false},
        {"slots without a NUL match no 32-character name", no_nul,
         report("base.vrk", 3, 7) + " Done.\n", true},
        {"a member count of 2147483647", huge_members,
         "Structure file base.vrk is damaged: structure 3 of 3 (offset 652) runs past the end of "
         "the "
         "file; it was left unchanged.\n",
         false},
        {"the most negative member count", negative_members,
         "Structure file base.vrk is damaged: structure 1 of 3 (offset 56) has a negative member "
         "count, -2147483648; it was left unchanged.\n",
         false},
    };
    for (const hostile& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = vrk::build_string(c.file);
        put("base.vrk", bytes);
        fs::remove(folder / "base.bak");  // the last case's
        const auto result = marlet({"base", "edits"});
        EXPECT_EQ(result.output, banner + c.output);
        EXPECT_EQ(result.status, c.output.ends_with(" Done.\n") ? 0 : 1);
        vrk::file expected = c.file;
        if (c.edited) expected.structures[0].flag = 0;
        EXPECT_EQ(get("base.vrk"), vrk::build_string(expected));
        // A damaged file is not backed up: the last good copy stays.
        if (result.status == 0) {
            EXPECT_EQ(get("base.bak"), bytes);
        }
        put("base.bak", "the last good copy");
    }
}

}  // namespace
