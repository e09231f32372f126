// marlet in folders that others can write, and on machines that fail: links planted at the backup
// name, files swapped during a run, two runs at once, a full disk, endless input, lost output.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "support/run_fixture.h"

namespace {

using namespace test_support;

const std::string edits = "/x-Point\n/l+x\n";

class Safety : public Run {
protected:
    Safety() {
        put("edits", edits);
        fresh_structure_file();
    }

    // The original, with a mode, an owner where root may give one, and a modification time.
    void fresh_structure_file() {
        put("base.vrk", original);
        ::chmod((folder / "base.vrk").c_str(), 0640);
        if (::geteuid() == 0) {
            EXPECT_EQ(::chown((folder / "base.vrk").c_str(), 4321, 4322), 0);
        }
        const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 123456789}};
        EXPECT_EQ(::utimensat(AT_FDCWD, (folder / "base.vrk").c_str(), times, 0), 0);
    }

    std::string edited_bytes() const {
        vrk::file f = small_file();
        f.structures[0].flag = 0;
        f.structures[0].members[0].linked = 1;
        return vrk::build_string(f);
    }

    std::vector<std::string> names() {
        std::vector<std::string> all;
        for (const auto& entry : fs::directory_iterator(folder.path()))
            all.push_back(entry.path().filename().string());
        std::sort(all.begin(), all.end());
        return all;
    }

    // The backup is a regular file of its own with the original's bytes and attributes.
    void expect_backup_like_the_original() {
        struct stat file {};
        struct stat backup {};
        ASSERT_EQ(::lstat((folder / "base.vrk").c_str(), &file), 0);
        ASSERT_EQ(::lstat((folder / "base.bak").c_str(), &backup), 0);
        EXPECT_TRUE(S_ISREG(backup.st_mode));
        EXPECT_EQ(backup.st_nlink, 1u);
        EXPECT_NE(backup.st_ino, file.st_ino);
        EXPECT_EQ(backup.st_mode, file.st_mode);
        EXPECT_EQ(backup.st_uid, file.st_uid);
        EXPECT_EQ(backup.st_gid, file.st_gid);
        EXPECT_EQ(backup.st_mtim.tv_sec, 1000000000);
        EXPECT_EQ(backup.st_mtim.tv_nsec, 123456789);
        EXPECT_EQ(get("base.bak"), original);
    }

    const std::string done = banner + report("base.vrk", 3, 7) + ". Done.\n";
    const std::string no_backup = banner + "Could not create backup file ... aborting.\n";
    // After the report, where the backup replaced is of another state of fresh_structure_file's.
    const std::string fresh_backup_replaced =
        "The backup base.bak, of base.vrk as it was on 2001-09-09 01:46:40 UTC, now holds "
        "base.vrk as it was before this run.\n";
};

// The setuid, setgid and sticky bits travel with the rest of the mode.
TEST_F(Safety, TheBackupKeepsEveryBitOfTheMode) {
    for (const mode_t mode : {04755, 02750, 01777}) {
        SCOPED_TRACE(mode);
        fresh_structure_file();
        ASSERT_EQ(::chmod((folder / "base.vrk").c_str(), mode), 0);
        const auto result = marlet({"base", "edits"});
        EXPECT_EQ(result.output, done);
        expect_backup_like_the_original();
        struct stat backup {};
        ASSERT_EQ(::stat((folder / "base.bak").c_str(), &backup), 0);
        EXPECT_EQ(backup.st_mode & 07777, mode);
    }
}

// The edit file on disk ends at its first NUL: nothing behind it is read.
// Text after a NUL (a file continued in UTF-16 by PowerShell's >>) ends the run before anything
// changes; NULs and a Ctrl-Z alone after it end the text there.
TEST_F(Safety, TextAfterANulInTheEditFileEndsTheRun) {
    put("edits", std::string{"/x-Point\n/l+x\n\0/c+y\n/l+y\n", 25});
    const auto result = marlet({"base", "edits"});
    EXPECT_EQ(
        result.output,
        banner +
            "Line 2 of edits is followed by a NUL and more text; marlet reads no further than "
            "the NUL, so save the whole file again in one encoding (Windows PowerShell's >> "
            "adds UTF-16), then run again.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(get("base.vrk"), original);
    EXPECT_FALSE(exists("base.bak"));

    put("edits", std::string{"/x-Point\n/l+x\n\0\0\0\x1a", 18});
    EXPECT_EQ(marlet({"base", "edits"}).output, done);
    EXPECT_EQ(get("base.vrk"), edited_bytes());
}

TEST_F(Safety, ABackupNameThatIsALinkIsReplacedNeverWrittenThrough) {
    fs::create_directory(folder / "elsewhere");
    const struct {
        const char* what;
        std::function<void()> plant;
        std::string untouched;  // a file that must keep "precious" as its bytes
    } cases[] = {
        {"a symbolic link to a file outside",
         [&] {
             put("elsewhere/precious", "precious");
             fs::create_symlink("elsewhere/precious", folder / "base.bak");
         },
         "elsewhere/precious"},
        {"a dangling symbolic link",
         [&] { fs::create_symlink("elsewhere/created-through-the-link", folder / "base.bak"); },
         ""},
        {"a hard link to an unrelated file",
         [&] {
             put("elsewhere/precious", "precious");
             fs::create_hard_link(folder / "elsewhere/precious", folder / "base.bak");
         },
         "elsewhere/precious"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder / "base.bak");
        fs::remove(folder / "elsewhere/precious");
        fresh_structure_file();
        c.plant();
        const auto result = marlet({"base", "edits"});
        EXPECT_EQ(result.output, done);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(get("base.vrk"), edited_bytes());
        if (!c.untouched.empty()) {
            EXPECT_EQ(get(c.untouched), "precious");
        }
        EXPECT_FALSE(exists("elsewhere/created-through-the-link"));
        expect_backup_like_the_original();
        EXPECT_EQ(names(),
                  (std::vector<std::string>{"base.bak", "base.vrk", "edits", "elsewhere"}));
    }
}

TEST_F(Safety, ABackupNameThatIsTheEditFileOrAFolderIsRefused) {
    put("base.bak", edits);
    auto result = marlet({"base", "base.bak"});
    EXPECT_EQ(result.output, no_backup);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(get("base.bak"), edits);
    EXPECT_EQ(get("base.vrk"), original);

    fs::remove(folder / "base.bak");
    fs::create_symlink("edits", folder / "base.bak");
    result = marlet({"base", "edits"});
    EXPECT_EQ(result.output, no_backup);
    EXPECT_TRUE(fs::is_symlink(folder / "base.bak"));

    fs::remove(folder / "base.bak");
    fs::create_directory(folder / "base.bak");
    result = marlet({"base", "edits"});
    EXPECT_EQ(result.output, no_backup);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(fs::is_empty(folder / "base.bak"));
    EXPECT_EQ(get("base.vrk"), original);
}

// Another file put in place of the structure file's name just before each file operation of a
// run: the run edits the file it opened, or the one it then opens, never a mix, and never the
// other one once it has opened its own.
TEST_F(Safety, AFileSwappedInDuringTheRunIsNeverWrittenByMistake) {
    vrk::file other_file = small_file();
    other_file.typedef_count = 99;
    const std::string other = vrk::build_string(other_file);
    vrk::file other_edited_file = other_file;
    other_edited_file.structures[0].flag = 0;
    other_edited_file.structures[0].members[0].linked = 1;
    const std::string other_edited = vrk::build_string(other_edited_file);
    const std::string trace = (folder / "trace").string();
    faulty({{"MARLET_TEST_TRACE", trace}}, {"base", "edits"});
    const std::size_t operations = [&] {
        std::ifstream in(trace);
        std::size_t count = 0;
        for (std::string line; std::getline(in, line);)
            ++count;
        return count;
    }();
    ASSERT_GT(operations, 15u);
    for (const bool as_link : {false, true}) {
        for (std::size_t n = 1; n <= operations; ++n) {
            SCOPED_TRACE((as_link ? "a link, before operation " : "a file, before operation ") +
                         std::to_string(n));
            for (const auto& entry : fs::directory_iterator(folder.path()))
                fs::remove_all(entry.path());
            put("edits", edits);
            put("base.vrk", original);
            fs::create_hard_link(folder / "base.vrk", folder / "mine");  // keeps the first file
            put("theirs", other);
            if (as_link) {
                fs::create_symlink("theirs", folder / "swap");
            } else {
                fs::create_hard_link(folder / "theirs", folder / "swap");
            }
            const auto result = faulty(
                {{"MARLET_TEST_RENAME", std::to_string(n) + ":swap:base.vrk"}}, {"base", "edits"});
            const std::string mine = get("mine");
            const std::string theirs = get("theirs");
            if (result.status == 0) {
                const bool edited_mine = mine == edited_bytes() && theirs == other;
                const bool edited_theirs = theirs == other_edited && mine == original;
                EXPECT_TRUE(edited_mine || edited_theirs);
                EXPECT_EQ(get("base.bak"), edited_mine ? original : other);
            } else {
                EXPECT_EQ(mine, original);
                EXPECT_EQ(theirs, other);
            }
        }
    }
}

// Any program can hold a lock on the file; the run says so, without blaming marlet, and goes on
// once the lock is let go of.
TEST_F(Safety, ALockHeldByAnotherProgramIsWaitedFor) {
    const auto result =
        run_program("/bin/sh",
                    {"-c", std::string{"flock -s base.vrk -c 'touch held && sleep 1' & "
                                       "while [ ! -e held ]; do sleep 0.01; done; exec "} +
                               MARLET_BINARY + " base edits"},
                    folder.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              banner + "Waiting for another program to let go of its lock on base.vrk.\n" +
                  done.substr(banner.size()));
    EXPECT_EQ(get("base.vrk"), edited_bytes());
}

// What the run saw before it waited for the lock is looked at again once the lock is its own:
// a file written to, made private, replaced by a rename or removed meanwhile is backed up and
// edited as it is then, or found missing.
TEST_F(Safety, AFileChangedWhileTheRunWaitsIsTakenAsItIsOnceTheLockIsHad) {
    vrk::file larger = small_file();
    for (int i = 0; i < 200; ++i)
        larger.structures[2].members.push_back({.name = "m" + std::to_string(i)});
    const std::string grown = vrk::build_string(larger);
    larger.structures[0].flag = 0;
    larger.structures[0].members[0].linked = 1;
    const std::string grown_edited = vrk::build_string(larger);
    put("grown", grown);
    const std::string waited = "Waiting for another program to let go of its lock on base.vrk.\n";
    const struct {
        const char* what;
        const char* change;  // a shell command run while the run waits
        std::string output;
        std::string file;    // base.vrk afterwards; the backup is then `backup`
        std::string backup;  // empty: none made
        mode_t mode;
        std::string old;  // the file that had the name when the run began
    } cases[] = {
        {"written to", "cat grown > base.vrk", banner + waited + done.substr(banner.size()),
         grown_edited, grown, 0640, grown_edited},
        {"made private", "chmod 0600 base.vrk", banner + waited + done.substr(banner.size()),
         edited_bytes(), original, 0600, edited_bytes()},
        {"replaced by a rename", "cp grown new.vrk && chmod 0604 new.vrk && mv new.vrk base.vrk",
         banner + waited + done.substr(banner.size()), grown_edited, grown, 0604, original},
        {"removed", "rm base.vrk",
         banner + waited + "Could not create backup file ... aborting.\nbase.vrk does not exist.\n",
         "", "", 0, original},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_structure_file();
        fs::remove(folder / "base.bak");
        fs::remove(folder / "old");
        fs::create_hard_link(folder / "base.vrk", folder / "old");
        // The holder keeps its lock on the file as it was until the change is made.
        const std::string script =
            "rm -f held go out; flock -x base.vrk -c 'touch held; until [ -e go ]; do sleep "
            "0.01; done' & while [ ! -e held ]; do sleep 0.01; done; " +
            std::string{MARLET_BINARY} +
            " base edits > out & until grep -q Waiting out 2>/dev/null; do sleep 0.01; done; " +
            c.change + "; touch go; wait $!";
        const auto result = run_program("/bin/sh", {"-c", script}, folder.path());
        EXPECT_EQ(result.status, c.backup.empty() ? 1 : 0) << result.errors;
        EXPECT_EQ(get("out"), c.output);
        if (c.file.empty()) {
            EXPECT_FALSE(exists("base.vrk"));
        } else {
            EXPECT_EQ(get("base.vrk"), c.file);
        }
        if (c.backup.empty()) {
            EXPECT_FALSE(exists("base.bak"));
        } else {
            EXPECT_EQ(get("base.bak"), c.backup);
            struct stat backup {};
            ASSERT_EQ(::stat((folder / "base.bak").c_str(), &backup), 0);
            EXPECT_EQ(backup.st_mode & 07777, c.mode);
        }
        // A file replaced or removed is never edited once it has lost its name.
        EXPECT_EQ(get("old"), c.old);
    }
}

// The companions read under a shared lock: they wait, saying so, while a run holds the file,
// and never list a file half written back.
TEST_F(Safety, CompanionsNeverReadAFileHalfWrittenBack) {
    const auto waited =
        run_program("/bin/sh",
                    {"-c", std::string{"flock -x base.vrk -c 'touch held && sleep 1' & "
                                       "while [ ! -e held ]; do sleep 0.01; done; exec "} +
                               MARLET_LIST_BINARY + " base"},
                    folder.path());
    EXPECT_EQ(waited.status, 0);
    EXPECT_EQ(waited.errors,
              "marlet-list: waiting for base.vrk, which another program holds locked\n");
    EXPECT_TRUE(waited.output.starts_with("base.vrk: 3 structures")) << waited.output;

    // A run that flips the linked flag of one member in every second page, each written back by
    // a write of its own, paused between two of those writes while the file is listed.
    vrk::file wide = small_file();
    for (int i = 0; i < 600; ++i)
        wide.structures[2].members.push_back({.name = "m" + std::to_string(i)});
    put("base.vrk", vrk::build_string(wide));
    std::string on = "/x+Empty\n";
    std::size_t flipped = 0;
    for (int i = 0; i < 600; i += 62, ++flipped)  // 62 members: two pages
        on += "/l+m" + std::to_string(i) + "\n";
    put("on.edits", on);
    fs::remove(folder / "held");
    run_result run;
    std::thread writer{[&] {
        // The first write is the record's, the second the first page's.
        run = run_program(MARLET_FAULTY_BINARY, {"base", "on.edits"}, folder.path(),
                          {{"MARLET_TEST_PAUSE", "write@3:700"}});
    }};
    while (!exists("paused"))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto listed = run_program(MARLET_LIST_BINARY, {"--json", "base"}, folder.path());
    writer.join();
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.errors,
              "marlet-list: waiting for base.vrk, which another program holds locked\n");
    std::size_t linked = 0;
    for (std::size_t at = listed.output.find("\"linked\": 1"); at != std::string::npos;
         at = listed.output.find("\"linked\": 1", at + 1))
        ++linked;
    EXPECT_EQ(linked, flipped) << "a listing of a file half written back";

    // A record beside the backup is warned of.
    put("base.bak.unfinished", "a record");
    const auto warned = run_program(MARLET_LIST_BINARY, {"base"}, folder.path());
    EXPECT_EQ(warned.status, 0);
    EXPECT_EQ(warned.errors,
              "marlet-list: warning: an earlier run of marlet stopped while writing base.vrk back, "
              "so it may be half written; base.bak.unfinished is its record\n");
}

