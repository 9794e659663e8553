/*
 * Finds what disturbed the used CPUs during a series by comparing kernel counters from before and
 * after it. A ConditionsProbe reads them when constructed, so it must exist before the series
 * starts; AfterPinned or AfterUnpinned reads them again, and both end in Compute. Include merges
 * the outcome of several series, keeping the worse figure. TimeNotRun reaches a similar share
 * another way, from the wall and thread times of single runs.
 */
#include "measure/conditions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace measure {

void Conditions::Include(const Conditions& other) {
    for (const auto& [cpu, share] : other.othersShare) {
        // A CPU not seen before starts at 0.0 through operator[], so one that appears in a single
        // series keeps that share.
        othersShare[cpu] = std::max(othersShare[cpu], share);
    }
    for (const auto& [cpu, share] : other.stealShare) {
        stealShare[cpu] = std::max(stealShare[cpu], share);
    }
    // Stays empty while neither side could read a count; once true, a later false does not clear
    // it.
    if (other.throttled) {
        throttled = throttled.value_or(false) || *other.throttled;
    }
    throttledCpus.insert(other.throttledCpus.begin(), other.throttledCpus.end());
    for (const auto& [cpu, slower] : other.slowerThanEarlier) {
        slowerThanEarlier[cpu] = std::max(slowerThanEarlier[cpu], slower);
    }
    if (other.runSpread) {
        runSpread = std::max(runSpread.value_or(0.0), *other.runSpread);
    }
}

bool BusyBeyondVariation(double share, double variation) {
    const double limitOfLengthening = BusyShareLimit / (1.0 - BusyShareLimit);
    const double allowed = std::min(limitOfLengthening, std::max(BusyShareFloor, variation));
    // A share of 1 or more is settled first, since 1 - share would be zero or negative.
    return share > 0.0 && (share >= 1.0 || share / (1.0 - share) > allowed);
}

// The thread's clock is read outside the wall clock's readings, so its own
// time may exceed the wall time by those readings.
void TimeNotRun::Add(std::int64_t wallNs, std::int64_t ownNs) {
    wallNs_ += wallNs;
    // Clamped run by run, so that an excess in one run does not cancel time lost in another: 100
    // wall with 90 own, then 100 with 103, give 10 of 200, not 7.
    notRunNs_ += std::max<std::int64_t>(0, wallNs - ownNs);
}

std::optional<double> TimeNotRun::Share() const {
    if (wallNs_ <= 0) {
        return std::nullopt;
    }
    return ReportedFraction(static_cast<double>(notRunNs_) / static_cast<double>(wallNs_));
}

double ReportedFraction(double fraction) {
    return std::round(fraction * 10000.0) / 10000.0;
}

std::optional<double> ReportedFraction(std::optional<double> fraction) {
    return fraction ? std::optional<double>(ReportedFraction(*fraction)) : std::nullopt;
}

// Members are initialised in the order the class declares them, so root_ is ready when ticks_ is
// read through it.
ConditionsProbe::ConditionsProbe(sys::Root root, std::vector<int> cpus)
    : root_(std::move(root)), cpus_(std::move(cpus)), ticks_(sys::ReadCpuTicks(root_)) {
    for (const int cpu : cpus_) {
        // An entry is stored even where no count can be read, which is why Compute may use at()
        // for the same CPUs.
        throttleCounts_[cpu] = sys::ReadThrottleCount(root_, cpu);
    }
}

Conditions ConditionsProbe::AfterPinned(const std::map<int, std::int64_t>& ownNsByCpu) const {
    return Compute(sys::ReadCpuTicks(root_), ownNsByCpu);
}

Conditions ConditionsProbe::Compute(const std::map<int, sys::CpuTicks>& ticks,
                                    const std::map<int, std::int64_t>& ownNsByCpu) const {
    Conditions conditions;
    const std::int64_t nsPerTick = sys::NsPerTick();
    for (const int cpu : cpus_) {
        const auto before = ticks_.find(cpu);
        const auto after = ticks.find(cpu);
        // A CPU missing from either reading gets no share at all, rather than a share of 0.
        if (before != ticks_.end() && after != ticks.end()) {
            const auto own = ownNsByCpu.find(cpu);
            // Without a known own time, 0 is taken, and the CPU's busy time then counts as that of
            // others.
            conditions.othersShare[cpu] = ReportedFraction(
                sys::OthersShare(before->second, after->second,
                                 own == ownNsByCpu.end() ? 0 : own->second, nsPerTick));
            const double steal = ReportedFraction(sys::StealShare(before->second, after->second));
            // Tested after rounding, so a steal that rounds to 0.0000 leaves no entry.
            if (steal > 0.0) {
                conditions.stealShare[cpu] = steal;
            }
        }
        const auto& countBefore = throttleCounts_.at(cpu);
        const auto countAfter = sys::ReadThrottleCount(root_, cpu);
        if (countBefore && countAfter) {
            const bool rose = *countAfter > *countBefore;
            // One CPU with both counts readable is enough to turn nothing into false; a rise on
            // any makes it true.
            conditions.throttled = conditions.throttled.value_or(false) || rose;
            if (rose) {
                conditions.throttledCpus.insert(cpu);
            }
        }
    }
    return conditions;
}

Conditions ConditionsProbe::AfterUnpinned(std::int64_t ownNs) const {
    // Read once and handed on, so that the sharing out and the shares rest on the same ticks.
    const auto ticks = sys::ReadCpuTicks(root_);
    std::map<int, std::uint64_t> busy;
    std::uint64_t allBusy = 0;
    for (const int cpu : cpus_) {
        const auto before = ticks_.find(cpu);
        const auto after = ticks.find(cpu);
        // The difference is kept unsigned, so a count that went backwards would become huge; such
        // a CPU is left out of the sharing.
        if (before != ticks_.end() && after != ticks.end() &&
            after->second.busy >= before->second.busy) {
            busy[cpu] = after->second.busy - before->second.busy;
            allBusy += busy[cpu];
        }
    }
    std::map<int, std::int64_t> ownNsByCpu;
    for (const auto& [cpu, cpuBusy] : busy) {
        // An own time of 900 ns over CPUs busy for 30 and 60 ticks is split into 300 and 600.
        // Where no CPU was busy, 0 avoids a division by zero.
        ownNsByCpu[cpu] = allBusy == 0 ? 0
                                       : static_cast<std::int64_t>(static_cast<double>(ownNs) *
                                                                   static_cast<double>(cpuBusy) /
                                                                   static_cast<double>(allBusy));
    }
    return Compute(ticks, ownNsByCpu);
}

}  // namespace measure
