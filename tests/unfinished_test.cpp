#include "driver/unfinished.h"

#include <gtest/gtest.h>

namespace marlet {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Unfinished, ARecordReadsBackAndAnyDamageIsSeen) {
    const auto image = bytes_of(std::string(10000, 'a') + std::string(10000, 'b'));
    const std::vector<byte_range> ranges = {{0, 4096}, {8192, 8192}, {19000, 1000}};
    const std::string record = encode_intent(image, ranges);
    const auto intent = decode_intent(record);
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->file_size, image.size());
    EXPECT_EQ(intent->ranges, ranges);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, record.size() / 2, record.size() - 1}) {
        EXPECT_FALSE(decode_intent(record.substr(0, cut))) << cut;
    }
    for (std::size_t at = 0; at < record.size(); at += 7) {
        std::string garbled = record;
        garbled[at] ^= 0x20;
        EXPECT_FALSE(decode_intent(garbled)) << at;
    }
    EXPECT_FALSE(decode_intent(record + "x"));
}

TEST(Unfinished, TellsTheOriginalAndTheIntendedResultFromATornFile) {
    const auto backup = bytes_of(std::string(20000, 'o'));
    auto intended = backup;
    for (std::size_t i = 4096; i < 12288; ++i)
        intended[i] = 'n';
    const auto intent = *decode_intent(encode_intent(intended, {{4096, 8192}}));
    auto torn = intended;
    torn[10000] = 'o';  // the second page of the range not yet written
    auto changed_elsewhere = intended;
    changed_elsewhere[19999] = 'x';
    const std::pair<std::vector<std::uint8_t>, file_state> cases[] = {
        {backup, file_state::original},
        {intended, file_state::intended},
        {torn, file_state::neither},
        {changed_elsewhere, file_state::neither},
        {bytes_of(std::string(19999, 'o')), file_state::neither},
    };
    for (const auto& [file, state] : cases) {
        EXPECT_EQ(state_of(file, backup, intent), state);
    }
}

// Published test vectors of XXH64, in every branch of the algorithm: the stripes of 32 bytes,
// the words of 8 and 4, the single bytes, all without a seed (seeds are below).
TEST(Unfinished, HashesWithXxh64) {
    const struct {
        std::string text;
        std::uint64_t seed;
        std::uint64_t hash;
    } vectors[] = {
        {"", 0, 0xEF46DB3751D8E999ull},
        {"a", 0, 0xD24EC4F1A98C6E5Bull},
        {"abc", 0, 0x44BC2CF5AD770999ull},
        {"message digest", 0, 0x066ED728FCEEB3BEull},
        {"abcdefghijklmnopqrstuvwxyz", 0, 0xCFE1F278FA89835Cull},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0,
         0xAAA46907D3047814ull},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", 0,
         0xE04A477F19EE145Dull},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(xxh64(bytes_of(v.text), v.seed), v.hash) << v.text;
    }
}

// xxHash's own sanity vectors: its generated buffer, without a seed and with one, shorter than
// the 32 bytes of a stripe and longer.
TEST(Unfinished, Xxh64TakesItsSeed) {
    constexpr std::uint64_t prime32 = 2654435761u;
    constexpr std::uint64_t prime64 = 11400714785074694797ull;
    std::vector<std::uint8_t> buffer(222);
    std::uint64_t generator = prime32;
    for (std::uint8_t& byte : buffer) {
        byte = static_cast<std::uint8_t>(generator >> 56);
        generator *= prime64;
    }
    const struct {
        std::size_t length;
        std::uint64_t seed;
        std::uint64_t hash;
    } vectors[] = {
        {0, prime32, 0xAC75FDA2929B17EFull},   {1, 0, 0xE934A84ADB052768ull},
        {1, prime32, 0x5014607643A9B4C3ull},   {14, 0, 0x8282DCC4994E35C8ull},
        {14, prime32, 0xC3BD6BF63DEB6DF0ull},  {222, 0, 0xB641AE8CB691C174ull},
        {222, prime32, 0x20CB8AB7AE10C14Aull},
    };
    for (const auto& v : vectors) {
        EXPECT_EQ(xxh64(std::span{buffer}.first(v.length), v.seed), v.hash)
            << v.length << " bytes, seed " << v.seed;
    }
}

