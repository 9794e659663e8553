/*
 * Loops on the calling thread while the workers compute, using the wait for their end as its
 * sleep. Each pass takes the posted wrong runs, passes an interrupt on to the clock and, when a
 * second has gone by or the turn has moved, gathers the CPUs' states into one progress record.
 * WatchUntil leaves once the workers have ended, without a last look at the mailbox, so runs
 * posted after its final pass stay there until DeliverWrongRuns is called again.
 */
#include "measure/stress/watcher.h"

#include <cmath>
#include <vector>

#include "bench/time_units.h"

namespace measure::stress {
namespace {

constexpr std::chrono::milliseconds WatchInterval{100};
constexpr std::chrono::milliseconds ProgressInterval{1000};

std::optional<double> Known(double value) {
    return std::isnan(value) ? std::nullopt : std::optional(value);
}

}  // namespace

void WorkersLeft::OneEnded() {
    // Held through the notify, so the waiting thread cannot see zero and destroy this object while
    // it is still being notified. Each worker must call once: a second call would bring the count
    // to zero early.
    const std::lock_guard lock(mutex_);
    if (--left_ == 0) {
        ended_.notify_all();
    }
}

bool WorkersLeft::AllEndedWithin(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    return ended_.wait_for(lock, wait, [this] { return left_ == 0; });
}

Watcher::Watcher(const Plan& plan, const Machine& machine, const Events& events,
                 const CpuStates& states, TestClock& clock, WrongRunMailbox& mailbox,
                 const std::atomic<int>& currentCpu, Interrupt& interrupt)
    : plan_(plan),
      machine_(machine),
      events_(events),
      states_(states),
      clock_(clock),
      mailbox_(mailbox),
      currentCpu_(currentCpu),
      interrupt_(interrupt) {}

void Watcher::WatchUntil(WorkersLeft& workers) {
    std::int64_t lastProgress = clock_.StartNs();
    int lastInTurn = -1;  // the first CPU in turn may have begun before this
    // The packages' power, looked at from this thread, which runs no workload.
    const auto power = machine_.watchSeries(UnpinnedCpu);
    while (!workers.AllEndedWithin(WatchInterval)) {
        DeliverWrongRuns();
        if (interrupt_.Came()) {
            // Only asks for the end: the loop goes on telling and reporting until the workers have
            // ended, and may call this again on later passes.
            clock_.Stop();
        }
        const std::int64_t now = clock_.NowNs();
        const bool progressDue = now - lastProgress >= ProgressInterval.count() * bench::NsPerMs;
        if (progressDue || currentCpu_ != lastInTurn) {
            // Noted before Progress reads the turn anew: should it move in between, the next pass
            // sees a difference and reports again.
            lastInTurn = currentCpu_;
            StressProgress progress = Progress(now);
            if (progressDue) {
                lastProgress = now;
                // Looked at only when a second is due, so that a change of turn does not cut the
                // span of the reading short.
                progress.packageWatts = power->WattsSinceLastLook();
                timeline_.Offer(progress);
                events_.stressProgress(progress);
            }
            events_.stressCheckpoint(progress);
        }
    }
}

void Watcher::DeliverWrongRuns() {
    for (const WrongRun& wrongRun : mailbox_.Take()) {
        ++wrongRunsDelivered_;
        events_.wrongRun(wrongRun);
    }
}

StressProgress Watcher::Progress(std::int64_t now) const {
    StressProgress progress{.elapsed = clock_.Into(now),
                            .remaining = clock_.LeftAt(now),
                            .wrongRuns = wrongRunsDelivered_};
    if (plan_.cycle && currentCpu_ >= 0) {
        progress.currentCpu = currentCpu_.load();
    }
    for (std::size_t i = 0; i < states_.Size(); ++i) {
        // Relaxed loads while the workers run on: this sum and the CPUs' own counts are read apart
        // and may differ by a few runs.
        progress.runsVerified += states_[i].runsVerified.load(std::memory_order_relaxed);
        progress.cpus.push_back(ProgressOf(states_[i], progress.currentCpu));
        progress.counts.push_back(states_[i].Counts());
    }
    return progress;
}

CpuProgress Watcher::ProgressOf(const CpuState& state, std::optional<int> currentCpu) const {
    const auto lastRun = state.lastRun.Load();
    CpuProgress cpu{.cpu = state.cpu,
                    .kind = state.kind,
                    .kernel = KernelName(state.kernelNow.load(std::memory_order_relaxed)),
                    .runsVerified = state.runsVerified.load(std::memory_order_relaxed),
                    .lastRunUs = lastRun ? std::optional(lastRun->us) : std::nullopt,
                    .failed = state.failed.load(std::memory_order_relaxed),
                    .ghz = Known(state.ghz.load(std::memory_order_relaxed)),
                    .temperatureC = Known(state.temperatureC.load(std::memory_order_relaxed))};
    if (lastRun) {
        cpu.lastRunKernel = KernelName(lastRun->kernel);
    }
    // Reads failed, lastRunUs and runsVerified from cpu, so those must be filled in first.
    cpu.turn = TurnOf(cpu, currentCpu);
    // Under load before its first unit, it warms up for the kernel of that
    // unit: a journal written then names what the CPU was given.
    if (cpu.kernel.empty() && cpu.turn == CpuTurn::Running) {
        cpu.kernel = KernelName(state.firstKernel);
    }
    if (const auto spread = state.runTimes.Spread()) {
        cpu.minRunUs = spread->minUs;
        cpu.medianRunUs = spread->medianUs;
        cpu.maxRunUs = spread->maxUs;
    }
    cpu.verifiedUs = state.verifiedUs.load(std::memory_order_relaxed);
    return cpu;
}

// In turns, a CPU that has run is one whose turns have passed, except the
// one whose turn it is.
CpuTurn Watcher::TurnOf(const CpuProgress& cpu, std::optional<int> currentCpu) const {
    if (cpu.failed) {
        return CpuTurn::Faulty;
    }
    // Without cycle, a CPU that has not failed is running; with it, an empty currentCpu equals no
    // number, so none is.
    if (!plan_.cycle || currentCpu == cpu.cpu) {
        return CpuTurn::Running;
    }
    // A resumed test's CPU may have passed its turn before it.
    return cpu.lastRunUs || cpu.runsVerified > 0 ? CpuTurn::Passed : CpuTurn::Waiting;
}

// A negative index gives an empty name, by which ProgressOf knows a CPU that has no kernel yet.
std::string Watcher::KernelName(int kernel) const {
    return kernel < 0 ? std::string() : std::string(plan_.kernels[kernel]->name);
}

}  // namespace measure::stress
