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

}  // namespace
}  // namespace marlet
