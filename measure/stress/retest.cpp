/*
 * Runs again, alone, the kernel that a CPU first got wrong, and counts how many of its units come
 * out wrong. WhereWrong goes through the CPUs on the calling thread, pinning it to one after
 * another, and Retested runs the units with kernels made anew for each.
 */
#include "measure/stress/retest.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/time_units.h"
#include "measure/stress/worker_kernels.h"
#include "measure/stress_kernels.h"

namespace measure::stress {
namespace {

// Its failing kernel alone, this many units, within this time.
constexpr int RetestUnits = 5;
constexpr std::chrono::milliseconds RetestWithin{10000};

}  // namespace

std::map<int, StressRetest> Retester::WhereWrong(const CpuStates& states,
                                                 Interrupt& interrupt) const {
    std::map<int, StressRetest> retests;
    if (plan_.stopOnError || interrupt.Signal() != 0) {
        return retests;
    }
    for (std::size_t i = 0; i < states.Size(); ++i) {
        const CpuState& state = states[i];
        if (state.wrongRuns.empty() || !machine_.pinCallingThread(state.cpu)) {
            continue;
        }
        // Wrong runs are numbered from 1 but KernelOfUnit takes a count from 0, so run 1 is unit
        // 0; the arguments must match those in UnitRunner::RunOne.
        const std::size_t kernel =
            KernelOfUnit(i, state.wrongRuns.front() - 1, plan_.kernels.size());
        retests[state.cpu] = Retested(state.cpu, *plan_.kernels[kernel], interrupt);
    }
    return retests;
}

StressRetest Retester::Retested(int cpu, const kernels::KernelEntry& entry,
                                Interrupt& interrupt) const {
    WorkerKernels alone({&entry}, machine_, plan_.sizes);
    StressRetest retest{.kernel = std::string(entry.name)};
    const std::int64_t until = machine_.readClockNs() + RetestWithin.count() * bench::NsPerMs;
    // Time and interrupt are looked at between units, so a unit once begun is finished even past
    // the limit.
    while (retest.units < RetestUnits && machine_.readClockNs() < until && !interrupt.Came()) {
        kernels::UnitResult result = alone.OnCpu(0, cpu).RunUnit();
        machine_.checkedUnit(entry.name, cpu, result);
        ++retest.units;
        retest.wrongUnits += result.Correct() ? 0 : 1;
    }
    return retest;
}

}  // namespace measure::stress
