// Power lost at every moment of a run, on the fake file system that remembers what was synced:
// what was not on stable storage is dropped, or torn sector by sector. The next run must find
// the original in the file or in the backup, and must never take a torn file for a whole one.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "driver/run.h"
#include "support/fake_files.h"
#include "support/in_process.h"
#include "support/run_fixture.h"

namespace {

using test_support::fake_files;

using test_support::outcome;

outcome run(fake_files& files, const std::string& edits) {
    files.put("edits", edits);
    return test_support::run_in_process(files, {"base", "edits"});
}

// Changes in the first page and in the last, whose length is odd: a tear can fall anywhere.
struct files_of_a_run {
    std::string original;
    std::string edited;
};

files_of_a_run make_files() {
    vrk::file f = test_support::small_file();
    for (int i = 0; i < 60; ++i)
        f.structures[2].members.push_back({.name = "m" + std::to_string(i)});
    f.trailing = std::string(301, '\x1a');
    files_of_a_run made{vrk::build_string(f), {}};
    f.structures[0].members[0].linked = 1;
    f.structures[2].members[59].child = 1;
    made.edited = vrk::build_string(f);
    return made;
}

const std::string first_edits = "/x+Point\n/l+x\n/x+Empty\n/c+m59\n";
const std::string second_edits = "/x+Size\n/c+width\n";

TEST(PowerLoss, AtEveryOperationOfARunThatSucceedsOrFailsTheOriginalIsKept) {
    const files_of_a_run made = make_files();
    const std::string refused_start =
        test_support::banner + "An earlier run of marlet stopped while writing base.vrk back";
    bool unnamed = false;
    const auto fresh = [&] {
        fake_files files;
        files.allow_unnamed_files(unnamed);
        files.put("base.vrk", made.original);
        files.put("base.bak", "an older backup");
        return files;
    };
    std::mt19937_64 draws{20261223};
    int torn_seen = 0;
    int runs = 0;
    // With scratch files made under a name, then unnamed until they are complete.
    for (const bool unnamed_files : {false, true}) {
        unnamed = unnamed_files;
        fake_files counted = fresh();
        ASSERT_EQ(run(counted, first_edits).status, 0);
        const int operations = counted.operations();
        ASSERT_GT(operations, 20);
        // 0: nothing fails; else that operation fails, and the run ends as it does.
        for (int failing = 0; failing <= operations; ++failing) {
            for (int last = 1; last <= operations + 2; ++last) {
                // Dropped, then torn three ways.
                for (int tear = 0; tear < 4; ++tear) {
                    SCOPED_TRACE("failing " + std::to_string(failing) + ", power off after " +
                                 std::to_string(last) + ", tear " + std::to_string(tear));
                    fake_files files = fresh();
                    files.fail_operation(failing);
                    files.power_off_after(last);
                    run(files, first_edits);
                    files.clear_plans();
                    files.lose_power(tear == 0 ? nullptr : &draws);
                    ++runs;

                    const std::string file = files.get("base.vrk").value_or("");
                    const std::string backup = files.get("base.bak").value_or("");
                    EXPECT_TRUE(file == made.original || backup == made.original);
                    const bool whole = file == made.original || file == made.edited;
                    if (!whole) ++torn_seen;

                    const outcome next = run(files, second_edits);
                    if (!whole) {
                        EXPECT_EQ(next.status, 1);
                        EXPECT_TRUE(next.output.starts_with(refused_start)) << next.output;
                        EXPECT_EQ(files.get("base.vrk"), file);
                        EXPECT_EQ(files.get("base.bak"), made.original);
                    } else {
                        EXPECT_EQ(next.status, 0) << next.output;
                        EXPECT_EQ(files.get("base.bak"), file);
                    }
                    if (testing::Test::HasFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(torn_seen, 10) << "no power loss tore the file, so the test proved little";
    RecordProperty("runs", runs);
}

}  // namespace
