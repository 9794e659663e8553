// What each CPU's worker has done in a stress test.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "measure/conditions.h"
#include "measure/machine.h"
#include "measure/observation.h"
#include "measure/run_time_counts.h"
#include "measure/stress/plan.h"
#include "measure/stress/result.h"

namespace measure::stress {

// A CPU's last run: its time and its kernel in one word, so that the
// watcher never reads one run's time with another's kernel.
class LastRun {
public:
    struct Seen {
        std::int64_t us = 0;
        int kernel = 0;  // the plan's index
    };

    void Store(Seen run) {
        word_.store(run.us * KernelSlots + run.kernel, std::memory_order_relaxed);
    }
    std::optional<Seen> Load() const {
        const std::int64_t word = word_.load(std::memory_order_relaxed);
        if (word < 0) {
            return std::nullopt;
        }
        return Seen{.us = word / KernelSlots, .kernel = static_cast<int>(word % KernelSlots)};
    }

private:
    static constexpr std::int64_t KernelSlots = 256;  // far more than the registry holds
    std::atomic<std::int64_t> word_{-1};
};

// Only the CPU's worker writes it, and the watcher reads the counters while
// it runs; 128 bytes apart, so that no two workers share a cache line, nor
// a pair that the prefetcher fetches together.
struct alignas(128) CpuState {
    int cpu = 0;
    std::atomic<std::int64_t> runsVerified{0};
    std::atomic<bool> failed{false};
    bool pinned = true;
    std::int64_t runs = 0;
    std::atomic<std::int64_t> verifiedUs{0};  // of the workload's runs
    TimeNotRun workloadNotRun;                // of the workload's runs verified
    std::int64_t cpuTimeNs = 0;
    std::atomic<int> kernelNow{-1};  // the plan's index
    int firstKernel = 0;             // the plan's index of its first unit in this test
    std::vector<std::int64_t> wrongRuns;
    std::vector<std::chrono::milliseconds> wrongRunsAt;
    std::string kind;
    Observation observed;
    // The last run and the last look, for the view and the timeline; NaN
    // for nothing yet.
    LastRun lastRun;
    RunTimeCounts runTimes;
    std::atomic<double> ghz{std::numeric_limits<double>::quiet_NaN()};
    std::atomic<double> temperatureC{std::numeric_limits<double>::quiet_NaN()};
    std::int64_t lastLookNs = 0;

    // Its runs so far, as a result tells them.
    StressCpuResult Result() const;
    // Its verified work so far, read at one moment from any thread.
    StressCpuCounts Counts() const;
    // Only its worker changes its counts, and only through this; the
    // verified runs and time are changed with them, so that a journal
    // reads them all at one unit's end.
    template <typename Change>
    void Count(Change change) {
        const std::lock_guard lock(countsMutex_);
        change(counts_);
        runsVerified.store(counts_.runsVerified, std::memory_order_relaxed);
        verifiedUs.store(counts_.verifiedUs, std::memory_order_relaxed);
    }

private:
    mutable std::mutex countsMutex_;
    StressCpuCounts counts_;  // its runsVerified and verifiedUs are the atomics'
};

// Every CPU's, in the plan's order; a resumed test's as the earlier test
// left them: their verified runs count on, and a CPU that failed stays failed.
class CpuStates {
public:
    CpuStates(const Plan& plan, const Machine& machine);

    std::size_t Size() const { return size_; }
    CpuState& operator[](std::size_t i) { return states_[i]; }
    const CpuState& operator[](std::size_t i) const { return states_[i]; }

    bool AnyLeft() const;  // that has not failed
    // What others took of the runs that each CPU's mean is made of.
    std::map<int, double> OthersShareOfTimedRuns() const;
    std::map<int, std::int64_t> CpuTimes() const;  // this program's, on each CPU

private:
    std::size_t size_;
    std::unique_ptr<CpuState[]> states_;
};

}  // namespace measure::stress
