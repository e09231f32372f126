#include "driver/unfinished.h"

#include <algorithm>
#include <cstring>

namespace marlet {

namespace {

// The record: this text, the file's size, the number of patches, each patch as its offset, its
// length and its bytes, then a checksum of everything before it. Numbers are 64-bit
// little-endian.
constexpr std::string_view magic = "marlet: unfinished write-back\n";

void put_u64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(value >> (8 * i));
}

std::optional<std::uint64_t> take_u64(std::string_view& in) {
    if (in.size() < 8) return std::nullopt;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t{static_cast<unsigned char>(in[static_cast<std::size_t>(i)])}
                 << (8 * i);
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

}  // namespace

std::string encode_intent(std::span<const std::uint8_t> image,
                          const std::vector<byte_range>& ranges) {
    std::string record{magic};
    put_u64(record, image.size());
    put_u64(record, ranges.size());
    for (const byte_range& range : ranges) {
        put_u64(record, range.offset);
        put_u64(record, range.length);
        record.append(reinterpret_cast<const char*>(image.data() + range.offset), range.length);
    }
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
        if (!offset || !length || *length > in.size() || *offset < end ||
            *offset > intent.file_size || *length > intent.file_size - *offset) {
            return std::nullopt;
        }
        intent.patches.push_back({*offset, std::string{in.substr(0, *length)}});
        in.remove_prefix(*length);
        end = *offset + *length;
    }
    if (!in.empty()) return std::nullopt;
    return intent;
}

file_state state_of(std::span<const std::uint8_t> file, std::span<const std::uint8_t> backup,
                    const write_intent& intent) {
    if (file.size() != backup.size()) return file_state::neither;
    if (std::equal(file.begin(), file.end(), backup.begin())) return file_state::original;
    if (file.size() != intent.file_size) return file_state::neither;
    std::uint64_t at = 0;
    for (const write_intent::patch& patch : intent.patches) {
        if (std::memcmp(file.data() + at, backup.data() + at, patch.offset - at) != 0 ||
            std::memcmp(file.data() + patch.offset, patch.bytes.data(), patch.bytes.size()) != 0) {
            return file_state::neither;
        }
        at = patch.offset + patch.bytes.size();
    }
    return std::memcmp(file.data() + at, backup.data() + at, file.size() - at) == 0
               ? file_state::intended
               : file_state::neither;
}

}  // namespace marlet
