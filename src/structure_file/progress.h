#pragma once

// The merge's progress dots. Each shows at once, but a burst of them costs one flush per 50 ms
// rather than one per dot: a dot that comes sooner after the last flush waits, and is flushed as
// soon as the 50 ms are up or the merge ends. Dots may also have to wait for a gate: until it
// opens they are counted, not printed, and then all of them show at once.

#include <chrono>
#include <cstddef>
#include <cstdio>

namespace marlet {

class progress_dots {
public:
    using clock = std::chrono::steady_clock;
    using clock_reading = clock::time_point (*)();

    static constexpr auto flush_interval = std::chrono::milliseconds(50);

    // Prints on `out`, which may be null: then the dots are only counted.
    explicit progress_dots(std::FILE* out, clock_reading now = clock::now) : out_{out}, now_{now} {}

    // Prints `count` dots, one write for all of them.
    void add(std::size_t count);
    // Called as the work goes on, microseconds apart: flushes the dots that wait once their time
    // is up. The clock is read on the first call after a dot and then on every 32nd.
    void poll();
    // Flushes whatever waits.
    void finish();

    std::size_t count() const { return count_; }
    // The errno of the first write or flush of the dots that failed; 0 when none did.
    int error() const { return error_; }

private:
    void flush(clock::time_point now);
    void note_failure();

    std::FILE* out_;
    clock_reading now_;
    clock::time_point last_flush_{};
    bool pending_ = false;
    std::size_t polls_ = 0;
    std::size_t count_ = 0;
    int error_ = 0;
};

}  // namespace marlet
