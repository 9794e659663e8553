/*
 * Runs units on one CPU until time is up or a unit says to stop, with a series watch around them.
 * Pin comes first, on the same thread, since the thread's CPU time and the clock readings are
 * taken from the caller.
 */
#include "measure/stress/cpu_worker.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "bench/time_units.h"

namespace measure::stress {
namespace {

constexpr std::chrono::milliseconds LookInterval{1000};

// The atomics hold a bare double, so a missing reading is stored as NaN.
double OrNaN(std::optional<double> value) {
    return value.value_or(std::numeric_limits<double>::quiet_NaN());
}

}  // namespace

CpuWorker::CpuWorker(const Plan& plan, const Machine& machine, TestClock& clock,
                     WrongRunMailbox& mailbox)
    : machine_(machine),
      clock_(clock),
      units_(plan, machine, clock, mailbox),
      phases_(plan.bursts, clock) {}

bool CpuWorker::Pin(CpuState& state) const {
    state.pinned = machine_.pinCallingThread(state.cpu);
    // An earlier failure is kept even when pinning succeeds.
    state.failed = state.failed || !state.pinned;
    return state.pinned;
}

void CpuWorker::RunUntil(CpuState& state, std::size_t cpuIndex, WorkerKernels& kernels,
                         std::int64_t untilNs) const {
    const std::int64_t runsBefore = state.runs;
    const auto watch = machine_.watchSeries(state.cpu);
    const std::int64_t ownBefore = machine_.readThreadCpuNs();
    // Reached is asked first and waits out any rest, so no unit starts during one.
    while (phases_.Reached(untilNs) && units_.RunOne(state, cpuIndex, kernels)) {
        watch->BetweenRuns();
        LookIfDue(state, *watch);
    }
    state.cpuTimeNs += machine_.readThreadCpuNs() - ownBefore;
    // Only this call's runs: a resumed state's count does not start at zero.
    state.observed = watch->End(static_cast<int>(state.runs - runsBefore));
}

// About once a second, between runs, on the CPU's own thread: the clock can
// only be read there.
void CpuWorker::LookIfDue(CpuState& state, SeriesWatch& watch) const {
    const std::int64_t now = clock_.NowNs();
    if (now - state.lastLookNs < LookInterval.count() * bench::NsPerMs) {
        return;
    }
    state.lastLookNs = now;
    state.ghz.store(OrNaN(watch.GhzSinceLastLook()), std::memory_order_relaxed);
    state.temperatureC.store(OrNaN(watch.TemperatureNow()), std::memory_order_relaxed);
}

}  // namespace measure::stress
