// Structure files of many gigabytes that hold a few kilobytes: a header and five structures, then
// a hole. The companions read what the structures take and no more, and marlet edits such files
// and keeps their holes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_fixture.h"

namespace {

namespace fs = std::filesystem;
using test_support::banner;
using test_support::report;
using test_support::run_program;

constexpr std::uint64_t gibibyte = std::uint64_t{1} << 30;
// Far above what reading a hole of a gigabyte would take, far below the holes.
constexpr long peak_bound_kilobytes = 256 << 10;

vrk::file five_structures() {
    vrk::file f;
    f.typedef_count = 2;
    f.structures = {
        {.name = "Point", .members = {{.name = "x"}, {.name = "y"}}},
        {.name = "Size", .members = {{.name = "width"}, {.name = "height"}}},
        {.name = "Rect",
         .members = {{.name = "Origin", .struct_name = "Point", .member_kind = 4, .struct_ref = 1},
                     {.name = "Extent", .struct_name = "Size", .member_kind = 4, .struct_ref = 1}}},
        {.name = "Circle",
         .members = {{.name = "Center", .struct_name = "Point", .member_kind = 4, .struct_ref = 1},
                     {.name = "Radius"}}},
        {.name = "Empty"}};
    f = vrk::noisy(f);
    f.trailing.clear();
    return f;
}

const std::string edits = "/x+Rect\n/l+Origin\n/x-Circle\n/d-Radius\n/l+Nothing\n";

vrk::file edited(vrk::file f) {
    f.structures[2].members[0].linked = 1;
    f.structures[3].flag = 0;
    f.structures[3].members[1].display = 0;
    return f;
}

// That the file at `path` is `size` bytes long, starts with `bytes` and then zeros, and keeps its
// holes.
void expect_sparse(const fs::path& path, std::uint64_t size, const std::string& bytes) {
    struct stat got {};
    ASSERT_EQ(::stat(path.c_str(), &got), 0) << path;
    EXPECT_EQ(static_cast<std::uint64_t>(got.st_size), size) << path;
    EXPECT_LT(got.st_blocks * 512, 1 << 20) << path << ": the holes were filled";
    std::ifstream in{path, std::ios::binary};
    std::string start(bytes.size() + 4096, '\0');
    in.read(start.data(), static_cast<std::streamsize>(start.size()));
    start.resize(static_cast<std::size_t>(in.gcount()));
    EXPECT_EQ(start, bytes + std::string(4096, '\0')) << path;
}

// `command` with its address space held to `limit` bytes, as a batch system or a memory cgroup
// would hold it; a sanitizer's shadow memory needs far more, so there the peak alone is looked at.
test_support::run_result run_limited(const std::string& command, const fs::path& folder,
                                     std::uint64_t limit) {
    std::string line = "exec " + command;
#if !defined(__SANITIZE_ADDRESS__)
    line = "ulimit -v " + std::to_string(limit >> 10) + " && " + line;
#else
    static_cast<void>(limit);
#endif
    return run_program("/bin/sh", {"-c", line}, folder);
}

bool strict_accounting() {
    std::ifstream in{"/proc/sys/vm/overcommit_memory"};
    int mode = 0;
    in >> mode;
    return mode == 2;
}

class SparseFiles : public test_support::Run {
protected:
    // x.vrk in `folder`, the five structures and then a hole up to `size` bytes; false where the
    // file system cannot hold a file so large.
    bool make(const std::string& folder_name, std::uint64_t size) {
        fs::create_directories(folder / folder_name);
        put(folder_name + "/x.vrk", image);
        put(folder_name + "/x.edits", edits);
        if (size == 0) return true;
        return ::truncate((folder / folder_name / "x.vrk").c_str(), static_cast<off_t>(size)) == 0;
    }

