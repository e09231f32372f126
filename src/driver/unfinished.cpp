#include "driver/unfinished.h"

#include "little_endian.h"
#include "xxh64.h"

#include <algorithm>
#include <cstring>

namespace marlet {

namespace {

// The record: this text, the device and inode of the file it is about, whether its birth time is
// known and that time's seconds and nanoseconds, the length of its name and the name, the file's
// size, the number of ranges, each range as its offset and its length,
// the hash of the bytes written there, then the hash of everything before it. Numbers
// are 64-bit little-endian; the hashes are XXH64, the ranges' each seeded with the hash of those
// before it.
constexpr std::string_view magic = "marlet: unfinished write-back, hash XXH64, born\n";
// Records of earlier builds: without the birth time, and before that with another hash.
constexpr std::string_view second_magic = "marlet: unfinished write-back, hash XXH64\n";
constexpr std::string_view first_magic = "marlet: unfinished write-back\n";

std::optional<std::uint64_t> take_u64(std::string_view& in) {
    if (in.size() < 8) return std::nullopt;
    const std::uint64_t value = u64_at(reinterpret_cast<const unsigned char*>(in.data()));
    in.remove_prefix(8);
    return value;
}

std::uint64_t checksum(std::string_view bytes) {
    return xxh64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

// A half-written range gives another value but by a chance of about one in 2^64.
std::uint64_t hash_of(std::span<const std::uint8_t> bytes, const std::vector<byte_range>& ranges) {
    std::uint64_t hash = 0;
    for (const byte_range& range : ranges)
        hash = xxh64(bytes.subspan(range.offset, range.length), hash);
    return hash;
}

// The checksum of records of the earlier format: FNV-1a, 64 bits.
std::uint64_t first_checksum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes)
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return hash;
}

}  // namespace

std::uint64_t largest_record(std::uint64_t file_size) {
    const std::uint64_t pages = file_size / changed_pages::page_size + 1;
    constexpr std::uint64_t longest_path = 4096;  // the name a record keeps: PATH_MAX at most
    return magic.size() + 8 * 10 + longest_path + 16 * (pages / 2 + 1);
}

std::string encode_intent(std::span<const std::uint8_t> image,
                          const std::vector<byte_range>& ranges, const record_subject& subject) {
    std::string record{magic};
    put_u64(record, subject.device);
    put_u64(record, subject.inode);
    put_u64(record, subject.born_seconds ? 1 : 0);
    put_u64(record, static_cast<std::uint64_t>(subject.born_seconds.value_or(0)));
    put_u64(record, static_cast<std::uint64_t>(subject.born_nanoseconds));
    put_u64(record, subject.name.size());
    record += subject.name;
    put_u64(record, image.size());
    put_u64(record, ranges.size());
    for (const byte_range& range : ranges) {
        put_u64(record, range.offset);
        put_u64(record, range.length);
    }
    put_u64(record, hash_of(image, ranges));
    put_u64(record, checksum(record));
    return record;
}

std::optional<write_intent> decode_intent(std::string_view record) {
    write_intent intent;
    std::size_t magic_size = magic.size();
    bool born_given = true;
    if (record.starts_with(second_magic)) {
        magic_size = second_magic.size();
        born_given = false;
    } else if (record.starts_with(first_magic)) {
        magic_size = first_magic.size();
        intent.hash_unknown = true;
    } else if (!record.starts_with(magic)) {
        return std::nullopt;
    }
    if (record.size() < magic_size + 8) return std::nullopt;
    std::string_view sum_bytes = record.substr(record.size() - 8);
    const std::string_view body = record.substr(0, record.size() - 8);
    if (take_u64(sum_bytes) != (intent.hash_unknown ? first_checksum(body) : checksum(body))) {
        return std::nullopt;
    }
    std::string_view in = body.substr(magic_size);
    if (!intent.hash_unknown) {
        const auto device = take_u64(in);
        const auto inode = take_u64(in);
        if (!device || !inode) return std::nullopt;
        record_subject subject;
        subject.device = *device;
        subject.inode = *inode;
        if (born_given) {
            const auto known = take_u64(in);
            const auto seconds = take_u64(in);
            const auto nanoseconds = take_u64(in);
            if (!known || !seconds || !nanoseconds || *known > 1) return std::nullopt;
            if (*known == 1) subject.born_seconds = static_cast<std::int64_t>(*seconds);
            subject.born_nanoseconds = static_cast<std::int64_t>(*nanoseconds);
        }
        const auto name_size = take_u64(in);
        if (!name_size || *name_size > in.size()) return std::nullopt;
        subject.name = std::string{in.substr(0, *name_size)};
        in.remove_prefix(*name_size);
        intent.subject = std::move(subject);
    }
    const auto size = take_u64(in);
    const auto count = take_u64(in);
    if (!size || !count) return std::nullopt;
    intent.file_size = *size;
    std::uint64_t end = 0;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const auto offset = take_u64(in);
        const auto length = take_u64(in);
        if (!offset || !length || *offset < end || *offset > intent.file_size ||
            *length > intent.file_size - *offset) {
            return std::nullopt;
        }
        intent.ranges.push_back({*offset, *length});
        end = *offset + *length;
    }
    const auto hash = take_u64(in);
    if (!hash || !in.empty()) return std::nullopt;
    intent.written_hash = *hash;
    return intent;
}

file_state state_of(std::span<const std::uint8_t> file, std::span<const std::uint8_t> backup,
                    const write_intent& intent) {
    if (file.size() != backup.size()) return file_state::neither;
    if (std::equal(file.begin(), file.end(), backup.begin())) return file_state::original;
    if (file.size() != intent.file_size || intent.hash_unknown) return file_state::neither;
    std::uint64_t at = 0;
    for (const byte_range& range : intent.ranges) {
        if (std::memcmp(file.data() + at, backup.data() + at, range.offset - at) != 0) {
            return file_state::neither;
        }
        at = range.offset + range.length;
    }
    const bool rest_equal =
        std::memcmp(file.data() + at, backup.data() + at, file.size() - at) == 0;
    return rest_equal && hash_of(file, intent.ranges) == intent.written_hash ? file_state::intended
                                                                             : file_state::neither;
}

}  // namespace marlet
