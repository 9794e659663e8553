// A stress test's watcher, the calling thread while the workers run: it
// tells each wrong run as it comes, ends the test on an interrupt, and
// reports every CPU's progress about once a second and whenever the CPU in
// turn changes, keeping the timeline.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "measure/events.h"
#include "measure/machine.h"
#include "measure/stress/clock.h"
#include "measure/stress/cpu_state.h"
#include "measure/stress/interrupt.h"
#include "measure/stress/plan.h"
#include "measure/stress/timeline.h"
#include "measure/stress/units.h"

namespace measure::stress {

// Told by each worker as it ends.
class WorkersLeft {
public:
    explicit WorkersLeft(int workers) : left_(workers) {}

    void OneEnded();
    // True once every worker has ended; false after `wait` before that.
    bool AllEndedWithin(std::chrono::milliseconds wait);

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int left_;  // guarded by mutex_
};

class Watcher {
public:
    // `currentCpu`: whose turn it is, one CPU at a time; -1 for none.
    Watcher(const Plan& plan, const Machine& machine, const Events& events, const CpuStates& states,
            TestClock& clock, WrongRunMailbox& mailbox, const std::atomic<int>& currentCpu,
            Interrupt& interrupt);

    void WatchUntil(WorkersLeft& workers);
    void DeliverWrongRuns();
    const TimelineRecorder& Timeline() const { return timeline_; }

private:
    StressProgress Progress(std::int64_t now) const;
    CpuProgress ProgressOf(const CpuState& state, std::optional<int> currentCpu) const;
    CpuTurn TurnOf(const CpuProgress& cpu, std::optional<int> currentCpu) const;
    std::string KernelName(int kernel) const;

    const Plan& plan_;
    const Machine& machine_;
    const Events& events_;
    const CpuStates& states_;
    TestClock& clock_;
    WrongRunMailbox& mailbox_;
    const std::atomic<int>& currentCpu_;
    Interrupt& interrupt_;
    std::int64_t wrongRunsDelivered_ = 0;
    TimelineRecorder timeline_;
};

}  // namespace measure::stress