TEST_F(Safety, TwoRunsAtOnceKeepBothRunsEdits) {
    put("other-edits", "/x+Size\n/c+width\n");
    vrk::file both = small_file();
    both.structures[0].flag = 0;
    both.structures[0].members[0].linked = 1;
    both.structures[1].members[0].child = 1;
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        put("base.vrk", original);
        run_result first;
        run_result second;
        std::thread one{[&] {
            first = run_program(MARLET_BINARY, {"base", "edits"}, folder.path());
        }};
        std::thread two{[&] {
            second = run_program(MARLET_BINARY, {"base.vrk", "other-edits"}, folder.path());
        }};
        one.join();
        two.join();
        EXPECT_EQ(first.status, 0) << first.output;
        EXPECT_EQ(second.status, 0) << second.output;
        EXPECT_EQ(get("base.vrk"), vrk::build_string(both));
        for (const run_result* r : {&first, &second}) {
            const std::string waited =
                "Waiting for another program to let go of its lock on base.vrk.\n";
            const std::size_t at = r->output.find(waited);
            if (at != std::string::npos) {
                EXPECT_EQ(at, banner.size());
            }
        }
    }
}

// A file size limit stands for a disk that fills up halfway through the copy.
TEST_F(Safety, ADiskFullDuringTheBackupKeepsTheOldBackup) {
    vrk::file large = small_file();
    for (int i = 0; i < 80; ++i)
        large.structures[2].members.push_back({.name = "m" + std::to_string(i)});
    const std::string bytes = vrk::build_string(large);
    put("base.vrk", bytes);
    put("base.bak", "the older backup");
    const auto result = run_program(
        "/bin/sh", {"-c", std::string{"ulimit -f 8 && exec "} + MARLET_BINARY + " base edits"},
        folder.path());
    EXPECT_EQ(result.output, no_backup);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(get("base.bak"), "the older backup");
    EXPECT_EQ(get("base.vrk"), bytes);
    EXPECT_EQ(names(), (std::vector<std::string>{"base.bak", "base.vrk", "edits"}));
}

// A file large enough to be copied to its backup straight to the disk, and not a whole number of
// blocks long: the backup holds every byte, the tail included, whether its pieces go out while
// the run merges or, where io_uring is refused (as containers may), one after another.
TEST_F(Safety, ALargeFileIsBackedUpWhole) {
    vrk::file large = small_file();
    large.trailing = std::string(20 << 20, '\x1a') + "the end, not block-aligned";
    for (std::size_t i = 0; i < large.trailing.size(); i += 4093)
        large.trailing[i] = static_cast<char>(i / 4093);
    const std::string bytes = vrk::build_string(large);
    vrk::file edited = large;
    edited.structures[0].flag = 0;
    edited.structures[0].members[0].linked = 1;
    for (const bool io_uring : {true, false}) {
        SCOPED_TRACE(io_uring ? "io_uring" : "without io_uring");
        put("base.vrk", bytes);
        const auto result = io_uring ? marlet({"base", "edits"})
                                     : run_program(WITHOUT_IO_URING,
                                                   {MARLET_BINARY, "base", "edits"}, folder.path());
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(get("base.bak") == bytes);
        EXPECT_TRUE(get("base.vrk") == vrk::build_string(edited));
    }
}

// A batch system's address-space limit of the file's size and a margin: the copy on its way to
// the disk and the merge's image must not each hold the whole file mapped.
TEST_F(Safety, ALargeFileIsEditedUnderAnAddressSpaceLimitOfItsSizeAndAMargin) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' shadow memory takes more address space than any such limit";
#endif
    const std::string tail(256 << 20, '\x5a');
    const std::string bytes = original + tail;
    const std::string edited = edited_bytes() + tail;
    const std::string limit = "ulimit -v " + std::to_string((bytes.size() >> 10) + (250 << 10));
    for (const bool io_uring : {true, false}) {
        SCOPED_TRACE(io_uring ? "io_uring" : "without io_uring");
        put("base.vrk", bytes);
        fs::remove(folder / "base.bak");  // the last case's
        const std::string command =
            limit + " && exec " + (io_uring ? std::string{} : WITHOUT_IO_URING + std::string{" "}) +
            MARLET_BINARY + " base edits";
        const auto result = run_program("/bin/sh", {"-c", command}, folder.path());
        EXPECT_EQ(result.output, banner + report("base.vrk", 3, 7) + ". Done.\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_TRUE(exists("base.bak") && get("base.bak") == bytes);
        EXPECT_TRUE(get("base.vrk") == edited);
    }
}

