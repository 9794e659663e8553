/*
 * Sets up a state for each of the plan's CPUs, carries an earlier test's figures into it, and
 * reads the states back as results. The constructor gives each state its kernel list first, then
 * applies the resumed counts, then picks the first kernel, each step using the one before.
 * Verified counts change and are copied under the state's mutex.
 */
#include "measure/stress/cpu_state.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "bench/time_units.h"
#include "measure/stress_kernels.h"

namespace measure::stress {
namespace {

// The earlier test's counts carried on, each kernel's matched to the plan's by name.
void CarryOn(CpuState& state, const StressResume::Cpu& earlier) {
    state.Count([&earlier](StressCpuCounts& counts) {
        // The plan's list is set aside because the next line overwrites all counts. With A and B
        // planned and B and C run earlier, A stays at zero, B takes its old counts and C leaves
        // the list, while the totals still include it.
        std::vector<StressKernelResult> kernels = std::move(counts.kernels);
        counts = earlier.counts;
        for (StressKernelResult& kernel : kernels) {
            const auto found =
                std::ranges::find(earlier.counts.kernels, kernel.name, &StressKernelResult::name);
            if (found != earlier.counts.kernels.end()) {
                kernel = *found;
            }
        }
        counts.kernels = std::move(kernels);
    });
    state.wrongRuns = earlier.wrongRuns;
    state.wrongRunsAt = earlier.wrongRunsAt;
    // Wrong runs count too: 1000 verified and 2 wrong resume at 1002.
    state.runs = earlier.counts.runsVerified + static_cast<std::int64_t>(earlier.wrongRuns.size());
    state.failed = earlier.failed;
    // Failed without a wrong run: it could not be pinned.
    state.pinned = !earlier.failed || !earlier.wrongRuns.empty();
}

}  // namespace

StressCpuResult CpuState::Result() const {
    // One copy under the lock keeps the counts consistent with each other. The wrong runs and the
    // observation are read outside it, so the worker must not be writing them meanwhile.
    StressCpuCounts counted = Counts();
    StressCpuResult result{.cpu = cpu,
                           .kind = kind,
                           .pinned = pinned,
                           .runsVerified = counted.runsVerified,
                           .wrongRuns = wrongRuns,
                           .wrongRunsAt = wrongRunsAt,
                           .observed = observed,
                           .kernels = std::move(counted.kernels),
                           .workTime = std::chrono::milliseconds(counted.workNs / bench::NsPerMs)};
    // The mean is of the workload's runs alone; with none verified, meanUs keeps its default.
    if (counted.workloadRunsVerified > 0) {
        result.meanUs = counted.verifiedUs / counted.workloadRunsVerified;
    }
    return result;
}

StressCpuCounts CpuState::Counts() const {
    const std::lock_guard lock(countsMutex_);
    return counts_;
}

// A plain array, as a state holds a mutex and atomics and so cannot be moved as a growing vector
// would need.
CpuStates::CpuStates(const Plan& plan, const Machine& machine)
    : size_(plan.cpus.size()), states_(std::make_unique<CpuState[]>(plan.cpus.size())) {
    for (std::size_t i = 0; i < size_; ++i) {
        CpuState& state = states_[i];
        state.cpu = plan.cpus[i];
        // Matched by position, so the plan's CPUs must be in the order of machine.cpus.
        state.kind = i < machine.cpus.size() ? machine.cpus[i].kind : "uniform";
        state.Count([&plan](StressCpuCounts& counts) {
            for (const kernels::KernelEntry* entry : plan.kernels) {
                counts.kernels.push_back({.name = std::string(entry->name)});
            }
        });
        if (plan.resume != nullptr) {
            const auto& earlier = plan.resume->cpus;
            if (const auto found = std::ranges::find(earlier, state.cpu, &StressResume::Cpu::cpu);
                found != earlier.end()) {
                CarryOn(state, *found);
            }
        }
        if (!plan.kernels.empty()) {
            // Needs state.runs from CarryOn, so that a resumed CPU's choice of kernel takes its
            // earlier runs into account.
            state.firstKernel = static_cast<int>(KernelOfUnit(i, state.runs, plan.kernels.size()));
        }
    }
}

bool CpuStates::AnyLeft() const {
    for (std::size_t i = 0; i < size_; ++i) {
        if (!states_[i].failed) {
            return true;
        }
    }
    return false;
}

std::map<int, double> CpuStates::OthersShareOfTimedRuns() const {
    std::map<int, double> shares;
    for (std::size_t i = 0; i < size_; ++i) {
        // A CPU with no share to tell is left out of the map, whereas CpuTimes lists each CPU.
        if (const auto share = states_[i].workloadNotRun.Share()) {
            shares[states_[i].cpu] = *share;
        }
    }
    return shares;
}

std::map<int, std::int64_t> CpuStates::CpuTimes() const {
    std::map<int, std::int64_t> times;
    for (std::size_t i = 0; i < size_; ++i) {
        times[states_[i].cpu] = states_[i].cpuTimeNs;
    }
    return times;
}

}  // namespace measure::stress
