// The dry file system decides as the system it reads through: marlet's run over the fake and over
// dry_files of the same fake ends the same way in every setting that refuses something, and the
// dry one leaves its fake as it was.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "driver/run.h"
#include "edit_file/parser.h"
#include "io/dry_files.h"
#include "names/names.h"
#include "support/fake_files.h"
#include "support/run_fixture.h"

namespace {

using marlet::io::change_flags;
using test_support::fake_files;

// Runs one edit over two fake file systems set up alike, one directly and one through dry_files,
// and requires the same status and message from both. run() is the path for either, so the runs
// differ only in the file system and the watch passed in. Each case is played with unnamed files
// allowed and not allowed. Afterwards the fake under dry_files must hold what it held before, both
// must have waited for locks as often as the table says, and neither may have a handle open.
const std::string edits = "/x+Point\n/l+x\n";

// As it starts out, status 0 and no message, it means success. Equality takes the message too, so
// a dry run that refuses for another reason does not pass.
struct ending {
    int status = 0;
    std::string message;

    bool operator==(const ending&) const = default;
};

// Lets a failed comparison print the status and message of both runs.
std::ostream& operator<<(std::ostream& out, const ending& e) {
    return out << e.status << " " << e.message;
}

// Told nothing: what marlet-check's watch is told, a dry run does not need here.
class unwatched final : public marlet::run_watch {
public:
    void merged(marlet::const_image_bytes, const marlet::image_check&, const marlet::changed_pages&,
                const marlet::page_originals&) override {}
};

// The run of `base edits` over `files`; dry where `watch` is given, as marlet-check runs it.
ending run(marlet::io::file_system& files, marlet::run_watch* watch) {
    marlet::edit_table table;
    EXPECT_FALSE(marlet::parse_edit_text(edits, "edits", table));
    // Looked up through the file system under test, so the set-up must have put a file named edits
    // there, though the table above is parsed from the constant.
    const auto edit_file = files.status_of("edits", true);
    EXPECT_TRUE(edit_file);
    // Drops the report; only the failure that the run returns is compared.
    marlet::run_output quiet{[](const std::string&) {}};
    const auto failed = marlet::edit_structure_file(files, marlet::derive_names("base"), *edit_file,
                                                    table, quiet, watch);
    return failed ? ending{failed->status, failed->message} : ending{};
}

// Covers names and bytes, not modes, owners or flags. The map sorts by name, so the order in which
// files are listed does not matter.
std::map<std::string, std::optional<std::string>> contents(const fake_files& files) {
    std::map<std::string, std::optional<std::string>> all;
    for (const std::string& name : files.names())
        all[name] = files.get(name);
    return all;
}

TEST(DryFiles, DecideAsTheSystemTheyReadThrough) {
    // The size limits in the last cases are taken from this length: one byte less makes the run
    // fail, the exact length lets it through.
    const std::string original = vrk::build_string(test_support::small_file());
    constexpr change_flags append_only{true, false};
    constexpr change_flags immutable{false, true};
    constexpr std::uint32_t another = 1001;
    const auto earlier_record = [&](fake_files& files) {
        // A write-back cut short after its record, the file still as it was.
        files.plan("write", fake_files::fault::fail, 2);
        // An ASSERT in this lambda leaves only the lambda, and the case goes on with its run.
        ASSERT_EQ(run(files, nullptr).status, 1);
        // Taken away so that the run being compared meets no planned fault, only the record left
        // behind.
        files.clear_plans();
        ASSERT_TRUE(files.exists("base.bak.unfinished"));
    };
    const struct {
        const char* what;
        // Called once for each of the two fakes, so it must have the same effect on both.
        std::function<void(fake_files&)> set_up;
        int status;
        // The waits for another program's lock: marlet's, and the dry run's, which never waits
        // for a folder.
        int waits = 0;
        int dry_waits = 0;
    } cases[] = {
        {"plain", [](fake_files&) {}, 0},
        {"a read-only file", [](fake_files& f) { f.make_read_only("base.vrk"); }, 2},
        {"an append-only file", [&](fake_files& f) { f.set_flags("base.vrk", append_only); }, 2},
        {"an immutable file", [&](fake_files& f) { f.set_flags("base.vrk", immutable); }, 2},
        {"a folder the user may not write", [](fake_files& f) { f.make_read_only("."); }, 1},
        {"an append-only folder", [&](fake_files& f) { f.set_flags(".", append_only); }, 1},
        {"an immutable folder", [&](fake_files& f) { f.set_flags(".", immutable); }, 1},
        {"an append-only backup",
         [&](fake_files& f) {
             f.put("base.bak", "an older backup");
             f.set_flags("base.bak", append_only);
         },
         1},
        {"an immutable backup",
         [&](fake_files& f) {
             f.put("base.bak", "an older backup");
             f.set_flags("base.bak", immutable);
         },
         1},
        {"a sticky folder, the backup the user's",
         [&](fake_files& f) {
             // In a sticky folder only the owner of the file, the owner of the folder or root may
             // replace an entry. Here the folder is another's but the backup is the user's own, so
             // the run succeeds.
             f.set_folder_or_link(".", another, 01777);
             f.put("base.bak", "an older backup");
         },
         0},
        {"a sticky folder, the backup another's",
         [&](fake_files& f) {
             f.set_folder_or_link(".", 0, 01777);
             f.put("base.bak", "an older backup");
             // Now the user owns neither the folder nor the backup, and the same rule refuses the
             // run.
             f.set_attributes_of("base.bak", 0644, another, another, 0);
         },
         1},
        {"a FIFO at the record's name", [](fake_files& f) { f.put_fifo("base.bak.unfinished"); },
         1},
        {"a FIFO at the backup's name", [](fake_files& f) { f.put_fifo("base.bak"); }, 0},
        {"a FIFO at the file's name", [](fake_files& f) { f.put_fifo("base.vrk"); }, 2},
        {"a record in a folder the user may not write",
         [&](fake_files& f) {
             // The record comes first: making it takes a run that writes into the folder, which
             // would fail once the folder is read-only.
             earlier_record(f);
             f.make_read_only(".");
         },
         1},
        {"a record", earlier_record, 0},
        {"an immutable record",
         [&](fake_files& f) {
             earlier_record(f);
             f.set_flags("base.bak.unfinished", immutable);
         },
         1},
        {"a record in an append-only folder",
         [&](fake_files& f) {
             earlier_record(f);
             f.set_flags(".", append_only);
         },
         1},
        {"a folder locked by another program", [](fake_files& f) { f.lock_as_another("."); }, 0, 1,
         0},
        {"a file locked by another program", [](fake_files& f) { f.lock_as_another("base.vrk"); },
         0, 1, 1},
        {"a file size limit below the file's size",
         [&](fake_files& f) { f.limit_file_size(original.size() - 1); }, 1},
        {"a file size limit at the file's size",
         [&](fake_files& f) { f.limit_file_size(original.size()); }, 0},
    };
    for (const auto& c : cases) {
        for (const bool unnamed : {false, true}) {
            SCOPED_TRACE(std::string{c.what} + (unnamed ? ", unnamed files" : ""));
            const auto make = [&](fake_files& files) {
                files.allow_unnamed_files(unnamed);
                files.put("base.vrk", original);
                files.put("edits", edits);
                // Last, since a set-up may itself run marlet, which needs both files in place.
                c.set_up(files);
            };
            fake_files system;
            make(system);
            fake_files seen;
            make(seen);
            // Taken after the set-up, so a record or an older backup counts among what must stay.
            const auto before = contents(seen);
            unwatched watch;
            marlet::io::dry_files dry{seen};
            const ending real = run(system, nullptr);
            // Checked against the table as well, since two runs that went wrong in the same way
            // would still be equal.
            EXPECT_EQ(real.status, c.status) << real.message;
            EXPECT_EQ(run(dry, &watch), real);
            EXPECT_EQ(contents(seen), before);
            EXPECT_EQ(system.waits(), c.waits);
            // The counts part for a locked folder, 1 against 0; a locked file is waited for once
            // by both.
            EXPECT_EQ(seen.waits(), c.dry_waits);
            // Holds after refusals too, so the early ways out must close what they opened.
            EXPECT_EQ(seen.open_handles(), 0u);
            EXPECT_EQ(system.open_handles(), 0u);
        }
    }
}

}  // namespace