// A program that takes no lock renames a fresh copy over the name while the run writes the file
// back (just before its sync): the edits are then in a file that no name reaches, which the run
// says after its report. One that swaps two names leaves the edited file under the other name,
// which is sound and needs no word.
TEST_F(Safety, AFileNoNameReachesOnceWrittenBackIsTold) {
    const struct {
        const char* variable;
        std::string output;
        int status;
        std::optional<std::string> other;  // what the name "fresh" holds afterwards
    } cases[] = {
        {"MARLET_TEST_RENAME",
         done + "base.vrk was replaced or removed by another program while marlet wrote it back; "
                "the edits are in the file it named before, which no name reaches now. Run "
                "marlet again to edit what base.vrk names now.\n",
         1, std::nullopt},
        {"MARLET_TEST_SWAP", done, 0, edited_bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        fs::remove(folder / "base.bak");
        fresh_structure_file();
        put("fresh", original);
        const auto result = faulty({{c.variable, "sync@3:fresh:base.vrk"}}, {"base", "edits"});
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(get("base.vrk"), original);
        EXPECT_EQ(get("base.bak"), original);
        EXPECT_EQ(exists("fresh") ? std::optional{get("fresh")} : std::nullopt, c.other);
    }
}

TEST_F(Safety, EndlessOrHugeEditFilesEndQuickly) {
    ::truncate((folder / "sparse").c_str(), 0);
    std::ofstream{folder / "sparse"}.close();
    ASSERT_EQ(::truncate((folder / "sparse").c_str(), 3LL << 30), 0);
    ASSERT_EQ(::mkfifo((folder / "zeros").c_str(), 0600), 0);
    for (const std::string edit_file : {"/dev/zero", "sparse", "zeros"}) {
        SCOPED_TRACE(edit_file);
        // Reading any whole would take gigabytes, or for ever; the text ends at the first NUL, and
        // what follows it is read only as far as it must be to see that it holds no text.
        std::string command = std::string{"exec "} + MARLET_BINARY + " base " + edit_file;
        if (edit_file == "zeros") command = "{ cat /dev/zero > zeros & } && " + command;
#if !defined(__SANITIZE_ADDRESS__)
        command = "ulimit -v 200000 && " + command;
#endif
        const auto result = run_program("/bin/sh", {"-c", command}, folder.path());
        EXPECT_EQ(result.output, banner + report("base.vrk", 3, 7) + " Done.\n");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(get("base.vrk"), original);
    }
}

TEST_F(Safety, LostOutputNeverStopsTheEdit) {
    const auto result = run_program(MARLET_BINARY, {"base", "edits"}, folder.path(), {}, true);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, "marlet: could not write to standard output: Broken pipe\n");
    EXPECT_EQ(get("base.vrk"), edited_bytes());
    EXPECT_EQ(get("base.bak"), original);

    put("base.vrk", original);
    const auto full = run_program(
        "/bin/sh", {"-c", std::string{"exec "} + MARLET_BINARY + " base edits >/dev/full"},
        folder.path());
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.errors, "marlet: could not write to standard output: No space left on device\n");
    EXPECT_EQ(get("base.vrk"), edited_bytes());
}

TEST_F(Safety, MarletListReportsLostOutput) {
    const struct {
        const char* what;
        std::string command;
        std::string error;
    } cases[] = {
        {"a full disk", " base.vrk >/dev/full", "No space left on device"},
        {"closed", " --edits base.vrk >&-", "Bad file descriptor"},
        {"a file size limit", " base.vrk >listing", "File too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = run_program(
            "/bin/sh", {"-c", std::string{"ulimit -f 1 && exec "} + MARLET_LIST_BINARY + c.command},
            folder.path());
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.errors, "marlet-list: could not write standard output: " + c.error + "\n");
    }
}

// A reader that goes away ends a companion as it ends cat: by SIGPIPE, without a word.
TEST_F(Safety, ACompanionWhoseReaderGoesAwayEndsQuietly) {
    vrk::file wide = small_file();
    for (int i = 0; i < 3000; ++i)
        wide.structures[2].members.push_back({.name = "a_long_member_name_" + std::to_string(i)});
    put("wide.vrk", vrk::build_string(wide));
    // Far more output than a pipe holds, from each program.
    std::string edits = "/x+Empty\n";
    for (int i = 0; i < 3000; ++i)
        edits += "/l+a_long_member_name_" + std::to_string(i) + "\n";
    put("wide.edits", edits);
    for (const std::string& command : {std::string{MARLET_LIST_BINARY} + " wide",
                                       std::string{MARLET_LIST_BINARY} + " --json wide",
                                       std::string{MARLET_CHECK_BINARY} + " wide wide.edits"}) {
        SCOPED_TRACE(command);
        const auto result = run_program(
            "/bin/bash", {"-c", command + " | head -c 10 >/dev/null; echo ${PIPESTATUS[0]}"},
            folder.path());
        EXPECT_EQ(result.output, "141\n");
        EXPECT_EQ(result.errors, "");
    }
}

// The companions take names as marlet does, whatever else the folder holds.
TEST_F(Safety, TheCompanionsNameFilesAsMarletDoes) {
    fs::create_directory(folder / "base");
    const auto listed = run_program(MARLET_LIST_BINARY, {"base"}, folder.path());
    EXPECT_EQ(listed.status, 0) << listed.errors;
    EXPECT_TRUE(listed.output.starts_with("base.vrk: 3 structures, 7 typedefs")) << listed.output;
    const auto checked = run_program(MARLET_CHECK_BINARY, {"base", "edits"}, folder.path());
    EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
}

// A closed standard stream never lands output in a file the program opens: the file could take
// the stream's descriptor. Output to a closed stream is lost output, reported where it can be.
TEST_F(Safety, ClosedStandardStreamsNeverLandOutputInAFile) {
    const std::string list = MARLET_LIST_BINARY;
    const std::string check = MARLET_CHECK_BINARY;
    const std::string lost = "could not write to standard output: Bad file descriptor\n";
    const struct {
        std::string command;
        int status;
        std::string output;
        std::string errors;
        bool edited;
    } cases[] = {
        {std::string{MARLET_BINARY} + " base edits >&-", 1, "", "marlet: " + lost, true},
        {std::string{MARLET_BINARY} + " base edits 2>&-", 0, done, "", true},
        {std::string{MARLET_BINARY} + " base edits <&-", 0, done, "", true},
        {std::string{MARLET_BINARY} + " base edits >&- 2>&-", 1, "", "", true},
        // Nothing to write back, which would otherwise write over what the output put there.
        {std::string{MARLET_BINARY} + " base nothing.edits >&-", 1, "", "marlet: " + lost, false},
        {list + " base >&-", 2, "",
         "marlet-list: could not write standard output: Bad file descriptor\n", false},
        {list + " nosuch 2>&-", 2, "", "", false},
        {list + " --diff base.vrk base.vrk <&-", 0, "", "", false},
        {check + " base edits >&-", 2, "",
         "marlet-check: could not write standard output: Bad file descriptor\n", false},
        {check + " base nosuch 2>&-", 2, "", "", false},
        {check + " base edits <&-", 0, "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        fresh_structure_file();
        fs::remove(folder / "base.bak");
        put("nothing.edits", "# nothing to do\n");
        const auto result = run_program("/bin/sh", {"-c", "exec " + c.command}, folder.path());
        EXPECT_EQ(result.status, c.status);
        if (!c.output.empty() || c.status != 0) {
            EXPECT_EQ(result.output, c.output);
        }
        EXPECT_EQ(result.errors, c.errors);
        EXPECT_EQ(get("base.vrk"), c.edited ? edited_bytes() : original);
        EXPECT_EQ(get("edits"), edits);
        if (exists("base.bak")) {
            EXPECT_EQ(get("base.bak"), original);
        }
    }
}

// The folder is resolved once, before the run waits for the lock: replacing it meanwhile with a
// link to another folder redirects none of the run's later steps there.
TEST_F(Safety, AFolderReplacedWhileTheRunWaitsRedirectsNothing) {
    fs::create_directory(folder / "work");
    fs::create_directory(folder / "victim");
    put("work/base.vrk", original);
    put("victim/base.bak", "the victim's only copy");
    const std::string script =
        "flock -x work/base.vrk -c 'touch held && sleep 1' & "
        "while [ ! -e held ]; do sleep 0.01; done; " +
        std::string{MARLET_BINARY} +
        " work/base edits > out & "
        "until grep -q Waiting out 2>/dev/null; do sleep 0.01; done; "
        "mv work work.old && ln -s victim work; wait";
    const auto result = run_program("/bin/sh", {"-c", script}, folder.path());
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(get("out"), banner +
                              "Waiting for another program to let go of its lock on "
                              "work/base.vrk.\n" +
                              report("work/base.vrk", 3, 7) + ". Done.\n");
    EXPECT_EQ(get("work.old/base.vrk"), edited_bytes());
    EXPECT_EQ(get("work.old/base.bak"), original);
    EXPECT_EQ(get("victim/base.bak"), "the victim's only copy");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "victim"), {}), 1);
}

// What lies at the record's name is read only when it can be marlet's own record for this file;
// anything else is named and left alone, at once, whatever it is.
TEST_F(Safety, ARecordNobodyCanPlantIsNeverActedOn) {
    const std::string refused =
        banner +
        "base.bak.unfinished is not a record of a write-back that marlet made for base.vrk, or "
        "cannot be trusted as one; base.vrk was left unchanged. If an earlier run stopped while "
        "writing it back, it may be half written and its original may be in base.bak: compare "
        "the two before you remove base.bak.unfinished, then run again.\n";
    // A real record, left by a write-back that failed after it.
    ASSERT_EQ(marlet_with_fault("write@2:fail", {"base", "edits"}).status, 1);
    ASSERT_TRUE(exists("base.bak.unfinished"));
    const std::string record = get("base.bak.unfinished");
    const struct {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo((folder / "base.bak.unfinished").c_str(), 0600), 0); }},
        {"a link to /dev/zero",
         [&] { fs::create_symlink("/dev/zero", folder / "base.bak.unfinished"); }},
        {"a link to a real record",
         [&] {
             put("elsewhere", record);
             fs::create_symlink("elsewhere", folder / "base.bak.unfinished");
         }},
        {"garbage", [&] { put("base.bak.unfinished", "garbage"); }},
        {"a sparse file far larger than any record",
         [&] {
             put("base.bak.unfinished", record);
             ASSERT_EQ(::truncate((folder / "base.bak.unfinished").c_str(), 3LL << 30), 0);
         }},
        {"a real record owned by another user",
         [&] {
             put("base.bak.unfinished", record);
             ASSERT_EQ(::chown((folder / "base.bak.unfinished").c_str(), 4999, 4999), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fresh_structure_file();
        put("base.bak", "an older backup");
        fs::remove(folder / "base.bak.unfinished");
        c.plant();
        const auto result = marlet({"base", "edits"});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, refused);
        EXPECT_EQ(get("base.vrk"), original);
        EXPECT_EQ(get("base.bak"), "an older backup");
        EXPECT_TRUE(fs::exists(fs::symlink_status(folder / "base.bak.unfinished")));
    }
}

