/*
 * Times a workload over RunCount runs with the clock it is handed, keeping each run in
 * milliseconds and microseconds, then the mean of each.
 */
#include "bench/series.h"

#include <chrono>

#include "bench/time_units.h"

namespace bench {

std::int64_t SteadyClockNs() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int32_t RoundedMean(const RunTimes& runTimes) {
    // The explicit span selects the other overload; passing runTimes itself would call this
    // function again without end.
    return RoundedMean(std::span<const std::int32_t>(runTimes));
}

std::int64_t RoundedMean(const RunTimesUs& runTimesUs) {
    return RoundedMean(std::span<const std::int64_t>(runTimesUs));
}

TimedSeries RunTimedSeries(const ClockAndWorkload& engine, const AfterRun& afterRun) {
    // The matrix lives on the stack, as it always has: a run allocates nothing.
    TBenchMatrix matrix;
    TimedSeries result;
    for (int run = 1; run <= RunCount; ++run) {
        const std::int64_t start = engine.readClockNs();
        engine.workload(matrix);
        const std::int64_t end = engine.readClockNs();
        // Both readings are cut to whole units before subtracting, so 1,999,999 ns to 2,000,000 ns
        // counts as 1 ms.
        result.runTimes[run - 1] = static_cast<std::int32_t>(end / NsPerMs - start / NsPerMs);
        result.runTimesUs[run - 1] = end / NsPerUs - start / NsPerUs;
        // Called after the second clock reading, so its own time stays out of the run.
        if (afterRun) {
            afterRun(run, matrix);
        }
    }
    result.mean = RoundedMean(result.runTimes);
    result.meanUs = RoundedMean(result.runTimesUs);
    return result;
}

}  // namespace bench
