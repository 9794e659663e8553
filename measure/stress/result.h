// A stress test's result: what each CPU did, how the test ended, and its
// timeline; the rest of the program reads the test through it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/conditions.h"
#include "measure/events.h"
#include "measure/kernels/kernel.h"
#include "measure/mode.h"
#include "measure/observation.h"
#include "measure/stress/kernel_counts.h"
#include "measure/verdict.h"

namespace measure {

// Operations a nanosecond, in the unit's words: GFLOP/s, GB/s, and for
// plain operations a second, so that nothing reads "giga" where it is not
// said; nothing without a work time.
std::optional<double> RateOf(kernels::RateUnit unit, std::uint64_t operations, std::int64_t workNs);

// "GFLOP/s", "GB/s", "operations/s": as results and programs name them.
std::string_view RateUnitName(kernels::RateUnit unit);

// A CPU that computed wrongly, running the failing kernel alone after the test.
struct StressRetest {
    std::string kernel;
    int units = 0;
    int wrongUnits = 0;
};

struct StressCpuResult {
    enum class Outcome { Passed, Failed, NotTested };

    int cpu = 0;
    std::string kind = "uniform";  // as the topology names it
    bool pinned = true;            // false: it could not be pinned and ran nothing
    std::int64_t runsVerified = 0;
    std::vector<std::int64_t> wrongRuns;  // the CPU's own run numbers, from 1 (runs of any kernel)
    // When each of them ended, into the test; empty in results saved before.
    std::vector<std::chrono::milliseconds> wrongRunsAt;
    std::optional<std::int64_t> meanUs;  // of its verified runs of the workload kernel
    Observation observed;                // over the whole test
    std::optional<CpuVerdict> verdict;
    // Each kernel it ran, in the registry's order; results saved before
    // name none, and ran the workload kernel alone.
    std::vector<StressKernelResult> kernels;
    std::optional<StressRetest> retest;
    // Its units' own time, timed and checked, beside the pauses between them.
    std::optional<std::chrono::milliseconds> workTime;

    // The kernel of its first wrong run, where it had one.
    std::optional<std::string> FailingKernel() const;
    // The runs of the workload kernel that its mean is made of.
    std::int64_t WorkloadRunsVerified() const;

    // A CPU that ran no run was not tested, whatever else it did not do.
    Outcome Result() const;
};

// "steady" or "bursts", as results and the command line name them.
std::string_view PatternName(bool bursts);

// "passed", "failed", "not_tested": as results and programs name them.
std::string_view OutcomeName(StressCpuResult::Outcome outcome);

// What every CPU did about once a second of a stress test: at most
// MaxTimelineSamples samples, the interval doubling whenever they would be
// more, so that an hour on 192 CPUs stays small.
inline constexpr std::size_t MaxTimelineSamples = 3600;

struct TimelineSample {
    std::chrono::milliseconds at{};
    std::optional<double> packageWatts;
    std::vector<CpuProgress> cpus;  // in the order of the test's CPUs
};

// A kernel asked for, by name or by default, that the processor cannot run.
struct LackedKernel {
    std::string name;
    std::string why;  // in English, as results keep it
};

struct StressResult {
    std::chrono::milliseconds duration{};  // with a resumed test's, the earlier test's too
    std::chrono::seconds planned{};
    std::optional<int> interruptedBy;  // the signal that ended the test early
    std::optional<std::chrono::seconds> cycle;
    bool stopOnError = false;
    bool resumed = false;  // carried on a test that ended abruptly, its runs included
    bool bursts = false;   // load on and off together about every second
    std::vector<StressCpuResult> cpus;
    std::vector<LackedKernel> lackedKernels;  // none in results saved before
    std::vector<TimelineSample> timeline;

    std::vector<int> CpusWith(StressCpuResult::Outcome outcome) const;
    bool Verified() const;  // no CPU failed
    Score Headline() const;
    std::vector<double> HeadlineRunsUs() const { return {}; }  // its runs are no score
    std::vector<TimedCpu> TimedCpus() const;
    std::vector<std::optional<int>> WrongRunCpus() const;
    Ending HowItEnded() const;
    void Judge(const Judging& judging);
};

}  // namespace measure