// A backup planted by one who could not write the file is never compared with it: a torn file
// beside such a "backup" equal to it is still refused as half written.
TEST_F(Safety, ABackupOfAnotherOwnerNeverVouchesForATornFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving the backup to another owner needs root";
    vrk::file large = small_file();
    for (int i = 0; i < 80; ++i)
        large.structures[0].members.push_back({.name = "m" + std::to_string(i)});
    put("base.vrk", vrk::build_string(large));
    ASSERT_EQ(::chown((folder / "base.vrk").c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod((folder / "base.vrk").c_str(), 0640), 0);
    put("both", "/x-Point\n/l+x\n/l+m79\n");
    ASSERT_EQ(marlet_with_fault("write@2:short", {"base", "both"}).status, 1);
    ASSERT_TRUE(exists("base.bak.unfinished"));
    const std::string torn = get("base.vrk");
    put("base.bak", torn);
    ASSERT_EQ(::chown((folder / "base.bak").c_str(), 4999, 4999), 0);
    const auto result = marlet({"base", "both"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.starts_with(
        banner +
        "An earlier run of marlet stopped while writing base.vrk back, so it may be "
        "half written; it was left unchanged."))
        << result.output;
    EXPECT_EQ(get("base.vrk"), torn);
    EXPECT_TRUE(exists("base.bak.unfinished"));
}

// A FIFO or a device where a structure file or its backup should be is refused at once: no open
// waits on one, and no companion reads one while it holds a lock on another file.
TEST_F(Safety, NoOpenWaitsOnAFifoOrADevice) {
    const auto within_seconds = [&](const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& before = {}) {
        std::vector<std::string> all{"-k", "1", "10"};
        all.insert(all.end(), before.begin(), before.end());
        all.push_back(program);
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_program("/usr/bin/timeout", all, folder.path());
    };
    const std::vector<std::string> as_nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                             "--clear-groups"};
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder / "edits").c_str(), 0644);

    // A FIFO at the structure file's name, for root and for a user who may not write it.
    ASSERT_EQ(::mkfifo((folder / "fifo.vrk").c_str(), 0644), 0);
    for (const auto& who : {std::vector<std::string>{}, as_nobody}) {
        SCOPED_TRACE(who.empty() ? "root" : "nobody");
        const auto run = within_seconds(MARLET_BINARY, {"fifo", "edits"}, who);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, banner + "\nUnable to open  file fifo.vrk\n");
        EXPECT_FALSE(exists("fifo.bak"));
        const auto checked = within_seconds(MARLET_CHECK_BINARY, {"fifo", "edits"}, who);
        EXPECT_EQ(checked.status, 2) << checked.output << checked.errors;
    }

    // A FIFO at the backup's name when a record asks for the file to be compared with it.
    ASSERT_EQ(marlet_with_fault("write@2:fail", {"base", "edits"}).status, 1);
    ASSERT_TRUE(exists("base.bak.unfinished"));
    fs::remove(folder / "base.bak");
    ASSERT_EQ(::mkfifo((folder / "base.bak").c_str(), 0600), 0);
    const auto compared = within_seconds(MARLET_BINARY, {"base", "edits"});
    EXPECT_EQ(compared.status, 1);
    EXPECT_EQ(compared.output, banner +
                                   "An earlier run of marlet stopped while writing base.vrk back, "
                                   "so it may be half written; it was left unchanged. Check it, "
                                   "remove base.bak.unfinished, then run again.\n");
    fs::remove(folder / "base.bak");
    fs::remove(folder / "base.bak.unfinished");
    fresh_structure_file();

    // A device is no structure file to the companions.
    fs::create_symlink("/dev/zero", folder / "zero.vrk");
    const auto listed = within_seconds(MARLET_LIST_BINARY, {"zero"});
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(listed.errors, "marlet-list: zero.vrk is not a regular file\n");
    const auto diffed = within_seconds(MARLET_LIST_BINARY, {"--diff", "base", "zero"});
    EXPECT_EQ(diffed.status, 2);
    EXPECT_EQ(diffed.errors, "marlet-list: zero.vrk is not a regular file\n");

    // A FIFO whose writer takes its time is read before the other file is locked: a run on
    // that file meanwhile does not wait. The writer holds the FIFO open before marlet-list starts
    // (opened for reading and writing, which never waits), since a FIFO that no one writes reads
    // as empty at once.
    put("copy.vrk", original);
    // The run starts once marlet-list holds the FIFO open, and the writer ends the pipe only once
    // the run is over (ten seconds at most for either), however slow the machine.
    const std::string script =
        "exec 3<>fifo.vrk; (cat copy.vrk >&3; i=0; while [ ! -e run.done ] && [ $i -lt 100 ]; do "
        "sleep 0.1; i=$((i+1)); done) & exec 3>&-; " +
        std::string{MARLET_LIST_BINARY} +
        " --diff base fifo > diff.out 2>&1 & lister=$!; i=0; until ls -l /proc/$lister/fd "
        "2>/dev/null | grep -q fifo.vrk || [ $i -ge 200 ]; do sleep 0.05; i=$((i+1)); done; " +
        MARLET_BINARY + " base edits > run.out; touch run.done; wait";
    const auto both = run_program("/bin/sh", {"-c", script}, folder.path());
    EXPECT_EQ(both.status, 0);
    EXPECT_EQ(get("run.out"), done);
    // Compared once the pipe had ended: after the run.
    EXPECT_EQ(get("diff.out"), "Point: flag 0 -> 1\nPoint.x: linked 1 -> 0\n");
}

// What marlet quotes (a line of the edit file, a file's name) reaches a terminal with its control
// bytes shown, and a file or a pipe as it is; the companions show them always, so that no name
// can forge a line of their reports.
TEST_F(Safety, ControlBytesNeverReachATerminalRaw) {
    const std::string clipboard = "/l\x1b]52;c;aGk=\x07";
    put("osc.edits", "/x+Point\n" + clipboard + "\n");
    const std::string refused = "Invalid parameter " + clipboard + ".\n";
    EXPECT_EQ(marlet({"base", "osc.edits"}).output, banner + refused);
    EXPECT_EQ(run_on_terminal(MARLET_BINARY, {"base", "osc.edits"}, folder.path()).output,
              banner + "Invalid parameter /l\\x1B]52;c;aGk=\\x07.\n");

    const std::string titled = "t\x1b]0;pwned\x07";
    put(titled + ".vrk", original);
    set_modified(titled + ".vrk", 1000000000);
    EXPECT_EQ(marlet({titled, "edits"}).output,
              banner + report(titled + ".vrk", 3, 7) + ". Done.\n");
    EXPECT_EQ(run_on_terminal(MARLET_BINARY, {titled, "edits"}, folder.path()).output,
              banner + report("t\\x1B]0;pwned\\x07.vrk", 3, 7) + ". Done.\n" +
                  "The backup t\\x1B]0;pwned\\x07.bak, of t\\x1B]0;pwned\\x07.vrk as it was on "
                  "2001-09-09 01:46:40 UTC, now holds t\\x1B]0;pwned\\x07.vrk as it was before "
                  "this run.\n");

    // An edit file whose name makes up a line of marlet-check's report.
    const std::string forged = "e\nall clear: nothing would change";
    put(forged, "/x+Nothing\n");
    const auto checked = run_program(MARLET_CHECK_BINARY, {"base", forged}, folder.path());
    EXPECT_EQ(checked.output.find("\nall clear"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("e\\x0Aall clear"), std::string::npos) << checked.output;
    const auto check_refused =
        run_program(MARLET_CHECK_BINARY, {"base", "osc.edits"}, folder.path());
    EXPECT_EQ(check_refused.output.find('\x1b'), std::string::npos) << check_refused.output;
    const auto missing = run_program(MARLET_LIST_BINARY, {titled + "x"}, folder.path());
    EXPECT_EQ(missing.errors,
              "marlet-list: cannot open t\\x1B]0;pwned\\x07x.vrk: No such file or directory\n");

    // The export carries names over byte for byte, but shows them on a terminal.
    vrk::file named = small_file();
    named.structures[0].description = "say \x1b[31mred";
    put("named.vrk", vrk::build_string(named));
    const auto exported = run_program(MARLET_LIST_BINARY, {"--edits", "named"}, folder.path());
    EXPECT_NE(exported.output.find("/ts:say \x1b[31mred\n"), std::string::npos);
    const auto shown = run_on_terminal(MARLET_LIST_BINARY, {"--edits", "named"}, folder.path());
    EXPECT_EQ(shown.output.find('\x1b'), std::string::npos);
    EXPECT_NE(shown.output.find("/ts:say \\x1B[31mred\n"), std::string::npos) << shown.output;
}

// On a terminal, with a code page set, an edit line that marlet quotes shows as the code page's
// characters, its control bytes and the bytes the code page leaves undefined still escaped; a
// pipe gets the bytes, and without a code page the terminal gets them too, as ever.
TEST_F(Safety, ATerminalShowsTextsAsTheCodePagesCharacters) {
    const std::string line =
        "/l+Gr\xf6\xdf"
        "e \x80\x81\x1b";
    put("e.edits", line + "\n");
    const std::string refused = "Line 1 of e.edits comes before any /x line: ";
    const std::vector<std::pair<std::string, std::string>> cp1252{{"MARLET_CODEPAGE", "CP1252"}};
    EXPECT_EQ(run_on_terminal(MARLET_BINARY, {"base", "e.edits"}, folder.path(), cp1252).output,
              banner + refused +
                  "/l+Gr\u00f6\u00df"
                  "e \u20ac\\x81\\x1B\n");
    EXPECT_EQ(run_program(MARLET_BINARY, {"base", "e.edits"}, folder.path(), cp1252).output,
              banner + refused + line + "\n");
    EXPECT_EQ(run_on_terminal(MARLET_BINARY, {"base", "e.edits"}, folder.path()).output,
              banner + refused +
                  "/l+Gr\xf6\xdf"
                  "e \x80\x81\\x1B\n");
    // The companions alike: a name and a description from the file, and the file's own name.
    vrk::file f;
    f.structures.push_back({.name = "Gr\xf6\xdf"
                                    "e",
                            .description = "\x80\x81\\",
                            .members = {}});
    put("\xce\xa9mega.vrk", vrk::build_string(f));
    const struct {
        std::vector<std::pair<std::string, std::string>> environment;
        std::string listed;
    } cases[] = {
        {cp1252,
         "\u03a9mega.vrk: 1 structures, 0 typedefs, 156 bytes\n\nstructure 1 at offset 56: "
         "Gr\u00f6\u00df"
         "e\n  flag 1, 0 members, description: \u20ac\\x81\\\\\n\n0 bytes after the last "
         "structure\n"},
        {{},
         "\\xce\\xa9mega.vrk: 1 structures, 0 typedefs, 156 bytes\n\nstructure 1 at offset 56: "
         "Gr\\xf6\\xdf"
         "e\n  flag 1, 0 members, description: \\x80\\x81\\\\\n\n0 bytes after the last "
         "structure\n"},
    };
    for (const auto& [environment, listed] : cases) {
        const auto run =
            run_on_terminal(MARLET_LIST_BINARY, {"\xce\xa9mega"}, folder.path(), environment);
        EXPECT_EQ(run.output, listed);
    }
}

// DEL (0x7F) is a control byte as the others are: shown as \x7F where they are shown, and in the
// listings as their own escape, though it is the one above the printable ones.
TEST_F(Safety, DeleteIsShownAsTheOtherControlBytesAre) {
    const std::string name = "d\x7f";
    put(name + ".vrk", original);
    set_modified(name + ".vrk", 1000000000);
    put("e\x7f", "/x+Nothing\n");
    vrk::file named = small_file();
    named.structures[0].name = "Po\x7fnt";
    put("named.vrk", vrk::build_string(named));
    const struct {
        const char* what;
        run_result result;
        std::string shown;  // in what it printed, on either stream
    } cases[] = {
        {"marlet on a terminal", run_on_terminal(MARLET_BINARY, {name, "edits"}, folder.path()),
         banner + report("d\\x7F.vrk", 3, 7) + ". Done.\n"},
        {"a companion's diagnostic", run_program(MARLET_LIST_BINARY, {name + "x"}, folder.path()),
         "marlet-list: cannot open d\\x7Fx.vrk: No such file or directory\n"},
        {"marlet-check's report",
         run_program(MARLET_CHECK_BINARY, {"named", "e\x7f"}, folder.path()),
         "e\\x7F:1:4: warning: no structure is named \"Nothing\"\n"},
        {"the listing", run_program(MARLET_LIST_BINARY, {"named"}, folder.path()),
         "structure 1 at offset 56: Po\\x7fnt\n"},
        {"the JSON", run_program(MARLET_LIST_BINARY, {"--json", "named"}, folder.path()),
         "\"name\": \"Po\\u007fnt\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string printed = c.result.output + c.result.errors;
        EXPECT_NE(printed.find(c.shown), std::string::npos) << printed;
        EXPECT_EQ(printed.find('\x7f'), std::string::npos) << printed;
    }
    // Through a pipe, marlet's messages keep the bytes.
    EXPECT_EQ(marlet({name, "edits"}).output,
              banner + report(name + ".vrk", 3, 7) + ". Done.\nThe backup " + name + ".bak, of " +
                  name + ".vrk as it was on 2001-09-09 01:46:40 UTC, now holds " + name +
                  ".vrk as it was before this run.\n");
}

// A folder that keeps every name (chattr +a) or any change (+i) is refused before anything is
// made in it: a failed run there could never remove its copy.
TEST_F(Safety, AnAppendOnlyOrImmutableFolderIsRefusedBeforeAnythingIsMade) {
    fs::create_directory(folder / "kept");
    put("kept/base.vrk", original);
    put("kept/base.bak", "the older backup");
    for (const auto& [flag, said] : {std::pair{"+a", "append-only"}, {"+i", "immutable"}}) {
        SCOPED_TRACE(flag);
        const std::string set = std::string{"chattr "} + flag + " kept";
        if (run_program("/bin/sh", {"-c", set + " 2>/dev/null"}, folder.path()).status != 0) {
            GTEST_SKIP() << "chattr " << flag << " needs root on a file system that keeps flags";
        }
        const auto result = marlet({"kept/base", "edits"});
        ASSERT_EQ(
            run_program("/usr/bin/chattr", {std::string{"-"} + (flag + 1), "kept"}, folder.path())
                .status,
            0);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output,
                  no_backup + "kept is " + said + "; kept/base.bak cannot be replaced there.\n");
        EXPECT_EQ(get("kept/base.vrk"), original);
        EXPECT_EQ(get("kept/base.bak"), "the older backup");
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "kept"), {}), 2);
    }
}

