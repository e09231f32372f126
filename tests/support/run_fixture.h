#pragma once

// The fixture of the end-to-end tests: a temporary folder to run marlet in, and the texts it
// prints.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/process.h"
#include "support/vrk_builder.h"

namespace test_support {

namespace fs = std::filesystem;

inline const std::string banner{marlet::banner};

inline std::string report(const std::string& name, int structures, int typedefs) {
    return name + " has " + std::to_string(structures) + " Structures and " +
           std::to_string(typedefs) + " Typedefs\n";
}

inline vrk::file small_file() {
    vrk::file f;
    f.typedef_count = 7;
    f.structures = {{.name = "Point", .members = {{.name = "x"}, {.name = "y"}}},
                    {.name = "Size", .members = {{.name = "width"}}},
                    {.name = "Empty"}};
    return vrk::noisy(f);
}

class Run : public testing::Test {
protected:
    // marlet prints everything on standard output: anything on standard error (a sanitizer's
    // report among others) fails the test.
    test_support::run_result marlet(const std::vector<std::string>& arguments) {
        auto result = test_support::run_program(MARLET_BINARY, arguments, folder.path());
        EXPECT_EQ(result.errors, "");
        return result;
    }
    // The test build, with the fault injector's settings in its environment.
    test_support::run_result faulty(
        const std::vector<std::pair<std::string, std::string>>& environment,
        const std::vector<std::string>& arguments) {
        auto result =
            test_support::run_program(MARLET_FAULTY_BINARY, arguments, folder.path(), environment);
        EXPECT_EQ(result.errors, "");
        return result;
    }
    test_support::run_result marlet_with_fault(const std::string& fault,
                                               const std::vector<std::string>& arguments) {
        return faulty({{"MARLET_TEST_FAULT", fault}}, arguments);
    }
    void put(const std::string& name, const std::string& bytes) {
        write_file(folder / name, bytes);
    }
    std::string get(const std::string& name) { return read_file(folder / name); }
    // Gives the file the modification time `seconds` (since 1970, UTC).
    void set_modified(const std::string& name, std::int64_t seconds) {
        const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / name).c_str(), times, 0), 0) << name;
    }
    bool exists(const std::string& name) { return fs::exists(fs::symlink_status(folder / name)); }
    std::size_t entries() {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder.path()), {}));
    }

    test_support::temp_folder folder;
    const std::string original = vrk::build_string(small_file());
};

}  // namespace test_support
