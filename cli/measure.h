// Series whose every run is checked, on one CPU or on several at once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bench/series.h"

namespace cli {

struct VerifiedSeries {
    bench::SeriesResult times;
    std::vector<int> wrongRuns;  // 1-based numbers of the runs that computed wrongly
    std::int64_t cpuTimeNs = 0;  // the CPU time of the thread that ran it

    bool Verified() const { return wrongRuns.empty(); }
};

// One series; after every run, outside its timed bracket, the matrix is
// checked against the known-good final state.
VerifiedSeries RunVerifiedSeries(bench::SeriesSetup setup);

struct ConcurrentSeries {
    bool pinned = false;  // false: the thread could not be pinned and ran nothing
    VerifiedSeries series;
};

// One series on each of `cpus` at the same time: a thread per CPU, pinned
// to it by `pin`, with a matrix of its own, all released together once
// every thread is in place. Results in the order of `cpus`.
std::vector<ConcurrentSeries> RunSeriesOnEachAtOnce(
    const std::vector<int>& cpus, const std::function<bench::SeriesSetup(int cpu)>& setupFor,
    const std::function<bool(int cpu)>& pin);

}  // namespace cli
