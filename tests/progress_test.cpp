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

// A gate that opens when the test says so, and then prints what must come before the dots.
struct test_gate : progress_dots::gate {
    explicit test_gate(std::FILE* out) : out{out} {}
    bool open() override {
        if (is_open) std::fputs("[report]", out);
        return is_open;
    }
    std::FILE* out;
    bool is_open = false;
};

TEST_F(Progress, DotsWaitForTheirGateAndThenShowAllAtOnce) {
    test_gate gate{out_};
    progress_dots dots{out_, test_clock, &gate};
    dots.add(3);
    dots.poll();
    dots.finish();
    EXPECT_EQ(flushed(), "");
    EXPECT_EQ(dots.count(), 3u);

    // Opened in the middle of the work: what waited shows with the next dots.
    gate.is_open = true;
    now_is += std::chrono::milliseconds(50);
    dots.add(2);
    EXPECT_EQ(flushed(), "[report].....");
    dots.add(1);
    dots.finish();
    EXPECT_EQ(flushed(), "[report]......");

    // Opened only after the work: finishing again shows the dots.
    test_gate late{out_};
    progress_dots waited{out_, test_clock, &late};
    waited.add(2);
    waited.finish();
    late.is_open = true;
    waited.finish();
    EXPECT_EQ(flushed(), "[report]......[report]..");
}

}  // namespace
}  // namespace marlet
