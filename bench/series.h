// One measurement: RunCount timed runs of the workload and their mean.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <numeric>
#include <span>

#include "bench/workload.h"

namespace bench {

inline constexpr int RunCount = 10;

using RunTimes = std::array<std::int32_t, RunCount>;
using RunTimesUs = std::array<std::int64_t, RunCount>;

struct TimedSeries {
    RunTimes runTimes{};      // whole milliseconds: the score's unit
    RunTimesUs runTimesUs{};  // the same runs in microseconds
    std::int32_t mean = 0;    // the score
    std::int64_t meanUs = 0;
};

// Nanoseconds of std::chrono::steady_clock. The clock is monotonic, so a
// run across midnight, a daylight-saving change or a clock step is timed
// correctly.
std::int64_t SteadyClockNs();

// The sum of the values, divided by their count in extended precision and
// rounded to nearest, halves to even (nearbyint rounds in the current mode,
// which is round-to-nearest-even). The sum is taken in Integer.
template <typename Integer>
Integer RoundedMean(std::span<const Integer> values) {
    const Integer sum = std::accumulate(values.begin(), values.end(), Integer{0});
    return static_cast<Integer>(
        std::nearbyint(static_cast<long double>(sum) / static_cast<long double>(values.size())));
}

// The score's mean: the millisecond sum is a 32-bit integer, as it has
// always been computed.
std::int32_t RoundedMean(const RunTimes& runTimes);
std::int64_t RoundedMean(const RunTimesUs& runTimesUs);

// What a series asks of the machine it runs on; a test puts in its own.
struct ClockAndWorkload {
    std::function<std::int64_t()> readClockNs = SteadyClockNs;
    std::function<void(TBenchMatrix&)> workload = RunWorkload;
};

// Called after each run (1-based number), outside the timed bracket.
using AfterRun = std::function<void(int run, const TBenchMatrix&)>;

// Each run is bracketed by exactly two clock readings; its milliseconds are
// the difference of the two readings truncated to whole milliseconds, as a
// millisecond clock would give them, and its microseconds likewise.
TimedSeries RunTimedSeries(const ClockAndWorkload& engine = {}, const AfterRun& afterRun = {});

}  // namespace bench
