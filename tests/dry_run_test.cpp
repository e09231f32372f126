// marlet-check runs marlet's own run on a file system that writes nothing: what marlet would
// refuse, marlet-check says it would, with marlet's message, and the two never disagree.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "support/example_file.h"
#include "support/run_fixture.h"

namespace {

using namespace test_support;

// The end of marlet's report, after which a write-back that fails says so.
const std::string done = " Done.\n";

// marlet's refusal: what follows the banner, or the report where the write-back failed, without
// the line ends around it and its lines joined by a blank, as marlet-check joins them into its
// last line.
std::string message_of(const std::string& output) {
    const std::size_t reported = output.find(done);
    std::string message;
    for (const char c :
         output.substr(reported == std::string::npos ? banner.size() : reported + done.size())) {
        if (c != '\n') {
            message += c;
        } else if (!message.empty() && message.back() != ' ') {
            message += ' ';
        }
    }
    while (!message.empty() && message.back() == ' ')
        message.pop_back();
    return message;
}

// Every entry under `root` (the root itself too), with its type, mode, owner and what it holds:
// a regular file's bytes, a link's target. A FIFO is never opened.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    const auto describe = [](const fs::path& path) {
        struct stat s {};
        if (::lstat(path.c_str(), &s) != 0) return std::string{"gone"};
        std::string said = std::to_string(s.st_mode) + " " + std::to_string(s.st_uid) + ":" +
                           std::to_string(s.st_gid);
        if (S_ISREG(s.st_mode)) said += " " + read_file(path);
        if (S_ISLNK(s.st_mode)) said += " -> " + fs::read_symlink(path).string();
        return said;
    };
    entries["."] = describe(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        entries[entry.path().lexically_relative(root).string()] = describe(entry.path());
    }
    return entries;
}

class DryRun : public Run {
protected:
    DryRun() {
        put("shapes.vrk", vrk::build_string(vrk::example_file()));
        put("e", read_file(EXAMPLES_DIR "/shapes.edits"));
        ::chmod(folder.path().c_str(), 0755);
    }

    ~DryRun() override { undo_all(); }

    // As the user nobody where the test runs as root, so that permissions count.
    run_result as_user(const std::string& program, const std::vector<std::string>& arguments,
                       bool unprivileged) {
        if (!unprivileged) return run_program(program, arguments, folder.path());
        std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_program("/usr/bin/setpriv", all, folder.path());
    }

    // A command of the set-up, run in the folder; `undo`, run from the root once the case is
    // over, takes back what it did. Where it cannot be done here, `unavailable` says why.
    void set(const std::string& command, const std::string& undo, const std::string& needs) {
        if (!unavailable.empty()) return;
        if (run_program("/bin/sh", {"-c", command + " 2>/dev/null"}, folder.path()).status != 0) {
            unavailable = needs;
            return;
        }
        if (!undo.empty()) undos.push_back(undo);
    }
    // `name` in the folder, quoted for the shell.
    std::string quoted(const std::string& name) {
        std::string path = (folder / name).string();
        std::string said = "'";
        for (const char c : path)
            said += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
        return said + "'";
    }
    // chattr's flag (`i`, `a`) on `name`.
    void flag(const std::string& name, const std::string& which) {
        set("chattr +" + which + " " + quoted(name), "chattr -" + which + " " + quoted(name),
            "chattr +" + which + " needs root on a file system that keeps flags");
    }
    void undo_all() {
        // The last done is taken back first: a mount before the flags under it.
        for (auto undo = undos.rbegin(); undo != undos.rend(); ++undo)
            EXPECT_EQ(run_program("/bin/sh", {"-c", *undo}, "/").status, 0) << *undo;
        undos.clear();
    }

    // The structure file as marlet leaves it after a run of the edit file.
    std::string edited() {
        temp_folder other;
        write_file(other / "shapes.vrk", vrk::build_string(vrk::example_file()));
        write_file(other / "e", read_file(EXAMPLES_DIR "/shapes.edits"));
        EXPECT_EQ(run_program(MARLET_BINARY, {"shapes", "e"}, other.path()).status, 0);
        return read_file(other / "shapes.vrk");
    }

    std::vector<std::string> undos;
    std::string unavailable;
};

