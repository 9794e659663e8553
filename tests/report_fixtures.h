// Hand-built results that the renderers' tests and benchmarks share.
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "measure/series.h"
#include "measure/stress.h"

namespace fixtures {

// Ten runs alternating between `ms` and a millisecond more.
inline measure::Series TenRuns(std::int32_t ms, std::vector<int> wrongRuns = {}) {
    measure::Series series;
    for (int run = 0; run < 10; ++run) {
        series.runsMs.push_back(ms + run % 2);
        series.runsUs.push_back((ms + run % 2) * 1000 + 250);
    }
    series.meanMs = ms;
    series.meanUs = ms * 1000 + 750;
    series.wrongRuns = std::move(wrongRuns);
    return series;
}

// What a machine with a cycle counter, sensors and power counters observes.
inline measure::Observation Instrumented() {
    return {.clock = measure::CpuClock{"cycle-counter", 4.812},
            .maxTemperatureC = 71.5,
            .criticalTemperatureC = 100.0,
            .packageWatts = 65.25,
            .joulesPerRun = 3.71};
}

// An hour's stress test on 192 CPUs, sampled every second: the biggest
// result a page is made of.
inline measure::StressResult HourOn192Cpus() {
    measure::StressResult result{.duration = std::chrono::hours(1), .planned = std::chrono::hours(1)};
    for (int cpu = 0; cpu < 192; ++cpu) {
        result.cpus.push_back({.cpu = cpu, .runsVerified = 65'000, .meanUs = 55'000});
    }
    measure::TimelineRecorder recorder;
    for (int second = 1; second <= 3600; ++second) {
        measure::StressProgress progress{.elapsed = std::chrono::seconds(second), .packageWatts = 280.5};
        for (int cpu = 0; cpu < 192; ++cpu) {
            progress.cpus.push_back({.cpu = cpu,
                                     .runsVerified = second * 18,
                                     .lastRunUs = 55'000 + (second * 7 + cpu) % 900,
                                     .ghz = 3.1 + cpu % 3 * 0.05,
                                     .temperatureC = 60.0 + second % 20});
        }
        recorder.Offer(progress);
    }
    result.timeline = recorder.Samples();
    return result;
}

}  // namespace fixtures
