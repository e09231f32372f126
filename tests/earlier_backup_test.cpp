// Whether the backup a run replaces held an earlier state of the file, told from the two
// statuses alone, and the time as marlet says it.

#include "driver/earlier_backup.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using marlet::io::file_status;

// Builds the status of a regular file with one name. The device is fixed at 1, so two statuses
// made here name the same file only when their inodes match.
file_status regular(std::uint64_t inode, std::uint64_t size, std::int64_t seconds,
                    std::int64_t nanoseconds) {
    file_status s;
    s.device = 1;
    s.inode = inode;
    s.size = size;
    s.modified_seconds = seconds;
    s.modified_nanoseconds = nanoseconds;
    s.links = 1;
    s.regular = true;
    return s;
}

TEST(EarlierBackup, ADifferentSizeOrTimeTellsAnEarlierState) {
    const file_status file = regular(10, 500, 1700000000, 250);
    // Each case starts from a backup that equals the file in all but its inode, 11 against 10, so
    // the result comes from the change alone.
    const auto with = [&](auto change) {
        file_status s = regular(11, 500, 1700000000, 250);
        change(s);
        return marlet::io::result<file_status>{s};
    };
    const struct {
        const char* what;
        marlet::io::result<file_status> backup;
        // The backup's own modification time in whole seconds, or nothing. A backup at nanosecond
        // 251 against the file's 250 still gives 1700000000: a difference counts, whichever of the
        // two is later.
        std::optional<std::int64_t> earlier;
    } cases[] = {
        {"the same size and time: a backup of this state", with([](file_status&) {}), std::nullopt},
        {"another size", with([](file_status& s) { s.size = 499; }), 1700000000},
        {"another second", with([](file_status& s) { s.modified_seconds = 1600000000; }),
         1600000000},
        {"another nanosecond", with([](file_status& s) { s.modified_nanoseconds = 251; }),
         1700000000},
        {"nothing at the name", marlet::io::error{marlet::io::operation::open, "b", ENOENT},
         std::nullopt},
        {"a symbolic link", with([](file_status& s) {
             s.regular = false;
             s.symlink = true;
             // Differs from the file's 500, so a comparison of sizes alone would wrongly report an
             // earlier state here.
             s.size = 3;
         }),
         std::nullopt},
        {"a FIFO", with([](file_status& s) {
             s.regular = false;
             s.fifo = true;
             s.size = 0;
         }),
         std::nullopt},
        {"a file with another name too", with([](file_status& s) {
             s.links = 2;
             s.size = 8;
         }),
         std::nullopt},
        {"the file itself", with([](file_status& s) {
             // With device 1 and inode 10 this is the file's own identity, which must outweigh the
             // differing size.
             s.inode = 10;
             s.size = 8;
         }),
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(marlet::earlier_backup(c.backup, file), c.earlier);
    }
}

TEST(EarlierBackup, TimesAreSaidInUtcWhateverTheZone) {
    const struct {
        // Years 0000 to 9999 are written as dates; one second past either end gives @ and the
        // plain count. Second -1 must round down to the day before 1970, not toward zero.
        std::int64_t seconds;
        const char* text;
        const char* rfc3339;
    } cases[] = {
        {0, "1970-01-01 00:00:00 UTC", "1970-01-01T00:00:00Z"},
        {1622548800, "2021-06-01 12:00:00 UTC", "2021-06-01T12:00:00Z"},
        {951782400, "2000-02-29 00:00:00 UTC", "2000-02-29T00:00:00Z"},
        {1798761599, "2026-12-31 23:59:59 UTC", "2026-12-31T23:59:59Z"},
        {-1, "1969-12-31 23:59:59 UTC", "1969-12-31T23:59:59Z"},
        {-62167219200, "0000-01-01 00:00:00 UTC", "0000-01-01T00:00:00Z"},
        {253402300799, "9999-12-31 23:59:59 UTC", "9999-12-31T23:59:59Z"},
        {253402300800, "@253402300800", "@253402300800"},
        {-62167219201, "@-62167219201", "@-62167219201"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(marlet::time_text(c.seconds), c.text);
        // Both forms take the same seconds, so they must switch to the @ form at the same limits.
        EXPECT_EQ(marlet::rfc3339_time(c.seconds), c.rfc3339);
    }
}

}  // namespace