// Each setting that the dry run can know of, run by both programs: the same status; where marlet
// refuses, marlet-check's last line gives marlet's refusal, and neither changes a thing.
TEST_F(DryRun, WhatMarletRefusesMarletCheckSaysItWouldRefuse) {
    constexpr std::uint32_t nobody = 65534;
    const auto give = [&](const std::string& name, std::uint32_t owner) {
        ASSERT_EQ(::chown((folder / name).c_str(), owner, owner), 0) << name;
    };
    const auto mode = [&](const std::string& name, mode_t bits) {
        ASSERT_EQ(::chmod((folder / name).c_str(), bits), 0) << name;
    };
    // A real record of a write-back cut short after it, the file still as it was.
    const auto record = [&] {
        ASSERT_EQ(marlet_with_fault("write@2:fail", {"shapes", "e"}).status, 1);
        ASSERT_TRUE(exists("shapes.bak.unfinished"));
    };
    const struct {
        const char* what;
        std::function<void()> set_up;
        int status;                 // marlet's
        bool unprivileged = false;  // run as the user nobody
        std::vector<std::string> arguments{"shapes", "e"};
    } cases[] = {
        {"plain", [] {}, 0},
        {"the backup a link",
         [&] {
             put("elsewhere", "another file");
             fs::create_symlink("elsewhere", folder / "shapes.bak");
         },
         0},
        {"the backup a link to an immutable file, which goes as a name",
         [&] {
             put("elsewhere", "another file");
             fs::create_symlink("elsewhere", folder / "shapes.bak");
             flag("elsewhere", "i");
         },
         0},
        {"the backup a FIFO",
         [&] { ASSERT_EQ(::mkfifo((folder / "shapes.bak").c_str(), 0644), 0); }, 0},
        {"the backup name is a folder", [&] { fs::create_directory(folder / "shapes.bak"); }, 1},
        {"the backup read-only",
         [&] {
             put("shapes.bak", "an older backup");
             mode("shapes.bak", 0444);
         },
         0},
        {"the backup immutable",
         [&] {
             put("shapes.bak", "an older backup");
             flag("shapes.bak", "i");
         },
         1},
        {"the backup immutable, and root's alone, run by a user who owns the folder",
         [&] {
             give(".", nobody);
             give("shapes.vrk", nobody);
             put("shapes.bak", "root's older backup");
             mode("shapes.bak", 0600);
             flag("shapes.bak", "i");
         },
         1, true},
        {"the backup append-only",
         [&] {
             put("shapes.bak", "an older backup");
             flag("shapes.bak", "a");
         },
         1},
        {"a mount point at the backup's name",
         [&] {
             put("shapes.bak", "an older backup");
             put("elsewhere", "another file");
             set("mount --bind elsewhere shapes.bak", "umount " + quoted("shapes.bak"),
                 "a bind mount needs root and a mount namespace that allows it");
         },
         1},
        {"the backup a hard link",
         [&] {
             put("elsewhere", "another file");
             fs::create_hard_link(folder / "elsewhere", folder / "shapes.bak");
         },
         0},
        {"an immutable structure file", [&] { flag("shapes.vrk", "i"); }, 2},
        {"an append-only structure file", [&] { flag("shapes.vrk", "a"); }, 2},
        {"an append-only folder", [&] { flag(".", "a"); }, 1},
        {"a record", record, 0},
        {"a damaged record",
         [&] {
             record();
             const std::string whole = get("shapes.bak.unfinished");
             put("shapes.bak.unfinished", whole.substr(0, whole.size() - 1));
         },
         1},
        {"an immutable record",
         [&] {
             record();
             flag("shapes.bak.unfinished", "i");
         },
         1},
        {"a mount point at the record's name",
         [&] {
             record();
             put("elsewhere", get("shapes.bak.unfinished"));
             set("mount --bind elsewhere shapes.bak.unfinished",
                 "umount " + quoted("shapes.bak.unfinished"),
                 "a bind mount needs root and a mount namespace that allows it");
         },
         1},
        {"a record that is not marlet's", [&] { put("shapes.bak.unfinished", "not a record"); }, 1},
        {"a read-only folder",
         [&] {
             give(".", nobody);
             give("shapes.vrk", nobody);
             mode(".", 0555);
         },
         1, true},
        {"a folder that the user cannot write", [&] { give("shapes.vrk", nobody); }, 1, true},
        {"a leftover", [&] { put(".marlet-00000000aa.tmp", "a leftover of an earlier run"); }, 0},
        {"a sticky folder, the backup another user's",
         [&] {
             mode(".", 01777);
             give("shapes.vrk", nobody);
             put("shapes.bak", "root's");
         },
         1, true},
        {"a read-only mount",
         [&] {
             const std::string here = quoted(".");
             const std::string needs =
                 "a read-only bind mount needs root and a mount "
                 "namespace that allows it";
             set("mount --bind " + here + " " + here, "umount " + here, needs);
             set("mount -o remount,ro,bind " + here, "", needs);
         },
         2},
        {"root's file, run by a user", [&] { mode("shapes.vrk", 0644); }, 2, true},
        {"a read-only file, run by its owner",
         [&] {
             give(".", nobody);
             give("shapes.vrk", nobody);
             mode("shapes.vrk", 0444);
         },
         2, true},
        {"the backup would be the file itself",
         [&] { put("w.bak", get("shapes.vrk")); },
         1,
         false,
         {"w.bak", "e"}},
        {"the edit file is the backup",
         [&] {
             put("shapes.bak", get("e"));
             fs::create_symlink("shapes.bak", folder / "e2");
         },
         1,
         false,
         {"shapes", "e2"}},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "the cases of other users and flags need root to set up";
    const std::string example = vrk::build_string(vrk::example_file());
    const std::string changed = edited();
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        undo_all();
        unavailable.clear();
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        ASSERT_EQ(::chown(folder.path().c_str(), 0, 0), 0);
        for (const auto& entry : fs::directory_iterator(folder.path()))
            fs::remove_all(entry);
        put("shapes.vrk", example);
        put("e", read_file(EXAMPLES_DIR "/shapes.edits"));
        mode("shapes.vrk", 0644);
        mode("e", 0644);
        c.set_up();
        if (!unavailable.empty()) {
            skipped.push_back(std::string{c.what} + ": " + unavailable);
            continue;
        }
        const auto before = snapshot(folder.path());
        const auto checked = as_user(MARLET_CHECK_BINARY, c.arguments, c.unprivileged);
        EXPECT_EQ(snapshot(folder.path()), before) << "marlet-check changed the folder";
        const auto run = as_user(MARLET_BINARY, c.arguments, c.unprivileged);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_EQ(checked.status, run.status) << checked.output << checked.errors;
        // A record at its name is warned of, whatever it holds.
        EXPECT_EQ(checked.errors,
                  before.contains("shapes.bak.unfinished")
                      ? "marlet-check: warning: an earlier run of marlet stopped while writing "
                        "shapes.vrk back, so it may be half written; shapes.bak.unfinished is its "
                        "record\n"
                      : "");
        const std::string& edit_file = c.arguments[1];
        if (run.status == 0) {
            // An older backup at the name is said by both, with the same date.
            const std::string replaced =
                done + "The backup shapes.bak, of shapes.vrk as it was on ";
            const std::size_t said = run.output.find(replaced);
            if (said == std::string::npos) {
                EXPECT_TRUE(run.output.ends_with(done)) << run.output;
                EXPECT_EQ(checked.output.find(": note: shapes.bak holds"), std::string::npos)
                    << checked.output;
            } else {
                const std::string date = run.output.substr(said + replaced.size(), 23);
                EXPECT_TRUE(run.output.ends_with(
                    replaced + date + ", now holds shapes.vrk as it was before this run.\n"))
                    << run.output;
                EXPECT_NE(
                    checked.output.find("\n" + edit_file +
                                        ": note: shapes.bak holds shapes.vrk as it was on " + date +
                                        "; the run replaces it with shapes.vrk as "
                                        "it is now\n"),
                    std::string::npos)
                    << checked.output;
            }
            EXPECT_TRUE(checked.output.ends_with(
                "\n" + edit_file + ": 16 lines, 19 fields would change, 0 lines match nothing\n"))
                << checked.output;
            EXPECT_EQ(get("shapes.vrk"), changed);
            EXPECT_EQ(get("shapes.bak"), example);
            // Nothing else was written, nor through a link or a hard link at the backup's name.
            auto others = before;
            auto now = snapshot(folder.path());
            for (auto* entries : {&others, &now}) {
                std::erase_if(*entries, [](const auto& entry) {
                    return entry.first.starts_with("shapes.") ||
                           entry.first.starts_with(".marlet-");
                });
            }
            EXPECT_EQ(now, others);
        } else {
            EXPECT_EQ(checked.output,
                      edit_file + ": marlet would refuse: " + message_of(run.output) + "\n");
            // A write-back refused after the report leaves the backup it put in place.
            if (run.output.find(done) == std::string::npos) {
                EXPECT_EQ(snapshot(folder.path()), before) << "marlet changed the folder";
            }
        }
    }
    undo_all();
    if (!skipped.empty()) {
        std::string why;
        for (const std::string& s : skipped)
            why += "\n  " + s;
        GTEST_SKIP() << "cases that cannot be set up here:" << why;
    }
}

