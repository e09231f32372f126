// Paths as both systems write them: the names marlet derives, and the folder and the name in it
// that every later step uses.

#include <gtest/gtest.h>

#include "io/replace.h"
#include "names/names.h"
#include "support/derivations.h"

namespace {

using marlet::path_style;
using test_support::derivation;
using test_support::derivations;

TEST(Paths, DerivedNamesAndFoldersInEitherStyle) {
    const struct {
        path_style style;
        std::string argument;
        std::string structure_file;
        std::string backup_file;
        std::string folder;  // of the structure file
        std::string name;
    } cases[] = {
        {path_style::posix, "dir.old/base", "dir.old/base.vrk", "dir.old/base.bak", "dir.old",
         "base.vrk"},
        {path_style::posix, "/base", "/base.vrk", "/base.bak", "/", "base.vrk"},
        {path_style::posix, "a//b.c", "a//b.c", "a//b.bak", "a", "b.c"},
        // A backslash is a character of a name on Linux.
        {path_style::posix, "dir\\x.y\\base", "dir\\x.y\\base", "dir\\x.bak", ".",
         "dir\\x.y\\base"},
        {path_style::windows, "dir.old\\base", "dir.old\\base.vrk", "dir.old\\base.bak", "dir.old",
         "base.vrk"},
        {path_style::windows, "C:\\dir.old\\base", "C:\\dir.old\\base.vrk", "C:\\dir.old\\base.bak",
         "C:\\dir.old", "base.vrk"},
        {path_style::windows, "C:base", "C:base.vrk", "C:base.bak", "C:.", "base.vrk"},
        {path_style::windows, "C:a.b.vrk", "C:a.b.vrk", "C:a.bak", "C:.", "a.b.vrk"},
        {path_style::windows, "C:\\base", "C:\\base.vrk", "C:\\base.bak", "C:\\", "base.vrk"},
        {path_style::windows, "d/x.y\\base", "d/x.y\\base.vrk", "d/x.y\\base.bak", "d/x.y",
         "base.vrk"},
        {path_style::windows, "\\\\server\\share.x\\base", "\\\\server\\share.x\\base.vrk",
         "\\\\server\\share.x\\base.bak", "\\\\server\\share.x", "base.vrk"},
        {path_style::windows, "base", "base.vrk", "base.bak", ".", "base.vrk"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        const marlet::file_names names = marlet::derive_names(c.argument, c.style);
        EXPECT_EQ(names.structure_file, c.structure_file);
        EXPECT_EQ(names.backup_file, c.backup_file);
        EXPECT_EQ(marlet::io::folder_of(names.structure_file, c.style), c.folder);
        EXPECT_EQ(marlet::io::name_in_folder(names.structure_file, c.style), c.name);
        EXPECT_EQ(marlet::record_name_for(names.backup_file, c.style),
                  names.backup_file + ".unfinished");
    }
    // A record name too long for a folder entry is hashed in the last component alone.
    const std::string long_leaf(250, 'n');
    const std::string hashed =
        marlet::record_name_for("C:\\d.x\\" + long_leaf + ".bak", path_style::windows);
    EXPECT_TRUE(hashed.starts_with("C:\\d.x\\.marlet-")) << hashed;
    EXPECT_TRUE(hashed.ends_with(".unfinished")) << hashed;
}

}  // namespace

namespace {

// The record's name is the backup's with ".unfinished" while that fits in a name of 255 bytes,
// and a hashed name of marlet's beside it once it would not.
TEST(Names, DerivedFromTheFirstFullStopOfTheLastComponent) {
    for (const derivation& d : derivations) {
        const marlet::file_names names = marlet::derive_names(d.argument);
        EXPECT_EQ(names.structure_file, d.structure_file) << d.argument;
        EXPECT_EQ(names.backup_file, d.backup_file) << d.argument;
    }
    const std::string long_name(400, 'n');
    EXPECT_EQ(marlet::derive_names(long_name).structure_file, long_name + ".vrk");
}

TEST(Names, TheRecordNameFitsTheLongestName) {
    for (const std::size_t leaf : {std::size_t{244}, std::size_t{245}}) {
        SCOPED_TRACE(leaf);
        const std::string backup = "dir/" + std::string(leaf - 4, 'b') + ".bak";
        const std::string record = marlet::record_name_for(backup);
        const std::string name = record.substr(4);
        EXPECT_LE(name.size(), 255u);
        if (leaf == 244) {
            EXPECT_EQ(record, backup + ".unfinished");
        } else {
            EXPECT_TRUE(name.starts_with(".marlet-") && name.ends_with(".unfinished")) << record;
            EXPECT_EQ(marlet::record_name_for(backup), record);  // the same in every run
        }
    }
}

}  // namespace
