#include "driver/unfinished.h"

#include <algorithm>
#include <cstring>

namespace marlet {

namespace {

// The record: this text, the file's size, the number of ranges, each range as its offset and its
// length, the hash of the bytes written there, then a checksum of everything before it. Numbers
// are 64-bit little-endian.
constexpr std::string_view magic = "marlet: unfinished write-back\n";

void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(value >> (8 * i));
}

std::uint64_t u64_at(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t{bytes[i]} << (8 * i);
    return value;
}

std::optional<std::uint64_t> take_u64(std::string_view& in) {
    if (in.size() < 8) return std::nullopt;
    const std::uint64_t value = u64_at(reinterpret_cast<const unsigned char*>(in.data()));
    in.remove_prefix(8);
    return value;
}

// FNV-1a: enough to tell a record cut short or garbled from a whole one.
std::uint64_t checksum(std::string_view bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// A hash of the bytes of `ranges`, eight bytes at a time: a half-written range gives another
// value but by a chance of one in 2^64.
std::uint64_t hash_of(std::span<const std::uint8_t> bytes, const std::vector<byte_range>& ranges) {
    std::uint64_t hash = 0x243F6A8885A308D3ull;
    const auto mix = [&](std::uint64_t word) {
        hash = (hash ^ word) * 0x9E3779B97F4A7C15ull;
        hash ^= hash >> 32;
    };
    for (const byte_range& range : ranges) {
        const std::uint8_t* at = bytes.data() + range.offset;
        std::uint64_t left = range.length;
        for (; left >= 8; left -= 8, at += 8)
            mix(u64_at(at));
        std::uint64_t tail = range.length;
        for (std::uint64_t i = 0; i < left; ++i)
            tail = tail << 8 | at[i];
        mix(tail);
    }
    return hash;
}

}  // namespace

std::string encode_intent(std::span<const std::uint8_t> image,
                          const std::vector<byte_range>& ranges) {
    std::string record{magic};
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
    if (record.size() < magic.size() + 8 || !record.starts_with(magic)) return std::nullopt;
    std::string_view sum_bytes = record.substr(record.size() - 8);
    const std::string_view body = record.substr(0, record.size() - 8);
    if (take_u64(sum_bytes) != checksum(body)) return std::nullopt;
    std::string_view in = body.substr(magic.size());
    write_intent intent;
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
    if (file.size() != intent.file_size) return file_state::neither;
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