// A file size limit (ulimit -f, in 512-byte blocks) below the file's size fails marlet's copy to
// the backup; marlet-check foresees it, and a limit the file fits in refuses neither.
TEST_F(DryRun, AFileSizeLimitIsForeseen) {
    const std::uint64_t size = get("shapes.vrk").size();
    for (const auto& [blocks, status] : {std::pair{(size - 1) / 512, 1}, {(size + 511) / 512, 0}}) {
        SCOPED_TRACE(blocks);
        const auto limited = [&](const char* program) {
            return run_program(
                "/bin/sh",
                {"-c", "ulimit -f " + std::to_string(blocks) + "; exec \"$0\" \"$@\"", program,
                 "shapes", "e"},
                folder.path());
        };
        const auto before = snapshot(folder.path());
        const auto checked = limited(MARLET_CHECK_BINARY);
        EXPECT_EQ(snapshot(folder.path()), before) << "marlet-check changed the folder";
        const auto run = limited(MARLET_BINARY);
        EXPECT_EQ(run.status, status) << run.output;
        EXPECT_EQ(checked.status, status) << checked.output << checked.errors;
        if (status != 0) {
            EXPECT_EQ(checked.output, "e: marlet would refuse: " + message_of(run.output) + "\n");
            EXPECT_EQ(message_of(run.output), "Could not create backup file ... aborting.");
            EXPECT_EQ(snapshot(folder.path()), before) << "marlet changed the folder";
        }
    }
}

