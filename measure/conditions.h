// What happened on the used CPUs while a mode measured, taken around its
// series (outside every timed run): other processes' share of the CPUs'
// time, thermal throttling, and how far the runs spread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "sys/activity.h"
#include "sys/files.h"

namespace measure {

// Fractions are kept to the four decimals that a result reports, so that its
// text and its JSON say the same.
struct Conditions {
    // Other processes' share of each used CPU's time; empty where /proc/stat
    // is unreadable. A stress test's own threads are not others.
    std::map<int, double> othersShare;
    // Of that share, what the host of a virtual machine took (steal): only
    // the CPUs it took anything from.
    std::map<int, double> stealShare;
    std::optional<bool> throttled;  // nothing where the kernel counts no throttling
    std::set<int> throttledCpus;    // those whose throttle count rose
    // By CPU (UnpinnedCpu: a series the scheduler placed): how much slower
    // than its fastest earlier series a later one was, where its runs agreed.
    std::map<int, double> slowerThanEarlier;
    // (slowest - fastest) / fastest run, each series' slowest run left out
    // (see Series::RunSpread); not for a stress test.
    std::optional<double> runSpread;

    // The worse of the two for each figure, for a mode of several series.
    void Include(const Conditions& other);
};

// Above this share of a CPU's time taken by others, its runs tell more of
// them than of the CPU, however far the host's results move anyway.
inline constexpr double BusyShareLimit = 0.05;
// A quiet machine's own housekeeping takes about 1.5 % of each CPU: below
// this, a share says nothing of other programs.
inline constexpr double BusyShareFloor = 0.02;

// Whether others, taking `share` of a CPU's time, made its runs longer
// (1 / (1 - share) as long) by more than the host's results move between
// measurements (`variation`, relative) anyway, or the floor where that is
// less: then its figures are theirs as much as its own. Never beyond
// BusyShareLimit.
bool BusyBeyondVariation(double share, double variation);

// What others took of a thread's timed runs, run by run: the wall time in
// which the thread did not run (other tasks, interrupts, a virtual machine's
// host). Exact where /proc/stat's ticks are 10 ms coarse and take in the
// time between the runs as well.
class TimeNotRun {
public:
    void Add(std::int64_t wallNs, std::int64_t ownNs);
    // Nothing before the first run.
    std::optional<double> Share() const;

private:
    std::int64_t wallNs_ = 0;
    std::int64_t notRunNs_ = 0;
};

// A fraction to the four decimals that results report.
double ReportedFraction(double fraction);
std::optional<double> ReportedFraction(std::optional<double> fraction);

class ConditionsProbe {
public:
    // Takes the first readings of the CPUs in `cpus`.
    ConditionsProbe(sys::Root root, std::vector<int> cpus);

    // After a series whose threads were pinned: this program's CPU time on each CPU.
    Conditions AfterPinned(const std::map<int, std::int64_t>& ownNsByCpu) const;
    // After a series that the scheduler moved about the CPUs as it liked: its
    // CPU time is shared out among them in proportion to their busy time.
    Conditions AfterUnpinned(std::int64_t ownNs) const;

private:
    Conditions Compute(const std::map<int, sys::CpuTicks>& ticks,
                       const std::map<int, std::int64_t>& ownNsByCpu) const;

    sys::Root root_;
    std::vector<int> cpus_;
    std::map<int, sys::CpuTicks> ticks_;
    std::map<int, std::optional<std::uint64_t>> throttleCounts_;
};

}  // namespace measure
