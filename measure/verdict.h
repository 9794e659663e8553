// What a CPU's figures say about it, in one word and the reasons for it:
// faulty (it computed wrongly, or the kernel counted a machine check on
// it), disturbed (other tasks, or a virtual machine's host, took enough of
// its time to move its runs by more than the host's results move between
// measurements anyway: more than 2 %, or than that variation where it is
// larger, of its own time, never more than 5 % of all of it; in a stress
// test also less, where what they took of its runs is all that makes it
// slower than its kind by more than the margin), throttled (its clock fell
// behind its kind's, or its throttle count rose), hot (within 5 °C of its
// sensor's critical temperature), slow (slower than its kind's median by
// more than both its rounds and the host's variation between moments
// allow), or ok. Where several hold, the first of that list is the
// verdict: a throttled or hot CPU is slow for that reason, and a disturbed
// CPU's clock and time say nothing of its hardware.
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
#include "measure/variation.h"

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
    // Of one round's runs: what makes it look slow, never what calls it so
    // (see AnyLooksSlow). Nothing where its runs were not kept (a stress
    // test): then its mean alone is judged, where it is of enough runs.
    std::optional<Interval> meanInterval95;
    std::int64_t runsInMean = 0;  // a stress test's runs of the workload
    // Each round's mean, where it ran more than one: then it is slow only
    // where, round by round against its kind's median, its lead is beyond
    // the noise (see LeadOverRoundsOf).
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

// In the order of `cpus`; each CPU is held against the others of its kind,
// allowing for how far the host's results move between measurements.
std::vector<CpuVerdict> Judge(const std::vector<CpuFacts>& cpus, const HostVariation& variation);

// Whether one round makes any CPU look slow beside its kind: slower than its
// kind's median beyond its runs' interval and by more than the host's
// variation. Its CPUs were timed at moments seconds apart, which its runs
// cannot show, so this is a suspicion that more rounds confirm or clear,
// never a verdict.
bool AnyLooksSlow(const std::vector<CpuFacts>& oneRound, const HostVariation& variation);

// A stress test's mean is of too few runs of the workload to judge its
// speed below this many (its other kernels take the rest of its time).
inline constexpr std::int64_t RunsToJudgeAMean = 5;

// How far one CPU stands above a reference (its kind's median, another CPU)
// over rounds, each ratio being its time to the reference's in that round:
// the geometric mean, its 95 % interval by the wider of what the rounds'
// scatter and the variation between moments (`perRound`, of one round's
// ratio) give, and whether it is beyond the noise. Beyond: that interval
// lies above 1; the lead is beyond what the variation allows at 5 % shared
// among the `comparisons` made at once (so that many quiet CPUs, each
// tested, do not give one slow by chance); and it is at least twice the
// variation, and 1 %. One round is never beyond the noise.
struct LeadOverRounds {
    double ratio = 1.0;
    std::optional<Interval> interval95;
    bool beyondNoise = false;
};
LeadOverRounds LeadOverRoundsOf(const std::vector<double>& ratios, const HostVariation& perRound,
                                int comparisons);

// What the watch of a CPU and the machine's counters tell of it; the rest of
// its facts come from the mode that timed it.
CpuFacts ObservedFacts(int cpu, const Observation& observed, const Conditions& conditions,
                       const MachineChecksByCpu& machineChecks);

}  // namespace measure
