// marlet-check runs marlet's own run on a file system that writes nothing: what marlet would
// refuse, marlet-check says it would, with marlet's message, and the two never disagree.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/example_file.h"
#include "support/run_fixture.h"

namespace {

using namespace test_support;

// marlet's message without the banner and the line ends around it. Each refusal here is one
// line, so that it stands in marlet-check's last line as it is.
std::string message_of(const std::string& output) {
    std::string message = output.substr(banner.size());
    while (!message.empty() && message.front() == '\n')
        message.erase(0, 1);
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    return message;
}

class DryRun : public Run {
protected:
    DryRun() {
        put("shapes.vrk", vrk::build_string(vrk::example_file()));
        put("e", read_file(EXAMPLES_DIR "/shapes.edits"));
        ::chmod(folder.path().c_str(), 0755);
    }

    // As the user nobody where the test runs as root, so that permissions count.
    run_result as_user(const std::string& program, const std::vector<std::string>& arguments,
                       bool unprivileged) {
        if (!unprivileged) return run_program(program, arguments, folder.path());
        std::vector<std::string> all{"--reuid=65534", "--regid=65534", "--clear-groups", program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_program("/usr/bin/setpriv", all, folder.path());
    }
};

TEST_F(DryRun, WhatMarletRefusesMarletCheckSaysItWouldRefuse) {
    const struct {
        const char* what;
        std::function<void()> set_up;
        std::vector<std::string> arguments;
        bool unprivileged;  // run as another user than root
    } cases[] = {
        {"the backup would be the file itself",
         [&] { put("w.bak", get("shapes.vrk")); },
         {"w.bak", "e"},
         false},
        {"the backup name is a folder",
         [&] { fs::create_directory(folder / "shapes.bak"); },
         {"shapes", "e"},
         false},
        {"the edit file is the backup",
         [&] {
             put("shapes.bak", get("e"));
             fs::create_symlink("shapes.bak", folder / "e2");
         },
         {"shapes", "e2"},
         false},
        {"a record that is not marlet's",
         [&] { put("shapes.bak.unfinished", "not a record"); },
         {"shapes", "e"},
         false},
        {"a read-only file, run by its owner",
         [&] {
             ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chown((folder / "shapes.vrk").c_str(), 65534, 65534), 0);
             ASSERT_EQ(::chmod((folder / "shapes.vrk").c_str(), 0444), 0);
         },
         {"shapes", "e"},
         true},
        {"a folder that the user cannot write",
         [&] { ASSERT_EQ(::chown((folder / "shapes.vrk").c_str(), 65534, 65534), 0); },
         {"shapes", "e"},
         true},
    };
    if (::geteuid() != 0) GTEST_SKIP() << "the cases of other users need root to set up";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(folder.path()))
            fs::remove_all(entry);
        ASSERT_EQ(::chown(folder.path().c_str(), 0, 0), 0);
        put("shapes.vrk", vrk::build_string(vrk::example_file()));
        put("e", read_file(EXAMPLES_DIR "/shapes.edits"));
        ::chmod((folder / "e").c_str(), 0644);
        c.set_up();
        const std::string before =
            get(c.arguments[0].find('.') == std::string::npos ? c.arguments[0] + ".vrk"
                                                              : c.arguments[0]);
        const auto checked = as_user(MARLET_CHECK_BINARY, c.arguments, c.unprivileged);
        const auto run = as_user(MARLET_BINARY, c.arguments, c.unprivileged);
        ASSERT_NE(run.status, 0) << run.output;
        EXPECT_EQ(checked.status, run.status == 2 ? 2 : 1);
        EXPECT_EQ(checked.output,
                  c.arguments[1] + ": marlet would refuse: " + message_of(run.output) + "\n");
        EXPECT_EQ(get(c.arguments[0].find('.') == std::string::npos ? c.arguments[0] + ".vrk"
                                                                    : c.arguments[0]),
                  before);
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
