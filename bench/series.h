// One measurement: RunCount timed runs of the workload and their mean.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "bench/workload.h"

namespace bench {

inline constexpr int RunCount = 10;

using RunTimes = std::array<std::int32_t, RunCount>;

struct SeriesResult {
    RunTimes runTimes{};
    std::int32_t mean = 0;
};

// Milliseconds of std::chrono::steady_clock, truncated to whole ones. The
// clock is monotonic, so a run across midnight, a daylight-saving change or
// a clock step is timed correctly.
std::int64_t SteadyClockMs();

// The sum of the run times as 32-bit integers, divided by RunCount in
// extended precision and rounded to nearest, halves to even.
std::int32_t RoundedMean(const RunTimes& runTimes);

struct SeriesSetup {
    std::function<std::int64_t()> readClockMs = SteadyClockMs;
    std::function<void(TBenchMatrix&)> workload = RunWorkload;
    // Called after each run (1-based number), outside the timed bracket.
    std::function<void(int run, const TBenchMatrix&)> afterRun;
};

SeriesResult RunTimedSeries(const SeriesSetup& setup = {});

// The score: the rounded mean of one full series on the steady clock.
std::int32_t RunSeries();

}  // namespace bench
