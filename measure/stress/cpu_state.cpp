#include "measure/stress/cpu_state.h"

#include <algorithm>
#include <optional>

#include "bench/time_units.h"

namespace measure::stress {
namespace {

void CarryOn(CpuState& state, const StressResume::Cpu& earlier) {
    state.runsVerified = earlier.runsVerified;
    state.wrongRuns = earlier.wrongRuns;
    state.wrongRunsAt = earlier.wrongRunsAt;
    state.runs = earlier.runsVerified + static_cast<std::int64_t>(earlier.wrongRuns.size());
    state.failed = earlier.failed;
    // Failed without a wrong run: it could not be pinned.
    state.pinned = !earlier.failed || !earlier.wrongRuns.empty();
}

}  // namespace

StressCpuResult CpuState::Result() const {
    StressCpuResult result{.cpu = cpu,
                           .kind = kind,
                           .pinned = pinned,
                           .runsVerified = runsVerified.load(),
                           .wrongRuns = wrongRuns,
                           .wrongRunsAt = wrongRunsAt,
                           .observed = observed,
                           .kernels = kernels,
                           .workTime = std::chrono::milliseconds(workNs / bench::NsPerMs)};
    if (workloadRunsVerified > 0) {
        result.meanUs = verifiedUs.load() / workloadRunsVerified;
    }
    return result;
}

CpuStates::CpuStates(const Plan& plan, const Machine& machine)
    : size_(plan.cpus.size()), states_(std::make_unique<CpuState[]>(plan.cpus.size())) {
    for (std::size_t i = 0; i < size_; ++i) {
        CpuState& state = states_[i];
        state.cpu = plan.cpus[i];
        state.kind = i < machine.cpus.size() ? machine.cpus[i].kind : "uniform";
        for (const kernels::KernelEntry* entry : plan.kernels) {
            state.kernels.push_back({.name = std::string(entry->name)});
        }
        if (plan.resume == nullptr) {
            continue;
        }
        const auto& earlier = plan.resume->cpus;
        if (const auto found = std::ranges::find(earlier, state.cpu, &StressResume::Cpu::cpu);
            found != earlier.end()) {
            CarryOn(state, *found);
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