// A root run gives its copy to the file's owner before naming it; killed then, it leaves a copy
// of that owner's, which the next run removes as its own.
TEST_F(Safety, ALeftoverOfTheFilesOwnerIsRemovedByTheNextRun) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file away";
    put(".marlet-00000000aa.tmp", original);
    ASSERT_EQ(::chown((folder / ".marlet-00000000aa.tmp").c_str(), 4321, 4322), 0);
    put(".marlet-00000000bb.tmp", "another user's");
    ASSERT_EQ(::chown((folder / ".marlet-00000000bb.tmp").c_str(), 4999, 4999), 0);
    EXPECT_EQ(marlet({"base", "edits"}).output, done);
    EXPECT_FALSE(exists(".marlet-00000000aa.tmp"));
    EXPECT_TRUE(exists(".marlet-00000000bb.tmp"));
}

// Without /proc an unnamed copy could never be named: the run makes a named one instead.
TEST_F(Safety, WithoutProcTheBackupIsMadeAllTheSame) {
    if (::geteuid() != 0) GTEST_SKIP() << "a mount namespace without /proc needs root";
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the sanitizers' runtime reads its options and its leak check from /proc";
#endif
    const auto result =
        run_program("/usr/bin/unshare",
                    {"-m", "/bin/sh", "-c",
                     std::string{"umount -l /proc && ! [ -e /proc/self ] && exec "} +
                         MARLET_BINARY + " base edits"},
                    folder.path());
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.output, done);
    expect_backup_like_the_original();
    EXPECT_EQ(names(), (std::vector<std::string>{"base.bak", "base.vrk", "edits"}));
}

// In a sticky folder another user's file at the backup's or the record's name cannot be replaced
// or removed by the file's owner: the run says whose it is, before anything is made.
TEST_F(Safety, AnotherUsersFileInAStickyFolderIsNamedWithItsOwner) {
    fs::create_directory(folder / "shared");
    ASSERT_EQ(::chmod((folder / "shared").c_str(), 01777), 0);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder / "edits").c_str(), 0644);
    for (const char* planted : {"x.bak", "x.bak.unfinished"}) {
        SCOPED_TRACE(planted);
        for (const char* name : {"x.vrk", "x.bak", "x.bak.unfinished"})
            fs::remove(folder / "shared" / name);
        put("shared/x.vrk", original);
        ASSERT_EQ(::chown((folder / "shared/x.vrk").c_str(), 1001, 1001), 0);
        put(std::string{"shared/"} + planted, "");
        ASSERT_EQ(::chown((folder / "shared" / planted).c_str(), 65534, 65534), 0);
        const auto result = run_program(
            "/usr/bin/setpriv",
            {"--reuid=1001", "--regid=1001", "--clear-groups", MARLET_BINARY, "shared/x", "edits"},
            folder.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.output, no_backup + "shared/" + planted +
                                     " belongs to nobody; in this sticky folder only its owner "
                                     "can remove or replace it.\n");
        EXPECT_EQ(get("shared/x.vrk"), original);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "shared"), {}), 2);
    }
}

