// What a CPU's figures say about it, in one word and the reasons for it:
// faulty (it computed wrongly, or the kernel counted a machine check on
// it), disturbed (other tasks, or a virtual machine's host, took more than
// 5 % of its time while it was measured; in a stress test also less, where
// what they took of its runs is all that makes it slower than its kind by
// more than the margin), throttled (its clock fell behind
// its kind's, or its throttle count rose), hot (within 5 °C of its sensor's
// critical temperature), slow (slower than its kind's median by more than
// its uncertainty allows), or ok. Where several hold, the first of that list
// is the verdict: a throttled or hot CPU is slow for that reason, and a
// disturbed CPU's clock and time say nothing of its hardware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measure/conditions.h"
#include "measure/mode.h"
#include "measure/observation.h"
#include "measure/statistics.h"

namespace measure {

enum class Verdict { Ok, Slow, Hot, Throttled, Disturbed, Faulty };

// "ok", "slow", "hot", "throttled", "disturbed", "faulty": as results name them.
std::string_view VerdictName(Verdict verdict);
std::optional<Verdict> VerdictNamed(std::string_view name);

// A CPU that computed wrongly, measured again.
struct Retest {
    int series = 0;
    int wrongSeries = 0;  // of them, those with a wrong run

    bool Reproducible() const { return wrongSeries > 0; }
};

struct CpuVerdict {
    Verdict verdict = Verdict::Ok;
    std::vector<std::string> reasons;  // one line each, for a person
};

// What is known of one CPU when the verdicts are given.
struct CpuFacts {
    int cpu = 0;
    std::string kind;
    // Nothing where it verified no run of the workload: in a stress test, a
    // CPU that failed at once, or whose turn ran only the other kernels.
    std::optional<double> meanUs;
    // Nothing where its runs were not kept (a stress test): then slower by
    // more than 3 % counts as slow.
    std::optional<Interval> meanInterval95;
    // Each round's mean, where it ran more than one: then it is slow only
    // where, round by round against its kind's median, the 95 % interval of
    // the ratio lies above 1, and meanInterval95 is not used.
    std::vector<double> roundMeansUs;
    std::vector<std::int64_t> wrongRuns;
    // In a stress test, the kernel it computed wrongly in; a retest then
    // counts that kernel's units.
    std::optional<std::string> faultyIn;
    std::optional<Retest> retest;
    std::uint64_t machineChecks = 0;
    std::optional<double> ghz;
    bool throttleCountRose = false;
    // Of its time, steal included; in a stress test, the larger of its share
    // over the test and of the timed runs that its mean is made of.
    std::optional<double> othersShare;
    std::optional<double> stealShare;  // of its time, by a virtual machine's host
    std::optional<double> maxTemperatureC;
    std::optional<double> criticalTemperatureC;
};

// In the order of `cpus`; each CPU is held against the others of its kind.
std::vector<CpuVerdict> Judge(const std::vector<CpuFacts>& cpus);

// What the watch of a CPU and the machine's counters tell of it; the rest of
// its facts come from the mode that timed it.
CpuFacts ObservedFacts(int cpu, const Observation& observed, const Conditions& conditions,
                       const MachineChecksByCpu& machineChecks);

}  // namespace measure
