// The run in-process on the fake file system: what each file operation's failure, or a short
// count, leaves on disk and prints.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "driver/run.h"
#include "support/fake_files.h"
#include "support/run_fixture.h"

namespace {

using test_support::fake_files;

class Steps : public testing::Test {
protected:
    struct outcome {
        std::string output;
        int status = 0;
    };

    outcome run(const std::vector<std::string>& arguments) {
        std::vector<const char*> argv{"marlet"};
        for (const std::string& argument : arguments)
            argv.push_back(argument.c_str());
        char* printed = nullptr;
        std::size_t printed_size = 0;
        std::FILE* out = open_memstream(&printed, &printed_size);
        const auto ended = marlet::run(static_cast<int>(argv.size()), argv.data(), files, out);
        std::fclose(out);
        outcome result{std::string(printed, printed_size), ended ? ended->status : 0};
        std::free(printed);
        if (ended) result.output += ended->message;
        return result;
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
};

TEST_F(Steps, ARunReadsTheEditFileBacksUpAndWritesBack) {
    files.put("base.vrk", original);
    files.put("edits", "/x+Point\n/l+x\n");
    const outcome result = run({"base", "edits"});
    EXPECT_EQ(result.output, reported);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(files.get("base.vrk"), edited);
    EXPECT_EQ(files.get("base.bak"), original);
    EXPECT_EQ(files.open_handles(), 0u);
}

TEST_F(Steps, EachFailingOperationEndsTheRunWithItsMessage) {
    using fault = fake_files::fault;
    const std::string no_backup =
        test_support::banner + "Could not create backup file ... aborting.\n";
    const std::string write_failed =
        reported + "Could not write base.vrk; the backup file base.bak holds the original.\n";
    const struct {
        std::string operation;
        int nth;
        fault kind;
        std::string output;
        int status;
        bool file_unchanged;
    } cases[] = {
        {"open", 1, fault::fail, test_support::banner + "\nUnable to open  file edits\n", 2, true},
        {"read", 1, fault::fail, test_support::banner + "private file edits read error\n", 2, true},
        {"open", 2, fault::fail, no_backup, 1, true},
        {"copy", 1, fault::short_count, no_backup, 1, true},
        {"close", 2, fault::fail, no_backup, 1, true},
        {"open", 4, fault::fail, test_support::banner + "\nUnable to open  file base.vrk\n", 2,
         true},
        {"status", 2, fault::fail, test_support::banner + "private file base.vrk size error\n", 2,
         true},
        {"load_image", 1, fault::fail, test_support::banner + "private file base.vrk read error\n",
         2, true},
        {"sync", 1, fault::fail, no_backup, 1, true},
        {"open", 6, fault::fail, test_support::banner + "\nUnable to open  file base.vrk\n", 2,
         true},
        {"write", 1, fault::fail, write_failed, 1, true},
        {"write", 1, fault::short_count, write_failed, 1, false},
        {"close", 6, fault::fail, write_failed, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation + " " + std::to_string(c.nth));
        files = fake_files{};
        files.put("base.vrk", original);
        files.put("edits", "/x+Point\n/l+x\n");
        files.plan(c.operation, c.kind, c.nth);
        const outcome result = run({"base", "edits"});
        EXPECT_EQ(result.output, c.output);
        EXPECT_EQ(result.status, c.status);
        if (c.file_unchanged) {
            EXPECT_EQ(files.get("base.vrk"), original);
        }
        if (files.exists("base.bak") && c.status != 1) {
            EXPECT_EQ(files.get("base.bak"), original);
        }
        EXPECT_EQ(files.open_handles(), 0u);
    }
}

}  // namespace
