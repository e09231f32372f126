// The run in-process on the fake file system: what each file operation's failure, or a short
// count, leaves on disk and prints.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "driver/run.h"
#include "driver/unfinished.h"
#include "support/fake_files.h"
#include "support/in_process.h"
#include "support/run_fixture.h"

namespace {

using test_support::fake_files;

class Steps : public testing::Test {
protected:
    using outcome = test_support::outcome;

    outcome run(const std::vector<std::string>& arguments) {
        return test_support::run_in_process(files, arguments);
    }

    fake_files files;
    const std::string original = vrk::build_string(test_support::small_file());
    const std::string edited = [] {
        vrk::file f = test_support::small_file();
        f.structures[0].members[0].linked = 1;
        return vrk::build_string(f);
    }();
    const std::string reported =
        test_support::banner + test_support::report("base.vrk", 3, 7) + ". Done.\n";
    // The fake's files are made at the time 0.
    const std::string older_backup_replaced =
        "The backup base.bak, of base.vrk as it was on 1970-01-01 00:00:00 UTC, now holds "
        "base.vrk as it was before this run.\n";
};

// A file replaced while the run waits is started over on, a few times; then the run gives up.
TEST_F(Steps, AFileReplacedAtEveryWaitIsLeftAloneAfterAFewStarts) {
    files.put("base.vrk", original);
    files.put("edits", "/x+Point\n/l+x\n");
    // Each start locks the file, then the folder: the file is replaced as the run locks it.
    int locks = 0;
    int replaced = 0;
    files.before = [&](const std::string& operation, int) {
        if (operation != "lock" || locks++ % 2 != 0) return;
        files.put("new.vrk", original);
        files.move("new.vrk", "base.vrk");
        ++replaced;
    };
    const outcome result = run({"base", "edits"});
    EXPECT_EQ(result.output, test_support::banner +
                                 "base.vrk was replaced each time marlet waited for it; it was "
                                 "left unchanged. Run again once nothing else is writing it.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(replaced, 4);
    EXPECT_EQ(files.names(), (std::vector<std::string>{"base.vrk", "edits"}));
    EXPECT_EQ(files.open_handles(), 0u);

    // Replaced once: the run edits the file that took the name.
    replaced = 0;
    files.before = [&](const std::string& operation, int) {
        if (operation != "lock" || replaced++ > 0) return;
        files.put("new.vrk", original);
        files.move("new.vrk", "base.vrk");
    };
    EXPECT_EQ(run({"base", "edits"}).output, reported);
    EXPECT_EQ(files.get("base.vrk"), edited);
    EXPECT_EQ(files.get("base.bak"), original);
}

// A scratch name that another file took already is tried again under another.
TEST_F(Steps, AScratchNameTakenAlreadyIsTriedAgain) {
    files.allow_unnamed_files(true);
    files.put("base.vrk", original);
    files.put("edits", "/x+Point\n/l+x\n");
    files.plan("link", fake_files::fault::fail, 1, "", EEXIST);
    EXPECT_EQ(run({"base", "edits"}).output, reported);
    EXPECT_EQ(files.get("base.bak"), original);
    EXPECT_EQ(files.get("base.vrk"), edited);

    // Without unnamed files, the copy is created under a scratch name: one taken is tried again.
    files.allow_unnamed_files(false);
    files.clear_plans();
    files.put("base.vrk", original);
    files.plan("open", fake_files::fault::fail, 1, ".marlet-", EEXIST);
    EXPECT_EQ(run({"base", "edits"}).output, reported);
    EXPECT_EQ(files.get("base.bak"), original);
}

// A record larger than any record of the file's write-back can be is never read, whatever it
// holds: here one with a range for every other byte, which would say the file is intact.
TEST_F(Steps, ARecordLargerThanAnyWriteBacksIsNeverRead) {
    files.put("base.vrk", original);
    files.put("base.bak", original);
    files.put("edits", "/x+Point\n/l+x\n");
    std::vector<marlet::byte_range> ranges;
    for (std::uint64_t at = 0; at + 1 < original.size(); at += 2)
        ranges.push_back({at, 1});
    const auto image =
        std::span{reinterpret_cast<const std::uint8_t*>(original.data()), original.size()};
    const auto status = files.file_status_of("base.vrk");
    const std::string record =
        marlet::encode_intent(image, ranges, {status.device, status.inode, "base.vrk", {}, 0});
    ASSERT_GT(record.size(), marlet::largest_record(original.size()));
    files.put("base.bak.unfinished", record);
    const outcome result = run({"base", "edits"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("is not a record of a write-back that marlet made"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(std::count(files.trace.begin(), files.trace.end(), "read base.bak.unfinished"), 0);
    EXPECT_EQ(files.get("base.vrk"), original);
}

TEST_F(Steps, ARunLocksBacksUpAndWritesBackOnlyWhatChanged) {
    files.put("base.vrk", original);
    files.put("base.bak", "an older backup");
    files.put("edits", "/x+Point\n/l+x\n");
    files.set_attributes_of("base.vrk", 0640, 1001, 1002, 1234567);
    bool locked_while_written = false;
    files.before = [&](const std::string& operation, int) {
        if (operation == "write") locked_while_written = files.locked("base.vrk");
    };
    const outcome result = run({"base", "edits"});
    EXPECT_EQ(result.output, reported + older_backup_replaced);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(files.get("base.vrk"), edited);
    EXPECT_EQ(files.get("base.bak"), original);
    const auto backup = files.file_status_of("base.bak");
    EXPECT_EQ(backup.mode, 0640u);
    EXPECT_EQ(backup.owner, 1001u);
    EXPECT_EQ(backup.group, 1002u);
    EXPECT_EQ(backup.modified_seconds, 1234567);
    EXPECT_TRUE(locked_while_written);
    EXPECT_EQ(files.names(), (std::vector<std::string>{"base.bak", "base.vrk", "edits"}));
    EXPECT_EQ(files.open_handles(), 0u);
    // One page changed: one write of it into the file, after the record's.
    EXPECT_EQ(std::count(files.trace.begin(), files.trace.end(), "write base.vrk"), 1);

    // Nothing to change: the backup is made, nothing is written.
    files.trace.clear();
    EXPECT_EQ(run({"base", "edits"}).status, 0);
    EXPECT_EQ(files.get("base.bak"), edited);
    EXPECT_EQ(std::count_if(files.trace.begin(), files.trace.end(),
                            [](const std::string& step) { return step.starts_with("write"); }),
              0);
}

// Each failure, then a second run with other edits: the original bytes are always in the file or
// in the backup, no message says the backup holds the original when it does not, and nothing is
// left behind but the record of a write-back that may have begun.
TEST_F(Steps, EachFailingOperationEndsTheRunAndLosesNothing) {
    using fault = fake_files::fault;
    const std::string banner = test_support::banner;
    const std::string no_backup = banner + "Could not create backup file ... aborting.\n";
    const std::string done =
        banner + test_support::report("base.vrk", 3, 7) + ".. Done.\n" + older_backup_replaced;
    const std::string not_written =
        done +
        "Could not write base.vrk: Input/output error; the backup file base.bak holds the "
        "original.\n";
    enum class file_is { original, edited, torn };
    const struct {
        std::string operation;
        fault kind;
        int nth;
        std::string on;
        std::string output;
        int status;
        file_is file;
        bool backup_replaced;  // else it holds the older backup
        bool record_left;
    } cases[] = {
        {"open", fault::fail, 1, "edits", banner + "\nUnable to open  file edits\n", 2,
         file_is::original, false, false},
        {"read", fault::fail, 1, "edits", banner + "private file edits read error\n", 2,
         file_is::original, false, false},
        {"open", fault::fail, 1, "base.vrk", banner + "\nUnable to open  file base.vrk\n", 2,
         file_is::original, false, false},
        {"status", fault::fail, 1, "base.vrk", no_backup, 1, file_is::original, false, false},
        {"lock", fault::fail, 1, "",
         banner + "Could not lock base.vrk against other runs: Input/output error; it was left "
                  "unchanged.\n",
         1, file_is::original, false, false},
        // Scratch files are named .marlet-*.tmp: the backup's first, then the record's.
        {"open", fault::fail, 1, ".marlet-", no_backup, 1, file_is::original, false, false},
        {"give_access", fault::fail, 1, "", no_backup, 1, file_is::original, false, false},
        {"copy", fault::fail, 1, "", no_backup, 1, file_is::original, false, false},
        {"copy", fault::short_count, 1, "", no_backup, 1, file_is::original, false, false},
        {"set_attributes", fault::fail, 1, "", no_backup, 1, file_is::original, false, false},
        {"sync", fault::fail, 1, ".tmp", no_backup, 1, file_is::original, false, false},
        {"close", fault::fail, 1, ".tmp", no_backup, 1, file_is::original, false, false},
        {"rename", fault::fail, 1, "", no_backup, 1, file_is::original, false, false},
        // The new backup is in place but perhaps not yet on disk: nothing may be written.
        {"sync_folder", fault::fail, 1, "",
         banner +
             "Could not put the new backup file base.bak on disk; base.vrk was left unchanged.\n",
         1, file_is::original, true, false},
        {"load", fault::fail, 1, "", banner + "private file base.vrk read error\n", 2,
         file_is::original, false, false},
        {"open", fault::fail, 2, ".marlet-", not_written, 1, file_is::original, true, false},
        {"give_access", fault::fail, 2, "", not_written, 1, file_is::original, true, false},
        {"write", fault::fail, 1, ".marlet-", not_written, 1, file_is::original, true, false},
        {"sync", fault::fail, 2, ".marlet-", not_written, 1, file_is::original, true, false},
        {"rename", fault::fail, 0, "unfinished", not_written, 1, file_is::original, true, false},
        {"sync_folder", fault::fail, 2, "", not_written, 1, file_is::original, true, true},
        {"write", fault::fail, 1, "base.vrk", not_written, 1, file_is::original, true, true},
        {"write", fault::short_count, 1, "base.vrk", not_written, 1, file_is::torn, true, true},
        {"sync", fault::fail, 1, "base.vrk", not_written, 1, file_is::edited, true, true},
        {"remove", fault::fail, 1, "", done, 0, file_is::edited, true, true},
        // The first close of base.vrk is of its name, held to see that it still names the file.
        {"close", fault::fail, 2, "base.vrk", not_written, 1, file_is::edited, true, false},
    };
    // A change far into the file, so that a write cut short leaves it torn.
    vrk::file large = test_support::small_file();
    for (int i = 0; i < 60; ++i)
        large.structures[2].members.push_back({.name = "m" + std::to_string(i)});
    const std::string before = vrk::build_string(large);
    large.structures[0].members[0].linked = 1;
    large.structures[2].members[59].child = 1;
    const std::string after = vrk::build_string(large);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation + " " + c.on + " " + std::to_string(c.nth));
        files = fake_files{};
        files.put("base.vrk", before);
        files.put("base.bak", "an older backup");
        files.put("edits", "/x+Point\n/l+x\n/x+Empty\n/c+m59\n");
        files.plan(c.operation, c.kind, c.nth, c.on);
        outcome result = run({"base", "edits"});
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.status, c.status);
        const std::string now = *files.get("base.vrk");
        switch (c.file) {
            case file_is::original:
                EXPECT_EQ(now, before);
                break;
            case file_is::edited:
                EXPECT_EQ(now, after);
                break;
            case file_is::torn:
                EXPECT_NE(now, before);
                EXPECT_NE(now, after);
                break;
        }
        EXPECT_EQ(files.get("base.bak"), c.backup_replaced ? before : "an older backup");
        EXPECT_EQ(files.exists("base.bak.unfinished"), c.record_left);
        for (const std::string& name : files.names())
            EXPECT_FALSE(name.ends_with(".tmp")) << name;
        EXPECT_EQ(files.open_handles(), 0u);

        // The next run, with other edits and nothing failing.
        files.clear_plans();
        files.put("edits", "/x+Size\n/c+width\n");
        result = run({"base", "edits"});
        if (c.file == file_is::torn) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.output,
                      banner +
                          "An earlier run of marlet stopped while writing base.vrk back, so "
                          "it may be half written; it was left unchanged. Its original is in "
                          "base.bak: copy that over base.vrk, or remove base.bak.unfinished "
                          "to keep the file as it is, then run again.\n");
            EXPECT_EQ(files.get("base.bak"), before);
        } else {
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_EQ(files.get("base.bak"), now);
            EXPECT_FALSE(files.exists("base.bak.unfinished"));
        }
    }
}

// Where a file system has no unnamed files, a run stopped between naming a scratch file and
// renaming it leaves it behind; the next run in the folder removes those that are provably its
// own: marlet's name pattern, a regular file, the running user's.
TEST_F(Steps, LeftoverScratchFilesOfMarletsOwnAreRemoved) {
    files.put("base.vrk", original);
    files.put("edits", "/x+Point\n/l+x\n");
    files.put(".marlet-0123456789.tmp", "a leftover copy");
    files.put(".marlet-abcdef0123.tmp", "another user's");
    files.set_attributes_of(".marlet-abcdef0123.tmp", 0600, 4999, 4999, 0);
    files.put(".marlet-notes.tmp", "the user's own file");
    files.put_link("base.vrk", ".marlet-9876543210.tmp");
    EXPECT_EQ(run({"base", "edits"}).output, reported);
    EXPECT_FALSE(files.exists(".marlet-0123456789.tmp"));
    EXPECT_TRUE(files.exists(".marlet-abcdef0123.tmp"));
    EXPECT_TRUE(files.exists(".marlet-notes.tmp"));
    EXPECT_TRUE(files.is_link(".marlet-9876543210.tmp"));
}

}  // namespace