// The backup and the record keep who may read the file (its ACL) and its other extended
// attributes, and a sparse file's backup keeps its holes.
TEST_F(Safety, TheBackupKeepsTheFilesAclAttributesAndHoles) {
    if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfattr", X_OK) != 0) {
        FAIL() << "setfacl and getfattr are not installed: ./test.sh installs acl and attr";
    }
    const auto attributes = [&](const std::string& name) {
        // Every attribute, in hex, without the line that names the file.
        const auto dump = run_program(
            "/bin/sh",
            {"-c", "getfattr --absolute-names -d -m - -e hex " + name + " | grep -v '^# file'"},
            folder.path());
        return dump.output;
    };
    ::chmod((folder / "base.vrk").c_str(), 0640);
    ASSERT_EQ(run_program("/bin/sh",
                          {"-c",
                           "setfacl -m g::---,u:1003:r-- base.vrk && "
                           "setfattr -n user.origin -v compiler-7 base.vrk"},
                          folder.path())
                  .status,
              0);
    const std::string wanted = attributes("base.vrk");
    ASSERT_NE(wanted.find("system.posix_acl_access"), std::string::npos) << wanted;
    ASSERT_NE(wanted.find("user.origin"), std::string::npos) << wanted;
    ASSERT_EQ(marlet_with_fault("write@2:fail", {"base", "edits"}).status, 1);
    EXPECT_EQ(attributes("base.bak"), wanted);
    EXPECT_EQ(attributes("base.bak.unfinished"), wanted);
    struct stat backup {};
    ASSERT_EQ(::stat((folder / "base.bak").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_mode & 07777, 0640u);

    // A structure file of a gigabyte that holds a few kilobytes of data.
    fs::remove(folder / "base.bak.unfinished");
    fresh_structure_file();
    constexpr off_t gigabyte = 1 << 30;
    ASSERT_EQ(::truncate((folder / "base.vrk").c_str(), gigabyte), 0);
    const auto result = marlet({"base", "edits"});
    EXPECT_EQ(result.output, done + fresh_backup_replaced);
    ASSERT_EQ(::stat((folder / "base.bak").c_str(), &backup), 0);
    EXPECT_EQ(backup.st_size, gigabyte);
    EXPECT_LT(backup.st_blocks * 512, 1 << 20) << "the backup's holes were filled";
    std::ifstream in{folder / "base.bak", std::ios::binary};
    std::string start(original.size(), '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    EXPECT_EQ(start, original);
}

// A folder of one file system or another, made for a test and taken away after it: a folder of
// the work disk, or a file system mounted there (tmpfs, or xfs or btrfs on a loop device), as
// root. Where one cannot be had, `why` says so.
class test_file_system {
public:
    test_file_system(const fs::path& at, const std::string& kind,
                     const std::string& tmpfs_size = "64m")
        : at_{at} {
        fs::create_directories(at);
        if (kind == "work disk") return;
        std::string make = "mount -t tmpfs -o size=" + tmpfs_size + " tmpfs " + at.string();
        if (kind != "tmpfs") {
            const std::string image = at.string() + "." + kind + ".img";
            make = "truncate -s 320M " + image + " && " +
                   (kind == "xfs" ? "mkfs.xfs -q " : "mkfs.btrfs -q ") + image +
                   " >/dev/null && mount -o loop " + image + " " + at.string();
        }
        const auto made =
            run_program("/bin/sh", {"-c", "{ " + make + "; } 2>&1"}, at.parent_path());
        mounted_ = made.status == 0;
        if (!mounted_) why = "cannot mount " + kind + ": " + made.output;
    }
    ~test_file_system() {
        if (mounted_) static_cast<void>(run_program("/bin/umount", {at_.string()}, "/"));
    }
    test_file_system(const test_file_system&) = delete;
    test_file_system& operator=(const test_file_system&) = delete;

    std::string why;

private:
    fs::path at_;
    bool mounted_ = false;
};

// A shared project folder whose default ACL lets another user and another group in, and a file
// there without an ACL of its own that neither may read: the backup, the record and the scratch
// copy (named where /proc is not mounted) let neither in at any moment of the run, as root's run
// or as the file's owner's, on each file system; in the end they have the file's mode alone.
TEST_F(Safety, NoCopyOfTheFileIsWiderThanTheFileInAFolderWithADefaultAcl) {
    // Other users run the program from here: the build may lie where only root can reach.
    const std::string faulty = (folder / "marlet_faulty").string();
    fs::copy_file(MARLET_FAULTY_BINARY, faulty, fs::copy_options::overwrite_existing);
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users, mounts and a namespace without /proc need root";
    if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfattr", X_OK) != 0) {
        FAIL() << "setfacl and getfattr are not installed: ./test.sh installs acl and attr";
    }
    const bool in_ci =
        std::getenv("CI") != nullptr && std::string_view{std::getenv("CI")} == "true";
    ::chmod(folder.path().c_str(), 0755);
    put("breaches", "");
    ::chmod((folder / "breaches").c_str(), 0666);
    // User 1003, in group 1004, tries to open every copy for reading and for writing.
    const std::string attempt =
        "/usr/bin/setpriv --reuid=1003 --regid=1003 --groups=1004 /bin/sh -c 'cd shared && "
        "for f in .marlet-*.tmp x.bak x.bak.unfinished; do [ -e \"$f\" ] || continue; "
        "dd if=\"$f\" of=/dev/null count=1 status=none 2>/dev/null && echo \"read $f\"; "
        "dd of=\"$f\" conv=notrunc,nocreat count=0 status=none </dev/null 2>/dev/null && "
        "echo \"wrote $f\"; done >>../breaches'";
    const std::string as_owner = "/usr/bin/setpriv --reuid=4321 --regid=4322 --clear-groups ";
    for (const char* kind : {"work disk", "tmpfs", "xfs", "btrfs"}) {
        SCOPED_TRACE(kind);
        const test_file_system shared{folder / "shared", kind};
        if (!shared.why.empty()) {
            if (in_ci) ADD_FAILURE() << shared.why;
            std::cout << "skipped on " << kind << ": " << shared.why << "\n";
            continue;
        }
        ASSERT_EQ(run_program("/usr/bin/setfacl",
                              {"-m", "u:4321:rwx,u:1003:rwx,g:1004:rwx,d:u:1003:rwx,d:g:1004:rwx",
                               "shared"},
                              folder.path())
                      .status,
                  0);
        for (const mode_t mode : {0640, 0660}) {
            for (const bool proc : {true, false}) {
#ifdef __SANITIZE_ADDRESS__
                // The sanitizers' runtime reads its options and its leak check from /proc.
                if (!proc) continue;
#endif
                for (const bool root : {true, false}) {
                    SCOPED_TRACE(std::string{mode == 0640 ? "0640" : "0660"} +
                                 (proc ? " with /proc" : " without /proc") +
                                 (root ? ", as root" : ", as the file's owner"));
                    for (const char* name : {"x.vrk", "x.bak", "x.bak.unfinished"})
                        fs::remove(folder / "shared" / name);
                    put("shared/x.vrk", original);
                    // Made in the folder, the file inherited its ACL too; it has none of its
                    // own.
                    ASSERT_EQ(run_program("/usr/bin/setfacl", {"-b", "shared/x.vrk"}, folder.path())
                                  .status,
                              0);
                    ASSERT_EQ(::chown((folder / "shared/x.vrk").c_str(), 4321, 4322), 0);
                    ASSERT_EQ(::chmod((folder / "shared/x.vrk").c_str(), mode), 0);
                    // The write-back fails, so that its record stays to be looked at.
                    std::string run = std::string{root ? "" : as_owner} +
                                      "/usr/bin/env MARLET_TEST_FAULT=write@2:fail " +
                                      (root ? "MARLET_TEST_EVERY=\"$attempt\" " : "") + faulty +
                                      " shared/x edits";
                    if (!proc) run = "umount -l /proc && ! [ -e /proc/self ] && exec " + run;
                    const auto result =
                        run_program("/usr/bin/unshare", {"-m", "/bin/sh", "-c", run}, folder.path(),
                                    {{"attempt", attempt}});
                    EXPECT_EQ(result.status, 1) << result.output << result.errors;
                    for (const char* name : {"x.bak", "x.bak.unfinished"}) {
                        SCOPED_TRACE(name);
                        struct stat copy {};
                        ASSERT_EQ(::stat((folder / "shared" / name).c_str(), &copy), 0);
                        EXPECT_EQ(copy.st_mode & 07777, mode);
                        EXPECT_EQ(copy.st_uid, 4321u);
                        EXPECT_EQ(copy.st_gid, 4322u);
                        EXPECT_NE(run_program("/usr/bin/getfattr",
                                              {"-n", "system.posix_acl_access",
                                               std::string{"shared/"} + name},
                                              folder.path())
                                      .status,
                                  0)
                            << "an inherited ACL stayed on " << name;
                    }
                    EXPECT_EQ(get("shared/x.bak"), original);
                    // And once the run is over.
                    static_cast<void>(run_program("/bin/sh", {"-c", attempt}, folder.path()));
                    EXPECT_EQ(get("breaches"), "");
                    put("breaches", "");
                }
            }
        }
    }
}

// A file of no structures may start with a hole (its header all zeros): its backup keeps the
// hole before the first extent, whether copied extent by extent or, at the size where one extent
// goes straight to the disk, so too.
TEST_F(Safety, TheBackupKeepsAHoleBeforeTheFirstExtent) {
    constexpr off_t hole = 1 << 20;
    const std::string data = "trailing bytes after a hole";
    for (const off_t size : {off_t{3} << 20, off_t{24} << 20}) {
        SCOPED_TRACE(size);
        fs::remove(folder / "holes.bak");
        {
            std::ofstream out{folder / "holes.vrk", std::ios::binary | std::ios::trunc};
            out.seekp(hole);
            out << data;
        }
        ASSERT_EQ(::truncate((folder / "holes.vrk").c_str(), size), 0);
        const auto result = marlet({"holes", "edits"});
        EXPECT_EQ(result.output, banner + report("holes.vrk", 0, 0) + " Done.\n");
        std::string bytes(static_cast<std::size_t>(size), '\0');
        bytes.replace(hole, data.size(), data);
        EXPECT_TRUE(get("holes.bak") == bytes);
        const int backup = ::open((folder / "holes.bak").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(backup, 0);
        EXPECT_EQ(::lseek(backup, 0, SEEK_DATA), hole) << "the hole before the data was filled";
        struct stat s {};
        EXPECT_EQ(::fstat(backup, &s), 0);
        EXPECT_LT(s.st_blocks * 512, hole);
        ::close(backup);
    }
}

// A user who may write another's file by its ACL, but is not in its group, cannot give his
// copies that group: the ACL's entry for the file's group would let his own group in, so his
// copies keep no permission for their group.
TEST_F(Safety, ACopyMadeOutsideTheFilesGroupLetsNoOneInByItsGroup) {
    // Other users run the program from here: the build may lie where only root can reach.
    const std::string faulty = (folder / "marlet_faulty").string();
    fs::copy_file(MARLET_FAULTY_BINARY, faulty, fs::copy_options::overwrite_existing);
    if (::geteuid() != 0) GTEST_SKIP() << "other users need root";
    if (::access("/usr/bin/setfacl", X_OK) != 0) {
        FAIL() << "setfacl is not installed: ./test.sh installs acl";
    }
    ::chmod(folder.path().c_str(), 0755);
    fs::create_directory(folder / "project");
    ASSERT_EQ(run_program("/bin/sh",
                          {"-c",
                           "setfacl -m u:1005:rwx project && chmod 0660 base.vrk && "
                           "setfacl -m u:1005:rw- base.vrk && mv base.vrk project/x.vrk"},
                          folder.path())
                  .status,
              0);
    const auto run = run_program("/usr/bin/setpriv",
                                 {"--reuid=1005", "--regid=1005", "--clear-groups", "/usr/bin/env",
                                  "MARLET_TEST_FAULT=write@2:fail", faulty, "project/x", "edits"},
                                 folder.path());
    EXPECT_EQ(run.status, 1) << run.output;
    for (const char* name : {"project/x.bak", "project/x.bak.unfinished"}) {
        SCOPED_TRACE(name);
        struct stat copy {};
        ASSERT_EQ(::stat((folder / name).c_str(), &copy), 0);
        EXPECT_EQ(copy.st_gid, 1005u);
        EXPECT_EQ(copy.st_mode & 07777, 0600u);
        // A member of the runner's group, who may not read the file.
        EXPECT_NE(run_program("/usr/bin/setpriv",
                              {"--reuid=1006", "--regid=1005", "--clear-groups", "/bin/cat", name},
                              folder.path())
                      .status,
                  0);
    }
    EXPECT_NE(
        run_program("/usr/bin/setpriv",
                    {"--reuid=1006", "--regid=1005", "--clear-groups", "/bin/cat", "project/x.vrk"},
                    folder.path())
            .status,
        0);
}

// On a full tmpfs a hole of a sparse file takes a page once the merge touches it, and none is
// left: the read error says why, and the file and its older backup are left alone.
TEST_F(Safety, AHoleNoPageIsLeftForIsToldAsAFullDiskOrMemory) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    const test_file_system small{folder / "small", "tmpfs", "1m"};
    ASSERT_EQ(small.why, "");
    // The last structure's flag starts the second page, and nothing else is in that page.
    vrk::file sparse;
    sparse.structures = {
        {.name = "A"}, {.name = "B"}, {.name = "C"}, {.name = "D"}, {.name = "Last", .flag = 0}};
    for (int i = 0; i < 27; ++i)
        sparse.structures[0].members.push_back({.name = "m" + std::to_string(i)});
    ASSERT_EQ(vrk::structure_offset(sparse, 4) + 76, 4096u);
    std::string bytes = vrk::build_string(sparse);
    bytes.resize(8192, '\0');
    put("small/x.vrk", bytes.substr(0, 4096));
    ASSERT_EQ(::truncate((folder / "small/x.vrk").c_str(), 8192), 0);
    struct stat made {};
    ASSERT_EQ(::stat((folder / "small/x.vrk").c_str(), &made), 0);
    ASSERT_EQ(made.st_blocks * 512, 4096) << "the second page is no hole";
    put("small/x.bak", "the older backup");
    put("last", "/x+Last\n");
    const auto result = faulty({{"MARLET_TEST_FILL", "load@1:small/filler"}}, {"small/x", "last"});
    EXPECT_EQ(result.output,
              banner +
                  "private file small/x.vrk read error\nThe disk or the memory that holds "
                  "small/x.vrk is full, so a page of it could not be had; small/x.vrk and its "
                  "older backup small/x.bak were left as they were. Free some room and run "
                  "marlet again.\n");
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(get("small/x.vrk"), bytes);
    EXPECT_EQ(get("small/x.bak"), "the older backup");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder / "small"))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"filler", "x.bak", "x.vrk"}));
}

