/*
 * Shares one thread among the CPUs by turns. TurnOrder maps a turn number to an index into the
 * plan's CPUs; Run pins the thread there, runs units for at most one cycle and folds what others
 * took during that turn into turns_.
 */
#include "measure/stress/turns.h"

#include <algorithm>

#include "bench/time_units.h"
#include "measure/stress/worker_kernels.h"

namespace measure::stress {

TurnOrder::TurnOrder(const std::vector<int>& cpus, const StressResume* resume)
    : cpuCount_(cpus.size()) {
    if (resume == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < cpus.size(); ++i) {
        const auto earlier = std::ranges::find(resume->cpus, cpus[i], &StressResume::Cpu::cpu);
        if (earlier == resume->cpus.end()) {
            continue;
        }
        // The CPU cut short goes ahead of those already listed, even if it had passed.
        if (resume->inTurn == cpus[i]) {
            first_.insert(first_.begin(), i);
        } else if (!earlier->passed && !earlier->failed) {
            first_.push_back(i);
        }
    }
}

std::size_t TurnOrder::CpuIndexOf(std::size_t turn) const {
    if (turn < first_.size()) {
        return first_[turn];
    }
    // With 4 CPUs and first_ {2, 0}, turns 0 and 1 go to 2 and 0, turn 2 to (1 + 2 - 2) % 4 = 1,
    // and turn 3 to 2.
    const std::size_t after = first_.empty() ? 0 : first_.back() + 1;
    return (after + turn - first_.size()) % cpuCount_;
}

InTurns::InTurns(const Plan& plan, const Machine& machine, CpuStates& states, TestClock& clock,
                 WrongRunMailbox& mailbox, StartingGate& gate, std::atomic<int>& currentCpu)
    : plan_(plan),
      machine_(machine),
      states_(states),
      clock_(clock),
      gate_(gate),
      currentCpu_(currentCpu),
      worker_(plan, machine, clock, mailbox),
      order_(plan.cpus, plan.resume) {}

void InTurns::Run() {
    WorkerKernels kernels(plan_.kernels, machine_, plan_.sizes);
    // Blocks until the gate opens, by when the clock has been started or stopped, so the loop
    // below reads a settled deadline.
    gate_.Ready(kernels);
    const std::int64_t cycleNs = plan_.cycle->count() * bench::NsPerMs;
    for (std::size_t turn = 0; clock_.TimeLeftUntil(clock_.DeadlineNs()) && states_.AnyLeft();
         ++turn) {
        const std::size_t cpuIndex = order_.CpuIndexOf(turn);
        CpuState& state = states_[cpuIndex];
        if (state.failed || !worker_.Pin(state)) {
            continue;
        }
        // Before the turn's time and its reading of others' share.
        machine_.WarmUpOn(state.cpu);
        currentCpu_ = state.cpu;
        const std::int64_t turnEnd = std::min(clock_.DeadlineNs(), clock_.NowNs() + cycleNs);
        const ConditionsProbe probe(machine_.root, {state.cpu});
        // cpuTimeNs adds up over all of this CPU's turns, while the probe covers one; the
        // difference is this turn's part.
        const std::int64_t ownNsBefore = state.cpuTimeNs;
        worker_.RunUntil(state, cpuIndex, kernels, turnEnd);
        turns_.Include(probe.AfterPinned({{state.cpu, state.cpuTimeNs - ownNsBefore}}));
    }
}

}  // namespace measure::stress
