#include "bench/series.h"

#include <chrono>
#include <cmath>
#include <numeric>

namespace bench {

std::int64_t SteadyClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int32_t RoundedMean(const RunTimes& runTimes) {
    const std::int32_t sum = std::accumulate(runTimes.begin(), runTimes.end(), std::int32_t{0});
    // nearbyint rounds in the current mode, round-to-nearest-even by default.
    return static_cast<std::int32_t>(std::nearbyint(static_cast<long double>(sum) / RunCount));
}

SeriesResult RunTimedSeries(const SeriesSetup& setup) {
    // The matrix lives on the stack, as it always has: a run allocates nothing.
    TBenchMatrix matrix;
    SeriesResult result;
    for (int run = 1; run <= RunCount; ++run) {
        const std::int64_t start = setup.readClockMs();
        setup.workload(matrix);
        const std::int64_t end = setup.readClockMs();
        result.runTimes[run - 1] = static_cast<std::int32_t>(end - start);
        if (setup.afterRun) {
            setup.afterRun(run, matrix);
        }
    }
    result.mean = RoundedMean(result.runTimes);
    return result;
}

std::int32_t RunSeries() {
    return RunTimedSeries().mean;
}

}  // namespace bench
