#pragma once

// The record of a write-back in progress. It is put on disk beside the backup before the first
// byte of the structure file is written, and removed once the edited file is on disk. A run that
// finds one knows that the last write-back did not finish, and can tell from it whether the file
// is intact: equal to its backup, or to the result the write-back meant to leave.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "structure_file/changes.h"
#include "xxh64.h"

namespace marlet {

// The file a record is about.
struct record_subject {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string name;  // in its folder
    // When the file was made, where its file system says: the inode of a file that is gone
    // may be given to the next one.
    std::optional<std::int64_t> born_seconds;
    std::int64_t born_nanoseconds = 0;

    bool operator==(const record_subject&) const = default;
};

// The record holds the file it is about, where the write-back writes and a hash of what it writes
// there, so that it stays small however much is written.
struct write_intent {
    std::optional<record_subject> subject;  // none in records of the first format; no birth
                                            // time in those of the second
    std::uint64_t file_size = 0;
    std::vector<byte_range> ranges;  // in ascending order, not overlapping
    std::uint64_t written_hash = 0;  // of the bytes of `ranges`, in order
    // Written by a build whose hash of the ranges is no longer computed: it tells only the
    // original from a file that is not.
    bool hash_unknown = false;
};

// The largest record of a write-back of a file of `file_size` bytes: one range for every other
// page at most, since adjacent changed pages make one range.
std::uint64_t largest_record(std::uint64_t file_size);

// The record of writing `ranges` of `image` over a file of the image's size.
std::string encode_intent(std::span<const std::uint8_t> image,
                          const std::vector<byte_range>& ranges,
                          const record_subject& subject = {});
// Empty when the bytes are not a whole, undamaged record.
std::optional<write_intent> decode_intent(std::string_view record);

enum class file_state { original, intended, neither };

// What `file` is: its backup as it is, the backup with the intended ranges written, or neither.
file_state state_of(std::span<const std::uint8_t> file, std::span<const std::uint8_t> backup,
                    const write_intent& intent);

}  // namespace marlet
