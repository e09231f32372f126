#include "structure_file/progress.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace marlet {
namespace {

// The clock the dots read; the test moves it.
progress_dots::clock::time_point now_is{std::chrono::hours(1)};
progress_dots::clock::time_point test_clock() {
    return now_is;
}

// Dots written to a buffered memory stream: `flushed` shows what a reader of the stream has seen.
class Progress : public testing::Test {
protected:
    Progress() {
        out_ = open_memstream(&text_, &size_);
        std::setvbuf(out_, nullptr, _IOFBF, 4096);
    }
    ~Progress() override {
        std::fclose(out_);
        std::free(text_);
    }
    std::string flushed() const { return std::string(text_, size_); }

    std::FILE* out_;
    char* text_ = nullptr;
    std::size_t size_ = 0;
};

TEST_F(Progress, TheFirstDotAfterAQuietSpellShowsAtOnce) {
    progress_dots dots{out_, test_clock};
    dots.add(1);
    EXPECT_EQ(flushed(), ".");
    now_is += std::chrono::milliseconds(50);
    dots.add(2);
    EXPECT_EQ(flushed(), "...");
    EXPECT_EQ(dots.count(), 3u);
}

TEST_F(Progress, DotsSoonerThan50MsWaitUntilTheirTimeIsUp) {
    progress_dots dots{out_, test_clock};
    dots.add(1);
    now_is += std::chrono::milliseconds(10);
    dots.add(4);
    for (int i = 0; i < 100; ++i)
        dots.poll();
    EXPECT_EQ(flushed(), ".");
    now_is += std::chrono::milliseconds(40);
    for (int i = 0; i < 32; ++i)
        dots.poll();
    EXPECT_EQ(flushed(), ".....");
}

TEST_F(Progress, FinishFlushesWhatWaits) {
    progress_dots dots{out_, test_clock};
    dots.add(1);
    dots.add(70);  // more than one row of dots, in one go
    EXPECT_EQ(flushed(), ".");
    dots.finish();
    EXPECT_EQ(flushed(), std::string(71, '.'));

    progress_dots counted_only{nullptr, test_clock};
    counted_only.add(3);
    counted_only.finish();
    EXPECT_EQ(counted_only.count(), 3u);
}

}  // namespace
}  // namespace marlet