    const std::string image = vrk::build_string(five_structures());
};

TEST_F(SparseFiles, TheCompanionsReadOnlyWhatTheStructuresTake) {
    const std::uint64_t size = 12 * gibibyte;
    ASSERT_TRUE(make("whole", 0));
    ASSERT_TRUE(make("sparse", size));
    const std::string length = std::to_string(image.size());
    const std::string trailing = std::to_string(size - image.size());
    // Each says what it says of the same structures without the hole, but for the file's size.
    const struct {
        std::string command;
        std::vector<std::pair<std::string, std::string>> sizes;  // as said without the hole, with
        int status;
    } cases[] = {
        {MARLET_LIST_BINARY " x",
         {{", " + length + " bytes\n", ", " + std::to_string(size) + " bytes\n"},
          {"\n0 bytes after the last structure",
           "\n" + trailing + " bytes after the last structure"}},
         0},
        {MARLET_LIST_BINARY " --lines x",
         {{"trailing bytes: 0\n", "trailing bytes: " + trailing + "\n"}},
         0},
        {MARLET_LIST_BINARY " --graph x", {}, 0},
        {MARLET_LIST_BINARY " --json x",
         {{"\"size\": " + length + ",", "\"size\": " + std::to_string(size) + ","},
          {"\"trailing_bytes\": 0\n", "\"trailing_bytes\": " + trailing + "\n"}},
         0},
        {MARLET_LIST_BINARY " --edits x", {}, 0},
        {MARLET_CHECK_BINARY " x x.edits", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto whole = run_program("/bin/sh", {"-c", c.command}, folder / "whole");
        std::string expected = whole.output;
        for (const auto& [small, large] : c.sizes) {
            const auto at = expected.find(small);
            ASSERT_NE(at, std::string::npos) << small << " in " << expected;
            expected.replace(at, small.size(), large);
        }
        const auto sparse = run_limited(c.command, folder / "sparse", 2 * gibibyte);
        EXPECT_EQ(sparse.output, expected);
        EXPECT_EQ(sparse.errors, whole.errors);
        EXPECT_EQ(sparse.status, c.status);
        EXPECT_LT(sparse.peak_kilobytes, peak_bound_kilobytes);
        expect_sparse(folder / "sparse/x.vrk", size, image);
        EXPECT_EQ(std::distance(fs::directory_iterator(folder / "sparse"), {}), 2);
    }
}

// Mapped, the file costs memory only where it is read or changed; one far larger than the
// machine's memory is mapped all the same, since only the pages the merge changes are its own.
TEST_F(SparseFiles, MarletEditsThemAndKeepsTheHoles) {
    const std::string edited_image = vrk::build_string(edited(five_structures()));
    for (const std::uint64_t size : {12 * gibibyte, 1024 * gibibyte}) {
        SCOPED_TRACE(size);
        const std::string name = std::to_string(size >> 30) + "g";
        if (!make(name, size)) {
            GTEST_SKIP() << "the test folder's file system cannot hold a sparse file of " << size
                         << " bytes";
        }
        if (size > 12 * gibibyte && strict_accounting()) {
            GTEST_SKIP() << "vm.overcommit_memory is 2: no mapping may be larger than the memory "
                            "the system can commit";
        }
        const auto result = run_program(MARLET_BINARY, {"x", "x.edits"}, folder / name);
        EXPECT_EQ(result.output, banner + report("x.vrk", 5, 2) + ".. Done.\n");
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.status, 0);
        EXPECT_LT(result.peak_kilobytes, peak_bound_kilobytes);
        expect_sparse(folder / name / "x.vrk", size, edited_image);
        expect_sparse(folder / name / "x.bak", size, image);
    }
}

// Under an address-space limit below the file's size it can be neither mapped nor read: a line
// says so after the message, and nothing changes, the old backup included.
TEST_F(SparseFiles, MarletSaysAFileIsTooLargeForTheAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than any limit left";
#endif
    const std::uint64_t size = 12 * gibibyte;
    ASSERT_TRUE(make("limited", size));
    put("limited/x.bak", "an older backup");
    const auto result =
        run_limited(std::string{MARLET_BINARY} + " x x.edits", folder / "limited", 4 * gibibyte);
    EXPECT_EQ(result.output, banner +
                                 "Memory allocation error\n"
                                 "x.vrk is too large for this system's address space; it was left "
                                 "unchanged. An address-space limit (ulimit -v) may be raised.\n");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(get("limited/x.bak"), "an older backup");
    expect_sparse(folder / "limited/x.vrk", size, image);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder / "limited"), {}), 3);
}

// Beside the record of a write-back cut short, a run compares the whole file with its backup, and
// so must marlet-check's dry run: it reads such a file whole, and foresees that the run goes on.
TEST_F(SparseFiles, MarletCheckForeseesARunAfterACutWriteBack) {
    const std::uint64_t size = 64 << 20;
    ASSERT_TRUE(make("cut", size));
    const auto cut = run_program(MARLET_FAULTY_BINARY, {"x", "x.edits"}, folder / "cut",
                                 {{"MARLET_TEST_FAULT", "write@2:fail"}});
    ASSERT_EQ(cut.status, 1) << cut.output;
    ASSERT_TRUE(exists("cut/x.bak.unfinished"));
    const auto checked = run_program(MARLET_CHECK_BINARY, {"x", "x.edits"}, folder / "cut");
    EXPECT_EQ(
        checked.errors,
        "marlet-check: warning: an earlier run of marlet stopped while writing x.vrk back, so "
        "it may be half written; x.bak.unfinished is its record\n");
    EXPECT_TRUE(checked.output.ends_with(
        "x.edits: 5 lines, 3 fields would change, 1 line matches nothing\n"))
        << checked.output;
    EXPECT_EQ(checked.status, 1);
    const auto result = run_program(MARLET_BINARY, {"x", "x.edits"}, folder / "cut");
    EXPECT_EQ(result.output, banner + report("x.vrk", 5, 2) + ".. Done.\n");
    expect_sparse(folder / "cut/x.vrk", size, vrk::build_string(edited(five_structures())));
}

}  // namespace