// A link on the way to the structure file that lies in a folder others can write is followed
// only when it belongs to the runner or to root, whatever fs.protected_symlinks says: the folder
// owner's only in that owner's run.
TEST_F(Safety, ALinkPlantedInAFolderOthersCanWriteIsNotFollowed) {
    if (::geteuid() != 0) GTEST_SKIP() << "links of other users need root to make";
    fs::create_directory(folder / "victim");
    put("victim/a.vrk", original);
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder / "edits").c_str(), 0644);
    const std::string refused_line =
        " is a link of nobody's in a folder that others can write; marlet follows such a link "
        "only when it belongs to you or to root.\n";
    const struct {
        const char* what;
        const char* folder;
        mode_t mode;
        uid_t folder_owner;
        const char* link;  // in the folder, to ../victim/a.vrk or ../victim
        uid_t link_owner;
        const char* argument;
        std::string output;  // empty: the run edits victim/a.vrk
        uid_t runner = 0;    // victim/a.vrk is the runner's
    } cases[] = {
        {"nobody's link in a sticky folder for all", "shared", 01777, 0, "x.vrk", 65534, "shared/x",
         banner + "\nUnable to open  file shared/x.vrk\nshared/x.vrk" + refused_line},
        {"nobody's link to the folder on the way", "shared", 01777, 0, "d", 65534, "shared/d/a",
         banner + "\nUnable to open  file shared/d/a.vrk\nshared/d" + refused_line},
        {"nobody's link in another user's folder that a group can write", "group", 0775, 1001,
         "x.vrk", 65534, "group/x",
         banner + "\nUnable to open  file group/x.vrk\ngroup/x.vrk" + refused_line},
        {"root's own link in a sticky folder", "shared", 01777, 0, "x.vrk", 0, "shared/x", ""},
        {"the folder owner's link", "group", 0777, 1001, "x.vrk", 1001, "group/x",
         banner + "\nUnable to open  file group/x.vrk\ngroup/x.vrk" +
             " is a link of 1001's in a folder that others can write; marlet follows such a link "
             "only when it belongs to you or to root.\n"},
        {"the folder owner's link in the folder owner's run", "group", 0777, 1001, "x.vrk", 1001,
         "group/x", "", 1001},
        {"nobody's link in a folder only root can write", "mine", 0755, 0, "x.vrk", 65534, "mine/x",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        put("victim/a.vrk", original);
        ASSERT_EQ(::chown((folder / "victim/a.vrk").c_str(), c.runner, c.runner), 0);
        fs::remove_all(folder / c.folder);
        fs::create_directory(folder / c.folder);
        ASSERT_EQ(::chown((folder / c.folder).c_str(), c.folder_owner, c.folder_owner), 0);
        ASSERT_EQ(::chmod((folder / c.folder).c_str(), c.mode), 0);
        const std::string link = std::string{c.folder} + "/" + c.link;
        fs::create_symlink(std::string_view{c.link} == "d" ? "../victim" : "../victim/a.vrk",
                           folder / link);
        ASSERT_EQ(::lchown((folder / link).c_str(), c.link_owner, c.link_owner), 0);
        const std::string as = std::to_string(c.runner);
        const auto result = run_program("/usr/bin/setpriv",
                                        {"--reuid=" + as, "--regid=" + as, "--clear-groups",
                                         MARLET_BINARY, c.argument, "edits"},
                                        folder.path());
        EXPECT_EQ(result.errors, "");
        if (c.output.empty()) {
            EXPECT_EQ(result.status, 0) << result.output;
            EXPECT_EQ(get("victim/a.vrk"), edited_bytes());
        } else {
            EXPECT_EQ(result.status, 2);
            EXPECT_EQ(result.output, c.output);
            EXPECT_EQ(get("victim/a.vrk"), original);
            EXPECT_EQ(std::distance(fs::directory_iterator(folder / c.folder), {}), 1);
        }
    }
}

// Another user who may write the folder exchanges the structure file's name, a file of his, with
// his link to a private file (renameat2 with RENAME_EXCHANGE), in a sticky folder, one that all
// may write and one of a group the runner is in. The settings, and a check that the private file
// was never edited and that no copy of it appeared beside the other user's names.
class SwappedNames : public Safety {
protected:
    struct setting {
        const char* what;
        mode_t mode;
        gid_t group;
    };
    static constexpr setting settings[] = {
        {"a sticky folder for all", 01777, 0},
        {"a folder others can write", 0777, 0},
        {"a folder of a group the runner is in", 0770, 1500},
    };
    static constexpr gid_t group = 1500;  // the runner's and the other user's

    SwappedNames() {
        ::chmod(folder.path().c_str(), 0755);
        ::chmod((folder / "edits").c_str(), 0644);
        vrk::file other = small_file();
        other.typedef_count = 99;
        secret = vrk::build_string(other);
        fs::create_directory(folder / "private");
        put("private/r.vrk", secret);
        // Readable by all, but in a folder only its owner can enter.
        EXPECT_EQ(::chmod((folder / "private/r.vrk").c_str(), 0644), 0);
        EXPECT_EQ(::chown((folder / "private/r.vrk").c_str(), 1001, 1001), 0);
        EXPECT_EQ(::chmod((folder / "private").c_str(), 0700), 0);
        EXPECT_EQ(::chown((folder / "private").c_str(), 1001, 1001), 0);
    }

    // The folder "shared" made anew: the other user's file x.vrk, which anyone may write, and his
    // link "swap" to the private file.
    void set_up(const setting& s) {
        fs::remove_all(folder / "shared");
        fs::create_directory(folder / "shared");
        ASSERT_EQ(::chown((folder / "shared").c_str(), 0, s.group), 0);
        ASSERT_EQ(::chmod((folder / "shared").c_str(), s.mode), 0);
        put("shared/x.vrk", original);
        ASSERT_EQ(::chown((folder / "shared/x.vrk").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod((folder / "shared/x.vrk").c_str(), 0666), 0);
        fs::create_symlink("../private/r.vrk", folder / "shared/swap");
        ASSERT_EQ(::lchown((folder / "shared/swap").c_str(), 65534, 65534), 0);
    }

    // setpriv's arguments for a program run as `user`, in the group the folder may have.
    static std::vector<std::string> as_user(uid_t user) {
        const std::string id = std::to_string(user);
        return {"--reuid=" + id, "--regid=" + id, "--groups=" + std::to_string(group)};
    }

    void expect_private_file_untouched() {
        EXPECT_TRUE(get("private/r.vrk") == secret) << "the private file was edited";
        for (const auto& entry : fs::directory_iterator(folder / "shared")) {
            if (!entry.is_symlink() && entry.is_regular_file()) {
                EXPECT_FALSE(read_file(entry.path()) == secret)
                    << "a copy of the private file: " << entry.path().filename();
            }
        }
    }

    std::string secret;
};

// The exchange made just before each operation of a run in turn, by root in each setting and by
// an ordinary user where he may exchange the other's names (not in a sticky folder): whatever
// the run looked at is what it uses.
TEST_F(SwappedNames, ASwapBetweenTheLookAndTheOpenIsHarmless) {
    // Other users run the program from here: the build may lie where only root can reach.
    const std::string faulty = (folder / "marlet_faulty").string();
    fs::copy_file(MARLET_FAULTY_BINARY, faulty, fs::copy_options::overwrite_existing);
    if (::geteuid() != 0) GTEST_SKIP() << "other users' files and links need root to make";
    for (const setting& s : settings) {
        for (const uid_t runner : {0u, 1001u}) {
            if (runner != 0 && (s.mode & 01000) != 0) continue;
            SCOPED_TRACE(std::string{s.what} + ", a run as " + std::to_string(runner));
            set_up(s);
            const std::string trace = (folder / "trace").string();
            fs::remove(trace);
            put("trace", "");
            ASSERT_EQ(::chmod(trace.c_str(), 0666), 0);
            std::vector<std::string> arguments = as_user(runner);
            arguments.insert(arguments.end(), {"/usr/bin/env", "MARLET_TEST_TRACE=" + trace, faulty,
                                               "shared/x", "edits"});
            ASSERT_EQ(run_program("/usr/bin/setpriv", arguments, folder.path()).status, 0);
            const std::string traced = get("trace");
            const auto operations = std::count(traced.begin(), traced.end(), '\n');
            ASSERT_GT(operations, 15);
            for (long n = 1; n <= operations; ++n) {
                SCOPED_TRACE("exchanged before operation " + std::to_string(n));
                set_up(s);
                arguments = as_user(runner);
                arguments.insert(arguments.end(), {"/usr/bin/env",
                                                   "MARLET_TEST_SWAP=" + std::to_string(n) +
                                                       ":shared/x.vrk:shared/swap",
                                                   faulty, "shared/x", "edits"});
                const auto result = run_program("/usr/bin/setpriv", arguments, folder.path());
                EXPECT_EQ(result.errors, "");
                expect_private_file_untouched();
                if (result.status == 2) {
                    EXPECT_EQ(result.output,
                              banner +
                                  "\nUnable to open  file shared/x.vrk\nshared/x.vrk is a link of "
                                  "nobody's in a folder that others can write; marlet follows "
                                  "such a link only when it belongs to you or to root.\n");
                } else {
                    EXPECT_EQ(result.status, 0) << result.output;
                }
            }
        }
    }
}

// Another user exchanges the names in a loop while runs go on, as root and as an ordinary user.
TEST_F(SwappedNames, NamesSwappedInALoopNeverLeadToAPrivateFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "other users' files and links need root to make";
    for (const setting& s : settings) {
        SCOPED_TRACE(s.what);
        set_up(s);
        // The other user's loop, started as that user in the folder, ended by the file "stop".
        const pid_t swapper = ::fork();
        ASSERT_GE(swapper, 0);
        if (swapper == 0) {
            if (::chdir((folder / "shared").c_str()) != 0) ::_exit(127);
            const std::string groups = "--groups=" + std::to_string(group);
            ::execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", groups.c_str(),
                    SWAP_NAMES, "x.vrk", "swap", "stop", nullptr);
            ::_exit(127);
        }
        int edited = 0;
        for (int i = 0; i < 40; ++i) {
            for (const uid_t runner : {0u, 1001u}) {
                std::vector<std::string> arguments = as_user(runner);
                arguments.insert(arguments.end(), {MARLET_BINARY, "shared/x", "edits"});
                const auto result = run_program("/usr/bin/setpriv", arguments, folder.path());
                EXPECT_EQ(result.errors, "");
                EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 2)
                    << result.status;
                edited += result.status == 0 ? 1 : 0;
            }
        }
        put("shared/stop", "");
        int status = -1;
        ASSERT_EQ(::waitpid(swapper, &status, 0), swapper);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the names were never swapped";
        expect_private_file_untouched();
        EXPECT_GT(edited, 0) << "no run edited the other user's file";
    }
}

