// The stability test: the workload on every CPU at once, or on one CPU at a
// time in turn, for a set time, every run checked. It runs at whatever
// priority the process has: the runner does not raise it for this mode.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "bench/workload.h"

namespace cli {

struct StressPlan {
    std::vector<int> cpus;
    std::chrono::milliseconds duration{};
    std::optional<std::chrono::milliseconds> cycle;  // one CPU at a time, this long each
    bool stopOnError = false;
};

struct WrongRun {
    int cpu = 0;
    std::int64_t run = 0;            // the CPU's own run count, from 1
    std::chrono::milliseconds at{};  // time into the test
};

struct StressProgress {
    std::chrono::milliseconds elapsed{};
    std::chrono::milliseconds remaining{};
    std::int64_t runsVerified = 0;
    std::int64_t wrongRuns = 0;
    std::optional<int> currentCpu;  // in cycle mode
};

struct StressCpu {
    int cpu = 0;
    bool pinned = true;  // false: it could not be pinned and ran nothing
    std::int64_t runsVerified = 0;
    std::vector<std::int64_t> wrongRuns;
    std::optional<std::int64_t> fastestUs;  // of its verified runs
    std::optional<std::int64_t> slowestUs;
    std::optional<std::int64_t> meanUs;
    std::int64_t cpuTimeNs = 0;  // of the threads that ran on it

    bool Failed() const { return !pinned || !wrongRuns.empty(); }
};

struct StressSummary {
    std::chrono::milliseconds duration{};
    int interruptedBy = 0;  // the signal that ended the test early, or 0
    std::vector<StressCpu> cpus;
};

struct StressHooks {
    std::function<void(bench::TBenchMatrix&, int cpu)> workload;
    std::function<std::int64_t()> readClockNs;
    std::function<bool(int cpu)> pin;
    std::function<int()> pendingInterrupt;
    // Called on the calling thread, never on a worker: a wrong result as
    // soon as it is seen, and the progress about once a second.
    std::function<void(const WrongRun&)> onWrongRun;
    std::function<void(const StressProgress&)> onProgress;
};

// Runs the test on the calling thread's watch: workers do the runs, the
// calling thread reports and ends the test on time, on an interrupt, or at
// the first wrong result when the plan says so. A CPU that computes wrongly
// is not used again.
StressSummary RunStress(const StressPlan& plan, const StressHooks& hooks);

}  // namespace cli
