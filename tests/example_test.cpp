// The shipped example: the committed file is what the builder makes, and the shipped edit file
// does to it what the documentation says.

#include <gtest/gtest.h>

#include "support/example_file.h"
#include "support/process.h"

namespace {

using test_support::read_file;

TEST(Example, CommittedFileIsTheBuildersOutput) {
    EXPECT_EQ(read_file(EXAMPLES_DIR "/shapes.vrk"), vrk::build_string(vrk::example_file()))
        << "regenerate it with: build/ci/tests/make_example examples/shapes.vrk";
}

// The manual the banner names: the man page, or on Windows the text in the ZIP.
#ifdef _WIN32
#define MANUAL "marlet.txt"
#else
// A string literal, so that it joins the literals around it in the expected output below.
#define MANUAL "man marlet"
#endif

// Works on a copy in a temporary folder, since marlet edits the file in place and the committed
// example must stay as it is.
TEST(Example, EditFileChangesTheDocumentedFields) {
    test_support::temp_folder folder;
    test_support::write_file(folder / "shapes.vrk", read_file(EXAMPLES_DIR "/shapes.vrk"));
    const auto result = test_support::run_program(
        MARLET_BINARY, {"shapes", EXAMPLES_DIR "/shapes.edits"}, folder.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output,
              "MARLET -- Structure Compiler Editing Utility 0.1\n"
              "Keeps a backup of what it edits; see " MANUAL
              ", and marlet-check to try edits.\n"
              "shapes.vrk has 5 Structures and 4 Typedefs\n"
              "............ Done.\n");

    // The expected file is the example with the documented changes made by hand. Comparing the
    // built bytes, not single fields, also catches a change to anything that no edit names.
    vrk::file expected = vrk::example_file();
    vrk::structure& point = expected.structures[0];
    point.flag = 0;
    point.members[2].child = 1;
    point.members[2].display_format = 2;
    point.members[2].max_length = 12;
    point.members[0].display_format = 4;
    vrk::structure& rectangle = expected.structures[2];
    rectangle.description = "Axis-aligned rectangle";
    // A reference takes three fields together: kind 4, struct_ref 1 and the name of the structure
    // referred to. Member 0 refers to Point and member 1 to Size.
    for (auto [member, target] : {std::pair{0, "Point"}, std::pair{1, "Size"}}) {
        rectangle.members[member].member_kind = 4;
        rectangle.members[member].struct_ref = 1;
        rectangle.members[member].struct_name = target;
    }
    rectangle.members[1].linked = 1;
    rectangle.members[3].max_length = 20;
    rectangle.members[3].description = "Label shown on screen";
    rectangle.members[2].display = 0;
    vrk::structure& circle = expected.structures[3];
    circle.flag = 1;
    circle.members[1].member_kind = 3;
    circle.members[2].member_kind = 2;
    circle.members[0].description = "Middle of the circle";
    EXPECT_EQ(read_file(folder / "shapes.vrk"), vrk::build_string(expected));
    // The backup must hold the bytes from before the edits.
    EXPECT_EQ(read_file(folder / "shapes.bak"), read_file(EXAMPLES_DIR "/shapes.vrk"));
}

}  // namespace