// Every byte of every range counts, the last byte of a last range of odd length too.
TEST(Unfinished, AFileTornInAnyByteOfARangeIsNotTheIntendedOne) {
    const auto backup = bytes_of(std::string(10001, 'o'));
    auto intended = backup;
    const std::vector<byte_range> ranges = {{0, 4096}, {8192, 1809}};
    for (const byte_range& range : ranges) {
        for (std::uint64_t i = range.offset; i < range.offset + range.length; ++i)
            intended[i] = 'n';
    }
    const auto intent = *decode_intent(encode_intent(intended, ranges));
    ASSERT_EQ(state_of(intended, backup, intent), file_state::intended);
    for (const std::size_t at : {std::size_t{0}, std::size_t{4095}, std::size_t{8192},
                                 std::size_t{9999}, std::size_t{10000}}) {
        auto torn = intended;
        torn[at] = 'o';
        EXPECT_EQ(state_of(torn, backup, intent), file_state::neither) << at;
    }
}

// A record of the first format, whose hash of the ranges was another and which does not say
// which file it is about: it still tells the original, and nothing else is taken for intact.
TEST(Unfinished, ARecordOfTheFirstFormatTellsOnlyTheOriginal) {
    const auto backup = bytes_of(std::string(5000, 'o'));
    auto edited = backup;
    edited[10] = 'n';
    std::string record = "marlet: unfinished write-back\n";
    const auto put = [&](std::uint64_t value) {
        for (int i = 0; i < 8; ++i)
            record += static_cast<char>(value >> (8 * i));
    };
    for (const std::uint64_t word : {std::uint64_t{5000}, std::uint64_t{1}, std::uint64_t{0},
                                     std::uint64_t{4096}, std::uint64_t{0x1234}})
        put(word);  // size, one range at 0 of 4096 bytes, that format's hash of them
    // That format's own checksum: FNV-1a, 64 bits.
    std::uint64_t sum = 14695981039346656037ull;
    for (const char c : record)
        sum = (sum ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    put(sum);
    const auto intent = decode_intent(record);
    ASSERT_TRUE(intent);
    EXPECT_FALSE(intent->subject);
    EXPECT_EQ(state_of(backup, backup, *intent), file_state::original);
    EXPECT_EQ(state_of(edited, backup, *intent), file_state::neither);
}

// A record says which file it is about.
TEST(Unfinished, ARecordNamesItsFile) {
    const auto image = bytes_of(std::string(5000, 'x'));
    for (const record_subject& subject : {record_subject{7, 1234567, "a.b.vrk", std::nullopt, 0},
                                          record_subject{7, 1234567, "a.b.vrk", -5, 999999999},
                                          record_subject{7, 1234567, "a.b.vrk", 1700000000, 12}}) {
        const auto intent = decode_intent(encode_intent(image, {{0, 4096}}, subject));
        ASSERT_TRUE(intent);
        EXPECT_EQ(intent->subject, subject);
    }
}

// A record of the build before, which kept no birth time, names its file all the same.
TEST(Unfinished, ARecordWithoutABirthTimeIsRead) {
    const auto image = bytes_of(std::string(5000, 'x'));
    std::string record = "marlet: unfinished write-back, hash XXH64\n";
    const auto put = [&](std::uint64_t value) {
        for (int i = 0; i < 8; ++i)
            record += static_cast<char>(value >> (8 * i));
    };
    put(7);
    put(1234567);
    put(7);
    record += "a.b.vrk";
    put(5000);
    put(1);
    put(0);
    put(4096);
    put(xxh64(std::span{image}.first(4096), 0));
    put(xxh64({reinterpret_cast<const std::uint8_t*>(record.data()), record.size()}));
    const auto intent = decode_intent(record);
    ASSERT_TRUE(intent);
    EXPECT_EQ(intent->subject, (record_subject{7, 1234567, "a.b.vrk", std::nullopt, 0}));
    EXPECT_EQ(state_of(image, image, *intent), file_state::original);
}

}  // namespace
}  // namespace marlet