// A dry run makes, renames and removes nothing, and leaves no lock behind: the files and the
// folder are as they were, and marlet then runs as marlet-check said it would.
TEST_F(DryRun, TheDryRunTouchesNothing) {
    put("shapes.bak", "an older backup");
    put(".marlet-00000000aa.tmp", "a leftover of an earlier run");
    const std::string file = get("shapes.vrk");
    const auto checked = run_program(MARLET_CHECK_BINARY, {"shapes", "e"}, folder.path());
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find("19 fields would change"), std::string::npos);
    EXPECT_EQ(get("shapes.vrk"), file);
    EXPECT_EQ(get("shapes.bak"), "an older backup");
    EXPECT_EQ(get(".marlet-00000000aa.tmp"), "a leftover of an earlier run");
    EXPECT_EQ(entries(), 4u);
    const auto run = marlet({"shapes", "e"});
    EXPECT_EQ(run.status, 0) << run.output;
}

// The dry run takes no lock on the folder, so a run of marlet holding it (on another file that
// shares its backup name) keeps no check waiting. Were it waited for, the check would say so on
// standard error first, and the holder lets go once it does.
TEST_F(DryRun, AFolderHeldByAnotherProgramKeepsNoCheckWaiting) {
    fs::create_directory(folder / "work");
    fs::rename(folder / "shapes.vrk", folder / "work/shapes.vrk");
    fs::rename(folder / "e", folder / "work/e");
    const std::string script =
        "flock -x work -c 'touch held; until [ -e go ]; do sleep 0.01; done' & "
        "until [ -e held ]; do sleep 0.01; done; "
        "(cd work && '" +
        std::string{MARLET_CHECK_BINARY} +
        "' shapes e > ../out 2> ../err; echo $? > ../status) & "
        "until [ -e status ] || [ -s err ]; do sleep 0.01; done; touch go; wait";
    const auto result = run_program("/bin/sh", {"-c", script}, folder.path());
    EXPECT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(get("err"), "");
    EXPECT_EQ(get("status"), "0\n");
    EXPECT_TRUE(
        get("out").ends_with("e: 16 lines, 19 fields would change, 0 lines match nothing\n"))
        << get("out");
}

}  // namespace
