/*
 * Runs one unit of a kernel at a time, checks it and counts it. RunOne picks the kernel, times the
 * unit on the wall clock and the thread's own, and updates the CPU's counts; a wrong unit goes on
 * to Wrong, which marks the CPU failed and posts the run to WrongRunMailbox. The mailbox's mutex
 * lets one thread Take what others Post.
 */
#include "measure/stress/units.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "bench/time_units.h"
#include "measure/stress_kernels.h"

namespace measure::stress {
namespace {

KernelMismatch Kept(const kernels::Mismatch& mismatch) {
    return {.part = std::string(mismatch.part),
            .word = mismatch.word,
            .address = mismatch.address,
            .expected = mismatch.expected,
            .actual = mismatch.actual};
}

void AddWork(StressKernelResult& counts, const kernels::UnitResult& unit, std::int64_t ns) {
    counts.operations += unit.operations;
    counts.workNs += ns;
    for (const kernels::PartWork& part : unit.parts) {
        // Parts are matched by name: one is added when first seen and summed from then on,
        // whatever order the units list them in.
        auto kept = std::ranges::find(counts.parts, part.part, &StressPartWork::name);
        if (kept == counts.parts.end()) {
            kept = counts.parts.insert(counts.parts.end(), {.name = part.part});
        }
        kept->operations += part.operations;
        kept->workNs += part.ns;
    }
}

}  // namespace

void WrongRunMailbox::Post(WrongRun wrongRun) {
    const std::lock_guard lock(mutex_);
    posted_.push_back(std::move(wrongRun));
}

std::vector<WrongRun> WrongRunMailbox::Take() {
    std::vector<WrongRun> taken;
    const std::lock_guard lock(mutex_);
    // The swap empties posted_ under the lock, so each wrong run is handed over once.
    taken.swap(posted_);
    return taken;
}

UnitRunner::UnitRunner(const Plan& plan, const Machine& machine, TestClock& clock,
                       WrongRunMailbox& mailbox)
    : plan_(plan), machine_(machine), clock_(clock), mailbox_(mailbox) {}

bool UnitRunner::RunOne(CpuState& state, std::size_t cpuIndex, WorkerKernels& kernels) const {
    // state.runs still counts only the earlier units here, so the first unit is 0.
    const std::size_t kernel = KernelOfUnit(cpuIndex, state.runs, plan_.kernels.size());
    const kernels::KernelEntry& entry = *plan_.kernels[kernel];
    state.kernelNow.store(static_cast<int>(kernel), std::memory_order_relaxed);
    kernels::Kernel& unit = kernels.OnCpu(kernel, state.cpu);
    // The thread's own clock outside the wall clock, so that its reading is
    // no part of the run's time.
    const std::int64_t ownBefore = machine_.readThreadCpuNs();
    const std::int64_t start = machine_.readClockNs();
    kernels::UnitResult result = unit.RunUnit();
    const std::int64_t end = machine_.readClockNs();
    const std::int64_t ownNs = machine_.readThreadCpuNs() - ownBefore;
    machine_.checkedUnit(entry.name, state.cpu, result);
    ++state.runs;
    // Each reading is cut to whole microseconds before subtracting, so a run from 1,999 to 3,001
    // ns counts as 3 - 1 = 2.
    const std::int64_t runUs = end / bench::NsPerUs - start / bench::NsPerUs;
    state.lastRun.Store({.us = runUs, .kernel = static_cast<int>(kernel)});
    const bool correct = result.Correct();
    state.Count([&](StressCpuCounts& counts) {
        // A wrong unit's time counts here, but not in its kernel's own workNs, which is of
        // verified units alone.
        counts.workNs += end - start;
        StressKernelResult& ofKernel = counts.kernels[kernel];
        if (!correct) {
            // The test sees the count before it is raised, so only the kernel's first mismatch is
            // kept.
            if (ofKernel.wrongUnits++ == 0) {
                ofKernel.firstMismatch = Kept(*result.mismatch);
            }
            return;
        }
        ++ofKernel.unitsVerified;
        AddWork(ofKernel, result, end - start);
        ++counts.runsVerified;
        if (entry.IsWorkload()) {
            counts.verifiedUs += runUs;
            ++counts.workloadRunsVerified;
        }
    });
    if (!correct) {
        Wrong(state, entry, end);
        return false;
    }
    // Wrong units have returned by now, so their times stay out of the workload's figures.
    if (entry.IsWorkload()) {
        state.runTimes.Add(runUs);
        state.workloadNotRun.Add(end - start, ownNs);
    }
    return true;
}

void UnitRunner::Wrong(CpuState& state, const kernels::KernelEntry& entry,
                       std::int64_t endNs) const {
    const std::chrono::milliseconds at = clock_.Into(endNs);
    // RunOne has already raised state.runs, so the CPU's first run is recorded as 1.
    state.wrongRuns.push_back(state.runs);
    state.wrongRunsAt.push_back(at);
    state.failed = true;
    mailbox_.Post({.cpu = state.cpu,
                   .run = state.runs,
                   .at = at,
                   .kernel = plan_.OnlyTheWorkload() ? "" : std::string(entry.name)});
    if (plan_.stopOnError) {
        clock_.Stop();
    }
}

}  // namespace measure::stress