// A folder that can be written but not read: the run works in it, and puts the backup's name on
// disk by syncing the file system.
TEST_F(Safety, AFolderThatCannotBeReadIsEditedInAllTheSame) {
    fs::create_directory(folder / "drop");
    put("drop/base.vrk", original);
    ASSERT_EQ(::chown((folder / "drop").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown((folder / "drop/base.vrk").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod((folder / "drop").c_str(), 0300), 0);
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    ::chmod((folder / "edits").c_str(), 0644);
    const auto result = run_program(
        "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", MARLET_BINARY, "drop/base", "edits"},
        folder.path());
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, banner + report("drop/base.vrk", 3, 7) + ". Done.\n");
    ::chmod((folder / "drop").c_str(), 0755);
    EXPECT_EQ(get("drop/base.vrk"), edited_bytes());
    EXPECT_EQ(get("drop/base.bak"), original);
}

// a.b.vrk and a.c.vrk both back up to a.bak. A record says which file it is about, and runs on
// files that share a backup name never overlap.
TEST_F(Safety, FilesThatShareABackupNameNeverTakeEachOthersOriginal) {
    vrk::file other_file = small_file();
    other_file.typedef_count = 99;
    const std::string other = vrk::build_string(other_file);
    put("a.b.vrk", original);
    put("a.c.vrk", other);
    // A write-back of a.b.vrk that failed after its record: a.bak holds a.b.vrk's original.
    ASSERT_EQ(marlet_with_fault("write@2:fail", {"a.b.vrk", "edits"}).status, 1);
    const std::string record = get("a.bak.unfinished");
    const auto refused = marlet({"a.c.vrk", "edits"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output,
              banner +
                  "a.bak.unfinished is the record of an unfinished write-back of a.b.vrk, which "
                  "shares the backup a.bak with a.c.vrk; while it stands, the backup holds the "
                  "original of a.b.vrk, so this run replaces neither. Run marlet on a.b.vrk "
                  "first, then run again.\n");
    EXPECT_EQ(get("a.bak"), original);
    EXPECT_EQ(get("a.bak.unfinished"), record);
    EXPECT_EQ(get("a.c.vrk"), other);

    // The run on a.b.vrk finds its own record, and goes on; a run on a.c.vrk started while it
    // is paused in its write-back waits for it.
    fs::remove(folder / "paused");
    run_result first;
    std::thread writer{[&] {
        first = run_program(MARLET_FAULTY_BINARY, {"a.b.vrk", "edits"}, folder.path(),
                            {{"MARLET_TEST_PAUSE", "write@2:500"}});
    }};
    while (!exists("paused"))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto second = marlet({"a.c.vrk", "edits"});
    writer.join();
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(second.output.starts_with(
        banner + "Waiting for another program to let go of its lock on the folder of a.c.vrk.\n"))
        << second.output;
    EXPECT_EQ(get("a.bak"), other);
    EXPECT_FALSE(exists("a.bak.unfinished"));
}

// In a group folder one member edits another's file. A record left by that run counts as a
// run's for the owner where its maker could write the file, by the group's bits or by an ACL;
// where it no longer could, the advice keeps the backup, which may hold the only original.
TEST_F(Safety, ARecordLeftByAnyoneWhoCouldWriteTheFileCounts) {
    // daemon (uid 1) is in the group daemon (gid 1), as the system's group list says; uid 1001
    // owns the file and is taken into the group for its runs.
    const std::vector<std::string> as_member{"/usr/bin/setpriv", "--reuid=1", "--regid=1",
                                             "--init-groups"};
    const std::vector<std::string> as_owner{"/usr/bin/setpriv", "--reuid=1001", "--regid=1001",
                                            "--groups=1"};
    const bool have_setfacl = ::access("/usr/bin/setfacl", X_OK) == 0;
    const struct {
        const char* what;
        const char* before;  // a shell command run after the member's run failed
        bool trusted;
    } cases[] = {
        {"the group may write the file", "true", true},
        {"an ACL lets the member write", "chmod 0600 group/x.vrk && setfacl -m u:1:rw group/x.vrk",
         true},
        {"nobody but the owner may write it any more", "chmod 0600 group/x.vrk", false},
    };
    fs::create_directory(folder / "group");
    ::chmod(folder.path().c_str(), 0755);
    ::chmod((folder / "edits").c_str(), 0644);
    // The member runs the programs from here: the build may lie where only root can reach.
    fs::copy_file(MARLET_FAULTY_BINARY, folder / "marlet_faulty");
    fs::copy_file(MARLET_BINARY, folder / "marlet");
    ASSERT_EQ(::chown((folder / "group").c_str(), 1001, 1), 0);
    ASSERT_EQ(::chmod((folder / "group").c_str(), 02775), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string_view{c.what}.find("ACL") != std::string_view::npos && !have_setfacl) {
            ADD_FAILURE() << "setfacl is not installed: ./test.sh installs acl";
            continue;
        }
        for (const char* name : {"x.vrk", "x.bak", "x.bak.unfinished"})
            fs::remove(folder / "group" / name);
        put("group/x.vrk", original);
        ASSERT_EQ(::chown((folder / "group/x.vrk").c_str(), 1001, 1), 0);
        ASSERT_EQ(::chmod((folder / "group/x.vrk").c_str(), 0660), 0);
        // The member's run stops between the record and the file's first page.
        std::vector<std::string> member = as_member;
        member.insert(member.end(), {"/usr/bin/env", "MARLET_TEST_FAULT=write@2:fail",
                                     (folder / "marlet_faulty").string(), "group/x", "edits"});
        const auto failed =
            run_program(member[0], {member.begin() + 1, member.end()}, folder.path());
        ASSERT_EQ(failed.status, 1) << failed.output;
        struct stat record {};
        ASSERT_EQ(::stat((folder / "group/x.bak.unfinished").c_str(), &record), 0);
        ASSERT_EQ(record.st_uid, 1u);
        ASSERT_EQ(run_program("/bin/sh", {"-c", c.before}, folder.path()).status, 0);

        std::vector<std::string> owner = as_owner;
        owner.insert(owner.end(), {(folder / "marlet").string(), "group/x", "edits"});
        const auto next = run_program(owner[0], {owner.begin() + 1, owner.end()}, folder.path());
        if (c.trusted) {
            EXPECT_EQ(next.status, 0) << next.output;
            EXPECT_EQ(next.output, banner + report("group/x.vrk", 3, 7) + ". Done.\n");
            EXPECT_EQ(get("group/x.vrk"), edited_bytes());
            EXPECT_FALSE(exists("group/x.bak.unfinished"));
        } else {
            EXPECT_EQ(next.status, 1);
            EXPECT_EQ(next.output,
                      banner +
                          "group/x.bak.unfinished is not a record of a write-back that marlet "
                          "made "
                          "for group/x.vrk, or cannot be trusted as one; group/x.vrk was left "
                          "unchanged. If an earlier run stopped while writing it back, it may "
                          "be half written and its original may be in group/x.bak: compare the "
                          "two before you remove group/x.bak.unfinished, then run again.\n");
            EXPECT_EQ(get("group/x.vrk"), original);
            EXPECT_TRUE(exists("group/x.bak.unfinished"));
        }
        EXPECT_EQ(get("group/x.bak"), original);
    }
}

// The record names the file it is about: one left by a file that the compiler has since
// replaced at the same name says so, and how to go on.
TEST_F(Safety, ARecordOfAFileReplacedSinceSaysSo) {
    ASSERT_EQ(marlet_with_fault("write@2:fail", {"base", "edits"}).status, 1);
    // By the same user, as the compiler would.
    put("new.vrk", original);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown((folder / "new.vrk").c_str(), 4321, 4322), 0);
    }
    fs::rename(folder / "new.vrk", folder / "base.vrk");
    const auto refused = marlet({"base", "edits"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.output, banner +
                                  "base.vrk was replaced since an earlier run of marlet stopped "
                                  "while writing it back; base.bak holds the original of the "
                                  "file it replaced. Remove base.bak.unfinished to let the run "
                                  "edit the new base.vrk.\n");
    EXPECT_EQ(get("base.bak"), original);
    fs::remove(folder / "base.bak.unfinished");
    EXPECT_EQ(marlet({"base", "edits"}).output, done + fresh_backup_replaced);
}

// A structure file or an edit file named as the record of a write-back is never read as one,
// nor removed.
TEST_F(Safety, AUsersFileAtTheRecordsNameIsNeverTakenForARecord) {
    put("x.bak.unfinished", original);
    auto result = marlet({"x.bak.unfinished", "edits"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, banner +
                                 "x.bak.unfinished is the name under which marlet keeps the "
                                 "record of a write-back of x.bak.unfinished, and it names your "
                                 "own file; it was left alone. Rename it, then run again.\n");
    EXPECT_EQ(get("x.bak.unfinished"), original);

    put("base.bak.unfinished", edits);
    result = marlet({"base", "base.bak.unfinished"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.output.starts_with(banner + "base.bak.unfinished is the name under which"))
        << result.output;
    EXPECT_EQ(get("base.bak.unfinished"), edits);
    EXPECT_EQ(get("base.vrk"), original);
}

// Any name whose backup name the file system takes works: scratch names are short, and the
// record's name comes from a hash of the backup's where the usual one would be too long.
TEST_F(Safety, NamesAsLongAsTheFileSystemTakesWork) {
    const std::string stem(251, 'n');
    put(stem + ".vrk", original);
    const auto made = marlet_with_fault("write@2:fail", {stem, "edits"});
    EXPECT_EQ(made.status, 1);
    EXPECT_TRUE(made.output.find("Could not write " + stem + ".vrk: Input/output error;") !=
                std::string::npos)
        << made.output;
    EXPECT_EQ(get(stem + ".bak"), original);
    std::string record;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".unfinished")) record = name;
    }
    EXPECT_TRUE(record.starts_with(".marlet-")) << record;
    const auto next = marlet({stem, "edits"});
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(get(stem + ".vrk"), edited_bytes());
    EXPECT_FALSE(exists(record));
}

}  // namespace
